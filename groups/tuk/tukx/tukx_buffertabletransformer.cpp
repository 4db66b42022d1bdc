#include <tukx_buffertabletransformer.h>

#include <tukx_columnselecttabletransformer.h>
#include <tukx_filtertabletransformer.h>

#include <tukxi_cellupdateset.h>
#include <tukxi_cellupdateutil.h>
#include <tukxi_tablestoragesmartvisitor.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablestoragevisitor.h>
#include <tukp_tableutil.h>

#include <tukt_datumequalityvisitor.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <cstdint>
#include <cstdio>
#include <new>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.BufferTableTransformer");

// Whether `event` updates one cell and changes nothing else.
bool isOneCellEvent(const tukt::TableEvent &event)
{
    return event.cellUpdates.size() == 1 && event.cellUpdates[0].rowCount == 1
           && event.cellUpdates[0].columnCount == 1 && !event.changesColumns()
           && event.rowDeletes.empty() && event.rowMoveRanges.empty()
           && event.rowMoves.empty() && event.rowInserts.empty();
}

// The rectangles of `cells` as windows that read each cell in place.
void appendWindows(std::pmr::vector<tukp::CellWindow> *windows,
                   tukt::Span<tukt::CellRange>         cells)
{
    // Room at once: growing by halves would copy them and pass the stack
    // buffer of a transaction's writes.
    windows->reserve(windows->size() + cells.size());
    for (const tukt::CellRange &range : cells) {
        // Made in place field by field, not built aside and copied.
        tukp::CellWindow &window = windows->emplace_back();
        window.targetRow         = range.rowStart;
        window.row               = range.rowStart;
        window.rowCount          = range.rowCount;
        window.targetColumn      = range.columnStart;
        window.column            = range.columnStart;
        window.columnCount       = range.columnCount;
    }
}

// The number of rows and of columns the base had before `event`, its
// changes taken back from what it has now: what the copy showed.
int countBefore(int now, tukt::Span<tukt::IndexRange> inserts, tukt::Span<tukt::IndexRange> deletes)
{
    for (const tukt::IndexRange &range : inserts) {
        now -= range.count;
    }
    for (const tukt::IndexRange &range : deletes) {
        now += range.count;
    }
    return now;
}

}  // namespace

BufferTableTransformer::BufferTableTransformer(
    kyrma::Allocator              *basicAllocator,
    kyrma::ManagedPtr<tukp::Table> base)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_buffering(0)
