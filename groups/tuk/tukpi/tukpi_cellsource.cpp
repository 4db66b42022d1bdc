#include <tukpi_cellsource.h>

#include <tukp_cellwindow.h>
#include <tukp_table.h>
#include <tukp_tablestatistics.h>

#include <tukt_span.h>

namespace tukpi {

void CellSource::visit(tukp::TableValueVisitor *visitor,
                       int                      targetRow,
                       int                      targetColumn) const
{
    for (const CellSource *hop = this; hop->statistics; hop = hop->below) {
        tukp::TableStatistics *counts = hop->statistics;
        tukp::TableStatistics::add(&counts->visitCellValuesCount, 1);
        tukp::TableStatistics::add(&counts->windowsInCount, 1);
        tukp::TableStatistics::add(&counts->windowsOutCount, 1);
    }
    const tukp::CellWindow window{targetRow, row, 1, targetColumn, column, 1};
    table->visitCellValues(visitor, tukt::Span<tukp::CellWindow>(&window, 1));
}

}  // namespace tukpi
