/*
 * Translates column indexes, cell values and events between a base table and a view showing a
 * chosen list of its columns. resolveColumns looks the selections up in the base and fills the
 * tables the rest reads: d_columns leads from a view column to its base column, while
 * d_viewColumnsByBase and d_soleViewColumns lead back. Reads and writes go down through d_columns;
 * cell updates come up through the reverse maps. When the base's columns change, the tables are
 * rebuilt first, and matchColumns then compares them with the old ones to find what to report.
 * Short paths for one cell, one column or unshifted windows precede the general ones and must give
 * equal results.
 */
#include <tukx_columnselecttabletransformer.h>

#include <tukpi_chainshape.h>

#include <tukxi_cellupdateset.h>
#include <tukxi_cellupdateutil.h>
#include <tukxi_moveformutil.h>
#include <tukxi_rowpermutation.h>
#include <tukxi_viewmapping.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kivl_log.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.ColumnSelectTableTransformer");

}  // namespace

// ---------------------------------------------------------------------------
// ColumnSelectTableTransformer_Selection

ColumnSelectTableTransformer_Selection::ColumnSelectTableTransformer_Selection(
    std::string_view  sourceName,
    std::string_view  aliasName,
    kyrma::Allocator *basicAllocator)
: source(sourceName, kyrma::DefaultAllocator::orDefault(basicAllocator))
, alias(aliasName, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// ---------------------------------------------------------------------------
// ColumnSelectTableTransformer_Column

ColumnSelectTableTransformer_Column::ColumnSelectTableTransformer_Column(
    kyrma::Allocator *basicAllocator)
: info(basicAllocator)
{
}

ColumnSelectTableTransformer_Column::ColumnSelectTableTransformer_Column(
    const ColumnSelectTableTransformer_Column &original,
    kyrma::Allocator                          *basicAllocator)
: baseColumn(original.baseColumn)
, missing(original.missing)
, info(original.info, basicAllocator)
, aliased(original.aliased)
{
}

// ---------------------------------------------------------------------------
// ColumnSelectTableTransformer

ColumnSelectTableTransformer::ColumnSelectTableTransformer(
    kyrma::Allocator              *basicAllocator,
    kyrma::ManagedPtr<tukp::Table> base)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_selections(allocator())
, d_columns(allocator())
, d_viewColumnsByBase(allocator())
, d_soleViewColumns(allocator())
, d_nil(kemd::Datum::createNull())
, d_columnIndexByName(allocator())
{
    if (!d_base) {
        KIVL_LOGF_ERROR(
            "a column-select view was given no base table: it shows none");
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    enableBaseCells();
    setChainKind(k_CHAIN_KIND);
    d_base->appendObserver(this);
    try {
        resolveColumns();
    }
    catch (...) {
        // No destructor runs: a base that outlives the view must not keep
        // it as an observer.
        d_base->removeObserver(this);
        throw;
    }
}

ColumnSelectTableTransformer::~ColumnSelectTableTransformer()
{
    // The base may have other owners of its observer list's attention after this view is gone, so
    // the view leaves that list while d_base still points to the table; after the reset there
    // would be nothing to call.
    d_base->removeObserver(this);
    d_base.reset();
}

const tukp::TableStatistics *ColumnSelectTableTransformer::statistics() const
{
    // Counts that a filter below still holds are added before the base class hands out the
    // counters, otherwise the caller would read totals that lag behind.
    d_heldCounts.settle();
    return TableTransformerPartialImp::statistics();
}

void ColumnSelectTableTransformer::removeObserver(tukp::TableObserver *observer)
{
    d_heldCounts.settle();
    TableTransformerPartialImp::removeObserver(observer);
}

bool ColumnSelectTableTransformer::isInRange(int row, int column) const
{
    // Only the checked accessors call this. The unchecked ones index d_columns directly, so their
    // callers must pass a valid column.
    return row >= 0 && row < numRows() && column >= 0 && column < numColumns();
}

// Rebuilds the column tables from d_selections and the base's present columns. The old d_columns
// is lost here, so a caller that wants to compare swaps it out first, as setSelection and
// mapSelectedEvent do.
void ColumnSelectTableTransformer::resolveColumns()
{
    // The column a base column is shown at is part of a chain's shape.
    tukpi::ChainShape::Change change;
    d_columns.clear();
    d_columnIndexByName.clear();
    d_viewColumnsByBase.clear();
    d_soleViewColumns.clear();
    d_ownColumns          = 0;
    const int baseColumns = d_base->numColumns();
    // Without selections d_columns becomes the identity, so cell access needs no special case. The
    // name index and both reverse maps stay empty: columnIndex asks the base instead, and
    // soleViewColumn answers k_SHOWN_AGAIN for any column, which turns the single-column short
    // cuts off.
    if (d_selections.empty()) {
        d_columns.reserve(baseColumns);
        for (int i = 0; i < baseColumns; ++i) {
            Column &column    = d_columns.emplace_back();
            column.baseColumn = i;
            column.info       = d_base->columnInfo(i);
        }
        d_ownColumns = baseColumns;
        return;
    }
    d_viewColumnsByBase.resize(baseColumns);
    d_columns.reserve(d_selections.size());
    for (const Selection &selection : d_selections) {
        const int view   = int(d_columns.size());
        Column   &column = d_columns.emplace_back();
        const int base   = d_base->columnIndex(selection.source);
        // The index is used on d_viewColumnsByBase just below, which has baseColumns entries, so
        // anything outside that range is treated as a missing column.
        if (base >= 0 && base < baseColumns) {
            column.baseColumn = base;
            column.info       = d_base->columnInfo(base);
            // View columns are resolved in ascending order, so the list of a base column shown
            // several times is ascending too.
            d_viewColumnsByBase[base].push_back(view);
        }
        else {
            column.missing   = true;
            column.info.name = selection.source;
            column.info.type = tukp::ColumnType::e_UNKNOWN;
        }
        if (!selection.alias.empty()) {
            column.info.name = selection.alias;
            column.aliased   = true;
        }
        // emplace leaves an existing key alone, so when two view columns share a name the leftmost
        // one is found by columnIndex. The key is the final name: with an alias, the source name
        // no longer finds the column.
        d_columnIndexByName.emplace(column.info.name, view);
    }
    d_soleViewColumns.reserve(d_viewColumnsByBase.size());
    // With base columns a, b, c and the selections b, b, c, the lists are {}, {0, 1} and {2},
    // which gives k_NOT_SHOWN, k_SHOWN_AGAIN and 2.
    for (const std::pmr::vector<int> &shown : d_viewColumnsByBase) {
        d_soleViewColumns.push_back(shown.empty()      ? k_NOT_SHOWN
                                    : shown.size() == 1 ? shown[0]
                                                        : k_SHOWN_AGAIN);
    }
    // Counts the leading run only. Selections of the base columns 0, 1, 3 give 2; selections of 1,
    // 0 give 0. A missing column ends the run, since its baseColumn means nothing.
    while (d_ownColumns < int(d_columns.size()) && !d_columns[d_ownColumns].missing
           && d_columns[d_ownColumns].baseColumn == d_ownColumns) {
        ++d_ownColumns;
    }
}

void ColumnSelectTableTransformer::matchColumns(
    std::pmr::vector<int>       *oldIndexes,
    std::pmr::vector<int>       *changed,
    const Columns               &old,
    const std::pmr::vector<int> &moved,
    const std::pmr::vector<int> *oldBaseOf,
    kyrma::Allocator            *scratch) const
{
    // Equal names keep their order, so the k-th column of a name matches
    // the k-th old column of that name.
    std::pmr::multimap<std::string_view, int> byName(scratch);
    for (std::size_t i = 0; i < old.size(); ++i) {
        // The keys are views into the names held by old, so old must stay unchanged while the map
        // is in use.
        byName.emplace(std::string_view(old[i].info.name), int(i));
    }
    oldIndexes->assign(d_columns.size(), -1);
    for (std::size_t c = 0; c < d_columns.size(); ++c) {
        const Column &now   = d_columns[c];
        const auto    found = byName.find(std::string_view(now.info.name));
        if (found == byName.end()) {
            continue;
        }
        const int index = found->second;
        // A matched old column is taken out so that it serves one current column at most. With two
        // old columns named x and three current ones, two are paired and the third keeps -1, which
        // marks it as new.
        byName.erase(found);
        (*oldIndexes)[c]    = index;
        const Column &was   = old[index];
        bool          same  = false;
        // Two missing columns both read nil, so nothing visible changed. Going from missing to
        // bound, or back, changes the whole column.
        if (now.missing || was.missing) {
            same = now.missing && was.missing;
        }
        else {
            same = now.baseColumn == was.baseColumn
                   || std::binary_search(moved.begin(), moved.end(),
                                         now.baseColumn);
            // A column that now shows another base column than before has
            // changed, whatever positions the moves touched.
            if (same && oldBaseOf) {
                // If base columns 0 and 1 swap places, a view column that went from 0 to 1 finds
                // oldBaseOf[1] == 0, its former base column, and is left unreported. If the base
                // column at 2 was replaced by a new one at 2, oldBaseOf[2] is -1 and the view
                // column counts as changed although its index is the same.
                same = (*oldBaseOf)[now.baseColumn] == was.baseColumn;
            }
        }
        if (!same) {
            changed->push_back(int(c));
        }
    }
}

void ColumnSelectTableTransformer::setSelection(const Selection *selections,
                                                int              count)
{
    instrumentor()->begin("setSelection");
    tukp::InstrumentorGuard scope(instrumentor());
    tukp::ProcessingTimer   timer(tukp::ProcessingTimer::e_SELF,
                                  timingStatistics());
    kemma::LocalSequentialAllocator<6144> scratch(allocator());
    Columns                               old(allocator());
    // Keeps the previous resolution for the comparison and leaves d_columns empty for the new one.
    // Both vectors use the view's allocator, which matters because swapping pmr vectors with
    // unequal memory resources is undefined.
    old.swap(d_columns);
    d_selections.clear();
    for (int i = 0; i < count; ++i) {
        d_selections.push_back(selections[i]);
    }
    resolveColumns();

    std::pmr::vector<int> oldIndexes(&scratch);
    std::pmr::vector<int> changed(&scratch);
    // The base itself did not change, so there are no moved base columns and no old base indexes
    // to pass: a different baseColumn then really means a different column.
    matchColumns(&oldIndexes, &changed, old, std::pmr::vector<int>(&scratch),
                 nullptr, &scratch);
    tukt::TableEventBuilder builder(0, &scratch);
    tukxi::RowPermutation   permutation(&scratch);
    // Old columns that no entry refers to become deletes, and entries of -1 become inserts. Going
    // from the selections a, b to b, c gives oldIndexes {1, -1}: a is deleted, c is inserted, and
    // b needs no cell update.
    permutation.setMapping(int(old.size()), oldIndexes);
    permutation.addDeletes(&builder.columnDeletes);
    permutation.addMoves(&builder.columnMoves);
    permutation.addInserts(&builder.columnInserts);
    tukxi::CellUpdateSet cells(&scratch);
    const int            rows = numRows();
    for (int c : changed) {
        // The index is the column's place in the new selection. Inserted columns are not in
        // changed, because matchColumns skips names it cannot pair; the insert alone announces
        // them.
        cells.add(tukt::CellRange{0, rows, c, 1});
    }
    cells.collectUpdates(&builder.cellUpdates);
    // Setting an equivalent list again ends here, with the tables rebuilt but observers not
    // called.
    if (builder.isEmpty()) {
        return;
    }
    tukt::TableEvent event;
    builder.event(&event);
    emitProcessEvent(event);
}

bool ColumnSelectTableTransformer::mapSelectedEvent(
    tukt::TableEventBuilder *builder,
    const tukt::TableEvent  &event,
    kyrma::Allocator        *scratch)
{
    tukxi::CellUpdateSet cells(scratch);
    const int            rows = numRows();
    if (event.changesColumns()) {
        Columns old(allocator());
        old.swap(d_columns);
        resolveColumns();

        // Where every base column came from, and which ones moved.
        const int oldBaseColumns =
            d_base->numColumns() - event.columnCountChange();
        tukxi::ViewMapping mapping(scratch);
        mapping.reset(0, oldBaseColumns);
        mapping.applyColumnChanges(event);
        std::pmr::vector<int> oldBaseOf(scratch);
        // The mapping began as the identity over the old base columns, so after the event's
        // changes it yields, for a current base column, the index it had before, or -1 if it is
        // new.
        mapping.columns().toIndexes(&oldBaseOf);
        std::pmr::vector<int> moved(scratch);
        // Inserts and deletes shift indexes too, but without a move the list stays empty.
        // Inserting a base column at 0 then takes a view column from base 0 to base 1, which
        // matchColumns reports as changed, so the column is updated whole.
        if (!event.columnMoves.empty() || !event.columnMoveRanges.empty()) {
            for (std::size_t i = 0; i < oldBaseOf.size(); ++i) {
                if (oldBaseOf[i] != -1 && oldBaseOf[i] != int(i)) {
                    moved.push_back(oldBaseOf[i]);
                }
            }
            // matchColumns searches this list with binary_search, which needs it sorted.
            std::sort(moved.begin(), moved.end());
        }
        std::pmr::vector<int> oldIndexes(scratch);
        std::pmr::vector<int> changed(scratch);
        matchColumns(&oldIndexes, &changed, old, moved, &oldBaseOf, scratch);
        // The view's columns are its selections: a re-bound column, and one
        // that no old column of its name matched, is reported whole.
        for (int c : changed) {
            cells.add(tukt::CellRange{0, rows, c, 1});
        }
        // Unlike setSelection, this path reports no column inserts, so a column without an old
        // counterpart has to be covered by a cell update.
        for (std::size_t c = 0; c < oldIndexes.size(); ++c) {
            if (oldIndexes[c] == -1) {
                cells.add(tukt::CellRange{0, rows, int(c), 1});
            }
        }
    }
    const int                          baseColumns = int(d_viewColumnsByBase.size());
    std::pmr::vector<tukt::CellRange> &mapped      = builder->cellUpdates;
    // The short path builds the final list itself, so it is taken only while there are no
    // whole-column updates to merge with. It may succeed with nothing to show, when the base
    // column is not selected; the result is then not called a band.
    if (cells.isEmpty() && mapped.empty()
        && mapColumnBand(&mapped, event.cellUpdates, event.isCellBand())) {
        return !mapped.empty();
    }
    mapped.reserve(mapped.size() + event.cellUpdates.size());  // a column each, mostly
    for (const tukt::CellRange &range : event.cellUpdates) {
        const int first = std::max(range.columnStart, 0);
        // The end is computed in 64 bits because start plus count may exceed the int range, for
        // instance a start of 2 with a count of INT_MAX. The clamp then keeps the index inside
        // d_viewColumnsByBase.
        const int last  = int(std::min<std::int64_t>(
            std::int64_t(range.columnStart) + range.columnCount, baseColumns));
        for (int b = first; b < last; ++b) {
            // One rectangle is made per view column: an update of base columns 1 and 2, with 1
            // shown at view columns 0 and 3 and 2 not shown, becomes two rectangles, at 0 and 3.
            for (int v : d_viewColumnsByBase[b]) {
                mapped.push_back(tukt::CellRange{range.rowStart, range.rowCount, v, 1});
            }
        }
    }
    // Rectangles of one view column need no set when nothing else came.
    if (cells.isEmpty()
        && ((mapped.size() == 1 && mapped[0].rowCount > 0)
            || (mapped.size() > 1 && tukxi::CellUpdateUtil::normalizeColumnBand(&mapped)))) {
        return false;
    }
    // Overlapping or unordered rectangles, or ones that join whole-column updates, are merged by
    // the set. They are copied into it first because mapped is the same vector that collectUpdates
    // is given below.
    for (const tukt::CellRange &rectangle : mapped) {
        cells.add(rectangle);
    }
    cells.collectUpdates(&builder->cellUpdates);
    return false;
}

int ColumnSelectTableTransformer::bandViewColumn(tukt::Span<tukt::CellRange> cells,
                                                 bool                        band) const
{
    // Only the first rectangle is looked up; the pass further down confirms that the others lie in
    // the same column. An empty list or a wider first rectangle is declined at once.
    const int shown = cells.empty() || cells[0].columnCount != 1
                          ? k_SHOWN_AGAIN
                          : soleViewColumn(cells[0].columnStart);
    if (shown == k_SHOWN_AGAIN || band) {
        // In a band every rectangle has the first one's column, rows
        // ascending apart.
        return shown;
    }
    // One pass without branches on the data, as normalising checks.
    const int    column      = cells[0].columnStart;
    bool         other       = false, joins = false;
    // Starting one row before the first rectangle keeps that rectangle from counting as joined to
    // a predecessor. The 64-bit type leaves room for this and for the row ends.
    std::int64_t previousEnd = std::int64_t(cells[0].rowStart) - 1;
    for (const tukt::CellRange &range : cells) {
        other |= (range.columnStart != column) | (range.columnCount != 1) | (range.rowCount <= 0);
        // Touching counts as joining, since normalising would merge such rectangles. Rows 0 and 1
        // followed by a start at 2 give 2 <= 2 and are declined; a start at 3 is apart.
        joins |= range.rowStart <= previousEnd;
        previousEnd = std::int64_t(range.rowStart) + range.rowCount;
    }
    return other || joins ? k_SHOWN_AGAIN : shown;
}

bool ColumnSelectTableTransformer::mapColumnBand(std::pmr::vector<tukt::CellRange> *mapped,
                                                 tukt::Span<tukt::CellRange>        cells,
                                                 bool                               band) const
{
    const int view = bandViewColumn(cells, band);
    if (view == k_SHOWN_AGAIN) {
        return false;
    }
    // For k_NOT_SHOWN nothing is appended but the answer is still true: the cells are fully dealt
    // with, as none of them is visible.
    if (view >= 0) {
        mapped->reserve(cells.size());
        for (const tukt::CellRange &range : cells) {
            tukxi::CellUpdateUtil::append(mapped, range.rowStart, range.rowCount, view, 1);
        }
    }
    return true;
}

bool ColumnSelectTableTransformer::showsOwnColumns(tukt::Span<tukp::CellWindow> windows) const
{
    // Mostly all are (a view of the base's first columns): a branch each
    // that is always taken alike.
    const unsigned own = unsigned(d_ownColumns);
    for (const tukp::CellWindow &window : windows) {
        // A negative column turns into a large unsigned number and fails the first test. The room
        // left is found by subtraction so that no sum can overflow: with 3 own columns, a window
        // of 3 columns from 1 fails because 3 > 2.
        if (unsigned(window.column) >= own || window.columnCount <= 0
            || unsigned(window.columnCount) > own - unsigned(window.column)) {
            return false;
        }
    }
    return true;
}

void ColumnSelectTableTransformer::emitOneRectangle(const tukt::CellRange &cells)
{
    tukt::TableEvent out;
    // A rectangle without rows is sent to the general part, where the loop does not run, and so
    // ends as an event without cells.
    const int shown = cells.columnCount == 1 && cells.rowCount > 0
                          ? soleViewColumn(cells.columnStart)
                          : k_SHOWN_AGAIN;
    if (shown != k_SHOWN_AGAIN) {
        // One base column shown once (or not at all): one rectangle.
        tukt::CellRange rectangle;
        if (shown != k_NOT_SHOWN) {
            // The event holds a span, not a copy, so the rectangle is declared outside this block
            // to live until the event has been emitted.
            rectangle = tukt::CellRange{cells.rowStart, cells.rowCount, shown, 1};
            out.cellUpdates = tukt::Span<tukt::CellRange>(&rectangle, 1);
        }
        emitProcessEvent(out);
        return;
    }
    // The view columns of the rectangle's base columns, in runs: what the
    // cell-update set of its one band of rows would hand back.
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<int>                 columns(&scratch);
    const int             baseColumns = int(d_viewColumnsByBase.size());
    const int             first       = std::max(cells.columnStart, 0);
    const int             last        = int(std::min<std::int64_t>(
        std::int64_t(cells.columnStart) + cells.columnCount, baseColumns));
    for (int b = first; b < last && cells.rowCount > 0; ++b) {
        columns.insert(columns.end(), d_viewColumnsByBase[std::size_t(b)].begin(),
                       d_viewColumnsByBase[std::size_t(b)].end());
    }
    // The lists come in base order and have to be sorted for runs to form. If base column 0 is
    // shown at 0 and 2 and base column 1 at 1, the collected 0, 2, 1 become 0, 1, 2 and then one
    // rectangle of three columns.
    std::sort(columns.begin(), columns.end());
    std::pmr::vector<tukt::CellRange> rectangles(&scratch);
    for (const int column : columns) {
        if (!rectangles.empty()) {
            tukt::CellRange &run = rectangles.back();
            if (column <= run.columnStart + run.columnCount) {
                run.columnCount =
                    std::max(run.columnCount, column + 1 - run.columnStart);
                continue;
            }
        }
        rectangles.push_back(tukt::CellRange{cells.rowStart, cells.rowCount, column, 1});
    }
    out.cellUpdates = rectangles;
    emitProcessEvent(out);
}

// Each path below emits exactly one event for the base's event, even when no cell of it is
// visible. The tests run from the cheapest case to the general one, which alone copies the event
// into a builder.
void ColumnSelectTableTransformer::processEvent(const tukp::Table *,
                                                const tukt::TableEvent &event)
{
    setPending(false);
    ProcessEventScope processing(this, event);

    if (event.isEmpty()) {
        // Nothing to map (a write the view below did not show): what the
        // builder would give, without it.
        emitProcessEvent(tukt::TableEvent());
        return;
    }
    // Needs selections, because without them d_viewColumnsByBase is empty and emitOneRectangle
    // would find no columns. Any row or column change also rules it out, as only the cells are
    // passed on.
    if (!d_selections.empty() && event.cellUpdates.size() == 1
        && !event.changesColumns() && event.rowDeletes.empty()
        && event.rowMoveRanges.empty() && event.rowMoves.empty()
        && event.rowInserts.empty()) {
        emitOneRectangle(event.cellUpdates[0]);
        return;
    }
    // Lying in the leading run is not enough: with the selections a, b, a the run is 2 long, yet
    // column 0 is shown again at 2. bandViewColumn then returns k_SHOWN_AGAIN, the comparison
    // fails, and the general path reports both places.
    if (!d_selections.empty() && !event.changesColumns() && event.rowDeletes.empty()
        && event.rowMoveRanges.empty() && event.rowMoves.empty() && event.rowInserts.empty()
        && !event.cellUpdates.empty() && event.cellUpdates[0].columnStart >= 0
        && event.cellUpdates[0].columnStart < d_ownColumns
        && bandViewColumn(event.cellUpdates, event.isCellBand())
               == event.cellUpdates[0].columnStart) {
        // Cells of one column that the view shows at its own index (the
        // writes of a transaction): the base's rectangles are the view's,
        // a column band as they were found to be.
        tukt::TableEvent out;
        // Borrows the base event's rectangles without copying; they stay valid because the event
        // is emitted before this call returns.
        out.cellUpdates = event.cellUpdates;
        out.markCellBand();
        emitProcessEvent(out);
        return;
    }
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder builder(0, &scratch);
    // Brings over the row parts as well, which stay in the builder in both cases below. Only the
    // column parts and the cells depend on the selections.
    tukxi::MoveFormUtil::toTripleForm(event, &builder);
    bool band = false;  // the cells built
    if (d_selections.empty()) {
        if (event.changesColumns()) {
            // The view's columns are the base's own here, so the column changes pass through
            // unaltered and just the identity table and d_ownColumns need renewing.
            resolveColumns();
        }
    }
    else {
        // The selection decides the columns and cells the view shows.
        builder.columnDeletes.clear();
        builder.columnMoves.clear();
        builder.columnInserts.clear();
        // mapSelectedEvent reads the rectangles from the event and writes view columns here. Left
        // in place, the base's rectangles would be mixed with the mapped ones and would also block
        // its short path, which requires an empty list.
        builder.cellUpdates.clear();
        band = mapSelectedEvent(&builder, event, &scratch);
    }
    tukt::TableEvent out;
    builder.event(&out);
    if (band) {
        out.markCellBand();
    }
    emitProcessEvent(out);
}

bool ColumnSelectTableTransformer::takeBaseCell(int                       row,
                                                int                       column,
                                                const tukpi::CellSource &source)
{
    return takeChainedCell(row, column, source);
}

bool ColumnSelectTableTransformer::takeEmptyEvent()
{
    return takeChainedEmptyEvent();
}

// ---- the table protocol

void ColumnSelectTableTransformer::setValue(int                row,
                                            int                column,
                                            const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    const Column &entry = d_columns[column];
    // A write to a missing column is dropped without a sign to the caller; setValueChecked is the
    // variant that reports it.
    if (!entry.missing) {
        d_base->setValue(row, entry.baseColumn, value);
    }
}

int ColumnSelectTableTransformer::setValueChecked(tukp::TableError  *error,
                                                  int                row,
                                                  int                column,
                                                  const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    // The range test comes before d_columns is indexed. Callers can tell the refusals apart: -1
    // for a cell outside the view, -2 for a missing column; any other outcome is the base's.
    if (!isInRange(row, column)) {
        return -1;
    }
    const Column &entry = d_columns[column];
    if (entry.missing) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer,
                      "Unable to set cell at (%d, %d) in this ColumnSelectView "
                      "since this column is mapped to a non-existent column "
                      "in the base table!",
                      row, column);
        return error->refuse(this, -2, buffer);
    }
    return d_base->setValueChecked(error, row, entry.baseColumn, value);
}

