#include <tuzx_aggregationtabletransformer.h>

#include <tuzg_bucketdescriptor.h>
#include <tuzg_bucketizer.h>
#include <tuzg_bucketrow.h>
#include <tuzg_columndependencytracker.h>
#include <tuzg_overrideoperation.h>
#include <tuzg_summaryoperation.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_moveformutil.h>
#include <tukxi_recoveryutil.h>
#include <tukxi_rowpermutation.h>

#include <tukb_nulltable.h>
#include <tukb_transactionguard.h>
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
#include <optional>
#include <unordered_map>
#include <utility>

namespace tuzx {
namespace {

KIVL_LOG_SET_CATEGORY("tuzx.AggregationTableTransformer");

// Rows of `builder` change (the row-to-bucket cache goes stale).
bool changesRows(const tukt::TableEventBuilder &builder)
{
    return !builder.rowDeletes.empty() || !builder.rowMoves.empty()
           || !builder.rowMoveRanges.empty() || !builder.rowInserts.empty();
}

// The first bucket on the way from the root down to `bucket` whose split
// a change of `cells` can change (each bucket's columns hold those of the
// buckets above it): above it, a row of `bucket` goes the way it went.
tuzg::Bucket *firstTouched(tuzg::Bucket *bucket, const tukt::CellRange &cells)
{
    tuzg::Bucket *first = bucket;
    for (tuzg::Bucket *up = bucket->d_parent_p; up; up = up->d_parent_p) {
        if (up->d_tracker_p && !up->d_tracker_p->touches(cells)) {
            break;
        }
        first = up;
    }
    return first;
}

// The sweeps that ask for the memory of an event's rows ahead pay for
// themselves over this many rows (fewer are read at once anyway).
constexpr std::size_t k_FEW_ROWS = 8;

// New rows placed together after finding their buckets: enough for the
// misses of their places to overlap, few enough that the memory asked for
// stays in the caches until it is read.
constexpr std::size_t k_PLACE_WINDOW = 64;

// Asks for step `step` of the memory that placing `moved` in its owner
// (`d_owner`, where known) reads: with the labels, the row's link to the
// base list and the owner's running totals; then the owner's own rows
// where the row goes.
template <class MOVED>
void prefetchPlacement(const MOVED &moved, tuzg::RowList::PrefetchStep step)
{
    const tuzg::Bucket *owner = moved.d_owner;
    if (!owner) {
        return;
    }
    if (step == tuzg::RowList::k_LABELS) {
        __builtin_prefetch(moved.d_row->d_baseChunk);
        __builtin_prefetch(owner->d_totals.data());
    }
    owner->d_rows.prefetchInsertByLabel(moved.d_row->d_label, step);
}

// `prefetchPlacement` of each of the `count` rows of `moved`, in sweeps
// of one step each, so that the misses of many rows overlap.
template <class MOVED>
void prefetchPlacements(const MOVED *moved, std::size_t count)
{
    for (const auto step :
         {tuzg::RowList::k_LABELS, tuzg::RowList::k_BLOCK, tuzg::RowList::k_ENTRIES}) {
        for (std::size_t i = 0; i < count; ++i) {
            prefetchPlacement(moved[i], step);
        }
    }
}

// How many rows ahead of the one placed `PlacementLookAhead` takes each
// of its steps: far enough that a step's lines arrive before the next
// step reads them, near enough that an event's thousand rows do not ask
// for more lines than the caches keep until their placement.
constexpr std::size_t k_PLACE_AHEAD = 8;

// The memory of `prefetchPlacements`, asked for while the rows are placed
// one after another: the labels `3 * k_PLACE_AHEAD` rows ahead of the row
// placed, the block `2 * k_PLACE_AHEAD` ahead and its entries
// `k_PLACE_AHEAD` ahead.  The lines of a few dozen rows are in flight at
// a time, where one sweep over all the rows first leaves the earliest
// rows' lines evicted by the last rows' when a large event is placed.
template <class MOVED>
class PlacementLookAhead {
  public:
    PlacementLookAhead(const MOVED *moved, std::size_t count)
    : d_moved_p(moved), d_count(count)
    {
        for (std::size_t i = 0; i < 3 * k_PLACE_AHEAD; ++i) {
            ask(i, tuzg::RowList::k_LABELS);
        }
        for (std::size_t i = 0; i < 2 * k_PLACE_AHEAD; ++i) {
            ask(i, tuzg::RowList::k_BLOCK);
        }
        for (std::size_t i = 0; i < k_PLACE_AHEAD; ++i) {
            ask(i, tuzg::RowList::k_ENTRIES);
        }
    }

    // Before row `i` is placed.
    void advance(std::size_t i)
    {
        ask(i + 3 * k_PLACE_AHEAD, tuzg::RowList::k_LABELS);
        ask(i + 2 * k_PLACE_AHEAD, tuzg::RowList::k_BLOCK);
        ask(i + k_PLACE_AHEAD, tuzg::RowList::k_ENTRIES);
    }

  private:
    void ask(std::size_t i, tuzg::RowList::PrefetchStep step) const
    {
        if (i < d_count) {
            prefetchPlacement(d_moved_p[i], step);
        }
    }

    const MOVED *d_moved_p;
    std::size_t  d_count;
};

// The rows `PlacesLookAhead` asks for at a time, and the most rows whose
// places are asked for all at once instead (their lines stay in the caches
// until they are read).
constexpr std::size_t k_PLACES_WINDOW  = 32;
constexpr std::size_t k_PLACES_AT_ONCE = 128;

// The places of rows read one after another in their own lists
// (`tuzg::RowList::prefetchPlaces`), asked for a window of rows ahead of
// the one read: an event's thousand rows asked for at once leave the
// first rows' lines evicted before they are read.
class PlacesLookAhead {
  public:
    PlacesLookAhead(tuzg::BucketRow *const *rows, std::size_t count)
    : d_rows_p(rows), d_count(count)
    {
        ask(0);
    }

    // Before row `i` is read (each index in turn from 0).
    void advance(std::size_t i)
    {
        if (i % k_PLACES_WINDOW == 0) {
            ask(i + k_PLACES_WINDOW);
        }
    }

  private:
    void ask(std::size_t first) const
    {
        if (first < d_count) {
            tuzg::RowList::prefetchPlaces(d_rows_p + first,
                                          int(std::min(k_PLACES_WINDOW, d_count - first)),
                                          tuzg::RowList::k_OWN);
        }
    }

