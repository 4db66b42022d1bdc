#ifndef INCLUDED_TUZX_AGGREGATIONTABLETRANSFORMER
#define INCLUDED_TUZX_AGGREGATIONTABLETRANSFORMER

// The table behind an aggregation view: the rows of a base table grouped
// into a tree of buckets (`tuzg::Bucket`), shown as one table with the
// base's columns and one row for every visible header, own and footer row
// of the tree.  Every base event becomes one event of this table (rows
// removed, moved and placed in the tree, a position map of the output
// rows turned into deletes, moves and inserts, dirty summaries recomputed
// into cell updates); a failure midway (no memory, say) makes the tree
// anew from the base and reports all rows replaced, or, when that fails
// too, shows no row until the next base event makes it anew.  Writes go
// to the base (own rows) or to the templates' summaries (header and
// footer rows); buckets expand and collapse by id or by key path.
//
// Build it, add the templates (`addTemplate`: ids 2, 3, ... in order;
// the root template has 0), then bind the base once with `setBaseTable`.
//
// Thread safety: the script thread.
//
//   tuzx::AggregationTableTransformer view(0, 0, false, allocator,
//                                          std::move(rootBucketizer), nullptr);
//   view.addTemplate(1, "group", std::move(groupTemplate));
//   view.setBaseTable(base);

#include <tuzg_aggregator.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_rowlist.h>
#include <tuzg_summarystatistics.h>

#include <tukpi_tabletransformerpartialimp.h>

#include <kemma_multipoolallocator.h>
#include <kemma_pool.h>
#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace tukt {
class TableEventBuilder;
}
namespace tukxi {
class IndexMap;
}
namespace tuzz {
class LumoEnvironment;
}
namespace tuzg {
class BucketRow;
class Bucketizer;
class ColumnDependencyTracker;
}

namespace tuzx {

class AggregationTableTransformer : public tuzg::Aggregator,
                                    public tukpi::TableTransformerPartialImp {
  public:
    typedef std::vector<tuzg::BucketDescriptor *> TemplatePath;

    // From this many base rows on, the scattered row deletes and moves of
    // one event, and the rows its cell updates touch and move, ask for
    // their memory all at once before the edits; shorter lists and their
    // rows mostly stay in the caches.
    static constexpr int k_PREFETCH_ROWS = 8192;

    // From this many base rows on, the rows a run of row moves carries go
    // out of the base list and back in once each (`carryRows`); in a
    // shorter list, which stays in the caches, each move's few edits cost
    // less than following the moves does.
    static constexpr int k_CARRY_ROWS = 2048;

    // The root template is built from `rootBucketizer` (may be empty),
    // `namespaceId`, `secondValue` (its subgroup order) and `environment`;
    // every bucket inherits `typedExtremes`.
    AggregationTableTransformer(int                                    namespaceId,
                                int                                    secondValue,
                                bool                                   typedExtremes,
                                kyrma::Allocator                      *basicAllocator,
                                kyrma::ManagedPtr<tuzg::Bucketizer>    rootBucketizer,
                                std::shared_ptr<tuzz::LumoEnvironment> environment);
    AggregationTableTransformer(const AggregationTableTransformer &)            = delete;
    AggregationTableTransformer &operator=(const AggregationTableTransformer &) = delete;
    ~AggregationTableTransformer() override;

    // Stores `bucketTemplate` under `key` (and `name`) and gives it the id
    // one above the number of stored keys.
    void addTemplate(int key, kyrma::ManagedPtr<tuzg::BucketDescriptor> bucketTemplate);
    void addTemplate(int                                        key,
                     std::string_view                           name,
                     kyrma::ManagedPtr<tuzg::BucketDescriptor> bucketTemplate);

    // Observes `base` and shows all of it: one event, all columns and all
    // rows inserted.  Called once.
    void setBaseTable(std::shared_ptr<tukp::Table> base);

    // Whether the buckets keep running statistics for the standard
    // summaries (`tuzg::SummaryStatistics`; the default), or compute every
    // summary by walking the bucket (to compare the two).  Before
    // `setBaseTable`.
    void setRunningStatistics(bool enabled) { d_runningStatistics = enabled; }

    tuzg::BasicBucketDescriptor &rootTemplate() { return d_rootTemplate; }
    tuzg::Bucket                &root() { return *d_root; }

    // ---- expand and collapse by key path
    void expandPath(const std::vector<kemd::ManagedDatum> &keys,
                    const std::vector<std::string>        &types,
                    bool                                   allChildren);
    void collapsePath(const std::vector<kemd::ManagedDatum> &keys,
                      const std::vector<std::string>        &types,
                      bool                                   allChildren);
    void togglePath(const std::vector<kemd::ManagedDatum> &keys,
                    const std::vector<std::string>        &types,
                    bool                                   allChildren);
    void expandKeyPath(const std::vector<kemd::ManagedDatum> &keys, bool allChildren);
    void collapseKeyPath(const std::vector<kemd::ManagedDatum> &keys, bool allChildren);
    void toggleNode(int bucketId, bool allChildren);

    // ---- tuzg::Aggregator
    void expandNode(int bucketId, bool allChildren) override;
    void collapseNode(int bucketId, bool allChildren) override;
    tuzg::ColumnDependencyTracker *acquireDependencyTracker(
                                        const TemplatePath &path) override;
    void releaseDependencyTracker(tuzg::ColumnDependencyTracker *tracker) override;
    int  nextBucketId() override;
    tuzg::BucketDescriptor *templateByName(std::string_view name) override;
    tuzg::BucketDescriptor *templateById(int id) override;
    const tukp::Table      &baseTable() const override;

    // ---- tukp::Table
    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override;
    int  numColumns() const override;
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result, int row, int column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int                 column) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int                     columnIndex(std::string_view name) const override;

