#ifndef INCLUDED_TUKX_V2SORTTABLETRANSFORMER
#define INCLUDED_TUKX_V2SORTTABLETRANSFORMER

// The second sort view: the rows of one base table in the order of a
// second-generation sort criterion (`tuks::v2::SortCriterion`), ties by
// base row.  It keeps its own copy of the base cells the criterion reads
// (one store row per base row; with a property facet the first column holds
// the base row number, the tie-break the criterion reads) and the facet's
// per-row properties, so that a cell update moves a row only when the
// copied value really changed (a stored nil always counts as a change).
//
// Each base row has a handle that names it for as long as it lives, so that
// a row insert or delete renumbers nothing: the handles in base order and
// in view order are two `tukxi::RankedSequence`s (position from handle and
// handle from position in O(log n)), the copied cells and properties are
// kept by handle, and a label per handle, ascending in base order, breaks
// ties without a position look-up.  The flag of a view entry says that the
// row compared equal to the view row before it.  A base event re-sorts only
// the new rows, the rows whose copied values or properties changed and the
// tie groups whose base rows a move put out of order: they are taken out,
// sorted among themselves and placed back by binary search, so an event of
// cell updates, inserts and deletes costs its rows times log n (cell
// updates of many rows for the size of the order, with one cell a row,
// are placed over the order as vectors, one pass).  Where the
// criterion is a strict weak order over every key the order has held since
// it was last sorted whole (`tuks::v2::SortCriterion::isWeakOrderOver`),
// the order is sorted in the plain sense and a row's place is found from
// the top of the view order's tree (`partitionPoint`), which reads a few
// keys in three short runs instead of one key per probe all over the
// order: every search finds what the binary search would.  Where the
// criterion orders by the strict datum order one way or the other
// (`tuks::v2::SortCriterion::strictOrderDirection`), keys that are plain
// numbers are compared by the view itself, the others by the criterion.
// A move of base rows, a change of the base's columns (which re-sorts
// everything) and a criterion with properties take a pass over every
// row.  Every
// emitted event has version 0 (triple moves); a range-encoded base event is
// converted to triples first (`tukxi::MoveFormUtil`), so its moves are
// applied like any other.
//
// The view owns its base and its criterion and observes the base until
// destruction.  While it processes a base event the thread's log attribute
// context carries "ObjectId" (the view's address).  Thread safety: one
// thread at a time, the base's.
//
//   tukx::v2::SortTableTransformer view(std::move(base), allocator);
//   view.setSortCriterion(std::move(criterion));   // emits the moves

#include <tukxi_rankedsequence.h>

#include <tukb_nulltable.h>

#include <tukpi_mappedreadtransformerpartialimp.h>

#include <tuks_v2sortcriterion.h>

#include <kyrma_managedptr.h>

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
namespace v2 {

class SortTableTransformer_Populator;

// One run of criterion columns consecutive in both numberings.
struct SortTableTransformer_ColumnRun {
    int storageColumn;
    int baseColumn;
    int count;
};

class SortTableTransformer
: public tukpi::MappedReadTransformerPartialImp<SortTableTransformer> {
  public:
    typedef kyrma::ManagedPtr<tuks::v2::SortCriterion> CriterionPtr;

    // From this many view rows on, the rows an event of row edits placed
    // are kept for the reads its observers make of them (the look-ups
    // they spare miss the caches); a smaller order is read as cheaply
    // through its trees.
    static constexpr int k_PLACED_ROWS_FROM = 4096;

    // Takes over `base` (null: an empty table, logged) and observes it;
    // unsorted.  On `basicAllocator` (null: the default allocator).
    explicit SortTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                  kyrma::Allocator *basicAllocator = nullptr);

    // Releases every row's properties, stops observing the base, releases
    // criterion and base.
    ~SortTableTransformer() override;

    // Installs `criterion` (null: `removeSortCriterion`) and emits the
    // moves into its order, nothing when the order stays.
    void setSortCriterion(CriterionPtr criterion);

