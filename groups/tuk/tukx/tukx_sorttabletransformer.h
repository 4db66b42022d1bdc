#ifndef INCLUDED_TUKX_SORTTABLETRANSFORMER
#define INCLUDED_TUKX_SORTTABLETRANSFORMER

// The live sort view: the rows of one base table in the order of a sort
// criterion (`tuks::SortCriterion`), ties by base row, optionally nested in
// groups by a sort grouping (`tuks::SortGrouping`): a group's own rows
// first, then its child groups, siblings by their best-ranked row; the
// root's rows come before every group.  Cells are never copied: every read
// goes to the base at the mapped row.
//
// Each base event becomes one event of the view: only the rows whose sort
// columns changed, that lie in the span of the base's moves or that are
// new are re-sorted; a change of the base's columns, of the criterion or of
// the grouping re-sorts everything.  The row parts of the emitted event
// keep the incoming move encoding; cell updates are mapped row by row to
// the rows' view positions.  Without criterion and grouping the view is a
// pass-through: base events are re-emitted unchanged.
//
// A failure while the view handles a base event or a change of its
// criterion or grouping, before its own event goes out (no memory, say),
// makes the order anew from the base (with the new criterion and grouping)
// and replaces the view's rows in one event; when that fails too, the view
// shows no row until the next base event makes them.  The failure reaches
// the writer or the caller.
//
// The view owns its base (taken over at construction) and observes it until
// destruction.  While it processes a base event the thread's log attribute
// context carries "ObjectId" (the view's address).  Thread safety: one
// thread at a time, the base's.
//
//   tukx::SortTableTransformer view(std::move(base), allocator);
//   auto criterion = std::make_shared<tuks::SimpleSortCriterion>();
//   criterion->setColumn("price");
//   view.setSortCriterion(criterion);   // emits the moves into price order

#include <tukxi_baseviewmapping.h>

#include <tukb_nulltable.h>

#include <tukpi_mappedreadtransformerpartialimp.h>

#include <tuks_sortcriterion.h>
#include <tuks_sortgrouping.h>
#include <tuks_sortkeyprefix.h>

#include <kemma_multipoolallocator.h>
#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <cstdint>
#include <memory_resource>
#include <set>
#include <vector>

namespace tukp {
class IndexRangeSet;
}

namespace tukt {
class TableEventBuilder;
}

namespace tukx {

class SortTableTransformer;
class SortTableTransformerGroup;
class SortTableTransformerRowInfo;

// Orders row infos: criterion first, then base row (a total order while
// the criterion is consistent).
struct SortTableTransformer_Less {
    const SortTableTransformer *d_view_p = nullptr;
    bool operator()(const SortTableTransformerRowInfo *a,
                    const SortTableTransformerRowInfo *b) const;
};

typedef std::pmr::multiset<SortTableTransformerRowInfo *,
                           SortTableTransformer_Less>
    SortTableTransformer_SortedSet;

// The record of one base row.
class SortTableTransformerRowInfo : public tukxi::BaseViewMappingItemInfo {
  public:
    SortTableTransformerRowInfo(int base, int view);
    ~SortTableTransformerRowInfo() override;

    int                                      rank = -1;  // -1: not in the set
    SortTableTransformer_SortedSet::iterator node;       // valid when ranked
    tuks::SortCriterionCache                *sortKey = nullptr;
    // The criterion's prefix of the sort key, beside the record so that
    // most comparisons read no key.
    tuks::SortKeyPrefix                      sortPrefix;
    SortTableTransformerGroup               *group   = nullptr;
    // The row's place in its group's row list.
    SortTableTransformerRowInfo *groupPrevious = nullptr;
    SortTableTransformerRowInfo *groupNext     = nullptr;
};

// Makes the row infos from a multipool of its own.
class SortTableTransformerRowInfoFactory
: public tukxi::BaseViewMappingItemInfoFactory {
  public:
    explicit SortTableTransformerRowInfoFactory(kyrma::Allocator *basicAllocator =
                                                    nullptr);
    ~SortTableTransformerRowInfoFactory() override;

    tukxi::BaseViewMappingItemInfo *createItem(int baseIndex,
                                               int viewIndex) override;
    void destroyItem(tukxi::BaseViewMappingItemInfo *item) override;

  private:
    kemma::MultipoolAllocator d_pools;
};

// One group of the view: its rows in sort order and its child groups, both
// as intrusive doubly linked lists.
class SortTableTransformerGroup {
  public:
    tuks::SortGrouping::GroupHandle *handle = nullptr;  // null for the root
    SortTableTransformerGroup       *parent = nullptr;

    // The place in the parent's child list.
    SortTableTransformerGroup *previousSibling = nullptr;
    SortTableTransformerGroup *nextSibling     = nullptr;

