/*
 * Checks a table view that keeps its rows sorted, by sending base events through it and comparing
 * the outcome with orders computed another way. Hand-written scripts run on `Fixture`, which
 * compares the view with a stable sort of the base's keys and a shadow of its events. Random
 * scripts run on `Twin`, where the view and the array-based `ReferenceSortView` observe one base
 * and `difference` compares events, rows and tie flags. Compound changes keep a fixed order:
 * `apply` reshapes the base, `put` fills cells, and `emit` comes last, because the views read the
 * base while they handle the event.
 */
#include <tukx_v2sorttabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_moveformutil.h>
#include <tukxi_moverecorder.h>
#include <tukxi_permutationutil.h>
#include <tukxi_rowpermutation.h>
#include <tukxi_windowmappingutil.h>

#include <tukb_nulltable.h>
#include <tukb_rowstore.h>

#include <tukpi_tabletransformerpartialimp.h>

#include <tuks_mergesort.h>
#include <tuks_prefixsortcriterion.h>
#include <tuks_testsortdriver.h>
#include <tuks_v2chainsortcriterion.h>
#include <tuks_v2simplesortcriterion.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_indexrangeset.h>
#include <tukp_tableerror.h>
#include <tukp_tableobserver.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tukx_v2sorttabletransformer_t {
namespace {

// ---------------------------------------------------------------------------
// The sort view as it was before its rows had handles, kept whole as the
// plain algorithm the view under test must agree with event for event:
// contiguous view-to-base and base-to-view arrays, a re-sort by taking the
// moving rows out of a vector and merging them back.
namespace reference {

// One run of criterion columns consecutive in both numberings.
struct ReferenceColumnRun {
    // Column in `d_values`. Storage column 0 holds the base row number while `d_rowNumberFlag` is
    // set, so the first criterion column then starts at 1, otherwise at 0.
    int storageColumn;
    int baseColumn;
    int count;
};

// While a criterion is installed, `d_viewToBase` and `d_baseToView` are inverse permutations of 0
// to `d_numRows` - 1, and the two words of one row carry the same tie bit. Without a criterion
// both are empty and the order is the base's. Changes of order finish the arrays before the event
// goes out, so an observer that reads back during the event sees the new order.
class ReferenceSortView : public tukpi::TableTransformerPartialImp {
  public:
    typedef kyrma::ManagedPtr<tuks::v2::SortCriterion> CriterionPtr;

    // Takes over `base` (null: an empty table, logged) and observes it;
    // unsorted.  On `basicAllocator` (null: the default allocator).
    explicit ReferenceSortView(kyrma::ManagedPtr<tukp::Table> base,
                                  kyrma::Allocator *basicAllocator = nullptr);

    // Releases every row's properties, stops observing the base, releases
    // criterion and base.
    ~ReferenceSortView() override;

    // Installs `criterion` (null: `removeSortCriterion`) and emits the
    // moves into its order, nothing when the order stays.
    void setSortCriterion(CriterionPtr criterion);

    // Back to base order (one event of moves, none when unsorted).
    void removeSortCriterion();

    bool isSorted() const { return bool(d_criterion); }

