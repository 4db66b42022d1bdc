/*
 * Serves a single integer column whose cells are computed from the row number, so reads need the
 * base for nothing but its row count. Base events arrive in processEvent, which keeps the row
 * changes, reduces cell updates to the one column and emits the result to this table's own
 * observers. Unchecked reads take the caller's row as it is, while checked ones go through
 * isInRange first. The table stays registered with its base from construction to destruction.
 */
#include <tukx_rowindextable.h>

#include <tukp_cellwindow.h>
#include <tukp_indexrangeset.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <cstdint>
#include <utility>

namespace tukx {

// `base` must not be null, since the body calls through it at once. Registration comes after both
// members are built, so an event finds them complete.
RowIndexTable::RowIndexTable(std::string_view               name,
                             kyrma::ManagedPtr<tukp::Table> base,
                             kyrma::Allocator              *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_columnInfo(name, tukp::ColumnType::e_INT, allocator())
{
    d_base->appendObserver(this);
}

RowIndexTable::~RowIndexTable()
{
    // Must precede the reset: afterwards d_base no longer leads to the base, which could be left
    // with a pointer to a destroyed observer.
    d_base->removeObserver(this);
    d_base.reset();
}

void RowIndexTable::processEvent(const tukp::Table *,
                                 const tukt::TableEvent &event)
{
    setPending(false);
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukt::TableEventBuilder               builder(event.version, &scratch);
    builder.setRowChanges(event);

    if (!event.columnDeletes.empty() || !event.columnInserts.empty()) {
        // This branch covers all rows, inserted ones included, so it needs neither the event's own
        // cell updates nor the subtraction below. An empty base gets no zero-row range, yet its
        // event still goes out.
        const int rows = d_base->numRows();
        if (rows > 0) {
            builder.cellUpdates.push_back(tukt::CellRange{0, rows, 0, 1});
        }
    }
    else if (!event.cellUpdates.empty()) {
        tukp::IndexRangeSet updated(&scratch);
        for (const tukt::CellRange &cell : event.cellUpdates) {
            if (cell.rowCount > 0 && cell.columnCount > 0) {
                updated.add(tukt::IndexRange{cell.rowStart, cell.rowCount});
            }
        }
        // Inserted rows carry new values already: the inserts are listed
        // from the highest down, each in the numbering before the inserts.
        int offset = 0;
        // Runs from the last, lowest insert upwards; offset counts the rows already inserted at
        // lower positions and so moves a position into the new numbering. With inserts (6, 2) and
        // (2, 3), rows 2-4 are removed first, then 6 + 3 = 9 gives rows 9-10.
        for (std::uint32_t i = event.rowInserts.size(); i-- > 0;) {
            const tukt::IndexRange &insert = event.rowInserts[i];
            updated.remove(tukt::IndexRange{insert.position + offset,
                                            insert.count});
            offset += insert.count;
        }
        for (const tukt::IndexRange range : updated) {
            builder.cellUpdates.push_back(
                tukt::CellRange{range.position, range.count, 0, 1});
        }
    }
    tukt::TableEvent out;
    builder.event(&out);
    emitProcessEvent(out);
}

void RowIndexTable::setValue(int, int, const kemd::Datum &)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
}

int RowIndexTable::setValueChecked(tukp::TableError *,
                                   int,
                                   int,
                                   const kemd::Datum &)
{
    // The refusal leaves the error object untouched; -1 is the caller's one sign of it.
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    return -1;
}

void RowIndexTable::getValue(kemd::ManagedDatum *result, int row, int) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    result->assign(kemd::Datum::createInteger(row));
}

int RowIndexTable::getValueChecked(kemd::ManagedDatum *result,
                                   int                 row,
                                   int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    if (!isInRange(row, column)) {
        return -1;
    }
    result->assign(kemd::Datum::createInteger(row));
    return 0;
}

// The pointer leads into the caller's buffer, so it holds just as long as the buffer lives and is
// not assigned again.
const kemd::Datum *RowIndexTable::valuePtr(kemd::ManagedDatum *buffer,
                                           int                 row,
                                           int) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    buffer->assign(kemd::Datum::createInteger(row));
    return &buffer->datum();
}

const kemd::Datum *RowIndexTable::valuePtrChecked(kemd::ManagedDatum *buffer,
                                                  int                 row,
                                                  int column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (!isInRange(row, column)) {
        return nullptr;
    }
    buffer->assign(kemd::Datum::createInteger(row));
    return &buffer->datum();
}

void RowIndexTable::visitCellValues(tukp::TableValueVisitor     *visitor,
                                    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::TableStatistics::add(&tableStatistics().visitCellValuesCount, 1);
    tukp::TableStatistics::add(&tableStatistics().windowsInCount,
                               windows.size());
    for (const tukp::CellWindow &window : windows) {
        // A window without columns wants no values, whatever its row count. Any other gets one
        // value per row, even if it spans several columns.
        if (window.columnCount == 0) {
            continue;
        }
        for (int k = 0; k < window.rowCount; ++k) {
            visitor->visit(window.targetRow + k, window.targetColumn,
                           kemd::Datum::createInteger(window.row + k));
        }
    }
}

const tukp::ColumnInfo &RowIndexTable::columnInfo(int) const
{
    return d_columnInfo;
}

int RowIndexTable::columnIndex(std::string_view name) const
{
    return name == d_columnInfo.name ? 0 : -1;
}

}  // namespace tukx
