#include <tukt_indexmove.h>

#include <tukt_indexrange.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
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

}  // namespace
}  // namespace tukt_indexmove_t
