#ifndef INCLUDED_TUKXI_PERMUTATIONUTIL
#define INCLUDED_TUKXI_PERMUTATIONUTIL

// The move encodings of table events applied to a plain vector (of base
// indexes, of band or record pointers, of per-column cell lists):
// - `applyRangeOrder`: a range-encoded order (version 1) of the elements
//   from `offset` on;
// - `applyMoves`: triple moves (version 0), one rotation per move;
// - `applyMovesInOnePass`: the same result as `applyMoves`, costing a few
//   passes over the touched elements (more where the moves are many per
//   element, each sparing a level of composition) plus O(m log m) for m
//   moves, instead of one rotation of up to the whole vector per move.  For
//   many moves over a long vector (see
//   `tukt::TableEventUtil::exceedsMoveBudget`).
// Forward triples (destination after position) are taken with their
// meaning in a table event: the block goes before the element that had
// index `destination`, which is the backward move `tukt::IndexMove::
// normalize` gives.
//
// VECTOR is a `std::vector` or `std::pmr::vector` of a movable element
// type; elements are moved, never copied.  Thread safety: functions of
// their arguments.
//
//   std::pmr::vector<int> indexes = ...;
//   tukxi::PermutationUtil::applyMoves(&indexes, event.rowMoves);
//   tukxi::PermutationUtil::applyRangeOrder(&indexes, event.rowMoveRanges, 0);

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory_resource>
#include <type_traits>
#include <utility>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

struct PermutationUtil {
    // Reorders the elements from `offset` on: the new order is the
    // elements of the listed ranges (positions relative to `offset`), one
    // range after the other; elements before `offset`, and the slots after
    // the last one the ranges fill, keep the element that stood there.
    template <class VECTOR>
    static void applyRangeOrder(VECTOR                      *values,
                                tukt::Span<tukt::IndexRange> order,
                                int                          offset);

    // Applies the triples in list order, each to the vector the previous
    // one left: the block [position, position + count) comes to start at
    // the destination (forward triples normalised first).
    template <class VECTOR>
    static void applyMoves(VECTOR *values, tukt::Span<tukt::IndexMove> moves);

    // The same result as `applyMoves`, in a few passes over the elements
    // the moves touch (see `stepsFor`); temporaries on `basicAllocator`
    // (null: the default).
    template <class VECTOR>
    static void applyMovesInOnePass(VECTOR                     *values,
                                    tukt::Span<tukt::IndexMove> moves,
                                    kyrma::Allocator *basicAllocator = nullptr);

    // `moves` with every forward triple normalised: `moves` itself when
    // none is forward, else a copy kept in `storage`.
    static tukt::Span<tukt::IndexMove>
    backwardMoves(tukt::Span<tukt::IndexMove>         moves,
                  std::pmr::vector<tukt::IndexMove> *storage);

    // Where the elements of [first, last) of the vector end up after
    // `moves`: `sources` is filled with (first index, count) segments of
    // the old vector, in their new order, covering [first, last); the
    // moves must stay inside it.  The work behind `applyMovesInOnePass`.
    static void composeMoves(std::pmr::vector<tukt::IndexRange> *sources,
                             tukt::Span<tukt::IndexMove>         moves,
                             int                                 first,
                             int                                 last);

    // The same segments as `composeMoves`, the moves taken `chunk` at a
    // time: each chunk's moves are composed alone on a flat list of
    // segments (each move costing the list's length, so a chunk should be
    // short), then each later half of the chunks read through the segments
    // of the earlier half.
    // `composeMoves` picks the chunk from the number of moves.
    static void composeMovesInChunks(
                             std::pmr::vector<tukt::IndexRange> *sources,
                             tukt::Span<tukt::IndexMove>         moves,
                             int                                 first,
                             int                                 last,
                             std::size_t                         chunk);

    // The segments of `composeMoves` left as up to `count` consecutive
    // compositions: the moves split in runs of whole chunks, halves of
    // halves, one list of segments per run in `steps`, in move order.  The
    // first list names old indexes of [first, last); each later one names
    // places, from 0, of the order the runs before it leave.
    static void composeMovesInSteps(
                  std::pmr::vector<std::pmr::vector<tukt::IndexRange>> *steps,
                  tukt::Span<tukt::IndexMove>                         moves,
                  int                                                 first,
                  int                                                 last,
                  std::size_t                                         count);

    // How many steps `applyMovesInOnePass` leaves `moves` moves over
    // `length` elements in (at most `k_MOST_STEPS`), an element's move
    // costing `elementCost` times an integer's: doubling the steps past two
    // costs a pass over the elements per step there was, and spares a level
    // of composition, which reads all the segments once more.
    static std::size_t stepsFor(std::size_t moves, int length,
                                std::size_t elementCost);

