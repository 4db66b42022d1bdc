#include <tukt_tableeventutil.h>

#include <gtest/gtest.h>

#include <vector>

namespace tukt_tableeventutil_t {
namespace {

using tukt::IndexMove;
using tukt::IndexRange;
using tukt::TableEventUtil;

TEST(TableEventUtilTest, MovedSpanLeavesOutWhatStaysInPlace)
{
    const struct {
        std::vector<IndexRange> order;
        int                     total;
        IndexRange              moved;
    } cases[] = {
        {{{0, 2}, {5, 1}, {2, 3}, {6, 4}}, 10, {2, 4}},
        {{{0, 4}, {4, 6}}, 10, {0, 0}},   // all in place
        {{}, 0, {0, 0}},
        {{{3, 2}, {0, 3}}, 5, {0, 5}},    // nothing in place
        {{{0, 1}, {4, 1}, {1, 3}}, 5, {1, 4}},
        {{{1, 1}, {0, 1}, {2, 8}}, 10, {0, 2}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.moved, TableEventUtil::movedSpan(c.order, c.total))
            << "order of " << c.order.size() << " ranges over " << c.total;
    }
}

TEST(TableEventUtilTest, MoveBudgetIsFiftySevenPercentOfAllPairs)
{
    // 10 elements: a budget of 45, exceeded above 25.65.
    std::vector<IndexMove> moves = {{0, 9, 1}, {0, 9, 1}, {4, 9, 1}};  // 23
    EXPECT_FALSE(TableEventUtil::exceedsMoveBudget(10, moves));
    moves.push_back(IndexMove{7, 9, 1});  // 25
    EXPECT_FALSE(TableEventUtil::exceedsMoveBudget(10, moves));
    moves.push_back(IndexMove{8, 9, 1});  // 26
    EXPECT_TRUE(TableEventUtil::exceedsMoveBudget(10, moves));
    EXPECT_FALSE(TableEventUtil::exceedsMoveBudget(10, {}));
    // The sum is tested after each move: once over, later moves that bring
    // it back down (a forward move counts negative) do not matter.
    const std::vector<IndexMove> early = {{0, 9, 1}, {0, 9, 1}, {0, 9, 1},
                                          {9, 0, 1}};  // 27, then 18
    EXPECT_TRUE(TableEventUtil::exceedsMoveBudget(10, early));
    // n (n - 1) is a 64-bit product: in 32 bits 65537 * 65536 would wrap
    // to 65536 and this move would seem costly.
    const std::vector<IndexMove> far = {{0, 40000, 1}};
    EXPECT_FALSE(TableEventUtil::exceedsMoveBudget(65537, far));
}

}  // namespace
}  // namespace tukt_tableeventutil_t
