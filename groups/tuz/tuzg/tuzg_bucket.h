#ifndef INCLUDED_TUZG_BUCKET
#define INCLUDED_TUZG_BUCKET

// One bucket of an aggregation view's tree: the base rows that share a key
// and a template, its sub-buckets, its output position and row counts, and
// the cached values of its template's summaries.  Members are in the order
// the bucket tree keeps them; the tree (the aggregation view) writes them,
// templates and operations read them.  Its own rows are a `tuzg::RowList`
// in base-row order (placed by search, never sorted); the view's buckets
// keep running statistics of their rows (`tuzg::SummaryStatistics`),
// through which the column statistics below answer where they can.
//
// What the templates use here: the depth, the output row of an own data
// row, visibility, the override marks of the own rows and the notification
// of buckets that read one of this bucket's named values through "../"
// references.
//
// Thread safety: the script thread.

#include <tuzg_bucketvalue.h>
#include <tuzg_lazypool.h>
#include <tuzg_rowlist.h>
#include <tuzg_summarystatistics.h>

#include <tukt_cellrange.h>
#include <tukt_indexrange.h>

#include <kemd_manageddatum.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tukp {
class Table;
class TableError;
}
namespace tukt {
class TableEventBuilder;
}
namespace tukxi {
class IndexMap;
}

namespace tuzg {

class Aggregator;
class BucketDescriptor;
class BucketRow;
class ColumnDependencyTracker;

class Bucket {
  public:
    typedef std::pmr::vector<tukt::CellRange>      Rects;
    typedef std::pmr::set<std::pair<Bucket *, int>> DependentSet;
    typedef std::pmr::unordered_map<int, DependentSet> DependentMap;

    // `d_state` bits.
    enum {
        e_LAID_OUT         = 0x01,
        e_NEEDS_INSERTION  = 0x02,
        e_NEEDS_REMOVAL    = 0x04,
        e_ROWS_REORDERED   = 0x08,
        e_LAYOUT_CHANGED   = 0x10,
        e_SUMMARIES_DIRTY  = 0x20,
        e_ORDER_DIRTY      = 0x40,
        e_ALL_DIRTY        = 0x80,
        e_NEW_BUCKET_STATE = 0x06
    };

    // `d_collapse` bits.
    enum { e_COLLAPSED = 0x01, e_COLLAPSED_BY_REQUEST = 0x02 };

    // The two kinds of dependents registered through "../" references.
    enum { e_SUMMARY_DEPENDENTS = 0, e_OVERRIDE_DEPENDENTS = 1 };

    // A bucket of `key` and `bucketTemplate` under `parent` (null: the
    // root), starting at output row `firstRow`: counters from the
    // template's header and footer rows, summary entries filled by the
    // template, collapsed when the template says so or the parent is,
    // registered with the ancestors whose named values its template reads.
    Bucket(const kemd::Datum &key,
           BucketDescriptor  *bucketTemplate,
           Bucket            *parent,
           int                firstRow,
           Aggregator        *aggregator,
           int                id,
           bool               typedExtremes,
           kyrma::Allocator  *basicAllocator = nullptr);
    Bucket(const Bucket &)            = delete;
    Bucket &operator=(const Bucket &) = delete;

    // Unregisters from the ancestors and releases the tracker.
    ~Bucket();

    // Number of ancestors (the root has 0).
    int depth() const;

    // The bucket `levels` above this one, or the root when that is nearer.
    Bucket *ancestor(int levels)
    {
        Bucket *bucket = this;
        for (int i = 0; i < levels && bucket->d_parent_p; ++i) {
            bucket = bucket->d_parent_p;
        }
        return bucket;
    }
    const Bucket *ancestor(int levels) const
    {
        return const_cast<Bucket *>(this)->ancestor(levels);
    }

    bool isCollapsed() const { return d_collapse != 0; }

    // Not under a collapsed parent.
    bool isVisible() const;

    // The output row of own data row `position`.
    int dataRowViewRow(int position) const;

    // The base table through the aggregator (null without one).
    const tukp::Table *sourceTable() const;

    // Sets the dirty flag of override entry `index` of every own row that
    // has one; whether every such row has it set (true when none has).
    void markRowValues(int index);
    bool allRowValuesMarked(int index) const;

    // Lets every (bucket, index) registered under `index` in the `kind`
    // map invalidate its dependent summary or override, collecting
    // rectangles into `rects`.
    void notifyDependents(int kind, int index, Rects *rects);

    // ---- placing rows

    // Places `row` in this bucket or below it (creating the sub-bucket its
    // key and template call for); adds the rows that became visible to
    // `*visibleAdded` and returns the rows added fully expanded.
    int placeRow(BucketRow *row, int *visibleAdded);

