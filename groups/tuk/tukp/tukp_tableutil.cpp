/*
 * Reports one value for many cells and looks columns up by name. Both reporting routines lend the
 * same value to `visit` once per cell, row by row within each window or rectangle, and do not
 * merge overlaps.
 */
#include <tukp_tableutil.h>

#include <tukp_columninfo.h>
#include <tukp_table.h>

namespace tukp {

void TableUtil::visitWindowsWithValue(TableValueVisitor     *visitor,
                                      const kemd::Datum     &value,
                                      tukt::Span<CellWindow> windows)
{
    // Only the target coordinates and the counts are used; a window's source row and column are
    // never read, so they need not lie inside any store. A count of 0 visits nothing.
    for (const CellWindow &window : windows) {
        for (int i = 0; i < window.rowCount; ++i) {
            for (int j = 0; j < window.columnCount; ++j) {
                visitor->visit(window.targetRow + i, window.targetColumn + j,
                               value);
            }
        }
    }
}

void TableUtil::visitCellRangesWithValue(TableValueVisitor          *visitor,
                                         const kemd::Datum          &value,
                                         tukt::Span<tukt::CellRange> ranges)
{
    for (const tukt::CellRange &range : ranges) {
        for (int i = 0; i < range.rowCount; ++i) {
            for (int j = 0; j < range.columnCount; ++j) {
                visitor->visit(range.rowStart + i, range.columnStart + j,
                               value);
            }
        }
    }
}

int TableUtil::findColumn(const Table &table, std::string_view name)
{
    // Scans from the left, so with names a, b, a a lookup of a gives 0.
    const int count = table.numColumns();
    for (int i = 0; i < count; ++i) {
        if (table.columnInfo(i).name == name) {
            return i;
        }
    }
    return -1;
}

}  // namespace tukp
