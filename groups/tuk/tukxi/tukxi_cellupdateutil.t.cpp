#include <tukxi_cellupdateutil.h>

#include <gtest/gtest.h>

#include <vector>

namespace tukxi_cellupdateutil_t {
namespace {

using tukt::CellRange;
using tukxi::CellUpdateUtil;

TEST(CellUpdateUtilTest, NormalizeAndNormalizeRows)
{
    const struct {
        const char            *name;
        bool                   rows;
        std::vector<CellRange> input;
        std::vector<CellRange> output;
    } cases[] = {
        {"one rectangle stays, counts 0 too", false, {{3, 0, 2, 0}},
         {{3, 0, 2, 0}}},
        {"sorted and joined", false, {{1, 1, 0, 2}, {0, 1, 0, 2}},
         {{0, 2, 0, 2}}},
        {"overlaps cut", false, {{1, 2, 1, 2}, {0, 2, 0, 2}},
         {{0, 1, 0, 2}, {1, 1, 0, 3}, {2, 1, 1, 2}}},
        {"rows joined across and down", true,
         {{0, 1, 0, 2}, {0, 1, 2, 1}, {1, 1, 0, 3}}, {{0, 2, 0, 3}}},
        {"rows apart stay apart", true, {{0, 1, 0, 1}, {2, 1, 0, 1}},
         {{0, 1, 0, 1}, {2, 1, 0, 1}}},
        {"three rows down one column", true,
         {{2, 1, 4, 1}, {0, 1, 4, 1}, {1, 1, 4, 1}, {1, 1, 6, 1}},
         {{0, 3, 4, 1}, {1, 1, 6, 1}}},
        {"overlapping in a row", true, {{0, 1, 3, 2}, {0, 1, 0, 4}},
         {{0, 1, 0, 5}}},
    };
    for (const auto &c : cases) {
        std::pmr::vector<CellRange> rectangles(c.input.begin(), c.input.end());
        if (c.rows) {
            CellUpdateUtil::normalizeRows(&rectangles);
        }
        else {
            CellUpdateUtil::normalize(&rectangles);
        }
        EXPECT_EQ(c.output,
                  std::vector<CellRange>(rectangles.begin(), rectangles.end()))
            << c.name;
    }
}

}  // namespace
}  // namespace tukxi_cellupdateutil_t