int ColumnSelectTableTransformer::numRows() const
{
    return d_base->numRows();
}

int ColumnSelectTableTransformer::numColumns() const
{
    if (d_selections.empty()) {
        return d_base->numColumns();
    }
    return int(d_columns.size());
}

void ColumnSelectTableTransformer::getValue(kemd::ManagedDatum *result,
                                            int                 row,
                                            int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    // Gives valuePtr a place to build a value in; the result is assigned before the buffer goes
    // away. As valuePtr counts itself, one call here adds to both counters, whereas
    // getValueChecked adds to getValueCount alone.
    kemd::ManagedDatum buffer(result->allocator());
    result->assign(*valuePtr(&buffer, row, column));
}

int ColumnSelectTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                                  int                 row,
                                                  int column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    if (!isInRange(row, column)) {
        return -1;
    }
    const Column &entry = d_columns[column];
    if (entry.missing) {
        // A missing column is a legitimate nil cell, so the read succeeds with 0 rather than
        // failing.
        result->assign(d_nil);
        return 0;
    }
    return d_base->getValueChecked(result, row, entry.baseColumn);
}

const kemd::Datum *ColumnSelectTableTransformer::valuePtr(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    const Column &entry = d_columns[column];
    if (entry.missing) {
        // Points to the view's own nil, not into the buffer, so it stays valid as long as the view
        // does.
        return &d_nil;
    }
    return d_base->valuePtr(buffer, row, entry.baseColumn);
}

