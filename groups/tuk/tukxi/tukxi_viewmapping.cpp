#include <tukxi_viewmapping.h>

#include <tukxi_rowpermutation.h>

#include <tukp_indexrangeutil.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>

namespace tukxi {
namespace {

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

// The parts of one dimension of the event from `map`.
void derive(const IndexMap                     &map,
            int                                 version,
            std::pmr::vector<tukt::IndexRange> *deletes,
            std::pmr::vector<tukt::IndexRange> *moveRanges,
            std::pmr::vector<tukt::IndexMove>  *moves,
            std::pmr::vector<tukt::IndexRange> *inserts,
            kyrma::Allocator                   *allocator)
{
    if (map.numRuns() <= 1 && map.totalSize() == map.baseSize()
        && (map.numRuns() == 0 || map.run(0).base == 0)) {
        return;  // unchanged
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

}  // namespace

ViewMapping::ViewMapping(kyrma::Allocator *basicAllocator)
: d_columns(basicAllocator)
, d_rows(basicAllocator)
, d_cells(basicAllocator)
{
}

void ViewMapping::reset(int rows, int columns)
{
    // The pools keep their chunks: the next cycle allocates nothing for
    // runs it had before.
    d_columns.releaseRuns();
    d_rows.releaseRuns();
    d_columns.assignIdentity(columns);
    d_rows.assignIdentity(rows);
    d_cells.clear();
}

void ViewMapping::applyColumnChanges(const tukt::TableEvent &event)
{
    if (!event.columnDeletes.empty()) {
        removeFrom(&d_columns, event.columnDeletes);
        for (const tukt::IndexRange &range : event.columnDeletes) {
            d_cells.removeColumns(range);
        }
    }
    if (event.version != 0) {
        if (!event.columnMoveRanges.empty()) {
            d_columns.applyRangeOrder(event.columnMoveRanges);
            d_cells.reorderColumns(event.columnMoveRanges);
        }
    }
    else {
        for (const tukt::IndexMove &move : event.columnMoves) {
            d_columns.move(move);
            d_cells.moveColumns(move);
        }
    }
    if (!event.columnInserts.empty()) {
        insertInto(&d_columns, event.columnInserts);
        for (const tukt::IndexRange &range : event.columnInserts) {
            d_cells.insertColumns(range);
        }
    }
}

void ViewMapping::applyRowChanges(const tukt::TableEvent &event)
{
    if (!event.rowDeletes.empty()) {
        removeFrom(&d_rows, event.rowDeletes);
        for (const tukt::IndexRange &range : event.rowDeletes) {
            d_cells.removeRows(range);
        }
    }
    if (event.version != 0) {
        if (!event.rowMoveRanges.empty()) {
            d_rows.applyRangeOrder(event.rowMoveRanges);
            d_cells.reorderRows(event.rowMoveRanges);
        }
    }
    else {
        for (const tukt::IndexMove &move : event.rowMoves) {
            d_rows.move(move);
            d_cells.moveRows(move);
        }
    }
    if (!event.rowInserts.empty()) {
        insertInto(&d_rows, event.rowInserts);
        for (const tukt::IndexRange &range : event.rowInserts) {
            d_cells.insertRows(range);
        }
    }
}

void ViewMapping::addCellUpdates(const tukt::TableEvent &event)
{
    for (const tukt::CellRange &rectangle : event.cellUpdates) {
        d_cells.add(rectangle);
    }
}

void ViewMapping::reorderColumnRange(tukt::Span<tukt::IndexRange> order,
                                     const tukt::IndexRange      &block)
{
    kemma::LocalSequentialAllocator<512> scratch(d_columns.allocator());
    std::pmr::vector<tukt::IndexRange>   complete(&scratch);
    tukp::IndexRangeUtil::completeOrder(&complete, order, block,
                                        d_columns.totalSize());
    if (complete.empty()) {
        return;
    }
    d_columns.applyRangeOrder(complete);
    d_cells.reorderColumns(complete);
}

void ViewMapping::buildEvent(tukt::TableEventBuilder *builder)
{
    derive(d_columns, builder->version, &builder->columnDeletes,
           &builder->columnMoveRanges, &builder->columnMoves,
           &builder->columnInserts, d_columns.allocator());
    derive(d_rows, builder->version, &builder->rowDeletes,
           &builder->rowMoveRanges, &builder->rowMoves, &builder->rowInserts,
           d_rows.allocator());
    d_cells.collectUpdates(&builder->cellUpdates);
}

}  // namespace tukxi
