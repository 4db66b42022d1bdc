/*
 * Puts a column of row ids over a base table and passes the rest through. The index column either
 * sits on the base column it hides or follows the last one, so the other columns keep their base
 * numbers and reads and writes go on untranslated. Ids live in the mapping's records, which the
 * factory makes and numbers. A base event enters at `processEvent`, which brings the column layout
 * and the records up to date before the view emits its own event.
 */
#include <tukx_indexedtabletransformer.h>

#include <tukxi_indexmap.h>
#include <tukxi_recoveryutil.h>
#include <tukxi_rowpermutation.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentorguard.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <cstdio>
#include <new>
#include <vector>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.IndexedTableTransformer");

}  // namespace

// ---------------------------------------------------------------------------
// IndexedViewItemInfo

IndexedViewItemInfo::IndexedViewItemInfo(int base, int view, int rowId)
: tukxi::BaseViewMappingItemInfo(base, view)
, id(rowId)
{
}

IndexedViewItemInfo::~IndexedViewItemInfo() = default;

// ---------------------------------------------------------------------------
// IndexedViewItemInfoFactory

IndexedViewItemInfoFactory::IndexedViewItemInfoFactory(
    kyrma::Allocator *basicAllocator)
: d_lastId(0)
, d_pools(8, basicAllocator)
{
}

IndexedViewItemInfoFactory::~IndexedViewItemInfoFactory() = default;

tukxi::BaseViewMappingItemInfo *
IndexedViewItemInfoFactory::createItem(int baseIndex, int viewIndex)
{
    void *memory = d_pools.allocate(sizeof(IndexedViewItemInfo));
    // The counter is raised before use, so the first id is 1, and destroying a record does not
    // lower it.
    return new (memory) IndexedViewItemInfo(baseIndex, viewIndex, ++d_lastId);
}

// Null is accepted and ignored. The record was built by placement new in pool memory, so its
// virtual destructor is called by hand before the pools get the memory back.
void IndexedViewItemInfoFactory::destroyItem(tukxi::BaseViewMappingItemInfo *item)
{
    if (item) {
        item->~BaseViewMappingItemInfo();
        d_pools.deallocate(item);
    }
}

// ---------------------------------------------------------------------------
// IndexedTableTransformer