    // ---- tukp::TableObserver
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override;

  private:
    // Keeps `bucketTemplate` under `key` with the next ordinal; null (and
    // an error record) when none is given.
    std::shared_ptr<tuzg::BucketDescriptor> storeTemplate(
                           int                                        key,
                           kyrma::ManagedPtr<tuzg::BucketDescriptor> bucketTemplate);

    // An output row's bucket as of a generation, and its own row while the
    // bucket is open (a collapsed bucket's shown rows change without row
    // events).  The entries lie in a small table of pairs by output row
    // (pair `row % d_cacheSets`, at most `k_CACHE_SETS` pairs): the rows
    // read together (a window, a scan, an event's cells) share it, and a
    // large view's reads touch no memory that grows with its rows.
    static constexpr int k_CACHE_SETS = 4096;
    struct CacheEntry {
        // 64 bits: bumped once an event that changes rows, it never wraps
        // back to a generation an old entry holds.
        std::uint64_t    d_generation = 0;
        tuzg::Bucket    *d_bucket_p   = nullptr;
        tuzg::BucketRow *d_row_p      = nullptr;
        int              d_outputRow  = -1;  // the row this entry is of
        int              d_baseRow    = -1;  // the own row's, as of `d_baseEpoch`
        unsigned         d_baseEpoch  = 0;
        bool             d_plain      = false;  // the template overrides nothing
    };

    struct TrackerEntry {
        int                                            d_count = 0;
        std::shared_ptr<tuzg::ColumnDependencyTracker> d_tracker;
    };

    bool inside(int row, int column) const;
    const kemd::Datum *cellPtr(kemd::ManagedDatum *buffer, int row, int column) const;
    int  write(tukp::TableError *error, int row, int column, const kemd::Datum &value);

    void rebindColumns(const tukt::TableEvent &event);
    // Asks for the memory that the edits of the base rows at the `count`
    // indexes of `indexes` read (their blocks, the rows and their places
    // in their buckets), all at once: scattered edits of a long base list
    // wait for their misses together, not one after another.
    void prefetchBaseRows(const int *indexes, int count) const;

    // Asks for the blocks of the base list that the row inserts of
    // `inserts` edit and the rows they shift there, all at once.
    void prefetchInsertPlaces(tukt::Span<tukt::IndexRange> inserts) const;

    // The base rows that the row moves `moves` (applied one after another)
    // take out and the rows at their destinations, as indexes before the
    // first move, into `indexes`; none when there are too many moves to be
    // worth asking for ahead.
    void collectMovedRows(tukt::Span<tukt::IndexMove> moves, std::pmr::vector<int> *indexes) const;

