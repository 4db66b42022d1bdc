/*
 * Keeps a printed copy of a view's cells and names, replays each event on it and compares the
 * result with the view. `replay` carries each dimension through the event as a list of old
 * indexes, with -1 for new entries, and builds the new cells from those lists. It reads from the
 * view only what the event declares new or updated; everything else keeps its old text, so a
 * change the event leaves out shows up in `difference`. After a failure the whole view is read
 * afresh.
 */
#include <tukx_testtableshadow.h>

#include <tukxi_permutationutil.h>

#include <tukp_columninfo.h>
#include <tukp_table.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <cstdint>
#include <sstream>

namespace tukx {
namespace {

// Whether the deletes fit a list of `size` elements, applied one by one in
// list order.
bool fitDeletes(tukt::Span<tukt::IndexRange> ranges, int size)
{
    for (const tukt::IndexRange &range : ranges) {
        // The sum is taken in 64 bits, as position plus count could overflow an int.
        if (range.position < 0 || range.count < 0
            || std::int64_t(range.position) + range.count > size) {
            return false;
        }
        // The next range meets the shortened list: with 5 elements, (3, 1) then (4, 1) fails,
        // because only 4 are left.
        size -= range.count;
    }
    return true;
}

bool fitInserts(tukt::Span<tukt::IndexRange> ranges, int size)
{
    // `size` stays fixed, since insert positions count the list before any insert. A position
    // equal to `size` appends.
    for (const tukt::IndexRange &range : ranges) {
        if (range.position < 0 || range.count < 0 || range.position > size) {
            return false;
        }
    }
    return true;
}

bool fitMoves(tukt::Span<tukt::IndexMove> moves, int size)
{
    // Moves keep the length, so each is held against the same `size`, the one left by the deletes.
    for (const tukt::IndexMove &move : moves) {
        if (move.position < 0 || move.count < 0 || move.destination < 0
            || std::int64_t(move.position) + move.count > size
            || move.destination > size) {
            return false;
        }
    }
    return true;
}

bool fitOrder(tukt::Span<tukt::IndexRange> order, int size)
{
    // No ranges means no move, not an empty result.
    if (order.empty()) {
        return true;
    }
    std::vector<bool> seen(size, false);
    std::int64_t      total = 0;
    for (const tukt::IndexRange &range : order) {
        if (range.position < 0 || range.count < 0
            || std::int64_t(range.position) + range.count > size) {
            return false;
        }
        for (int i = 0; i < range.count; ++i) {
            if (seen[range.position + i]) {
                return false;
            }
            seen[range.position + i] = true;
        }
        total += range.count;
    }
    // No index was seen twice, so a full total means each element is named exactly once. For 4
    // elements, (3, 1) (0, 3) adds up to 4 and passes; for 3 elements, (0, 2) stops at 2 and
    // fails.
    return total == size;
}

// Applies the deletes, moves and inserts of one dimension to `*list`; new
// entries are `fresh`.
template <class VECTOR>
void applyDimension(VECTOR                                 *list,
                    const typename VECTOR::value_type      &fresh,
                    int                                     version,
                    tukt::Span<tukt::IndexRange>            deletes,
                    tukt::Span<tukt::IndexMove>             moves,
                    tukt::Span<tukt::IndexRange>            order,
                    tukt::Span<tukt::IndexRange>            inserts)
{
    // `replay` runs the fit checks before coming here, because the iterator arithmetic below
    // checks nothing. Each stage counts its positions in the list that the stage before it left.
    for (const tukt::IndexRange &range : deletes) {
        list->erase(list->begin() + range.position,
                    list->begin() + range.position + range.count);
    }
    if (version == 0) {
        tukxi::PermutationUtil::applyMoves(list, moves);
    }
    else {
        tukxi::PermutationUtil::applyRangeOrder(list, order, 0);
    }
    // Descending positions, each counted before the inserts: taken in list
    // order, an insert never shifts the ones still to come.
    for (const tukt::IndexRange &range : inserts) {
        list->insert(list->begin() + range.position, range.count, fresh);
    }
}

}  // namespace

// Takes its copy at once but does not attach itself. The caller appends it, and a view change made
// in between would later show as a mismatch.
TestTableShadow::TestTableShadow(const tukp::Table *view)
: d_view_p(view)
{
    resynchronize();
}

TestTableShadow::~TestTableShadow() = default;

std::string TestTableShadow::cellText(const tukp::Table &table,
                                      int                row,
                                      int                column)
{
    // The value is printed while `buffer` is alive, since the pointer may lead into it. The
    // pointer is used unchecked, so `row` and `column` must lie inside the table.
    kemd::ManagedDatum buffer;
    std::ostringstream stream;
    table.valuePtr(&buffer, row, column)->print(stream, 0, -1);
    return stream.str();
}

std::vector<std::string> TestTableShadow::readNames() const
{
    std::vector<std::string> names;
    for (int j = 0; j < d_view_p->numColumns(); ++j) {
        names.emplace_back(d_view_p->columnInfo(j).name);
    }
    return names;
}

void TestTableShadow::resynchronize()
{
    const int rows    = d_view_p->numRows();
    const int columns = d_view_p->numColumns();
    d_rows.assign(rows, Row(columns));
    d_names = readNames();
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            d_rows[i][j] = cellText(*d_view_p, i, j);
        }
    }
}