    // Back to base order (one event of moves, none when unsorted).
    void removeSortCriterion();

    bool isSorted() const { return bool(d_criterion); }

    // The base row shown at view row `row` (in range).
    int baseRow(int row) const;

    // The view row of base row `row` (in range).
    int viewRow(int row) const;

    // Whether view row `row` compared equal to the row before it (tests).
    bool isTied(int row) const
    {
        return d_criterion && d_viewOrder.isFlagged(row);
    }

    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    // The cell read of a sorted view reads the copied cell where there is
    // one; the other reads are the mapped reads of
    // `tukpi::MappedReadTransformerPartialImp`.
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;

  private:
    // A plain read copies the view's own cell read; a checked one is a
    // plain read once in range.
    static constexpr tukpi::MappedReadRules k_READ_RULES = {
        tukpi::MappedReadRules::e_OWN_VALUE_PTR, false};

    // Its writes, reads and column lookups read `d_base`, `baseRow`, the
    // counts and the rules above.
    friend class tukpi::RowMappingTransformerPartialImp<SortTableTransformer>;
    friend class tukpi::MappedReadTransformerPartialImp<SortTableTransformer>;

    friend class SortTableTransformer_Populator;

    static const std::uint32_t k_TIE = tukxi::RankedSequence::k_FLAG;

    // A row during a sort: its handle (`k_TIE` the tie flag) and its view
    // row before the event (-1 for a new one).
    struct Entry {
        std::uint32_t handle;
        int           oldView;
    };
    typedef std::pmr::vector<Entry> Entries;

    // Windows are translated only while sorted.
    bool mapsRows() const { return bool(d_criterion); }
    void appendBaseWindows(std::pmr::vector<tukp::CellWindow> *baseWindows,
                           const tukp::CellWindow             &window) const;

    // ---- rows by handle

    static const std::uint32_t k_HANDLE_BLOCK = 256;

    std::uint32_t newHandle();
    void          freeHandle(std::uint32_t handle);

    const kemd::Datum *cellsOf(std::uint32_t handle) const
    {
        return d_cells[handle / k_HANDLE_BLOCK].data()
               + std::size_t(handle % k_HANDLE_BLOCK) * std::size_t(d_width);
    }
    const kemd::Datum &cell(std::uint32_t handle, int column) const
    {
        return cellsOf(handle)[column];
    }
    kemd::Datum *propertyCellsOf(std::uint32_t handle);
    void setCell(std::uint32_t handle, int column, const kemd::Datum &value);
    void adoptCell(std::uint32_t handle, int column, const kemd::Datum &value);

    // What the criterion reads of the row of `handle`.
    tuks::v2::RowView  rowView(std::uint32_t handle) const;
    tuks::PropertySpan properties(std::uint32_t handle) const;

    int  compare(std::uint32_t handleA, std::uint32_t handleB) const;
    bool before(std::uint32_t handleA, std::uint32_t handleB) const;

    // Whether the view order keeps each row's one copied cell and label
    // beside its entry (one cell a row, no properties): searches then read
    // those rather than the rows' own.
    bool hasKeys() const { return d_width == 1 && !d_updater_p; }
    tukxi::RankedSequence::Key keyOf(std::uint32_t handle) const;

    // The comparisons of the row whose key is `key` with the row of
    // `handle`, as `compare` and `before` (`hasKeys()`).
    int  compareKey(const tukxi::RankedSequence::Key &key, std::uint32_t handle) const;
    bool keyBefore(const tukxi::RankedSequence::Key &key, std::uint32_t handle) const;

    // What the comparisons of a search read of the row it places, read
    // once for all of them.  Where the view keeps keys, the row's cell is
    // a plain number and the criterion orders by the strict order one way
    // or the other, `direction` is that way (else 0) and `number` the
    // cell's value: a key that is a plain number is then compared with it
    // here, without a call to the criterion.
    struct Probe {
        tuks::v2::RowView  row;
        tuks::PropertySpan properties;
        std::uint64_t      label;
        int                direction;
        double             number;
    };
    Probe probeOf(std::uint32_t handle) const;

