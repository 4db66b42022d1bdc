#include <tukxi_cellupdateutil.h>

#include <tukxi_cellupdateset.h>

#include <gtest/gtest.h>

#include <random>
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

// Rectangles of one column range (rows overlapping, touching, repeated,
// in any order) normalise without a set to what the set gives.
TEST(CellUpdateUtilTest, OneColumnRangeNormalisesAsTheSet)
{
    std::mt19937 rng(41);
    for (int round = 0; round < 300; ++round) {
        const int                         columnStart = int(rng() % 4);
        const int                         columnCount = 1 + int(rng() % 3);
        std::pmr::vector<CellRange>       rectangles;
        tukxi::CellUpdateSet              set;
        for (int k = 2 + int(rng() % 20); k > 0; --k) {
            const CellRange rectangle{int(rng() % 30), 1 + int(rng() % 4), columnStart,
                                      columnCount};
            rectangles.push_back(rectangle);
            set.add(rectangle);
        }
        std::pmr::vector<CellRange> expected;
        set.collectUpdates(&expected);
        CellUpdateUtil::normalize(&rectangles);
        ASSERT_EQ(std::vector<CellRange>(expected.begin(), expected.end()),
                  std::vector<CellRange>(rectangles.begin(), rectangles.end()))
            << "round " << round;
    }
    // Mixed columns, or a rectangle without rows, go the set's way.
    std::pmr::vector<CellRange> mixed = {{0, 1, 0, 1}, {0, 1, 2, 1}};
    EXPECT_FALSE(CellUpdateUtil::normalizeColumnBand(&mixed));
    std::pmr::vector<CellRange> empty = {{0, 0, 0, 1}, {1, 1, 0, 1}};
    EXPECT_FALSE(CellUpdateUtil::normalizeColumnBand(&empty));
    CellUpdateUtil::normalize(&empty);
    EXPECT_EQ(std::vector<CellRange>({{1, 1, 0, 1}}),
              std::vector<CellRange>(empty.begin(), empty.end()));
}

}  // namespace
}  // namespace tukxi_cellupdateutil_t