IndexedTableTransformer::IndexedTableTransformer(
    std::string_view               indexColumnName,
    kyrma::ManagedPtr<tukp::Table> base,
    kyrma::Allocator              *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_indexColumnName(indexColumnName, allocator())
, d_replacing(false)
, d_factory(allocator())
, d_mapping(0, &d_factory, allocator())
, d_indexColumnInfo(indexColumnName, tukp::ColumnType::e_INT, allocator())
, d_viewColumnCount(0)
, d_indexPosition(0)
{
    if (!d_base) {
        KIVL_LOGF_ERROR("an indexed view was given no base table: it shows none");
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    // Sized after the null case is settled, as the count comes from the base; 3 rows use up ids 1
    // to 3.
    d_mapping.reset(d_base->numRows());
    d_base->appendObserver(this);
    resolveIndexColumn();
}

IndexedTableTransformer::~IndexedTableTransformer()
{
    // Observing ends first, so nothing the base emits while being released reaches a view whose
    // records are gone.
    d_base->removeObserver(this);
    d_mapping.reset(0);
    d_base.reset();
}

// With 3 base columns and the name found at 1, the view has 3 columns and the index column is 1;
// with the name absent it has 4 and the index column is 3. During an event this must run after the
// old layout has been saved, since it overwrites it.
void IndexedTableTransformer::resolveIndexColumn()
{
    const int baseColumns = d_base->numColumns();
    const int found       = d_base->columnIndex(d_indexColumnName);
    const int resolved    = found < 0 ? baseColumns : found;
    d_replacing           = 0 <= resolved && resolved < baseColumns;
    d_viewColumnCount     = d_replacing ? baseColumns : baseColumns + 1;
    d_indexPosition       = resolved < baseColumns ? resolved : baseColumns;
}

// The cast holds because the mapping's records come from `d_factory`. `row` is not checked here;
// the checked readers test it first.
int IndexedTableTransformer::rowId(int row) const
{
    return static_cast<const IndexedViewItemInfo *>(d_mapping.item(row))->id;
}

// Searches row by row, since ids stop following row order after an insert or move: with ids 1, 2,
// 3, a row inserted in front gives 4, 1, 2, 3. It counts records, not base rows, so after
// `dropRows` it returns -1.
int IndexedTableTransformer::rowIndex(int id) const
{
    const int rows = d_mapping.numItems();
    for (int r = 0; r < rows; ++r) {
        if (rowId(r) == id) {
            return r;
        }
    }
    return -1;
}

void IndexedTableTransformer::processEvent(const tukp::Table *,
                                           const tukt::TableEvent &event)
{
    setPending(false);

    // The mapping and the index column's place change before the view's
    // event goes out: a failure then leaves them partly updated, so the
    // records are made anew from the base.  A failure after it is an
    // observer's, the view being in step.
    const int previousRows    = d_mapping.numItems();
    // Both old sizes are needed for the deletes of a replacement event. The row count is taken
    // from the mapping because the base already has its new rows.
    const int previousColumns = d_viewColumnCount;
    tukxi::RecoveryUtil::handle(
        &d_emitted, d_outOfStep, [&] { processBaseEvent(event); },
        [&] { resynchronize(event, previousRows, previousColumns); },
        [&] { dropRows(event, previousRows, previousColumns); });
}

void IndexedTableTransformer::resynchronize(const tukt::TableEvent &event,
                                            int                     previousRows,
                                            int                     previousColumns)
{
    // Emptying first discards partly updated records, so the second reset makes new ones for the
    // whole base, with ids above those already given.
    d_mapping.reset(0);
    resolveIndexColumn();
    d_mapping.reset(d_base->numRows());
    // Cleared before emitting: `numRows` returns 0 while it is set, and the event would then
    // insert no rows.
    d_outOfStep = false;
    emitReplacement(event, previousRows, previousColumns);
}

void IndexedTableTransformer::dropRows(const tukt::TableEvent &event,
                                       int                     previousRows,
                                       int                     previousColumns)
{
    d_mapping.reset(0);
    resolveIndexColumn();
    // Set before emitting, so `numRows` gives 0 and the event deletes the old rows without
    // inserting new ones.
    d_outOfStep = true;
    if (previousRows > 0 || event.changesColumns()) {
        emitReplacement(event, previousRows, previousColumns);
    }
}

void IndexedTableTransformer::emitReplacement(const tukt::TableEvent &event,
                                              int                     previousRows,
                                              int                     previousColumns)
{
    // The index column shifts the base's column positions, so a change of
    // columns replaces the view's columns as a whole too.
    const tukt::IndexRange columnDeletes{0, previousColumns};
    // The event's spans point at these two locals, which must live until the emit returns. Going
    // from 3 to 4 columns deletes {0, 3} and inserts {0, 4}.
    const tukt::IndexRange columnInserts{0, d_viewColumnCount};
    tukt::TableEvent       columns(event.version);
    if (event.changesColumns()) {
        if (previousColumns > 0) {
            columns.columnDeletes = tukt::Span<tukt::IndexRange>(&columnDeletes, 1);
        }
        if (d_viewColumnCount > 0) {
            columns.columnInserts = tukt::Span<tukt::IndexRange>(&columnInserts, 1);
        }
    }
    const tukxi::RecoveryUtil::RowsReplaced out(columns, previousRows, numRows());
    // Raised before the emit, so that an exception from an observer is not taken for a failure to
    // build the event.
    d_emitted = true;
    emitProcessEvent(out.event());
}

void IndexedTableTransformer::processBaseEvent(const tukt::TableEvent &event)
{
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder               builder(event.version, &scratch);

    if (event.changesColumns()) {
        // The view's columns through the base's column changes.
        const int       oldViewColumns = d_viewColumnCount;
        const int       oldPosition    = d_indexPosition;
        const bool      wasReplacing   = d_replacing;
        tukxi::IndexMap map(oldViewColumns, &scratch);
        // The map starts from the old view columns, index column included. The base's positions
        // apply to it as they are, in the order deletes, moves, inserts.
        map.removeRanges(event.columnDeletes);
        if (event.version == 1) {
            if (!event.columnMoveRanges.empty()) {
                std::pmr::vector<tukt::IndexRange> order(
                    event.columnMoveRanges.begin(), event.columnMoveRanges.end(),
                    &scratch);
                if (!wasReplacing) {
                    // The ranges order the base columns; the appended index
                    // column stays behind them.
                    order.push_back(tukt::IndexRange{map.totalSize() - 1, 1});
                }
                map.applyRangeOrder(order);
            }
        }
        else {
            map.applyMoves(event.columnMoves);
        }
        map.insertRanges(event.columnInserts);
        std::pmr::vector<int> mapping(&scratch);
        map.toIndexes(&mapping);

        // The base columns' entries (an appended index column is last),
        // then the index column's place: it keeps its identity wherever it
        // goes, so a change between hiding a base column and being
        // appended is a move, and a base column it now hides is gone.
        if (!wasReplacing) {
            mapping.pop_back();
        }
        resolveIndexColumn();
        mapping.resize(std::size_t(d_viewColumnCount), -1);
        // Entries hold old view columns, -1 for a new one. A base column that was hidden may still
        // hold the old index position; clearing it keeps two places from claiming one old column.
        for (int &entry : mapping) {
            if (entry == oldPosition) {
                entry = -1;
            }
        }
        // Say the base has A and B, with the index column appended at 2. If the base inserts a
        // column of that name at 0, the entries are -1, 0, 1 and the index column's place becomes
        // 0, giving 2, 0, 1: a move without insert or delete.
        mapping[std::size_t(d_indexPosition)] = oldPosition;
        tukxi::RowPermutation permutation(&scratch);
        permutation.setMapping(oldViewColumns,
                               tukt::Span<int>(mapping.data(), mapping.size()));
        permutation.addDeletes(&builder.columnDeletes);
        if (event.version == 1) {
            permutation.addMoveRanges(&builder.columnMoveRanges);
        }
        else {
            permutation.addMoves(&builder.columnMoves);
        }
        permutation.addInserts(&builder.columnInserts);
    }

    // Done before the emit, because an observer may read ids from within it.
    d_mapping.applyBaseRowChanges(event);

    // Rows and cells are handed over untranslated: the view has the base's row order and column
    // numbers.
    builder.setRowChanges(event);
    builder.setCellUpdates(event);
    tukt::TableEvent out;
    builder.event(&out);
    d_emitted = true;
    emitProcessEvent(out);
}

// ---- the table protocol

void IndexedTableTransformer::setValue(int                row,
                                       int                column,
                                       const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (column != d_indexPosition) {
        d_base->setValue(row, column, value);
    }
}

int IndexedTableTransformer::setValueChecked(tukp::TableError  *error,
                                             int                row,
                                             int                column,
                                             const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    // The range is tested first, so a cell outside the view gives -1 and not the index column's
    // refusal.
    if (!isInRange(row, column)) {
        return -1;
    }
    if (column == d_indexPosition) {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer,
                      "Unable to set cell at (%d, %d) in this IndexedView "
                      "since this is the index column!",
                      row, column);
        return error->refuse(this, -2, buffer);
    }
    return d_base->setValueChecked(error, row, column, value);
}

void IndexedTableTransformer::getValue(kemd::ManagedDatum *result,
                                       int                 row,
                                       int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    if (column == d_indexPosition) {
        result->assign(kemd::Datum::createInteger(rowId(row)));
        return;
    }
    d_base->getValue(result, row, column);
}

int IndexedTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                             int                 row,
                                             int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    if (column == d_indexPosition) {
        // Tested here because `rowId` does not check its row; for other columns the base is left
        // to check.
        if (!isInRange(row, column)) {
            return -1;
        }
        result->assign(kemd::Datum::createInteger(rowId(row)));
        return 0;
    }
    return d_base->getValueChecked(result, row, column);
}

