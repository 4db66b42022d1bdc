#ifndef INCLUDED_TUKT_INDEXMOVE
#define INCLUDED_TUKT_INDEXMOVE

// One move of the triple encoding of a table event (version 0): the block
// of `count` elements starting at `position` moves to stand before the
// element whose index was `destination` before the move.  A move whose
// destination lies within [position, position + count] changes nothing.
//
// Thread safety: a plain value.
//
//   tukt::IndexMove move{8, 2, 3};          // 2-4 go before old 8
//   tukt::IndexMove::normalize(&move);      // (2, 5, 3): 5-7 go before 2
//   tukt::IndexRange touched = tukt::IndexMove::span(move);   // (2, 6)

#include <tukt_indexrange.h>

#include <iosfwd>

namespace tukt {

struct IndexMove {
    int destination = 0;
    int position    = 0;
    int count       = 0;

    // Rewrites a forward move (destination > position) as the equivalent
    // backward one: the destination becomes the position, and when
    // position + count < destination the block becomes (position + count,
    // destination - position - count); a forward move whose destination
    // lies inside its block keeps its count and gets destination =
    // position, which moves nothing.  Backward moves are left as they are.
    static constexpr void normalize(IndexMove *move)
    {
        if (move->destination <= move->position) {
            return;
        }
        const int end = move->position + move->count;
        if (end < move->destination) {
            move->count    = move->destination - end;
            move->destination = move->position;
            move->position = end;
        }
        else {
            move->destination = move->position;
        }
    }

    // The elements a backward move touches: from the destination to the
    // end of the block.
    static constexpr IndexRange span(const IndexMove &move)
    {
        return IndexRange::fromBounds(move.destination,
                                      move.position + move.count);
    }

    // (destination + offset, position + offset, count).
    static constexpr IndexMove shifted(const IndexMove &move, int offset)
    {
        return IndexMove{move.destination + offset, move.position + offset,
                         move.count};
    }

    // Takes each of the `count` indexes of `indexes` back to where its
    // element stood before the first of the `moveCount` backward moves
    // `moves` (normalized, each applied to the numbering the ones before it
    // left, as `position` -> `destination`): index i is in the
    // numbering after the first `done[i]` moves (at most `moveCount`;
    // `done` does not decrease along the indexes) and goes back through
    // them, the newest first.  One move at a time for all the indexes it
    // concerns: the steps of one index wait on each other, those of many
    // do not.
    static void undo(const IndexMove *moves,
                     int              moveCount,
                     const int       *done,
                     int             *indexes,
                     int              count);

    // An element that a run of moves takes out of its place (see
    // `follow`): its index before the first move and after the last.
    struct Carried {
        int from;
        int to;

        friend bool operator==(const Carried &, const Carried &) = default;
    };

    // The most elements `follow` keeps track of.
    static constexpr int k_MOST_CARRIED = 256;

    // Follows the elements that the `moveCount` moves `moves` (each applied
    // to the numbering the ones before it left; forward ones are
    // normalized here, moves of nothing skipped) take out of their places:
    // of each move the smaller side, the block when it is no longer than
    // the span it passes over, else that span.  Writes each such element
    // once, in the order the moves first take them (along a taken side,
    // from its first index on), into `carried`, and returns how many; -1
    // when there are more than `capacity` (at most `k_MOST_CARRIED`).
    // Every element not carried keeps its order among the others: the
    // order after the moves is theirs with the carried ones put at their
    // `to` indexes, so that a list follows all the moves with one take-out
    // and one put-back per carried element, however often the moves
    // carried it.
    static int follow(const IndexMove *moves, int moveCount, Carried *carried, int capacity);

    friend bool operator==(const IndexMove &, const IndexMove &) = default;
};

// Prints "(destination, position, count)".
std::ostream &operator<<(std::ostream &stream, const IndexMove &move);

}  // namespace tukt

#endif