    SortTableTransformerGroup *firstChild = nullptr;
    SortTableTransformerGroup *lastChild  = nullptr;
    int                        childCount = 0;

    SortTableTransformerRowInfo *firstRow = nullptr;
    SortTableTransformerRowInfo *lastRow  = nullptr;
    int                          rowCount = 0;

    void appendChild(SortTableTransformerGroup *child);
    void unlinkChild(SortTableTransformerGroup *child);
    void appendRow(SortTableTransformerRowInfo *row);
    void unlinkRow(SortTableTransformerRowInfo *row);
    // Empties both lists (the members keep their own links).
    void clearLists();
};

class SortTableTransformer
: public tukpi::MappedReadTransformerPartialImp<SortTableTransformer> {
  public:
    typedef std::shared_ptr<tuks::SortCriterion> CriterionPtr;
    typedef std::shared_ptr<tuks::SortGrouping>  GroupingPtr;

    // Takes over `base` and observes it; unsorted.  On `basicAllocator`
    // (null: the default allocator).
    explicit SortTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                  kyrma::Allocator *basicAllocator = nullptr);

    // Destroys the keys and groups, stops observing the base, releases it.
    ~SortTableTransformer() override;

    // Installs `criterion` (null: none) and emits the change of order as
    // one event, possibly empty.
    void setSortCriterion(CriterionPtr criterion);

    // Installs `grouping` (null: none) and emits the change of order; the
    // grouping already installed changes and emits nothing.
    void setSortGrouping(GroupingPtr grouping);

    const CriterionPtr &sortCriterion() const { return d_criterion; }
    const GroupingPtr  &sortGrouping() const { return d_grouping; }

    // Whether a criterion or a grouping is set.
    bool isSorted() const { return d_criterion || d_grouping; }

    // The base row shown at view row `row` (in range).
    int baseRow(int row) const;

    // The view row of base row `row` (in range).
    int viewRow(int row) const
    {
        return isSorted() ? d_baseView[std::size_t(row)] : row;
    }

    // The number of groups held besides the root (for tests).
    int numGroups() const { return int(d_groups.size()); }

    // The reads (`numRows`, `getValue`, `visitCellValues`, ...) are the
    // mapped reads of `tukpi::MappedReadTransformerPartialImp`.

    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    // A read of one cell goes to the base's read of the same kind.
    static constexpr tukpi::MappedReadRules k_READ_RULES = {
        tukpi::MappedReadRules::e_BASE_GET_VALUE, true};

    // Its writes, reads and column lookups read `d_base`, `baseRow`, the
    // counts and the rules above.
    friend class tukpi::RowMappingTransformerPartialImp<SortTableTransformer>;
    friend class tukpi::MappedReadTransformerPartialImp<SortTableTransformer>;

    friend struct SortTableTransformer_Less;
    typedef SortTableTransformerRowInfo RowInfo;
    typedef SortTableTransformerGroup   Group;
    typedef std::pmr::map<tuks::SortGrouping::GroupHandle *, Group *> GroupMap;

    RowInfo *rowInfo(int baseRow) const
    {
        return static_cast<RowInfo *>(d_mapping.item(baseRow));
    }
    // Windows are translated only while sorted.
    bool mapsRows() const { return isSorted(); }
    void appendBaseWindows(std::pmr::vector<tukp::CellWindow> *baseWindows,
                           const tukp::CellWindow             &window) const;

    // The criterion's and the grouping's column bindings and columns.
    void prepare();

    // Refreshes the key of `row` for `columns` (null: every column).
    void updateKey(RowInfo *row, const tukp::IndexRangeSet *columns);
    void destroyKey(RowInfo *row);
    void destroyAllKeys();

    // Group bookkeeping.
    Group *groupForHandle(tuks::SortGrouping::GroupHandle *handle,
                          bool                             created);
    Group *createGroup(tuks::SortGrouping::GroupHandle *handle);
    void   removeGroup(Group *group);
    void   removeAllGroups();
    void   assignGroup(RowInfo *row);

    // Takes `row` out of the sorted set (when it is in).
    void unrank(RowInfo *row);
    void rank(RowInfo *row);

    // Re-sorts every row from scratch.
    void fullRebuild();

    // Rebuilds the group lists and the view order from the sorted set.
    void rebuildViewOrder();

    // Runs the change of criterion or grouping and emits its event; a
    // failure before the event goes out recovers as a base event's does.
    void commonUpdate(CriterionPtr criterion, GroupingPtr grouping);

    // The body of `commonUpdate`: installs `criterion` and `grouping`,
    // re-sorts everything and emits the change of order.
    void changeOrder(CriterionPtr criterion, GroupingPtr grouping);