    tuzg::BucketRow *const *d_rows_p;
    std::size_t             d_count;
};

// Asks for the memory that the removal pass reads and writes taking each of
// the `count` rows of `moved` out of its bucket (`d_row`'s): the bucket's
// running totals and removed places, the row's block in the bucket's own
// rows and what finds it there.
template <class MOVED>
void prefetchRemovals(const MOVED *moved, std::size_t count, kyrma::Allocator *scratch)
{
    std::pmr::vector<tuzg::BucketRow *> rows(scratch);
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        tuzg::BucketRow *row = moved[i].d_row;
        if (const tuzg::Bucket *bucket = row->d_bucket_p) {
            __builtin_prefetch(bucket->d_totals.data());
            __builtin_prefetch(bucket->d_removedPositions.data());
        }
        rows.push_back(row);
    }
    tuzg::RowList::prefetchErases(rows.data(), int(rows.size()), tuzg::RowList::k_OWN);
}

// The chunk of the bucket pool once it holds as much: a view of a large
// base holds tens of megabytes of buckets and their blocks, read at random
// by every edit, and chunks this large go on huge pages (`kemma::Pool`); a
// smaller view keeps small chunks.
constexpr std::size_t k_LARGE_CHUNK = std::size_t(8) << 20;

// The rows' pool stops below the huge-page chunk.  A view's rows are written
// once each in address order as it is built, and a fresh huge page can cost
// far more to fault in than its small pages (on a virtual machine that hands
// free memory back to its host, the first build of a million-row view took
// twice as long); the rows' share of an edit's page walks is small beside
// that (a few percent of an update).
constexpr std::size_t k_ROW_CHUNK = std::size_t(2) << 20;
static_assert(k_ROW_CHUNK < kemma::Pool::k_HUGE_CHUNK_SIZE);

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

// The ids of the children of `bucket` as they are now: the loops over them
// change the tree, so they look each child up again by its id.
std::vector<int> childIds(const tuzg::Bucket &bucket)
{
    std::vector<int> ids;
    for (const auto &child : bucket.d_children) {
        ids.push_back(child->d_id);
    }
    return ids;
}

// Set when this thread's spare table is gone (its end): a view destroyed
// later frees its table itself.
thread_local bool t_spareCacheGone = false;

}  // namespace

struct AggregationTableTransformer::SpareCache {
    std::vector<CacheEntry> d_entries;
    ~SpareCache() { t_spareCacheGone = true; }
};

AggregationTableTransformer::SpareCache *AggregationTableTransformer::spareCache()
{
    if (t_spareCacheGone) {
        return nullptr;
    }
    thread_local SpareCache spare;
    return &spare;
}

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
, d_statistics(allocator())
, d_bucketPool(kemma::Multipool::k_DEFAULT_NUM_POOLS, k_LARGE_CHUNK, allocator())
, d_rowPool(sizeof(tuzg::BucketRow), k_ROW_CHUNK, allocator())
, d_baseRows(tuzg::RowList::k_BASE, allocator())
, d_bucketIdCounter(0)
, d_cacheGeneration(1)
, d_cacheSets(0)
, d_orderSensitive(false)
, d_runningStatistics(true)
, d_emitted(false)
, d_outOfStep(false)
{
    d_root = makeRoot(typedExtremes);
}

AggregationTableTransformer::~AggregationTableTransformer()
{
    if (d_baseTable) {
        d_baseTable->removeObserver(this);
    }
    SpareCache *spare = spareCache();
    if (spare && d_rowBucketCache.capacity() > spare->d_entries.capacity()) {
        spare->d_entries.swap(d_rowBucketCache);
    }
    d_rowBucketCache.clear();
    d_root.reset();
    d_templatesByName.clear();
    d_templatesById.clear();
    d_baseTable.reset();
    const std::vector<tuzg::BucketRow *> rows = allRows();
    d_baseRows.clear();
    d_graveyard.clear();
    for (tuzg::BucketRow *row : rows) {
        deleteRow(row);
    }
    d_trackers.clear();
}

tuzg::BucketRow *AggregationTableTransformer::newRow()
{
    return new (d_rowPool.allocate()) tuzg::BucketRow(allocator());
}

void AggregationTableTransformer::deleteRow(tuzg::BucketRow *row)
{
    row->~BucketRow();
    d_rowPool.deallocate(row);
}

void AggregationTableTransformer::rebuildStatistics()
{
    std::vector<const tuzg::BucketDescriptor *> templates{&d_rootTemplate};
    for (const auto &entry : d_templatesById) {
        templates.push_back(entry.second.get());
    }
    for (const auto &entry : d_templatesByName) {
        templates.push_back(entry.second.get());
    }
    for (tuzg::BucketRow *row : d_baseRows) {
        row->d_tracked = nullptr;
    }
    if (!d_runningStatistics) {
        d_root->attachStatistics(nullptr);
        return;
    }
    d_statistics.plan(templates, d_root->d_typedExtremes);
    d_root->attachStatistics(&d_statistics);
    const auto join = [this](auto &self, tuzg::Bucket *bucket) -> void {
        for (tuzg::BucketRow *row : bucket->d_rows) {
            d_statistics.rowJoined(bucket, row);
        }
        for (const auto &child : bucket->d_children) {
            self(self, child.get());
        }
    };
    join(join, d_root.get());
}

bool AggregationTableTransformer::readsTouchedRows(
                                    const tuzg::BucketDescriptor &bucketTemplate) const
{
    const std::size_t ordinal = std::size_t(bucketTemplate.ordinal());
    return ordinal >= d_touchedRowReaders.size() || d_touchedRowReaders[ordinal];
}

void AggregationTableTransformer::noteTouchedRowReaders()
{
    // A basic template does something with the touched rows only for
    // overrides that read a column; any other template is asked always.
    d_touchedRowReaders.clear();
    d_plainTemplates.clear();
    const auto note = [this](const tuzg::BucketDescriptor &t) {
        const std::size_t ordinal = std::size_t(std::max(0, t.ordinal()));
        if (d_touchedRowReaders.size() <= ordinal) {
            d_touchedRowReaders.resize(ordinal + 1, false);
        }
        bool reads = !dynamic_cast<const tuzg::BasicBucketDescriptor *>(&t);
        for (const auto &operation : t.overrideOperations()) {
            for (int c = 0; c < operation->numDependentColumns(); ++c) {
                reads = reads || operation->dependentColumn(c) >= 0;
            }
        }
        d_touchedRowReaders[ordinal] = d_touchedRowReaders[ordinal] || reads;
        if (d_plainTemplates.size() <= ordinal) {
            d_plainTemplates.resize(ordinal + 1, true);
        }
        d_plainTemplates[ordinal] = d_plainTemplates[ordinal]
                                    && dynamic_cast<const tuzg::BasicBucketDescriptor *>(&t)
                                    && t.overrideOperations().empty();
    };
    for (const auto &entry : d_templatesById) {
        note(*entry.second);
    }
    for (const auto &entry : d_templatesByName) {
        note(*entry.second);
    }
    note(d_rootTemplate);
}

void AggregationTableTransformer::noteOrderSensitivity(
                                        const tuzg::BucketDescriptor &bucketTemplate)
{
    // The root's template counts only while the root is collapsed (see
    // `applyRowMoves`).
    if (&bucketTemplate != &d_rootTemplate
        && bucketTemplate.numHeaderRowsOnCollapse() > bucketTemplate.numHeaderRows()) {
        d_orderSensitive = true;
    }
    for (int i = 0; i < bucketTemplate.numSummaries(); ++i) {
        if (bucketTemplate.summary(i)->dependsOnRowOrder()) {
            d_orderSensitive = true;
        }
    }
    for (const auto &operation : bucketTemplate.overrideOperations()) {
        if (operation->dependsOnRowOrder()) {
            d_orderSensitive = true;
        }
    }
}

