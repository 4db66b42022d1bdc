#include <tuzx_aggregationtabletransformer.h>

#include <tuzg_bucketdescriptor.h>
#include <tuzg_bucketizer.h>
#include <tuzg_bucketrow.h>
#include <tuzg_columndependencytracker.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_moveformutil.h>
#include <tukxi_rowpermutation.h>

#include <tukb_nulltable.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_attribute.h>
#include <kivl_log.h>
#include <kyrma_sharedptrutil.h>
#include <meft_kivlscopedattributecontainer.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>

namespace tuzx {
namespace {

KIVL_LOG_SET_CATEGORY("tuzx.AggregationTableTransformer");

// Rows of `builder` change (the row-to-bucket cache goes stale).
bool changesRows(const tukt::TableEventBuilder &builder)
{
    return !builder.rowDeletes.empty() || !builder.rowMoves.empty()
           || !builder.rowMoveRanges.empty() || !builder.rowInserts.empty();
}

// Moves of `event` that lie inside a list of `size` entries.
bool movesFit(tukt::Span<tukt::IndexMove> moves, int size)
{
    for (tukt::IndexMove move : moves) {
        if (move.count < 0 || move.position < 0 || move.destination < 0
            || move.position > size - move.count || move.destination > size) {
            return false;
        }
        tukt::IndexMove::normalize(&move);
        if (move.destination > size - move.count) {
            return false;
        }
    }
    return true;
}

}  // namespace

AggregationTableTransformer::AggregationTableTransformer(
                            int                                    namespaceId,
                            int                                    secondValue,
                            bool                                   typedExtremes,
                            kyrma::Allocator                      *basicAllocator,
                            kyrma::ManagedPtr<tuzg::Bucketizer>    rootBucketizer,
                            std::shared_ptr<tuzz::LumoEnvironment> environment)
: tukpi::TableTransformerPartialImp(basicAllocator)
, d_rootTemplate(std::move(rootBucketizer), namespaceId, false, 1, secondValue,
                 allocator(), std::move(environment))
, d_bucketIdCounter(0)
, d_cacheGeneration(1)
{
    d_root = std::make_unique<tuzg::Bucket>(kemd::Datum::createInteger(0),
                                            &d_rootTemplate, nullptr, 0, this, 0,
                                            typedExtremes, allocator());
}

AggregationTableTransformer::~AggregationTableTransformer()
{
    if (d_baseTable) {
        d_baseTable->removeObserver(this);
    }
    d_rowBucketCache.clear();
    d_root.reset();
    d_templatesByName.clear();
    d_templatesById.clear();
    d_baseTable.reset();
    d_baseRows.clear();
    d_trackers.clear();
}

void AggregationTableTransformer::addTemplate(
                            int                                        key,
                            kyrma::ManagedPtr<tuzg::BucketDescriptor> bucketTemplate)
{
    std::shared_ptr<tuzg::BucketDescriptor> shared =
        kyrma::SharedPtrUtil::toShared(std::move(bucketTemplate), allocator());
    if (!shared) {
        KIVL_LOGF_ERROR("template %d: no template given", key);
        return;
    }
    d_templatesById[key] = shared;
    shared->setOrdinal(int(d_templatesById.size()) + 1);
}

void AggregationTableTransformer::addTemplate(
                            int                                        key,
                            std::string_view                           name,
                            kyrma::ManagedPtr<tuzg::BucketDescriptor> bucketTemplate)
{
    std::shared_ptr<tuzg::BucketDescriptor> shared =
        kyrma::SharedPtrUtil::toShared(std::move(bucketTemplate), allocator());
    if (!shared) {
        KIVL_LOGF_ERROR("template %d: no template given", key);
        return;
    }
    d_templatesById[key] = shared;
    d_templatesByName[std::string(name)] = shared;
    shared->setOrdinal(int(d_templatesById.size()) + 1);
}

void AggregationTableTransformer::setBaseTable(std::shared_ptr<tukp::Table> base)
{
    if (d_baseTable) {
        d_baseTable->removeObserver(this);
    }
    d_baseTable = std::move(base);
    if (!d_baseTable) {
        return;
    }
    d_baseTable->appendObserver(this);
    rebindColumns(tukt::TableEvent());

    const tukt::IndexRange columns{0, d_baseTable->numColumns()};
    const tukt::IndexRange rows{0, d_baseTable->numRows()};
    tukt::TableEvent       event;
    if (columns.count > 0) {
        event.columnInserts = tukt::Span<tukt::IndexRange>(&columns, 1);
    }
    if (rows.count > 0) {
        event.rowInserts = tukt::Span<tukt::IndexRange>(&rows, 1);
    }
    processEvent(d_baseTable.get(), event);
}

// ---- expand and collapse

void AggregationTableTransformer::finishExpansion(tuzg::Bucket            *bucket,
                                                  bool                     allChildren,
                                                  tukt::TableEventBuilder *builder)
{
    if (allChildren) {
        const auto react = [](auto &self, tuzg::Bucket *b) -> void {
            for (const auto &child : b->d_children) {
                self(self, child.get());
            }
            b->d_template_p->markCollapseDependentDirty(b);
        };
        react(react, bucket);
    }
    const auto clearLayout = [](auto &self, tuzg::Bucket *b) -> void {
        b->d_state &= ~tuzg::Bucket::e_LAYOUT_CHANGED;
        if (!b->isCollapsed()) {
            for (const auto &child : b->d_children) {
                self(self, child.get());
            }
        }
    };
    clearLayout(clearLayout, d_root.get());
    d_root->assignPositions(0);
    bucket->d_template_p->invalidateCollapseDependent(bucket, &builder->cellUpdates);
    emitEvent(builder);
}

void AggregationTableTransformer::expandNode(int bucketId, bool allChildren)
{
    tuzg::Bucket *bucket = d_root->findBucketById(bucketId);
    if (!bucket) {
        return;
    }
    if (bucketId == 0) {
        std::vector<int> ids;
        for (const auto &child : d_root->d_children) {
            ids.push_back(child->d_id);
        }
        for (const int id : ids) {
            tuzg::Bucket *child = d_root->findBucketById(id);
            if (child && !child->isCollapsed()) {
                collapseNode(id, false);
            }
            expandNode(id, allChildren);
        }
        return;
    }
    if (!bucket->isCollapsed()) {
        return;
    }
    // Under a collapsed parent this only forgets the collapse request: the
    // bucket then opens with its parent.
    tukt::TableEventBuilder builder(0, allocator());
    bucket->expand(&builder, allChildren);
    finishExpansion(bucket, allChildren, &builder);
}

void AggregationTableTransformer::collapseNode(int bucketId, bool allChildren)
{
    tuzg::Bucket *bucket = d_root->findBucketById(bucketId);
    if (!bucket) {
        return;
    }
    if (bucketId == 0) {
        std::vector<int> ids;
        for (const auto &child : d_root->d_children) {
            ids.push_back(child->d_id);
        }
        for (const int id : ids) {
            collapseNode(id, allChildren);
        }
        return;
    }
    if (bucket->isCollapsed()) {
        return;
    }
    tukt::TableEventBuilder builder(0, allocator());
    bucket->collapse(&builder, allChildren);
    finishExpansion(bucket, allChildren, &builder);
}

void AggregationTableTransformer::toggleNode(int bucketId, bool allChildren)
{
    tuzg::Bucket *bucket = bucketId == 0 ? nullptr : d_root->findBucketById(bucketId);
    if (!bucket) {
        return;
    }
    tukt::TableEventBuilder builder(0, allocator());
    if (bucket->isCollapsed()) {
        bucket->expand(&builder, allChildren);
    }
    else {
        bucket->collapse(&builder, allChildren);
    }
    finishExpansion(bucket, allChildren, &builder);
}

void AggregationTableTransformer::expandBucket(tuzg::Bucket *bucket, bool allChildren)
{
    if (!bucket || !bucket->isCollapsed()) {
        return;
    }
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    bucket->expand(&builder, allChildren);
    finishExpansion(bucket, allChildren, &builder);
}

void AggregationTableTransformer::collapseBucket(tuzg::Bucket *bucket, bool allChildren)
{
    if (!bucket || bucket->isCollapsed()) {
        return;
    }
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    bucket->collapse(&builder, allChildren);
    finishExpansion(bucket, allChildren, &builder);
}

tuzg::Bucket *AggregationTableTransformer::findByPath(
                                    const std::vector<kemd::ManagedDatum> &keys,
                                    const std::vector<std::string>        &types,
                                    bool                                  *ok)
{
    *ok = false;
    if (keys.size() != types.size()) {
        return nullptr;
    }
    std::vector<tuzg::BucketDescriptor *> templates;
    for (const std::string &name : types) {
        tuzg::BucketDescriptor *found = templateByName(name);
        if (!found) {
            return nullptr;
        }
        templates.push_back(found);
    }
    *ok = true;
    return d_root->descendByKeysAndTemplates(keys, templates);
}

void AggregationTableTransformer::expandPath(const std::vector<kemd::ManagedDatum> &keys,
                                             const std::vector<std::string>        &types,
                                             bool allChildren)
{
    bool ok = false;
    expandBucket(findByPath(keys, types, &ok), allChildren);
}

void AggregationTableTransformer::collapsePath(const std::vector<kemd::ManagedDatum> &keys,
                                               const std::vector<std::string> &types,
                                               bool allChildren)
{
    bool ok = false;
    collapseBucket(findByPath(keys, types, &ok), allChildren);
}

void AggregationTableTransformer::togglePath(const std::vector<kemd::ManagedDatum> &keys,
                                             const std::vector<std::string>        &types,
                                             bool allChildren)
{
    bool          ok     = false;
    tuzg::Bucket *bucket = findByPath(keys, types, &ok);
    if (!bucket) {
        return;
    }
    if (bucket->isCollapsed()) {
        expandBucket(bucket, allChildren);
    }
    else {
        collapseBucket(bucket, allChildren);
    }
}

void AggregationTableTransformer::expandKeyPath(const std::vector<kemd::ManagedDatum> &keys,
                                                bool allChildren)
{
    expandBucket(d_root->descendByKeys(keys), allChildren);
}

void AggregationTableTransformer::collapseKeyPath(
                                    const std::vector<kemd::ManagedDatum> &keys,
                                    bool                                   allChildren)
{
    collapseBucket(d_root->descendByKeys(keys), allChildren);
}

// ---- the aggregator

tuzg::ColumnDependencyTracker *AggregationTableTransformer::acquireDependencyTracker(
                                                        const TemplatePath &path)
{
    TrackerEntry &entry = d_trackers[path];
    if (!entry.d_tracker) {
        entry.d_tracker = std::make_shared<tuzg::ColumnDependencyTracker>(path);
        entry.d_tracker->collectFromPath();
    }
    ++entry.d_count;
    return entry.d_tracker.get();
}

void AggregationTableTransformer::releaseDependencyTracker(
                                        tuzg::ColumnDependencyTracker *tracker)
{
    if (!tracker) {
        return;
    }
    const auto found = d_trackers.find(tracker->path());
    if (found != d_trackers.end() && --found->second.d_count <= 0) {
        d_trackers.erase(found);
    }
}

int AggregationTableTransformer::nextBucketId()
{
    return ++d_bucketIdCounter;
}

tuzg::BucketDescriptor *AggregationTableTransformer::templateByName(std::string_view name)
{
    const auto found = d_templatesByName.find(name);
    return found == d_templatesByName.end() ? nullptr : found->second.get();
}

tuzg::BucketDescriptor *AggregationTableTransformer::templateById(int id)
{
    const auto found = d_templatesById.find(id);
    return found == d_templatesById.end() ? nullptr : found->second.get();
}

const tukp::Table &AggregationTableTransformer::baseTable() const
{
    static const tukb::NullTable none;
    if (d_baseTable) {
        return *d_baseTable;
    }
    return none;
}

// ---- the table

int AggregationTableTransformer::numRows() const
{
    return d_root->d_visibleRows;
}

int AggregationTableTransformer::numColumns() const
{
    return d_baseTable ? d_baseTable->numColumns() : 0;
}

const tukp::ColumnInfo &AggregationTableTransformer::columnInfo(int column) const
{
    return baseTable().columnInfo(column);
}

int AggregationTableTransformer::columnIndex(std::string_view name) const
{
    return d_baseTable ? d_baseTable->columnIndex(name) : -1;
}

bool AggregationTableTransformer::inside(int row, int column) const
{
    return row >= 0 && row < numRows() && column >= 0 && column < numColumns();
}

const kemd::Datum *AggregationTableTransformer::cellPtr(kemd::ManagedDatum *buffer,
                                                        int                 row,
                                                        int                 column) const
{
    const std::size_t wanted = std::size_t(std::max(d_root->d_expandedRows, row + 1));
    if (d_rowBucketCache.size() < wanted) {
        d_rowBucketCache.resize(wanted, std::make_pair(0, nullptr));
    }
    auto &entry = d_rowBucketCache[std::size_t(row)];
    if (entry.first != d_cacheGeneration) {
        entry = std::make_pair(d_cacheGeneration, d_root->findBucketForRow(row));
    }
    const kemd::Datum *result = nullptr;
    if (!entry.second || entry.second->visitCell(&result, buffer, row, column) != 0
        || !result) {
        buffer->clear();
        return &buffer->datum();
    }
    return result;
}

const kemd::Datum *AggregationTableTransformer::valuePtr(kemd::ManagedDatum *buffer,
                                                         int                 row,
                                                         int                 column) const
{
    ++tableStatistics().valuePtrCount;
    return cellPtr(buffer, row, column);
}

const kemd::Datum *AggregationTableTransformer::valuePtrChecked(kemd::ManagedDatum *buffer,
                                                                int row,
                                                                int column) const
{
    return inside(row, column) ? valuePtr(buffer, row, column) : nullptr;
}

void AggregationTableTransformer::getValue(kemd::ManagedDatum *result,
                                           int                 row,
                                           int                 column) const
{
    ++tableStatistics().getValueCount;
    const kemd::Datum *value = cellPtr(result, row, column);
    if (value != &result->datum()) {
        result->assign(*value);
    }
}

int AggregationTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                                 int                 row,
                                                 int                 column) const
{
    if (!inside(row, column)) {
        return -1;
    }
    getValue(result, row, column);
    return 0;
}