    // `compareKey` and `keyBefore` with the row of `probe`, and how that
    // row compares with the row whose key is `key`, in that order.
    int  compareKey(const tukxi::RankedSequence::Key &key, const Probe &probe) const;
    int  compareProbe(const Probe &probe, const tukxi::RankedSequence::Key &key) const;
    bool keyBefore(const tukxi::RankedSequence::Key &key, const Probe &probe) const;

    // Whether the row at `position` of the view order goes before the row
    // of `handle`, and how the two compare: through the key when there is
    // one.
    bool positionBefore(int position, std::uint32_t handle) const;
    int  compareAt(int position, std::uint32_t handle) const;

    // How the row of `handle` compares with the row at `position`, in
    // that order (through the key when there is one).
    int compareWithAt(std::uint32_t handle, int position) const;

    // `compareAt` and `compareWithAt` for the row under `cursor` (of the
    // view order).
    int compareNeighbour(const tukxi::RankedSequence::Cursor &cursor,
                         std::uint32_t                        handle) const;
    int compareWithNeighbour(std::uint32_t                        handle,
                             const tukxi::RankedSequence::Cursor &cursor) const;

    // The first of the view positions `from` .. `end` whose row does not
    // go before the row of `handle` (a binary search over them; searched
    // from the top of the view order while `d_searchable`).
    int placeOf(std::uint32_t handle, int from, int end) const;

    // `placeOf` for each of the sorted `moving` rows in turn into `*lows`,
    // each searched from the place of the one before up to `end`; while
    // `d_searchable`, the searches are made together.
    void placeMovingRows(std::pmr::vector<int> *lows, const Entries &moving, int end) const;

    // Whether the key of `handle` keeps the view order searchable.
    bool isWeakKey(std::uint32_t handle) const
    {
        return hasKeys() && d_criterion->isWeakOrderOver(cell(handle, 0));
    }

    // Whether every key of the view order is weak (after a whole sort).
    bool allKeysWeak() const;

    // Refreshes every key of the view order (after the labels changed).
    void refreshKeys();

    // The handle shown at view row `row`; reads in view order walk a
    // cursor, one step each.  Every change of the order forgets it.
    std::uint32_t handleAtRow(int row) const;

    // A row the last event of row edits placed: where it shows, its handle
    // and its base row.  The observers of that event read these rows next
    // (the new ones in full, the moved ones where their cells changed):
    // kept in view order, they are found without a walk down the view
    // order and, for a cell the view does not copy, the base order.
    struct PlacedRow {
        int           viewRow;
        std::uint32_t handle;
        int           baseRow;
    };

    // Rows an event keeps as placed at most; a larger event keeps none.
    static const int k_KEPT_PLACED_ROWS = 256;

    // The placed row shown at view row `row`, or null: found from the one
    // found last (readers go through an event's rows up or down), else by
    // binary search.
    const PlacedRow *placedRow(int row) const;

    // Forgets where the reads stood (the cursor and the placed rows):
    // the order or the base rows change.
    void forgetReads();

    // The storage column of each base column, and the runs.
    void rebuildColumnMap();
    int  storageWidth() const;

    // Adds to `rows` the `inserted` rows and those whose cells the event
    // updates in a column the criterion reads.
    void addRowsToReread(tukp::IndexRangeSet       *rows,
                         const tukt::TableEvent    &event,
                         const tukp::IndexRangeSet &inserted) const;

    // Every row's cells and properties emptied, the widths those of the
    // criterion in force.
    void resetCells();

    // Gives every row a handle in base order, shown in base order.
    void makeHandles();

    // Labels in base order, evenly spaced.
    void relabel();

