/*
 * Holds a grid of cells that the table owns as clones, and changes its shape by table events.
 * `fits` checks an event against the grid, `apply` carries it out, and `emit` passes it to the
 * observers. The shortcuts build an event over local data, apply it, fill in new values where
 * there are any, and emit last, so observers see the finished state. The column list and the width
 * of the rows must stay in step, which is why `apply` treats both in one call.
 */
#include <tukx_testscriptedtable.h>

#include <tukxi_moverecorder.h>
#include <tukxi_permutationutil.h>

#include <tukp_tableerror.h>

#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <memory_resource>

namespace tukx {
namespace {

// Whether a delete list (descending, each in the numbering before any)
// fits `size` elements; `*size` becomes the count after it.
bool deletesFit(tukt::Span<tukt::IndexRange> deletes, int *size)
{
    // `previous` is the start of the range handled before, so ranges must run from back to front
    // without overlap. With 5 elements, {3, 2} then {0, 1} pass and leave 2; the reverse order
    // fails, since 5 exceeds the limit of 0.
    int previous = *size;
    for (const tukt::IndexRange &range : deletes) {
        if (range.count <= 0 || range.position < 0
            || range.position + range.count > previous) {
            return false;
        }
        previous = range.position;
        *size -= range.count;
    }
    return true;
}

// Checks inserts that are listed from back to front in the numbering before any of them. A
// position may equal the size, which appends, or repeat the one before. With 3 elements, {3, 1}
// then {0, 2} pass and give 6. `*size` grows only after the whole list has passed.
bool insertsFit(tukt::Span<tukt::IndexRange> inserts, int *size)
{
    int previous = *size;
    for (const tukt::IndexRange &range : inserts) {
        if (range.count <= 0 || range.position < 0 || range.position > previous) {
            return false;
        }
        previous = range.position;
    }
    for (const tukt::IndexRange &range : inserts) {
        *size += range.count;
    }
    return true;
}

// Checks the one encoding that `version` selects and ignores the other. Version 0 only needs each
// triple to lie within `size`; otherwise the ranges must name each old position exactly once, or
// be absent for no move.
bool movesFit(int version,
              tukt::Span<tukt::IndexMove>  moves,
              tukt::Span<tukt::IndexRange> order,
              int                          size)
{
    if (version == 0) {
        for (const tukt::IndexMove &move : moves) {
            if (move.count < 0 || move.position < 0 || move.destination < 0
                || move.position + move.count > size
                || move.destination > size) {
                return false;
            }
        }
        return true;
    }
    if (order.empty()) {
        return true;
    }
    std::vector<bool> seen(std::size_t(size), false);
    int               total = 0;
    for (const tukt::IndexRange &range : order) {
        if (range.count < 0 || range.position < 0
            || range.position + range.count > size) {
            return false;
        }
        for (int i = range.position; i < range.position + range.count; ++i) {
            if (seen[std::size_t(i)]) {
                return false;
            }
            seen[std::size_t(i)] = true;
        }
        total += range.count;
    }
    // No position was seen twice, so a full total means none is missing. With size 4, {2, 2} and
    // {0, 2} pass, while {2, 2} and {0, 1} reach only 3 and fail.
    return total == size;
}

// Applies one dimension's deletes, moves and inserts to `*values`, new
// entries being `fresh`.
template <class T>
void applyToDimension(std::vector<T>              *values,
                    const T                     &fresh,
                    int                          version,
                    tukt::Span<tukt::IndexRange> deletes,
                    tukt::Span<tukt::IndexMove>  moves,
                    tukt::Span<tukt::IndexRange> order,
                    tukt::Span<tukt::IndexRange> inserts)
{
    // Going from back to front leaves the positions of the ranges still to come unchanged. The
    // inserts below rely on the same order.
    for (const tukt::IndexRange &range : deletes) {
        values->erase(values->begin() + range.position,
                      values->begin() + range.position + range.count);
    }
    if (version == 0) {
        tukxi::PermutationUtil::applyMoves(values, moves);
    }
    else {
        tukxi::PermutationUtil::applyRangeOrder(values, order, 0);
    }
    for (const tukt::IndexRange &range : inserts) {
        values->insert(values->begin() + range.position,
                       std::size_t(range.count), fresh);
    }
}

}  // namespace

TestScriptedTable::TestScriptedTable(const std::vector<std::string> &names,
                                     kyrma::Allocator *basicAllocator)
: TablePartialImp<tukp::Table>(basicAllocator)
{
    for (const std::string &name : names) {
        d_columns.emplace_back(name, tukp::ColumnType::e_UNKNOWN);
    }
}

TestScriptedTable::~TestScriptedTable()
{
    for (Row &row : d_cells) {
        clearRow(&row);
    }
}

// The cells hold clones made with this allocator and have to be destroyed explicitly. Setting them
// to null keeps the row usable at its full width and stops a later destroy from freeing the same
// value again.
void TestScriptedTable::clearRow(Row *row)
{
    for (kemd::Datum &cell : *row) {
        kemd::Datum::destroy(cell, kyrma::DefaultAllocator::orDefault(allocator()));
        cell = kemd::Datum::createNull();
    }
}

void TestScriptedTable::appendRow(const std::vector<kemd::Datum> &values)
{
    // The row starts full of nulls, so `put` has a valid old value to destroy and missing values
    // stay nil. Values beyond the last column are ignored.
    d_cells.emplace_back(d_columns.size(), kemd::Datum::createNull());
    for (std::size_t j = 0; j < values.size() && j < d_columns.size(); ++j) {
        put(int(d_cells.size()) - 1, int(j), values[j]);
    }
}

// Replaces the cell with a clone, so the caller keeps ownership of `value`. The position is not
// checked and must lie in the grid.
void TestScriptedTable::put(int row, int column, const kemd::Datum &value)
{
    kyrma::Allocator *alloc = kyrma::DefaultAllocator::orDefault(allocator());
    kemd::Datum      &cell  = d_cells[std::size_t(row)][std::size_t(column)];
    kemd::Datum::destroy(cell, alloc);
    cell = kemd::Datum::clone(value, alloc);
}

bool TestScriptedTable::fits(const tukt::TableEvent &event) const
{
    int columns = numColumns();
    int rows    = numRows();
    // The order of these checks matters: each one leaves in `columns` or `rows` the size the next
    // step will meet. With 3 columns, deleting one means moves are checked against 2, and an
    // insert of one brings the count back to 3.
    if (!deletesFit(event.columnDeletes, &columns)
        || !movesFit(event.version, event.columnMoves, event.columnMoveRanges,
                     columns)
        || !insertsFit(event.columnInserts, &columns)
        || !deletesFit(event.rowDeletes, &rows)
        || !movesFit(event.version, event.rowMoves, event.rowMoveRanges, rows)
        || !insertsFit(event.rowInserts, &rows)) {
        return false;
    }
    // Updates are numbered in the grid after all deletes, moves and inserts, so they are compared
    // with the final sizes.
    for (const tukt::CellRange &range : event.cellUpdates) {
        if (range.rowStart < 0 || range.rowCount < 0 || range.columnStart < 0
            || range.columnCount < 0 || range.rowStart + range.rowCount > rows
            || range.columnStart + range.columnCount > columns) {
            return false;
        }
    }
    return true;
}

// Changes only the shape of the grid. Ranges in `cellUpdates` are checked by `fits`, but storing
// their values is left to the caller through `put`.
bool TestScriptedTable::apply(const tukt::TableEvent &event)
{
    if (!fits(event)) {
        return false;
    }
    // Columns: every row follows the same column changes; deleted cells are
    // destroyed first.
    for (Row &row : d_cells) {
        for (const tukt::IndexRange &range : event.columnDeletes) {
            for (int j = range.position; j < range.position + range.count; ++j) {
                kemd::Datum::destroy(row[std::size_t(j)],
                                     kyrma::DefaultAllocator::orDefault(allocator()));
            }
            row.erase(row.begin() + range.position,
                      row.begin() + range.position + range.count);
        }
        // The deletes were done above, where the cells could be destroyed, so an empty list is
        // passed here to keep them from being erased twice.
        applyToDimension<kemd::Datum>(&row, kemd::Datum::createNull(),
                                    event.version, {}, event.columnMoves,
                                    event.columnMoveRanges, event.columnInserts);
    }
    applyToDimension<tukp::ColumnInfo>(&d_columns,
                                     tukp::ColumnInfo("", tukp::ColumnType::e_UNKNOWN),
                                     event.version, event.columnDeletes,
                                     event.columnMoves, event.columnMoveRanges,
                                     event.columnInserts);
    // Clearing shifts nothing, so these positions still hold when the rows are erased below.
    for (const tukt::IndexRange &range : event.rowDeletes) {
        for (int i = range.position; i < range.position + range.count; ++i) {
            clearRow(&d_cells[std::size_t(i)]);
        }
    }
    // `d_columns` already has its new size here, so inserted rows get the same width as the
    // existing ones.
    applyToDimension<Row>(&d_cells, Row(d_columns.size(), kemd::Datum::createNull()),
                        event.version, event.rowDeletes, event.rowMoves,
                        event.rowMoveRanges, event.rowInserts);
    return true;
}

bool TestScriptedTable::applyAndEmit(const tukt::TableEvent &event)
{
    if (!apply(event)) {
        return false;
    }
    emit(event);
    return true;
}

// Joins runs of consecutive old positions: {2, 3, 0, 1} becomes {2, 2} and {0, 2}, while {1, 0}
// stays two ranges of one. It does not check that the order is a permutation.
std::vector<tukt::IndexRange>
TestScriptedTable::orderRanges(const std::vector<int> &order)
{
    std::vector<tukt::IndexRange> ranges;
    for (int value : order) {
        if (!ranges.empty()
            && ranges.back().position + ranges.back().count == value) {
            ++ranges.back().count;
        }
        else {
            ranges.push_back(tukt::IndexRange{value, 1});
        }
    }
    return ranges;
}

std::vector<tukt::IndexMove>
TestScriptedTable::orderMoves(const std::vector<int> &order)
{
    std::pmr::vector<tukt::IndexMove> moves;
    tukxi::MoveRecorder               recorder(&moves);
    recorder.recordMoves(order.data(), int(order.size()));
    return std::vector<tukt::IndexMove>(moves.begin(), moves.end());
}

// Does not use `applyAndEmit`, because the new rows are nil after `apply` and must be filled
// before observers hear of them. An empty `rows` is refused, since `insertsFit` wants a positive
// count.
bool TestScriptedTable::insertRows(
    int position, const std::vector<std::vector<kemd::Datum>> &rows)
{
    const tukt::IndexRange inserted{position, int(rows.size())};
    tukt::TableEvent       event;
    event.rowInserts = tukt::Span<tukt::IndexRange>(&inserted, 1);
    if (!apply(event)) {
        return false;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < rows[i].size() && j < d_columns.size(); ++j) {
            put(position + int(i), int(j), rows[i][j]);
        }
    }
    emit(event);
    return true;
}