    // The base row shown at view row `row` (in range).
    int baseRow(int row) const
    {
        // The tie bit shares the word with the row number and has to be masked off before the word
        // serves as an index. While unsorted the arrays are empty, so the row is returned as it
        // came.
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
        // View row 0 has nothing above it, and the code that writes the order keeps its flag
        // clear. An unsorted view reports no ties, even when neighbouring rows hold equal values.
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
    // Bit 31 of an order word. A word 0x80000005 in `d_viewToBase` names base row 5 and says that
    // it compares equal to the row above. The remaining 31 bits hold any non-negative `int`, so
    // the flag takes nothing from the row range.
    static const std::uint32_t k_TIE   = 0x80000000u;
    static const std::uint32_t k_INDEX = 0x7fffffffu;

    // A row during a re-sort: its base row (bit 31 the tie flag) and its
    // view row before the event (-1 for a new one).
    struct Entry {
        // During `resort` this is a row in the numbering after the event, while `oldView` stays in
        // the numbering before it. Keeping both in one entry lets the entries be sorted freely and
        // still yield the moves afterwards.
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

    // Zero means a tie, which is what the flags record. `before` adds the base row as the last
    // criterion, so that sorting has a definite answer for tied rows as well.
    int  compare(int rowA, int rowB) const;
    bool before(int rowA, int rowB) const;

    // The storage column of each base column, and the runs.
    void rebuildColumnMap();
    // Has to count the same columns that `rebuildColumnMap` numbers, since the store is sized by
    // one and filled by the other.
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

    // `d_base` points at this member when the view is constructed without a base. It is declared
    // first and so is destroyed after that pointer.
    tukb::NullTable                             d_nullBase;  // for none
    kyrma::ManagedPtr<tukp::Table>              d_base;
    CriterionPtr                                d_criterion;
    // Obtained from `d_criterion` and null when that criterion keeps no properties. It is never
    // deleted here, and it has to be used for releasing properties before the criterion is
    // replaced or reset.
    tuks::PropertyUpdater                      *d_updater_p;
    std::pmr::vector<std::uint32_t>             d_baseToView;
    std::pmr::vector<std::uint32_t>             d_viewToBase;
    // Copies of the criterion columns, one row per base row and in base order, so re-sorting the
    // view moves nothing in here. Only changes of the base's rows shift these rows.
    tukb::RowStore                              d_values;
    tukb::RowStore                              d_properties;
    bool                                        d_rowNumberFlag;
    // Ordered ascending, which lets `rebuildColumnMap` find neighbouring columns in one pass. It
    // may hold numbers outside the table; the width and the map both skip those.
    std::pmr::set<int>                          d_criterionColumns;
    std::pmr::vector<ReferenceColumnRun> d_columnRuns;
    // Indexed by base column: the storage column of its copy, or -1 when the column is not copied.
    // `rowView` hands it to the criterion and `valuePtr` uses it to decide where a read goes.
    std::pmr::vector<int>                       d_columnMap;
    // Advanced by the counts in each event and not asked of the base again. `processEvent` can
    // therefore note the old count before it applies the change.
    int                                         d_numRows;
    int                                         d_numColumns;
};


namespace {


// Copies visited cells into the value store and keeps the rows whose
// stored value differed (a stored nil always differs).
class TableStoragePopulator : public tukp::TableValueVisitor {
  public:
    TableStoragePopulator(tukb::RowStore *store, tukp::IndexRangeSet *changed)
    : d_store_p(store)
    , d_changed_p(changed)
    {}

    // The value belongs to this visitor on entry. It has to end up either destroyed with the
    // store's allocator or adopted by the store; leaving the early return without the destroy
    // would leak it.
    void visitOwned(int row, int column, const kemd::Datum &value) override
    {
        if (same(row, column, value)) {
            kemd::Datum::destroy(value, d_store_p->allocator());
            return;
        }
        d_store_p->adopt(row, column, value);
        d_changed_p->add(tukt::IndexRange{row, 1});
    }

    // The same decision for a value that stays the caller's, so an equal one is simply left alone.
    void visit(int row, int column, const kemd::Datum &value) override
    {
        if (same(row, column, value)) {
            return;
        }
        d_store_p->set(row, column, value);
        d_changed_p->add(tukt::IndexRange{row, 1});
    }

    kyrma::Allocator *allocator() const override
    {
        return d_store_p->allocator();
    }

  private:
    bool same(int row, int column, const kemd::Datum &value) const
    {
        // Compares before anything is written, because this decides whether the row is reported.
        // Rows that come out equal stay out of the changed set and are not placed again, which is
        // how writing the same value moves nothing.
        const kemd::Datum &stored = d_store_p->cell(row, column);
        return stored.type() != kemd::Datum::e_NIL && stored == value;
    }

    tukb::RowStore      *d_store_p;
    tukp::IndexRangeSet *d_changed_p;
};

// Whether the event changes columns (the triple form: version-1 events
// are converted before they get here).
bool changesColumnsAsTriples(const tukt::TableEvent &event)
{
    return !event.columnDeletes.empty() || !event.columnMoves.empty()
           || !event.columnInserts.empty();
}

}  // namespace

ReferenceSortView::ReferenceSortView(kyrma::ManagedPtr<tukp::Table> base,
                                           kyrma::Allocator *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_updater_p(nullptr)
, d_baseToView(allocator())
, d_viewToBase(allocator())
, d_values(allocator())
, d_properties(allocator())
, d_rowNumberFlag(false)
, d_criterionColumns(allocator())
, d_columnRuns(allocator())
, d_columnMap(allocator())
, d_numRows(0)
, d_numColumns(0)
{
    // The null deleter arguments make a pointer that does not own its target, which is needed here
    // because the target is a member. `Twin` uses the same form to put two views over one base.
    if (!d_base) {
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    d_numRows    = d_base->numRows();
    d_numColumns = d_base->numColumns();
    d_base->appendObserver(this);
}

// The order matters. Properties are released while the updater, which comes from the criterion,
// and both stores still exist. The base is still there to be told to stop observing, and it is let
// go last.
ReferenceSortView::~ReferenceSortView()
{
    releaseAllProperties();
    d_base->removeObserver(this);
    d_values.clear();
    d_properties.clear();
    d_criterion.reset();
    d_base.reset();
}

// ---- rows as the criterion sees them

tuks::v2::RowView ReferenceSortView::rowView(int row) const
{
    tuks::v2::RowView view;
    // Points straight into the value store, so the view of a row holds only until the store's rows
    // or columns change. Callers build it afresh for each comparison.
    view.values           = d_values.row(row).data();
    view.columnMap        = &d_columnMap;
    view.tieBreakPosition = 0;  // the row number, when it is stored
    return view;
}

tuks::PropertySpan ReferenceSortView::properties(int row) const
{
    const tukt::Span<kemd::Datum> cells = d_properties.row(row);
    // The properties are the criterion's to write, also through reads.
    return tuks::PropertySpan{d_properties.allocator(),
                              const_cast<kemd::Datum *>(cells.data()),
                              int(cells.size())};
}

int ReferenceSortView::compare(int rowA, int rowB) const
{
    // Without an updater the property store has no columns, and both property spans are empty.
    // With one, the properties must have been initialised before the first comparison, since the
    // criterion reads them here.
    return d_criterion->compare(rowView(rowA), rowView(rowB), properties(rowA),
                                properties(rowB));
}

bool ReferenceSortView::before(int rowA, int rowB) const
{
    // Two rows with equal keys, say base rows 2 and 5, compare as 0 and are then decided by 2 < 5.
    // Distinct rows thus never count as equal, and equal keys appear in base order, just as a
    // stable sort of the base would leave them.
    const int order = compare(rowA, rowB);
    return order != 0 ? order < 0 : rowA < rowB;
}

// ---- the stores

int ReferenceSortView::storageWidth() const
{
    // With the row number stored and criterion columns 1 and 9 in a table of three columns, the
    // width is 2: one for the number, one for column 1, and none for column 9.
    int width = d_rowNumberFlag ? 1 : 0;
    for (int column : d_criterionColumns) {
        width += column >= 0 && column < d_numColumns ? 1 : 0;
    }
    return width;
}

void ReferenceSortView::rebuildColumnMap()
{
    d_columnMap.assign(std::size_t(d_numColumns), -1);
    d_columnRuns.clear();
    int storage = d_rowNumberFlag ? 1 : 0;
    for (int column : d_criterionColumns) {
        if (column < 0 || column >= d_numColumns) {
            continue;
        }
        // Criterion columns 2, 3 and 5 with the row number stored get storage columns 1, 2 and 3.
        // Column 3 extends the run begun at column 2, and column 5 opens a new one, giving the
        // runs {1, 2, 2} and {3, 5, 1}. A run is later read as a single window per row range.
        d_columnMap[std::size_t(column)] = storage;
        if (!d_columnRuns.empty()) {
            ReferenceColumnRun &last = d_columnRuns.back();
            if (last.baseColumn + last.count == column
                && last.storageColumn + last.count == storage) {
                ++last.count;
                ++storage;
                continue;
            }
        }
        d_columnRuns.push_back(
            ReferenceColumnRun{storage, column, 1});
        ++storage;
    }
}

void ReferenceSortView::resetStores()
{
    // Clearing does not go through the updater, so properties must have been released before this.
    // `rebuildColumnMap` comes before it as well, so that map and width describe the same columns
    // when the store is filled.
    d_values.clear();
    d_values.insertColumns(tukt::IndexRange{0, storageWidth()});
    d_values.insertRows(tukt::IndexRange{0, d_numRows});
    d_properties.clear();
    d_properties.insertColumns(
        tukt::IndexRange{0, d_updater_p ? d_updater_p->numProperties() : 0});
    d_properties.insertRows(tukt::IndexRange{0, d_numRows});
}

void ReferenceSortView::reread(tukp::IndexRangeSet *rows, bool keepRows)
{
    // With no criterion column in the table there is nothing to read and so nothing that can have
    // changed. The set is still emptied unless the caller wants it kept, since an untouched set
    // would say that all its rows changed.
    if (rows->empty() || d_columnRuns.empty()) {
        if (!keepRows) {
            rows->clear();
        }
        return;
    }
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    std::pmr::vector<tukp::CellWindow>    windows(&scratch);
    for (const tukt::IndexRange range : *rows) {
        for (const ReferenceColumnRun &run : d_columnRuns) {
            // The first row and column say where the visitor is to put a cell, the second ones
            // where the base has it. Rows are equal on both sides, and only columns are
            // translated: rows 4 to 6 with the run {1, 2, 2} give the window {4, 4, 3, 1, 2, 2}.
            windows.push_back(tukp::CellWindow{range.position, range.position,
                                               range.count, run.storageColumn,
                                               run.baseColumn, run.count});
        }
    }
    // Cleared only after the windows are built from it, because the same set then collects the
    // rows that the populator finds changed.
    if (!keepRows) {
        rows->clear();
    }
    TableStoragePopulator populator(&d_values, rows);
    d_base->visitCellValues(&populator, windows);
}

void ReferenceSortView::storeRowNumbers(tukp::IndexRangeSet *changed)
{
    if (!d_rowNumberFlag) {
        return;
    }
    // Needed after rows were deleted, moved or inserted, since stored rows travel with their old
    // numbers. When row 1 of four is deleted, the last two rows arrive at 1 and 2 still holding 2
    // and 3; both are rewritten and reported, because their properties may depend on the number.
    for (int row = 0; row < d_numRows; ++row) {
        const kemd::Datum &stored = d_values.cell(row, 0);
        if (stored.type() != kemd::Datum::e_INTEGER
            || stored.theInteger() != row) {
            d_values.set(row, 0, kemd::Datum::createInteger(row));
            if (changed) {
                changed->add(tukt::IndexRange{row, 1});
            }
        }
    }
}

void ReferenceSortView::releaseAllProperties()
{
    if (!d_updater_p) {
        return;
    }
    // Counts the rows of the store and not `d_numRows`. On a column change `processEvent` has
    // already advanced `d_numRows` when it calls this, while the store still holds the rows from
    // before the event.
    for (int row = 0; row < d_properties.numRows(); ++row) {
        d_updater_p->releaseProperties(properties(row));
    }
}

// ---- the order

void ReferenceSortView::sortEntries(Entries *entries)
{
    // Compares by row number alone, so stale tie flags in the entries do not disturb the sort. The
    // values and properties of all the rows involved must be current by now.
    tuks::MergeSort::sort(entries, [this](const Entry &a, const Entry &b) {
        return before(int(a.base & k_INDEX), int(b.base & k_INDEX));
    });
    // Flags are derived from neighbours after sorting: keys 1, 1, 2 give clear, tied, clear. The
    // entry above may already carry its new flag, so it is masked before it is compared.
    for (std::size_t i = 0; i < entries->size(); ++i) {
        Entry &entry = (*entries)[i];
        entry.base &= k_INDEX;
        if (i > 0
            && compare(int((*entries)[i - 1].base & k_INDEX), int(entry.base))
                   == 0) {
            entry.base |= k_TIE;
        }
    }
}

void ReferenceSortView::assignOrder(const Entries &entries)
{
    // Expects the base rows in `entries` to be a permutation of 0 to size - 1, so that each slot
    // of the inverse array is written once.
    d_viewToBase.resize(entries.size());
    d_baseToView.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint32_t base = entries[i].base;
        d_viewToBase[i]          = base;
        // The flag goes into both words of a row. If view row 2 shows base row 5 tied,
        // `d_viewToBase[2]` becomes 0x80000005 and `d_baseToView[5]` becomes 0x80000002.
        d_baseToView[base & k_INDEX] = std::uint32_t(i) | (base & k_TIE);
    }
}

void ReferenceSortView::emitMoves(const std::pmr::vector<int> &oldViewOf)
{
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    tukxi::MoveRecorder                   recorder(&builder.rowMoves, &scratch);
    // The recorder turns the list of previous places into moves. An order that did not change
    // gives an empty list, and then no event goes out at all, so installing an equivalent
    // criterion stays silent.
    recorder.recordMoves(oldViewOf.data(), int(oldViewOf.size()));
    if (builder.rowMoves.empty()) {
        return;
    }
    tukt::TableEvent event;
    builder.event(&event);
    emitProcessEvent(event);
}

void ReferenceSortView::setSortCriterion(CriterionPtr criterion)
{
    if (!criterion) {
        removeSortCriterion();
        return;
    }
    // Coming from the unsorted state, view and base order are the same, so the arrays start as the
    // identity and the later moves are measured from it. The column map is sized here because the
    // rebuild below is skipped for an empty table whose criterion resolves to no columns.
    if (!d_criterion) {
        d_viewToBase.resize(std::size_t(d_numRows));
        std::iota(d_viewToBase.begin(), d_viewToBase.end(), 0u);
        d_baseToView = d_viewToBase;
        d_columnMap.assign(std::size_t(d_numColumns), -1);
    }
    // Must precede the assignment below, which lets go of the old criterion and with it the
    // updater that knows how to release these properties.
    releaseAllProperties();
    d_criterion = std::move(criterion);

    std::pmr::set<int> columns(allocator());
    d_criterion->resolve(*d_base, &columns);
    // An unchanged column set allows the copied values to be used again, so exchanging one
    // criterion for another on the same column reads nothing from the base.
    const bool columnsChanged = columns != d_criterionColumns;
    d_criterionColumns.swap(columns);
    d_updater_p           = d_criterion->propertyUpdater();
    const bool wasFlagged = d_rowNumberFlag;
    // The property facet reads the row number as its tie-break.
    d_rowNumberFlag = d_updater_p != nullptr;

    d_properties.clear();
    d_properties.insertColumns(
        tukt::IndexRange{0, d_updater_p ? d_updater_p->numProperties() : 0});
    d_properties.insertRows(tukt::IndexRange{0, d_numRows});
    // The row count differs when the view was unsorted, because `removeSortCriterion` emptied the
    // stores. That makes the first sort fill them even if the column set looks the same.
    if (columnsChanged || wasFlagged != d_rowNumberFlag
        || d_values.numRows() != d_numRows) {
        rebuildColumnMap();
        d_values.clear();
        d_values.insertColumns(tukt::IndexRange{0, storageWidth()});
        d_values.insertRows(tukt::IndexRange{0, d_numRows});
        kemma::LocalSequentialAllocator<256> scratch(allocator());
        tukp::IndexRangeSet                  all(&scratch);
        all.add(tukt::IndexRange{0, d_numRows});
        reread(&all, true);
    }
    if (d_numRows == 0) {
        return;
    }
    // Row numbers go in before the properties are initialised, and the properties before the
    // entries are sorted; each step reads what the one before it wrote. No changed set is passed,
    // since every row is sorted anyway.
    storeRowNumbers(nullptr);
    if (d_updater_p) {
        for (int row = 0; row < d_numRows; ++row) {
            d_updater_p->initProperties(rowView(row), properties(row));
        }
    }
    Entries entries(allocator());
    entries.reserve(std::size_t(d_numRows));
    for (int view = 0; view < d_numRows; ++view) {
        // The old view row comes from the order shown until now, which may already be a sorted
        // one. The moves then lead directly from one sorted order to the next without passing
        // through base order.
        entries.push_back(Entry{d_viewToBase[std::size_t(view)] & k_INDEX, view});
    }
    sortEntries(&entries);
    std::pmr::vector<int> oldViewOf(allocator());
    oldViewOf.reserve(entries.size());
    for (const Entry &entry : entries) {
        oldViewOf.push_back(entry.oldView);
    }
    assignOrder(entries);
    emitMoves(oldViewOf);
}

void ReferenceSortView::removeSortCriterion()
{
    if (!d_criterion) {
        return;
    }
    releaseAllProperties();
    d_criterion.reset();
    d_updater_p     = nullptr;
    d_rowNumberFlag = false;
    d_criterionColumns.clear();
    std::pmr::vector<int> oldViewOf(allocator());
    oldViewOf.reserve(d_baseToView.size());
    // Base order is the new view order, so `d_baseToView` read from front to back already is the
    // list of previous view rows. Keys 3, 1, 2, 1 show base rows 1, 3, 2, 0, and the list is 3, 0,
    // 2, 1. It has to be copied before the arrays are dropped.
    for (std::uint32_t view : d_baseToView) {
        oldViewOf.push_back(int(view & k_INDEX));
    }
    d_values.clear();
    d_properties.clear();
    // Swapping with an empty vector gives the memory back, where `clear` would keep the capacity.
    // The moves are emitted only afterwards, when reads already pass straight to the base.
    std::pmr::vector<std::uint32_t>(allocator()).swap(d_baseToView);
    std::pmr::vector<std::uint32_t>(allocator()).swap(d_viewToBase);
    std::pmr::vector<ReferenceColumnRun>(allocator()).swap(
        d_columnRuns);
    std::pmr::vector<int>(allocator()).swap(d_columnMap);
    emitMoves(oldViewOf);
}

// ---- base events

void ReferenceSortView::resort(Entries                   *entries,
                                  const tukp::IndexRangeSet &changed,
                                  const tukp::IndexRangeSet &inserted,
                                  bool                       columnChange,
                                  kyrma::Allocator          *scratch)
{
    // Collects all rows that need a new place: the inserted ones here and the changed ones below.
    // `entries` holds only survivors, with base rows already in the numbering after the event.
    Entries moving(scratch);
    for (const tukt::IndexRange range : inserted) {
        for (int row = range.position; row < range.position + range.count;
             ++row) {
            moving.push_back(Entry{std::uint32_t(row), -1});
        }
    }
    // After a column change every row was read again, so neither the old order nor its flags can
    // be kept. All rows are sorted together.
    if (columnChange) {
        entries->insert(entries->end(), moving.begin(), moving.end());
        sortEntries(entries);
        return;
    }

    // Existing rows that changed leave the order; a row after a removed
    // run stays tied only when the whole run was tied to what precedes it.
    if (!changed.empty()) {
        std::pmr::vector<char> isChanged(std::size_t(d_numRows), 0, scratch);
        for (const tukt::IndexRange range : changed) {
            for (int row = range.position; row < range.position + range.count;
                 ++row) {
                isChanged[std::size_t(row)] = 1;
            }
        }
        for (const Entry &entry : moving) {
            isChanged[entry.base] = 0;  // new rows are placed anyway
        }
        std::size_t kept      = 0;
        bool        runTied   = true;
        bool        inRun     = false;
        for (std::size_t i = 0; i < entries->size(); ++i) {
            Entry entry = (*entries)[i];
            if (isChanged[entry.base & k_INDEX]) {
                // Carries the tie across a removed run without a comparison. With A, B, C, D each
                // tied to the one above and B and C taken out, D stays tied, now to A. If B was
                // not tied to A, D loses its flag, since D equals C but not A.
                runTied = (inRun ? runTied : true) && (entry.base & k_TIE);
                inRun   = true;
                entry.base &= k_INDEX;
                moving.push_back(entry);
                continue;
            }
            if (inRun && !runTied) {
                entry.base &= k_INDEX;
            }
            // The first row that stays has nothing above it any more, whatever its flag said
            // before.
            if (kept == 0) {
                entry.base &= k_INDEX;
            }
            inRun                 = false;
            (*entries)[kept++]    = entry;
        }
        entries->resize(kept);
    }
    if (moving.empty()) {
        return;
    }
    // Sorting the moving rows first means that each one belongs at or after the place of the one
    // before, so the searches below can start from there.
    sortEntries(&moving);

    // Merge: each moving row goes where the comparator puts it among the
    // rest, found by binary search; only the flags beside it change.
    Entries     merged(scratch);
    merged.reserve(entries->size() + moving.size());
    std::size_t from = 0;
    for (const Entry &entry : moving) {
        const int   row  = int(entry.base & k_INDEX);
        // Finds how many of the remaining rows come before this one. With 10 and 30 in place and
        // 5, 20 and 40 moving, the searches end at 0, 1 and 2, and merging gives 5, 10, 20, 30,
        // 40.
        std::size_t low = from, high = entries->size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (before(int((*entries)[middle].base & k_INDEX), row)) {
                low = middle + 1;
            }
            else {
                high = middle;
            }
        }
        merged.insert(merged.end(), entries->begin() + std::ptrdiff_t(from),
                      entries->begin() + std::ptrdiff_t(low));
        from        = low;
        Entry placed = entry;
        placed.base &= k_INDEX;
        // The row above is the last one merged, which may be another moving row that went into the
        // same gap.
        if (!merged.empty()
            && compare(int(merged.back().base & k_INDEX), row) == 0) {
            placed.base |= k_TIE;
        }
        merged.push_back(placed);
        if (from < entries->size()) {
            // The row below now has a new neighbour above. If a further moving row lands in the
            // same gap, this flag is written again, so the last comparison made is the one against
            // its final neighbour.
            Entry &next = (*entries)[from];
            next.base   = (next.base & k_INDEX)
                        | (compare(row, int(next.base & k_INDEX)) == 0 ? k_TIE
                                                                        : 0u);
        }
    }
    merged.insert(merged.end(), entries->begin() + std::ptrdiff_t(from),
                  entries->end());
    entries->swap(merged);
}

void ReferenceSortView::mapCellUpdates(tukt::TableEventBuilder *builder,
                                          const tukt::TableEvent  &event,
                                          kyrma::Allocator        *scratch) const
{
    // Reads the inverse array, so the new order has to be stored before this runs. A range of
    // adjacent base rows can scatter over the view and is therefore split into single rows;
    // normalising tidies the result. With keys 5, 1, 3, an update of base row 1 is reported for
    // view row 0.
    for (const tukt::CellRange &cells : event.cellUpdates) {
        const int end = std::min(cells.rowStart + cells.rowCount, d_numRows);
        for (int row = std::max(cells.rowStart, 0); row < end; ++row) {
            builder->cellUpdates.push_back(
                tukt::CellRange{int(d_baseToView[std::size_t(row)] & k_INDEX), 1,
                                cells.columnStart, cells.columnCount});
        }
    }
    tukxi::CellUpdateUtil::normalize(&builder->cellUpdates, scratch);
}

void ReferenceSortView::placeChangedRows(tukt::TableEventBuilder   *builder,
                                            const tukp::IndexRangeSet &changed,
                                            kyrma::Allocator          *scratch)
{
    if (changed.empty()) {
        return;
    }
    const int             n = d_numRows;
    std::pmr::vector<int> places(scratch);
    std::pmr::vector<int> moving(scratch);
    for (const tukt::IndexRange range : changed) {
        for (int row = range.position; row < range.position + range.count;
             ++row) {
            moving.push_back(row);
            // Old places are taken from the order as it stood before the event. The arrays stay
            // untouched until the end of the method, and the searches and move list below depend
            // on that.
            places.push_back(int(d_baseToView[std::size_t(row)] & k_INDEX));
        }
    }
    const int k = int(moving.size());
    std::sort(places.begin(), places.end());

    // The rest of the order is read in place: rest index i stands at i
    // plus the moving places before it.
    std::pmr::vector<int> shifted(scratch);
    for (int t = 0; t < k; ++t) {
        // Moving places 1, 4 and 5 become 1, 3 and 3. Rest index 1 then maps to 1 + 1 = 2, index 2
        // to 2 + 1 = 3 and index 3 to 3 + 3 = 6, which are the places left over when 1, 4 and 5
        // are skipped.
        shifted.push_back(places[std::size_t(t)] - t);
    }
    auto original = [&](int restIndex) {
        return restIndex
               + int(std::upper_bound(shifted.begin(), shifted.end(), restIndex)
                     - shifted.begin());
    };

    tuks::MergeSort::sort(&moving, [this](int a, int b) { return before(a, b); });
    std::pmr::vector<int> finals(scratch);
    int                   from = 0;
    for (int j = 0; j < k; ++j) {
        const int row = moving[std::size_t(j)];
        // Searches only among the n - k rows that stay. The moving rows hold new values while
        // still standing at old places, so meeting them in the search would break its ordering.
        int       low = from, high = n - k;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            const int other =
                int(d_viewToBase[std::size_t(original(middle))] & k_INDEX);
            if (before(other, row)) {
                low = middle + 1;
            }
            else {
                high = middle;
            }
        }
        // The place among the staying rows plus the j moving rows already placed in front. As both
        // parts never decrease, `finals` comes out ascending and without duplicates.
        finals.push_back(low + j);
        from = low;
    }

    // The window that changes, one row past it for its tie flag: a row
    // keeps its flag while its predecessor stays the same unchanged row,
    // else it is compared with the new one.
    const int lo  = std::min(places.front(), finals.front());
    const int hi  = std::max(places.back(), finals.back()) + 1;
    const int end = std::min(hi + 1, n);
    std::pmr::vector<std::uint32_t> window(scratch);
    window.reserve(std::size_t(end - lo));
    // Nothing moves above `lo`, neither out of nor into that part, so there rest indices and view
    // places coincide and the count can start at `lo`.
    int         restIndex      = lo;
    std::size_t next           = 0;
    bool        previousMoved  = false;  // the row before changed its values
    // Gives the base row that now stands above the position being filled: the last one written to
    // the window, else the unchanged row just before the window, or -1 at the top of the view.
    auto        previous       = [&]() -> int {
        if (!window.empty()) {
            return int(window.back() & k_INDEX);
        }
        return lo > 0 ? int(d_viewToBase[std::size_t(lo - 1)] & k_INDEX) : -1;
    };
    for (int position = lo; position < end; ++position) {
        std::uint32_t word;
        int           oldPrevious;
        bool          moved = false;
        if (next < finals.size() && finals[next] == position) {
            word        = std::uint32_t(moving[next++]);
            // No base row has this number, so the test further down sees a different neighbour and
            // compares. The flag stored for a moved row belonged to its old values.
            oldPrevious = -2;  // always compared
            moved       = true;
        }
        else {
            const int at = original(restIndex++);
            word         = d_viewToBase[std::size_t(at)];
            // The row that stood above this one in the old order. A flag may be kept only if that
            // same row is above it again and has not changed its values, which `previousMoved`
            // covers.
            oldPrevious  = at > 0 ? int(d_viewToBase[std::size_t(at - 1)] & k_INDEX)
                                  : -1;
        }
        const int before = previous();
        if (before < 0) {
            word &= k_INDEX;
        }
        else if (previousMoved || before != oldPrevious) {
            const bool tied = compare(before, int(word & k_INDEX)) == 0;
            word            = (word & k_INDEX) | (tied ? k_TIE : 0u);
        }
        window.push_back(word);
        previousMoved = moved;
    }

    std::pmr::vector<int> order(scratch);
    order.reserve(window.size());
    for (const std::uint32_t word : window) {
        // With keys 5, 1, 3 and the 5 rewritten as 2, the view goes from base rows 1, 2, 0 to 1,
        // 0, 2. The window starts at view row 1, and the previous places relative to it are 1 and
        // 0.
        order.push_back(int(d_baseToView[word & k_INDEX] & k_INDEX) - lo);
    }
    // Drops the extra row past the window. It was taken in for its tie flag and keeps its place,
    // so it has no part in the moves.
    order.resize(std::size_t(hi - lo));
    std::pmr::vector<tukt::IndexMove> moves(scratch);
    tukxi::MoveRecorder               recorder(&moves, scratch);
    recorder.recordMoves(order.data(), int(order.size()));
    for (const tukt::IndexMove &move : moves) {
        // The recorder worked with places relative to the window, so each move is shifted back to
        // view rows.
        builder->rowMoves.push_back(tukt::IndexMove::shifted(move, lo));
    }
    // Only the window is written; rows outside it keep their words in both arrays. This comes last
    // because the move list above was built from the old contents of `d_baseToView`.
    for (std::size_t i = 0; i < window.size(); ++i) {
        const int           position      = lo + int(i);
        const std::uint32_t word          = window[i];
        d_viewToBase[std::size_t(position)] = word;
        d_baseToView[word & k_INDEX] = std::uint32_t(position) | (word & k_TIE);
    }
}

void ReferenceSortView::processEvent(const tukp::Table *,
                                        const tukt::TableEvent &incoming)
{
    setPending(false);
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    ProcessEventScope processing(this, incoming);

    // Kept because the old order has this many rows, and both the renumbering after deletes and
    // the final permutation are expressed in that numbering.
    const int oldRows = d_numRows;
    d_numRows += incoming.rowCountChange();
    d_numColumns += incoming.columnCountChange();
    // An unsorted view hands the event on as it is, in whichever encoding it came. An empty event
    // is passed on too and changes nothing here beyond the counts.
    if (!d_criterion || incoming.isEmpty()) {
        emitProcessEvent(incoming);
        return;
    }

    // Range-encoded moves would otherwise be left unapplied.
    tukt::TableEventBuilder converted(0, &scratch);
    tukxi::MoveFormUtil::toTripleForm(incoming, &converted);
    tukt::TableEvent event;
    converted.event(&event);

    // 2. The stores follow the base.
    const bool          columnChange = changesColumnsAsTriples(event);
    tukp::IndexRangeSet changed(&scratch);
    tukp::IndexRangeSet inserted(&scratch);
    {
        int offset = 0;
        // Insert ranges are listed from last to first with positions that do not count one
        // another, so going backwards adds up the shift. The ranges (2, 1) (1, 1) (0, 1) become
        // rows 0, 1 + 1 = 2 and 2 + 2 = 4 of the finished table.
        for (std::size_t i = event.rowInserts.size(); i-- > 0;) {
            const tukt::IndexRange &range = event.rowInserts[i];
            inserted.add(tukt::IndexRange{range.position + offset, range.count});
            offset += range.count;
        }
    }
    // Columns have new numbers after such an event, so the criterion resolves them again and every
    // copy is taken anew. The old properties are released first, because resetting the stores only
    // empties them.
    if (columnChange) {
        releaseAllProperties();
        std::pmr::set<int> columns(allocator());
        d_criterion->resolve(*d_base, &columns);
        d_criterionColumns.swap(columns);
        rebuildColumnMap();
        resetStores();
        changed.add(tukt::IndexRange{0, d_numRows});
        reread(&changed, true);
    }
    else {
        for (const tukt::IndexRange &range : event.rowDeletes) {
            for (int row = range.position; row < range.position + range.count;
                 ++row) {
                if (d_updater_p) {
                    // Has to happen before the rows leave the store, while the positions of the
                    // deletes still fit it.
                    d_updater_p->releaseProperties(properties(row));
                }
            }
        }
        d_values.removeRows(event.rowDeletes);
        d_properties.removeRows(event.rowDeletes);
        // Deletes, then moves, then inserts: each part of the event is numbered as after the parts
        // before it. Values and properties go through the same steps so that a row index means the
        // same row in both.
        for (const tukt::IndexMove &move : event.rowMoves) {
            d_values.moveRows(move);
            d_properties.moveRows(move);
        }
        d_values.insertRows(event.rowInserts);
        d_properties.insertRows(event.rowInserts);
        for (const tukt::IndexRange range : inserted) {
            changed.add(range);
        }
        for (const tukt::CellRange &cells : event.cellUpdates) {
            const int end = cells.columnStart + cells.columnCount;
            bool      read = false;
            for (const ReferenceColumnRun &run : d_columnRuns) {
                // Half-open overlap between the written columns and a copied run. An update that
                // touches no criterion column marks no row, so writing the "id" cell of a table
                // sorted by "key" reads nothing and moves nothing.
                read = read
                       || (run.baseColumn < end
                           && cells.columnStart < run.baseColumn + run.count);
            }
            if (read && cells.rowCount > 0) {
                changed.add(tukt::IndexRange{cells.rowStart, cells.rowCount});
            }
        }
        // Shrinks the set from the rows that were written to the rows whose stored values differ.
        // Placing and updating of properties below then deal with real changes only.
        reread(&changed, false);
    }
    if (columnChange || !event.rowDeletes.empty() || !event.rowMoves.empty()
        || !event.rowInserts.empty()) {
        // Shifted rows count as changed when their number is stored, since the updater reads it as
        // a tie-break. Without the row number this call does nothing.
        storeRowNumbers(&changed);
    }
    if (d_updater_p) {
        for (const tukt::IndexRange range : changed) {
            for (int row = range.position; row < range.position + range.count;
                 ++row) {
                // A new row has no properties yet and must be initialised, while a surviving one
                // holds properties that have to be updated. After a column change all of them were
                // released, so every row counts as new.
                bool isNew = columnChange;
                for (const tukt::IndexRange added : inserted) {
                    isNew = isNew
                            || (row >= added.position
                                && row < added.position + added.count);
                }
                if (isNew) {
                    d_updater_p->initProperties(rowView(row), properties(row));
                }
                else {
                    d_updater_p->updateProperties(rowView(row), properties(row));
                }
            }
        }
        // Lets the updater extend the set with rows that were not written but whose place depends
        // on those that were. It has to run before the placing, which moves no row outside this
        // set.
        if (d_updater_p->affectsOtherRows()) {
            d_updater_p->collectAffectedRows(&changed);
        }
    }

    // Cell updates alone: the changed rows are placed again in the
    // arrays without a pass over every row.
    if (!columnChange && event.rowDeletes.empty() && event.rowMoves.empty()
        && event.rowInserts.empty()) {
        tukt::TableEventBuilder builder(0, &scratch);
        // Placing comes first because the cell updates are reported at the rows' new view places,
        // which `mapCellUpdates` looks up in the arrays written here.
        placeChangedRows(&builder, changed, &scratch);
        mapCellUpdates(&builder, event, &scratch);
        tukt::TableEvent out;
        builder.event(&out);
        emitProcessEvent(out);
        return;
    }

    // 3. The surviving rows in their old view order, numbered as after
    // the deletes; a row after a deleted run stays tied only when the
    // whole run was tied to what precedes it.
    std::pmr::vector<int> newBase(std::size_t(oldRows), 0, &scratch);
    {
        // Maps old base rows to their numbers after the deletes, -1 for deleted ones. With five
        // rows and rows 1 and 2 deleted the result is 0, -1, -1, 1, 2.
        for (const tukt::IndexRange &range : event.rowDeletes) {
            for (int row = range.position; row < range.position + range.count;
                 ++row) {
                newBase[std::size_t(row)] = -1;
            }
        }
        int next = 0;
        for (int &entry : newBase) {
            entry = entry < 0 ? -1 : next++;
        }
    }
    Entries entries(&scratch);
    entries.reserve(std::size_t(d_numRows));
    {
        bool runTied = true, inRun = false;
        for (int view = 0; view < oldRows; ++view) {
            const std::uint32_t word = d_viewToBase[std::size_t(view)];
            const int           base = newBase[word & k_INDEX];
            if (base < 0) {
                // A deleted run is tied as a whole only if each of its rows is tied to the one
                // above. The first survivor after the run keeps its flag only then, and the first
                // survivor of all never does.
                runTied = (inRun ? runTied : true) && (word & k_TIE);
                inRun   = true;
                continue;
            }
            std::uint32_t flag = word & k_TIE;
            if ((inRun && !runTied) || entries.empty()) {
                flag = 0;
            }
            inRun = false;
            entries.push_back(Entry{std::uint32_t(base) | flag, view});
        }
    }

    // 5. Moves: survivors take their new base rows; a tie group whose base
    // rows are no longer ascending is put back in base order.
    if (!event.rowMoves.empty()) {
        const int             survivors = int(entries.size());
        std::pmr::vector<int> oldAt(std::size_t(survivors), 0, &scratch);
        std::iota(oldAt.begin(), oldAt.end(), 0);
        // Applying the moves to the identity tells for each new place which row went there; the
        // loop below inverts that. If the new order is 2, 0, 1, then row 0 is now at 1, row 1 at 2
        // and row 2 at 0.
        tukxi::PermutationUtil::applyMoves(&oldAt, event.rowMoves);
        std::pmr::vector<int> newOf(std::size_t(survivors), 0, &scratch);
        for (int i = 0; i < survivors; ++i) {
            newOf[std::size_t(oldAt[std::size_t(i)])] = i;
        }
        for (Entry &entry : entries) {
            entry.base = std::uint32_t(newOf[entry.base & k_INDEX])
                         | (entry.base & k_TIE);
        }
        // Walks from one tie group to the next. Tied rows have to stand in base order, and a base
        // move can break that without changing any value. In a group showing base rows 1, 0, 2 the
        // rows are put back as 0, 1, 2, and their `oldView` travels along, so the swap is reported
        // as a move.
        for (std::size_t start = 0; start < entries.size();) {
            std::size_t end        = start + 1;
            bool        ascending  = true;
            while (end < entries.size() && (entries[end].base & k_TIE)) {
                ascending = ascending
                            && (entries[end - 1].base & k_INDEX)
                                   < (entries[end].base & k_INDEX);
                ++end;
            }
            if (!ascending) {
                std::sort(entries.begin() + std::ptrdiff_t(start),
                          entries.begin() + std::ptrdiff_t(end),
                          [](const Entry &a, const Entry &b) {
                              return (a.base & k_INDEX) < (b.base & k_INDEX);
                          });
                for (std::size_t i = start; i < end; ++i) {
                    // Sorting carried the flags around with the rows, so they are set again: clear
                    // for the first of the group, tied for the rest. No comparison is needed, as
                    // the members stay the same.
                    entries[i].base = (entries[i].base & k_INDEX)
                                      | (i > start ? k_TIE : 0u);
                }
            }
            start = end;
        }
    }
    // Inserts shift the survivors' base rows.
    if (!event.rowInserts.empty()) {
        std::pmr::vector<int> finalOf(entries.size(), 0, &scratch);
        int                   next = 0;
        auto                  gap  = inserted.begin();
        for (std::size_t i = 0; i < finalOf.size(); ++i) {
            // Skips over the inserted rows that stand at or before the next free number. With
            // three survivors and inserts at rows 0 and 2 to 3 of the finished table, the
            // survivors get 1, 4 and 5.
            while (gap != inserted.end() && (*gap).position <= next) {
                next += (*gap).count;
                ++gap;
            }
            finalOf[i] = next++;
        }
        for (Entry &entry : entries) {
            entry.base = std::uint32_t(finalOf[entry.base & k_INDEX])
                         | (entry.base & k_TIE);
        }
    }

    // 6./7. The re-sort.
    resort(&entries, changed, inserted, columnChange, &scratch);

    // 9. The event: the row parts from where every row was, the cell
    // updates row by row at the rows' new places.
    tukt::TableEventBuilder builder(0, &scratch);
    builder.setColumnChanges(event);
    {
        std::pmr::vector<int> oldViewOf(&scratch);
        oldViewOf.reserve(entries.size());
        for (const Entry &entry : entries) {
            oldViewOf.push_back(entry.oldView);
        }
        tukxi::RowPermutation permutation(&scratch);
        // Gives for each new view row its old one, with -1 for an inserted row. Old rows that do
        // not occur in the list are the deleted ones, so this single list describes all three row
        // parts of the event.
        permutation.setMapping(oldRows,
                               tukt::Span<int>(oldViewOf.data(), oldViewOf.size()));
        permutation.addDeletes(&builder.rowDeletes);
        permutation.addMoves(&builder.rowMoves);
        permutation.addInserts(&builder.rowInserts);
    }
    // The arrays take the new order before the cell updates are mapped and before the event is
    // emitted, as both the mapping and observers that read back rely on it.
    assignOrder(entries);
    mapCellUpdates(&builder, event, &scratch);
    tukt::TableEvent out;
    builder.event(&out);
    emitProcessEvent(out);
}

// ---- the table protocol

void ReferenceSortView::setValue(int                row,
                                    int                column,
                                    const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    // Writes only to the base. The copy and the order follow when the base reports the change and
    // `processEvent` runs, so the row may stand elsewhere in the view once this returns.
    d_base->setValue(baseRow(row), column, value);
}

int ReferenceSortView::setValueChecked(tukp::TableError  *error,
                                          int                row,
                                          int                column,
                                          const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (!isInRange(row, column)) {
        return -1;
    }
    return d_base->setValueChecked(error, baseRow(row), column, value);
}

void ReferenceSortView::getValue(kemd::ManagedDatum *result,
                                    int                 row,
                                    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    kemd::ManagedDatum buffer(result->allocator());
    // Goes through `valuePtr` and so gets the same choice between copy and base. A call therefore
    // raises both the `getValue` and the `valuePtr` counts.
    result->assign(*valuePtr(&buffer, row, column));
}

int ReferenceSortView::getValueChecked(kemd::ManagedDatum *result,
                                          int                 row,
                                          int                 column) const
{
    if (!isInRange(row, column)) {
        return -1;
    }
    getValue(result, row, column);
    return 0;
}

const kemd::Datum *ReferenceSortView::valuePtr(kemd::ManagedDatum *buffer,
                                                  int                 row,
                                                  int column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    const int base = baseRow(row);
    // A sorted column is answered from the store, without asking the base and without using
    // `buffer`. Columns mapped to -1, and all columns while unsorted, go to the base.
    if (d_criterion && column < int(d_columnMap.size())
        && d_columnMap[std::size_t(column)] >= 0) {
        // The copy is current: every base change reached it first.
        return &d_values.cell(base, d_columnMap[std::size_t(column)]);
    }
    return d_base->valuePtr(buffer, base, column);
}

void ReferenceSortView::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginTranslatedCellVisit(windows.size()));
    tukp::TableStatistics  &statistics = tableStatistics();
    if (!d_criterion) {
        tukp::TableStatistics::add(&statistics.windowsOutCount, windows.size());
        d_base->visitCellValues(visitor, windows);
        return;
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<tukp::CellWindow>    baseWindows(&scratch);
    for (const tukp::CellWindow &window : windows) {
        // Neighbouring view rows can be far apart in the base, so one window may turn into
        // several. While unsorted the rows agree and the windows are passed on as they are.
        tukxi::WindowMappingUtil::appendBaseWindows(
            &baseWindows, window, [this](int row) { return baseRow(row); });
    }
    tukp::TableStatistics::add(&statistics.windowsOutCount, baseWindows.size());
    d_base->visitCellValues(visitor, baseWindows);
}

const tukp::ColumnInfo &ReferenceSortView::columnInfo(int column) const
{
    return d_base->columnInfo(column);
}

int ReferenceSortView::columnIndex(std::string_view name) const
{
    return d_base->columnIndex(name);
}


}  // namespace reference


using kemd::Datum;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using View  = tukx::v2::SortTableTransformer;
using Ints  = std::vector<int>;
using Lines = std::vector<std::string>;

// Called with string literals and static arrays, whose characters outlive every table that refers
// to them.
Datum text(const char *value) { return Datum::createStringRef(value, nullptr); }

View::CriterionPtr byColumn(const char *name)
{
    kyrma::ManagedPtr<tuks::v2::SimpleSortCriterion> criterion =
        kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(nullptr);
    criterion->setColumn(name);
    return View::CriterionPtr(std::move(criterion));
}

View::CriterionPtr byPath(const char *name)
{
    // Orders by the path column and settles rows it leaves equal by "key". This criterion keeps
    // properties per row, so it exercises the updater, the stored row numbers and the affected
    // rows, which `byColumn` leaves idle.
    kyrma::ManagedPtr<tuks::PrefixSortCriterion> criterion =
        kyrma::ManagedPtrUtil::make<tuks::PrefixSortCriterion>(
            nullptr, nullptr, byColumn("key"));
    criterion->setColumn(name);
    return View::CriterionPtr(std::move(criterion));
}

int integerOf(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum d;
    table.getValue(&d, row, column);
    // The fallback lies outside the numbers used as keys and ids in these scripts, so a cell of
    // another type shows up as a mismatch with an integer.
    return d.datum().type() == kemd::Datum::e_INTEGER ? d.datum().theInteger()
                                                       : -1000;
}

// A scripted base of "key", "path", "id" under the view.
struct Fixture {
    // Not owned: the view takes over the table. The pointer is fetched before the table is moved
    // into the view and stays valid as long as the view lives.
    TestScriptedTable               *base;
    std::unique_ptr<View>            view;
    tukpi::TestTableObserver         observer;
    std::unique_ptr<TestTableShadow> shadow;
    int                              nextId = 0;