    // As `placeRow` of the root when the root's placement of `row` comes
    // down to this bucket: places it here or below and counts it in the
    // buckets above as their placement would.
    int placeRowBelow(BucketRow *row, int *visibleAdded);

    // Adds `row` to this bucket's own rows in base-row order; 1 when it
    // counts (0 when it already is here or the template hides own rows).
    int addOwnRow(BucketRow *row);

    // The template `row` belongs to below this bucket and its key (a nil
    // key becomes 0); null when the row is an own row of this bucket.
    BucketDescriptor *classifyRow(const BucketRow &row, kemd::ManagedDatum *key);

    // ---- positions and lookup

    // Gives this bucket `first` as its first output row and lays out its
    // visible sub-buckets after it.
    void assignPositions(int first);

    // The deepest bucket whose output range holds `row`; null when the row
    // lies before this bucket.
    Bucket *findBucketForRow(int row);

    // Depth first, this bucket first; null when no bucket has `id`.
    Bucket *findBucketById(int id);

    // The lower bound of (`key`, `templateId`) in `d_children` and whether
    // the child there has exactly that key and template id.
    std::pair<int, bool> findChild(const kemd::Datum &key, int templateId) const;

    // The first child whose key equals `key` (any template), or null.
    Bucket *findChildByKey(const kemd::Datum &key) const;
    Bucket *descendByKeys(const std::vector<kemd::ManagedDatum> &keys);
    Bucket *findChildByKeyAndTemplate(const kemd::Datum      &key,
                                      const BucketDescriptor *bucketTemplate) const;
    Bucket *descendByKeysAndTemplates(const std::vector<kemd::ManagedDatum>  &keys,
                                      const std::vector<BucketDescriptor *> &templates);

    // Own rows counted and shown (not hidden by the template).
    int countedOwnRows() const;

    // The output row of own row `position`, or -1 when it is not shown.
    int shownOwnRow(int position) const;

    // Whether any own row is shown (`shownOwnRow` can answer a row).
    bool showsOwnRows() const;

    // The output row of own row 0 while the own rows are laid out in the
    // output (visible, expanded, counted), else -1.
    int ownRowOffset() const;

    // ---- cells

    // The own row shown at output row `row` and its base row, null when
    // that row is a header or footer row or not this bucket's.
    BucketRow *ownRowAt(int row, int *baseRow) const;

    // Whether output row `row` is own row `position` of this bucket (what
    // `ownRowAt` finds there), read from the layout alone.
    bool holdsOwnRowAt(int row, int position) const;

    // Points `*result` at the value of (`row`, `column`) (possibly
    // `*scratch`); 0, or -1 when the row is not one this bucket shows.
    int visitCell(const kemd::Datum **result,
                  kemd::ManagedDatum *scratch,
                  int                 row,
                  int                 column);

    // Writes `value` into (`row`, `column`): header cells through the
    // template's summary (write down, expand, collapse or refuse with
    // -2), footer cells through the template (refused with -3), own-row
    // cells into the base table; -1 outside the bucket.  Changed cells
    // this view must report are appended to `*rects`.
    int setCell(tukp::TableError  *error,
                int                row,
                int                column,
                const kemd::Datum &value,
                Rects             *rects);

    // Opens a collapsed bucket (its rows appended to `builder` as one
    // insert); under a collapsed parent only forgets the collapse request.
    void expand(tukt::TableEventBuilder *builder, bool allChildren);

    // Keeps the first rows of an expanded bucket (the rest appended to
    // `builder` as one delete) and hides its sub-buckets.
    void collapse(tukt::TableEventBuilder *builder, bool allChildren);

    // The rows a collapse keeps.
    int collapsedRowCount() const;

    // Adds (x - mean)^2 for every numeric own-row value of `column`, then
    // for the sub-buckets.
    void sumSquaredDeviations(int column, double mean, double *sum);

    // ---- column statistics
    //
    // Each gives what a walk over the own rows (hidden ones too), then the
    // sub-buckets in order, gives: from the running statistics where they
    // know it to the bit, else by that walk.  Values are read as the
    // template shows them (overridden columns first); numbers as
    // `tukt::DatumUtil::asDouble` gives them, so booleans, decimals, dates
    // and times are not numbers.

    // The value of `column` in own row `row` (possibly `*scratch`); null
    // without an aggregator.
    const kemd::Datum &cellValue(kemd::ManagedDatum *scratch,
                                 BucketRow          *row,
                                 int                 column) const;

    double sum(int column) const;

    // As `sum`, adding to `*count` one for every number added.
    double sumAndCount(int column, int *count) const;