void AggregationTableTransformer::setValue(int row, int column, const kemd::Datum &value)
{
    ++tableStatistics().setValueCount;
    write(nullptr, row, column, value);
}

int AggregationTableTransformer::setValueChecked(tukp::TableError  *error,
                                                 int                row,
                                                 int                column,
                                                 const kemd::Datum &value)
{
    ++tableStatistics().setValueCount;
    if (!inside(row, column)) {
        return -1;
    }
    const int result = write(error, row, column, value);
    if (result != 0 && error && !error->table) {
        error->table = this;
    }
    return result;
}

int AggregationTableTransformer::write(tukp::TableError  *error,
                                       int                row,
                                       int                column,
                                       const kemd::Datum &value)
{
    tuzg::Bucket *bucket = d_root->findBucketForRow(row);
    if (!bucket || !d_baseTable) {
        return -1;
    }
    tukt::TableEventBuilder builder(0, allocator());
    // The base reports its own changes once this write is done, so that
    // the tree does not change under the write; everything the write
    // causes here (an expand or collapse, the written cells, the base's
    // changes) reaches the observers as one event.
    beginTransaction();
    d_baseTable->beginTransaction();
    const int result = bucket->setCell(error, row, column, value, &builder.cellUpdates);
    emitEvent(&builder);
    d_baseTable->endTransaction();
    endTransaction();
    return result;
}