    explicit Fixture(const Ints &keys, const std::vector<const char *> &paths = {})
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                nullptr, std::vector<std::string>{"key", "path", "id"});
        for (std::size_t i = 0; i < keys.size(); ++i) {
            table->appendRow({Datum::createInteger(keys[i]),
                              text(i < paths.size() ? paths[i] : ""),
                              Datum::createInteger(nextId++)});
        }
        base = table.get();
        view = std::make_unique<View>(kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view->appendObserver(&observer);
        // Made over the view in its unsorted state and attached as an observer, so it follows
        // every later event. An empty `failure()` means that the events described the view's
        // changes correctly.
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    ~Fixture() { view->removeObserver(shadow.get()); }

    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }

    Ints ids() const
    {
        Ints out;
        for (int r = 0; r < view->numRows(); ++r) {
            out.push_back(integerOf(*view, r, base->columnIndex("id")));
        }
        return out;
    }

    Ints sortedIds() const
    {
        const int key = base->columnIndex("key"), id = base->columnIndex("id");
        Ints      rows(std::size_t(base->numRows()));
        std::iota(rows.begin(), rows.end(), 0);
        // A stable sort leaves equal keys in base order, which is the rule the view has to follow.
        // Rows are compared by id because ids stay with their row when base rows are moved.
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
            return integerOf(*base, a, key) < integerOf(*base, b, key);
        });
        Ints out;
        for (int r : rows) {
            out.push_back(integerOf(*base, r, id));
        }
        return out;
    }

    // Every tie flag says whether the row compares equal to the one above.
    bool flagsMatch() const
    {
        // Derives the expected flags from the displayed keys alone, with the first row never tied.
        const int key = base->columnIndex("key");
        for (int r = 0; r < view->numRows(); ++r) {
            const bool equal = r > 0
                               && integerOf(*view, r - 1, key)
                                      == integerOf(*view, r, key);
            if (equal != view->isTied(r)) {
                return false;
            }
        }
        return true;
    }
};

