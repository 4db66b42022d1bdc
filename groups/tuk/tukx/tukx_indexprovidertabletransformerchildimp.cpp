/*
 * Presents a child table whose rows are picked by d_rows: child row r reads and writes row
 * d_rows[r] of the provider, while column indexes pass through unchanged. Changes to the child are
 * gathered before they are emitted. A first simple change is merely held in d_held with its range,
 * and anything beyond that moves the gathering into d_mapping, with the held change replayed
 * first. emitHeldChange and emitMappingChange turn the two forms into an event, and both restart
 * the gathering before observers are told.
 */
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

// The provider may be null; the child then has no columns and reads give cleared values.
// rowsAllocator may also be null, in which case d_rows takes its memory from allocator(). The
// choice tests the member d_rowsAllocator, because the parameter has already been moved from.
IndexProviderTableTransformerChildImp::IndexProviderTableTransformerChildImp(
    IndexProviderTableTransformer    *provider,
    std::shared_ptr<kyrma::Allocator> rowsAllocator,
    kyrma::Allocator                 *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_provider_p(provider)
, d_rowsAllocator(std::move(rowsAllocator))
, d_rows(d_rowsAllocator ? d_rowsAllocator.get() : allocator())
, d_mapping(allocator())
, d_noColumn(allocator())
, d_mappingChanged(false)
, d_mappingUsed(false)
, d_startRows(0)
, d_startColumns(0)
, d_held(e_NOTHING)
, d_heldRows{0, 0}
, d_heldCells{0, 0, 0, 0}
{
    if (d_provider_p) {
        d_provider_p->appendChild(this);
    }
}

IndexProviderTableTransformerChildImp::~IndexProviderTableTransformerChildImp()
{
    if (d_provider_p) {
        d_provider_p->removeObserver(this);
    }
}

// Each prepared event has a span aimed at this object's own rows or cells, so writing those fields
// changes what the event shows without rebuilding it. A memberwise copy would still point into its
// source.
IndexProviderTableTransformerChildImp::KeptEvents::KeptEvents()
{
    events[e_DELETES].rowDeletes = tukt::Span<tukt::IndexRange>(&rows, 1);
    events[e_INSERTS].rowInserts = tukt::Span<tukt::IndexRange>(&rows, 1);
    events[e_CELLS].cellUpdates  = tukt::Span<tukt::CellRange>(&cells, 1);
}

namespace {

bool movesRows(const tukt::TableEvent &event)
{
    return !event.rowMoves.empty() || !event.rowMoveRanges.empty();
}

}  // namespace

void IndexProviderTableTransformerChildImp::resetChange()
{
    restartChange(numColumns());
}

// Switches from the held form to the mapping and returns the mapping ready for the caller's next
// change. Example: the change began with 10 rows and the delete {3, 2} is held. The mapping is
// reset to 10 rows and takes the delete, and the caller then applies its own change to the 8 rows
// left. Calling this marks the child as changed even if the caller adds nothing.
tukxi::ViewMapping &IndexProviderTableTransformerChildImp::usedMapping()
{
    d_mappingChanged = true;
    if (d_mappingUsed) {
        return d_mapping;
    }
    d_mappingUsed = true;
    // The reset uses the sizes from the start of the change, since the held ranges are stated
    // against those and not against the present rows.
    d_mapping.reset(d_startRows, d_startColumns);
    // The held change goes in as the provider gave it.
    tukt::TableEvent event;
    switch (d_held) {
      case e_DELETES:
        event.rowDeletes = tukt::Span<tukt::IndexRange>(&d_heldRows, 1);
        d_mapping.applyRowChanges(event);
        break;
      case e_INSERTS:
        event.rowInserts = tukt::Span<tukt::IndexRange>(&d_heldRows, 1);
        d_mapping.applyRowChanges(event);
        break;
      case e_CELLS:
        event.cellUpdates = tukt::Span<tukt::CellRange>(&d_heldCells, 1);
        d_mapping.addCellUpdates(event);
        break;
      case e_NOTHING:
        break;
    }
    d_held = e_NOTHING;
    return d_mapping;
}

void IndexProviderTableTransformerChildImp::applyColumnChanges(
    const tukt::TableEvent &event)
{
    usedMapping().applyColumnChanges(event);
}

void IndexProviderTableTransformerChildImp::applyRowChanges(
    const tukt::TableEvent &event)
{
    // Holding works just for the first change and for one non-empty range of one kind. Moves,
    // several ranges, deletes together with inserts, and zero counts go to the mapping, as does
    // everything once the mapping is in use.
    if (!d_mappingUsed && d_held == e_NOTHING && !movesRows(event)) {
        if (event.rowDeletes.size() == 1 && event.rowInserts.empty()
            && event.rowDeletes[0].count > 0) {
            d_mappingChanged = true;
            d_held           = e_DELETES;
            // The range is copied, so the event and whatever its span points at may end after this
            // call.
            d_heldRows       = event.rowDeletes[0];
            return;
        }
        if (event.rowInserts.size() == 1 && event.rowDeletes.empty()
            && event.rowInserts[0].count > 0) {
            d_mappingChanged = true;
            d_held           = e_INSERTS;
            d_heldRows       = event.rowInserts[0];
            return;
        }
    }
    usedMapping().applyRowChanges(event);
}

void IndexProviderTableTransformerChildImp::addCellUpdates(
    const tukt::TableEvent &event)
{
    // The same shortcut for cells: one non-empty rectangle as the first change is held. A second
    // rectangle, even an equal one, brings in the mapping.
    if (!d_mappingUsed && d_held == e_NOTHING && event.cellUpdates.size() == 1
        && event.cellUpdates[0].rowCount > 0
        && event.cellUpdates[0].columnCount > 0) {
        d_mappingChanged = true;
        d_held           = e_CELLS;
        d_heldCells      = event.cellUpdates[0];
        return;
    }
    usedMapping().addCellUpdates(event);
}

// Wraps one row as an event so that it takes the same path as a provider change and can itself
// become the held change. The row index is a child row, not a base row.
void IndexProviderTableTransformerChildImp::applyRowToMapping(int row, bool deletes)
{
    const tukt::IndexRange rows{row, 1};
    tukt::TableEvent       event;
    (deletes ? event.rowDeletes : event.rowInserts) =
        tukt::Span<tukt::IndexRange>(&rows, 1);
    applyRowChanges(event);
}

void IndexProviderTableTransformerChildImp::addCellsOfRowToMapping(int row,
                                                                   int columnStart,
                                                                   int columnCount)
{
    const tukt::CellRange cells{row, 1, columnStart, columnCount};
    tukt::TableEvent      event;
    event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
    addCellUpdates(event);
}

// Without a provider numColumns() is 0, so this is false for every cell. setValueChecked relies on
// that when it uses d_provider_p without a null test.
bool IndexProviderTableTransformerChildImp::isInRange(int row, int column) const
{
    return row >= 0 && row < numRows() && column >= 0 && column < numColumns();
}

void IndexProviderTableTransformerChildImp::setValue(int                row,
                                                     int                column,
                                                     const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    // Rows outside the child are ignored silently, though the call is still counted. The column is
    // not tested here but handed to the provider.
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
    return countRows();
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
    // valuePtr may return the address of this buffer or of a value kept elsewhere, so the result
    // is assigned from the pointer and not from the buffer.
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

// Translates windows of child rows into windows of base rows and passes them on in a single call.
// As neighbouring child rows need not be neighbours in the base, one window may become several.
// With d_rows {4, 5, 6, 2}, a window of rows 0 to 3 with targetRow 10 becomes base rows 4 to 6 at
// target 10 and base row 2 at target 13.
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
        // Rows outside the child are cut off and get no window. The target row is still counted
        // from window.row, so a window starting at -1 puts child row 0 at targetRow + 1.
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
    // Counts the windows after splitting, which can be more or fewer than the caller asked for.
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
    // Just the version is taken from the provider's event; its ranges are not read here.
    deliverProviderEvent<false>(event.version);
}

void IndexProviderTableTransformerChildImp::takeProviderEventApart(int version)
{
    deliverProviderEvent<true>(version);
}

void IndexProviderTableTransformerChildImp::emitEmptyOf(int version)
{
    // Sends an event with a version and no changes, leaving any gathered change as it is.
    emitProcessEvent(tukt::TableEvent(version));
}

template <bool STEADY>
void IndexProviderTableTransformerChildImp::emitHeldChange(int version)
{
    // The held change is the whole event.
    const Held             held  = d_held;
    // The outgoing spans point at these local copies, so the event stays intact during emission
    // even if a new change is held in the members meanwhile.
    const tukt::IndexRange rows  = d_heldRows;
    const tukt::CellRange  cells = d_heldCells;
    // A held change changes no columns (any column change goes through
    // the mapping): the count of the start is still the count, without
    // asking the provider and its base for it.
    restartChange(d_startColumns);
    d_mappingChanged = false;
    tukt::TableEvent out(version);
    if (held == e_DELETES) {
        out.rowDeletes = tukt::Span<tukt::IndexRange>(&rows, 1);
    }
    else if (held == e_INSERTS) {
        out.rowInserts = tukt::Span<tukt::IndexRange>(&rows, 1);
    }
    else {
        out.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
    }
    emitChange<STEADY>(out);
}

// The template body lives in this source file, so both forms are instantiated here for callers in
// other files to link against.
template void IndexProviderTableTransformerChildImp::emitHeldChange<true>(int);
template void IndexProviderTableTransformerChildImp::emitHeldChange<false>(int);

void IndexProviderTableTransformerChildImp::emitMappingChange(int version)
{
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukt::TableEventBuilder               builder(version, &scratch);
    // A change that is still held is folded into the mapping by usedMapping(). The event has to be
    // built before resetChange(), which starts a new change.
    usedMapping().buildEvent(&builder);
    // Unlike a held change, the mapping may contain column changes, so the column count is asked
    // for again here.
    resetChange();
    // Cleared after usedMapping(), which sets the flag, and before emission, so that a change
    // recorded while observers run keeps its mark.
    d_mappingChanged = false;
    tukt::TableEvent out;
    builder.event(&out);
    emitProcessEvent(out);
}

}  // namespace tukx