const kemd::Datum *ColumnSelectTableTransformer::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (!isInRange(row, column)) {
        // A null pointer means the cell is outside the view; a missing column inside it gives a
        // pointer to a nil value instead.
        return nullptr;
    }
    const Column &entry = d_columns[column];
    if (entry.missing) {
        return &d_nil;
    }
    return d_base->valuePtrChecked(buffer, row, entry.baseColumn);
}

void ColumnSelectTableTransformer::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginTranslatedCellVisit(windows.size()));
    tukp::TableStatistics  &statistics = tableStatistics();
    if (d_selections.empty()) {
        tukp::TableStatistics::add(&statistics.windowsOutCount, windows.size());
        d_base->visitCellValues(visitor, windows);
        return;
    }
    // This also holds for an empty list of windows, which is passed down as it is. Past this point
    // at least one window reaches beyond the leading run or has no columns.
    if (showsOwnColumns(windows)) {
        // Each window's base window is the window itself.
        tukp::TableStatistics::add(&statistics.windowsOutCount, windows.size());
        d_base->visitCellValues(visitor, windows);
        return;
    }
    if (windows.size() == 1 && windows[0].columnCount == 1
        && !d_columns[windows[0].column].missing) {
        // One column of one window, as a one-cell read is: its one base
        // window, as the runs below would make it.
        const tukp::CellWindow &window = windows[0];
        const tukp::CellWindow  base =
            makeWindow(window.targetRow, window.row, window.rowCount, window.targetColumn,
                       d_columns[window.column].baseColumn, 1);
        tukp::TableStatistics::add(&statistics.windowsOutCount, 1);
        d_base->visitCellValues(visitor, tukt::Span<tukp::CellWindow>(&base, 1));
        return;
    }
    // A window a cell, as from a transaction's writes, fits on the stack,
    // its room taken at once.
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    std::pmr::vector<tukp::CellWindow>    baseWindows(&scratch);
    // A starting size, not a limit: a window whose columns are scattered in the base yields
    // several base windows, and one of missing columns yields none.
    baseWindows.reserve(windows.size());
    for (const tukp::CellWindow &window : windows) {
        if (window.columnCount == 1 && !d_columns[window.column].missing) {
            // One column (the windows of a transaction's writes): its base
            // window, made in place.
            tukp::CellWindow &base = baseWindows.emplace_back();
            base.targetRow         = window.targetRow;
            base.row               = window.row;
            base.rowCount          = window.rowCount;
            base.targetColumn      = window.targetColumn;
            base.column            = d_columns[window.column].baseColumn;
            base.columnCount       = 1;
            continue;
        }
        // Runs of view columns whose base columns continue each other
        // become one base window; missing columns are visited as nil.
        const std::size_t first = baseWindows.size();
        for (int j = 0; j < window.columnCount; ++j) {
            const Column &entry  = d_columns[window.column + j];
            const int     target = window.targetColumn + j;
            if (entry.missing) {
                const tukp::CellWindow nil{window.targetRow, window.row,
                                           window.rowCount,  target,
                                           0,                1};
                // Nil cells are visited at once, while base windows are collected for one call at
                // the end. A visitor therefore may get a missing column before the columns to its
                // left and must go by the target position.
                tukp::TableUtil::visitWindowsWithValue(
                    visitor, d_nil, tukt::Span<tukp::CellWindow>(&nil, 1));
                continue;
            }
            if (baseWindows.size() > first) {
                tukp::CellWindow &last = baseWindows.back();
                // Both the target and the base column must continue. View columns on base columns
                // 3, 4, 1 give a window of two columns from 3 and one from 1. With a missing
                // column between base columns 0 and 1 the targets are 0 and 2, so the run breaks.
                if (last.targetColumn + last.columnCount == target
                    && last.column + last.columnCount == entry.baseColumn) {
                    ++last.columnCount;
                    continue;
                }
            }
            baseWindows.push_back(tukp::CellWindow{window.targetRow, window.row,
                                                   window.rowCount,  target,
                                                   entry.baseColumn, 1});
        }
    }
    // Counts what is asked of the base; the nil windows answered above are not included.
    tukp::TableStatistics::add(&statistics.windowsOutCount, baseWindows.size());
    d_base->visitCellValues(visitor, baseWindows);
}

const tukp::ColumnInfo &ColumnSelectTableTransformer::columnInfo(int column) const
{
    if (d_selections.empty()) {
        // The base's own, so that a description asked for inside a base
        // transaction matches the base's current columns.
        return d_base->columnInfo(column);
    }
    return d_columns[column].info;
}

int ColumnSelectTableTransformer::columnIndex(std::string_view name) const
{
    if (d_selections.empty()) {
        return d_base->columnIndex(name);
    }
    // NameHash and equal_to<> are transparent, so the lookup takes the string_view without
    // building a string. The names are the view's, aliases included, and a missing column is found
    // under its name too.
    const auto found = d_columnIndexByName.find(name);
    return found == d_columnIndexByName.end() ? -1 : found->second;
}

}  // namespace tukx
