/*
 * Two cursors move over the rectangle list: one marks the first rectangle not yet finished, the
 * other the rectangle supplying the current column. Finishing a row's last cell falls through to
 * the row step, so cells alone can drive the walk after the first row.
 */
#include <tukxi_cellupdateiterator.h>

namespace tukxi {

bool CellUpdateIterator::nextRow()
{
    // Keeps an ended walk ended: the increment below would turn row -1 into 0.
    if (d_rowRectangle >= d_rectangles.size()) {
        d_row = d_column = -1;
        return false;
    }
    ++d_row;
    while (d_rowRectangle < d_rectangles.size()) {
        const tukt::CellRange &r = d_rectangles[d_rowRectangle];
        // A zero-row rectangle starting further down would pass the end test alone.
        if (r.rowStart + r.rowCount > d_row && r.rowCount > 0
            && r.columnCount > 0) {
            break;
        }
        ++d_rowRectangle;
    }
    if (d_rowRectangle == d_rectangles.size()) {
        d_row = d_column = -1;
        return false;
    }
    const tukt::CellRange &r = d_rectangles[d_rowRectangle];
    // Jumps gaps: after rows 2-3, row 4 becomes 7 if the next rectangle starts there.
    if (d_row < r.rowStart) {
        d_row = r.rowStart;
    }
    d_columnRectangle = d_rowRectangle;
    d_column          = r.columnStart;
    return true;
}

bool CellUpdateIterator::nextCell()
{
    if (d_row == -1) {
        return false;
    }
    ++d_column;
    const tukt::CellRange &current = d_rectangles[d_columnRectangle];
    if (d_column < current.columnStart + current.columnCount) {
        return true;
    }
    for (std::uint32_t i = d_columnRectangle + 1; i < d_rectangles.size(); ++i) {
        const tukt::CellRange &r = d_rectangles[i];
        if (r.rowStart > d_row) {
            break;  // the row is done
        }
        // Rectangles are taken in list order, so columns may go backwards within a row.
        if (r.rowStart + r.rowCount > d_row && r.columnCount > 0) {
            d_columnRectangle = i;
            d_column          = r.columnStart;
            return true;
        }
    }
    return nextRow();
}

}  // namespace tukxi