void TestTableShadow::setAdoptNames(bool adopt)
{
    // Leaving the mode takes the names once more, so a rename that came without an event is not
    // held against the next one.
    if (d_adoptNames && !adopt) {
        d_names = readNames();
    }
    d_adoptNames = adopt;
}

void TestTableShadow::setEventPending(const tukp::Table *)
{
    d_pending = true;
    ++d_announcements;
}

void TestTableShadow::fail(const std::string      &what,
                           const tukt::TableEvent &event)
{
    // `d_events` grows only at the end of `processEvent`, so the first event is reported as number
    // 0.
    if (!d_failure.empty()) {
        return;
    }
    std::ostringstream stream;
    stream << "event " << d_events << ' ' << event << ": " << what;
    d_failure = stream.str();
}

bool TestTableShadow::replay(const tukt::TableEvent &event)
{
    // Columns are counted by the names, because a copy without rows has no row to measure.
    int columns = int(d_names.size());
    int rows    = int(d_rows.size());
    if (!fitDeletes(event.columnDeletes, columns)) {
        fail("column deletes outside the table", event);
        return false;
    }
    for (const tukt::IndexRange &range : event.columnDeletes) {
        columns -= range.count;
    }
    // Only the move list that belongs to the event's version is looked at. The counts are those
    // left after the deletes, which is where moves and inserts start from.
    if ((event.version == 0 && !fitMoves(event.columnMoves, columns))
        || (event.version != 0 && !fitOrder(event.columnMoveRanges, columns))
        || !fitInserts(event.columnInserts, columns)) {
        fail("column moves or inserts outside the table", event);
        return false;
    }
    // Columns carry a flag: new ones are read from the view.
    std::vector<int> columnIds(d_names.size());
    // Old indexes stand in for the columns: 0 1 2 with column 0 deleted and one inserted at 1
    // becomes 1 -1 2. Names and cells are then fetched by these ids.
    for (std::size_t j = 0; j < columnIds.size(); ++j) {
        columnIds[j] = int(j);
    }
    applyDimension(&columnIds, -1, event.version, event.columnDeletes,
                   event.columnMoves, event.columnMoveRanges,
                   event.columnInserts);
    std::vector<std::string> names;
    for (int id : columnIds) {
        names.push_back(id < 0 ? std::string() : d_names[id]);
    }

    if (!fitDeletes(event.rowDeletes, rows)) {
        fail("row deletes outside the table", event);
        return false;
    }
    for (const tukt::IndexRange &range : event.rowDeletes) {
        rows -= range.count;
    }
    if ((event.version == 0 && !fitMoves(event.rowMoves, rows))
        || (event.version != 0 && !fitOrder(event.rowMoveRanges, rows))
        || !fitInserts(event.rowInserts, rows)) {
        fail("row moves or inserts outside the table", event);
        return false;
    }
    std::vector<int> rowIds(d_rows.size());
    for (std::size_t i = 0; i < rowIds.size(); ++i) {
        rowIds[i] = int(i);
    }
    applyDimension(&rowIds, -1, event.version, event.rowDeletes,
                   event.rowMoves, event.rowMoveRanges, event.rowInserts);

    // The copy in the new shape, then the cells the event makes new or
    // names read from the view.
    std::vector<Row> copy(rowIds.size(), Row(columnIds.size()));
    std::vector<std::vector<bool>> read(rowIds.size(),
                                        std::vector<bool>(columnIds.size()));
    for (std::size_t i = 0; i < rowIds.size(); ++i) {
        for (std::size_t j = 0; j < columnIds.size(); ++j) {
            if (rowIds[i] < 0 || columnIds[j] < 0) {
                read[i][j] = true;
            }
            else {
                // Kept cells bring their old text along even if the view now differs; that is what
                // lets a change the event did not name be caught.
                copy[i][j] = d_rows[rowIds[i]][columnIds[j]];
            }
        }
    }
    // Updates are counted in the final shape, after all deletes, moves and inserts. Cells are only
    // marked here; reading them waits for the shape check below.
    for (const tukt::CellRange &cells : event.cellUpdates) {
        if (cells.rowStart < 0 || cells.columnStart < 0 || cells.rowCount < 0
            || cells.columnCount < 0
            || std::int64_t(cells.rowStart) + cells.rowCount
                   > std::int64_t(rowIds.size())
            || std::int64_t(cells.columnStart) + cells.columnCount
                   > std::int64_t(columnIds.size())) {
            fail("cell update outside the table", event);
            return false;
        }
        for (int i = 0; i < cells.rowCount; ++i) {
            for (int j = 0; j < cells.columnCount; ++j) {
                read[cells.rowStart + i][cells.columnStart + j] = true;
            }
        }
    }
    // With unequal shapes, the reads below could ask the view for cells it does not have.
    if (int(rowIds.size()) != d_view_p->numRows()
        || int(columnIds.size()) != d_view_p->numColumns()) {
        std::ostringstream stream;
        stream << "shape " << rowIds.size() << 'x' << columnIds.size()
               << ", view " << d_view_p->numRows() << 'x'
               << d_view_p->numColumns();
        fail(stream.str(), event);
        return false;
    }
    for (std::size_t i = 0; i < rowIds.size(); ++i) {
        for (std::size_t j = 0; j < columnIds.size(); ++j) {
            if (read[i][j]) {
                copy[i][j] = cellText(*d_view_p, int(i), int(j));
            }
        }
    }
    for (std::size_t j = 0; j < columnIds.size(); ++j) {
        if (columnIds[j] < 0) {
            names[j] = std::string(d_view_p->columnInfo(int(j)).name);
        }
    }
    // The copy changes here for the first time; each early return above leaves it as it was.
    d_rows.swap(copy);
    d_names.swap(names);
    return true;
}

