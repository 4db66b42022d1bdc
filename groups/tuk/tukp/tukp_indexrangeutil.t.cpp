/*
 * Table-driven checks of both helpers, with the expected ranges written out by hand and a fresh
 * output vector for each case.
 */
#include <tukp_indexrangeutil.h>

#include <gtest/gtest.h>

#include <vector>

namespace tukp_indexrangeutil_t {
namespace {

using tukp::IndexRangeUtil;
using tukt::IndexRange;

// The pmr vector is a different type from the expected one and does not compare with it directly,
// hence the copy.
std::vector<IndexRange> plain(const std::pmr::vector<IndexRange> &ranges)
{
    return std::vector<IndexRange>(ranges.begin(), ranges.end());
}

TEST(IndexRangeUtilTest, CompleteOrderKeepsTheOutsideInPlace)
{
    // In the first case the block holds 3 to 5 and its local order 1, 2, 0 means old positions 4,
    // 5, 3; the outside ranges 0 to 2 and 6 to 9 stay put.
    const struct {
        const char             *name;
        std::vector<IndexRange> order;
        IndexRange              block;
        int                     total;
        std::vector<IndexRange> completed;
    } cases[] = {
        {"order inside the block", {{1, 2}, {0, 1}}, {3, 3}, 10,
         {{0, 3}, {4, 2}, {3, 1}, {6, 4}}},
        {"last range at the block's end", {{1, 1}, {0, 1}, {2, 1}}, {2, 3}, 7,
         {{0, 2}, {3, 1}, {2, 1}, {4, 3}}},
        {"first range at the block's start", {{0, 1}, {2, 1}, {1, 1}}, {2, 3},
         7, {{0, 3}, {4, 1}, {3, 1}, {5, 2}}},
        {"block at 0: an empty range first", {{1, 1}, {0, 1}}, {0, 2}, 4,
         {{0, 0}, {1, 1}, {0, 1}, {2, 2}}},
        {"block at the end: an empty range last", {{1, 1}, {0, 1}}, {2, 2}, 4,
         {{0, 2}, {3, 1}, {2, 1}, {4, 0}}},
        {"empty order", {}, {2, 2}, 4, {}},
        {"no elements", {{1, 1}, {0, 1}}, {0, 0}, 0, {}},
    };
    for (const auto &c : cases) {
        std::pmr::vector<IndexRange> out;
        IndexRangeUtil::completeOrder(&out, c.order, c.block, c.total);
        EXPECT_EQ(c.completed, plain(out)) << c.name;
    }
}

TEST(IndexRangeUtilTest, AppendRunsDropsASingleRun)
{
    // 3, 4, 5, 0, 1 breaks where 0 follows 5, giving two runs; falling values give runs of length
    // 1.
    const struct {
        std::vector<int>        values;
        std::vector<IndexRange> runs;
    } cases[] = {
        {{3, 4, 5, 0, 1}, {{3, 3}, {0, 2}}},
        {{0, 1, 2}, {}},
        {{2, 1, 0}, {{2, 1}, {1, 1}, {0, 1}}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        // Must start empty: appendRuns tests the total size, so a leftover entry would keep a
        // single run from being dropped.
        std::pmr::vector<IndexRange> out;
        IndexRangeUtil::appendRuns(&out, c.values);
        EXPECT_EQ(c.runs, plain(out)) << ::testing::PrintToString(c.values);
    }
}

}  // namespace
}  // namespace tukp_indexrangeutil_t
