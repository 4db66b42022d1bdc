#ifndef INCLUDED_TUKX_FILTERTABLETRANSFORMER
#define INCLUDED_TUKX_FILTERTABLETRANSFORMER

// A live view of one base table that shows the base rows passing all of its
// filter criteria (`tukf::FilterCriterion`), in base order, with all of the
// base's columns.  Every event of the base becomes exactly one event of the
// view (an empty one when nothing of it concerns the view), and every
// change of the criteria one event that deletes the rows that no longer
// pass and inserts the rows that now pass (positions after the deletes).
// Without criteria the view passes its base through: same rows, same
// events.  It keeps no cells: reads and writes go to the base row a view
// row stands for.
//
// Criteria lists are compared as sets (by `isEqual` and `hash`): setting
// the same criteria again, in another order or with duplicates changes
// nothing; duplicates are dropped.  Added criteria are evaluated only on
// the rows in view (they can only remove rows), removed ones make only the
// rows out of view be evaluated again (they can only add rows).  A base
// event evaluates its inserted rows and the rows of cell updates that touch
// a column the criteria read; one that changes the columns re-binds the
// criteria and evaluates every row.  A row that starts to pass is reported
// as an insert, never as a cell update.
//
// While criteria are set, the view keeps one bit per base row (whether the
// row passed when it was last evaluated) with order statistics
// (`tukxi::CountedBitSet`): view row v is the base row of the v-th set bit,
// found in O(log n), and an event of cell updates that makes rows enter or
// leave is numbered from the ranks of those rows alone, so its cost follows
// the event, not the table.  The rows an event's cell updates name are kept
// with their base rows until the bits change, so that observers reading
// them back (in view order) find each without a search of the bits.  Events that delete, move or insert base rows
// or change the columns rebuild the bits in one pass.
//
// The view owns its base (taken over at construction) and observes it until
// destruction.  While it processes a base event the thread's log attribute
// context carries "ObjectId" (the view's address).  Allocation failures
// propagate as `std::bad_alloc`; `setFilterCriterion` then leaves the view
// as it was.  Thread safety: one thread at a time, the base's.
//
//   tukx::FilterTableTransformer view(allocator, std::move(base));
//   const std::shared_ptr<tukf::FilterCriterion> criteria[] = {positive};
//   view.setFilterCriterion(criteria);

#include <tukxi_countedbitset.h>
#include <tukxi_lowcolumnbits.h>

#include <tukb_nulltable.h>

#include <tukpi_mappedreadtransformerpartialimp.h>

#include <tukt_cellrange.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukb {
class RowStore;
template <class STORE>
class StoredTable;
}

namespace tukf {
class FilterCriterion;
}

namespace tukt {
class TableEventBuilder;
}

namespace tukxi {
class IndexMap;
}