std::string TestTableShadow::difference() const
{
    // Shapes are compared first, so the loops below stay inside both the copy and the view.
    if (int(d_rows.size()) != d_view_p->numRows()
        || int(d_names.size()) != d_view_p->numColumns()) {
        std::ostringstream stream;
        stream << "the copy is " << d_rows.size() << 'x' << d_names.size()
               << ", the view " << d_view_p->numRows() << 'x'
               << d_view_p->numColumns();
        return stream.str();
    }
    for (std::size_t j = 0; j < d_names.size(); ++j) {
        const std::string name(d_view_p->columnInfo(int(j)).name);
        if (name != d_names[j]) {
            return "column " + std::to_string(j) + " is '" + name
                   + "', the copy has '" + d_names[j] + "'";
        }
    }
    for (std::size_t i = 0; i < d_rows.size(); ++i) {
        for (std::size_t j = 0; j < d_names.size(); ++j) {
            const std::string cell = cellText(*d_view_p, int(i), int(j));
            if (cell != d_rows[i][j]) {
                return "cell (" + std::to_string(i) + ", " + std::to_string(j)
                       + ") is " + cell + ", the copy has " + d_rows[i][j];
            }
        }
    }
    return std::string();
}

bool TestTableShadow::check(const std::string &when)
{
    const std::string what = difference();
    if (what.empty()) {
        return true;
    }
    // An earlier failure stays in place, yet the result is still false. The fresh read keeps the
    // same mismatch from being reported again at the next check.
    if (d_failure.empty()) {
        d_failure = when + ": " + what;
    }
    resynchronize();
    return false;
}

void TestTableShadow::processEvent(const tukp::Table *,
                                   const tukt::TableEvent &event)
{
    d_pending = false;
    if (replay(event)) {
        // Done before the comparison, so that a rename does not count as a difference in this
        // mode.
        if (d_adoptNames) {
            d_names = readNames();
        }
        const std::string what = difference();
        if (!what.empty()) {
            fail(what, event);
        }
    }
    // The failure is never cleared, so after the first one every event ends with a full read,
    // whether or not it matched.
    if (!d_failure.empty()) {
        resynchronize();
    }
    ++d_events;
}

}  // namespace tukx