    // Labels for the `count` new rows at base positions `position` on.
    void labelInserted(int position, int count);

    // The handles of a few base rows, ascending by row, looked up together
    // so that their memory is asked for at once, not one row after another.
    struct RowHandles {
        std::pmr::vector<int>           rows;
        std::pmr::vector<std::uint32_t> handles;

        explicit RowHandles(kyrma::Allocator *allocator)
        : rows(allocator)
        , handles(allocator)
        {
        }

        // The handle of `row` (one of `rows`), its index in `*at`: found
        // from `*at` on, so that rows asked in order cost a step each.
        std::uint32_t handleOf(int row, std::size_t *at) const;
    };

    // Rows a reread looks up together at most; more are read with a cursor
    // walking the base order, which costs less for long runs of rows.
    static const int k_LOOKED_UP_ROWS = 256;

    // Fills `*found` with the handles of the rows of `rows` and asks for
    // their copied cells, when there are at most `k_LOOKED_UP_ROWS`;
    // leaves it empty otherwise.
    void lookUpRows(RowHandles *found, const tukp::IndexRangeSet &rows) const;

    // The handle of base row `row`: from `found` where it holds it (every
    // row of the set it was filled from; `*at` as its `handleOf`), else
    // from the base order.
    std::uint32_t handleOfRow(const RowHandles &found, int row, std::size_t *at) const;

    // Copies the criterion columns of the rows of `*rows` from the base;
    // afterwards `*rows` holds the rows whose copied values changed (those
    // of `*rows` when `keepRows`).  The handles of the rows it read go to
    // `*found` (not null) as `lookUpRows` fills it.
    void reread(tukp::IndexRangeSet *rows, bool keepRows, RowHandles *found = nullptr);

    // Stores the base row numbers; adds the rows whose number changed.
    void storeRowNumbers(tukp::IndexRangeSet *changed);

    void releaseAllProperties();

    // Sorts `*entries` by the comparator and sets every tie flag.
    void sortEntries(Entries *entries);

    // The moves that turn the view order `oldViewOf` (for each new view
    // row, its previous one) into the new, emitted as one event.
    void emitMoves(const std::pmr::vector<int> &oldViewOf);

    // Maps `event`'s cell updates to one rectangle per row at its view
    // row, normalised, into `*builder`.
    void mapCellUpdates(tukt::TableEventBuilder *builder,
                        const tukt::TableEvent  &event,
                        kyrma::Allocator        *scratch) const;

    // An event of cell updates alone: the rows of `changed` are taken out
    // of the order and placed again by binary search; appends the moves to
    // `*builder`.
    void placeChangedRows(tukt::TableEventBuilder   *builder,
                          const tukp::IndexRangeSet &changed,
                          kyrma::Allocator          *scratch);

    // `placeChangedRows` over the order as vectors, written back whole: for
    // a change of at least one row in `k_IN_ORDER_FACTOR` (`hasKeys()`),
    // where a pass over the order costs less than the look-ups of every
    // moving row.
    static const int k_IN_ORDER_FACTOR = 16;
    void placeChangedRowsInOrder(tukt::TableEventBuilder   *builder,
                                 const tukp::IndexRangeSet &changed,
                                 kyrma::Allocator          *scratch);

    // Writes the new order into the view order: for each new view row the
    // old entry and key at `oldViewOf`, or the next of `moving` (sorted)
    // where `finals` puts it, the flags of the window `lo` .. `hi` made
    // again where a row's predecessor changed.
    void assignPlacedOrder(const std::pmr::vector<std::uint32_t>              &entries,
                           const std::pmr::vector<tukxi::RankedSequence::Key> &keys,
                           const Entries                                      &moving,
                           const std::pmr::vector<int>                        &finals,
                           const std::pmr::vector<int>                        &oldViewOf,
                           int                                                 lo,
                           int                                                 hi,
                           kyrma::Allocator                                   *scratch);

