/*
 * Follows a batch of record events with two trackers, an index map for where the records went and
 * an update set for which ones changed. `add` plays each event into both; `collect` then turns the
 * map into deletes, moves and inserts, and the update set into row ranges. `reset` must give the
 * record count before the first event, since positions in the events refer to that list.
 */
#include <tujg_recordeventcollector.h>

#include <tujg_recordevent.h>
#include <tujg_recordeventbuilder.h>

#include <tukxi_rowpermutation.h>

#include <tukt_cellrange.h>
#include <tukt_tableeventutil.h>

#include <kyrma_defaultallocator.h>

#include <memory_resource>
#include <vector>

namespace tujg {

// `d_allocator_p` is declared first, so it is already resolved when the map and the update set
// receive it.
RecordEventCollector::RecordEventCollector(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_map(d_allocator_p)
, d_updates(d_allocator_p)
{}

void RecordEventCollector::reset(int numRecords)
{
    d_map.clear();
    d_map.assignIdentity(numRecords);
    d_updates.clear();
}

// Both trackers take every step in the same order, because a range is numbered in the list as the
// steps before it left it. Applying a step to one tracker alone would make updates refer to the
// wrong records.
void RecordEventCollector::add(const RecordEvent &event)
{
    for (const tukt::IndexRange &range : event.deletes) {
        if (range.count > 0) {
            d_map.remove(range);
            d_updates.removeRows(range);
        }
    }
    if (event.pairForm) {
        if (!event.pairMoves.empty()) {
            d_map.applyRangeOrder(event.pairMoves);
            d_updates.reorderRows(event.pairMoves);
        }
    }
    else {
        for (const tukt::IndexMove &move : event.moves) {
            d_map.move(move);
            d_updates.moveRows(move);
        }
    }
    for (const tukt::IndexRange &range : event.inserts) {
        if (range.count > 0) {
            d_map.insertNew(range.position, range.count);
            d_updates.insertRows(range);
        }
    }
    for (const tukt::IndexRange &range : event.updates) {
        if (range.count > 0) {
            // A range {3, 2} becomes rows 3 and 4 of column 0, one column wide.
            d_updates.add(tukt::CellRange{range.position, range.count, 0, 1});
        }
    }
}

void RecordEventCollector::collect(RecordEventBuilder *builder) const
{
    tukxi::RowPermutation permutation(d_allocator_p);
    permutation.setMappingFromRanges(d_map);
    permutation.addDeletes(&builder->deletes);
    if (builder->pairForm()) {
        permutation.addMoveRanges(&builder->pairMoves);
    }
    else {
        permutation.addMoves(&builder->moves);
    }
    permutation.addInserts(&builder->inserts);
    std::pmr::vector<tukt::CellRange> rectangles(d_allocator_p);
    d_updates.collectUpdates(&rectangles);
    for (const tukt::CellRange &rectangle : rectangles) {
        tukt::TableEventUtil::appendRange(
            &builder->updates, tukt::IndexRange{rectangle.rowStart, rectangle.rowCount});
    }
}

}  // namespace tujg
