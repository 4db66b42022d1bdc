#include <tukx_indexprovidertabletransformerchildimp.h>

#include <tukx_indexprovidertabletransformer.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

namespace tukx {

IndexProviderTableTransformerChildImp::IndexProviderTableTransformerChildImp(
    IndexProviderTableTransformer *provider,
    kyrma::Allocator              *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_provider_p(provider)
, d_rows(allocator())
, d_mapping(allocator())
, d_noColumn(allocator())
, d_mappingChanged(false)
{
    if (d_provider_p) {
        d_provider_p->appendObserver(this);
    }
}

IndexProviderTableTransformerChildImp::~IndexProviderTableTransformerChildImp()
{
    if (d_provider_p) {
        d_provider_p->removeObserver(this);
    }
}

bool IndexProviderTableTransformerChildImp::isInRange(int row, int column) const
{
    return row >= 0 && row < numRows() && column >= 0 && column < numColumns();
}

void IndexProviderTableTransformerChildImp::setValue(int                row,
                                                     int                column,
                                                     const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (d_provider_p && row >= 0 && row < numRows()) {
        d_provider_p->setValue(d_rows[row], column, value);
    }
}

int IndexProviderTableTransformerChildImp::setValueChecked(
    tukp::TableError  *error,
    int                row,
    int                column,
    const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (!isInRange(row, column)) {
        return -1;
    }
    return d_provider_p->setValueChecked(error, d_rows[row], column, value);
}

int IndexProviderTableTransformerChildImp::numRows() const
{
    return d_provider_p ? d_rows.size() : 0;
}

int IndexProviderTableTransformerChildImp::numColumns() const
{
    return d_provider_p ? d_provider_p->numColumns() : 0;
}

void IndexProviderTableTransformerChildImp::getValue(kemd::ManagedDatum *result,
                                                     int                 row,
                                                     int column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    if (!d_provider_p || row < 0 || row >= numRows()) {
        result->clear();
        return;
    }
    kemd::ManagedDatum buffer(result->allocator());
    result->assign(*d_provider_p->valuePtr(&buffer, d_rows[row], column));
}

int IndexProviderTableTransformerChildImp::getValueChecked(
    kemd::ManagedDatum *result,
    int                 row,
    int                 column) const
{
    return tukp::TableUtil::getValueIfInRange(
        *this, isInRange(row, column), result, row, column);
}

const kemd::Datum *IndexProviderTableTransformerChildImp::valuePtr(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (!d_provider_p || row < 0 || row >= numRows()) {
        buffer->clear();
        return &buffer->datum();
    }
    return d_provider_p->valuePtr(buffer, d_rows[row], column);
}

void IndexProviderTableTransformerChildImp::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginTranslatedCellVisit(windows.size()));
    tukp::TableStatistics  &statistics = tableStatistics();
    if (!d_provider_p) {
        return;
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<tukp::CellWindow>    translated(&scratch);
    const int                             rows = numRows();
    for (const tukp::CellWindow &window : windows) {
        const int first = std::max(window.row, 0);
        const int last  = std::min(window.row + window.rowCount, rows);
        int       start = first;
        while (start < last) {
            // The longest run of child rows over consecutive base rows.
            int length = 1;
            while (start + length < last
                   && d_rows[start + length] == d_rows[start] + length) {
                ++length;
            }
            translated.push_back(tukp::CellWindow{
                window.targetRow + (start - window.row), d_rows[start], length,
                window.targetColumn, window.column, window.columnCount});
            start += length;
        }
    }
    tukp::TableStatistics::add(&statistics.windowsOutCount, translated.size());
    d_provider_p->visitCellValues(
        visitor, tukt::Span<tukp::CellWindow>(translated.data(),
                                              translated.size()));
}

const tukp::ColumnInfo &
IndexProviderTableTransformerChildImp::columnInfo(int column) const
{
    if (!d_provider_p) {
        return d_noColumn;
    }
    return d_provider_p->columnInfo(column);
}

int IndexProviderTableTransformerChildImp::columnIndex(std::string_view name) const
{
    return d_provider_p ? d_provider_p->columnIndex(name) : -1;
}

void IndexProviderTableTransformerChildImp::processEvent(
    const tukp::Table *,
    const tukt::TableEvent &event)
{
    setPending(false);
    if (!d_mappingChanged) {
        // The event did not concern this child: nothing to derive.
        emitProcessEvent(tukt::TableEvent(event.version));
        return;
    }
    d_mappingChanged = false;
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukt::TableEventBuilder               builder(event.version, &scratch);
    d_mapping.buildEvent(&builder);
    d_mapping.reset(numRows(), numColumns());
    tukt::TableEvent out;
    builder.event(&out);
    emitProcessEvent(out);
}

}  // namespace tukx
