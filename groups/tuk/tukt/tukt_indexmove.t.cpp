#include <tukt_indexmove.h>

#include <tukt_indexrange.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace tukt_indexmove_t {
namespace {

using tukt::IndexMove;
using tukt::IndexRange;

// Applies `move` to `elements` as a table event defines it: the block goes
// before the element that had index `destination` before the move.
std::vector<int> applyMove(std::vector<int> elements, const IndexMove &move)
{
    if (move.destination >= move.position
        && move.destination <= move.position + move.count) {
        return elements;
    }
    const auto first = elements.begin() + move.position;
    const auto last  = first + move.count;
    const auto to    = elements.begin() + move.destination;
    if (move.destination < move.position) {
        std::rotate(to, first, last);
    }
    else {
        std::rotate(first, last, to);
    }
    return elements;
}

TEST(IndexMoveTest, NormalizeRewritesForwardMovesBackward)
{
    const struct {
        IndexMove move;
        IndexMove normalized;
    } cases[] = {
        {{8, 2, 3}, {2, 5, 3}},  // 2-4 before 8 is 5-7 before 2
        {{9, 0, 1}, {0, 1, 8}},
        {{5, 2, 3}, {2, 2, 3}},  // destination at the block's end: no move
        {{3, 2, 3}, {2, 2, 3}},  // destination inside the block: no move
        {{2, 6, 2}, {2, 6, 2}},  // backward moves stay
        {{4, 4, 2}, {4, 4, 2}},
        {{6, 3, 0}, {3, 3, 3}},  // an empty block: moves nothing either way
    };
    std::vector<int> elements(10);
    std::iota(elements.begin(), elements.end(), 0);
    for (const auto &c : cases) {
        IndexMove move = c.move;
        IndexMove::normalize(&move);
        EXPECT_EQ(c.normalized, move) << c.move;
        EXPECT_EQ(applyMove(elements, c.move), applyMove(elements, move)) << c.move;
    }
}

TEST(IndexMoveTest, SpanAndShiftedOfMovesAndRanges)
{
    EXPECT_EQ((IndexRange{2, 6}), IndexMove::span(IndexMove{2, 5, 3}));
    EXPECT_EQ((IndexMove{12, 15, 3}),
              IndexMove::shifted(IndexMove{2, 5, 3}, 10));
    EXPECT_EQ((IndexRange{3, 4}), IndexRange::fromBounds(3, 7));
    EXPECT_EQ((IndexRange{-2, 4}), IndexRange::shifted(IndexRange{3, 4}, -5));
}

TEST(IndexMoveTest, UndoTakesIndexesBackThroughTheMovesBeforeThem)
{
    // Random moves (forward ones normalized) over a list of ids; after each
    // move a few indexes are noted with the ids they hold.  Undone, every
    // index is where its id stood before the first move.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const int size = 1 + int(random() % 40);
        std::vector<int> elements(static_cast<std::size_t>(size));
        std::iota(elements.begin(), elements.end(), 0);
        std::vector<IndexMove> moves;
        std::vector<int>       done, indexes, ids;
        const int              steps = int(random() % 12);
        for (int step = 0; step <= steps; ++step) {
            for (int note = int(random() % 4); note > 0; --note) {
                const int index = int(random() % unsigned(size));
                done.push_back(int(moves.size()));
                indexes.push_back(index);
                ids.push_back(elements[std::size_t(index)]);
            }
            if (step == steps) {
                break;
            }
            const int count    = 1 + int(random() % unsigned(size));
            const int position = int(random() % unsigned(size - count + 1));
            IndexMove move{int(random() % unsigned(size + 1)), position, count};
            IndexMove::normalize(&move);
            elements = applyMove(elements, move);
            moves.push_back(move);
        }
        IndexMove::undo(moves.data(), int(moves.size()), done.data(), indexes.data(),
                        int(indexes.size()));
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            // The ids are the indexes before the first move.
            EXPECT_EQ(ids[i], indexes[i]) << "round " << round << ", note " << i;
        }
    }
}

TEST(IndexMoveTest, UndoLeavesIndexesBeforeEveryMoveAndOutsideTheSpans)
{
    const IndexMove moves[] = {{1, 4, 2}, {6, 8, 1}};  // 4-5 before 1, then 8 before 6
    const int       done[]  = {0, 1, 1, 1, 2, 2, 2};
    int             indexes[] = {4, 1, 3, 7, 6, 7, 0};
    IndexMove::undo(moves, 2, done, indexes, 7);
    // After the first move the ids are 0 4 5 1 2 3 6 7 8 9, after both
    // 0 4 5 1 2 3 8 6 7 9: an index noted before any move stays (4), a
    // moved one goes back to its block (1 -> 4, 6 -> 8), a shifted one by
    // the block's length (3 -> 1, 7 -> 6), one outside the spans stays.
    const int expected[] = {4, 4, 1, 7, 8, 6, 0};
    EXPECT_EQ(std::vector<int>(expected, expected + 7), std::vector<int>(indexes, indexes + 7));
    IndexMove::undo(moves, 2, done, indexes, 0);  // no index: nothing to do
}

// The moves' own walk, one element at a time: the elements each move takes
// (its smaller side, along it) in the order first taken, and the order of
// all the elements after the moves.
struct Walk {
    std::vector<int> taken;
    std::vector<int> elements;
};

