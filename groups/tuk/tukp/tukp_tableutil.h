#ifndef INCLUDED_TUKP_TABLEUTIL
#define INCLUDED_TUKP_TABLEUTIL

// Routines that read whole tables or report cells in bulk: the stored
// tables' form of `visitCellValues` (`visitWindows`, reading a row store
// directly), the reports of one value for every cell of windows or
// rectangles (views use them for cells they do not hold), the lookup
// of a column by its exact name, and the checked reads of a view that knows
// its own range.
//
// `visitWindows` takes the row store as a parameter type (`tukb::RowStore`:
// `row`(index) giving the row's cells), since the row stores live in a
// package built on this one.
//
// Thread safety: the tables' thread.
//
//   tukp::TableUtil::visitWindows(visitor, d_cells, windows);
//   int column = tukp::TableUtil::findColumn(table, "price");

#include <tukp_cellwindow.h>
#include <tukp_table.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_cellrange.h>
#include <tukt_span.h>

#include <cstdint>
#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace tukp {

class Table;

struct TableUtil {
    // For each window, each row offset i and column offset j:
    // `visitor->visit`(targetRow + i, targetColumn + j, the store's cell
    // (row + i, column + j)).  The windows lie inside the store.
    // VISITOR is the visitor's type as the caller knows it: a final one's
    // `visit` is called directly, and inlined where it can be.
    template <class STORE, class VISITOR = TableValueVisitor>
    static void visitWindows(VISITOR               *visitor,
                             const STORE           &store,
                             tukt::Span<CellWindow> windows);

    // `visitor->visit` of `value` for every cell of every window, at the
    // windows' target coordinates.
    static void visitWindowsWithValue(TableValueVisitor     *visitor,
                                      const kemd::Datum     &value,
                                      tukt::Span<CellWindow> windows);

    // `visitor->visit` of `value` for every cell of each rectangle, rows
    // outer.
    static void visitCellRangesWithValue(TableValueVisitor          *visitor,
                                         const kemd::Datum          &value,
                                         tukt::Span<tukt::CellRange> ranges);

    // The first column of `table` whose name equals `name` byte for byte,
    // -1 when there is none.
    static int findColumn(const Table &table, std::string_view name);

    // The checked reads of a view that tests its own range: when `inRange`,
    // `table`'s plain read of the cell (0, or the pointer); otherwise -1 (or
    // null), adding 1 to `*missCount` where given, for the views whose
    // misses count as a read.
    static int getValueIfInRange(const Table        &table,
                                 bool                inRange,
                                 kemd::ManagedDatum *result,
                                 int                 row,
                                 int                 column,
                                 std::int64_t       *missCount = nullptr);
    static const kemd::Datum *valuePtrIfInRange(
        const Table        &table,
        bool                inRange,
        kemd::ManagedDatum *buffer,
        int                 row,
        int                 column,
        std::int64_t       *missCount = nullptr);

  private:
    // `inRange`; a miss adds 1 to `*missCount` where given.
    static bool admitRead(bool inRange, std::int64_t *missCount);
};

// ============================================================================
//                           inline definitions
// ============================================================================

template <class STORE, class VISITOR>
void TableUtil::visitWindows(VISITOR               *visitor,
                             const STORE           &store,
                             tukt::Span<CellWindow> windows)
{
    for (const CellWindow &window : windows) {
        if (window.rowCount == 1 && window.columnCount == 1) {
            // One cell (the windows of scattered writes): no loops to set up.
            visitor->visit(window.targetRow, window.targetColumn,
                           store.row(window.row)[window.column]);
            continue;
        }
        for (int i = 0; i < window.rowCount; ++i) {
            const auto cells = store.row(window.row + i);
            for (int j = 0; j < window.columnCount; ++j) {
                visitor->visit(window.targetRow + i, window.targetColumn + j,
                               cells[window.column + j]);
            }
        }
    }
}

inline bool TableUtil::admitRead(bool inRange, std::int64_t *missCount)
{
    if (!inRange && missCount) {
        TableStatistics::add(missCount, 1);
    }
    return inRange;
}

inline int TableUtil::getValueIfInRange(const Table        &table,
                                        bool                inRange,
                                        kemd::ManagedDatum *result,
                                        int                 row,
                                        int                 column,
                                        std::int64_t       *missCount)
{
    if (!admitRead(inRange, missCount)) {
        return -1;
    }
    table.getValue(result, row, column);
    return 0;
}

inline const kemd::Datum *TableUtil::valuePtrIfInRange(
    const Table        &table,
    bool                inRange,
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column,
    std::int64_t       *missCount)
{
    return admitRead(inRange, missCount) ? table.valuePtr(buffer, row, column)
                                         : nullptr;
}

}  // namespace tukp

#endif
