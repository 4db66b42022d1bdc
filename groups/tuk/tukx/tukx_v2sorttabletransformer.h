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
// The order is two inverse arrays, view-to-base and base-to-view; bit 31 of
// a view-to-base entry (mirrored in base-to-view) says that the row
// compared equal to the view row before it.  A base event re-sorts only the
// new rows, the rows whose copied values or properties changed and the tie
// groups whose base rows a move put out of order: they are taken out,
// sorted among themselves and merged back by binary search; a change of
// the base's columns re-sorts everything.  Every emitted event has version
// 0 (triple moves); a range-encoded base event is converted to triples
// first (`tukxi::MoveFormUtil`), so its moves are applied like any other.
//
// The view owns its base and its criterion and observes the base until
// destruction.  While it processes a base event the thread's log attribute
// context carries "ObjectId" (the view's address).  Thread safety: one
// thread at a time, the base's.
//
//   tukx::v2::SortTableTransformer view(std::move(base), allocator);
//   view.setSortCriterion(std::move(criterion));   // emits the moves

#include <tukb_nulltable.h>
#include <tukb_rowstore.h>

#include <tukpi_tabletransformerpartialimp.h>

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

// One run of criterion columns consecutive in both numberings.
struct SortTableTransformer_ColumnRun {
    int storageColumn;
    int baseColumn;
    int count;
};

class SortTableTransformer : public tukpi::TableTransformerPartialImp {
  public:
    typedef kyrma::ManagedPtr<tuks::v2::SortCriterion> CriterionPtr;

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
    int baseRow(int row) const
    {
        return d_criterion ? int(d_viewToBase[std::size_t(row)] & k_INDEX)
                           : row;
    }

    // The view row of base row `row` (in range).
    int viewRow(int row) const
    {
        return d_criterion ? int(d_baseToView[std::size_t(row)] & k_INDEX)
                           : row;
    }

    // Whether view row `row` compared equal to the row before it (tests).
    bool isTied(int row) const
    {
        return d_criterion && (d_viewToBase[std::size_t(row)] & k_TIE) != 0;
    }

    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override { return d_numRows; }
    int  numColumns() const override { return d_numColumns; }
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    static const std::uint32_t k_TIE   = 0x80000000u;
    static const std::uint32_t k_INDEX = 0x7fffffffu;

    // A row during a re-sort: its base row (bit 31 the tie flag) and its
    // view row before the event (-1 for a new one).
    struct Entry {
        std::uint32_t base;
        int           oldView;
    };
    typedef std::pmr::vector<Entry> Entries;

    bool isInRange(int row, int column) const
    {
        return row >= 0 && row < d_numRows && column >= 0
               && column < d_numColumns;
    }

    // What the criterion reads of base row `row`.
    tuks::v2::RowView  rowView(int row) const;
    tuks::PropertySpan properties(int row) const;

    int  compare(int rowA, int rowB) const;
    bool before(int rowA, int rowB) const;

    // The storage column of each base column, and the runs.
    void rebuildColumnMap();
    int  storageWidth() const;

    // Empties both stores and sizes them for the current rows and columns.
    void resetStores();

    // Copies the criterion columns of the rows of `*rows` from the base;
    // afterwards `*rows` holds the rows whose copied values changed (those
    // of `*rows` when `keepRows`).
    void reread(tukp::IndexRangeSet *rows, bool keepRows);

    // Stores the base row numbers; adds the rows whose number changed.
    void storeRowNumbers(tukp::IndexRangeSet *changed);

    void releaseAllProperties();

    // Sorts `*entries` by the comparator and sets every tie flag.
    void sortEntries(Entries *entries);

    // Writes `entries` into the two arrays.
    void assignOrder(const Entries &entries);

    // The moves that turn the view order `oldViewOf` (for each new view
    // row, its previous one) into the new, emitted as one event.
    void emitMoves(const std::pmr::vector<int> &oldViewOf);

    // Maps `event`'s cell updates to one rectangle per row at its view
    // row, normalised, into `*builder`.
    void mapCellUpdates(tukt::TableEventBuilder *builder,
                        const tukt::TableEvent  &event,
                        kyrma::Allocator        *scratch) const;

    // Takes the rows of `changed` out of the order and places each again
    // by binary search; appends the moves to `*builder`.  For events of
    // cell updates only.
    void placeChangedRows(tukt::TableEventBuilder   *builder,
                          const tukp::IndexRangeSet &changed,
                          kyrma::Allocator          *scratch);

    // Re-sorts after a base event whose storage work is done.
    void resort(Entries                   *entries,
                const tukp::IndexRangeSet &changed,
                const tukp::IndexRangeSet &inserted,
                bool                       columnChange,
                kyrma::Allocator          *scratch);

    tukb::NullTable                             d_nullBase;  // for none
    kyrma::ManagedPtr<tukp::Table>              d_base;
    CriterionPtr                                d_criterion;
    tuks::PropertyUpdater                      *d_updater_p;
    std::pmr::vector<std::uint32_t>             d_baseToView;
    std::pmr::vector<std::uint32_t>             d_viewToBase;
    tukb::RowStore                              d_values;
    tukb::RowStore                              d_properties;
    bool                                        d_rowNumberFlag;
    std::pmr::set<int>                          d_criterionColumns;
    std::pmr::vector<SortTableTransformer_ColumnRun> d_columnRuns;
    std::pmr::vector<int>                       d_columnMap;
    int                                         d_numRows;
    int                                         d_numColumns;
};

}  // namespace v2
}  // namespace tukx

#endif