TEST(V2SortTableTransformerTest, UnsortedPassesThroughAndRemoveEmitsNothing)
{
    Fixture f({2, 1});
    f.base->moveRows({1, 0}, 1);
    // An unsorted view keeps the range encoding of the incoming event; a sorted one would turn it
    // into triples.
    EXPECT_EQ((Lines{"{ version 1 rowMoveRanges [(1, 1) (0, 1)] }"}), f.take());
    f.view->removeSortCriterion();
    EXPECT_TRUE(f.take().empty());
    EXPECT_EQ((Ints{1, 0}), f.ids());
}

TEST(V2SortTableTransformerTest, InstallingSortsAndEquivalentOrdersEmitNothing)
{
    Fixture f({3, 1, 2, 1});
    f.view->setSortCriterion(byColumn("key"));
    EXPECT_EQ(1u, f.take().size());
    // The keys 1 belong to base rows 1 and 3 and appear in that order, followed by key 2 from row
    // 2 and key 3 from row 0.
    EXPECT_EQ((Ints{1, 3, 2, 0}), f.ids());
    EXPECT_TRUE(f.flagsMatch());
    f.view->setSortCriterion(byColumn("key"));
    EXPECT_TRUE(f.take().empty()) << "the same order again";
    f.view->setSortCriterion(nullptr);
    EXPECT_EQ(1u, f.take().size());
    EXPECT_EQ((Ints{0, 1, 2, 3}), f.ids());
    EXPECT_FALSE(f.view->isSorted());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, OnlyRealValueChangesMoveRows)
{
    Fixture f({5, 1, 3});
    f.view->setSortCriterion(byColumn("key"));
    f.take();
    f.base->setCells(1, 0, {Datum::createInteger(1)});  // same value
    // The write is still reported, at view row 0 where base row 1 is shown, but no move goes with
    // it because the stored key did not differ.
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 1, 0, 1)] }"}), f.take());
    f.base->setCells(0, 2, {Datum::createInteger(9)});  // not a sort column
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(2, 1, 2, 1)] }"}), f.take());
    f.base->setCells(0, 0, {Datum::createInteger(2)});
    // Base row 0, whose id is 9 by now, got key 2 and moves from the end to between the keys 1 and
    // 3.
    EXPECT_EQ((Ints{1, 9, 2}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
    // Reads of the sort column come from the copy.
    const std::int64_t reads = f.base->statistics()->valuePtrCount;
    EXPECT_EQ(2, integerOf(*f.view, 1, 0));
    // The count is taken from the base, so an unchanged number proves that the read above was
    // answered from the view's own copy.
    EXPECT_EQ(reads, f.base->statistics()->valuePtrCount);
}

TEST(V2SortTableTransformerTest, InsertsAreListedLastToFirst)
{
    Fixture f({10, 30});
    f.view->setSortCriterion(byColumn("key"));
    f.take();
    f.base->insertRows(0, {{Datum::createInteger(40), text(""), Datum::createInteger(2)},
                           {Datum::createInteger(20), text(""), Datum::createInteger(3)},
                           {Datum::createInteger(5), text(""), Datum::createInteger(4)}});
    // 5 10 20 30 40: inserted at 0, 2 and 4.
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(2, 1) (1, 1) (0, 1)] }"}), f.take());
    // The ranges in the event count only the rows present before it: 5 goes in at 0, 20 at 1 and
    // 40 at 2. Listed from last to first, each can be applied without shifting the next.
    EXPECT_EQ((Ints{4, 0, 3, 1, 2}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, TiesFollowBaseMovesAndDeletes)
{
    Fixture f({1, 1, 1, 0});
    f.view->setSortCriterion(byColumn("key"));
    EXPECT_EQ((Ints{3, 0, 1, 2}), f.ids());
    EXPECT_TRUE(f.flagsMatch());
    // Swapping two equal rows swaps them in the view.
    f.base->moveRows({1, 0, 2, 3}, 0);
    // All three keys are 1, so the swap in the base has to appear in the view although no value
    // changed.
    EXPECT_EQ((Ints{3, 1, 0, 2}), f.ids());
    // The first of the run goes: the next row starts it.
    f.base->removeRows(0, 1);
    EXPECT_EQ((Ints{3, 0, 2}), f.ids());
    // The row now at view row 1 was tied to the deleted one. What precedes it now has key 0, so a
    // flag left over from before would be wrong.
    EXPECT_FALSE(f.view->isTied(1));
    EXPECT_TRUE(f.flagsMatch());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, VersionOneMovesAreApplied)
{
    Fixture f({2, 2, 1, 2});
    f.view->setSortCriterion(byColumn("key"));
    f.take();
    f.base->moveRows({3, 2, 1, 0}, 1);
    const Lines events = f.take();
    ASSERT_EQ(1u, events.size());
    // The base sent the reorder as ranges, yet a sorted view reports its own moves, and it does so
    // in the triple form.
    EXPECT_EQ(0u, events[0].find("{ version 0 rowMoves"));
    EXPECT_EQ(f.sortedIds(), f.ids());
    EXPECT_TRUE(f.flagsMatch());
    f.base->moveColumns({2, 0, 1}, 1);  // a column change, range-encoded
    EXPECT_EQ(f.sortedIds(), f.ids());
    f.base->setCells(0, f.base->columnIndex("key"), {Datum::createInteger(0)});
    EXPECT_EQ(f.sortedIds(), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, ColumnChangesCopyTheColumnsAgain)
{
    Fixture f({3, 1, 2});
    f.view->setSortCriterion(byColumn("key"));
    f.base->insertColumn(0, "x");
    // After the insert "key" is column 1, so this write must reach the view through the new
    // numbering. The keys are then 3, 9 and 2, which puts the ids in the order 2, 0, 1.
    f.base->setCells(1, 1, {Datum::createInteger(9)});
    EXPECT_EQ((Ints{2, 0, 1}), f.ids());
    f.base->removeColumns(0, 1);
    f.base->moveColumns({2, 1, 0}, 0);
    EXPECT_EQ(f.sortedIds(), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, PathCriterionWithPropertiesFollowsEvents)
{
    const std::vector<const char *> paths = {"a", "ab", "b", "", "a", "abc"};
    Fixture                         f({5, 1, 4, 3, 0, 2}, paths);
    f.view->setSortCriterion(byPath("path"));
    // Works out the order from the cells the base holds at the time of the call, so the same
    // function serves after every event. Equal places are settled by key and then by base row.
    auto expected = [&]() {
        std::vector<std::string> texts;
        for (int r = 0; r < f.base->numRows(); ++r) {
            kemd::ManagedDatum d;
            f.base->getValue(&d, r, f.base->columnIndex("path"));
            texts.emplace_back(d.datum().theString());
        }
        const int  key  = f.base->columnIndex("key");
        const Ints rows = tuks::TestSortDriver::prefixOrder(
            texts, std::vector<bool>(texts.size(), true), [&](int a, int b) {
                const int x = integerOf(*f.base, a, key);
                const int y = integerOf(*f.base, b, key);
                return x != y ? x < y : a < b;
            });
        Ints ids;
        for (int r : rows) {
            ids.push_back(integerOf(*f.base, r, f.base->columnIndex("id")));
        }
        return ids;
    };
    EXPECT_EQ(expected(), f.ids());
    f.base->setCells(2, 1, {text("ab")});
    EXPECT_EQ(expected(), f.ids());
    f.base->removeRows(0, 1);
    EXPECT_EQ(expected(), f.ids());
    f.base->insertRows(1, {{Datum::createInteger(-1), text("b"), Datum::createInteger(6)}});
    EXPECT_EQ(expected(), f.ids());
    f.base->moveRows({5, 4, 3, 2, 1, 0}, 0);
    EXPECT_EQ(expected(), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, ChecksAndWrites)
{
    Fixture f({2, 1});
    f.view->setSortCriterion(byColumn("key"));
    tukp::TableError   error;
    kemd::ManagedDatum d;
    // Valid rows are 0 and 1 and valid columns 0 to 2, so each of the three calls is one step
    // outside.
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 2, 0, Datum::createInteger(0)));
    EXPECT_EQ(-1, f.view->getValueChecked(&d, 0, 3));
    EXPECT_EQ(nullptr, f.view->valuePtrChecked(&d, -1, 0));
    f.view->setValue(0, 2, Datum::createInteger(7));  // base row 1
    EXPECT_EQ(7, integerOf(*f.base, 1, 2));
    EXPECT_EQ(0, f.view->setValueChecked(&error, 1, 0, Datum::createInteger(0)));
    // View row 1 showed base row 0 with key 2. With key 0 it comes first, ahead of base row 1,
    // whose id was set to 7 above.
    EXPECT_EQ((Ints{0, 7}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(V2SortTableTransformerTest, RandomScriptsMatchAStableSortAndTheMirror)
{
    std::mt19937 random(211);
    for (int round = 0; round < 40; ++round) {
        Ints keys;
        for (int i = 0; i < 12; ++i) {
            // Four different keys over twelve rows make ties certain, so flags and base order
            // among equals are exercised from the start.
            keys.push_back(int(random() % 4));
        }
        Fixture f(keys);
        f.view->setSortCriterion(byColumn("key"));
        for (int step = 0; step < 30; ++step) {
            const int rows = f.base->numRows();
            switch (random() % 6) {
              case 0:
              {
                // Laid out by name: the columns move in this script.
                std::vector<Datum> row(3, text(""));
                row[std::size_t(f.base->columnIndex("key"))] =
                    Datum::createInteger(int(random() % 4));
                row[std::size_t(f.base->columnIndex("id"))] =
                    Datum::createInteger(f.nextId++);
                f.base->insertRows(int(random() % (rows + 1)), {row});
              }
                break;
              case 1:
                if (rows > 0) {
                    f.base->removeRows(int(random() % rows), 1);
                }
                break;
              case 2:
              case 3: {
                Ints order(std::size_t(rows), 0);
                std::iota(order.begin(), order.end(), 0);
                std::shuffle(order.begin(), order.end(), random);
                f.base->moveRows(order, int(random() % 2));
                break;
              }
              case 4: {
                Ints order(3);
                std::iota(order.begin(), order.end(), 0);
                std::shuffle(order.begin(), order.end(), random);
                f.base->moveColumns(order, int(random() % 2));
                break;
              }
              default:
                if (rows > 0) {
                    f.base->setCells(int(random() % rows), f.base->columnIndex("key"),
                                     {Datum::createInteger(int(random() % 4))});
                }
            }
            ASSERT_EQ(f.sortedIds(), f.ids()) << round << " " << step;
            ASSERT_TRUE(f.flagsMatch()) << round << " " << step;
            ASSERT_EQ("", f.shadow->failure());
        }
    }
}


TEST(V2SortTableTransformerTest, EverythingGoesBackToTheAllocator)
{
    // Declared outside the block, so that the table and the view have been destroyed when the
    // blocks are counted. The helpers such as `byColumn` pass a null allocator, so what they
    // create is not part of this count.
    kyrma::TestAllocator allocator;
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                &allocator, std::vector<std::string>{"key", "path"}, &allocator);
        const char *paths[] = {"a", "ab", "", "b", "abc"};
        for (int i = 0; i < 5; ++i) {
            table->appendRow({Datum::createInteger(5 - i), text(paths[i])});
        }
        TestScriptedTable *base = table.get();
        View view(kyrma::ManagedPtr<tukp::Table>(std::move(table)), &allocator);
        kyrma::ManagedPtr<tuks::PrefixSortCriterion> prefix =
            kyrma::ManagedPtrUtil::make<tuks::PrefixSortCriterion>(
                &allocator, &allocator, byColumn("key"));
        prefix->setColumn("path");
        view.setSortCriterion(View::CriterionPtr(std::move(prefix)));
        base->setCells(1, 0, {Datum::createInteger(9)});
        base->removeRows(0, 1);
        base->moveRows({3, 2, 1, 0}, 1);
        base->insertColumn(0, "x");
        // Replaces a criterion that keeps properties by one that keeps none, which makes the view
        // release every row's properties midway and not just at destruction.
        view.setSortCriterion(byColumn("key"));
        base->setCells(0, 1, {Datum::createInteger(-1)});
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}


// Events of every row part at once (a delete, a reorder in either
// encoding, an insert and key updates), as transactions of a base deliver
// them.
TEST(V2SortTableTransformerTest, CompoundEventsMatchAStableSortAndTheMirror)
{
    std::mt19937 random(2110);
    for (int round = 0; round < 40; ++round) {
        Ints keys;
        for (int i = 0; i < 10; ++i) {
            keys.push_back(int(random() % 4));
        }
        Fixture f(keys);
        f.view->setSortCriterion(byColumn("key"));
        for (int step = 0; step < 20; ++step) {
            int                rows    = f.base->numRows();
            const int          version = int(random() % 2);
            tukt::TableEvent   event(version);
            // Declared outside the conditions because the event only refers to these ranges and
            // needs them until it has been emitted.
            tukt::IndexRange   removed{0, 0}, inserted{0, 0};
            if (rows > 0 && random() % 2) {
                removed.position = int(random() % rows);
                removed.count    = 1 + int(random() % (rows - removed.position));
                event.rowDeletes = tukt::Span<tukt::IndexRange>(&removed, 1);
                rows -= removed.count;
            }
            // The reorder is numbered as after the delete, the inserts as after the reorder, and
            // the cell updates as after the inserts, so `rows` is adjusted between the parts.
            Ints order(static_cast<std::size_t>(rows));
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), random);
            const auto ranges = TestScriptedTable::orderRanges(order);
            const auto moves  = TestScriptedTable::orderMoves(order);
            if (version == 1) {
                event.rowMoveRanges =
                    tukt::Span<tukt::IndexRange>(ranges.data(), ranges.size());
            }
            else {
                event.rowMoves = tukt::Span<tukt::IndexMove>(moves.data(), moves.size());
            }
            if (random() % 2) {
                inserted.position = int(random() % (rows + 1));
                inserted.count    = 1 + int(random() % 3);
                event.rowInserts  = tukt::Span<tukt::IndexRange>(&inserted, 1);
                rows += inserted.count;
            }
            tukt::CellRange cells{0, 0, 0, 1};
            if (rows > 0) {
                cells.rowStart    = int(random() % rows);
                cells.rowCount    = 1 + int(random() % (rows - cells.rowStart));
                event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
            }
            // Gives the base its new shape without telling anyone. The cells are filled in next,
            // and only `emit` notifies the view, which then reads finished values.
            ASSERT_TRUE(f.base->apply(event));
            for (int r = inserted.position; r < inserted.position + inserted.count;
                 ++r) {
                f.base->put(r, 0, Datum::createInteger(int(random() % 4)));
                f.base->put(r, 2, Datum::createInteger(f.nextId++));
            }
            for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                f.base->put(r, 0, Datum::createInteger(int(random() % 4)));
            }
            f.base->emit(event);
            ASSERT_EQ(f.sortedIds(), f.ids()) << round << " " << step;
            ASSERT_EQ("", f.shadow->failure()) << round << " " << step;
        }
    }
}


// ---------------------------------------------------------------------------
// The view under test beside the reference over one base: long random runs
// of row inserts and deletes (several ranges an event), moves in both
// encodings, cell writes alone and in compound events, column inserts,
// deletes and moves, and criterion changes.  Both emit the same events,
// show the same rows with the same tie flags, and (for keys that order
// consistently) show what a view sorted afresh over the base shows.

// Keys that order consistently (integers, strings, nil) or not (a NaN ties
// every double yet follows every integer; a 2^53 + 1 ties 2^53 as a
// double).
Datum randomKey(std::mt19937 &random, bool consistent)
{
    static const char *const texts[] = {"a", "b", "ab", ""};
    // Consistent keys use picks 0 to 5: nil, a string, and small integers for the other four. The
    // remaining picks add doubles and 64-bit integers whose comparisons contradict each other,
    // where the result depends on the sequence of comparisons.
    const unsigned           pick    = random() % (consistent ? 6 : 10);
    switch (pick) {
      case 0: return Datum::createNull();
      case 1: return text(texts[random() % 4]);
      case 6: return Datum::createDouble(std::numeric_limits<double>::quiet_NaN());
      case 7: return Datum::createDouble(double(random() % 4) + 0.5);
      case 8: return Datum::createInteger64((std::int64_t(1) << 53) + int(random() % 2),
                                            nullptr);
      case 9: return Datum::createDouble(9007199254740992.0);
      default: return Datum::createInteger(int(random() % 5));
    }
}

View::CriterionPtr numericalByColumn(const char *name)
{
    kyrma::ManagedPtr<tuks::v2::SimpleSortCriterion> criterion =
        kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(nullptr);
    criterion->setColumn(name);
    criterion->setComparatorType(tukt::e_NUMERICAL);
    criterion->d_direction = -1;
    return View::CriterionPtr(std::move(criterion));
}

// The strict order the other way round: the view orders plain numbers by
// it itself, the other keys through the criterion.
View::CriterionPtr descendingByColumn(const char *name)
{
    kyrma::ManagedPtr<tuks::v2::SimpleSortCriterion> criterion =
        kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(nullptr);
    criterion->setColumn(name);
    criterion->d_direction = -1;
    return View::CriterionPtr(std::move(criterion));
}

View::CriterionPtr byKeyThenId()
{
    kyrma::ManagedPtr<tuks::v2::ChainSortCriterion> chain =
        kyrma::ManagedPtrUtil::make<tuks::v2::ChainSortCriterion>(nullptr);
    // Equal keys are settled by id, descending. `Twin` gives each row an id of its own, so this
    // criterion leaves no ties for the base order to decide.
    chain->addCriterion(byColumn("key"));
    chain->addCriterion(numericalByColumn("id"));
    return View::CriterionPtr(std::move(chain));
}

// A criterion of `kind`, made twice (one for each view).
View::CriterionPtr criterionOf(int kind)
{
    // Kinds 0 to 3 are drawn by the random scripts, with 3 reaching the path criterion through the
    // default. Kind 4 is only used where a run asks for it. `Twin::sortBy` repeats this choice for
    // the second view, and the two have to stay in step.
    switch (kind) {
      case 0: return byColumn("key");
      case 1: return numericalByColumn("key");
      case 2: return byKeyThenId();
      case 4: return descendingByColumn("key");
      default: return byPath("path");
    }
}

struct Twin {
    // Holds the base that both views refer to without owning it. As the first member it is
    // destroyed last, after the views have stopped observing it.
    kyrma::ManagedPtr<TestScriptedTable> owner;
    TestScriptedTable                   *base;
    std::unique_ptr<View>                view;
    std::unique_ptr<reference::ReferenceSortView> plain;
    tukpi::TestTableObserver             viewEvents;
    tukpi::TestTableObserver             plainEvents;
    int                                  nextId = 0;
    int                                  kind   = 0;
    std::vector<Datum>                   keys;  // made here, the base keeps clones

    // A base of `rows` random rows under both views.
    Twin(std::mt19937 &random, bool consistent, int rows)
    : owner(kyrma::ManagedPtrUtil::make<TestScriptedTable>(
          nullptr, std::vector<std::string>{"key", "path", "id"}))
    , base(owner.get())
    {
        for (int i = 0; i < rows; ++i) {
            base->appendRow(randomRow(random, consistent));
        }
        view  = std::make_unique<View>(kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
        plain = std::make_unique<reference::ReferenceSortView>(
            kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
        view->appendObserver(&viewEvents);
        plain->appendObserver(&plainEvents);
    }

    ~Twin()
    {
        // The observers are declared after the views and would be destroyed before them, so they
        // are detached here first.
        view->removeObserver(&viewEvents);
        plain->removeObserver(&plainEvents);
        for (const Datum &made : keys) {
            Datum::destroy(made, nullptr);
        }
    }

    Datum newKey(std::mt19937 &random, bool consistent)
    {
        keys.push_back(randomKey(random, consistent));
        return keys.back();
    }

    void sortBy(int newKind)
    {
        kind = newKind;
        // Each view takes over its criterion, hence two separate objects. The events of both
        // installations stay recorded until the next `difference`, so the sort itself is compared
        // as well.
        view->setSortCriterion(criterionOf(kind));
        plain->setSortCriterion(kind == 0   ? reference::ReferenceSortView::CriterionPtr(byColumn("key"))
                                : kind == 1 ? reference::ReferenceSortView::CriterionPtr(numericalByColumn("key"))
                                : kind == 2 ? reference::ReferenceSortView::CriterionPtr(byKeyThenId())
                                : kind == 4 ? reference::ReferenceSortView::CriterionPtr(descendingByColumn("key"))
                                            : reference::ReferenceSortView::CriterionPtr(byPath("path")));
    }

    std::vector<Datum> randomRow(std::mt19937 &random, bool consistent)
    {
        static const char *const paths[] = {"", "a", "ab", "b", "abc"};
        // Cells are laid out by column name because the scripts move and add columns; any extra
        // column gets nil. Each key passes through `newKey`, which keeps it for destruction at the
        // end.
        std::vector<Datum> row(std::size_t(base->numColumns()), Datum::createNull());
        const int key = base->columnIndex("key"), path = base->columnIndex("path"),
                  id  = base->columnIndex("id");
        if (key >= 0) row[std::size_t(key)] = newKey(random, consistent);
        if (path >= 0) row[std::size_t(path)] = text(paths[random() % 5]);
        if (id >= 0) row[std::size_t(id)] = Datum::createInteger(nextId++);
        return row;
    }

    // A compound event: deletes of several ranges, maybe a reorder, inserts
    // of several ranges and cell updates of the key column.
    void compound(std::mt19937 &random, bool consistent, bool withMoves)
    {
        int                           rows = base->numRows();
        tukt::TableEvent              event(int(random() % 2));
        std::vector<tukt::IndexRange> deletes, inserts;
        // Each range ends at or before the start of the one drawn before, so they come out
        // disjoint and from last to first. After a delete at position 6, the next starts below 6
        // and its count is limited to end there.
        for (int cut = rows; cut > 0 && deletes.size() < 3 && random() % 2;) {
            const int position = int(random() % unsigned(cut));
            const int count    = 1 + int(random() % unsigned(std::min(3, cut - position)));
            deletes.push_back(tukt::IndexRange{position, count});
            rows -= count;
            cut = position;
        }
        event.rowDeletes = tukt::Span<tukt::IndexRange>(deletes.data(), deletes.size());
        std::vector<int> order(static_cast<std::size_t>(rows));
        std::iota(order.begin(), order.end(), 0);
        std::vector<tukt::IndexRange> ranges;
        std::vector<tukt::IndexMove>  moves;
        if (withMoves && rows > 1) {
            std::shuffle(order.begin(), order.end(), random);
            ranges = TestScriptedTable::orderRanges(order);
            moves  = TestScriptedTable::orderMoves(order);
            if (event.version == 1) {
                event.rowMoveRanges = tukt::Span<tukt::IndexRange>(ranges.data(), ranges.size());
            }
            else {
                event.rowMoves = tukt::Span<tukt::IndexMove>(moves.data(), moves.size());
            }
        }
        int added = 0;
        // Positions never increase, so the list runs from last to first, and one position may
        // occur twice. Reaching 0 ends the loop.
        for (int top = rows; inserts.size() < 3 && random() % 2;) {
            const int position = int(random() % unsigned(top + 1));
            const int count    = 1 + int(random() % 3);
            inserts.push_back(tukt::IndexRange{position, count});
            added += count;
            top = position;
            if (top == 0) {
                break;
            }
        }
        event.rowInserts = tukt::Span<tukt::IndexRange>(inserts.data(), inserts.size());
        rows += added;
        const int                    key = base->columnIndex("key");
        std::vector<tukt::CellRange> cells;
        // These ranges may overlap and come in any order, and they may cover rows that the same
        // event inserts, so the views have to cope with a row listed more than once.
        for (int k = int(random() % 4); k > 0 && rows > 0 && key >= 0; --k) {
            const int start = int(random() % unsigned(rows));
            cells.push_back(tukt::CellRange{
                start, 1 + int(random() % unsigned(std::min(4, rows - start))), key, 1});
        }
        event.cellUpdates = tukt::Span<tukt::CellRange>(cells.data(), cells.size());
        ASSERT_TRUE(base->apply(event));
        // The new rows, in the numbering after the event.
        int shift = 0;
        // Runs from the first position up and adds the rows inserted before, as the views do when
        // they number the new rows. Inserts (4, 2) (1, 3) fill rows 1 to 3 and then 4 + 3 = 7 and
        // 8.
        for (std::size_t i = inserts.size(); i-- > 0;) {
            for (int r = 0; r < inserts[i].count; ++r) {
                const std::vector<Datum> row = randomRow(random, consistent);
                for (std::size_t c = 0; c < row.size(); ++c) {
                    base->put(inserts[i].position + shift + r, int(c), row[c]);
                }
            }
            shift += inserts[i].count;
        }
        for (const tukt::CellRange &range : cells) {
            for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
                // Done after the inserted rows are filled, so a new row that is also listed here
                // ends up with the key written last.
                base->put(r, key, newKey(random, consistent));
            }
        }
        base->emit(event);
    }

    // An event of single rows as a filter's lists them: up to `count`
    // deletes and as many inserts, from the last to the first, and key
    // writes of up to `count` rows.
    void rowEdits(std::mt19937 &random, bool consistent, int count)
    {
        int              rows = base->numRows();
        tukt::TableEvent event(int(random() % 2));
        // Distinct places from the last to the first.
        const auto places = [&](int range, int most) {
            std::vector<int> all(static_cast<std::size_t>(range));
            std::iota(all.begin(), all.end(), 0);
            std::shuffle(all.begin(), all.end(), random);
            // Takes the first places of a shuffled list, so they are distinct, and sorts them from
            // last to first as the event lists them. For inserts the caller passes one place more
            // than there are rows, which allows appending.
            all.resize(std::size_t(std::min(range, most)));
            std::sort(all.rbegin(), all.rend());
            std::vector<tukt::IndexRange> ranges;
            for (const int place : all) {
                ranges.push_back(tukt::IndexRange{place, 1});
            }
            return ranges;
        };
        const std::vector<tukt::IndexRange> deletes =
            places(rows, int(random() % unsigned(count + 1)));
        rows -= int(deletes.size());
        const std::vector<tukt::IndexRange> inserts =
            places(rows + 1, int(random() % unsigned(count + 1)));
        rows += int(inserts.size());
        event.rowDeletes = tukt::Span<tukt::IndexRange>(deletes.data(), deletes.size());
        event.rowInserts = tukt::Span<tukt::IndexRange>(inserts.data(), inserts.size());
        const int                    key = base->columnIndex("key");
        std::vector<tukt::CellRange> cells;
        if (key >= 0) {
            for (const tukt::IndexRange &row : places(rows, int(random() % unsigned(count + 1)))) {
                cells.push_back(tukt::CellRange{row.position, 1, key, 1});
            }
            // Cell updates need not be ordered, so they are shuffled and the views get rows in no
            // particular sequence.
            std::shuffle(cells.begin(), cells.end(), random);
        }
        event.cellUpdates = tukt::Span<tukt::CellRange>(cells.data(), cells.size());
        ASSERT_TRUE(base->apply(event));
        int shift = 0;
        for (std::size_t i = inserts.size(); i-- > 0;) {
            const std::vector<Datum> row = randomRow(random, consistent);
            for (std::size_t c = 0; c < row.size(); ++c) {
                base->put(inserts[i].position + shift, int(c), row[c]);
            }
            ++shift;
        }
        for (const tukt::CellRange &range : cells) {
            base->put(range.rowStart, key, newKey(random, consistent));
        }
        base->emit(event);
    }

    // An event writing the keys of several ranges of rows, up to about
    // `share` of the table in all.
    void manyCells(std::mt19937 &random, bool consistent, int share)
    {
        const int rows = base->numRows();
        const int key  = base->columnIndex("key");
        if (rows == 0 || key < 0) {
            return;
        }
        tukt::TableEvent             event(int(random() % 2));
        std::vector<tukt::CellRange> cells;
        for (int c = 1 + int(random() % 6); c > 0; --c) {
            const int start = int(random() % unsigned(rows));
            // With 900 rows and a share of 1 a range covers up to 300 rows, with a share of 3 up
            // to 100. For small tables the division gives 0, and the lower bound keeps one row.
            // Ranges may overlap.
            const int most  = std::max(1, std::min(rows - start, rows / share / 3));
            cells.push_back(tukt::CellRange{start, 1 + int(random() % unsigned(most)), key, 1});
        }
        event.cellUpdates = tukt::Span<tukt::CellRange>(cells.data(), cells.size());
        ASSERT_TRUE(base->apply(event));
        for (const tukt::CellRange &range : cells) {
            for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
                base->put(r, key, newKey(random, consistent));
            }
        }
        base->emit(event);
    }

    void step(std::mt19937 &random, bool consistent)
    {
        const int rows = base->numRows();
        const int key  = base->columnIndex("key");
        // Seven of the sixteen picks fall to the default and write a single key. The rest spread
        // over row, column and compound changes, with the occasional new criterion.
        switch (random() % 16) {
          case 0:
            base->insertRows(int(random() % unsigned(rows + 1)),
                             {randomRow(random, consistent), randomRow(random, consistent)});
            break;
          case 1:
            if (rows > 0) {
                const int position = int(random() % unsigned(rows));
                base->removeRows(position, 1 + int(random() % unsigned(std::min(3, rows - position))));
            }
            break;
          case 2: {
            std::vector<int> order(static_cast<std::size_t>(rows));
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), random);
            base->moveRows(order, int(random() % 2));
            break;
          }
          case 3: {
            std::vector<int> order(static_cast<std::size_t>(base->numColumns()));
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), random);
            base->moveColumns(order, int(random() % 2));
            break;
          }
          case 4:
            if (base->numColumns() < 5) {
                base->insertColumn(int(random() % unsigned(base->numColumns() + 1)),
                                   "x" + std::to_string(nextId++));
            }
            else {
                // Picks column 0 or 1, whichever is not "key", and removes it only if its name
                // begins with x. The three columns the criteria need thus survive any script, and
                // a step may pass without a change.
                const int x = base->columnIndex("key") == 0 ? 1 : 0;
                if (base->columnInfo(x).name[0] == 'x') {
                    base->removeColumns(x, 1);
                }
            }
            break;
          case 5:
          case 6:
            compound(random, consistent, false);
            break;
          case 7:
            compound(random, consistent, true);
            break;
          case 8:
            if (random() % 8 == 0) {
                sortBy(int(random() % 4));
            }
            break;
          default:
            if (rows > 0 && key >= 0) {
                base->setCells(int(random() % unsigned(rows)), key,
                               {newKey(random, consistent)});
            }
        }
    }

    // The same events, rows and flags; an empty text when they agree.
    std::string difference() const
    {
        // Events are compared first and printed side by side, because a wrong event usually
        // explains wrong rows. The caller clears both recordings after each step, so the output
        // covers one step only.
        if (viewEvents.events() != plainEvents.events()) {
            std::ostringstream out;
            out << "events differ:";
            for (std::size_t i = 0; i < std::max(viewEvents.events().size(),
                                                 plainEvents.events().size());
                 ++i) {
                out << "\n  view  " << (i < viewEvents.events().size() ? viewEvents.events()[i] : "-")
                    << "\n  plain " << (i < plainEvents.events().size() ? plainEvents.events()[i] : "-");
            }
            return out.str();
        }
        if (view->numRows() != plain->numRows()) {
            return "row counts differ";
        }
        for (int r = 0; r < view->numRows(); ++r) {
            if (view->baseRow(r) != plain->baseRow(r)) {
                return "row " + std::to_string(r) + " differs";
            }
            if (view->isTied(r) != plain->isTied(r)) {
                return "tie flag of row " + std::to_string(r) + " differs";
            }
            // Checks the inverse array too, by going from a view row to its base row and back.
            if (view->viewRow(view->baseRow(r)) != r) {
                return "view row of base row of " + std::to_string(r);
            }
        }
        return "";
    }
};