    // An event of row deletes and inserts (and cell updates) without
    // moves, column changes or properties, in the ranked sequences.
    void processRowEdits(const tukt::TableEvent    &event,
                         const tukp::IndexRangeSet &inserted,
                         int                        oldRows,
                         kyrma::Allocator          *scratch);

    // Takes the rows of `event`'s deletes out of the base order, their
    // handles into `*deleted` in the event's order.
    void eraseBaseRows(std::pmr::vector<std::uint32_t> *deleted,
                       const tukt::TableEvent          &event,
                       kyrma::Allocator                *scratch);

    // New handles for the rows of `event`'s inserts in the base order,
    // each run labelled as it goes in when `label`.
    void insertBaseHandles(const tukt::TableEvent &event, bool label);

    // Runs of inserts whose labels `prefetchLabelsOfInserts` asks for at
    // most, from this many base rows on; the labelling of more runs, or
    // of a smaller order whose labels the caches hold, finds its own.
    static const int k_PREFETCHED_RUNS        = 128;
    static const int k_PREFETCHED_LABELS_FROM = 4096;

    // Asks for the labels the labelling of `event`'s inserted runs reads
    // and writes (the rows around each run, the handles the new rows
    // take): found together, their misses overlap instead of one after
    // another, run by run.
    void prefetchLabelsOfInserts(const tukt::TableEvent &event) const;

    // The common end of both: frees the handles of the `deleted` rows,
    // adds `event`'s cell updates to `*builder` and emits what it built.
    void finishRowEvent(tukt::TableEventBuilder               *builder,
                        const std::pmr::vector<std::uint32_t> &deleted,
                        const tukt::TableEvent                &event,
                        kyrma::Allocator                      *scratch);

    // Any other event, with a pass over every row.
    void processInFull(const tukt::TableEvent    &event,
                       const tukp::IndexRangeSet &inserted,
                       int                        oldRows,
                       kyrma::Allocator          *scratch);

    // Re-sorts after a base event whose storage work is done, over the
    // order as a vector.
    void resort(Entries                   *entries,
                const tukp::IndexRangeSet &changed,
                const tukp::IndexRangeSet &inserted,
                bool                       columnChange,
                kyrma::Allocator          *scratch);

    // Writes `entries` into the view order.
    void assignOrder(const Entries &entries);

    tukb::NullTable                                  d_nullBase;  // for none
    kyrma::ManagedPtr<tukp::Table>                   d_base;
    CriterionPtr                                     d_criterion;
    tuks::PropertyUpdater                           *d_updater_p;
    bool                                             d_rowNumberFlag;
    std::pmr::set<int>                               d_criterionColumns;
    std::pmr::vector<SortTableTransformer_ColumnRun> d_columnRuns;
    std::pmr::vector<int>                            d_columnMap;
    int                                              d_numRows;
    int                                              d_numColumns;
    int                                              d_width;  // cells a row
    int                                              d_numProperties;
    // The cells and the property cells of the handles, in blocks of
    // `k_HANDLE_BLOCK` handles that never move: the criterion keeps views
    // of rows and of their properties from one event to the next.
    std::pmr::vector<std::pmr::vector<kemd::Datum>>  d_cells;
    std::pmr::vector<std::pmr::vector<kemd::Datum>>  d_propertyCells;
    std::pmr::vector<std::uint64_t>                  d_labels;      // by handle
    std::pmr::vector<std::uint32_t>                  d_freeHandles;
    tukxi::RankedSequence                            d_baseOrder;   // handles
    tukxi::RankedSequence                            d_viewOrder;   // ties, keys
    bool                                             d_searchable;  // see placeOf
    mutable tukxi::RankedSequence::Cursor            d_readCursor;  // reads
    mutable int                                      d_readRow;     // -1: none
    std::pmr::vector<PlacedRow>                      d_placedRows;  // by view row
    mutable std::size_t                              d_placedHint;  // found last
};

}  // namespace v2
}  // namespace tukx

#endif