    // Appends the mapping's change of rows to `*builder`.
    void buildRowChanges(tukt::TableEventBuilder *builder,
                         kyrma::Allocator        *scratch);

    // Maps `event`'s cell updates to view rows into `*builder`.
    void mapCellUpdates(tukt::TableEventBuilder *builder,
                        const tukt::TableEvent  &event,
                        kyrma::Allocator        *scratch) const;

    // Updates the keys of the rows whose criterion cells `event` names and
    // appends them to `*resort`; regroups those whose grouping cells it
    // names.
    void collectUpdatedRows(std::pmr::vector<RowInfo *> *resort,
                            const tukt::TableEvent      &event,
                            kyrma::Allocator            *scratch);

    // For an event of cell updates only, without grouping: re-sorts the
    // updated rows in the contiguous order and fills `*builder`; false
    // (nothing done) for any other event.
    bool resortInPlace(tukt::TableEventBuilder *builder,
                       const tukt::TableEvent  &event,
                       kyrma::Allocator        *scratch);

    // Takes `*moving` out of the order and puts each back where the
    // comparator places it; appends the moves to `*builder`.
    void placeRows(tukt::TableEventBuilder     *builder,
                   std::pmr::vector<RowInfo *> *moving,
                   kyrma::Allocator            *scratch);

    // Appends the moves that give positions `offset` .. `offset` +
    // `order.size()` - 1 of `total` rows the order `order` (for each new
    // position less `offset`, its old one less `offset`), in the builder's
    // encoding.
    void appendMoves(tukt::TableEventBuilder     *builder,
                     const std::pmr::vector<int> &order,
                     int                          offset,
                     int                          total,
                     kyrma::Allocator            *scratch);

    // Windows longer than this many rows a moving row have their moves
    // counted run by run (`tukxi::MoveRecorder::recordPlacement`) rather
    // than from the order of the whole window.
    static const int k_RUNS_FROM = 32;

    // Moves the view items and view-to-base rows of the window up to `hi`:
    // out of `places`, the rest closing up, and `moving` (in final order)
    // in at `finals`.
    void shiftWindow(const std::pmr::vector<RowInfo *> &moving,
                     const std::pmr::vector<int>       &places,
                     const std::pmr::vector<int>       &finals,
                     int                                hi);

    // The row infos' view positions from the contiguous arrays, after
    // in-place re-sorts left them behind.
    void refreshViewIndexes();

    // The contiguous arrays from the mapping's view order.
    void storePositions();

    // The incremental re-sort of one base event (after the mapping took
    // its row parts).
    void resortIncrementally(const tukt::TableEvent &event,
                             kyrma::Allocator       *scratch);

    // The body of `processEvent`: the view follows `event` and emits its
    // own event.
    void processBaseEvent(const tukt::TableEvent &event);

    // Emits `event`, marking that the view's event of the base event in
    // hand went out.
    void emitOwnEvent(const tukt::TableEvent &event);

    // Makes the order anew from the base, then emits `event`'s column
    // changes with the whole view replaced: its `previousRows` rows
    // deleted, every row shown now inserted.
    void resynchronize(const tukt::TableEvent &event, int previousRows);

    // Frees the keys, groups and row infos and shows no row until the next
    // base event makes them (`d_outOfStep`), emitting `event`'s column
    // changes with the `previousRows` rows deleted (nothing when both are
    // empty); allocates nothing of its own.
    void dropAll(const tukt::TableEvent &event, int previousRows);

    // Frees the keys, the sorted set, the groups (the grouping's too) and
    // the row infos, and empties the contiguous arrays; allocates nothing.
    void clearOrder();

    kemma::MultipoolAllocator          d_objectAllocator;
    tukb::NullTable                    d_nullBase;  // stands in for none
    kyrma::ManagedPtr<tukp::Table>     d_base;
    int                                d_numRows;
    int                                d_numColumns;
    CriterionPtr                       d_criterion;
    GroupingPtr                        d_grouping;
    std::pmr::vector<int>              d_criterionColumns;
    std::pmr::vector<int>              d_groupingColumns;
    SortTableTransformerRowInfoFactory d_factory;
    tukxi::BaseViewMapping             d_mapping;
    SortTableTransformer_SortedSet     d_sorted;
    GroupMap                           d_groups;
    Group                              d_root;
    // The order as plain arrays, for reads and in-place re-sorts: the base
    // row at each view row, and the view row of each base row.
    std::pmr::vector<int>              d_viewBase;
    std::pmr::vector<int>              d_baseView;
    bool                               d_viewIndexStale;  // row infos lag
    // Whether the event of the base event in hand went out
    // (`emitOwnEvent`), and whether a failed event left no rows
    // (`dropAll`).
    bool                               d_emitted   = false;
    bool                               d_outOfStep = false;
};

}  // namespace tukx

#endif