// The printed cells of every row of `table`.
std::vector<std::string> cellsOf(const tukp::Table &table)
{
    std::vector<std::string> rows;
    kemd::ManagedDatum       buffer;
    for (int r = 0; r < table.numRows(); ++r) {
        std::ostringstream text;
        for (int c = 0; c < table.numColumns(); ++c) {
            // The buffer serves every read, so each cell is printed before the next one is
            // fetched.
            text << *table.valuePtr(&buffer, r, c) << " ";
        }
        rows.push_back(text.str());
    }
    return rows;
}

TEST(V2SortTableTransformerTest, RandomEventsMatchThePlainAlgorithmAndARebuild)
{
    const auto run = [](unsigned seed, bool consistent, int rows, int steps, int kind) {
        std::mt19937 random(seed);
        Twin         twin(random, consistent, rows);
        twin.sortBy(kind);
        for (int step = 0; step < steps; ++step) {
            twin.step(random, consistent);
            ASSERT_EQ("", twin.difference())
                << "consistent " << consistent << " seed " << seed << " step " << step;
            twin.viewEvents.clear();
            twin.plainEvents.clear();
            // A fresh sort is a valid yardstick only for consistent keys. Where comparisons
            // contradict each other, the order depends on how it came about, and agreement with
            // the plain algorithm is all that is asked.
            if (consistent && step % 10 == 0 && twin.view->isSorted()) {
                View fresh(kyrma::ManagedPtr<tukp::Table>(twin.base, nullptr, nullptr));
                fresh.setSortCriterion(criterionOf(twin.kind));
                ASSERT_EQ(cellsOf(fresh), cellsOf(*twin.view))
                    << "seed " << seed << " step " << step;
            }
        }
    };
    for (const bool consistent : {true, false}) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            // Tables of 6 to 10 rows, and all of the kinds 0 to 3 in turn. An `ASSERT` that fails
            // leaves only the lambda, so the remaining seeds still run.
            run(seed, consistent, 6 + int(seed % 5), 150, int(seed % 4));
        }
    }
    // Orders of many leaves, searched from the top of the tree while every
    // key orders consistently.
    for (const bool consistent : {true, false}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            run(100 + seed, consistent, 700, 60, seed == 3 ? 2 : 0);
        }
    }
    // Descending by the strict order, over one leaf and over many.
    for (const bool consistent : {true, false}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            run(200 + seed, consistent, seed == 3 ? 700 : 6 + int(seed), 100, 4);
        }
    }
}

