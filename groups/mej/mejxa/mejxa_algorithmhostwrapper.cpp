/*
 * Lends the tables of an algorithm host to script code as adaptor objects. Both getters take the
 * same path: refuse if the wrapper is invalid, ask the host for the table, return null if there is
 * none, then wrap the table in a new adaptor, join it to the shared loan and turn it into a script
 * object. The loan is what ties adaptors already handed out to the later release of the tables,
 * since invalidating the wrapper stops only new requests.
 */
#include <mejxa_algorithmhostwrapper.h>

#include <tuzxa_algorithm.h>
#include <tuzxa_algorithmhost.h>
#include <mejxa_basictableadaptor.h>
#include <mejxa_readertableadaptor.h>
#include <mejxa_tableadaptor.h>
#include <mejxa_tableadaptorutil.h>

#include <mejgc_context.h>

#include <tukb_basictable.h>

#include <tukp_table.h>

#include <zuki_factoryutil.h>
#include <zuku_callutil.h>
#include <zukt_blueprint.h>

#include <kemd_manageddatum.h>

#include <kivl_logstream.h>

#include <kyrma_defaultallocator.h>

KIVL_LOG_SET_CATEGORY("MEJXA.ALGORITHMHOSTWRAPPER");

namespace mejxa {

// Engine, context and host are kept as plain pointers, so the caller must keep them alive while
// the wrapper uses them. The loan is shared, and a null allocator selects the default one.
AlgorithmHostWrapper::AlgorithmHostWrapper(
                                    zukp::Engine               *engine,
                                    mejgc::Context             *context,
                                    tuzxa::AlgorithmHost          *host,
                                    bool                        managingRows,
                                    std::shared_ptr<TableLoan>  loan,
                                    kyrma::Allocator           *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_engine_p(engine)
, d_context_p(context)
, d_host_p(host)
, d_managingRows(managingRows)
, d_valid(true)
, d_loan(std::move(loan))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

AlgorithmHostWrapper::~AlgorithmHostWrapper() = default;

void AlgorithmHostWrapper::registerScriptMethods(zukt::Blueprint *blueprint)
{
    blueprint->setName(k_CLASS_NAME);
    blueprint->addMethod("getReaderTable",
                         bindMethod(&AlgorithmHostWrapper::getReaderTable));
    blueprint->addMethod("getOutputTable",
                         bindMethod(&AlgorithmHostWrapper::getOutputTable));
}

kyrma::ManagedPtr<zukp::ScriptObject> AlgorithmHostWrapper::getReaderTable(
                                                 kemd::ManagedDatum *result,
                                                 std::string_view    name)
{
    // Tested before the host pointer is used, so an invalidated wrapper makes no host call. The
    // error travels in `result`; the null return only means there is no object.
    if (!d_valid) {
        TableAdaptorUtil::setNoLongerValid(result);
        return nullptr;
    }
    tukp::Table *table = d_host_p ? d_host_p->getReaderTable(name) : nullptr;
    // A null host and an unknown name end alike: a logged warning and a null for the script, with
    // no error set in `result`.
    if (!table) {
        KIVL_LOG_WARN << "getReaderTable: '" << name
                      << "' is not a bound source table";
        return nullptr;
    }
    auto adaptor = kyrma::ManagedPtrUtil::make<ReaderTableAdaptor>(
        d_allocator_p, d_engine_p, d_context_p, nullptr, table, "ReaderSource",
        d_allocator_p);
    // Must precede the std::move below, which leaves `adaptor` empty.
    adaptor->joinLoan(d_loan);
    return zuki::FactoryUtil::create(d_engine_p, std::move(adaptor));
}

kyrma::ManagedPtr<zukp::ScriptObject> AlgorithmHostWrapper::getOutputTable(
                                                   kemd::ManagedDatum *result)
{
    if (!d_valid) {
        TableAdaptorUtil::setNoLongerValid(result);
        return nullptr;
    }
    tukp::Table *table = d_host_p ? d_host_p->getOutputTable() : nullptr;
    if (!table) {
        KIVL_LOG_WARN << "getOutputTable: the host has no output table";
        return nullptr;
    }
    if (d_managingRows) {
        // Managing rows needs the concrete basic table, not just the table interface. Unlike a
        // missing table, a table of another kind is an error for the script.
        auto *basic = dynamic_cast<tukb::BasicTable *>(table);
        if (!basic) {
            zuku::CallUtil::setUnsupportedOperationError(result, k_NOT_MUTABLE);
            return nullptr;
        }
        auto adaptor = kyrma::ManagedPtrUtil::make<BasicTableAdaptor>(
            d_allocator_p, d_engine_p, d_context_p, nullptr, basic,
            "ManagedOutputTable", d_allocator_p);
        adaptor->joinLoan(d_loan);
        return zuki::FactoryUtil::create(d_engine_p, std::move(adaptor));
    }
    // No cast is needed on this path, so any kind of table is accepted.
    auto adaptor = kyrma::ManagedPtrUtil::make<TableAdaptor>(
        d_allocator_p, d_engine_p, d_context_p, nullptr, table,
        "nonManagedOutputTable", d_allocator_p);
    adaptor->joinLoan(d_loan);
    return zuki::FactoryUtil::create(d_engine_p, std::move(adaptor));
}

void AlgorithmHostWrapper::getReferences(
                        std::pmr::vector<zukp::ScriptObject *> *references)
{
    // Tells the collector about the context's script object, which this wrapper reaches through
    // d_context_p. A missing context or handle adds nothing, so no null enters the list.
    if (d_context_p) {
        if (zukp::ScriptObject *handle = d_context_p->scriptHandle()) {
            references->push_back(handle);
        }
    }
}

}  // namespace mejxa
