/*
 * Presents a base table with rows and columns exchanged, without storing any cells of its own.
 * Reads, writes and size queries go straight to the base with the two coordinates swapped. Writes
 * emit nothing here: the base reports the change to `processEvent`, which turns the event into
 * view coordinates and sends it on.
 */
#include <tukx_transposetabletransformer.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_moveformutil.h>

#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tablestatistics.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <cstdint>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.TransposeTableTransformer");

}  // namespace

TransposeTableTransformer::TransposeTableTransformer(
    kyrma::ManagedPtr<tukp::Table> base,
    kyrma::Allocator              *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_columnInfo(allocator())
{
    // `base` must not be null. Observing starts last, when the members are all built.
    d_base->appendObserver(this);
}

TransposeTableTransformer::~TransposeTableTransformer()
{
    // The base has to forget this observer before it is released; the explicit reset releases it
    // while the rest of the view still exists.
    d_base->removeObserver(this);
    d_base.reset();
}

void TransposeTableTransformer::setValue(int                row,
                                         int                column,
                                         const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    d_base->setValue(column, row, value);
}

int TransposeTableTransformer::setValueChecked(tukp::TableError  *error,
                                               int                row,
                                               int                column,
                                               const kemd::Datum &value)
{
    // The range check is the base's, made on the swapped pair: view cell (2, 1) is base row 1,
    // column 2. `error` is handed through as the base leaves it.
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    return d_base->setValueChecked(error, column, row, value);
}

int TransposeTableTransformer::numRows() const { return d_base->numColumns(); }

int TransposeTableTransformer::numColumns() const { return d_base->numRows(); }

void TransposeTableTransformer::getValue(kemd::ManagedDatum *result,
                                         int                 row,
                                         int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    d_base->getValue(result, column, row);
}

int TransposeTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                               int                 row,
                                               int column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    return d_base->getValueChecked(result, column, row);
}

const kemd::Datum *TransposeTableTransformer::valuePtr(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    return d_base->valuePtr(buffer, column, row);
}

const kemd::Datum *TransposeTableTransformer::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    return d_base->valuePtrChecked(buffer, column, row);
}

const tukp::ColumnInfo &TransposeTableTransformer::columnInfo(int) const
{
    // The index is ignored: any column, in range or not, gets the same unnamed object.
    return d_columnInfo;
}

int TransposeTableTransformer::columnIndex(std::string_view name) const
{
    // The first column answers for all, as they share the empty name. A base without rows gives a
    // view without columns, where even the empty name finds nothing.
    return name.empty() && numColumns() > 0 ? 0 : -1;
}

void TransposeTableTransformer::processEvent(const tukp::Table *,
                                             const tukt::TableEvent &event)
{
    setPending(false);
    // Declared first so that it outlives `converted` and `updates`, which take their memory from
    // it and are needed until the event has been emitted.
    kemma::LocalSequentialAllocator<5120> scratch(allocator());
    ProcessEventScope processing(this, event);

    // Range-encoded moves become triples first: the view's event carries
    // triples only, and a move left behind would tear view and base apart.
    tukt::TableEvent        triple = event;
    tukt::TableEventBuilder converted(0, &scratch);
    if (event.version != 0) {
        tukxi::MoveFormUtil::toTripleForm(event, &converted);
        converted.event(&triple);
    }

    std::pmr::vector<tukt::CellRange> updates(&scratch);
    updates.reserve(triple.cellUpdates.size());
    // Base rows 0 and 1 of column 1, {0, 2, 1, 1}, become view row 1, columns 0 and 1, {1, 1, 0,
    // 2}.
    for (const tukt::CellRange &cell : triple.cellUpdates) {
        updates.push_back(tukt::CellRange{cell.columnStart, cell.columnCount,
                                          cell.rowStart, cell.rowCount});
    }
    // Swapping upsets the order of the list: base (0, 1, 1, 1), (1, 1, 0, 1) turns into (1, 1, 0,
    // 1), (0, 1, 1, 1), with row 1 now ahead of row 0. Hence the new pass before it goes out.
    tukxi::CellUpdateUtil::normalize(&updates, &scratch);

    tukt::TableEvent out(0);
    // Positions pass through unchanged, since base row i is view column i. Row edits and column
    // edits do not affect each other, so exchanging the two groups keeps the result.
    out.columnDeletes = triple.rowDeletes;
    out.columnMoves   = triple.rowMoves;
    out.columnInserts = triple.rowInserts;
    out.rowDeletes    = triple.columnDeletes;
    out.rowMoves      = triple.columnMoves;
    out.rowInserts    = triple.columnInserts;
    out.cellUpdates   = updates;
    emitProcessEvent(out);
}

}  // namespace tukx