Walk walk(int size, const std::vector<IndexMove> &moves)
{
    Walk result;
    result.elements.resize(std::size_t(size));
    std::iota(result.elements.begin(), result.elements.end(), 0);
    std::vector<bool> seen(std::size_t(size), false);
    for (IndexMove move : moves) {
        IndexMove::normalize(&move);
        const int gap = move.position - move.destination;
        if (move.count > 0 && gap > 0) {
            const bool block = move.count <= gap;
            const int  first = block ? move.position : move.destination;
            for (int b = first; b < first + (block ? move.count : gap); ++b) {
                const int id = result.elements[std::size_t(b)];
                if (!seen[std::size_t(id)]) {
                    seen[std::size_t(id)] = true;
                    result.taken.push_back(id);
                }
            }
        }
        result.elements = applyMove(result.elements, move);
    }
    return result;
}

TEST(IndexMoveTest, FollowCarriesEachTakenElementOnceToWhereTheMovesPutIt)
{
    // Random runs of moves (forward, backward, of nothing, of long blocks,
    // and chains of short hops that carry the same elements on and on, as
    // a sorted view's events do) against the moves' own walk: the same
    // elements in the same order, each at its index after the moves, and
    // every other element in its old order; one place too few is refused.
    std::mt19937 random(11);
    const struct {
        int maxSize;
        int maxMoves;
        int hops;  // in 8: moves that carry on the elements just moved
    } cases[] = {{12, 6, 0}, {40, 12, 0}, {40, 12, 6}, {400, 60, 5}, {3000, 80, 7}};
    for (const auto &c : cases) {
        for (int round = 0; round < 150; ++round) {
            const int              size = 1 + int(random() % unsigned(c.maxSize));
            std::vector<IndexMove> moves;
            int                    last = -1;  // where the last move put its block
            for (int k = int(random() % unsigned(c.maxMoves + 1)); k > 0; --k) {
                IndexMove move;
                if (last >= 0 && last < size - 1 && int(random() % 8) < c.hops) {
                    // The elements just put at `last` and a few after it go
                    // on past a longer block.
                    const int gap   = 1 + int(random() % 4);
                    const int start = std::min(size - 1, last + gap);
                    move = IndexMove{last, start,
                                     1 + int(random() % unsigned(size - start))};
                }
                else {
                    const int count = int(random() % unsigned(size + 1));
                    move = IndexMove{int(random() % unsigned(size + 1)),
                                     int(random() % unsigned(size - count + 1)), count};
                }
                moves.push_back(move);
                IndexMove::normalize(&move);
                last = move.destination + move.count;
            }
            const Walk expected = walk(size, moves);
            const int  most     = int(expected.taken.size());
            if (most > IndexMove::k_MOST_CARRIED) {
                continue;
            }
            std::vector<IndexMove::Carried> carried(std::size_t(most) + 1);
            ASSERT_EQ(most, IndexMove::follow(moves.data(), int(moves.size()),
                                              carried.data(), most))
                << c.maxSize << " round " << round;
            std::vector<int> elements(std::size_t(size), -1);
            for (int i = 0; i < most; ++i) {
                EXPECT_EQ(expected.taken[std::size_t(i)], carried[std::size_t(i)].from) << i;
                elements[std::size_t(carried[std::size_t(i)].to)] =
                    carried[std::size_t(i)].from;
            }
            // The rest, in their old order, fill the places left.
            std::vector<bool> isCarried(std::size_t(size), false);
            for (const int id : expected.taken) {
                isCarried[std::size_t(id)] = true;
            }
            int id = 0;
            for (int &element : elements) {
                if (element < 0) {
                    while (isCarried[std::size_t(id)]) {
                        ++id;
                    }
                    element = id++;
                }
            }
            ASSERT_EQ(expected.elements, elements) << c.maxSize << " round " << round;
            if (most > 0) {
                EXPECT_EQ(-1, IndexMove::follow(moves.data(), int(moves.size()),
                                                carried.data(), most - 1));
            }
        }
    }
}

TEST(IndexMoveTest, FollowOfFewMoves)
{
    // 4-5 before 1 (0 4 5 1 2 3 6 7 8 9), then 8 before 6 (0 4 5 1 2 3 8 6
    // 7 9), then 1-4 before 10, which takes the shorter span 1-4 past the
    // block 5-9 (0 3 8 6 7 9 4 5 1 2), then a move of nothing: 4 and 5 are
    // carried twice but listed once.
    const IndexMove moves[] = {{1, 4, 2}, {6, 8, 1}, {10, 1, 4}, {3, 3, 0}};
    IndexMove::Carried carried[IndexMove::k_MOST_CARRIED];
    ASSERT_EQ(5, IndexMove::follow(moves, 4, carried, IndexMove::k_MOST_CARRIED));
    const IndexMove::Carried expected[] = {{4, 6}, {5, 7}, {8, 2}, {1, 8}, {2, 9}};
    EXPECT_EQ(std::vector<IndexMove::Carried>(expected, expected + 5),
              std::vector<IndexMove::Carried>(carried, carried + 5));
    EXPECT_EQ(0, IndexMove::follow(moves, 0, carried, 4));
    EXPECT_EQ(-1, IndexMove::follow(moves, 4, carried, 4));
}

}  // namespace
}  // namespace tukt_indexmove_t
