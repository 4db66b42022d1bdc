/*
 * Adds stored columns to the right of a base table's: an index below the base's column count goes
 * to the base, the rest to `d_ownColumns`. A write made on the view first tries the held pass of
 * its write cursor; if refused, `setOwnCell` settles that pass and stores the cell through
 * `writeOwn`, which may hold a new one. Reads of own cells go through `ownValue`, which picks the
 * stored cell or the column's constant. Code that moves rows, changes observers or reads counters
 * has to call `settleWrites` first, and code that may move a cell array has to call `dropReaders`.
 */
#include <tukx_storagetabletransformer.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_datumequalityvisitor.h>
#include <tukt_tableevent.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <algorithm>
#include <cstdint>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.StorageTableTransformer");

}  // namespace

// ---------------------------------------------------------------------------
// StorageTableTransformer_Column

StorageTableTransformer_Column::StorageTableTransformer_Column(
    const tukp::ColumnInfo &columnInfo,
    kyrma::Allocator       *basicAllocator)
: allocator(basicAllocator)
, info(columnInfo, basicAllocator)
, constant(basicAllocator)
, cells(basicAllocator)
{
}

// ---------------------------------------------------------------------------
// StorageTableTransformer

StorageTableTransformer::StorageTableTransformer(
    kyrma::Allocator              *basicAllocator,
    kyrma::ManagedPtr<tukp::Table> base)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_ownColumns(allocator())