, d_changesPending(false)
, d_smartUpdates(false)
, d_rows(allocator())
, d_columns(allocator())
, d_mapping(allocator())
, d_heldBits(allocator())
, d_heldRows(allocator())
{
    if (!d_base) {
        KIVL_LOGF_ERROR("a buffer view was given no base table: it shows none");
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    d_columns.assignFromTable(*d_base);
    d_rows.assignFromTable(*d_base);
    enableBaseCells();
    setChainKind(k_CHAIN_KIND);
    d_base->appendObserver(this);
    tellFilterBelow();
}

void BufferTableTransformer::tellFilterBelow()
{
    // Bases are fixed for a view's life, so one look at construction holds.
    auto *select = dynamic_cast<ColumnSelectTableTransformer *>(d_base.get());
    if (!select) {
        return;
    }
    d_filterBelow_p = dynamic_cast<FilterTableTransformer *>(select->baseTable());
    if (d_filterBelow_p) {
        d_filterBelow_p->setCopyAbove(&d_rows);
    }
}

BufferTableTransformer::~BufferTableTransformer()
{
    if (d_heldBase_p) {
        d_heldBase_p->releaseCells(this);  // the copy goes with the view
    }
    if (d_filterBelow_p && d_filterBelow_p->copyAbove() == &d_rows) {
        d_filterBelow_p->setCopyAbove(nullptr);
    }
    d_base->removeObserver(this);
    d_base.reset();
}

const tukp::TableStatistics *BufferTableTransformer::statistics() const
{
    d_heldCounts.settle();
    return TableTransformerPartialImp::statistics();
}

bool BufferTableTransformer::isInRange(int row, int column) const
{
    return row >= 0 && row < d_rows.numRows() && column >= 0
           && column < d_rows.numColumns();
}

void BufferTableTransformer::enableBuffering()
{
    if (d_buffering & k_BUFFERING) {
        return;
    }
    settleHeldCells();  // the copy is what the view shows while it buffers
    d_buffering |= k_BUFFERING;
    tukpi::ChainShape::advance();  // a buffering view takes no cell in line
    try {
        d_mapping.reset(d_base->numRows(), d_base->numColumns());
    }
    catch (...) {
        d_buffering &= ~k_BUFFERING;  // no change to fold into: not buffering
        throw;
    }
}

void BufferTableTransformer::disableBuffering()
{
    if (!(d_buffering & k_BUFFERING)) {
        return;
    }
    // No `tukpi::ChainShape` advance: no chain through this view was kept
    // while it buffered, so none kept can be wrong now.
    d_buffering &= ~k_BUFFERING;
    if (!d_changesPending) {
        return;
    }
    instrumentor()->begin("disableBuffering");
    tukp::InstrumentorGuard scope(instrumentor());
    tukp::ProcessingTimer   timer(tukp::ProcessingTimer::e_SELF,
                                  timingStatistics());
    const int rows    = d_rows.numRows();
    const int columns = d_rows.numColumns();
    if (d_buffering & (k_OUT_OF_STEP | k_CHANGE_LOST)) {
        d_buffering &= ~k_CHANGE_LOST;
        d_changesPending = false;
        recoverCopy(rows, columns);  // the copy made again, or still none
        return;
    }
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    tukt::TableEvent                      event;
    std::pmr::vector<tukt::CellRange>     changed(&scratch);
    tukt::TableEvent                      out;
    // As for a base event: a failure before the event goes out makes the
    // copy again, the folded change lost with it.
    try {
        d_mapping.buildEvent(&builder);
        builder.event(&event);
        const bool replace = applyToCopy(&changed, event, &scratch);
        buildApplied(&out, event, replace, &changed, &scratch);
    }
    catch (...) {
        d_changesPending = false;
        recoverCopy(rows, columns);
        throw;
    }
    d_changesPending = false;
    emitProcessEvent(out);
}

void BufferTableTransformer::recoverCopy(int rows, int columns)
{
    try {
        rebuildCopy();
    }
    catch (...) {
        // The copy could not be made: none is shown until the next base
        // event makes it again.  Clearing asks for no memory.
        d_rows.clear();
        d_columns.clear();
        d_copyDiffers = false;
        d_buffering |= k_OUT_OF_STEP;
        tukpi::ChainShape::advance();  // no cell is taken through it in line
        if (rows > 0 || columns > 0) {
            emitReplacement(rows, columns);
        }
        throw;
    }
    emitReplacement(rows, columns);
}

void BufferTableTransformer::recoverCellCopy()
{
    recoverCopy(d_rows.numRows(), d_rows.numColumns());
}

void BufferTableTransformer::rebuildCopy()
{
    // The hold is of cells the rebuild replaces: ended, not settled.
    if (d_heldBase_p) {
        for (const HeldRow &held : d_heldRows) {
            d_heldBits[unsigned(held.row) >> 6] &= ~(std::uint64_t(1) << (held.row & 63));
        }
        d_heldRows.clear();
        Basic *const base = d_heldBase_p;
        d_heldBase_p      = nullptr;
        base->releaseCells(this);
    }
    d_copyDiffers = false;
    d_rows.clear();
    d_columns.clear();
    d_columns.assignFromTable(*d_base);
    d_rows.assignFromTable(*d_base);
    if (d_buffering & k_OUT_OF_STEP) {
        d_buffering &= ~k_OUT_OF_STEP;
        tukpi::ChainShape::advance();
    }
}

void BufferTableTransformer::emitReplacement(int rows, int columns)
{
    const int        newRows    = d_rows.numRows();
    const int        newColumns = d_rows.numColumns();
    tukt::IndexRange rowDeletes{0, rows};
    tukt::IndexRange rowInserts{0, newRows};
    tukt::IndexRange columnDeletes{0, columns};
    tukt::IndexRange columnInserts{0, newColumns};
    tukt::TableEvent out;
    if (rows > 0) {
        out.rowDeletes = tukt::Span<tukt::IndexRange>(&rowDeletes, 1);
    }
    if (newRows > 0) {
        out.rowInserts = tukt::Span<tukt::IndexRange>(&rowInserts, 1);
    }
    if (columns > 0) {
        out.columnDeletes = tukt::Span<tukt::IndexRange>(&columnDeletes, 1);
    }
    if (newColumns > 0) {
        out.columnInserts = tukt::Span<tukt::IndexRange>(&columnInserts, 1);
    }
    emitProcessEvent(out);
}

bool BufferTableTransformer::applyToCopy(std::pmr::vector<tukt::CellRange> *changed,
                                         const tukt::TableEvent            &event,
                                         kyrma::Allocator                  *)
{
    kemma::LocalSequentialAllocator<8192> scratch(allocator());
    for (const tukt::IndexRange &range : event.columnDeletes) {
        d_columns.removeColumns(range);
        d_rows.removeColumns(range);
    }
    if (event.version != 0) {
        d_columns.moveColumns(event.columnMoveRanges);
        d_rows.moveColumns(event.columnMoveRanges);
    }
    else {
        for (const tukt::IndexMove &move : event.columnMoves) {
            d_columns.moveColumns(move);
            d_rows.moveColumns(move);
        }
    }
    // Inserts from the smallest position up, each at its final position.
    std::pmr::vector<tukt::IndexRange> newColumns(&scratch);
    int                                shift = 0;
    for (std::uint32_t e = event.columnInserts.size(); e > 0; --e) {
        const tukt::IndexRange &range = event.columnInserts[e - 1];
        const int               first = range.position + shift;
        for (int i = 0; i < range.count; ++i) {
            d_columns.insertColumns(first + i, &d_base->columnInfo(first + i), 1);
        }
        d_rows.insertColumns(tukt::IndexRange{first, range.count});
        newColumns.push_back(tukt::IndexRange{first, range.count});
        shift += range.count;
    }
    d_rows.applyRowChanges(event);

    // What is new, and (without smart updates) what the event names, is
    // read from the base in one visit.
    tukxi::CellUpdateSet copies(&scratch);
    const int            rows    = d_rows.numRows();
    const int            columns = d_rows.numColumns();
    shift                        = 0;
    for (std::uint32_t e = event.rowInserts.size(); e > 0; --e) {
        const tukt::IndexRange &range = event.rowInserts[e - 1];
        copies.add(tukt::CellRange{range.position + shift, range.count, 0,
                                   columns});
        shift += range.count;
    }
    for (const tukt::IndexRange &range : newColumns) {
        copies.add(tukt::CellRange{0, rows, range.position, range.count});
    }
    if (!d_smartUpdates) {
        for (const tukt::CellRange &range : event.cellUpdates) {
            copies.add(range);
        }
    }
    std::pmr::vector<tukt::CellRange>  rectangles(&scratch);
    std::pmr::vector<tukp::CellWindow> windows(&scratch);
    if (!copies.isEmpty()) {
        copies.collectUpdates(&rectangles);
        appendWindows(&windows, rectangles);
        tukp::TableStorageVisitor<tukb::RowStore> visitor(&d_rows);
        d_base->visitCellValues(&visitor, windows);
    }
    if (!d_smartUpdates || event.cellUpdates.empty()) {
        return false;
    }
    // The copy's cells of scattered writes are asked for together, ahead
    // of the reads through the views below: in a large table each is a
    // miss that would otherwise wait for the one before.
    const std::size_t k_PREFETCHED = 256;
    for (std::size_t i = 0; i < event.cellUpdates.size() && i < k_PREFETCHED; ++i) {
        const tukt::CellRange &cells = event.cellUpdates[std::uint32_t(i)];
        if (cells.rowCount > 0 && cells.columnCount > 0) {
            d_rows.prefetchCell(cells.rowStart, cells.columnStart);
        }
    }
    changed->reserve(event.cellUpdates.size());  // a cell each, mostly
    windows.clear();
    appendWindows(&windows, event.cellUpdates);
    tukxi::TableStorageSmartVisitor<tukb::RowStore> visitor(&d_rows, changed);
    d_base->visitCellValues(&visitor, windows);
    d_copyDiffers |= visitor.keptOtherDatum();
    return visitor.sawEqual();
}

void BufferTableTransformer::settleHeld(const tukb::StoredTable_HeldWrite *untaken)
{
    // Each held row's cell below is its base row's cell, but for a write
    // its table has not handed on yet, whose old cell is the one this view
    // is still to see replaced.
    Basic *const base = d_heldBase_p;
    for (const HeldRow &held : d_heldRows) {
        const bool        replaced = untaken && untaken->row == held.baseRow
                              && untaken->column == d_heldColumn;
        const kemd::Datum value    = replaced
                                         ? kemd::Datum::fromRepresentation(untaken->oldWord)
                                         : base->uncountedValue(held.baseRow, d_heldColumn);
        kemd::Datum &cell = d_rows.cellToWrite(held.row, d_heldShown);
        if (value.isOwnCopy() && !cell.pointer()) {
            cell = kemd::Datum::fromRepresentation(value.word());
        }
        else {
            d_rows.set(held.row, d_heldShown, value);
        }
        d_heldBits[unsigned(held.row) >> 6] &= ~(std::uint64_t(1) << (held.row & 63));
    }
    d_heldRows.clear();
    d_heldBase_p = nullptr;
    base->releaseCells(this);
}

bool BufferTableTransformer::storeAndHold(int                row,
                                          int                column,
                                          const kemd::Datum &value,
                                          Basic             *base,
                                          int                baseColumn)
{
    // A hold of another column of this table: this write is the one being
    // handed on.
    if (d_heldBase_p) {
        settleHeld(d_heldBase_p == base ? &base->lastHeldWrite() : nullptr);
    }
    const bool kept = storeReadBack(row, column, value);
    // The copy is current now: its cells of this column may be held.  The
    // bits are clear (a settle clears those it set).
    if (d_rows.numRows() > 0 && !d_copyDiffers) {
        const unsigned rows = unsigned(d_rows.numRows());
        // Mostly there from the last hold.
        if (d_heldBits.size() != (rows + 63) / 64 || d_heldRows.capacity() < rows) [[unlikely]] {
            if (!makeHoldRoom(rows)) {
                return kept;  // no hold: the copy takes each write, as before
            }
        }
        d_heldBitCount = rows;
        d_heldBase_p   = base;
        d_heldColumn   = baseColumn;
        d_heldShown    = column;
        if (base->cellHolder() != this) {
            // Another view's hold: this write was kept for it.
            base->settleUntakenWrite();
        }
        base->holdCells(this);
    }
    return kept;
}

bool BufferTableTransformer::makeHoldRoom(unsigned rows)
{
    // A write the copy would take without a request must not fail for
    // want of one: every row it can mark has its place in the list now.
    try {
        if (d_heldBits.size() != (rows + 63) / 64) {
            d_heldBits.assign((rows + 63) / 64, 0);
        }
        d_heldRows.reserve(rows);
    }
    catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool BufferTableTransformer::isEqualHeldOther(std::uint64_t      oldWord,
                                              const kemd::Datum &value,
                                              Basic             *base)
{
    const kemd::Datum before = kemd::Datum::fromRepresentation(oldWord);
    if (!tukt::DatumEqualityVisitor::areEqual(before, value)) {
        return false;
    }
    if (!tukxi::TableStorageSmartVisitor<tukb::RowStore>::showsSame(before, value)) {
        // The settle gives this row its old cell, as the copy kept it.
        d_copyDiffers = true;
        settleHeld(&base->lastHeldWrite());
    }
    return true;
}

bool BufferTableTransformer::storeOtherReadBack(int row, int column, const kemd::Datum &value)
{
    using Visitor   = tukxi::TableStorageSmartVisitor<tukb::RowStore>;
    const bool kept = Visitor::storeUnlessEqual(&d_rows, row, column, value);
    if (kept && !Visitor::showsSame(d_rows.cell(row, column), value)) {
        d_copyDiffers = true;
    }
    return kept;
}

bool BufferTableTransformer::readBackThroughTable(int                      row,
                                                  int                      column,
                                                  const tukpi::CellSource &source)
{
    settleHeldCells();
    tukxi::TableStorageSmartVisitor<tukb::RowStore> visitor(
        &d_rows, static_cast<tukxi::CellUpdateSet *>(nullptr));
    source.visitThroughTable(&visitor, row, column);
    d_copyDiffers |= visitor.keptOtherDatum();
    return visitor.sawEqual();
}

bool BufferTableTransformer::readBackThroughTable(int    row,
                                                  int    column,
                                                  Basic *base,
                                                  int    baseRow,
                                                  int    baseColumn)
{
    return readBackThroughTable(
        row, column, tukpi::CellSource::at(base, baseRow, baseColumn, &Basic::readVisitedCell));
}

void BufferTableTransformer::buildApplied(tukt::TableEvent                  *out,
                                          const tukt::TableEvent            &event,
                                          bool                               replace,
                                          std::pmr::vector<tukt::CellRange> *changed,
                                          kyrma::Allocator                  *scratch)
{
    *out = event;
    if (!replace) {
        return;
    }
    // The changed cells as a set of them gives them: of one column, their
    // rows in runs, without the set.  A cell each, or joined so, they are
    // a column band.
    std::pmr::vector<tukt::CellRange> &cells = *changed;
    bool band = !cells.empty();
    if (cells.size() > 1 && !tukxi::CellUpdateUtil::normalizeColumnBand(&cells)) {
        tukxi::CellUpdateSet set(scratch);
        for (const tukt::CellRange &cell : cells) {
            set.add(cell);
        }
        set.collectUpdates(&cells);
        band = false;
    }
    out->cellUpdates = cells;
    if (band) {
        out->markCellBand();
    }
}

void BufferTableTransformer::setEventPending(const tukp::Table *table)
{
    if (d_buffering & k_BUFFERING) {
        setPending(true);
        return;
    }
    TableTransformerPartialImp::setEventPending(table);
}

void BufferTableTransformer::processEvent(const tukp::Table *,
                                          const tukt::TableEvent &event)
{
    settleHeldCells();  // the base may have changed under the held rows
    setPending(false);
    if (d_smartUpdates && !d_buffering && event.cellUpdates.size() == 1) {
        // The copy's cell of a one-cell write is fetched while the event is
        // set up and the base's value read through the views below: in a
        // large table both are misses.
        d_rows.prefetchCell(event.cellUpdates[0].rowStart,
                            event.cellUpdates[0].columnStart);
    }
    ProcessEventScope processing(this, event);
    if (d_buffering) {
        if (!(d_buffering & k_BUFFERING)) {
            // Out of step: this event makes the copy again, or it stays
            // empty when that fails too.
            recoverCopy(0, 0);
            return;
        }
        d_changesPending = true;
        if (d_buffering & k_CHANGE_LOST) {
            return;  // the flush makes the copy again
        }
        // The mapping says nothing once a fold fails midway: the view still
        // shows its copy, and the flush makes it again.
        try {
            d_mapping.applyColumnChanges(event);
            d_mapping.applyRowChanges(event);
            d_mapping.addCellUpdates(event);
        }
        catch (...) {
            d_buffering |= k_CHANGE_LOST;
            throw;
        }
        return;
    }
    if (event.isEmpty()) {
        // Nothing to apply or read: passed on as applying it would.
        emitProcessEvent(event);
        return;
    }
    if (d_smartUpdates && isOneCellEvent(event)) {
        // One cell: passed on unless it kept its value.
        const tukt::CellRange &cell = event.cellUpdates[0];
        tukt::TableEvent       smart = event;
        bool                   kept;
        try {
            kept = readBackCell(cell.rowStart, cell.columnStart,
                                tukpi::CellSource::at(d_base.get(), cell.rowStart,
                                                      cell.columnStart));
        }
        catch (...) {
            recoverCellCopy();
            throw;
        }
        if (kept) {
            smart.cellUpdates = tukt::Span<tukt::CellRange>();
        }
        emitProcessEvent(smart);
        return;
    }
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    std::pmr::vector<tukt::CellRange>     changed(&scratch);
    tukt::TableEvent                      out;
    // The copy changes before the view's event goes out: a failure then
    // leaves it partly updated, so it is made again from the base.  A
    // failure in the emit is an observer's, the view being in step.
    try {
        const bool replace = applyToCopy(&changed, event, &scratch);
        buildApplied(&out, event, replace, &changed, &scratch);
    }
    catch (...) {
        recoverCopy(countBefore(d_base->numRows(), event.rowInserts, event.rowDeletes),
                        countBefore(d_base->numColumns(), event.columnInserts, event.columnDeletes));
        throw;
    }
    emitProcessEvent(out);
}

bool BufferTableTransformer::takeBaseCell(int                       row,
                                          int                       column,
                                          const tukpi::CellSource &source)
{
    return takeChainedCell(row, column, source);
}

bool BufferTableTransformer::takeEmptyEvent()
{
    return takeChainedEmptyEvent();
}

// ---- the table protocol

void BufferTableTransformer::setValue(int                row,
                                      int                column,
                                      const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (!(d_buffering & k_BUFFERING)) {
        d_base->setValue(row, column, value);
    }
}

int BufferTableTransformer::setValueChecked(tukp::TableError  *error,
                                            int                row,
                                            int                column,
                                            const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (!isInRange(row, column)) {
        return -1;
    }
    if (d_buffering & k_BUFFERING) {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer,
                      "Unable to set the value at (%d, %d) since this "
                      "BufferView is buffering!",
                      row, column);
        return error->refuse(this, -2, buffer);
    }
    return d_base->setValueChecked(error, row, column, value);
}

int BufferTableTransformer::numRows() const
{
    return d_rows.numRows();
}

int BufferTableTransformer::numColumns() const
{
    return d_rows.numColumns();
}

void BufferTableTransformer::getValue(kemd::ManagedDatum *result,
                                      int                 row,
                                      int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    if (isHeld(row, column)) {
        settleHeldCells();
    }
    result->assign(d_rows.cell(row, column));
}

int BufferTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                            int                 row,
                                            int                 column) const
{
    return tukp::TableUtil::getValueIfInRange(
        *this, isInRange(row, column), result, row, column);
}

const kemd::Datum *BufferTableTransformer::valuePtr(kemd::ManagedDatum *,
                                                    int row,
                                                    int column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (isHeld(row, column)) {
        settleHeldCells();
    }
    return &d_rows.cell(row, column);
}

void BufferTableTransformer::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    settleHeldCells();
    tukp::InstrumentorGuard scope(beginCellVisit(windows.size()));
    tukp::TableUtil::visitWindows(visitor, d_rows, windows);
}

const tukp::ColumnInfo &BufferTableTransformer::columnInfo(int column) const
{
    return d_columns.columnInfo(column);
}

int BufferTableTransformer::columnIndex(std::string_view name) const
{
    return d_columns.columnIndex(name);
}

}  // namespace tukx