void AggregationTableTransformer::addTemplate(
                            int                                        key,
                            kyrma::ManagedPtr<tuzg::BucketDescriptor> bucketTemplate)
{
    storeTemplate(key, std::move(bucketTemplate));
}

void AggregationTableTransformer::addTemplate(
                            int                                        key,
                            std::string_view                           name,
                            kyrma::ManagedPtr<tuzg::BucketDescriptor> bucketTemplate)
{
    if (const std::shared_ptr<tuzg::BucketDescriptor> shared =
            storeTemplate(key, std::move(bucketTemplate))) {
        d_templatesByName[std::string(name)] = shared;
    }
}

std::shared_ptr<tuzg::BucketDescriptor> AggregationTableTransformer::storeTemplate(
                            int                                        key,
                            kyrma::ManagedPtr<tuzg::BucketDescriptor> bucketTemplate)
{
    std::shared_ptr<tuzg::BucketDescriptor> shared =
        kyrma::SharedPtrUtil::toShared(std::move(bucketTemplate), allocator());
    if (!shared) {
        KIVL_LOGF_ERROR("template %d: no template given", key);
        return shared;
    }
    d_templatesById[key] = shared;
    shared->setOrdinal(int(d_templatesById.size()) + 1);
    return shared;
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
    // The rows may show other buckets now even where their number stays
    // (a bucket collapsed to as many rows as it showed open).
    ++d_cacheGeneration;
    bucket->d_template_p->invalidateCollapseDependent(bucket, &builder->cellUpdates);
    emitEvent(builder);
}

