/*
 * Keeps a table's cells in a store and its column descriptions in a second structure, and changes
 * the two together so that their column counts agree. A structural change settles the current cell
 * holder first, then alters the store, and tells observers last, so that they read the finished
 * state. Writers take another route: lendWriter records a window and what to announce, and
 * releaseWriter sends the event when the writer goes. One window, one release kind and one flag
 * serve the whole table, so one writer can be out at a time.
 */
#include <tukb_storedtable.h>

#include <tukxi_tablestoragesmartvisitor.h>

#include <tukp_columninfo.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_cellwindow.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>
#include <tukp_windowwriter.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventutil.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrs_assert.h>

#include <type_traits>
#include <typeinfo>

namespace tukb {
namespace {

// Whether the store fills new rows with their first writes
// (`RowStore::insertRowsToFill`).
template <class STORE>
constexpr bool k_FILLS_ROWS = std::is_same_v<STORE, RowStore>;

// The event whose one part `part` holds `entry`, of moves version
// `version`, announced through `emit` when the table has observers.
template <class ENTRY>
tukt::TableEvent oneEntryEvent(tukt::Span<ENTRY> tukt::TableEvent::*part,
                               const ENTRY                          &entry,
                               int                                   version)
{
    // The span is built on the address of the entry, not on a copy, so the entry must live until
    // the event has been emitted. TUKB_ANNOUNCE emits within the same expression that builds the
    // event.
    tukt::TableEvent event(version);
    event.*part = tukt::Span<ENTRY>(&entry, 1);
    return event;
}

}  // namespace

// Tests for observers first, so an unobserved table builds no event. It is a macro because PART is
// pasted in as a member name of the event, and the do/while makes it one statement that is usable
// after a bare if.
#define TUKB_ANNOUNCE(PART, ENTRY, VERSION)                                   \
    do {                                                                      \
        if (hasObservers()) {                                                 \
            emitProcessEvent(                                                 \
                oneEntryEvent(&tukt::TableEvent::PART, (ENTRY), (VERSION)));  \
        }                                                                     \
    } while (false)

// Starts with no writer lent and nothing to announce, the same state in which an empty row insert
// leaves the release kind.
template <class STORE>
StoredTable<STORE>::StoredTable(kyrma::Allocator *basicAllocator)
: MutableTablePartialImp(basicAllocator)
, d_cells(cellAllocator())
, d_columns(cellAllocator())
, d_lentWindow()
, d_release(e_NOTHING)
, d_writerLent(false)
{
    enableDirectCellReads(&StoredTable::readVisitedCell);
}

template <class STORE>
StoredTable<STORE>::~StoredTable()
{
    settleHolder();  // a holder that outlives the table keeps its cells
}

// Needs a current holder, since the pointer is used without a null test. It is copied to a local
// first because the holder may let the table go during settleHeld, after which d_holder_p need not
// name it any more, while releaseCells still has to be told which holder is meant.
template <class STORE>
void StoredTable<STORE>::settleHeldCells(const StoredTable_HeldWrite *untaken)
{
    // The holder lets the table go; a holder that did not is let go here.
    StoredTable_CellHolder *const holder = d_holder_p;
    holder->settleHeld(untaken);
    releaseCells(holder);
}

// A table has one holder at a time: a different holder settles the earlier one before taking its
// place, while the same holder may call again without being settled. From here on the store is
// asked to keep old words.
template <class STORE>
void StoredTable<STORE>::holdCells(StoredTable_CellHolder *holder)
{
    if (d_holder_p != holder) {
        settleHolder();
    }
    d_holder_p = holder;
    keepOldWords(true);
}

template <class STORE>
void StoredTable<STORE>::keepOldWords(bool keep)
{
    // With a store other than RowStore the branch is discarded at compile time, so that store
    // needs no keepOldWords member and the call does nothing.
    if constexpr (k_FILLS_ROWS<STORE>) {
        d_cells.keepOldWords(keep);
    }
}

template <class STORE>
void StoredTable<STORE>::beginTransaction()
{
    // Settled before the base class changes state, so what was held from before is dealt with
    // outside the new transaction.
    settleHolder();
    MutableTablePartialImp::beginTransaction();
}

template <class STORE>
void StoredTable<STORE>::appendObserver(tukp::TableObserver *observer)
{
    // The order matters: the holder is settled while the observer list is still the old one, so
    // the new observer is not yet in the list when earlier held cells are dealt with.
    settleHolder();
    MutableTablePartialImp::appendObserver(observer);
}

template <class STORE>
void StoredTable<STORE>::setInstrumentor(tukp::Instrumentor *instrumentor)
{
    settleHolder();
    MutableTablePartialImp::setInstrumentor(instrumentor);
}

template <class STORE>
void StoredTable<STORE>::setOtherValue(int row, int column, kemd::Datum value)
{
    settleHolder();
    d_cells.set(row, column, value);
    announceCell(row, column);
}

// The error argument is ignored and the return value alone reports failure. The holder is settled
// and the call counted even if the store then refuses the value, but observers hear only of a
// write that returned 0.
template <class STORE>
int StoredTable<STORE>::setValueChecked(tukp::TableError *,
                                        int                row,
                                        int                column,
                                        const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    settleHolder();
    const int result = d_cells.setChecked(row, column, value);
    if (result == 0) {
        announceCell(row, column);
    }
    return result;
}

// Neither settles the holder nor announces the cell, so a caller that needs either must do it
// itself. A false result from setPlain means that the cell was not stored that way, and the
// general set takes over.
template <class STORE>
void StoredTable<STORE>::storeValue(int                row,
                                    int                column,
                                    const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    // As a run does: a number over a cell without a block is stored with
    // no clone and no note of a block.
    if (!d_cells.setPlain(row, column, value)) {
        d_cells.set(row, column, value);
    }
}

// Writes a run along one row: three values at column 4 land in columns 4, 5 and 6, and add 3 to
// the statistics. Like storeValue, it leaves settling and announcing to the caller.
template <class STORE>
void StoredTable<STORE>::storeValues(int                row,
                                     int                column,
                                     const kemd::Datum *values,
                                     int                count)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, count);
    if constexpr (k_FILLS_ROWS<STORE>) {
        // A whole new row of numbers: its memory stored once.
        if (d_cells.fillRow(row, column, values, count)) {
            return;
        }
    }
    // When fillRow declines, the run starts again from its first value. Each value chooses its
    // path separately, so one that setPlain refuses does not slow its neighbours.
    for (int i = 0; i < count; ++i) {
        // A number over a cell without a block needs no allocator call.
        if (!d_cells.setPlain(row, column + i, values[i])) {
            d_cells.set(row, column + i, values[i]);
        }
    }
}