, d_ownColumnNames(allocator())
, d_storedRows(-1)
, d_unset(kemd::Datum::createUdt(this, 0))
, d_readTallies(allocator())
{
    // A null base is replaced by the member `d_nullBase`, held with a null deleter because the
    // view must not free its own member. The other methods can then use `d_base` without a null
    // test.
    if (!d_base) {
        KIVL_LOGF_ERROR("a storage view was given no base table: it shows none");
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    d_base->appendObserver(this);
    enableCellOffers();
}

StorageTableTransformer::~StorageTableTransformer()
{
    // Held writes are handed over while the view is still whole. The view then leaves the base's
    // observers before the reset, after which `d_base` can no longer be called.
    settleWrites();
    d_base->removeObserver(this);
    d_base.reset();
}

bool StorageTableTransformer::isInRange(int row, int column) const
{
    return row >= 0 && row < d_base->numRows() && column >= 0
           && column < numColumns();
}

bool StorageTableTransformer::isUnset(const kemd::Datum &stored) const
{
    // The full comparison decides. The pointer test in `ownValue` only screens, since a written
    // value could carry this view's address without being the marker.
    return tukt::DatumEqualityVisitor::areEqual(stored, d_unset);
}

const kemd::Datum &StorageTableTransformer::unsetOr(const Column      &own,
                                                   const kemd::Datum &stored) const
{
    return isUnset(stored) ? own.constant.datum() : stored;
}

StorageTableTransformer::Column *StorageTableTransformer::ownColumnAt(int column) const
{
    // With 3 base columns and 2 own ones, column 4 gives k = 1, while column 2 (k = -1) and column
    // 5 (k = 2) give null.
    const int k = column - d_base->numColumns();
    return k >= 0 && k < int(d_ownColumns.size()) ? const_cast<Column *>(&d_ownColumns[k])
                                                   : nullptr;
}

void StorageTableTransformer::emitCells(const tukt::CellRange &cells)
{
    // The event's span points at the caller's range and copies nothing, so the range has to
    // outlive the emit.
    tukt::TableEvent event(movesVersion());
    event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
    emitProcessEvent(event);
}

void StorageTableTransformer::appendColumn(const tukp::ColumnInfo &info)
{
    // The held cells reach the observer before the insert does, in the order the changes were
    // made.
    settleWrites();
    d_ownColumns.emplace_back(info, allocator());
    d_ownColumnNames.insertColumns(d_ownColumnNames.numColumns(), &info, 1);
    // Computed after the column was added, so `numColumns() - 1` is its own index: over 3 base
    // columns the first own column is reported as {3, 1}.
    const tukt::IndexRange inserted{numColumns() - 1, 1};
    tukt::TableEvent       event(movesVersion());
    event.columnInserts = tukt::Span<tukt::IndexRange>(&inserted, 1);
    emitProcessEvent(event);
}

int StorageTableTransformer::setColumnValue(std::string_view   name,
                                            const kemd::Datum &value)
{
    // Only own names are searched, so a base column of this name is left alone and gives -1.
    const int k = d_ownColumnNames.columnIndex(name);
    if (k < 0) {
        return -1;
    }
    settleWrites();
    dropReaders();
    Column &own = d_ownColumns[k];
    // With a value per row, equality of the old constant and `value` proves nothing about what the
    // rows read, so the test for an unchanged column is made only in the other branch.
    if (own.perRowValues) {
        own.cells.fill(0, d_unset);  // made again at the next write
        own.perRowValues = false;
    }
    else if (tukt::DatumEqualityVisitor::areEqual(own.constant.datum(), value)) {
        return 0;
    }
    own.constant.assign(value);
    // Without rows the new constant is still kept, for rows that come later, but there is no cell
    // to report.
    const int rows = numRows();
    if (rows > 0) {
        emitCells(tukt::CellRange{0, rows, d_base->numColumns() + k, 1});
    }
    return 0;
}

void StorageTableTransformer::writeFirstOwn(Column            *own_p,
                                            int                row,
                                            int                column,
                                            const kemd::Datum &value)
{
    Column &own = *own_p;
    // `hasCells` stays set once cells were made, even after `setColumnValue`, so this shortcut
    // ends with the column's first stored write. Until then, writing 5 to a column whose constant
    // is 5 stores and emits nothing.
    if (!own.hasCells && tukt::DatumEqualityVisitor::areEqual(own.constant.datum(), value)) {
        return;
    }
    // Taken from the base once, then moved only by `processEvent`. Columns that make their cells
    // later are filled to this same count, so all cell arrays take the same row changes.
    if (d_storedRows < 0) {
        d_storedRows = d_base->numRows();
    }
    dropReaders();
    own.hasCells     = true;
    // Must be set before `fillerOf` reads it. Over 4 rows with constant 5, which has no block, the
    // cells start as 5, 5, 5, 5 and writing 7 at row 2 gives 5, 5, 7, 5. A constant with a block
    // leaves markers instead, which `ownValue` resolves on reading.
    own.markers      = own.constant.datum().pointer() != nullptr;
    own.perRowValues = true;
    own.cells.fill(d_storedRows, fillerOf(own));
    // Does not come back here: `perRowValues` is now true, so the value is stored either in line
    // or by `writeOwnOther`.
    writeOwn(own_p, row, column, value);
}

void StorageTableTransformer::writeOwnOther(Column            *own,
                                            int                row,
                                            int                column,
                                            const kemd::Datum &value)
{
    if (!own->perRowValues) {
        writeFirstOwn(own, row, column, value);
        return;
    }
    // Reached when `setPlain` refused the value or the cell. This path never calls `holdFrom`, so
    // the next write is offered to no held pass.
    own->cells.set(row, value);
    emitOfferedCellUpdate(row, column);
}

void StorageTableTransformer::processEvent(const tukp::Table *,
                                           const tukt::TableEvent &event)
{
    // The held run's row numbers belong to the layout before this event, so it has to go out
    // before rows move. Readers are dropped too, as the arrays they read may move.
    settleWrites();
    dropReaders();
    setPending(false);
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    ProcessEventScope processing(this, event);
    if (d_storedRows >= 0) {
        // New rows read the constants until written.
        for (Column &own : d_ownColumns) {
            // Columns reading their constant have no cells to shift. If one is written later, it
            // is filled to the updated `d_storedRows`.
            if (own.perRowValues) {
                own.cells.applyRowChanges(event, fillerOf(own));
            }
        }
        d_storedRows += event.rowCountChange();
    }
    // Passed on last, so that an observer reading back finds stored values already at their new
    // rows.
    emitProcessEvent(event);
}

// ---- the held pass of writes

void StorageTableTransformer::setOwnCell(WriteCursor       *cursor,
                                         int                writerColumn,
                                         Column            *own,
                                         int                row,
                                         int                column,
                                         const kemd::Datum &value)
{
    // The write did not continue the held pass, so that pass ends here. Its writes are counted on
    // release and this one below, so each is counted once.
    settleWrites();
    if (cursor->writer) {
        tukp::TableStatistics::add(&cursor->writer->setValueCount, 1);
    }
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    // Set only around `writeOwn`, where `holdFrom` uses it to arm this writer's cursor.
    // `writerColumn` is the index the writer will compare in `take`, which may differ from
    // `column` here.
    d_cursor_p     = cursor;
    d_cursorColumn = writerColumn;
    writeOwn(own, row, column, value);
    d_cursor_p = nullptr;
}

void StorageTableTransformer::dropReaders()
{
    // Only the binding is cut; pending read counts stay and are still added later.
    for (ReadTally *tally : d_readTallies) {
        tally->column = -1;
    }
}

void StorageTableTransformer::addReadTally(ReadTally *tally)
{
    d_readTallies.push_back(tally);
}

void StorageTableTransformer::removeReadTally(ReadTally *tally)
{
    // Counted before the tally is forgotten, since `statistics` reaches only registered ones.
    countReads(tally);
    const auto found = std::find(d_readTallies.begin(), d_readTallies.end(), tally);
    if (found != d_readTallies.end()) {
        d_readTallies.erase(found);
    }
}

void StorageTableTransformer::addReads(ReadTally *tally) const
{
    tukp::TableStatistics::add(&tally->reader->valuePtrCount, tally->pending);
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, tally->pending);
    // Cleared once added to both views, so the same reads are not counted again.
    tally->pending = 0;
}