void AggregationTableTransformer::expandNode(int bucketId, bool allChildren)
{
    if (d_outOfStep) {
        return;  // the hidden tree is no view's
    }
    tuzg::Bucket *bucket = d_root->findBucketById(bucketId);
    if (!bucket) {
        return;
    }
    if (bucketId == 0) {
        for (const int id : childIds(*d_root)) {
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
    if (d_outOfStep) {
        return;  // the hidden tree is no view's
    }
    tuzg::Bucket *bucket = d_root->findBucketById(bucketId);
    if (!bucket) {
        return;
    }
    if (bucketId == 0) {
        for (const int id : childIds(*d_root)) {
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
    if (d_outOfStep) {
        return;  // the hidden tree is no view's
    }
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
    if (!bucket || d_outOfStep || !bucket->isCollapsed()) {
        return;
    }
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    bucket->expand(&builder, allChildren);
    finishExpansion(bucket, allChildren, &builder);
}

void AggregationTableTransformer::collapseBucket(tuzg::Bucket *bucket, bool allChildren)
{
    if (!bucket || d_outOfStep || bucket->isCollapsed()) {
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

const AggregationTableTransformer::CacheEntry *AggregationTableTransformer::findCached(
                                                                    int row) const
{
    const CacheEntry *ways = &d_rowBucketCache[2 * (std::size_t(row) & (d_cacheSets - 1))];
    for (int way = 0; way < 2; ++way) {
        if (ways[way].d_generation == d_cacheGeneration && ways[way].d_outputRow == row) {
            return &ways[way];
        }
    }
    return nullptr;
}

AggregationTableTransformer::CacheEntry &AggregationTableTransformer::claimEntry(
                                                                    int row) const
{
    // A stale way takes the row; when both are current, the one filled
    // last moves over and the other goes.
    CacheEntry *ways  = &d_rowBucketCache[2 * (std::size_t(row) & (d_cacheSets - 1))];
    CacheEntry *entry = &ways[0];
    if (ways[0].d_generation == d_cacheGeneration) {
        if (ways[1].d_generation == d_cacheGeneration) {
            ways[1] = ways[0];
        }
        else {
            entry = &ways[1];
        }
    }
    return *entry;
}

void AggregationTableTransformer::sizeCache() const
{
    const std::size_t rows = std::size_t(std::max(0, d_root->d_expandedRows));
    if (d_cacheSets == 0 || (d_cacheSets < std::size_t(k_CACHE_SETS) && 2 * d_cacheSets < rows)) {
        // As many pairs as the view has rows, up to the most: a small
        // view keeps a small table.  A new size starts empty (the rows'
        // pairs change with it).
        std::size_t sets = 16;
        while (sets < std::size_t(k_CACHE_SETS) && 2 * sets < rows) {
            sets *= 2;
        }
        SpareCache *spare = d_rowBucketCache.capacity() < 2 * sets ? spareCache() : nullptr;
        if (spare && spare->d_entries.capacity() >= 2 * sets) {
            d_rowBucketCache.swap(spare->d_entries);
        }
        // Every entry anew: a taken room holds another view's entries.
        d_rowBucketCache.assign(2 * sets, CacheEntry());
        d_cacheSets = sets;
    }
}

void AggregationTableTransformer::enterShownRows(const ShownRows &rows) const
{
    sizeCache();
    for (const ShownRow &shown : rows) {
        // The entry `fillCacheEntry` gives an open bucket's own row, known
        // here without finding the bucket or the row again.
        const tuzg::Bucket &bucket = *shown.d_bucket_p;
        if (bucket.isCollapsed() || !bucket.holdsOwnRowAt(shown.d_outputRow, shown.d_position)
            || findCached(shown.d_outputRow)) {
            continue;
        }
        CacheEntry &entry  = claimEntry(shown.d_outputRow);
        entry.d_generation = d_cacheGeneration;
        entry.d_outputRow  = shown.d_outputRow;
        entry.d_bucket_p   = shown.d_bucket_p;
        entry.d_row_p      = shown.d_row_p;
        entry.d_baseRow    = shown.d_baseRow;
        entry.d_baseEpoch  = d_baseRows.epoch();
        entry.d_plain      = showsPlainRows(bucket);
    }
}

AggregationTableTransformer::CacheEntry &AggregationTableTransformer::cacheEntry(
                                                                    int row) const
{
    sizeCache();
    if (const CacheEntry *found = findCached(row)) {
        return *const_cast<CacheEntry *>(found);
    }
    CacheEntry &entry = claimEntry(row);
    fillCacheEntry(&entry, row);
    return entry;
}

bool AggregationTableTransformer::showsPlainRows(const tuzg::Bucket &bucket) const
{
    const std::size_t ordinal = std::size_t(bucket.d_template_p->ordinal());
    return ordinal < d_plainTemplates.size() && d_plainTemplates[ordinal];
}

tuzg::Bucket *AggregationTableTransformer::nearestHolder(tuzg::Bucket *bucket, int row)
{
    // A row read after its neighbour mostly lies in the neighbour's bucket
    // or a near one: the search from the root passes through the lowest
    // bucket above whose rows hold it when every bucket above that one is
    // open and holds it too (siblings lie in order, one after another).
    const auto holds = [row](const tuzg::Bucket &b) {
        return b.d_firstRow >= 0 && row >= b.d_firstRow
               && row - b.d_firstRow < b.d_visibleRows;
    };
    tuzg::Bucket *found = bucket;
    while (found && !holds(*found)) {
        found = found->d_parent_p;
    }
    for (const tuzg::Bucket *up = found ? found->d_parent_p : nullptr; up;
         up = up->d_parent_p) {
        if (up->isCollapsed() || !holds(*up)) {
            return nullptr;
        }
    }
    return found;
}

void AggregationTableTransformer::fillCacheEntry(CacheEntry *entry, int row) const
{
    entry->d_generation = d_cacheGeneration;
    entry->d_outputRow  = row;
    entry->d_bucket_p   = nullptr;
    entry->d_row_p      = nullptr;
    entry->d_baseEpoch  = d_baseRows.epoch();
    // Rows read in order: the row before's own rows often go on.
    const CacheEntry *previous = row > 0 ? findCached(row - 1) : nullptr;
    if (previous && previous->d_row_p) {
        entry->d_row_p = previous->d_bucket_p->ownRowAt(row, &entry->d_baseRow);
        if (entry->d_row_p) {
            entry->d_bucket_p = previous->d_bucket_p;
            entry->d_plain    = showsPlainRows(*entry->d_bucket_p);
            return;
        }
    }
    tuzg::Bucket *const start = previous ? nearestHolder(previous->d_bucket_p, row) : nullptr;
    entry->d_bucket_p = (start ? start : d_root.get())->findBucketForRow(row);
    if (entry->d_bucket_p && previous && previous->d_row_p
        && entry->d_bucket_p == previous->d_bucket_p) {
        // The same bucket's `ownRowAt` said no above.
        entry->d_row_p = nullptr;
    }
    else {
        entry->d_row_p = entry->d_bucket_p && !entry->d_bucket_p->isCollapsed()
                             ? entry->d_bucket_p->ownRowAt(row, &entry->d_baseRow)
                             : nullptr;
    }
    entry->d_plain = entry->d_row_p && showsPlainRows(*entry->d_bucket_p);
}

const kemd::Datum *AggregationTableTransformer::cellPtr(kemd::ManagedDatum *buffer,
                                                        int                 row,
                                                        int                 column) const
{
    const CacheEntry &entry = cacheEntry(row);
    const kemd::Datum *result = nullptr;
    if (entry.d_plain && entry.d_baseEpoch == d_baseRows.epoch()) {
        // An own row of a template that overrides nothing shows the base's
        // cell (what its template's row-cell visit gives).
        result = d_baseTable->valuePtrChecked(buffer, entry.d_baseRow, column);
    }
    else if (entry.d_row_p) {
        entry.d_bucket_p->d_template_p->dataCellValue(&result, buffer, entry.d_row_p,
                                                      *d_baseTable, column);
    }
    else if (!entry.d_bucket_p
             || entry.d_bucket_p->visitCell(&result, buffer, row, column) != 0) {
        result = nullptr;
    }
    if (!result) {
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
    tuzg::Bucket *bucket = d_outOfStep ? nullptr : d_root->findBucketForRow(row);
    if (!bucket || !d_baseTable) {
        return -1;
    }
    tukt::TableEventBuilder builder(0, allocator());
    // The base reports its own changes once this write is done, so that
    // the tree does not change under the write; everything the write
    // causes here (an expand or collapse, the written cells, the base's
    // changes) reaches the observers as one event.  Both transactions end
    // on every path: a write that throws (or a base whose end throws) would
    // otherwise leave this view in its transaction for good.
    tukb::TransactionGuard own(this);
    tukb::TransactionGuard base(d_baseTable.get());
    const int result = bucket->setCell(error, row, column, value, &builder.cellUpdates);
    emitEvent(&builder);
    base.end();
    own.end();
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
    d_orderSensitive = false;
    for (const auto &entry : d_templatesById) {
        noteOrderSensitivity(*entry.second);
    }
    for (const auto &entry : d_templatesByName) {
        noteOrderSensitivity(*entry.second);
    }
    noteOrderSensitivity(d_rootTemplate);
    noteTouchedRowReaders();
    for (auto &entry : d_trackers) {
        entry.second.d_tracker->clear();
        entry.second.d_tracker->collectFromPath();
    }
}

void AggregationTableTransformer::prefetchBaseRows(const int *indexes, int count) const
{
    if (count < 2) {
        return;
    }
    // Callers ask only while the base list is long (`k_PREFETCH_ROWS`).
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    std::pmr::vector<tuzg::BucketRow *>   rows(std::size_t(count), nullptr, &scratch);
    d_baseRows.rowsAtForEdits(indexes, count, rows.data());
    tuzg::RowList::prefetchPlaces(rows.data(), count, tuzg::RowList::k_OWN);
}

void AggregationTableTransformer::collectMovedRows(tukt::Span<tukt::IndexMove> moves,
                                                   std::pmr::vector<int>      *indexes) const
{
    // Each move's indexes are in the numbering the moves before it left:
    // undoing those (newest first) gives the index before the first move.
    constexpr int k_MOST_MOVES = 96;
    const int     size         = d_baseRows.size();
    if (moves.size() > std::size_t(k_MOST_MOVES)) {
        return;
    }
    tukt::IndexMove                       done[k_MOST_MOVES];
    int                                   count = 0;
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    std::pmr::vector<int>                 after(&scratch);  // the moves done before each note
    const std::size_t                     start = indexes->size();
    for (tukt::IndexMove move : moves) {
        tukt::IndexMove::normalize(&move);
        const int gap = move.position - move.destination;
        if (move.count <= 0 || gap <= 0 || move.destination < 0
            || move.position + move.count > size) {
            continue;
        }
        const bool takeMoved = move.count <= gap;
        const int  from      = takeMoved ? move.position : move.destination;
        const int  taken     = std::min(takeMoved ? move.count : gap, 4);
        for (int b = from; b < from + taken; ++b) {
            indexes->push_back(b);
            after.push_back(count);
        }
        indexes->push_back(move.destination);
        after.push_back(count);
        done[count++] = move;
    }
    tukt::IndexMove::undo(done, count, after.data(), indexes->data() + start,
                          int(after.size()));
    indexes->erase(std::remove_if(indexes->begin() + std::ptrdiff_t(start), indexes->end(),
                                  [size](int index) { return index < 0 || index >= size; }),
                   indexes->end());
}

void AggregationTableTransformer::applyRowDeletes(const tukt::TableEvent &event)
{
    if (d_baseRows.size() >= k_PREFETCH_ROWS) {
        // The ranges are in the numbering before the deletes.
        constexpr int                         k_MOST = 512;
        kemma::LocalSequentialAllocator<2048> scratch(allocator());
        std::pmr::vector<int>                 indexes(&scratch);
        for (const tukt::IndexRange &range : event.rowDeletes) {
            for (int b = std::max(0, range.position);
                 b < range.position + range.count && b < d_baseRows.size()
                 && int(indexes.size()) < k_MOST;
                 ++b) {
                indexes.push_back(b);
            }
        }
        prefetchBaseRows(indexes.data(), int(indexes.size()));
    }
    for (const tukt::IndexRange &range : event.rowDeletes) {
        if (range.count <= 0 || range.position < 0
            || range.position > d_baseRows.size() - range.count) {
            KIVL_LOGF_ERROR("row delete (%d, %d) outside the %d base rows: ignored",
                            range.position, range.count, d_baseRows.size());
            continue;
        }
        for (int b = range.position; b < range.position + range.count; ++b) {
            tuzg::BucketRow *row = d_baseRows[b];
            if (tuzg::Bucket *bucket = row->d_bucket_p) {
                bucket->markRowRemoved(row->position());
                bucket->d_touchedRows.erase(row);
                bucket->markAllDirty(true);
            }
            // The bucket erases its pointer in the removal pass.
            d_graveyard.push_back(row);
        }
        d_baseRows.erase(range.position, range.count);
    }
}

void AggregationTableTransformer::markOrderInSpan(int low, int high)
{
    const auto mark = [](tuzg::Bucket *bucket) {
        if (!(bucket->d_state & tuzg::Bucket::e_ORDER_DIRTY)) {
            bucket->markOrderChanged(true);
        }
    };
    // Walk the rows of a short span; else ask each bucket whether it holds
    // one of them (its own rows are in base-row order; the rows it has out
    // while the base moves moved, so they lie in the span).
    if (high - low <= 64) {
        for (int b = low; b < high; ++b) {
            if (tuzg::Bucket *bucket = d_baseRows[b]->d_bucket_p) {
                mark(bucket);
            }
        }
        return;
    }
    const auto visit = [&](auto &self, tuzg::Bucket *bucket) -> void {
        const tuzg::RowList &rows = bucket->d_rows;
        const int first = rows.lowerBound([low](const tuzg::BucketRow *row) {
            return row->baseRow() < low;
        });
        if (!bucket->d_parkedRows.empty()
            || (first < rows.size() && rows[first]->baseRow() < high)) {
            mark(bucket);
        }
        for (const auto &child : bucket->d_children) {
            self(self, child.get());
        }
    };
    visit(visit, d_root.get());
}

void AggregationTableTransformer::applyRowMoves(const tukt::TableEvent &event,
                                                tukxi::IndexMap        *map)
{
    const int size = d_baseRows.size();
    if (!movesFit(event.rowMoves, size)) {
        KIVL_LOGF_ERROR("row moves outside the %d base rows: ignored", size);
        return;
    }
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
    // A backward move swaps two neighbouring blocks: the smaller one is
    // taken out and put in again on the other side.  Its rows leave their
    // buckets until the move pass puts them back by search; the other
    // rows keep their order among themselves.  A sorted view's moves carry
    // a row that goes far on through move after move: in a long list each
    // row is taken out and put back once, where the last move leaves it,
    // while few rows are carried.
    tukt::IndexMove::Carried carried[tukt::IndexMove::k_MOST_CARRIED];
    const int                carriedCount =
        size < k_CARRY_ROWS ? -1
                            : tukt::IndexMove::follow(event.rowMoves.data(),
                                                      int(event.rowMoves.size()), carried,
                                                      tukt::IndexMove::k_MOST_CARRIED);
    if (carriedCount >= 0) {
        carryRows(carried, carriedCount, map);
    }
    else {
        applyEachRowMove(event.rowMoves, map);
    }
    // A changed order shows only through order-dependent summaries and
    // overrides and through collapsed buckets that show own rows: without
    // them the marks change nothing.
    if (d_orderSensitive
        || (d_root->isCollapsed()
            && d_rootTemplate.numHeaderRowsOnCollapse() > d_rootTemplate.numHeaderRows())) {
        markOrderInSpan(low, high);
    }
}

void AggregationTableTransformer::applyEachRowMove(tukt::Span<tukt::IndexMove> moves,
                                                   tukxi::IndexMap            *map)
{
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    if (d_baseRows.size() >= k_PREFETCH_ROWS) {
        std::pmr::vector<int> indexes(&scratch);
        collectMovedRows(moves, &indexes);
        prefetchBaseRows(indexes.data(), int(indexes.size()));
    }
    std::pmr::vector<tuzg::BucketRow *> block(&scratch);
    for (tukt::IndexMove move : moves) {
        tukt::IndexMove::normalize(&move);
        const int gap = move.position - move.destination;
        if (move.count <= 0 || gap <= 0) {
            continue;
        }
        const bool takeMoved = move.count <= gap;
        const int  from      = takeMoved ? move.position : move.destination;
        const int  count     = takeMoved ? move.count : gap;
        const int  to        = takeMoved ? move.destination : move.destination + move.count;
        block.clear();
        for (int b = from; b < from + count; ++b) {
            tuzg::BucketRow *row = d_baseRows[b];
            block.push_back(row);
            if (row->d_bucket_p && row->d_ownChunk) {
                row->d_bucket_p->detachRow(row, map);
            }
        }
        d_baseRows.erase(from, count);
        d_baseRows.insert(to, block.data(), count);
    }
}

void AggregationTableTransformer::carryRows(const tukt::IndexMove::Carried *carried,
                                            int                             count,
                                            tukxi::IndexMap                *map)
{
    if (count == 0) {
        return;
    }
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    std::pmr::vector<int>                 indexes(&scratch);
    indexes.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        indexes.push_back(carried[i].from);
    }
    std::pmr::vector<tuzg::BucketRow *> rows(std::size_t(count), nullptr, &scratch);
    // A long list's blocks are cold: the erases below are asked for with
    // the look-ups.
    if (d_baseRows.size() >= k_PREFETCH_ROWS) {
        d_baseRows.rowsAtForEdits(indexes.data(), count, rows.data());
    }
    else {
        d_baseRows.rowsAt(indexes.data(), count, rows.data());
    }
    if (d_baseRows.size() >= k_PREFETCH_ROWS && count > 1) {
        tuzg::RowList::prefetchPlaces(rows.data(), count, tuzg::RowList::k_OWN);
    }
    // The rows leave their buckets in the order the moves take them.
    for (tuzg::BucketRow *row : rows) {
        if (row->d_bucket_p && row->d_ownChunk) {
            row->d_bucket_p->detachRow(row, map);
        }
    }
    // Out of the base list from the last up, then back in from the first
    // place on (each at its final index: the rows before it are all in),
    // neighbours together.
    std::pmr::vector<std::pair<int, tuzg::BucketRow *>> order(&scratch);
    order.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        order.emplace_back(carried[i].from, rows[std::size_t(i)]);
    }
    std::sort(order.begin(), order.end());
    for (int end = count; end > 0;) {
        int start = end - 1;
        while (start > 0
               && order[std::size_t(start) - 1].first + 1 == order[std::size_t(start)].first) {
            --start;
        }
        d_baseRows.erase(order[std::size_t(start)].first, end - start);
        end = start;
    }
    order.clear();
    for (int i = 0; i < count; ++i) {
        order.emplace_back(carried[i].to, rows[std::size_t(i)]);
    }
    std::sort(order.begin(), order.end());
    if (d_baseRows.size() >= k_PREFETCH_ROWS) {
        // The places the rows go to, far from where they were, are read
        // together first (the row before each, whose block and entries the
        // insert edits): the inserts then wait on no miss one after
        // another.
        indexes.clear();
        for (int i = 0; i < count; ++i) {
            indexes.push_back(std::clamp(order[std::size_t(i)].first - i - 1, 0,
                                         d_baseRows.size() - 1));
        }
        d_baseRows.rowsAtForEdits(indexes.data(), count, rows.data());
    }
    for (int start = 0; start < count;) {
        int end = start + 1;
        while (end < count
               && order[std::size_t(end) - 1].first + 1 == order[std::size_t(end)].first) {
            ++end;
        }
        rows.clear();
        for (int i = start; i < end; ++i) {
            rows.push_back(order[std::size_t(i)].second);
        }
        d_baseRows.insert(order[std::size_t(start)].first, rows.data(), end - start);
        start = end;
    }
}

void AggregationTableTransformer::applyRowInserts(const tukt::TableEvent &event)
{
    std::vector<tukt::IndexRange> taken;
    std::vector<tuzg::BucketRow *> rows;
    if (d_baseRows.size() >= k_PREFETCH_ROWS) {
        prefetchInsertPlaces(event.rowInserts);
    }
    for (const tukt::IndexRange &range : event.rowInserts) {
        if (range.count <= 0 || range.position < 0 || range.position > d_baseRows.size()) {
            KIVL_LOGF_ERROR("row insert (%d, %d) outside the %d base rows: ignored",
                            range.position, range.count, d_baseRows.size());
            continue;
        }
        rows.clear();
        rows.reserve(std::size_t(range.count));
        for (int i = 0; i < range.count; ++i) {
            rows.push_back(newRow());
        }
        d_baseRows.insert(range.position, rows.data(), range.count);
        taken.push_back(range);
    }
    if (taken.empty()) {
        return;
    }
    // Many new rows in several ranges read their indexes while they are
    // placed: note them all at once (one range noted its own).
    int added = 0;
    for (const tukt::IndexRange &range : taken) {
        added += range.count;
    }
    if (taken.size() > 1 && added > tuzg::RowList::k_MAX_CHUNK
        && added >= d_baseRows.size() / 8) {
        d_baseRows.cacheIndexes();
    }
    // The rows go in a window at a time: a window's look-ahead stays in
    // the caches until its rows are placed, however many rows come.
    const bool  ahead = d_baseRows.size() >= k_PREFETCH_ROWS;
    PlacedRow   window[k_PLACE_WINDOW];
    std::size_t filled = 0;
    int         shift  = 0;
    for (auto range = taken.rbegin(); range != taken.rend(); ++range) {
        const int start = range->position + shift;
        if (!ahead || start + range->count >= d_baseRows.size()) {
            // Rows after every other row end every bucket's rows: each is
            // appended where it goes, with no search to look ahead for (and
            // a short list's rows mostly stay in the caches).
            placeNewRows(window, filled);
            filled = 0;
            const int end = std::min(start + range->count, d_baseRows.size());
            for (int b = start; b < end; ++b) {
                int visible = 0;
                d_root->placeRow(d_baseRows[b], &visible);
            }
            shift += range->count;
            continue;
        }
        for (int b = start; b < start + range->count; ++b) {
            window[filled++] = PlacedRow{d_baseRows[b], nullptr};
            if (filled == k_PLACE_WINDOW) {
                placeNewRows(window, filled);
                filled = 0;
            }
        }
        shift += range->count;
    }
    placeNewRows(window, filled);
}

void AggregationTableTransformer::prefetchInsertPlaces(
    tukt::Span<tukt::IndexRange> inserts) const
{
    constexpr int                         k_MOST = 256;
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    std::pmr::vector<int>                 indexes(&scratch);
    // Each range's place in the list as the ranges before it leave it
    // (an insert takes the block holding the row at its place).
    const int size  = d_baseRows.size();
    int       added = 0;
    for (const tukt::IndexRange &range : inserts) {
        if (int(indexes.size()) == k_MOST) {
            break;
        }
        indexes.push_back(std::clamp(range.position - added, 0, size - 1));
        added += std::max(0, range.count);
    }
    if (indexes.size() < k_FEW_ROWS) {
        return;
    }
    std::pmr::vector<tuzg::BucketRow *> rows(indexes.size(), nullptr, &scratch);
    d_baseRows.rowsAtForEdits(indexes.data(), int(indexes.size()), rows.data());
}

void AggregationTableTransformer::placeNewRows(PlacedRow *rows, std::size_t count)
{
    if (count < k_FEW_ROWS) {
        for (std::size_t i = 0; i < count; ++i) {
            int visible = 0;
            d_root->placeRow(rows[i].d_row, &visible);
        }
        return;
    }
    // Each row's bucket first, for all of them: then the places the rows
    // go to are asked for together, and each placement finds its bucket's
    // rows at hand instead of waiting for its own misses in turn.
    for (std::size_t i = 0; i < count; ++i) {
        rows[i].d_owner = d_root->ownerFor(*rows[i].d_row);
    }
    prefetchPlacements(rows, count);
    // Placing a row adds buckets but takes none away: every owner found is
    // still where the search from the root ends.  A row whose bucket was
    // not there yet is placed from the root (an earlier row may have made
    // it by now).
    for (std::size_t i = 0; i < count; ++i) {
        int visible = 0;
        if (rows[i].d_owner) {
            rows[i].d_owner->placeRowBelow(rows[i].d_row, &visible);
        }
        else {
            d_root->placeRow(rows[i].d_row, &visible);
        }
    }
}

void AggregationTableTransformer::prefetchReattachments() const
{
    if (d_baseRows.size() < k_PREFETCH_ROWS) {
        return;
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<PlacedRow>           parked(&scratch);
    // The buckets the move pass visits: those marked reordered.
    const auto visit = [&](auto &self, tuzg::Bucket *bucket) -> void {
        for (tuzg::BucketRow *row : bucket->d_parkedRows) {
            parked.push_back(PlacedRow{row, bucket});
        }
        for (const auto &child : bucket->d_children) {
            if (child->d_state & tuzg::Bucket::e_ROWS_REORDERED) {
                self(self, child.get());
            }
        }
    };
    visit(visit, d_root.get());
    if (parked.size() >= k_FEW_ROWS) {
        prefetchPlacements(parked.data(), parked.size());
    }
}

void AggregationTableTransformer::collectUpdatedRows(const tukt::TableEvent &event,
                                                     UpdatedRows            *rows) const
{
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<int>                 indexes(&scratch);
    const int                             size = d_baseRows.size();
    for (const tukt::CellRange &cells : event.cellUpdates) {
        const int end = std::min(size, cells.rowStart + std::max(0, cells.rowCount));
        for (int b = std::max(0, cells.rowStart); b < end; ++b) {
            indexes.push_back(b);
        }
    }
    // Looked up together; the rows are asked for before the passes that
    // read them one after another.
    rows->resize(indexes.size());
    d_baseRows.rowsAt(indexes.data(), int(indexes.size()), rows->data());
    if (size >= k_PREFETCH_ROWS && rows->size() >= k_FEW_ROWS) {
        // With the rows, where each lies in its bucket, which the moves'
        // look-ups read next.
        tuzg::RowList::prefetchPlaces(rows->data(), int(rows->size()), tuzg::RowList::k_OWN);
        return;
    }
    for (const tuzg::BucketRow *row : *rows) {
        __builtin_prefetch(row);
        __builtin_prefetch(reinterpret_cast<const char *>(row) + sizeof(tuzg::BucketRow) - 1);
    }
}

bool AggregationTableTransformer::rebucket(const tukt::TableEvent &event,
                                           const UpdatedRows      &rows,
                                           tukxi::IndexMap        *map)
{
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    // The rows to place again by base row (the index each was read at),
    // once each, with the bucket their search starts from and the bucket
    // that search ends in (null: one it needs is not there yet).
    struct Moved {
        int              d_base;
        tuzg::BucketRow *d_row;
        tuzg::Bucket    *d_start;
        tuzg::Bucket    *d_owner;
    };
    std::pmr::vector<Moved> collected(&scratch);
    const int   size = d_baseRows.size();
    std::size_t next = 0;
    for (const tukt::CellRange &cells : event.cellUpdates) {
        const int   end   = std::min(size, cells.rowStart + std::max(0, cells.rowCount));
        const int   begin = std::max(0, cells.rowStart);
        std::size_t first = next;
        next += std::size_t(std::max(0, end - begin));
        // Cells no bucketing reads move no row: their rows are not read.
        bool touched = false;
        for (const auto &entry : d_trackers) {
            touched = touched || entry.second.d_tracker->touches(cells);
        }
        if (!touched) {
            continue;
        }
        for (int b = begin; b < end; ++b) {
            tuzg::BucketRow *row    = rows[first++];
            tuzg::Bucket    *bucket = row->d_bucket_p;
            if (!bucket || !bucket->d_tracker_p || !bucket->d_tracker_p->touches(cells)) {
                continue;
            }
            tuzg::Bucket *start = firstTouched(bucket, cells);
            tuzg::Bucket *owner = start->ownerFor(*row);
            if (owner != bucket) {
                collected.push_back(Moved{b, row, start, owner});
                // Marked while the row and its bucket are at hand (a row
                // met twice is marked twice, which changes nothing).
                bucket->markRowRemoved(row->position());
                bucket->markAllDirty(true);
                // The row leaves this bucket: its template has nothing
                // more to do with it.
                bucket->d_touchedRows.erase(row);
            }
        }
    }
    if (collected.empty()) {
        return false;
    }
    std::sort(collected.begin(), collected.end(),
              [](const Moved &x, const Moved &y) { return x.d_base < y.d_base; });
    // A row met in several updates starts from the root unless they agree.
    std::size_t kept = 0;
    for (const Moved &entry : collected) {
        if (kept > 0 && collected[kept - 1].d_base == entry.d_base) {
            if (collected[kept - 1].d_start != entry.d_start) {
                collected[kept - 1].d_start = d_root.get();
                collected[kept - 1].d_owner = nullptr;
            }
            continue;
        }
        collected[kept++] = entry;
    }
    collected.resize(kept);
    const bool ahead = size >= k_PREFETCH_ROWS && collected.size() >= k_FEW_ROWS;
    if (ahead) {
        prefetchRemovals(collected.data(), collected.size(), &scratch);
    }
    int removed = 0;
    int dropped = 0;
    d_root->removalPass(map, 0, true, &removed, &dropped);
    std::optional<PlacementLookAhead<Moved>> lookAhead;
    if (ahead && dropped == 0) {
        lookAhead.emplace(collected.data(), collected.size());
    }
    for (std::size_t i = 0; i < collected.size(); ++i) {
        const Moved &entry = collected[i];
        if (lookAhead) {
            lookAhead->advance(i);
        }
        tuzg::BucketRow *row = entry.d_row;
        row->d_bucket_p      = nullptr;
        int visible          = 0;
        // While no bucket went, every start and owner found is still in
        // the tree, and the owner is where the search from the start ends:
        // the row goes there without classifying it again.
        if (dropped == 0 && entry.d_owner) {
            entry.d_owner->placeRowBelow(row, &visible);
        }
        else if (dropped == 0 && entry.d_start != d_root.get()) {
            entry.d_start->placeRowBelow(row, &visible);
        }
        else {
            d_root->placeRow(row, &visible);
        }
        if (row->d_bucket_p) {
            row->d_bucket_p->markAllDirty(true);
            // As for cell updates: only a template that reads them keeps
            // its touched rows.
            if (readsTouchedRows(*row->d_bucket_p->d_template_p)) {
                row->d_bucket_p->d_touchedRows.insert(row);
            }
        }
    }
    int inserted = 0;
    d_root->insertionPass(map, &inserted, 0);
    return true;
}

void AggregationTableTransformer::mapCellUpdates(const tukt::TableEvent  &event,
                                                 const UpdatedRows       &rows,
                                                 tukt::TableEventBuilder *builder,
                                                 ShownRows               *shownRows)
{
    const int   size = d_baseRows.size();
    std::size_t next = 0;
    // The rows' places in their buckets, read for their output rows: by
    // now (after the moves) long out of the caches.
    std::optional<PlacesLookAhead> places;
    if (size >= k_PREFETCH_ROWS && rows.size() > k_PLACES_AT_ONCE) {
        places.emplace(rows.data(), rows.size());
    }
    else if (size >= k_PREFETCH_ROWS && rows.size() >= k_FEW_ROWS) {
        tuzg::RowList::prefetchPlaces(rows.data(), int(rows.size()), tuzg::RowList::k_OWN);
    }
    // One range, set for each rectangle (not a new list for each).
    std::vector<std::pair<int, int>> columns(1);
    for (const tukt::CellRange &cells : event.cellUpdates) {
        columns[0] = {cells.columnStart, cells.columnCount};
        bool keeps = false;
        for (int slot = 0; slot < d_statistics.numSlots(); ++slot) {
            const int c = d_statistics.column(slot);
            keeps = keeps || (c >= cells.columnStart && c < cells.columnStart + cells.columnCount);
        }
        const int end = std::min(size, cells.rowStart + std::max(0, cells.rowCount));
        for (int b = std::max(0, cells.rowStart); b < end; ++b) {
            if (places) {
                places->advance(next);
            }
            tuzg::BucketRow *row    = rows[next++];
            tuzg::Bucket    *bucket = row->d_bucket_p;
            if (!bucket) {
                continue;
            }
            const int position = bucket->showsOwnRows() ? row->position() : -1;
            const int shown    = position >= 0 ? bucket->shownOwnRow(position) : -1;
            if (shown >= 0) {
                builder->cellUpdates.push_back(
                    tukt::CellRange{shown, 1, cells.columnStart, cells.columnCount});
                if (shownRows) {
                    shownRows->push_back(ShownRow{shown, position, b, row, bucket});
                }
            }
            if (keeps) {
                d_statistics.cellsChanged(row, b, cells.columnStart, cells.columnCount);
            }
            if (readsTouchedRows(*bucket->d_template_p)) {
                bucket->d_touchedRows.insert(row);
            }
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

    // The rows, buckets and summaries change before the view's event goes
    // out: a failure then leaves them partly updated, so the tree is made
    // anew from the base.  A failure after it is an observer's, the view
    // being in step.
    const int previousRows = numRows();
    bool      bound        = !incoming.changesColumns();
    tukxi::RecoveryUtil::handle(
        &d_emitted, d_outOfStep, [&] { processBaseEvent(incoming, &bound, &scratch); },
        [&] { resynchronize(incoming, previousRows, &bound); },
        [&] { dropAll(incoming, previousRows); });
}

void AggregationTableTransformer::processBaseEvent(const tukt::TableEvent &incoming,
                                                   bool                   *bound,
                                                   kyrma::Allocator       *scratch)
{
    // Moves are read in triples only: a range-encoded event is converted
    // first, so that the rows follow the base whichever form it uses.
    tukt::TableEventBuilder converted(0, scratch);
    tukt::TableEvent        event = incoming;
    if (incoming.version != 0) {
        tukxi::MoveFormUtil::toTripleForm(incoming, &converted);
        converted.event(&event);
    }

    // Columns change: the statistics rest until the event is through and
    // then count every row again.
    bool replan = event.changesColumns();
    if (replan) {
        d_root->attachStatistics(nullptr);
        rebindColumns(event);
        *bound = true;
        if (d_baseRows.empty()) {
            // No row yet: the rows join the new statistics as they come.
            rebuildStatistics();
            replan = false;
        }
    }
    tukxi::IndexMap map(numRows(), scratch);
    if (!event.rowDeletes.empty()) {
        applyRowDeletes(event);
        int removed = 0;
        d_root->removalPass(&map, 0, true, &removed);
        for (tuzg::BucketRow *row : d_graveyard) {
            deleteRow(row);
        }
        d_graveyard.clear();
    }
    if (!event.rowMoves.empty()) {
        applyRowMoves(event, &map);
        prefetchReattachments();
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
    ShownRows               shown(allocator());
    if (!event.cellUpdates.empty()) {
        UpdatedRows updated(allocator());
        collectUpdatedRows(event, &updated);
        // The rows shown are kept for the row cache only where rows may
        // change (else their entries hold).
        const bool moved = rebucket(event, updated, &map);
        const bool rows  = moved || !event.rowDeletes.empty() || !event.rowMoves.empty()
                          || !event.rowInserts.empty();
        mapCellUpdates(event, updated, &builder, rows ? &shown : nullptr);
    }
    tukxi::RowPermutation permutation(scratch);
    permutation.setMappingFromRanges(map);
    permutation.addDeletes(&builder.rowDeletes);
    permutation.addMoves(&builder.rowMoves);
    permutation.addInserts(&builder.rowInserts);

    if (replan) {
        rebuildStatistics();
    }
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
    emitEvent(&builder, &shown);
}

void AggregationTableTransformer::emitEvent(tukt::TableEventBuilder *builder,
                                            const ShownRows         *shown)
{
    instrumentor()->begin("emitEvent");
    tukp::InstrumentorGuard scope(instrumentor());
    tukxi::CellUpdateUtil::normalize(&builder->cellUpdates, allocator());
    tukt::TableEvent event;
    builder->event(&event);
    if (changesRows(*builder)) {
        ++d_cacheGeneration;
        // Every entry went stale: the rows the readers ask for first go
        // in again (where rows stay, their entries still hold).
        if (shown) {
            enterShownRows(*shown);
        }
    }
    d_emitted = true;
    emitProcessEvent(event);
}

void AggregationTableTransformer::resynchronize(const tukt::TableEvent &incoming,
                                                int                     previousRows,
                                                bool                   *bound)
{
    if (!*bound) {
        // The columns are bound once an event: a failure before that left
        // the templates on the columns before it.
        kemma::LocalSequentialAllocator<2048> scratch(allocator());
        tukt::TableEventBuilder               converted(0, &scratch);
        tukt::TableEvent                      event = incoming;
        if (incoming.version != 0) {
            tukxi::MoveFormUtil::toTripleForm(incoming, &converted);
            converted.event(&event);
        }
        rebindColumns(event);
        *bound = true;
    }
    // A new root first: when even that fails, the old tree stays whole
    // for the drop to hide.
    std::unique_ptr<tuzg::Bucket> root = makeRoot(d_root->d_typedExtremes);
    d_outOfStep = false;
    clearTree(&root);
    d_bucketIdCounter = 0;  // the ids a view bound now would give

    // As a view bound now: the statistics planned before any row joins,
    // then every base row placed in order.
    rebuildStatistics();
    const tukt::IndexRange rows{0, d_baseTable->numRows()};
    if (rows.count > 0) {
        tukt::TableEvent all;
        all.rowInserts = tukt::Span<tukt::IndexRange>(&rows, 1);
        applyRowInserts(all);
    }
    if (d_root->d_state & tuzg::Bucket::e_NEEDS_INSERTION) {
        kemma::LocalSequentialAllocator<2048> scratch(allocator());
        tukxi::IndexMap                       map(0, &scratch);
        int                                   inserted = 0;
        d_root->insertionPass(&map, &inserted, 0);
    }
    {
        // Every row is reported anew: the summaries' own updates go.
        tukt::TableEventBuilder discarded(0, allocator());
        d_root->recomputeSummaries(&discarded.cellUpdates);
    }
    const tukxi::RecoveryUtil::RowsReplaced out(incoming, previousRows, numRows());
    emitReplacement(out.event());
}

void AggregationTableTransformer::dropAll(const tukt::TableEvent &incoming,
                                          int                     previousRows)
{
    // Nothing is freed or made here (that could fail too): the tree stays
    // as the failure left it, hidden, until the next base event makes it
    // anew.  With no row shown and no bucket found, nothing reads it.
    d_outOfStep           = true;
    d_root->d_visibleRows = 0;
    if (previousRows > 0 || incoming.changesColumns()) {
        const tukxi::RecoveryUtil::RowsReplaced out(incoming, previousRows, 0);
        emitReplacement(out.event());
    }
    else {
        ++d_cacheGeneration;
    }
}

void AggregationTableTransformer::emitReplacement(const tukt::TableEvent &event)
{
    ++d_cacheGeneration;
    d_emitted = true;
    emitProcessEvent(event);
}

std::unique_ptr<tuzg::Bucket> AggregationTableTransformer::makeRoot(bool typedExtremes)
{
    // Buckets come and go with their small containers: from a pool of the
    // view's, not from the general heap one by one.
    return std::make_unique<tuzg::Bucket>(kemd::Datum::createInteger(0), &d_rootTemplate,
                                          nullptr, 0, this, 0, typedExtremes,
                                          &d_bucketPool);
}

void AggregationTableTransformer::clearTree(std::unique_ptr<tuzg::Bucket> *root)
{
    const std::vector<tuzg::BucketRow *> rows = allRows();
    d_root->attachStatistics(nullptr);
    d_root = std::move(*root);
    root->reset();
    d_baseRows.clear();
    d_graveyard.clear();
    for (tuzg::BucketRow *row : rows) {
        deleteRow(row);
    }
}

std::vector<tuzg::BucketRow *> AggregationTableTransformer::allRows() const
{
    // A delete that failed midway leaves rows both in the graveyard and
    // in the list: each goes once.
    std::vector<tuzg::BucketRow *> rows(d_baseRows.begin(), d_baseRows.end());
    rows.insert(rows.end(), d_graveyard.begin(), d_graveyard.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

}  // namespace tuzx