    void applyRowDeletes(const tukt::TableEvent &event);
    void applyRowMoves(const tukt::TableEvent &event, tukxi::IndexMap *map);

    // Applies the row moves `moves` to the base list one after another
    // (each move's taken rows leave their buckets as it takes them).
    void applyEachRowMove(tukt::Span<tukt::IndexMove> moves, tukxi::IndexMap *map);

    // Brings the base list to the order after a run of row moves from the
    // `count` rows `carried` that they take out of their places (see
    // `tukt::IndexMove::follow`): each leaves its bucket, in that order, and
    // the base list, then goes back in at its place after the moves.
    void carryRows(const tukt::IndexMove::Carried *carried, int count, tukxi::IndexMap *map);
    void applyRowInserts(const tukt::TableEvent &event);

    // A base row and the bucket it goes to (null: not known, or not there
    // yet).
    struct PlacedRow {
        tuzg::BucketRow *d_row;
        tuzg::Bucket    *d_owner;
    };

    // Places the `count` new rows of `rows` (of a long base list) in their
    // buckets, in order, as placing each from the root does; many rows
    // find their buckets first, so that their places are asked for
    // together.
    void placeNewRows(PlacedRow *rows, std::size_t count);

    // Asks for the memory that the move pass reads putting the rows the
    // moves parked back in their buckets (where each goes among its
    // bucket's rows), for all of them at once; changes nothing.
    void prefetchReattachments() const;

    // Marks the order changed in every bucket holding one of the base
    // rows [low, high) (and its ancestors).
    void markOrderInSpan(int low, int high);

    // Whether a change of row order can show: some template has a summary
    // or override that depends on it, or shows own rows when collapsed.
    void noteOrderSensitivity(const tuzg::BucketDescriptor &bucketTemplate);

    // Plans the running statistics from the bound templates and adds every
    // row to them again.
    void rebuildStatistics();

    // Whether `bucketTemplate` may do something with the touched rows
    // handed to it at recomputation (else they need not be gathered).
    bool readsTouchedRows(const tuzg::BucketDescriptor &bucketTemplate) const;
    void noteTouchedRowReaders();

    // The entry of output row `row` (>= 0) of this generation, or null;
    // and the entry filled when there is none.
    const CacheEntry *findCached(int row) const;
    CacheEntry       &cacheEntry(int row) const;

    // The way of its pair output row `row` (not cached) is to be kept in.
    CacheEntry &claimEntry(int row) const;

    // Gives the table as many pairs as the view's rows call for (a new
    // size starts empty).
    void sizeCache() const;

    // The room of a table of pairs that a view of this thread left when it
    // was destroyed (null while the thread ends): the next view that needs
    // as much takes it, so that views built one after another write their
    // table into memory in use rather than into pages the system has to
    // hand out one fault at a time.
    struct SpareCache;
    static SpareCache *spareCache();

    // An own row an event reports, where it is shown: the readers of the
    // event ask for it next.
    struct ShownRow {
        int              d_outputRow;
        int              d_position;  // in its bucket's own rows
        int              d_baseRow;
        tuzg::BucketRow *d_row_p;
        tuzg::Bucket    *d_bucket_p;
    };
    typedef std::pmr::vector<ShownRow> ShownRows;

    // Enters every row of `rows` that is not cached yet as the entry its
    // first read would fill.
    void enterShownRows(const ShownRows &rows) const;

    // Whether an own row of `bucket` shows the base's cells as they are.
    bool showsPlainRows(const tuzg::Bucket &bucket) const;

    // Fills `entry` for output row `row` of this generation.
    void fillCacheEntry(CacheEntry *entry, int row) const;

    // The bucket below the root where a search for `row` may start in
    // place of the root, found from `bucket` upwards; null when none is.
    static tuzg::Bucket *nearestHolder(tuzg::Bucket *bucket, int row);