// ---- events

void AggregationTableTransformer::rebindColumns(const tukt::TableEvent &event)
{
    const auto rebind = [&](tuzg::BucketDescriptor *t) {
        if (tuzg::Bucketizer *bucketizer = t->subgroupBucketizer()) {
            bucketizer->bind(*d_baseTable);
        }
        t->bind(*d_baseTable, event);
    };
    for (const auto &entry : d_templatesById) {
        rebind(entry.second.get());
    }
    for (const auto &entry : d_templatesByName) {
        rebind(entry.second.get());
    }
    rebind(&d_rootTemplate);
    for (auto &entry : d_trackers) {
        entry.second.d_tracker->clear();
        entry.second.d_tracker->collectFromPath();
    }
}

void AggregationTableTransformer::applyRowDeletes(const tukt::TableEvent &event)
{
    int lowest = -1;
    for (const tukt::IndexRange &range : event.rowDeletes) {
        if (range.count <= 0 || range.position < 0
            || range.position > int(d_baseRows.size()) - range.count) {
            KIVL_LOGF_ERROR("row delete (%d, %d) outside the %d base rows: ignored",
                            range.position, range.count, int(d_baseRows.size()));
            continue;
        }
        for (int b = range.position; b < range.position + range.count; ++b) {
            tuzg::BucketRow *row = d_baseRows[std::size_t(b)].get();
            if (tuzg::Bucket *bucket = row->d_bucket_p) {
                bucket->markRowRemoved(row->d_position);
                bucket->d_touchedRows.erase(row);
                bucket->markAllDirty(true);
            }
            // The bucket erases its pointer in the removal pass.
            d_graveyard.push_back(std::move(d_baseRows[std::size_t(b)]));
        }
        d_baseRows.erase(d_baseRows.begin() + range.position,
                         d_baseRows.begin() + range.position + range.count);
        lowest = lowest < 0 ? range.position : std::min(lowest, range.position);
    }
    for (int b = std::max(0, lowest); lowest >= 0 && b < int(d_baseRows.size()); ++b) {
        d_baseRows[std::size_t(b)]->d_baseRow = b;
    }
}