void StorageTableTransformer::releaseHeldRun()
{
    // The run is copied and cleared before anything is emitted, so a `settleWrites` called during
    // the emit finds nothing held.
    const HeldRun run = d_heldRun;
    d_heldRun         = HeldRun();
    // `next` is one past the last row written. If row 0 opened the pass, `start` is 1; after rows
    // 1 to 3 are taken `next` is 4 and count is 3. Row 0 was already reported and counted when it
    // was written.
    const int end     = run.cursor->next;
    const int count   = end - run.start;
    // The writer's next write comes here again.
    run.cursor->column = -1;
    if (count == 0) {
        return;
    }
    tukp::TableStatistics::add(&tableStatistics().setValueCount, count);
    if (tukp::TableStatistics *writer = run.cursor->writer) {
        tukp::TableStatistics::add(&writer->setValueCount, count);
    }
    if (extendOfferedCellRun(run.start, run.column, count)) {
        return;
    }
    // Nothing reached the observer since the pass began, so its run still
    // ends there; should it not, the cells go as they would have one by one.
    for (int row = run.start; row < end; ++row) {
        emitOfferedCellUpdate(row, run.column);
    }
}

const tukp::TableStatistics *StorageTableTransformer::statistics() const
{
    // Both kinds of deferred counts, held writes and tallied reads, are brought in before the
    // counters are handed out.
    settleWrites();
    for (ReadTally *tally : d_readTallies) {
        countReads(tally);
    }
    return TableTransformerPartialImp::statistics();
}

void StorageTableTransformer::appendObserver(tukp::TableObserver *observer)
{
    // The held cells were written before this observer joined and are owed to the one already
    // there.
    settleWrites();
    TableTransformerPartialImp::appendObserver(observer);
}

void StorageTableTransformer::removeObserver(tukp::TableObserver *observer)
{
    // Settled first, as the observer leaving may be the one whose run the held cells extend.
    settleWrites();
    TableTransformerPartialImp::removeObserver(observer);
}

void StorageTableTransformer::beginTransaction()
{
    settleWrites();
    TableTransformerPartialImp::beginTransaction();
}

void StorageTableTransformer::endTransaction()
{
    settleWrites();
    TableTransformerPartialImp::endTransaction();
}

void StorageTableTransformer::setInstrumentor(tukp::Instrumentor *instrumentor)
{
    settleWrites();
    TableTransformerPartialImp::setInstrumentor(instrumentor);
}

void StorageTableTransformer::setEventPending(const tukp::Table *table)
{
    // The held cells go out ahead of the pending notice, and so ahead of the event it announces.
    settleWrites();
    TableTransformerPartialImp::setEventPending(table);
}

// ---- the table protocol

void StorageTableTransformer::setValue(int                row,
                                       int                column,
                                       const kemd::Datum &value)
{
    // The next cell of a pass held for the writes made on this view.
    if (d_ownCursor.take(row, column, value)) {
        return;
    }
    const int b = d_base->numColumns();
    if (column < b) {
        // Earlier own cells are reported before the base changes and its event comes through
        // `processEvent`.
        settleWrites();
        tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
        d_base->setValue(row, column, value);
        return;
    }
    setOwnCell(&d_ownCursor, column, &d_ownColumns[column - b], row, column, value);
}

int StorageTableTransformer::setValueChecked(tukp::TableError  *error,
                                             int                row,
                                             int                column,
                                             const kemd::Datum &value)
{
    settleWrites();
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (!isInRange(row, column)) {
        return -1;
    }
    const int b = d_base->numColumns();
    if (column < b) {
        return d_base->setValueChecked(error, row, column, value);
    }
    // The cursor is not tried here, but `writeOwn` may still arm it, so a following `setValue` on
    // the next row can continue the pass.
    d_cursor_p     = &d_ownCursor;
    d_cursorColumn = column;
    writeOwn(&d_ownColumns[column - b], row, column, value);
    d_cursor_p = nullptr;
    return 0;
}