// Events writing the keys of many rows at once (a large share of the table
// or a few), between the other steps, over orders of one leaf and of many:
// the same events, rows and flags as the plain algorithm, and for keys that
// order consistently what a view sorted afresh shows.
TEST(V2SortTableTransformerTest, ManyKeyWritesMatchThePlainAlgorithmAndARebuild)
{
    const auto run = [](unsigned seed, bool consistent, int rows, int kind) {
        std::mt19937 random(seed);
        Twin         twin(random, consistent, rows);
        twin.sortBy(kind);
        for (int step = 0; step < 40; ++step) {
            if (step % 4 == 3) {
                twin.step(random, consistent);
            }
            else {
                // The share varies from 1 to 40, from ranges of up to a third of the table down to
                // ranges of a row or a few.
                twin.manyCells(random, consistent, 1 + int(random() % 40));
            }
            ASSERT_EQ("", twin.difference())
                << "consistent " << consistent << " seed " << seed << " step " << step;
            twin.viewEvents.clear();
            twin.plainEvents.clear();
            if (consistent && twin.view->isSorted()) {
                View fresh(kyrma::ManagedPtr<tukp::Table>(twin.base, nullptr, nullptr));
                fresh.setSortCriterion(criterionOf(twin.kind));
                ASSERT_EQ(cellsOf(fresh), cellsOf(*twin.view))
                    << "seed " << seed << " step " << step;
            }
        }
    };
    for (const bool consistent : {true, false}) {
        for (unsigned seed = 1; seed <= 8; ++seed) {
            // Seeds 1 to 4 give 12, 21, 30 and 39 rows, seeds 5 to 8 give 600, 900, 1200 and 1500.
            const int rows = seed <= 4 ? 3 + int(seed) * 9 : int(seed) * 300 - 900;
            run(300 + seed, consistent, rows, int(seed % 4));
        }
        // Descending by the strict order.
        run(400, consistent, 40, 4);
        run(401, consistent, 900, 4);
    }
}