template <class STORE>
void StoredTable<STORE>::getValue(kemd::ManagedDatum *result,
                                  int                 row,
                                  int                 column) const
{
    result->assign(gotValue(row, column));
}

// A position outside the table returns -1 and leaves the result as it was. The call is counted in
// the statistics either way.
template <class STORE>
int StoredTable<STORE>::getValueChecked(kemd::ManagedDatum *result,
                                        int                 row,
                                        int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    if (!isInside(row, column)) {
        return -1;
    }
    result->assign(d_cells.cell(row, column));
    return 0;
}

// The managed datum is not used, because the result points at the stored cell itself. Do not rely
// on the pointer after a change to the table.
template <class STORE>
const kemd::Datum *StoredTable<STORE>::valuePtr(kemd::ManagedDatum *,
                                                int row,
                                                int column) const
{
    return &storedValue(row, column);
}

template <class STORE>
const kemd::Datum *StoredTable<STORE>::valuePtrChecked(kemd::ManagedDatum *,
                                                       int row,
                                                       int column) const
{
    return storedValueChecked(row, column);
}

template <class STORE>
void StoredTable<STORE>::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginCellVisit(windows.size()));
    using CopyVisitor = tukxi::TableStorageSmartVisitor<RowStore>;
    // The exact type is compared, since a class derived from the copy visitor could override what
    // the direct loop would bypass. CopyVisitor names RowStore whichever STORE is being read, so a
    // table over IndexedRowStore can take this path too. A single window goes straight to the
    // general call.
    if (windows.size() > 1 && typeid(*visitor) == typeid(CopyVisitor)) {
        // A view's copy reading back a batch of written cells (a window a
        // cell, mostly): its type known once for the batch, each cell is
        // compared and stored in the loop, without a call.
        tukp::TableUtil::visitWindows(static_cast<CopyVisitor *>(visitor), d_cells,
                                      windows);
        return;
    }
    tukp::TableUtil::visitWindows(visitor, d_cells, windows);
}

