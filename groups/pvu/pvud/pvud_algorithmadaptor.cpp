#include <pvud_algorithmadaptor.h>

#include <pvud_callrecord.h>
#include <pvud_hostadaptor.h>
#include <pvud_propertybagadaptor.h>
#include <pvud_tableadaptors.h>
#include <pvud_variantutil.h>

#include <pvudp_context.h>

#include <tukp_instrumentorarguments.h>

#include <tukt_tableevent.h>

#include <tucp_argumentwriter.h>

#include <vibu_bstrutil.h>

#include <wincom_variant.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>

#include <memory_resource>
#include <vector>

namespace pvud {
namespace {

// The seven spans of a table event, copied into vectors that live for the
// call.
class EventRecord {
  public:
    EventRecord(const tukt::TableEvent &event, kyrma::Allocator *allocator)
    : d_columnDeletes(allocator)
    , d_columnMoves(allocator)
    , d_columnInserts(allocator)
    , d_rowDeletes(allocator)
    , d_rowMoves(allocator)
    , d_rowInserts(allocator)
    , d_cellUpdates(allocator)
    {
        for (const tukt::IndexRange &r : event.columnDeletes) {
            d_columnDeletes.push_back({r.position, r.count});
        }
        for (const tukt::IndexMove &m : event.columnMoves) {
            d_columnMoves.push_back({m.destination, m.position, m.count});
        }
        for (const tukt::IndexRange &r : event.columnInserts) {
            d_columnInserts.push_back({r.position, r.count});
        }
        for (const tukt::IndexRange &r : event.rowDeletes) {
            d_rowDeletes.push_back({r.position, r.count});
        }
        for (const tukt::IndexMove &m : event.rowMoves) {
            d_rowMoves.push_back({m.destination, m.position, m.count});
        }
        for (const tukt::IndexRange &r : event.rowInserts) {
            d_rowInserts.push_back({r.position, r.count});
        }
        for (const tukt::CellRange &c : event.cellUpdates) {
            d_cellUpdates.push_back({c.rowStart, c.rowCount, c.columnStart, c.columnCount});
        }
        d_record = {span(d_columnDeletes), span(d_columnMoves), span(d_columnInserts),
                    span(d_rowDeletes),    span(d_rowMoves),    span(d_rowInserts),
                    span(d_cellUpdates)};
    }

    const TableEventRecord *record() const { return &d_record; }

  private:
    template <class ELEMENT>
    static TableEventSpan<ELEMENT> span(const std::pmr::vector<ELEMENT> &elements)
    {
        return {elements.empty() ? nullptr : elements.data(), std::int32_t(elements.size())};
    }