// Events of many single-row deletes, inserts and key writes at once (the
// rows a filter lets in and out), between the other steps, over orders of
// one leaf and of several nodes, where the new rows' places are searched
// together: the same events, rows and flags as the plain algorithm, and
// for keys that order consistently what a view sorted afresh shows.
TEST(V2SortTableTransformerTest, ManyRowEditsMatchThePlainAlgorithmAndARebuild)
{
    const auto run = [](unsigned seed, bool consistent, int rows, int kind) {
        std::mt19937 random(seed);
        Twin         twin(random, consistent, rows);
        twin.sortBy(kind);
        for (int step = 0; step < 24; ++step) {
            if (step % 3 == 2) {
                twin.step(random, consistent);
            }
            else {
                // Two of three steps are row edits with at most 60 deletes, 60 inserts and 60 key
                // writes; the third is a step of any kind, so criterion and columns may change in
                // between.
                twin.rowEdits(random, consistent, 1 + int(random() % 60));
            }
            ASSERT_EQ("", twin.difference())
                << "consistent " << consistent << " seed " << seed << " step " << step;
            twin.viewEvents.clear();
            twin.plainEvents.clear();
            if (consistent && step % 4 == 0 && twin.view->isSorted()) {
                View fresh(kyrma::ManagedPtr<tukp::Table>(twin.base, nullptr, nullptr));
                fresh.setSortCriterion(criterionOf(twin.kind));
                ASSERT_EQ(cellsOf(fresh), cellsOf(*twin.view))
                    << "seed " << seed << " step " << step;
            }
        }
    };
    for (const bool consistent : {true, false}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            // Seeds 1 and 2 give 20 and 40 rows, seeds 3 to 6 give 1500, 3000, 4500 and 6000.
            const int rows = seed <= 2 ? 20 * int(seed) : 1500 * int(seed) - 3000;
            run(500 + seed, consistent, rows, seed == 5 ? 2 : int(seed % 2));
        }
    }
}

