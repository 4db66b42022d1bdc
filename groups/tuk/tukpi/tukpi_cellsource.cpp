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
    const tukp::CellWindow window{targetRow, row, 1, targetColumn, column, 1};
    table->visitCellValues(visitor, tukt::Span<tukp::CellWindow>(&window, 1));
}

}  // namespace tukpi
