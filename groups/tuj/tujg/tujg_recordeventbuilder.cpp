/*
 * Keeps each part of a record event in its own vector and lends them out as spans through one
 * stored event. Copying in follows the move form of the incoming event, while lending and clearing
 * follow the builder's own flag, so the two can touch different move vectors.
 */
#include <tujg_recordeventbuilder.h>

#include <kyrma_defaultallocator.h>

namespace tujg {

// Each part resolves `basicAllocator` itself because the public vectors are declared, and so
// initialised, before `d_allocator_p`, which is still unset at that point.
RecordEventBuilder::RecordEventBuilder(kyrma::Allocator *basicAllocator)
: deletes(kyrma::DefaultAllocator::orDefault(basicAllocator))
, pairMoves(kyrma::DefaultAllocator::orDefault(basicAllocator))
, moves(kyrma::DefaultAllocator::orDefault(basicAllocator))
, inserts(kyrma::DefaultAllocator::orDefault(basicAllocator))
, updates(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

void RecordEventBuilder::assign(const RecordEvent &event)
{
    deletes.assign(event.deletes.begin(), event.deletes.end());
    inserts.assign(event.inserts.begin(), event.inserts.end());
    updates.assign(event.updates.begin(), event.updates.end());
    if (event.pairForm) {
        pairMoves.assign(event.pairMoves.begin(), event.pairMoves.end());
    }
    else {
        moves.assign(event.moves.begin(), event.moves.end());
    }
}

void RecordEventBuilder::clear()
{
    deletes.clear();
    inserts.clear();
    updates.clear();
    if (d_pairForm) {
        pairMoves.clear();
    }
    else {
        moves.clear();
    }
}

const RecordEvent &RecordEventBuilder::event()
{
    d_event.deletes = tukt::Span<tukt::IndexRange>(deletes);
    d_event.inserts = tukt::Span<tukt::IndexRange>(inserts);
    d_event.updates = tukt::Span<tukt::IndexRange>(updates);
    if (d_pairForm) {
        d_event.pairMoves = tukt::Span<tukt::IndexRange>(pairMoves);
        // Drops the span an earlier call may have stored under the other form, which `d_event`
        // would otherwise go on lending.
        d_event.moves     = tukt::Span<tukt::IndexMove>();
    }
    else {
        d_event.moves     = tukt::Span<tukt::IndexMove>(moves);
        d_event.pairMoves = tukt::Span<tukt::IndexRange>();
    }
    return d_event;
}

}  // namespace tujg