// Refuses a count of zero or less, as well as a range that leaves the grid.
bool TestScriptedTable::removeRows(int position, int count)
{
    const tukt::IndexRange removed{position, count};
    tukt::TableEvent       event;
    event.rowDeletes = tukt::Span<tukt::IndexRange>(&removed, 1);
    return applyAndEmit(event);
}

bool TestScriptedTable::moveRows(const std::vector<int> &order, int version)
{
    // The event holds only spans, so these vectors must live until the emit has returned.
    const std::vector<tukt::IndexRange> ranges = orderRanges(order);
    const std::vector<tukt::IndexMove>  moves  = orderMoves(order);
    tukt::TableEvent                    event(version);
    if (version == 0) {
        event.rowMoves = tukt::Span<tukt::IndexMove>(moves.data(), moves.size());
    }
    else {
        event.rowMoveRanges =
            tukt::Span<tukt::IndexRange>(ranges.data(), ranges.size());
    }
    // The length is tested here because `movesFit` accepts an empty range list for a grid of any
    // size and version 0 triples carry no total. On a mismatch nothing is applied or emitted.
    return int(order.size()) == numRows() && applyAndEmit(event);
}

bool TestScriptedTable::insertColumn(int position, const std::string &name)
{
    const tukt::IndexRange inserted{position, 1};
    tukt::TableEvent       event;
    event.columnInserts = tukt::Span<tukt::IndexRange>(&inserted, 1);
    if (!apply(event)) {
        return false;
    }
    // `apply` inserted the column with an empty name, so the real one is set before observers can
    // ask for it.
    d_columns[std::size_t(position)] =
        tukp::ColumnInfo(name, tukp::ColumnType::e_UNKNOWN);
    emit(event);
    return true;
}

