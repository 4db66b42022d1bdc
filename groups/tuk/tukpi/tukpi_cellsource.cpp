/*
 * Reads a passed-on cell through the bottom table's own visit, for when no direct read gave it.
 */
#include <tukpi_cellsource.h>

#include <tukp_cellwindow.h>
#include <tukp_table.h>
#include <tukp_tablestatistics.h>

#include <tukt_span.h>

namespace tukpi {

void CellSource::visitThroughTable(tukp::TableValueVisitor *visitor,
                                   int                      targetRow,
                                   int                      targetColumn) const
{
    const CellSource      &cell = bottom();
    // Target comes before source on each axis: the visitor hears the caller's coordinates.
    const tukp::CellWindow window{targetRow, cell.row, 1, targetColumn, cell.column, 1};
    cell.table->visitCellValues(visitor, tukt::Span<tukp::CellWindow>(&window, 1));
}

}  // namespace tukpi