template <class STORE>
int StoredTable<STORE>::numRows() const
{
    return d_cells.numRows();
}

template <class STORE>
int StoredTable<STORE>::numColumns() const
{
    return d_cells.numColumns();
}

template <class STORE>
const tukp::ColumnInfo &StoredTable<STORE>::columnInfo(int column) const
{
    return d_columns.columnInfo(column);
}

template <class STORE>
int StoredTable<STORE>::columnIndex(std::string_view name) const
{
    return d_columns.columnIndex(name);
}

template <class STORE>
void StoredTable<STORE>::announceCells(const tukt::CellRange &cells)
{
    TUKB_ANNOUNCE(cellUpdates, cells, 0);
}

template <class STORE>
void StoredTable<STORE>::announceCell(int row, int column)
{
    announceOwnCellUpdate(row, column);
}

template <class STORE>
void StoredTable<STORE>::announceRowInserts(const tukt::IndexRange &rows)
{
    TUKB_ANNOUNCE(rowInserts, rows, 0);
}

template <class STORE>
void StoredTable<STORE>::appendRows(int count)
{
    tukp::TableStatistics::add(&tableStatistics().rowInsertsCount, 1);
    // The new rows start at the present row count: with 10 rows and a count of 3, the range is
    // position 10, covering rows 10 to 12.
    insertRows(tukt::IndexRange{numRows(), count});
}

// The rows exist in the store when this returns, but their insertion is announced only when the
// writer is released, so observers do not hear of rows that are still being written.
template <class STORE>
void StoredTable<STORE>::insertRows(
    kyrma::ManagedPtr<tukp::WindowWriter> *writer,
    const tukt::IndexRange                &rows)
{
    tukp::TableStatistics::add(&tableStatistics().rowInsertsCount, 1);
    // An empty range still yields a writer, over an empty window, so the caller need not treat
    // this case apart; its release announces nothing.
    if (rows.count == 0) {
        lendWriter(writer, tukt::CellRange(), e_NOTHING);
        return;
    }
    instrumentor()->begin("insertRows");
    tukp::InstrumentorGuard scope(instrumentor());
    settleHolder();
    if constexpr (k_FILLS_ROWS<STORE>) {
        // The writer is about to write the rows: a row it writes whole is
        // stored once, the rest get their nulls at its first other write
        // or when it goes.
        d_cells.insertRowsToFill(rows);
    }
    else {
        d_cells.insertRows(rows);
    }
    // The window spans the new rows over every column: 3 rows at position 10 in a table of 4
    // columns give rows 10 to 12 and columns 0 to 3. Its row part later becomes the announced
    // range.
    lendWriter(writer,
               tukt::CellRange{rows.position, rows.count, 0, numColumns()},
               e_ROW_INSERTS);
}

// Without a writer there is nothing to wait for, so the rows are inserted by the plain store call
// and announced at once.
template <class STORE>
void StoredTable<STORE>::insertRows(const tukt::IndexRange &rows)
{
    tukp::TableStatistics::add(&tableStatistics().rowInsertsCount, 1);
    if (rows.count == 0) {
        return;
    }
    instrumentor()->begin("insertRows");
    tukp::InstrumentorGuard scope(instrumentor());
    settleHolder();
    d_cells.insertRows(rows);
    TUKB_ANNOUNCE(rowInserts, rows, 0);
}

template <class STORE>
void StoredTable<STORE>::moveRows(const tukt::IndexMove &move)
{
    tukp::TableStatistics::add(&tableStatistics().rowMovesCount, 1);
    if (move.count == 0) {
        return;
    }
    instrumentor()->begin("moveRows");
    tukp::InstrumentorGuard scope(instrumentor());
    settleHolder();
    d_cells.moveRows(move);
    TUKB_ANNOUNCE(rowMoves, move, 0);
}

