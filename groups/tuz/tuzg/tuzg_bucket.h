#ifndef INCLUDED_TUZG_BUCKET
#define INCLUDED_TUZG_BUCKET

// One bucket of an aggregation view's tree: the base rows that share a key
// and a template, its sub-buckets, its output position and row counts, and
// the cached values of its template's summaries.  Members are in the order
// the bucket tree keeps them; the tree (the aggregation view) writes them,
// templates and operations read them.
//
// What the templates use here: the depth, the output row of an own data
// row, visibility, the override marks of the own rows and the notification
// of buckets that read one of this bucket's named values through "../"
// references.
//
// Thread safety: the script thread.

#include <tuzg_bucketvalue.h>

#include <tukt_cellrange.h>

#include <kemd_manageddatum.h>

#include <memory>
#include <memory_resource>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tukp {
class Table;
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

    kyrma::Allocator                   *d_allocator_p;
    BucketDescriptor                   *d_template_p;
    Bucket                             *d_parent_p;
    std::pmr::vector<BucketRow *>       d_rows;
    ValueCache                          d_summaryState;
    int                                 d_firstRow;
    int                                 d_headerAndOwnRows;
    int                                 d_fixedAndOwnRows;
    int                                 d_expandedRows;
    std::pmr::vector<std::shared_ptr<Bucket>> d_children;
    Aggregator                         *d_aggregator_p;
    kemd::ManagedDatum                  d_key;
    int                                 d_insertedFirst;
    int                                 d_insertedLast;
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

  private:
    void registerReferences(bool add);
};

}  // namespace tuzg

#endif