bool TestScriptedTable::removeColumns(int position, int count)
{
    const tukt::IndexRange removed{position, count};
    tukt::TableEvent       event;
    event.columnDeletes = tukt::Span<tukt::IndexRange>(&removed, 1);
    return applyAndEmit(event);
}

// Works as `moveRows` does, on columns: {2, 0, 1} puts old column 2 first, given as ranges {2, 1}
// and {0, 2}.
bool TestScriptedTable::moveColumns(const std::vector<int> &order, int version)
{
    const std::vector<tukt::IndexRange> ranges = orderRanges(order);
    const std::vector<tukt::IndexMove>  moves  = orderMoves(order);
    tukt::TableEvent                    event(version);
    if (version == 0) {
        event.columnMoves =
            tukt::Span<tukt::IndexMove>(moves.data(), moves.size());
    }
    else {
        event.columnMoveRanges =
            tukt::Span<tukt::IndexRange>(ranges.data(), ranges.size());
    }
    return int(order.size()) == numColumns() && applyAndEmit(event);
}

// Checks its own bounds and skips `apply`, as the shape does not change. The whole run must fit,
// or no cell is written. An empty `values` stores nothing but still emits an update zero columns
// wide.
bool TestScriptedTable::setCells(int                             row,
                                 int                             column,
                                 const std::vector<kemd::Datum> &values)
{
    if (row < 0 || row >= numRows() || column < 0
        || column + int(values.size()) > numColumns()) {
        return false;
    }
    for (std::size_t j = 0; j < values.size(); ++j) {
        put(row, column + int(j), values[j]);
    }
    const tukt::CellRange cells{row, 1, column, int(values.size())};
    tukt::TableEvent      event;
    event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
    emit(event);
    return true;
}