    // Ties keep the earlier value; a NaN never replaces in the minimum and
    // always replaces in the maximum.
    std::optional<double> minValue(int column) const;
    std::optional<double> maxValue(int column) const;

    void collectValues(int column, std::pmr::vector<double> *values) const;

    // NaN values sort after every other number; 0.0 without numbers.
    double median(int column) const;

    // Every row below this bucket.
    int countAll() const;

    // The distinct values of `column` among the own rows (or, with `all`,
    // the subtree) when the running statistics know them.
    std::optional<int> distinctCount(int column, bool all) const;

    // Keeps `statistics` (may be null: none) in this bucket and every
    // bucket below, their totals empty (rows join them afterwards).
    void attachStatistics(SummaryStatistics *statistics);

    // Whether every row below holds `value` (false for a negative column).
    bool allEqual(const kemd::Datum &value, int column) const;

    // Adds data * weight to `*weightedSum` and weight to `*totalWeight`
    // for every row where both are numbers.
    void weightedSums(double *weightedSum,
                      double *totalWeight,
                      int     dataColumn,
                      int     weightColumn) const;

    int headerAndFooterRowCount() const;

    // The typed extremes: the first family (number, date, time, datetime)
    // that accepts every own row gives the result, keeping the row's
    // datum type; NIL when none does.  A string without a number, and a
    // sub-bucket's extreme of another family, never precede the best.
    void minDatum(kemd::ManagedDatum *result, int column) const;
    void maxDatum(kemd::ManagedDatum *result, int column) const;
    void minNumber(kemd::ManagedDatum *result, int column) const;
    void maxNumber(kemd::ManagedDatum *result, int column) const;
    void minDate(kemd::ManagedDatum *result, int column) const;
    void maxDate(kemd::ManagedDatum *result, int column) const;
    void minTime(kemd::ManagedDatum *result, int column) const;
    void maxTime(kemd::ManagedDatum *result, int column) const;
    void minDatetime(kemd::ManagedDatum *result, int column) const;
    void maxDatetime(kemd::ManagedDatum *result, int column) const;

    // ---- change passes

    // With `droppedBuckets`, adds the buckets the pass took out to it.
    int  removalPass(tukxi::IndexMap *map,
                     int              offset,
                     bool             dropEmpty,
                     int             *visibleRemoved,
                     int             *droppedBuckets = nullptr);
    void movePass(tukxi::IndexMap *map);
    int  insertionPass(tukxi::IndexMap *map, int *visibleInserted, int offset);

    // Records own row `position` as removed (applied by the removal pass).
    void markRowRemoved(int position);

    // Base rows move: `detachRow` takes own row `row` out while the base
    // reorders (its output row, when shown, parked after the own rows in
    // `map`); `reattachRow` puts it back at its place by base-row order
    // (and its output row there).  Every detached row is put back before
    // the event's other passes.
    void detachRow(BucketRow *row, tukxi::IndexMap *map);
    void reattachRow(BucketRow *row, tukxi::IndexMap *map);

    // -1 when `row` stays in its bucket, -2 when it must be placed again.
    int locateRow(const BucketRow &row);

    // The bucket at or below this one that `row` is an own row of as the
    // tree stands (`placeRow` would add it there), or null when a
    // sub-bucket its path needs is not there yet.
    Bucket *ownerFor(const BucketRow &row);

    void markAllDirty(bool flag);
    void markColumnsDirty(const std::vector<std::pair<int, int>> &ranges);
    void markOrderChanged(bool flag);

    // Lets the templates recompute what the marks made dirty, sub-buckets
    // first; the summary cells they report are appended to `*rects`.
    void recomputeSummaries(Rects *rects);

