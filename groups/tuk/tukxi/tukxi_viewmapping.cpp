#include <tukxi_viewmapping.h>

#include <tukxi_cellupdateutil.h>

#include <tukxi_rowpermutation.h>

#include <tukp_indexrangeutil.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_allocator.h>

#include <algorithm>

namespace tukxi {
namespace {

// The held single cells from which a bit map of the table may take them,
// and the words of the map it may cost a cell: below, holding them and
// merging them at the end costs as little.
const std::size_t  k_BITS_FROM          = 64;
const std::int64_t k_BIT_WORDS_PER_CELL = 8;

// One dimension's deletes on its map: one range by itself, a list in one
// pass.
void removeFrom(IndexMap *map, tukt::Span<tukt::IndexRange> deletes)
{
    if (deletes.size() == 1) {
        map->remove(deletes[0]);
    }
    else {
        map->removeRanges(deletes);
    }
}

void insertInto(IndexMap *map, tukt::Span<tukt::IndexRange> inserts)
{
    if (inserts.size() == 1) {
        map->insertNew(inserts[0].position, inserts[0].count);
    }
    else {
        map->insertRanges(inserts);
    }
}

// Whether `map` is as it was at the reset: one run from the start of the
// base, or none, over all of it.
bool isUnchanged(const IndexMap &map)
{
    return map.numRuns() <= 1 && map.totalSize() == map.baseSize()
           && (map.numRuns() == 0 || map.run(0).base == 0);
}

// The parts of one dimension of the event from `map`.
void derive(const IndexMap                     &map,
            int                                 version,
            std::pmr::vector<tukt::IndexRange> *deletes,
            std::pmr::vector<tukt::IndexRange> *moveRanges,
            std::pmr::vector<tukt::IndexMove>  *moves,
            std::pmr::vector<tukt::IndexRange> *inserts,
            kyrma::Allocator                   *allocator)
{
    if (isUnchanged(map)) {
        return;
    }
    kemma::LocalSequentialAllocator<2048> scratch(allocator);
    RowPermutation                        permutation(&scratch);
    permutation.setMappingFromRanges(map);
    permutation.addDeletes(deletes);
    if (version != 0) {
        permutation.addMoveRanges(moveRanges);
    }
    else {
        permutation.addMoves(moves);
    }
    permutation.addInserts(inserts);
}

// One dimension of an event on its map and on the cells, whose operations
// for that dimension are given.
struct DimensionOps {
    void (CellUpdateSet::*remove)(const tukt::IndexRange &);
    void (CellUpdateSet::*reorder)(tukt::Span<tukt::IndexRange>);
    void (CellUpdateSet::*move)(const tukt::IndexMove &);
    void (CellUpdateSet::*insert)(const tukt::IndexRange &);
};

void applyDimension(IndexMap                    *map,
                    CellUpdateSet               *cells,
                    const DimensionOps          &ops,
                    int                          version,
                    tukt::Span<tukt::IndexRange> deletes,
                    tukt::Span<tukt::IndexRange> moveRanges,
                    tukt::Span<tukt::IndexMove>  moves,
                    tukt::Span<tukt::IndexRange> inserts)
{
    if (!deletes.empty()) {
        removeFrom(map, deletes);
        for (const tukt::IndexRange &range : deletes) {
            (cells->*ops.remove)(range);
        }
    }
    if (version != 0) {
        if (!moveRanges.empty()) {
            map->applyRangeOrder(moveRanges);
            (cells->*ops.reorder)(moveRanges);
        }
    }
    else {
        for (const tukt::IndexMove &move : moves) {
            map->move(move);
            (cells->*ops.move)(move);
        }
    }
    if (!inserts.empty()) {
        insertInto(map, inserts);
        for (const tukt::IndexRange &range : inserts) {
            (cells->*ops.insert)(range);
        }
    }
}

}  // namespace

ViewMapping::ViewMapping(kyrma::Allocator *basicAllocator)
: d_columns(basicAllocator)
, d_rows(basicAllocator)
, d_editedRows(basicAllocator)
, d_cells(basicAllocator)
, d_heldCells(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_bits(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_heldLimit(k_BITS_FROM)
{
}

void ViewMapping::flushCells()
{
    if (d_heldCells.empty() && !d_bitsOn) {
        return;  // the common row edit: no cells wait
    }
    bitsToHeld();
    for (const tukt::CellRange &rectangle : d_heldCells) {
        d_cells.add(rectangle);
    }
    d_heldCells.clear();
}

void ViewMapping::reset(int rows, int columns)
{
    d_rowsInBlocks  = true;
    d_blocksFilled  = false;
    d_cells.clear();
    d_heldCells.clear();
    d_bitsOn        = false;
    d_heldLimit     = k_BITS_FROM;
    d_failed        = false;
    d_columnsFailed = false;
    refreshOwnTarget();
    // The pools keep their chunks: the next cycle allocates nothing for
    // runs it had before (the first may, and fail).
    try {
        d_columns.resetToIdentity(columns);
        d_rows.resetToIdentity(rows);
    }
    catch (...) {
        fail(true);
        throw;
    }
}

void ViewMapping::fail(bool columns)
{
    d_failed        = true;
    d_columnsFailed = d_columnsFailed || columns;
    d_heldCells.clear();
    d_bitsOn = false;
    // Every cell then takes `addCellUpdateGrowing`, which drops it.
    d_heldLimit = 0;
    refreshOwnTarget();
}

void ViewMapping::applyColumnParts(const tukt::TableEvent &event)
{
    static const DimensionOps s_columns = {
        &CellUpdateSet::removeColumns, &CellUpdateSet::reorderColumns,
        &CellUpdateSet::moveColumns, &CellUpdateSet::insertColumns};
    if (d_failed) {
        d_columnsFailed = true;
        return;
    }
    try {
        flushCells();
        applyDimension(&d_columns, &d_cells, s_columns, event.version,
                       event.columnDeletes, event.columnMoveRanges,
                       event.columnMoves, event.columnInserts);
    }
    catch (...) {
        fail(true);
        throw;
    }
}

void ViewMapping::applyRowParts(const tukt::TableEvent &event)
{
    if (d_failed) {
        return;
    }
    try {
        applyRowPartsOf(event);
    }
    catch (...) {
        fail(false);
        throw;
    }
}

void ViewMapping::applyRowPartsOf(const tukt::TableEvent &event)
{
    const bool moves = event.version != 0 ? !event.rowMoveRanges.empty()
                                          : !event.rowMoves.empty();
    if (!moves && d_rowsInBlocks && d_blocksFilled && d_heldCells.empty() && !d_bitsOn
        && d_cells.isEmpty()) {
        // The common row edit: no cells to follow it, the rows edited.
        for (const tukt::IndexRange &range : event.rowDeletes) {
            d_editedRows.remove(range.position, range.count);
        }
        for (const tukt::IndexRange &range : event.rowInserts) {
            d_editedRows.insertNew(range.position, range.count);
        }
        return;
    }
    applyRowChangesWithCells(event, moves);
}

void ViewMapping::applyRowChangesWithCells(const tukt::TableEvent &event, bool moves)
{
    static const DimensionOps s_rows = {
        &CellUpdateSet::removeRows, &CellUpdateSet::reorderRows,
        &CellUpdateSet::moveRows, &CellUpdateSet::insertRows};
    flushCells();
    if (d_rowsInBlocks && !moves) {
        if (event.rowDeletes.empty() && event.rowInserts.empty()) {
            return;
        }
        if (!d_blocksFilled) {
            d_editedRows.assignIdentity(d_rows.totalSize());  // still the start
            d_blocksFilled = true;
        }
        // Each list equals its ranges one by one in list order; cells
        // follow only when some are held (row edits mostly come alone).
        const bool cells = !d_cells.isEmpty();
        for (const tukt::IndexRange &range : event.rowDeletes) {
            d_editedRows.remove(range.position, range.count);
        }
        if (cells) {
            for (const tukt::IndexRange &range : event.rowDeletes) {
                d_cells.removeRows(range);
            }
        }
        for (const tukt::IndexRange &range : event.rowInserts) {
            d_editedRows.insertNew(range.position, range.count);
        }
        if (cells) {
            for (const tukt::IndexRange &range : event.rowInserts) {
                d_cells.insertRows(range);
            }
        }
        return;
    }
    rowsToMap();
    applyDimension(&d_rows, &d_cells, s_rows, event.version, event.rowDeletes,
                   event.rowMoveRanges, event.rowMoves, event.rowInserts);
}

void ViewMapping::rowsToMap() const
{
    if (!d_rowsInBlocks) {
        return;
    }
    d_rowsInBlocks = false;
    if (d_blocksFilled) {
        d_rows.releaseRuns();
        d_editedRows.appendTo(&d_rows);
    }
}

int ViewMapping::rowCount() const
{
    return d_rowsInBlocks && d_blocksFilled ? d_editedRows.totalSize() : d_rows.totalSize();
}

const IndexMap &ViewMapping::rows() const
{
    rowsToMap();
    return d_rows;
}

void ViewMapping::holdCellUpdates(const tukt::TableEvent &event)
{
    if (d_failed) {
        return;
    }
    try {
        d_heldCells.insert(d_heldCells.end(), event.cellUpdates.begin(),
                           event.cellUpdates.end());
    }
    catch (...) {
        fail(false);
        throw;
    }
}

void ViewMapping::addCellUpdateGrowing(int row, int column)
{
    if (d_failed) {
        return;
    }
    try {
        d_heldCells.emplace_back(tukt::CellRange{row, 1, column, 1});
        if (!d_bitsOn && d_heldCells.size() >= d_heldLimit) {
            startBits();
        }
    }
    catch (...) {
        fail(false);
        throw;
    }
}

void ViewMapping::startBits()
{
    const std::int64_t rows    = rowCount();
    const int          columns = d_columns.totalSize();
    const int          words   = (columns + 63) / 64;
    const std::int64_t cost    = rows * words;
    if (cost == 0 || cost > k_BIT_WORDS_PER_CELL * std::int64_t(d_heldCells.size())) {
        // Not yet worth the map: try again when it would be.
        d_heldLimit = std::max(2 * d_heldCells.size(),
                               std::size_t(cost / k_BIT_WORDS_PER_CELL + 1));
        return;
    }
    d_bits.assign(std::size_t(cost), 0);
    d_bitsWords   = words;
    d_bitsRows    = int(rows);
    d_bitsColumns = columns;
    d_bitsOn      = true;
    refreshOwnTarget();
    // The single cells inside go to the map; other rectangles stay held.
    std::size_t kept = 0;
    for (const tukt::CellRange &cell : d_heldCells) {
        if (cell.rowCount == 1 && cell.columnCount == 1
            && unsigned(cell.rowStart) < unsigned(rows)
            && unsigned(cell.columnStart) < unsigned(columns)) {
            setBit(d_bits.data(), cell.rowStart, cell.columnStart);
        }
        else {
            d_heldCells[kept++] = cell;
        }
    }
    d_heldCells.resize(kept);
}

void ViewMapping::bitsToHeld()
{
    if (!d_bitsOn) {
        return;
    }
    d_bitsOn = false;
    refreshOwnTarget();
    CellUpdateUtil::appendBitMapRuns(&d_heldCells, d_bits.data(), d_bitsRows, d_bitsWords,
                                     0, 0, d_columns.allocator());
}

void ViewMapping::reorderColumnRange(tukt::Span<tukt::IndexRange> order,
                                     const tukt::IndexRange      &block)
{
    if (d_failed) {
        d_columnsFailed = true;
        return;
    }
    try {
        kemma::LocalSequentialAllocator<512> scratch(d_columns.allocator());
        std::pmr::vector<tukt::IndexRange>   complete(&scratch);
        tukp::IndexRangeUtil::completeOrder(&complete, order, block,
                                            d_columns.totalSize());
        if (complete.empty()) {
            return;
        }
        flushCells();
        d_columns.applyRangeOrder(complete);
        d_cells.reorderColumns(complete);
    }
    catch (...) {
        fail(true);
        throw;
    }
}

bool ViewMapping::buildEvent(tukt::TableEventBuilder *builder)
{
    derive(d_columns, builder->version, &builder->columnDeletes,
           &builder->columnMoveRanges, &builder->columnMoves,
           &builder->columnInserts, d_columns.allocator());
    if (d_rowsInBlocks && d_blocksFilled) {
        // Deletes and inserts alone: no moves, read off in one pass.
        d_editedRows.addChanges(&builder->rowDeletes, &builder->rowInserts);
    }
    else {
        derive(d_rows, builder->version, &builder->rowDeletes,
               &builder->rowMoveRanges, &builder->rowMoves, &builder->rowInserts,
               d_rows.allocator());
    }
    if (d_bitsOn && d_cells.isEmpty() && d_heldCells.empty()) {
        // Single cells only: the map's runs are the set's rectangles.
        CellUpdateUtil::appendBitMapRuns(&builder->cellUpdates, d_bits.data(), d_bitsRows,
                                         d_bitsWords, 0, 0, d_columns.allocator());
        return false;
    }
    bitsToHeld();
    if (d_cells.isEmpty() && !d_heldCells.empty()) {
        // The set would hold just these: of one column range, their rows'
        // union in runs is what it would give.
        std::pmr::vector<tukt::CellRange> &cells = builder->cellUpdates;
        cells.assign(d_heldCells.begin(), d_heldCells.end());
        // Both joins leave the rows of one column range in runs apart, in
        // row order: a column band.
        if (cells.size() == 1 && cells[0].rowCount > 0 && cells[0].columnCount > 0) {
            return true;
        }
        if (cells.size() > 1
            && (CellUpdateUtil::normalizeOneRowBand(&cells)
                || CellUpdateUtil::normalizeColumnBand(&cells))) {
            return true;
        }
        // Scattered writes: a bit map of the table, or of their box, not a
        // band per row.
        const tukt::CellRange table{0, rowCount(), 0, d_columns.totalSize()};
        if (CellUpdateUtil::normalizeDenseInBox(&cells, table, d_columns.allocator())
            || CellUpdateUtil::normalizeDense(&cells, d_columns.allocator())) {
            return false;
        }
        cells.clear();
    }
    flushCells();
    d_cells.collectUpdates(&builder->cellUpdates);
    return false;
}

void ViewMapping::buildReplacement(tukt::TableEventBuilder *builder,
                                   int                      startRows,
                                   int                      startColumns,
                                   int                      rows,
                                   int                      columns)
{
    bool columnsReplaced = d_columnsFailed;
    if (!columnsReplaced) {
        try {
            derive(d_columns, builder->version, &builder->columnDeletes,
                   &builder->columnMoveRanges, &builder->columnMoves,
                   &builder->columnInserts, d_columns.allocator());
        }
        catch (...) {
            // Short of memory for the columns' change: all of them
            // replaced say the same in two ranges.
            builder->columnDeletes.clear();
            builder->columnMoveRanges.clear();
            builder->columnMoves.clear();
            builder->columnInserts.clear();
            columnsReplaced = true;
        }
    }
    if (columnsReplaced) {
        if (startColumns > 0) {
            builder->columnDeletes.push_back(tukt::IndexRange{0, startColumns});
        }
        if (columns > 0) {
            builder->columnInserts.push_back(tukt::IndexRange{0, columns});
        }
    }
    if (startRows > 0) {
        builder->rowDeletes.push_back(tukt::IndexRange{0, startRows});
    }
    if (rows > 0) {
        builder->rowInserts.push_back(tukt::IndexRange{0, rows});
    }
}

bool ViewMapping::isOneRectangle(tukt::CellRange *cells) const
{
    // The tests of `buildEvent`'s path to that result (rows edited in
    // blocks are read off the blocks: not here).
    if (d_bitsOn || d_heldCells.size() != 1 || !d_cells.isEmpty()
        || (d_rowsInBlocks && d_blocksFilled) || !isUnchanged(d_rows)
        || !isUnchanged(d_columns)) {
        return false;
    }
    const tukt::CellRange &held = d_heldCells[0];
    if (held.rowCount <= 0 || held.columnCount <= 0) {
        return false;
    }
    *cells = held;
    return true;
}

bool ViewMapping::heldCellsOnly(tukt::Span<tukt::CellRange> *cells) const
{
    if (d_bitsOn || d_heldCells.empty() || !d_cells.isEmpty()
        || (d_rowsInBlocks && d_blocksFilled) || !isUnchanged(d_rows)
        || !isUnchanged(d_columns)) {
        return false;
    }
    *cells = tukt::Span<tukt::CellRange>(d_heldCells);
    return true;
}

}  // namespace tukxi