// Events of row edits whose new and rewritten rows number from none to a
// few hundred, either side of how many rows the view looks up together
// before it reads their cells (beyond that it walks the base order), over
// orders of several nodes: the same events, rows and flags as the plain
// algorithm, and for keys that order consistently what a view sorted
// afresh shows.
TEST(V2SortTableTransformerTest, RowEditsOfFewAndManyRowsMatchThePlainAlgorithmAndARebuild)
{
    const auto run = [](unsigned seed, bool consistent, int rows, int kind) {
        std::mt19937 random(seed);
        Twin         twin(random, consistent, rows);
        twin.sortBy(kind);
        for (int step = 0; step < 16; ++step) {
            if (step % 4 == 3) {
                twin.step(random, consistent);
            }
            else {
                // Up to twice `count` rows reread: the inserts and the
                // key writes.
                const int count = step % 2 == 0 ? 1 + int(random() % 40)
                                                : 120 + int(random() % 180);
                // Steps 0 and 2 of every four use counts of 1 to 40, step 1 uses 120 to 299, and
                // step 3 is the mixed step above.
                twin.rowEdits(random, consistent, count);
            }
            ASSERT_EQ("", twin.difference())
                << "consistent " << consistent << " seed " << seed << " step " << step;
            twin.viewEvents.clear();
            twin.plainEvents.clear();
            if (consistent && twin.view->isSorted()) {
                View fresh(kyrma::ManagedPtr<tukp::Table>(twin.base, nullptr, nullptr));
                fresh.setSortCriterion(criterionOf(twin.kind));
                ASSERT_EQ(cellsOf(fresh), cellsOf(*twin.view))
                    << "seed " << seed << " step " << step;
            }
        }
    };
    for (const bool consistent : {true, false}) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            run(900 + seed, consistent, 800 * int(seed), int(seed % 4));
        }
    }
}

// Reads an observer makes while the view's event is delivered: every base
// row of the view from the last row up (no read follows the one before),
// then every cell in order.
class ReadingObserver : public tukp::TableObserver {
  public:
    explicit ReadingObserver(const View *view)
    : d_view_p(view)
    {}

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &) override
    {
        // Keeps the reading of the latest event only. If a step emits nothing, the reading before
        // it stays, and it still describes the view.
        d_bases.clear();
        for (int r = d_view_p->numRows(); r-- > 0;) {
            d_bases.push_back(d_view_p->baseRow(r));
        }
        // The rows were collected from the last up, so they are turned round to be compared with a
        // list in view order.
        std::reverse(d_bases.begin(), d_bases.end());
        d_cells = cellsOf(*d_view_p);
    }

    std::vector<int>         d_bases;
    std::vector<std::string> d_cells;

  private:
    const View *d_view_p;
};

// Events of row edits read back inside the event, as an aggregation over
// the view reads the rows it was told of: the same base rows as the plain
// algorithm and, for keys that order consistently, the cells of a view
// sorted afresh; the reads after the event agree too.
TEST(V2SortTableTransformerTest, ReadsDuringRowEditsMatchThePlainAlgorithmAndARebuild)
{
    const auto run = [](unsigned seed, bool consistent, int rows, int kind) {
        std::mt19937    random(seed);
        Twin            twin(random, consistent, rows);
        ReadingObserver reader(twin.view.get());
        twin.sortBy(kind);
        // Attached after the sort, so it sees the events of the steps only. The first step is a
        // row edit, which fills the reader before its contents are compared for the first time.
        twin.view->appendObserver(&reader);
        for (int step = 0; step < 30; ++step) {
            if (step % 3 == 2) {
                twin.step(random, consistent);
            }
            else {
                twin.rowEdits(random, consistent, 1 + int(random() % 12));
            }
            ASSERT_EQ("", twin.difference())
                << "consistent " << consistent << " seed " << seed << " step " << step;
            twin.viewEvents.clear();
            twin.plainEvents.clear();
            if (!twin.view->isSorted()) {
                continue;
            }
            std::vector<int> bases;
            for (int r = 0; r < twin.plain->numRows(); ++r) {
                bases.push_back(twin.plain->baseRow(r));
            }
            // Compares what was read during the event with the plain algorithm's rows after it. A
            // view that finished its order only after notifying would fail here, even though its
            // later reads are right.
            ASSERT_EQ(bases, reader.d_bases) << "seed " << seed << " step " << step;
            ASSERT_EQ(cellsOf(*twin.view), reader.d_cells)
                << "seed " << seed << " step " << step;
            if (consistent) {
                View fresh(kyrma::ManagedPtr<tukp::Table>(twin.base, nullptr, nullptr));
                fresh.setSortCriterion(criterionOf(twin.kind));
                ASSERT_EQ(cellsOf(fresh), reader.d_cells)
                    << "seed " << seed << " step " << step;
            }
        }
        // The reader is destroyed before `twin`, so it has to be detached from the view while both
        // exist.
        twin.view->removeObserver(&reader);
    };
    for (const bool consistent : {true, false}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            run(700 + seed, consistent, 5 + 40 * int(seed), int(seed % 4));
        }
    }
}

// Reads an observer makes of the rows the view's event reports, the way
// an aggregation over the view makes them: the inserted rows from the last
// up and the rows of the cell updates, every cell of each, one cell at a
// time (rarely the read after the one before).  Each cell read is kept
// with its row and column.
class ReportedRowsReader : public tukp::TableObserver {
  public:
    struct Read {
        // A view row in the numbering after the event, which is why it can be looked up again once
        // the event is over.
        int         row;
        int         column;
        std::string text;
    };

    explicit ReportedRowsReader(const View *view)
    : d_view_p(view)
    {}

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        for (std::size_t i = event.rowInserts.size(); i-- > 0;) {
            const tukt::IndexRange &range = event.rowInserts[i];
            for (int r = range.position + range.count; r-- > range.position;) {
                readRow(r);
            }
        }
        for (const tukt::CellRange &cells : event.cellUpdates) {
            for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                readRow(r);
            }
        }
    }

    std::vector<Read> d_reads;

  private:
    void readRow(int row)
    {
        // Rows outside the view are skipped, so every entry kept in `d_reads` can be read again
        // from the other views.
        if (row < 0 || row >= d_view_p->numRows()) {
            return;
        }
        kemd::ManagedDatum buffer;
        for (int c = d_view_p->numColumns(); c-- > 0;) {
            std::ostringstream text;
            text << *d_view_p->valuePtr(&buffer, row, c);
            d_reads.push_back(Read{row, c, text.str()});
        }
    }

    const View *d_view_p;
};

// Events of row edits whose reported rows are read inside the event, cell
// by cell in no particular order (as an aggregation over the view reads
// the rows it was told of), with events of few and of many new and
// rewritten rows, either side of how many placed rows the view keeps at
// hand for such reads, over orders below and above the size from which it
// keeps them: every cell read agrees with the plain algorithm's cell at
// that row and column once the event is through, and for keys that order
// consistently with a view sorted afresh.
TEST(V2SortTableTransformerTest, ScatteredReadsOfReportedRowsMatchThePlainAlgorithmAndARebuild)
{
    const auto run = [](unsigned seed, bool consistent, int rows, int kind) {
        std::mt19937       random(seed);
        Twin               twin(random, consistent, rows);
        ReportedRowsReader reader(twin.view.get());
        twin.sortBy(kind);
        twin.view->appendObserver(&reader);
        for (int step = 0; step < 24; ++step) {
            // Reads pile up over all events of a step, so the list is emptied before the step and
            // not inside the observer.
            reader.d_reads.clear();
            if (step % 4 == 3) {
                twin.step(random, consistent);
            }
            else {
                const int count = step % 2 == 0 ? 1 + int(random() % 30)
                                                : 100 + int(random() % 200);
                twin.rowEdits(random, consistent, count);
            }
            ASSERT_EQ("", twin.difference())
                << "consistent " << consistent << " seed " << seed << " step " << step;
            twin.viewEvents.clear();
            twin.plainEvents.clear();
            if (!twin.view->isSorted()) {
                continue;
            }
            std::unique_ptr<View> fresh;
            if (consistent) {
                fresh = std::make_unique<View>(
                    kyrma::ManagedPtr<tukp::Table>(twin.base, nullptr, nullptr));
                fresh->setSortCriterion(criterionOf(twin.kind));
            }
            kemd::ManagedDatum buffer;
            for (const ReportedRowsReader::Read &read : reader.d_reads) {
                std::ostringstream plain;
                // The expected cell is read after the event and the recorded one was read during
                // it, so this holds only if the view already answers from its final state while it
                // notifies.
                plain << *twin.plain->valuePtr(&buffer, read.row, read.column);
                ASSERT_EQ(plain.str(), read.text) << "seed " << seed << " step " << step
                                                  << " row " << read.row << " column "
                                                  << read.column;
                if (fresh) {
                    std::ostringstream rebuilt;
                    rebuilt << *fresh->valuePtr(&buffer, read.row, read.column);
                    ASSERT_EQ(rebuilt.str(), read.text)
                        << "seed " << seed << " step " << step << " row " << read.row;
                }
            }
        }
        twin.view->removeObserver(&reader);
    };
    for (const bool consistent : {true, false}) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            // Seeds 1 and 2 give 530 and 1030 rows. Seeds 3 and 4 lie 300 and 400 rows above the
            // view's own threshold, so they follow that constant if its value is changed.
            const int rows = seed <= 2 ? 30 + 500 * int(seed)
                                       : View::k_PLACED_ROWS_FROM + 100 * int(seed);
            run(1100 + seed, consistent, rows, int(seed % 4));
        }
    }
}

}  // namespace
}  // namespace tukx_v2sorttabletransformer_t