    kyrma::Allocator                   *d_allocator_p;
    BucketDescriptor                   *d_template_p;
    Bucket                             *d_parent_p;
    RowList                             d_rows;
    ValueCache                          d_summaryState;
    int                                 d_firstRow;
    int                                 d_headerAndOwnRows;
    int                                 d_fixedAndOwnRows;
    int                                 d_expandedRows;
    std::pmr::vector<std::shared_ptr<Bucket>> d_children;
    Aggregator                         *d_aggregator_p;
    kemd::ManagedDatum                  d_key;
    int                                 d_changedFirst;
    int                                 d_changedLast;
    std::pmr::vector<int>               d_removedPositions;
    ColumnDependencyTracker            *d_tracker_p;
    DependentMap                        d_dependents;
    DependentMap                        d_secondaryDependents;
    int                                 d_visibleRows;
    int                                 d_id;
    bool                                d_typedExtremes;
    std::pmr::set<std::pair<int, int>>  d_dirtyColumns;
    std::pmr::set<BucketRow *>          d_touchedRows;
    unsigned char                       d_state;
    unsigned char                       d_collapse;
    std::pmr::vector<BucketRow *>       d_newRows;     // added since the insertion pass
    unsigned                            d_insertedEpoch;  // `d_rows.epoch()` after the last add
    std::pmr::vector<BucketRow *>       d_parkedRows;  // detached while the base moves
    mutable std::pmr::vector<std::int64_t> d_childKeys;  // integer keys of the children, in order
    mutable int                         d_childKeysMissing;  // children then, one key no integer
    SummaryStatistics                  *d_statistics_p;  // null: every statistic walks
    std::pmr::vector<ColumnTotals>      d_totals;        // one per kept column
    int                                 d_subtreeRows;   // rows below, with statistics
    mutable LazyPool                    d_pool;        // the small nodes of the containers
    std::pmr::vector<int>               d_newPositions;  // of `d_newRows` while kept, in step

  private:
    // `visit(x)` for the number each own row's `column` cell reads as,
    // in row order (cells without one are skipped).
    template <class VISIT>
    void forEachOwnNumber(int column, VISIT &&visit) const;

    void registerReferences(bool add);

    // Whether every child has an integer key, `d_childKeys` then indexing
    // them.
    bool integerChildKeys() const;

    // <0, 0, >0: (`key`, `templateId`) before, equivalent to or after `child`.
    int compareChild(const kemd::Datum &key, int templateId, const Bucket &child) const;

    // Opens this bucket and what lies below it that is not collapsed by
    // request (all of it for `allChildren`); returns its visible rows.
    int openSubtree(bool allChildren);
    void hideSubtree(bool byRequest);

    // The position-map edits of one removal or insertion pass, in the
    // numbering before the pass, made in one sweep at its end.
    struct MapEdits {
        explicit MapEdits(kyrma::Allocator *allocator)
        : d_ranges(allocator)
        {}

        // New positions at `position` of the map as the pass has it now.
        void insertNew(int position, int count);

        std::pmr::vector<tukt::IndexRange> d_ranges;
        int                                d_count   = 0;  // positions removed or inserted
        int                                d_dropped = 0;  // buckets taken out
    };

    // The passes below the root.
    int removeRows(MapEdits *edits, int offset, bool dropEmpty, int *visibleRemoved);
    int insertRows(MapEdits *edits, int offset);

    // Erases the recorded removed rows; their output rows (at `ownOffset`)
    // leave the map when `shown`.  Returns the rows erased.
    int applyRemovedRows(MapEdits *edits, int ownOffset, bool shown);

    // Where `row` goes among the own rows by base-row order (a row that
    // comes last is appended without a search).
    int ownRowIndexFor(const BucketRow &row) const;

    // Counts in this bucket what its `child` (made for the row when
    // `childIsNew`, all of it counted then) added placing a row: `expanded`
    // rows fully expanded, `visible` shown there; returns the rows shown
    // here.  `placeRow` after its child's, and each bucket above in
    // `placeRowBelow`.
    int countPlacedBelow(const Bucket &child, bool childIsNew, int expanded, int visible);

    // Puts `row` among the own rows at that place; returns its index.
    int insertOwnRow(BucketRow *row);

    // Notes the place `index` of the new row just added (the list was at
    // `epochBefore` before its insert).  The places of a few new rows are
    // kept, each insert moving the ones after it, while no other edit
    // comes between; else they are dropped and searched for when needed.
    void noteNewPosition(int index, unsigned epochBefore);

    // The places of the new own rows now (unsorted), kept or searched for.
    void newRowPositions(std::pmr::vector<int> *positions);

    // Puts the new own rows into the map at `ownOffset` when `shown`.
    void insertNewOwnRows(MapEdits *edits, int ownOffset, bool shown);

    // The insertion pass of a bucket whose rows are not in the output.
    void settleHidden();

    int writeThrough(int row, int column, const kemd::Datum &value, Rects *rects);
    void reportCollapsedRows(Rects *rects) const;

    // Reports the first `kept` rows past the headers as changed when an
    // expand or collapse leaves them in place but shows other rows there.
    void reportKeptRows(tukt::TableEventBuilder *builder, int kept) const;

    // The totals of `column` when the statistics keep its `kind`.
    const ColumnTotals *totalsOf(int column, int kind) const;

    // One typed routine: `family` and direction (see `minDatum`).
    void typedExtreme(kemd::ManagedDatum *result, int column, int family, bool isMin) const;
    void recomputeColumnUpwards(int column, Rects *rects);
};

}  // namespace tuzg

#endif