template <class STORE>
void StoredTable<STORE>::moveRows(tukt::Span<tukt::IndexRange> order)
{
    instrumentor()->begin("moveRows");
    tukp::InstrumentorGuard scope(instrumentor());
    // Adds the length of the range that movedSpan returns, not one for the call as the single move
    // does.
    tukp::TableStatistics::add(
        &tableStatistics().rowMovesCount,
        tukt::TableEventUtil::movedSpan(order, numRows()).count);
    settleHolder();
    // An empty order leaves the store alone, yet observers still receive the event, with an empty
    // rowMoveRanges.
    if (!order.empty()) {
        d_cells.moveRows(order);
    }
    if (hasObservers()) {
        // A reorder is sent as a version 1 event with its ranges in rowMoveRanges, while a single
        // move is sent as version 0 in rowMoves. The event refers to the caller's order, which
        // must last until emitProcessEvent returns.
        tukt::TableEvent event(1);
        event.rowMoveRanges = order;
        emitProcessEvent(event);
    }
}

template <class STORE>
void StoredTable<STORE>::removeRows(const tukt::IndexRange &rows)
{
    tukp::TableStatistics::add(&tableStatistics().rowDeletesCount, 1);
    if (rows.count == 0) {
        return;
    }
    instrumentor()->begin("removeRows");
    tukp::InstrumentorGuard scope(instrumentor());
    settleHolder();
    d_cells.removeRows(rows);
    // The range uses the numbering from before the removal, though the rows are already gone:
    // removing 3 rows at position 4 of 10 announces rows 4 to 6 on a table that now has 7.
    TUKB_ANNOUNCE(rowDeletes, rows, 0);
}

template <class STORE>
void StoredTable<STORE>::insertCols(int                     position,
                                    const tukp::ColumnInfo *columns,
                                    int                     count)
{
    tukp::TableStatistics::add(&tableStatistics().columnInsertsCount, 1);
    // Catches negative counts as well as zero, before the holder is settled or the store touched.
    if (count < 1) {
        return;
    }
    insertDescribedColumns(position, columns, count);
}

// Does not count the insertion, so that is up to the caller. One range serves the insert, the
// rollback and the event, which keeps the three in agreement.
template <class STORE>
void StoredTable<STORE>::insertDescribedColumns(int position,
                                                const tukp::ColumnInfo *columns,
                                                int count)
{
    instrumentor()->begin("insertCols");
    tukp::InstrumentorGuard scope(instrumentor());
    const tukt::IndexRange  inserted{position, count};
    settleHolder();
    // Stands outside the try block because a failure here comes before any description has been
    // added, so there are no descriptions to match. If the descriptions fail afterwards, the new
    // cell columns are taken out, the exception goes on, and no event is sent.
    d_cells.insertColumns(inserted);
    try {
        d_columns.insertColumns(position, columns, count);
    }
    catch (...) {
        d_cells.removeColumns(inserted);  // cells and descriptions stay in step
        throw;
    }
    TUKB_ANNOUNCE(columnInserts, inserted, 0);
}

template <class STORE>
void StoredTable<STORE>::insertCols(const tukt::IndexRange &columns)
{
    tukp::TableStatistics::add(&tableStatistics().columnInsertsCount, 1);
    if (columns.count == 0) {
        return;
    }
    instrumentor()->begin("insertCols");
    tukp::InstrumentorGuard scope(instrumentor());
    settleHolder();
    d_cells.insertColumns(columns);
    try {
        d_columns.insertColumns(columns);
    }
    catch (...) {
        d_cells.removeColumns(columns);  // cells and descriptions stay in step
        throw;
    }
    TUKB_ANNOUNCE(columnInserts, columns, 0);
}

template <class STORE>
void StoredTable<STORE>::moveCols(const tukt::IndexMove &move)
{
    tukp::TableStatistics::add(&tableStatistics().columnMovesCount, 1);
    // The destination is a gap in the numbering from before the move. For 3 columns at position 2,
    // destinations 2 to 5 all leave the order unchanged, 5 being the gap just behind the block; 6
    // is the first one to the right that moves anything. These cases return without settling the
    // holder or sending an event.
    if (move.count == 0
        || (move.destination >= move.position
            && move.destination <= move.position + move.count)) {
        return;  // nothing moves
    }
    instrumentor()->begin("moveCols");
    tukp::InstrumentorGuard scope(instrumentor());
    settleHolder();
    d_cells.moveColumns(move);
    d_columns.moveColumns(move);
    TUKB_ANNOUNCE(columnMoves, move, 0);
}