// A position outside the grid is ignored without a sign; `setValueChecked` reports it as -1.
void TestScriptedTable::setValue(int row, int column, const kemd::Datum &value)
{
    setCells(row, column, {value});
}

int TestScriptedTable::setValueChecked(tukp::TableError *,
                                       int                row,
                                       int                column,
                                       const kemd::Datum &value)
{
    return setCells(row, column, {value}) ? 0 : -1;
}

void TestScriptedTable::getValue(kemd::ManagedDatum *result,
                                 int                 row,
                                 int                 column) const
{
    result->assign(d_cells[std::size_t(row)][std::size_t(column)]);
}

int TestScriptedTable::getValueChecked(kemd::ManagedDatum *result,
                                       int                 row,
                                       int                 column) const
{
    if (row < 0 || row >= numRows() || column < 0 || column >= numColumns()) {
        return -1;
    }
    getValue(result, row, column);
    return 0;
}

// Points straight into the grid and leaves the buffer unused. The pointer is good only until the
// cell is overwritten or the rows or columns change.
const kemd::Datum *TestScriptedTable::valuePtr(kemd::ManagedDatum *,
                                               int row,
                                               int column) const
{
    return &d_cells[std::size_t(row)][std::size_t(column)];
}

const kemd::Datum *TestScriptedTable::valuePtrChecked(kemd::ManagedDatum *buffer,
                                                      int                 row,
                                                      int column) const
{
    if (row < 0 || row >= numRows() || column < 0 || column >= numColumns()) {
        return nullptr;
    }
    return valuePtr(buffer, row, column);
}

const tukp::ColumnInfo &TestScriptedTable::columnInfo(int column) const
{
    return d_columns[std::size_t(column)];
}

// With duplicate names the first column wins; -1 means there is none.
int TestScriptedTable::columnIndex(std::string_view name) const
{
    for (std::size_t j = 0; j < d_columns.size(); ++j) {
        if (d_columns[j].name == name) {
            return int(j);
        }
    }
    return -1;
}

}  // namespace tukx