void AggregationTableTransformer::applyRowMoves(const tukt::TableEvent &event)
{
    const int size = int(d_baseRows.size());
    if (!movesFit(event.rowMoves, size)) {
        KIVL_LOGF_ERROR("row moves outside the %d base rows: ignored", size);
        return;
    }
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukxi::IndexMap                       order(size, &scratch);
    order.applyMoves(event.rowMoves);
    std::pmr::vector<int> from(&scratch);
    order.toIndexes(&from);

    int low  = size;
    int high = 0;
    for (tukt::IndexMove move : event.rowMoves) {
        tukt::IndexMove::normalize(&move);
        const tukt::IndexRange span = tukt::IndexMove::span(move);
        low  = std::min(low, span.position);
        high = std::max(high, span.position + span.count);
    }
    if (low >= high) {
        return;
    }
    std::vector<std::shared_ptr<tuzg::BucketRow>> moved(
        d_baseRows.begin() + low, d_baseRows.begin() + high);
    std::unordered_map<tuzg::Bucket *, std::pair<int, int>> touched;
    for (int b = low; b < high; ++b) {
        d_baseRows[std::size_t(b)] = moved[std::size_t(from[std::size_t(b)] - low)];
        tuzg::BucketRow *row = d_baseRows[std::size_t(b)].get();
        row->d_baseRow       = b;
        if (tuzg::Bucket *bucket = row->d_bucket_p) {
            auto [slot, added] = touched.emplace(
                bucket, std::make_pair(row->d_position, row->d_position));
            if (!added) {
                slot->second.first  = std::min(slot->second.first, row->d_position);
                slot->second.second = std::max(slot->second.second, row->d_position);
            }
        }
    }
    for (auto &[bucket, range] : touched) {
        bucket->markOrderChanged(true);
        const auto [first, last] = range;
        if (first == last) {
            continue;
        }
        std::sort(bucket->d_rows.begin() + first, bucket->d_rows.begin() + last + 1,
                  [](const tuzg::BucketRow *a, const tuzg::BucketRow *b) {
                      return a->d_baseRow < b->d_baseRow;
                  });
        bucket->d_changedFirst = first;
        bucket->d_changedLast  = last;
        for (tuzg::Bucket *b = bucket; b; b = b->d_parent_p) {
            b->d_state |= tuzg::Bucket::e_ROWS_REORDERED;
        }
    }
}

