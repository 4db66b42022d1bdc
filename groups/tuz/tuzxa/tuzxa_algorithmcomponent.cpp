#include <tuzxa_algorithmcomponent.h>

#include <tuzxa_algorithm.h>
#include <tuzxa_algorithmeventlistener.h>
#include <tuzxa_algorithmmanager.h>
#include <tuzxa_bufferstoragetabletransformer.h>

#include <tukx_columnselectiontransformer.h>
#include <tukx_eventbuffertabletransformer.h>
#include <tukx_storagetabletransformer.h>

#include <tukxi_viewmapping.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_nametableresolver.h>
#include <tukp_table.h>
#include <tukt_tableevent.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <string_view>

namespace tuzxa {
namespace {

KIVL_LOG_SET_CATEGORY("tuzxa.AlgorithmComponent");

const char k_OUTPUT_PREFIX[] = "__OUT_";

// Room on the stack for the copy of a held change handed to the algorithm.
const std::size_t k_HELD_EVENT_BYTES = 1024;

template <class TYPE, class... ARGS>
std::shared_ptr<TYPE> makeComponentShared(kyrma::Allocator *allocator, ARGS &&...arguments)
{
    return std::allocate_shared<TYPE>(std::pmr::polymorphic_allocator<TYPE>(allocator),
                                      std::forward<ARGS>(arguments)...);
}

// A managed pointer that keeps `table` alive by one shared reference.
kyrma::ManagedPtr<tukp::Table> shareTable(const std::shared_ptr<tukp::Table> &table,
                                     kyrma::Allocator                   *allocator)
{
    return kyrma::SharedPtrUtil::toManaged(table, allocator);
}

// Whether a feature's answer counts as set.
bool isFeatureSet(const kemd::Datum &value)
{
    switch (value.type()) {
    case kemd::Datum::e_BOOLEAN:
        return value.theBoolean();
    case kemd::Datum::e_INTEGER:
        return value.theInteger() != 0;
    case kemd::Datum::e_DOUBLE:
        return value.theDouble() != 0.0;
    default:
        return false;
    }
}

// The parts of a "table.column" dependency; false without a ".".
bool splitDependency(std::string_view  dependency,
                     std::string_view *table,
                     std::string_view *column)
{
    const std::size_t dot = dependency.find('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    *table  = dependency.substr(0, dot);
    *column = dependency.substr(dot + 1);
    return true;
}

int failBinding(std::string *errorText, std::string_view text)
{
    KIVL_LOG_ERROR << text;
    if (errorText) {
        errorText->assign(text);
    }
    return 64;
}

int countOf(tukt::Span<tukt::IndexRange> ranges)
{
    int sum = 0;
    for (const tukt::IndexRange &range : ranges) {
        sum += range.count;
    }
    return sum;
}

}  // namespace

// AlgorithmComponent_TableInfo

AlgorithmComponent_TableInfo::AlgorithmComponent_TableInfo(kyrma::Allocator *basicAllocator)
: d_events(basicAllocator)
{}

tukp::Table *AlgorithmComponent_TableInfo::observed() const
{
    if (d_selection_sp) {
        return d_selection_sp.get();
    }
    return d_source_p;
}

void AlgorithmComponent_TableInfo::merge(const tukt::TableEvent &event)
{
    tukp::Table *table = observed();
    if (d_events.isEmpty()) {
        // The usual case, one event per batch: an exact copy.
        d_events.version = event.version;
        d_events.setColumnChanges(event);
        d_events.setRowChanges(event);
        d_events.setCellUpdates(event);
    }
    else {
        // Fold the held change and the new one from the size before the
        // held change.
        tukt::TableEvent held;
        d_events.event(&held);
        kemma::LocalSequentialAllocator<2048> scratch(d_events.allocator());
        tukxi::ViewMapping                    mapping(&scratch);
        mapping.reset(d_rowsAfter - countOf(held.rowInserts) + countOf(held.rowDeletes),
                      d_columnsAfter - countOf(held.columnInserts)
                          + countOf(held.columnDeletes));
        const tukt::TableEvent *parts[] = {&held, &event};
        for (const tukt::TableEvent *part : parts) {
            mapping.applyColumnChanges(*part);
            mapping.applyRowChanges(*part);
            mapping.addCellUpdates(*part);
        }
        tukt::TableEventBuilder merged(d_events.version, &scratch);
        mapping.buildEvent(&merged);
        d_events = merged;
    }
    d_rowsAfter    = table ? table->numRows() : 0;
    d_columnsAfter = table ? table->numColumns() : 0;
}

// AlgorithmComponent

AlgorithmComponent::AlgorithmComponent(AlgorithmManager          *manager,
                                       tukp::NameTableResolver   *resolver,
                                       AlgorithmEventListener    *listener,
                                       std::shared_ptr<Algorithm> algorithm,
                                       kyrma::Allocator          *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_manager_p(manager)
, d_algorithm_sp(std::move(algorithm))
, d_managingRows(false)
, d_dynamicDependencyColumns(false)
, d_sources(d_allocator_p)
, d_tableInfos(d_allocator_p)
, d_observed(d_allocator_p)
, d_storageOutput_p(nullptr)
, d_outputName(d_allocator_p)
, d_resolver_p(resolver)
, d_listener_p(listener)
, d_computePending(false)
, d_running(false)
, d_rebindPending(false)
{}

AlgorithmComponent::~AlgorithmComponent()
{
    stopObserving();
}

int AlgorithmComponent::initialize(std::string *errorText)
{
    if (!d_algorithm_sp) {
        return failBinding(errorText, "AlgorithmComponent::Null algorithm instance.");
    }
    kemd::ManagedDatum value(d_allocator_p);
    if (d_algorithm_sp->getAlgorithmFeature(&value, Algorithm::e_MANAGING_ROWS)) {
        d_managingRows = isFeatureSet(value.datum());
    }
    value.clear();
    if (d_algorithm_sp->getAlgorithmFeature(&value, Algorithm::e_DYNAMIC_DEPENDENCY_COLUMNS)) {
        d_dynamicDependencyColumns = isFeatureSet(value.datum());
    }
    const int rc = rebind(errorText);
    if (rc == 0) {
        replaySources();
    }
    return rc;
}

int AlgorithmComponent::rebind(std::string *errorText)
{
    if (!d_algorithm_sp) {
        return failBinding(errorText, "AlgorithmComponent::Null algorithm instance.");
    }
    if (!d_algorithm_sp->bind(this, Algorithm::e_PRE_BIND)) {
        return failBinding(errorText, "AlgorithmComponent::rebind: Fail at PRE_BIND phase");
    }
    if (const int rc = bindSources(errorText)) {
        return rc;
    }
    if (d_managingRows) {
        bindRowOutput();
    }
    else if (!d_sources.empty()) {
        bindStorageOutput();
    }
    if (const int rc = observeSources(errorText)) {
        return rc;
    }
    if (!d_algorithm_sp->bind(this, Algorithm::e_BIND)) {
        return failBinding(errorText, "AlgorithmComponent::rebind: Fail at BIND phase");
    }
    return 0;
}

const AlgorithmComponent::Source *AlgorithmComponent::findSource(std::string_view name) const
{
    for (const Source &source : d_sources) {
        if (std::string_view(source.first) == name) {
            return &source;
        }
    }
    return nullptr;
}

int AlgorithmComponent::bindSources(std::string *errorText)
{
    const int count = d_algorithm_sp->numDependencies();
    std::string dependency;
    for (int i = 0; i < count; ++i) {
        dependency = d_algorithm_sp->getDependency(i);
        std::string_view tableName, columnName;
        if (!splitDependency(dependency, &tableName, &columnName) || findSource(tableName)) {
            continue;
        }
        kyrma::ManagedPtr<tukp::Table> resolved;
        if (d_resolver_p) {
            resolved = d_resolver_p->resolveTable(tableName);
        }
        if (!resolved) {
            return failBinding(errorText,
                        "AlgorithmComponent::rebind: Failed to resolve table "
                            + std::string(tableName));
        }
        std::shared_ptr<tukp::Table> table =
            kyrma::SharedPtrUtil::toShared(std::move(resolved), d_allocator_p);
        d_sources.emplace_back(std::pmr::string(tableName, d_allocator_p), table);
        if (d_tableInfos.find(table.get()) == d_tableInfos.end()) {
            std::shared_ptr<TableInfo> info = makeComponentShared<TableInfo>(d_allocator_p, d_allocator_p);
            info->d_source_p                = table.get();
            d_tableInfos.emplace(table.get(), std::move(info));
        }
    }
    return 0;
}

void AlgorithmComponent::bindRowOutput()
{
    tukb::BasicTable *output = dynamic_cast<tukb::BasicTable *>(d_output_sp.get());
    if (!output) {
        std::shared_ptr<tukb::BasicTable> table = makeComponentShared<tukb::BasicTable>(d_allocator_p,
                                                                               d_allocator_p);
        output = table.get();
        setOutput(std::move(table));
    }
    output->removeCols(tukt::IndexRange{0, output->numColumns()});
    const int                        count = d_algorithm_sp->numOutputColumns();
    std::pmr::vector<tukp::ColumnInfo> columns(d_allocator_p);
    columns.reserve(count);
    std::string name;
    for (int i = 0; i < count; ++i) {
        name = d_algorithm_sp->getOutputColumnName(i);
        columns.emplace_back(name, tukp::ColumnType::e_UNKNOWN, d_allocator_p);
    }
    output->insertCols(0, columns.data(), count);
}

void AlgorithmComponent::bindStorageOutput()
{
    BufferStorageTableTransformer *storage = d_storageOutput_p;
    if (!storage || !d_outputSelection_sp) {
        // The first binding: the storage output of the first source, shared
        // with an earlier stage over the same source.  A later binding keeps
        // the output and its selection, so that no column is appended twice.
        const Source &first = d_sources.front();
        d_outputName.assign(k_OUTPUT_PREFIX);
        d_outputName.append(first.first);
        std::shared_ptr<tukp::Table> shared;
        if (d_manager_p) {
            shared = d_manager_p->output(d_outputName);
        }
        if (dynamic_cast<BufferStorageTableTransformer *>(shared.get())) {
            setOutput(std::move(shared));
            d_outputName.clear();
        }
        else {
            setOutput(makeComponentShared<BufferStorageTableTransformer>(
                d_allocator_p, d_allocator_p, shareTable(first.second, d_allocator_p)));
        }
        storage              = d_storageOutput_p;
        d_outputSelection_sp = makeComponentShared<tukx::ColumnSelectionTransformer>(
            d_allocator_p, shareTable(d_output_sp, d_allocator_p), d_allocator_p);
    }
    const int   count = d_algorithm_sp->numOutputColumns();
    std::string name;
    for (int i = 0; i < count; ++i) {
        name = d_algorithm_sp->getOutputColumnName(i);
        if (d_outputSelection_sp->columnIndex(name) >= 0) {
            continue;
        }
        // An output shared with an earlier stage may have the column
        // already: both stages then write that one column.
        if (!storage->storage()->hasOwnColumn(name)) {
            storage->storage()->appendColumn(
                tukp::ColumnInfo(name, tukp::ColumnType::e_UNKNOWN, d_allocator_p));
        }
        d_outputSelection_sp->addColumn(name, name);
    }
}

int AlgorithmComponent::observeSources(std::string *errorText)
{
    const int   count = d_algorithm_sp->numDependencies();
    std::string dependency;
    for (int i = 0; i < count; ++i) {
        dependency = d_algorithm_sp->getDependency(i);
        std::string_view tableName, columnName;
        if (!splitDependency(dependency, &tableName, &columnName)) {
            continue;
        }
        const Source *source = findSource(tableName);
        InfoMap::iterator found =
            source ? d_tableInfos.find(source->second.get()) : d_tableInfos.end();
        if (found == d_tableInfos.end()) {
            return failBinding(errorText,
                        "AlgorithmComponent::rebind: Can not find tableInfo for source at "
                        "second phase!");
        }
        TableInfo &info = *found->second;
        if (d_dynamicDependencyColumns) {
            if (!info.d_observing) {
                d_observed.emplace(info.d_source_p, found->second);
                info.d_source_p->appendObserver(this);
                info.d_observing = true;
            }
            continue;
        }
        if (!info.d_selection_sp) {
            info.d_selection_sp = makeComponentShared<tukx::ColumnSelectionTransformer>(
                d_allocator_p, shareTable(source->second, d_allocator_p), d_allocator_p);
            info.d_selection_sp->appendObserver(this);
            d_observed.emplace(info.d_selection_sp.get(), found->second);
        }
        if (info.d_selection_sp->columnIndex(columnName) < 0) {
            info.d_selection_sp->addColumn(columnName, columnName);
        }
    }
    return 0;
}

template <class WORK>
void AlgorithmComponent::callAlgorithm(WORK &&work)
{
    const int opened = d_openOutputUpdates;
    try {
        work();
    }
    catch (...) {
        closeOutputUpdates(opened);
        throw;
    }
}

void AlgorithmComponent::closeOutputUpdates(int opened)
{
    while (d_openOutputUpdates > opened) {
        endOutputUpdate();  // counts the update closed before it ends it
    }
}

void AlgorithmComponent::compute()
{
    callAlgorithm([this] { d_algorithm_sp->compute(); });
}

void AlgorithmComponent::replaySources()
{
    callAlgorithm([this] {
        d_algorithm_sp->beginUpdate();
        for (const InfoMap::value_type &entry : d_tableInfos) {
            TableInfo   &info  = *entry.second;
            tukp::Table *table = info.observed();
            // The full insert shows the current state: what was held is in
            // it.
            info.d_events.clear();
            tukt::IndexRange all{0, table->numRows()};
            tukt::TableEvent event;
            event.rowInserts = tukt::Span<tukt::IndexRange>(&all, 1);
            d_algorithm_sp->update(table, event);
        }
        d_algorithm_sp->endUpdate();
    });
}

void AlgorithmComponent::stopObserving()
{
    for (const InfoMap::value_type &entry : d_tableInfos) {
        TableInfo &info = *entry.second;
        if (info.d_selection_sp) {
            info.d_selection_sp->removeObserver(this);
        }
        if (info.d_observing) {
            info.d_source_p->removeObserver(this);
            info.d_observing = false;
        }
    }
    d_observed.clear();
}

void AlgorithmComponent::setOutput(std::shared_ptr<tukp::Table> output)
{
    d_output_sp       = std::move(output);
    d_storageOutput_p = dynamic_cast<BufferStorageTableTransformer *>(d_output_sp.get());
}

void AlgorithmComponent::detach()
{
    d_listener_p.store(nullptr);
    stopObserving();
    if (d_algorithm_sp) {
        d_algorithm_sp->unbind();
    }
    d_outputSelection_sp.reset();
    setOutput(nullptr);
    d_tableInfos.clear();
    d_sources.clear();
}

tukp::Table *AlgorithmComponent::getSchemaTable(std::string_view name)
{
    if (!d_resolver_p) {
        return nullptr;
    }
    // The resolver's tables live as long as their registry: the managed
    // pointer's share is only borrowed here.
    kyrma::ManagedPtr<tukp::Table> table = d_resolver_p->resolveTable(name);
    return table.get();
}

tukp::Table *AlgorithmComponent::getReaderTable(std::string_view name)
{
    const Source *source = findSource(name);
    if (!source) {
        return nullptr;
    }
    InfoMap::const_iterator found = d_tableInfos.find(source->second.get());
    return found == d_tableInfos.end() ? source->second.get() : found->second->observed();
}

tukp::Table *AlgorithmComponent::getOutputTable()
{
    if (d_outputSelection_sp) {
        return d_outputSelection_sp.get();
    }
    return d_output_sp.get();
}

void AlgorithmComponent::requestCompute()
{
    d_computePending.store(true);
    if (AlgorithmEventListener *listener = d_listener_p.load()) {
        listener->onComputeNeeded();
    }
}

void AlgorithmComponent::requestRebind()
{
    if (d_running.load()) {
        d_rebindPending.store(false);
        std::string errorText;
        if (rebind(&errorText) == 0) {
            replaySources();
        }
        else {
            reportError(64, errorText);
        }
        return;
    }
    d_rebindPending.store(true);
    if (AlgorithmEventListener *listener = d_listener_p.load()) {
        listener->onComputeNeeded();
    }
}

void AlgorithmComponent::reportError(int code, std::string_view message)
{
    if (AlgorithmEventListener *listener = d_listener_p.load()) {
        listener->onError(code, message);
    }
}

void AlgorithmComponent::beginOutputUpdate()
{
    if (d_storageOutput_p) {
        d_storageOutput_p->buffer()->startBuffering();
        ++d_openOutputUpdates;
    }
    else if (d_output_sp) {
        d_output_sp->beginTransaction();
        ++d_openOutputUpdates;
    }
}

void AlgorithmComponent::endOutputUpdate()
{
    // Counted first: an end that throws (an observer's failure) has ended
    // the update all the same, and is not made again.
    if (d_openOutputUpdates > 0) {
        --d_openOutputUpdates;
    }
    if (d_storageOutput_p) {
        d_storageOutput_p->buffer()->flush();
    }
    else if (d_output_sp && d_output_sp->isTransactionActive()) {
        d_output_sp->endTransaction();
    }
}

void AlgorithmComponent::setEventPending(const tukp::Table *table)
{
    InfoMap::iterator found = d_observed.find(table);
    if (found != d_observed.end()) {
        found->second->d_pending = true;
    }
}

void AlgorithmComponent::processEvent(const tukp::Table *table, const tukt::TableEvent &event)
{
    InfoMap::iterator found = d_observed.find(table);
    if (found == d_observed.end() || !d_algorithm_sp) {
        return;
    }
    TableInfo &source = *found->second;
    source.d_pending  = false;
    if (d_observed.size() == 1 && source.d_events.isEmpty()) {
        // One table observed and nothing held: the batch is this event.
        handOver(&source, event);
        return;
    }
    source.merge(event);
    bool anyEvents = false;
    for (const InfoMap::value_type &entry : d_observed) {
        if (entry.second->d_pending) {
            return;  // the batch waits for every announced change
        }
        anyEvents = anyEvents || !entry.second->d_events.isEmpty();
    }
    if (!anyEvents) {
        return;
    }
    callAlgorithm([this] {
        d_algorithm_sp->beginUpdate();
        for (const InfoMap::value_type &entry : d_observed) {
            TableInfo &info = *entry.second;
            if (info.d_events.isEmpty()) {
                continue;
            }
            // The algorithm sees a copy: it may change tables (and so this
            // component's held events) while it handles the change.  The
            // copy lives on the stack unless the change is large.
            kemma::LocalSequentialAllocator<k_HELD_EVENT_BYTES> arena(d_allocator_p);
            tukt::TableEventBuilder                             held(info.d_events, &arena);
            info.d_events.clear();
            tukt::TableEvent change;
            held.event(&change);
            d_algorithm_sp->update(info.observed(), change);
        }
        d_algorithm_sp->endUpdate();
    });
}

void AlgorithmComponent::handOver(TableInfo *info, const tukt::TableEvent &event)
{
    // What `merge` would hold, copied once onto the stack (unless large)
    // rather than held and copied again.
    kemma::LocalSequentialAllocator<k_HELD_EVENT_BYTES> arena(d_allocator_p);
    tukt::TableEventBuilder                             held(event.version, &arena);
    held.setColumnChanges(event);
    held.setRowChanges(event);
    held.setCellUpdates(event);
    tukp::Table *table   = info->observed();
    info->d_rowsAfter    = table ? table->numRows() : 0;
    info->d_columnsAfter = table ? table->numColumns() : 0;
    if (held.isEmpty()) {
        return;
    }
    tukt::TableEvent change;
    held.event(&change);
    callAlgorithm([&] {
        d_algorithm_sp->beginUpdate();
        d_algorithm_sp->update(table, change);
        d_algorithm_sp->endUpdate();
    });
}

}  // namespace tuzxa
