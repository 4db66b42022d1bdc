/*
 * Turns writes given in window coordinates into static values of worksheet cells, where the
 * worksheet columns lie before or after the base columns of the table. `open` has to come first,
 * since the layout it stores decides how `setValue` maps a column. Recorded writes gather in the
 * change set; `open` leaves that set as it is, so cells recorded earlier stay in it.
 */
#include <tuzw_worksheettabletransformerwindowwriter.h>

#include <ryhqiv_worksheet.h>

#include <ryhzx_valuetodatumutil.h>
#include <ryhzx_value.h>

#include <tukp_tablestatistics.h>

#include <kemd_datum.h>

#include <cstdint>

namespace tuzw {

WorksheetTableTransformer_WindowWriter::WorksheetTableTransformer_WindowWriter(
    ryhqiv::Worksheet     *worksheet,
    kyrma::Allocator      *valueAllocator,
    tukp::TableStatistics *statistics,
    kyrma::Allocator      *basicAllocator)
: d_worksheet_p(worksheet)
, d_valueAllocator_p(valueAllocator)
, d_statistics_p(statistics)
, d_changeSet(basicAllocator)
{
}

WorksheetTableTransformer_WindowWriter::~WorksheetTableTransformer_WindowWriter()
{
    d_changeSet.clear();
}

void WorksheetTableTransformer_WindowWriter::open(const tukt::CellRange &window,
                                                  int  baseColumns,
                                                  bool worksheetFirst,
                                                  bool recordWrites)
{
    d_recordWrites   = recordWrites;
    d_window         = window;
    d_baseColumns    = baseColumns;
    d_worksheetFirst = worksheetFirst;
}

void WorksheetTableTransformer_WindowWriter::setValue(int                row,
                                                      int                column,
                                                      const kemd::Datum &value)
{
    // Counted ahead of the column test, so an ignored write to a base column counts too.
    tukp::TableStatistics::add(&d_statistics_p->setValueCount, 1);
    const int tableColumn = d_window.columnStart + column;
    const int worksheetColumns = int(d_worksheet_p->columnCount());
    // With 3 base columns in front and a window from column 2, `column` 2 is table column 4 and
    // worksheet column 1, while `column` 0 gives -1. With the worksheet in front, base columns
    // fail the upper bound instead.
    const int worksheetColumn =
        d_worksheetFirst ? tableColumn : tableColumn - d_baseColumns;
    if (worksheetColumn < 0 || worksheetColumn >= worksheetColumns) {
        return;  // a base column: only worksheet cells take writes
    }
    ryhzx::Value converted;
    ryhzx::ValueToDatumUtil::fromDatum(&converted, value, d_valueAllocator_p);
    d_worksheet_p->setCellValue(std::uint32_t(d_window.rowStart + row),
                                std::uint32_t(worksheetColumn), converted);
    if (d_recordWrites) {
        // Recorded in table coordinates, hence `tableColumn`.
        d_changeSet.add(tukt::CellRange{d_window.rowStart + row, 1, tableColumn, 1});
    }
}

}  // namespace tuzw