template <class STORE>
void StoredTable<STORE>::moveCols(tukt::Span<tukt::IndexRange> order)
{
    tukp::TableStatistics::add(
        &tableStatistics().columnMovesCount,
        tukt::TableEventUtil::movedSpan(order, numColumns()).count);
    instrumentor()->begin("moveCols");
    tukp::InstrumentorGuard scope(instrumentor());
    settleHolder();
    d_cells.moveColumns(order);
    d_columns.moveColumns(order);
    if (hasObservers()) {
        tukt::TableEvent event(1);
        event.columnMoveRanges = order;
        emitProcessEvent(event);
    }
}

template <class STORE>
void StoredTable<STORE>::removeCols(const tukt::IndexRange &columns)
{
    tukp::TableStatistics::add(&tableStatistics().columnDeletesCount, 1);
    if (columns.count == 0) {
        return;
    }
    instrumentor()->begin("removeCols");
    tukp::InstrumentorGuard scope(instrumentor());
    settleHolder();
    d_cells.removeColumns(columns);
    d_columns.removeColumns(columns);
    // Sent after both structures have shrunk, so an observer that asks for columnInfo and
    // numColumns gets matching answers.
    TUKB_ANNOUNCE(columnDeletes, columns, 0);
}

template <class STORE>
void StoredTable<STORE>::windowWriter(
    kyrma::ManagedPtr<tukp::WindowWriter> *writer,
    const tukt::CellRange                 &window)
{
    // The window's cells are announced as one update on release, not one by one as they are
    // written.
    lendWriter(writer, window, e_CELLS);
}

template <class STORE>
void StoredTable<STORE>::lendWriter(
    kyrma::ManagedPtr<tukp::WindowWriter> *writer,
    const tukt::CellRange                 &window,
    Release                                release)
{
    // A writer still held in `*writer` goes first, with its own window.
    writer->reset();
    settleHolder();  // the writer stores without a word to anyone
    // The reset above released only a writer held in this same pointer. One still held elsewhere
    // trips the assertion, since its window and release kind would be overwritten below.
    KYRS_ASSERT(!d_writerLent);
    // Kept in the table because releaseWriter runs later, when the caller's window may be gone.
    // The table itself is passed along as a raw pointer, so it must outlive the writer.
    d_lentWindow = window;
    d_release    = release;
    d_writerLent = true;
    *writer      = kyrma::ManagedPtr<tukp::WindowWriter>(
        prepareWriter(window), this, &releaseWriter);
}

// Runs as the deleter of the lent pointer. The first argument, the writer, is ignored and not
// destroyed here; the second is the table that lendWriter passed in.
template <class STORE>
void StoredTable<STORE>::releaseWriter(void *, void *table)
{
    StoredTable           *self   = static_cast<StoredTable *>(table);
    const tukt::CellRange &window = self->d_lentWindow;
    // Cleared before any event goes out, so the flag no longer marks a writer as lent while
    // observers are being told.
    self->d_writerLent            = false;
    if constexpr (k_FILLS_ROWS<STORE>) {
        self->d_cells.finishFill();  // before anyone hears of the rows
    }
    // A release kind of e_NOTHING matches neither branch and stays silent. An empty cell window is
    // dropped here, whereas an empty row insert never gets this kind because insertRows lends with
    // e_NOTHING.
    if (self->d_release == e_ROW_INSERTS) {
        self->announceRowInserts(
            tukt::IndexRange{window.rowStart, window.rowCount});
    }
    else if (self->d_release == e_CELLS && window.rowCount > 0
             && window.columnCount > 0) {
        self->announceCells(window);
    }
}

#undef TUKB_ANNOUNCE

// The member definitions live in this source file, so these instantiations are what other sources
// link against. A further store type needs its own line here.
template class StoredTable<RowStore>;
template class StoredTable<IndexedRowStore>;

}  // namespace tukb