void StorageTableTransformer::getValue(kemd::ManagedDatum *result,
                                       int                 row,
                                       int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    const int b = d_base->numColumns();
    if (column < b) {
        d_base->getValue(result, row, column);
        return;
    }
    // No `settleWrites` is needed to read: held writes are already in the cells, and only their
    // reporting and counting wait.
    result->assign(ownValue(d_ownColumns[column - b], row));
}

int StorageTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                             int                 row,
                                             int                 column) const
{
    return tukp::TableUtil::getValueIfInRange(
        *this, isInRange(row, column), result, row, column);
}

const kemd::Datum *StorageTableTransformer::valuePtr(kemd::ManagedDatum *buffer,
                                                     int                 row,
                                                     int column) const
{
    return valueAt(buffer, row, column, d_base->numColumns());
}

const kemd::Datum *StorageTableTransformer::valueAt(kemd::ManagedDatum *buffer,
                                                    int                 row,
                                                    int                 column,
                                                    int baseColumns) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (column < baseColumns) {
        return d_base->valuePtr(buffer, row, column);
    }
    // Points at the column's cell or constant, not at `buffer`, so a later write or row change may
    // alter or move what it refers to.
    return &ownValue(d_ownColumns[column - baseColumns], row);
}

const kemd::Datum *StorageTableTransformer::valuePtrChecked(kemd::ManagedDatum *buffer,
                                                            int                 row,
                                                            int column) const
{
    // Tests the range itself instead of calling `isInRange`, so that one reading of the base's
    // column count serves both the check and `valueAt`.
    const int b = d_base->numColumns();
    if (row < 0 || row >= d_base->numRows() || column < 0
        || column >= b + int(d_ownColumns.size())) {
        return nullptr;
    }
    return valueAt(buffer, row, column, b);
}

void StorageTableTransformer::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginTranslatedCellVisit(windows.size()));
    tukp::TableStatistics  &statistics = tableStatistics();
    const int b       = d_base->numColumns();
    bool      reaches = false;
    for (const tukp::CellWindow &window : windows) {
        reaches = reaches || window.column + window.columnCount > b;
    }
    // No window passes the last base column, so the windows go to the base as they are.
    if (!reaches) {
        tukp::TableStatistics::add(&statistics.windowsOutCount, windows.size());
        d_base->visitCellValues(visitor, windows);
        return;
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<tukp::CellWindow>    baseWindows(&scratch);
    int                                   ownParts = 0;
    for (const tukp::CellWindow &window : windows) {
        const int end = window.column + window.columnCount;
        // With b = 3, a window of 3 columns from column 2 shown at target column 10 splits in two:
        // the base gets column 2 for target 10, and columns 3 and 4 are visited here at targets 11
        // and 12.
        if (window.column < b) {
            tukp::CellWindow part = window;
            part.columnCount      = std::min(end, b) - window.column;
            baseWindows.push_back(part);
        }
        const int first = std::max(window.column, b);
        if (first >= end) {
            continue;
        }
        ++ownParts;
        for (int i = 0; i < window.rowCount; ++i) {
            for (int c = first; c < end; ++c) {
                visitor->visit(window.targetRow + i,
                               window.targetColumn + (c - window.column),
                               ownValue(d_ownColumns[c - b], window.row + i));
            }
        }
    }
    tukp::TableStatistics::add(&statistics.windowsOutCount,
                               ownParts + baseWindows.size());
    // Base parts are collected and visited in one call after the own cells, so the visitor does
    // not get cells in window order.
    if (!baseWindows.empty()) {
        d_base->visitCellValues(visitor, baseWindows);
    }
}

const tukp::ColumnInfo &StorageTableTransformer::columnInfo(int column) const
{
    const int b = d_base->numColumns();
    if (column < b) {
        return d_base->columnInfo(column);
    }
    return d_ownColumns[column - b].info;
}

int StorageTableTransformer::columnIndex(std::string_view name) const
{
    // The base wins when both have the name. An own index is shifted past the base's columns: own
    // column 1 over 3 base columns gives 4.
    const int found = d_base->columnIndex(name);
    if (found >= 0) {
        return found;
    }
    const int own = d_ownColumnNames.columnIndex(name);
    return own < 0 ? -1 : d_base->numColumns() + own;
}

}  // namespace tukx