void AggregationTableTransformer::applyRowInserts(const tukt::TableEvent &event)
{
    std::vector<tukt::IndexRange> taken;
    for (const tukt::IndexRange &range : event.rowInserts) {
        if (range.count <= 0 || range.position < 0
            || range.position > int(d_baseRows.size())) {
            KIVL_LOGF_ERROR("row insert (%d, %d) outside the %d base rows: ignored",
                            range.position, range.count, int(d_baseRows.size()));
            continue;
        }
        std::vector<std::shared_ptr<tuzg::BucketRow>> rows;
        rows.reserve(std::size_t(range.count));
        for (int i = 0; i < range.count; ++i) {
            rows.push_back(std::allocate_shared<tuzg::BucketRow>(
                std::pmr::polymorphic_allocator<tuzg::BucketRow>(allocator()),
                allocator()));
        }
        d_baseRows.insert(d_baseRows.begin() + range.position, rows.begin(), rows.end());
        taken.push_back(range);
    }
    if (taken.empty()) {
        return;
    }
    int lowest = taken.front().position;
    for (const tukt::IndexRange &range : taken) {
        lowest = std::min(lowest, range.position);
    }
    for (int b = lowest; b < int(d_baseRows.size()); ++b) {
        d_baseRows[std::size_t(b)]->d_baseRow = b;
    }
    int shift = 0;
    for (auto range = taken.rbegin(); range != taken.rend(); ++range) {
        const int start = range->position + shift;
        for (int b = start; b < start + range->count && b < int(d_baseRows.size()); ++b) {
            int visible = 0;
            d_root->placeRow(d_baseRows[std::size_t(b)].get(), &visible);
        }
        shift += range->count;
    }
}