    static constexpr std::size_t k_MOST_STEPS = 64;

    // The cost of moving an element of type `ELEMENT`, relative to an
    // integer's: its size in integers, four times that where a move does
    // more than copy bytes.
    template <class ELEMENT>
    static constexpr std::size_t elementCost()
    {
        const std::size_t words =
            std::max<std::size_t>(1, sizeof(ELEMENT) / sizeof(int));
        return std::is_trivially_copyable_v<ELEMENT> ? words : 4 * words;
    }

    // Moves the segments (positions from `from`) to `to`, one after the
    // other; returns the end of what was written.
    template <class INPUT, class OUTPUT>
    static OUTPUT moveSegments(INPUT                                     from,
                               const std::pmr::vector<tukt::IndexRange> &segments,
                               OUTPUT                                    to);

    // `basicAllocator` as a memory resource (null: the default allocator).
    static std::pmr::memory_resource *
    memoryResource(kyrma::Allocator *basicAllocator);
};

// ============================================================================
//                          TEMPLATE IMPLEMENTATIONS
// ============================================================================

template <class VECTOR>
void PermutationUtil::applyRangeOrder(VECTOR                      *values,
                                      tukt::Span<tukt::IndexRange> order,
                                      int                          offset)
{
    if (order.empty()) {
        return;
    }
    VECTOR reordered(values->get_allocator());
    reordered.reserve(values->size());
    for (int i = 0; i < offset; ++i) {
        reordered.push_back(std::move((*values)[i]));
    }
    for (const tukt::IndexRange &range : order) {
        const auto first = values->begin() + (offset + range.position);
        std::move(first, first + range.count, std::back_inserter(reordered));
    }
    for (std::size_t i = reordered.size(); i < values->size(); ++i) {
        reordered.push_back(std::move((*values)[i]));
    }
    values->swap(reordered);
}

template <class VECTOR>
void PermutationUtil::applyMoves(VECTOR                     *values,
                                 tukt::Span<tukt::IndexMove> moves)
{
    for (tukt::IndexMove move : moves) {
        tukt::IndexMove::normalize(&move);
        if (move.position != move.destination && move.count != 0) {
            const auto block = values->begin() + move.position;
            std::rotate(values->begin() + move.destination, block,
                        block + move.count);
        }
    }
}

template <class INPUT, class OUTPUT>
OUTPUT
PermutationUtil::moveSegments(INPUT                                     from,
                              const std::pmr::vector<tukt::IndexRange> &segments,
                              OUTPUT                                    to)
{
    for (const tukt::IndexRange &segment : segments) {
        const INPUT begin = from + segment.position;
        to                = std::move(begin, begin + segment.count, to);
    }
    return to;
}

template <class VECTOR>
void PermutationUtil::applyMovesInOnePass(VECTOR                     *values,
                                          tukt::Span<tukt::IndexMove> moves,
                                          kyrma::Allocator *basicAllocator)
{
    std::pmr::memory_resource *resource = memoryResource(basicAllocator);
    std::pmr::vector<tukt::IndexMove> storage(resource);
    const tukt::Span<tukt::IndexMove> backward = backwardMoves(moves, &storage);
    int first = int(values->size());
    int last  = 0;
    for (const tukt::IndexMove &move : backward) {
        if (move.position != move.destination && move.count != 0) {
            first = std::min(first, move.destination);
            last  = std::max(last, move.position + move.count);
        }
    }
    if (first >= last) {
        return;
    }
    std::pmr::vector<std::pmr::vector<tukt::IndexRange>> steps(resource);
    composeMovesInSteps(&steps, backward, first, last,
                        stepsFor(backward.size(), last - first,
                                 elementCost<typename VECTOR::value_type>()));
    // The steps move the elements to `touched` and back by turns: the
    // first reads old indexes of the vector, each later one places of
    // what the step before filled.
    std::pmr::vector<typename VECTOR::value_type> touched(resource);
    touched.reserve(last - first);
    const auto range = values->begin() + first;
    moveSegments(values->begin(), steps[0], std::back_inserter(touched));
    for (std::size_t k = 1; k < steps.size(); ++k) {
        if (k % 2 == 1) {
            moveSegments(touched.begin(), steps[k], range);
        }
        else {
            moveSegments(range, steps[k], touched.begin());
        }
    }
    if (steps.size() % 2 == 1) {
        std::move(touched.begin(), touched.end(), range);
    }
}

}  // namespace tukxi

#endif