    tuzg::BucketRow *newRow();
    void             deleteRow(tuzg::BucketRow *row);
    // The rows of the cell updates of `event`, rectangle by rectangle (each
    // clipped to the base), for the two steps below.
    typedef std::pmr::vector<tuzg::BucketRow *> UpdatedRows;
    void collectUpdatedRows(const tukt::TableEvent &event, UpdatedRows *rows) const;

    // Places the rows whose bucketing cells changed again; whether any
    // row was placed again.
    bool rebucket(const tukt::TableEvent &event,
                  const UpdatedRows      &rows,
                  tukxi::IndexMap        *map);
    void mapCellUpdates(const tukt::TableEvent  &event,
                        const UpdatedRows       &rows,
                        tukt::TableEventBuilder *builder,
                        ShownRows               *shown);  // may be null: not kept

    // Steps after a bucket's expand or collapse: template reactions,
    // layout bits, positions and the event.
    void finishExpansion(tuzg::Bucket *bucket, bool allChildren,
                         tukt::TableEventBuilder *builder);
    void expandBucket(tuzg::Bucket *bucket, bool allChildren);
    void collapseBucket(tuzg::Bucket *bucket, bool allChildren);
    tuzg::Bucket *findByPath(const std::vector<kemd::ManagedDatum> &keys,
                             const std::vector<std::string>        &types,
                             bool                                  *ok);

    // Sends the event of `builder`; when it changes rows, the rows of
    // `shown` (if any) are entered in the row cache first.
    void emitEvent(tukt::TableEventBuilder *builder, const ShownRows *shown = nullptr);

    // One base event in step: `*bound` is set once the templates follow
    // the event's columns; the event's short-lived memory comes from
    // `scratch`.
    void processBaseEvent(const tukt::TableEvent &incoming,
                          bool                   *bound,
                          kyrma::Allocator       *scratch);

    // After a failure mid-event: the tree made anew from the base (the
    // templates bound to the event's columns first unless `*bound`), and
    // one event replacing the `previousRows` rows shown by all rows now.
    void resynchronize(const tukt::TableEvent &incoming, int previousRows, bool *bound);

    // When that fails too: no row shown (and the tree, as the failure left
    // it, not read) until the next base event makes it anew.
    void dropAll(const tukt::TableEvent &incoming, int previousRows);

    // Sends a replacement of every row (the row cache goes stale).
    void emitReplacement(const tukt::TableEvent &event);

    std::unique_ptr<tuzg::Bucket> makeRoot(bool typedExtremes);

    // Destroys the tree and every row; `*root` becomes the root.
    void clearTree(std::unique_ptr<tuzg::Bucket> *root);

    // Every row of the list and the graveyard, once each.
    std::vector<tuzg::BucketRow *> allRows() const;

    tuzg::BasicBucketDescriptor                                          d_rootTemplate;
    std::map<TemplatePath, TrackerEntry>                                 d_trackers;
    tuzg::SummaryStatistics                                              d_statistics;
    kemma::MultipoolAllocator                                            d_bucketPool;  // the buckets and their containers
    kemma::Pool                                                          d_rowPool;
    tuzg::RowList                                                        d_baseRows;
    std::vector<tuzg::BucketRow *>                                       d_graveyard;  // deleted, until the removal pass
    std::shared_ptr<tukp::Table>                                         d_baseTable;
    std::map<int, std::shared_ptr<tuzg::BucketDescriptor>>               d_templatesById;
    std::map<std::string, std::shared_ptr<tuzg::BucketDescriptor>, std::less<>>
                                                                         d_templatesByName;
    std::unique_ptr<tuzg::Bucket>                                        d_root;
    int                                                                  d_bucketIdCounter;
    mutable std::vector<CacheEntry>                                      d_rowBucketCache;
    std::uint64_t                                                        d_cacheGeneration;
    mutable std::size_t                                                  d_cacheSets;  // pairs in the table, a power of two
    bool                                                                 d_orderSensitive;
    bool                                                                 d_runningStatistics;
    std::vector<bool>                                                    d_touchedRowReaders;  // by template ordinal
    std::vector<bool>                                                    d_plainTemplates;     // basic, without overrides
    bool d_emitted;    // this event's own event went out
    bool d_outOfStep;  // the tree is hidden until the next base event rebuilds it
};

}  // namespace tuzx

#endif