void AggregationTableTransformer::rebucket(const tukt::TableEvent &event,
                                           tukxi::IndexMap        *map)
{
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    const auto byBaseRow = [](const tuzg::BucketRow *a, const tuzg::BucketRow *b) {
        return a->d_baseRow < b->d_baseRow;
    };
    std::pmr::set<tuzg::BucketRow *, decltype(byBaseRow)> collected(byBaseRow, &scratch);
    const int size = int(d_baseRows.size());
    for (const tukt::CellRange &cells : event.cellUpdates) {
        const int end = std::min(size, cells.rowStart + std::max(0, cells.rowCount));
        for (int b = std::max(0, cells.rowStart); b < end; ++b) {
            tuzg::BucketRow *row    = d_baseRows[std::size_t(b)].get();
            tuzg::Bucket    *bucket = row->d_bucket_p;
            if (bucket && bucket->d_tracker_p && bucket->d_tracker_p->touches(cells)
                && d_root->locateRow(*row) != -1) {
                collected.insert(row);
            }
        }
    }
    if (collected.empty()) {
        return;
    }
    for (tuzg::BucketRow *row : collected) {
        tuzg::Bucket *bucket = row->d_bucket_p;
        bucket->markRowRemoved(row->d_position);
        bucket->markAllDirty(true);
        // The row leaves this bucket: its template has nothing more to do
        // with it.
        bucket->d_touchedRows.erase(row);
    }
    int removed = 0;
    d_root->removalPass(map, 0, true, &removed);
    for (tuzg::BucketRow *row : collected) {
        row->d_position = -1;
        row->d_bucket_p = nullptr;
        int visible     = 0;
        d_root->placeRow(row, &visible);
        if (row->d_bucket_p) {
            row->d_bucket_p->markAllDirty(true);
            row->d_bucket_p->d_touchedRows.insert(row);
        }
    }
    int inserted = 0;
    d_root->insertionPass(map, &inserted, 0);
}

