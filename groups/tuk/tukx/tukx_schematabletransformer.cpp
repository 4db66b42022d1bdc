/*
 * Presents the base's column list as rows: a read of row r fetches the description of base column
 * r, and nothing but the row count is held here. The constructor takes that count and then
 * registers as observer; from then on processEvent moves it by the net column change of an event.
 * The count moves before the translated event goes out, so an observer that reads the view from
 * its callback finds rows that fit the event.
 */
#include <tukx_schematabletransformer.h>

#include <tukxi_moverecorder.h>

#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <cstdint>
#include <cstdio>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.SchemaTableTransformer");

}  // namespace

SchemaTableTransformer::SchemaTableTransformer(
    std::string_view               columnName,
    kyrma::Allocator              *basicAllocator,
    kyrma::ManagedPtr<tukp::Table> base)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_column(columnName, tukp::ColumnType::e_STRING, allocator())
, d_numRows(0)
{
    if (!d_base) {
        KIVL_LOGF_ERROR("a schema view was given no base table: it shows none");
        // Later code uses d_base without a null test, so the empty table member takes its place.
        // It is declared before d_base and therefore destroyed after it.
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    d_numRows = d_base->numColumns();
    d_base->appendObserver(this);
}

SchemaTableTransformer::~SchemaTableTransformer()
{
    // Deregistering needs a live base, so it comes before the reset that gives up the view's
    // ownership.
    d_base->removeObserver(this);
    d_base.reset();
}

bool SchemaTableTransformer::isInRange(int row, int column) const
{
    // With two base columns, (0, 0) and (1, 0) are in range, while (2, 0) and (0, 1) are not.
    return row >= 0 && row < d_numRows && column == 0;
}

void SchemaTableTransformer::setValue(int, int, const kemd::Datum &)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
}

int SchemaTableTransformer::setValueChecked(tukp::TableError *error,
                                            int               row,
                                            int               column,
                                            const kemd::Datum &)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "Unable to set cell at (%d, %d) in this SchemaView since "
                  "this table type is always immutable and does not allow "
                  "setting any values!",
                  row, column);
    // The position is not range-checked first: a cell outside the view gets the same refusal, with
    // its numbers as given.
    return error->refuse(this, -2, buffer);
}

int SchemaTableTransformer::numRows() const
{
    return d_numRows;
}

int SchemaTableTransformer::numColumns() const
{
    return 1;
}

void SchemaTableTransformer::getValue(kemd::ManagedDatum *result,
                                      int                 row,
                                      int) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    // The name is copied with the result's allocator, so the value survives the removal of the
    // base column. The row is not checked here and must name an existing base column.
    result->adopt(kemd::Datum::copyString(d_base->columnInfo(row).name,
                                          result->allocator()));
}

int SchemaTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                            int                 row,
                                            int                 column) const
{
    return tukp::TableUtil::getValueIfInRange(
        *this, isInRange(row, column), result, row, column);
}

const kemd::Datum *SchemaTableTransformer::valuePtr(kemd::ManagedDatum *buffer,
                                                    int                 row,
                                                    int) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    buffer->adopt(kemd::Datum::createStringRef(d_base->columnInfo(row).name,
                                               buffer->allocator()));
    return &buffer->datum();
}

const tukp::ColumnInfo &SchemaTableTransformer::columnInfo(int) const
{
    return d_column;
}

int SchemaTableTransformer::columnIndex(std::string_view name) const
{
    return name == std::string_view(d_column.name) ? 0 : -1;
}

void SchemaTableTransformer::processEvent(const tukp::Table *,
                                          const tukt::TableEvent &event)
{
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    ProcessEventScope processing(this, event);
    setPending(false);

    // Deleting one column and inserting two in one event gives +1, so two rows become three.
    d_numRows += event.columnCountChange();

    // The base's columns are the view's rows.
    tukt::TableEventBuilder builder(0, &scratch);
    // Column positions serve as row positions without change: a base insert of (2, 1) becomes a
    // row insert of (2, 1).
    builder.rowDeletes.assign(event.columnDeletes.begin(),
                              event.columnDeletes.end());
    // Version 0 events carry their moves as triples and can be copied. Other versions carry
    // ranges, which the recorder turns into triples, so the view's own event has one form for
    // both.
    if (event.version == 0) {
        builder.rowMoves.assign(event.columnMoves.begin(),
                                event.columnMoves.end());
    }
    else {
        tukxi::MoveRecorder recorder(&builder.rowMoves, &scratch);
        for (const tukt::IndexRange &range : event.columnMoveRanges) {
            recorder.recordMove(range.position, range.count);
        }
    }
    builder.rowInserts.assign(event.columnInserts.begin(),
                              event.columnInserts.end());
    tukt::TableEvent out;
    // The event is made from the builder's lists, so the builder and its scratch memory have to
    // stay in scope until emitProcessEvent returns.
    builder.event(&out);
    emitProcessEvent(out);
}

}  // namespace tukx