namespace tukx {

class BufferTableTransformer;
class ColumnSelectTableTransformer;
class UniqueTableTransformer;

class FilterTableTransformer
: public tukpi::MappedReadTransformerPartialImp<FilterTableTransformer>
, private tukpi::TablePartialImp<tukp::Table>::CountsHolder {
  public:
    typedef std::shared_ptr<tukf::FilterCriterion> CriterionPtr;

    // A view of `base` (taken over) without criteria, on `basicAllocator`
    // (null: the default allocator).  A null base is logged and the view
    // shows an empty table.
    FilterTableTransformer(kyrma::Allocator              *basicAllocator,
                           kyrma::ManagedPtr<tukp::Table> base);

    // Stops observing the base, returns every record and destroys the base.
    ~FilterTableTransformer() override;

    // The counters, with the counts this view keeps of them added first
    // (`settleCounts`).
    const tukp::TableStatistics *statistics() const override;

    // The counts this view keeps are added first: the observer may be a
    // view going away.
    void removeObserver(tukp::TableObserver *observer) override;

    // Replaces the criteria (the view co-owns them) and emits the change.
    void setFilterCriterion(tukt::Span<CriterionPtr> criteria);

    // The criteria in force, duplicates dropped.
    const std::pmr::vector<CriterionPtr> &filterCriteria() const
    {
        return d_criteria;
    }

    // The base columns the criteria read, ascending, without duplicates.
    const std::pmr::vector<int> &dependentColumns() const
    {
        return d_dependentColumns;
    }

    // The base row view row `row` stands for (inside the view).
    int baseRow(int row) const;

    // The view row of base row `row` (inside the base), -1 when the row is
    // filtered out.
    int viewRow(int row) const;

    tukp::Table *baseTable() const { return d_base.get(); }

    // The copy kept by a buffer over a column select over this view (null:
    // none): a cell passed up fetches its row of the copy as soon as its
    // rank is known, so that the buffer's read of it overlaps the base's
    // write instead of following it.  Set and cleared by that buffer; the
    // fetch is a hint and changes nothing seen.
    void setCopyAbove(const tukb::RowStore *copy) { d_copyAbove_p = copy; }
    const tukb::RowStore *copyAbove() const { return d_copyAbove_p; }

    // Whether the writes carried through the kept chain read their view
    // rows from a copy of the ranks (see `carriedViewRow`): for the test.
    bool keepsViewRows() const { return d_viewRowsChanges == d_included.changes(); }

    // The table protocol (`tukpi::MappedReadTransformerPartialImp`): rows
    // translated to base rows, columns the base's, the windows translated
    // to runs of consecutive base rows in one call of the base's.

    // Derives and emits the view's event of the base's `event`.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    // `processEvent` of the base's event of the one cell (`row`, `column`)
    // without that event (`tukpi::TableTransformerPartialImp`), for a write
    // of a column the criteria do not read (shown at its rank or not at
    // all); false, nothing done, for any other (the event then comes).
    bool takeBaseCell(int row, int column, const tukpi::CellSource &source) override;

    // The view's `takeOwnBaseCell`: the base's write of its own cell
    // (`row`, `column`) carried through the chain above as last found for
    // that column, when nothing of its shape changed since
    // (`takesThroughProvenChain`); else handed back to `decline`, which
    // asks `takeBaseCell`.  Next to the routine it jumps to.
    [[gnu::section(".text.hot.viewchain")]]
    static void takeOwnCellOf(TableTransformerPartialImp *view,
                              int                         row,
                              int                         column,
                              tukp::Table                *base,
                              DeclineOwnCell              decline);

  private:
    // A plain read copies the base's cell read; a checked one is a plain
    // read once in range.
    static constexpr tukpi::MappedReadRules k_READ_RULES = {
        tukpi::MappedReadRules::e_BASE_VALUE_PTR, false};

    // Its writes, reads and column lookups read `d_base`, `baseRow`, the
    // counts and the rules above.
    friend class tukpi::RowMappingTransformerPartialImp<FilterTableTransformer>;
    friend class tukpi::MappedReadTransformerPartialImp<FilterTableTransformer>;

    // Windows are translated only while criteria are set.
    bool mapsRows() const { return !d_criteria.empty(); }
    void appendBaseWindows(std::pmr::vector<tukp::CellWindow> *baseWindows,
                           const tukp::CellWindow             &window) const;

    // `appendBaseWindows` of each of `windows`; the windows of rows the
    // last event's cell updates listed, read in the order listed, are
    // translated from the list alone.
    void appendListedBaseWindows(std::pmr::vector<tukp::CellWindow> *baseWindows,
                                 tukt::Span<tukp::CellWindow>        windows) const;

    // Whether base row `row` passes every criterion.
    bool evaluate(int row) const;

    // Binds the criteria to this view and collects their columns.
    void rebind();

    // Whether a write of base column `column` reaches a dependent column
    // (the search of `d_dependentColumns`, or its bit).
    bool readsColumn(int column) const;

    // Drops the criteria equal to one kept before them.
    void removeDuplicates(kyrma::Allocator *scratch);

    // The body of `setFilterCriterion` after the criteria were replaced:
    // updates the bits and appends the view's row deletes and inserts
    // (ascending); false when the lists are equivalent (nothing to emit).
    bool applyCriteriaChange(std::pmr::vector<tukt::IndexRange> *deletes,
                             std::pmr::vector<tukt::IndexRange> *inserts,
                             const std::pmr::vector<CriterionPtr> &old,
                             kyrma::Allocator                    *scratch);

    // Brings the bits back to `old` after a failure.
    void restoreCriteria(const std::pmr::vector<CriterionPtr> &old);

    // Sizes the bits to the base, evaluates every row and counts the view
    // rows.
    void reevaluateAll();

    // The body of `processEvent` inside its scopes: brings the bits to the
    // base's new state and emits the view's event, setting `*emitting`
    // just before it goes out.
    void processBaseEvent(const tukt::TableEvent &event, bool *emitting);

    // After `event` failed midway: `resynchronize`, or when that fails
    // too (memory still short), `dropRecords`; the failure propagates.
    void recover(const tukt::TableEvent &event, int previousRows);

    // Rebuilds every bit from the base and emits `event`'s column changes
    // with the whole view replaced: its `previousRows` rows deleted, every
    // passing row inserted.  Sets `*emitting` just before the event goes
    // out.
    void resynchronize(const tukt::TableEvent &event,
                       int                     previousRows,
                       bool                   *emitting);

    // Frees the bits, shows no row until the next base event or criteria
    // change rebuilds them (`d_outOfStep`), and emits `event`'s column
    // changes with the `previousRows` rows deleted (nothing when that is
    // empty); allocates nothing of its own.
    void dropRecords(const tukt::TableEvent &event, int previousRows);

    // Emits `event`'s column parts with rows [0, deleted) deleted and
    // [0, inserted) inserted, setting `*emitting` first.
    void emitReplacement(const tukt::TableEvent &event,
                         int                     deleted,
                         int                     inserted,
                         bool                   *emitting);

    // The base rows of `cells` whose answer differs from their bit, for
    // rectangles that touch a column the criteria read: ascending, each
    // once.
    void collectChangedRows(std::pmr::vector<int>        *rows,
                            tukt::Span<tukt::CellRange>   cells) const;

    // An event of cell updates alone: the rows of `changed` enter or leave
    // and the view's row parts are derived from their ranks.
    // Returns whether the cell updates appended are a column band
    // (`addCellUpdates`).
    bool processCellUpdates(tukt::TableEventBuilder     *builder,
                            const tukt::TableEvent      &event,
                            const std::pmr::vector<int> &changed,
                            kyrma::Allocator            *scratch);

    // Any other event: the bits are rebuilt through the base's row changes
    // and the view's row parts derived row by row; `*entered` receives the
    // rows a cell update let in.
    void processRowChanges(tukt::TableEventBuilder *builder,
                           std::pmr::vector<int>   *entered,
                           const tukt::TableEvent  &event,
                           bool                     columnsChanged,
                           kyrma::Allocator        *scratch);

    // Appends to `*builder` the row parts of the view mapping `map` (for
    // each new view row its previous one, -1 when new), in the event's
    // move encoding.
    static void addRowParts(tukt::TableEventBuilder *builder,
                            const tukxi::IndexMap   &map,
                            int                      version,
                            kyrma::Allocator        *scratch);

    // Appends the view's cell updates of `event` for the rows in view
    // after the event that did not enter by it (`entered`, ascending),
    // normalised: joined in runs as they come when the base's rectangles
    // are of one column range, ascending apart; else one row at a time,
    // then normalised.  Returns whether they were joined as they came and
    // are some: then they are a column band (see
    // `tukt::TableEvent::markCellBand`).
    bool addCellUpdates(tukt::TableEventBuilder     *builder,
                        const tukt::TableEvent      &event,
                        const std::pmr::vector<int> &entered,
                        kyrma::Allocator            *scratch) const;

    // Appends a rectangle of one row for each row of `cells` in view after
    // the event that did not enter by it, and lists it for the reads.
    void appendShownRows(std::pmr::vector<tukt::CellRange> *out,
                         tukt::Span<tukt::CellRange>        cells,
                         const std::pmr::vector<int>       &entered) const;

    // `appendShownRows`, but a row next to the last one appended lengthens
    // its rectangle, and false is returned (`*out` grown by rectangles of
    // no meaning, the list empty) at the first rectangle that has other
    // columns than the first or starts before the end of the one before;
    // true otherwise.  The rows appended ascend in view as the base's do,
    // joined where they touch: a column band when there are some.  Cells
    // marked a column band (`band`) need none of the checks.
    bool appendJoinedShownRows(std::pmr::vector<tukt::CellRange> *out,
                               tukt::Span<tukt::CellRange>        cells,
                               const std::pmr::vector<int>       &entered,
                               bool                               band) const;

    // `appendJoinedShownRows`, the checks of each rectangle made (`BAND`
    // false) or not.
    template <bool BAND>
    bool appendJoinedShownRowsOf(std::pmr::vector<tukt::CellRange> *out,
                                 tukt::Span<tukt::CellRange>        cells,
                                 const std::pmr::vector<int>       &entered) const;

    // `takeBaseCell` of a cell of a column the criteria do not read, apart.
    [[gnu::noinline]] bool takeOtherCell(int row, int column, const tukpi::CellSource &source);

    // `takeOtherCell` under a column select that takes the cell in line
    // (`isChainedTo`): the takes of the views above in this frame.
    [[gnu::noinline]] bool takeOtherCellUpChain(int row, int column, const tukpi::CellSource &source);

    // `takeBaseCell` when the chain above is not as last found: apart, so
    // that the test of that needs no frame.
    [[gnu::noinline]] bool takeCheckedCell(int row, int column, const tukpi::CellSource &source);

    // Whether the chain above is as `takeCellThroughChain` last found it
    // for base column `column` and still hands a cell on in line from
    // here (`chainsTo` at each hop).
    bool takesThroughProvenChain(int column) const;

    // `takeOtherCellUpChain` in one routine when the chain above is
    // `select` (`chainedView`) showing the column once, a buffer taking
    // cells in line and a unique view whose keys the cell is not in, over a
    // basic table: the shape checked, kept for the column with the
    // `tukpi::ChainShape` count read before the check (what
    // `takesThroughProvenChain` tests at the next writes), then
    // `carryThroughChain`.  Any other shape goes to `takeOtherCellUpChain`.
    [[gnu::noinline, gnu::section(".text.hot.viewchain")]]
    bool takeCellThroughChain(int                            row,
                              int                            column,
                              const tukpi::CellSource      &source,
                              ColumnSelectTableTransformer *select);

    // The write of base row `row` and column `column` (the column the
    // chain was kept for), a cell of the basic base read by its read,
    // taken through the chain the members `d_chain*` hold: every hop's work (flags, scopes, counts, the
    // buffer's compare and store, the unique view's test) without the
    // tests, sources and hop walks that each take repeats.  Flattened: the
    // small inline functions of the tables it reads (a store's row, an
    // empty event) stay in line.  In a section of its own, apart from the
    // views' other code: in place it shifted that code enough to make a
    // unique view's key writes 50% slower with the same instructions
    // (0.059 -> 0.089 us a write).
    [[gnu::noinline, gnu::flatten, gnu::section(".text.hot.viewchain")]]
    bool carryThroughChain(int row, int column);

    // `carryThroughChain` of any write but a plain integer over a held
    // one: from the scopes on, its base cell (`row`, `column`) shown at
    // view row `view`; `value` the base's visited cell, or null for a read
    // through the table.  Apart, so that the usual write keeps no value
    // across a call.
    [[gnu::noinline]] bool carryOtherCell(int view, int row, int column, const kemd::Datum *value);

    // `carryThroughChain` of a held integer write of the value its cell
    // had, shown at view row `view`: the empty event.  Apart, as rare.
    [[gnu::noinline]] bool carryKeptCell(int view, int row);

    // The end of a carried write inside `hops`, the scopes of this view,
    // the column select and `buffer`: `unique`'s take of it, or the empty
    // event when the buffer's cell `kept` its value.
    template <class HOPS>
    bool finishCarriedCell(HOPS                   *hops,
                           BufferTableTransformer *buffer,
                           UniqueTableTransformer *unique,
                           int                     view,
                           bool                    kept);

    // Adds the counts of the writes `carryThroughChain` carried since the
    // last call to this view's, the column select's and the buffer's
    // counters (each table of the chain kept asks it before its counters
    // are read or its observers change).
    void settleCounts() override;

    // The empty event of a row this view does not show, sent up the chain
    // `takeCellThroughChain` checked as each hop's take in line would send
    // it, no hop tested again.  Apart: in line there it grew that routine by 1.7 KiB,
    // which moved the code after its section enough to slow an index
    // provider's writes by 8-10%.
    // True, for its caller's tail call.
    [[gnu::noinline, gnu::section(".text.hot.viewchain")]] bool emitEmptyEventUpChain(
        ColumnSelectTableTransformer *select,
        BufferTableTransformer       *buffer,
        UniqueTableTransformer       *unique);

    // The unique view's take of the cell (`row`, `column`) in its own
    // scope, for `takeCellThroughChain` when a read of the log context
    // listed the scope of the hops below before the unique view's could
    // join it.  Rare, and apart.
    [[gnu::noinline, gnu::cold]] void passOnInOwnScope(UniqueTableTransformer *unique,
                                                       int                     row,
                                                       int                     column);

    // The take of both, the cell passed on by `passUp(view row, column,
    // source)`.
    template <class PASS>
    [[gnu::always_inline]] bool takeOtherCellThen(int                       row,
                                                  int                       column,
                                                  const tukpi::CellSource &source,
                                                  const PASS              &passUp);

    // `emitTakenCell` of the cell `takeOtherCell` passes on, apart: a view
    // above that takes it (no column select taking it in line, which
    // `takeOtherCellUpChain` serves) holds its frame here, and a filter
    // whose observer is no view keeps its small one.
    [[gnu::noinline]] void passOn(int row, int column, const tukpi::CellSource &passed);

    // Fetches view row `row` of `copyAbove()`, when there is one and the row
    // lies in it.
    [[gnu::always_inline]] inline void prefetchCopyRow(int row) const;

    // Fetches the cell (`row`, `column`) of `copyAbove()`, when there is
    // one and the cell lies in it.
    [[gnu::always_inline]] inline void prefetchCopyCell(int row, int column) const;

    // The cells of a copy from which `prefetchCopyRow` fetches: 128 KiB of
    // them, a quarter of a core's second-level cache.
    static constexpr std::int64_t k_FAR_COPY_CELLS = 8192;

    // Forgets what reads learned of the bits: after any change of them.
    void forgetReads() const;

    // The view row of base row `row` (-1: not shown) for a write carried
    // through the kept chain.  A small set's ranks are copied into a row
    // array once it has been ranked about half its size times since its
    // last change: one read instead of four tables' and a count, and the
    // copy's cost at most two entries a rank.  The copy is the bits' while
    // the set's change count is the one it was made at: no change of the
    // bits, wherever it is made, has to drop it.
    int carriedViewRow(int row)
    {
        const std::uint64_t changes = d_included.changes();
        // Laid out in line: at the sizes that keep a copy the write is
        // short, at the others the rank's cost hides a jump.
        if (d_viewRowsChanges == changes) [[likely]] {
            return d_viewRows_p[row];
        }
        if (d_rankedChanges != changes) {
            d_rankedChanges    = changes;
            d_ranksSinceChange = 0;
        }
        if (++d_ranksSinceChange == unsigned(d_included.size()) / 2 + 8) [[unlikely]] {
            keepViewRows();
        }
        return d_included.rankIfSetUnordered(row);
    }

    // Copies every base row's view row into `d_viewRows`, when the set has
    // at most `k_KEPT_VIEW_ROWS` bits and the room is there.
    [[gnu::noinline, gnu::cold]] void keepViewRows();

    // The largest set whose ranks are copied: 16 KiB of them, a third of a
    // core's first-level cache.
    static constexpr int k_KEPT_VIEW_ROWS = 4096;

    // Lists view row `view` (base row `base`) for the reads after an
    // event, while the list stays ascending and short.
    void listShownRow(int view, int base) const;

    // A view row the last event's cell updates named and its base row.
    struct ShownRow {
        int view;
        int base;
    };

    int                            d_numRows;
    int                            d_numColumns;
    tukb::NullTable                d_nullBase;
    kyrma::ManagedPtr<tukp::Table> d_base;
    std::pmr::vector<CriterionPtr> d_criteria;
    std::pmr::vector<int>          d_dependentColumns;
    // The dependent columns below 64, in force once a rebind made the list
    // whole (a criterion failing to bind leaves the search in use).
    tukxi::LowColumnBits           d_dependentBits;
    tukxi::CountedBitSet           d_included;  // per base row, with criteria
    mutable int                    d_cursorView;  // the last row translated
    mutable int                    d_cursorBase;  // and its base row
    // The rows of the last event's cell updates, ascending: observers read
    // them back in that order, which then costs no search of the bits.
    mutable std::pmr::vector<ShownRow> d_shownRows;
    mutable std::size_t                d_shownNext;  // the next likely read
    // Each base row's view row while `d_included` has the change count
    // `d_viewRowsChanges` (see `carriedViewRow`; none has the initial
    // one), its first entry, and the ranks made since the count last read
    // `d_rankedChanges`.
    std::pmr::vector<int>              d_viewRows;
    std::uint64_t                      d_viewRowsChanges = ~std::uint64_t(0);
    const int                         *d_viewRows_p      = nullptr;
    std::uint64_t                      d_rankedChanges   = 0;
    unsigned                           d_ranksSinceChange = 0;
    bool                           d_outOfStep;   // bits dropped
    const tukb::RowStore          *d_copyAbove_p = nullptr;  // see `setCopyAbove`
    // What `takeCellThroughChain` last found of the chain above: for base
    // column `d_chainColumn` (-1: none), shown at `d_chainShown`, its
    // views, in force while `tukpi::ChainShape::current()` is
    // `d_chainStamp`.
    std::uint64_t                  d_chainStamp    = 0;
    int                            d_chainColumn   = -1;
    int                            d_chainShown    = -1;
    ColumnSelectTableTransformer  *d_chainSelect_p = nullptr;
    BufferTableTransformer        *d_chainBuffer_p = nullptr;
    UniqueTableTransformer        *d_chainUnique_p = nullptr;
    // The writes `carryThroughChain` carried whose counts this view, the
    // column select and the buffer of the chain have not been given yet:
    // one count a write instead of twelve (`settleCounts`).
    std::int64_t                   d_carriedWrites = 0;
    // This view as the holder of its own counts (as of the two above).
    HeldCounts                     d_heldCounts;
    // The base when it is a basic table (whose cells a buffer above may
    // hold, `tukb::StoredTable_CellHolder`), else null.
    tukb::StoredTable<tukb::RowStore> *d_basicBase_p = nullptr;
};

}  // namespace tukx

#endif