    std::pmr::vector<TableEventRange> d_columnDeletes;
    std::pmr::vector<TableEventMove>  d_columnMoves;
    std::pmr::vector<TableEventRange> d_columnInserts;
    std::pmr::vector<TableEventRange> d_rowDeletes;
    std::pmr::vector<TableEventMove>  d_rowMoves;
    std::pmr::vector<TableEventRange> d_rowInserts;
    std::pmr::vector<TableEventBlock> d_cellUpdates;
    TableEventRecord                  d_record;
};

}  // close unnamed namespace

AlgorithmAdaptor::AlgorithmAdaptor(IAlgorithm                        *algorithm,
                                   std::shared_ptr<pvudp::Context>    context,
                                   std::shared_ptr<kyrma::Allocator>  allocator)
: d_allocator(std::move(allocator))
, d_algorithm_p(algorithm)
, d_host_p(nullptr)
, d_managingRows(false)
, d_hostAdaptor_p(nullptr)
, d_context(std::move(context))
, d_objectId(d_context ? d_context->createNode() : 0)
{
    if (d_algorithm_p) {
        d_algorithm_p->AddRef();
    }
    CallRecord call(d_context.get(), d_objectId, "AlgorithmAdaptor",
                    nyqt::FunctionType::e_CONSTRUCTOR, this->allocator());
}

AlgorithmAdaptor::~AlgorithmAdaptor()
{
    if (d_hostAdaptor_p) {
        d_hostAdaptor_p->Release();
    }
    d_context.reset();
    if (d_algorithm_p) {
        d_algorithm_p->Release();
    }
    d_allocator.reset();
}

kyrma::Allocator *AlgorithmAdaptor::allocator() const
{
    return kyrma::DefaultAllocator::orDefault(d_allocator.get());
}

int AlgorithmAdaptor::setProperties(const tuzxa::PropertyBag *properties)
{
    if (d_algorithm_p) {
        AlgorithmPropertyBagComAdaptor *bag =
            vibm::ComObjectUtil::create<AlgorithmPropertyBagComAdaptor>(allocator(), properties);
        bag->AddRef();
        d_algorithm_p->setProperties(bag);
        bag->Release();
    }
    return -1;
}

bool AlgorithmAdaptor::bind(tuzxa::AlgorithmHost *host, int phase)
{
    if (phase == e_PRE_BIND || host != d_host_p || !d_hostAdaptor_p) {
        if (d_hostAdaptor_p) {
            d_hostAdaptor_p->Release();
            d_hostAdaptor_p = nullptr;
        }
        d_host_p        = host;
        d_hostAdaptor_p = vibm::ComObjectUtil::create<AlgorithmHostComAdaptor>(
                              allocator(), host, d_managingRows, d_context);
        d_hostAdaptor_p->AddRef();
    }
    return d_algorithm_p && SUCCEEDED(d_algorithm_p->bind(d_hostAdaptor_p, phase));
}

void AlgorithmAdaptor::beginUpdate()
{
    if (d_algorithm_p) {
        d_algorithm_p->beginUpdate();
    }
}

void AlgorithmAdaptor::update(tukp::Table *table, const tukt::TableEvent &event)
{
    if (!d_algorithm_p) {
        return;
    }
    ITableReader *reader = nullptr;
    if (table && d_hostAdaptor_p) {
        reader = d_hostAdaptor_p->cachedReader(table);
    }
    const EventRecord record(event, allocator());
    d_algorithm_p->update(reader, record.record());
}

void AlgorithmAdaptor::endUpdate()
{
    if (d_algorithm_p) {
        d_algorithm_p->endUpdate();
    }
}

void AlgorithmAdaptor::unbind()
{
    if (d_hostAdaptor_p) {
        d_hostAdaptor_p->detach();
    }
    if (d_algorithm_p) {
        d_algorithm_p->unbind();
    }
}

void AlgorithmAdaptor::compute()
{
    if (d_algorithm_p) {
        d_algorithm_p->compute();
    }
}

int AlgorithmAdaptor::recordedCount(const char *name, HRESULT (IAlgorithm::*method)(LONG *))
{
    CallRecord call(d_context.get(), d_objectId, name, nyqt::FunctionType::e_FUNCTION,
                    allocator());
    LONG count = 0;
    if (d_algorithm_p) {
        (d_algorithm_p->*method)(&count);  // the result code is not looked at
    }
    if (tukp::InstrumentorArguments *result = call.result()) {
        result->writer()->writeInt("value", count);
    }
    return count;
}

std::string AlgorithmAdaptor::recordedName(const char *name,
                                           const char *argumentName,
                                           int         index,
                                           HRESULT (IAlgorithm::*method)(LONG, BSTR *))
{
    CallRecord call(d_context.get(), d_objectId, name, nyqt::FunctionType::e_FUNCTION,
                    allocator());
    if (tukp::InstrumentorArguments *arguments = call.arguments()) {
        arguments->writer()->writeInt(argumentName, index);
    }
    std::string value;
    if (d_algorithm_p) {
        BSTR text = nullptr;
        if (SUCCEEDED((d_algorithm_p->*method)(index, &text))) {
            vibu::BstrUtil::toUtf8(&value, text);
        }
        SysFreeString(text);
    }
    if (tukp::InstrumentorArguments *result = call.result()) {
        result->writer()->writeString("value", value);
    }
    return value;
}

int AlgorithmAdaptor::numDependencies()
{
    return recordedCount("numDependencies", &IAlgorithm::numDependencies);
}

std::string AlgorithmAdaptor::getDependency(int index)
{
    return recordedName("getDependency", "index", index, &IAlgorithm::getDependency);
}

int AlgorithmAdaptor::numOutputColumns()
{
    return recordedCount("numOutputColumns", &IAlgorithm::numOutputColumns);
}

std::string AlgorithmAdaptor::getOutputColumnName(int column)
{
    return recordedName("getOutputColumnName", "column", column,
                        &IAlgorithm::getOutputColumnName);
}

bool AlgorithmAdaptor::getAlgorithmFeature(kemd::ManagedDatum *value, int feature)
{
    CallRecord call(d_context.get(), d_objectId, "getAlgorithmFeature",
                    nyqt::FunctionType::e_FUNCTION, allocator());
    if (tukp::InstrumentorArguments *arguments = call.arguments()) {
        arguments->writer()->writeInt("id", feature);
    }
    if (!d_algorithm_p) {
        return false;
    }
    VARIANT answer;
    VariantInit(&answer);
    if (FAILED(d_algorithm_p->getAlgorithmFeature(feature, &answer))) {
        VariantClear(&answer);
        return false;
    }
    VariantUtil::toDatum(value, &answer);  // unconvertible: value stays
    // The truth of whatever came back, read without a type check.
    const bool truth = value->datum().theBoolean();
    if (feature == e_MANAGING_ROWS) {
        d_managingRows = truth;
    }
    if (tukp::InstrumentorArguments *result = call.result()) {
        result->writer()->writeBool("value", truth);
    }
    VariantClear(&answer);
    return true;
}

}  // namespace pvud