const kemd::Datum *IndexedTableTransformer::valuePtr(kemd::ManagedDatum *buffer,
                                                     int                 row,
                                                     int column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (column == d_indexPosition) {
        // No datum is stored for an id, so it is made in the caller's buffer, and the pointer
        // depends on that buffer.
        buffer->assign(kemd::Datum::createInteger(rowId(row)));
        return &buffer->datum();
    }
    return d_base->valuePtr(buffer, row, column);
}

const kemd::Datum *IndexedTableTransformer::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (column == d_indexPosition) {
        return isInRange(row, column) ? valuePtr(buffer, row, column) : nullptr;
    }
    return d_base->valuePtrChecked(buffer, row, column);
}

// Splits windows around the index column. Its cells are visited at once, ahead of the base's, so a
// visitor cannot count on row-by-row order.
void IndexedTableTransformer::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginTranslatedCellVisit(windows.size()));
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<tukp::CellWindow>    baseWindows(&scratch);
    const int                             index = d_indexPosition;
    for (const tukp::CellWindow &window : windows) {
        const int end = window.column + window.columnCount;
        if (index < window.column || index >= end) {
            baseWindows.push_back(window);
            continue;
        }
        // For columns 1 to 4 at target 0 and the index column at 2, the left part is column 1 at
        // target 0, the ids go to target 1, and the right part is columns 3 and 4 at target 2.
        // With the index column at an edge, that side is left out.
        if (index > window.column) {
            baseWindows.push_back(tukp::CellWindow{
                window.targetRow, window.row, window.rowCount,
                window.targetColumn, window.column, index - window.column});
        }
        if (end > index + 1) {
            const int skip = index + 1 - window.column;
            baseWindows.push_back(tukp::CellWindow{
                window.targetRow, window.row, window.rowCount,
                window.targetColumn + skip, index + 1, end - index - 1});
        }
        const int target = window.targetColumn + index - window.column;
        for (int i = 0; i < window.rowCount; ++i) {
            visitor->visit(window.targetRow + i, target,
                           kemd::Datum::createInteger(rowId(window.row + i)));
        }
    }
    tukp::TableStatistics::add(&tableStatistics().windowsOutCount,
                               baseWindows.size());
    // Windows holding just the index column leave nothing to ask the base for.
    if (!baseWindows.empty()) {
        d_base->visitCellValues(visitor, baseWindows);
    }
}

const tukp::ColumnInfo &IndexedTableTransformer::columnInfo(int column) const
{
    return column == d_indexPosition ? d_indexColumnInfo
                                     : d_base->columnInfo(column);
}

int IndexedTableTransformer::columnIndex(std::string_view name) const
{
    // Compared before asking the base, which has no such column when the index column is appended.
    if (name == d_indexColumnName) {
        return d_indexPosition;
    }
    return d_base->columnIndex(name);
}

}  // namespace tukx
