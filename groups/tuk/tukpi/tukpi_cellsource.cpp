#include <tukpi_cellsource.h>

#include <tukp_cellwindow.h>
#include <tukp_table.h>
#include <tukp_tablestatistics.h>

#include <tukt_span.h>

namespace tukpi {

const kemd::Datum *CellSource::countAndRead() const
{
    for (const CellSource *hop = this; hop->statistics; hop = hop->below) {
        tukp::TableStatistics *counts = hop->statistics;
        tukp::TableStatistics::add(&counts->visitCellValuesCount, 1);
        tukp::TableStatistics::add(&counts->windowsInCount, 1);
        tukp::TableStatistics::add(&counts->windowsOutCount, 1);
    }
    // The bottom table's visit without its virtual call and window loop.
    return read ? read(table, row, column) : nullptr;
}

void CellSource::visitThroughTable(tukp::TableValueVisitor *visitor,
                                   int                      targetRow,
                                   int                      targetColumn) const
{
    const tukp::CellWindow window{targetRow, row, 1, targetColumn, column, 1};
    table->visitCellValues(visitor, tukt::Span<tukp::CellWindow>(&window, 1));
}

}  // namespace tukpi