void AggregationTableTransformer::mapCellUpdates(const tukt::TableEvent  &event,
                                                 tukt::TableEventBuilder *builder)
{
    const int size = int(d_baseRows.size());
    for (const tukt::CellRange &cells : event.cellUpdates) {
        const std::vector<std::pair<int, int>> columns{
            {cells.columnStart, cells.columnCount}};
        const int end = std::min(size, cells.rowStart + std::max(0, cells.rowCount));
        for (int b = std::max(0, cells.rowStart); b < end; ++b) {
            tuzg::BucketRow *row    = d_baseRows[std::size_t(b)].get();
            tuzg::Bucket    *bucket = row->d_bucket_p;
            if (!bucket) {
                continue;
            }
            const int shown = bucket->shownOwnRow(row->d_position);
            if (shown >= 0) {
                builder->cellUpdates.push_back(
                    tukt::CellRange{shown, 1, cells.columnStart, cells.columnCount});
            }
            bucket->d_touchedRows.insert(row);
            bucket->markColumnsDirty(columns);
        }
    }
}

void AggregationTableTransformer::processEvent(const tukp::Table *,
                                               const tukt::TableEvent &incoming)
{
    setPending(false);
    kemma::LocalSequentialAllocator<6144> scratch(allocator());
    meft::KivlScopedAttributeContainer    attributes(&scratch);
    attributes.addAttribute(kivl_Attribute(
        "ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(this))));
    attributes.addToContext();
    tukp::OptionalInstrumentorGuard<> scope(
        beginEventScope("processEvent", incoming));
    tableStatistics().addEvent(incoming);
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF, timingStatistics());
    if (!d_baseTable) {
        return;
    }

    // Moves are read in triples only: a range-encoded event is converted
    // first, so that the rows follow the base whichever form it uses.
    tukt::TableEventBuilder converted(0, &scratch);
    tukt::TableEvent        event = incoming;
    if (incoming.version != 0) {
        tukxi::MoveFormUtil::toTripleForm(incoming, &converted);
        converted.event(&event);
    }

    if (event.changesColumns()) {
        rebindColumns(event);
    }
    tukxi::IndexMap map(numRows(), &scratch);
    if (!event.rowDeletes.empty()) {
        applyRowDeletes(event);
        int removed = 0;
        d_root->removalPass(&map, 0, true, &removed);
        d_graveyard.clear();
    }
    if (!event.rowMoves.empty()) {
        applyRowMoves(event);
        d_root->movePass(&map);
    }
    if (!event.rowInserts.empty()) {
        applyRowInserts(event);
    }
    if (d_root->d_state & tuzg::Bucket::e_NEEDS_INSERTION) {
        int inserted = 0;
        d_root->insertionPass(&map, &inserted, 0);
    }

    tukt::TableEventBuilder builder(0, allocator());
    if (!event.cellUpdates.empty()) {
        rebucket(event, &map);
        mapCellUpdates(event, &builder);
    }
    tukxi::RowPermutation permutation(&scratch);
    permutation.setMappingFromRanges(map);
    permutation.addDeletes(&builder.rowDeletes);
    permutation.addMoves(&builder.rowMoves);
    permutation.addInserts(&builder.rowInserts);

    d_root->recomputeSummaries(&builder.cellUpdates);

    builder.columnDeletes.assign(event.columnDeletes.begin(), event.columnDeletes.end());
    builder.columnInserts.assign(event.columnInserts.begin(), event.columnInserts.end());
    builder.columnMoves.assign(event.columnMoves.begin(), event.columnMoves.end());
    if (builder.columnInserts.size() == 1 && builder.rowInserts.size() == 1
        && builder.columnInserts[0].position == 0
        && builder.columnInserts[0].count == numColumns()
        && builder.rowInserts[0].position == 0 && builder.rowInserts[0].count == numRows()) {
        builder.cellUpdates.clear();
    }
    emitEvent(&builder);
}

void AggregationTableTransformer::emitEvent(tukt::TableEventBuilder *builder)
{
    instrumentor()->begin("emitEvent");
    tukp::InstrumentorGuard scope(instrumentor());
    tukxi::CellUpdateUtil::normalize(&builder->cellUpdates, allocator());
    tukt::TableEvent event;
    builder->event(&event);
    if (changesRows(*builder)) {
        ++d_cacheGeneration;
    }
    emitProcessEvent(event);
}

}  // namespace tuzx
