#include <tukxi_cellupdateutil.h>

#include <tukxi_cellupdateset.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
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

// Rectangles of one row each, of one column range, in random order (a
// transaction's writes), their rows a few apart or far apart (a bit a row,
// or a sort of the rows alone), some written twice or next to each other,
// counts on both sides of the sorts' thresholds, a crowd with a far row:
// they normalise as the set gives.
TEST(CellUpdateUtilTest, SingleRowsOfOneColumnRangeNormaliseAsTheSet)
{
    std::mt19937 rng(61);
    const int    counts[] = {2, 3, 31, 32, 33, 100, 511, 512, 513};
    for (int round = 0; round < 600; ++round) {
        const int count  = round % 3 == 0 ? counts[rng() % 9] : 2 + int(rng() % 600);
        const int spread = 1 << (rng() % 26);
        const int first  = int(rng() % 1000) - (round % 7 == 0 ? 500 : 0);
        const int column = int(rng() % 5), width = 1 + int(rng() % 3);
        std::pmr::vector<CellRange> rectangles;
        tukxi::CellUpdateSet        set;
        const auto add = [&](int row) {
            rectangles.push_back(CellRange{row, 1, column, width});
            set.add(rectangles.back());
        };
        for (int k = 0; k < count; ++k) {
            const int row = first + int(rng() % unsigned(spread));
            add(row);
            if (rng() % 6 == 0) {
                add(row + int(rng() % 2));  // again, or the row below
            }
        }
        if (round % 11 == 3) {
            add(first + (1 << 28));  // a crowd and a far row
        }
        std::shuffle(rectangles.begin(), rectangles.end(), rng);
        std::pmr::vector<CellRange> expected;
        set.collectUpdates(&expected);
        ASSERT_TRUE(CellUpdateUtil::normalizeColumnBand(&rectangles)) << round;
        ASSERT_EQ(std::vector<CellRange>(expected.begin(), expected.end()),
                  std::vector<CellRange>(rectangles.begin(), rectangles.end()))
            << "round " << round << " count " << count << " spread " << spread;
    }
}

// Lists of one-row rectangles of one column range (rows near or far
// apart, some twice or next to each other, sorted, apart, shuffled, more
// than one sort takes) and lists spoilt by one rectangle of other columns,
// of two rows or of none: a list taken gives the set's rectangles, as the
// band's pass gives them; one not taken stays as it was, and only a list
// spoilt, or of more than 512 rows too far apart for row bits, is not.
TEST(CellUpdateUtilTest, OneRowBandsNormaliseAsTheSetOrStayAsTheyWere)
{
    std::mt19937 rng(83);
    for (int round = 0; round < 800; ++round) {
        const int count  = 2 + int(rng() % (round % 4 == 3 ? 1500 : 300));
        const int spread = 1 << (rng() % 24);
        // Some rounds straddle the 2^17th row, where many single rows stop
        // being joined at their own bits.
        const int first  = round % 9 == 4 ? (1 << 17) - int(rng() % unsigned(spread)) - 1
                                          : int(rng() % 1000) - (round % 9 == 0 ? 500 : 0);
        const int column = int(rng() % 4), width = 1 + int(rng() % 2);
        std::pmr::vector<CellRange> rectangles;
        for (int k = 0; k < count; ++k) {
            const int row = first + int(rng() % unsigned(spread));
            rectangles.push_back(CellRange{row, 1, column, width});
            if (rng() % 7 == 0) {
                rectangles.push_back(CellRange{row + int(rng() % 2), 1, column, width});
            }
        }
        const unsigned order = rng() % 3;
        if (order != 0) {
            std::sort(rectangles.begin(), rectangles.end(),
                      [](const CellRange &a, const CellRange &b) {
                          return a.rowStart < b.rowStart;
                      });
        }
        if (order == 2) {
            // Apart: each past the row after the one before.
            for (std::size_t i = 1; i < rectangles.size(); ++i) {
                rectangles[i].rowStart =
                    std::max(rectangles[i].rowStart, rectangles[i - 1].rowStart + 2);
            }
        }
        const unsigned spoil = rng() % 8;
        if (spoil < 3) {
            CellRange &odd = rectangles[rng() % rectangles.size()];
            if (spoil == 0) {
                ++odd.columnStart;
            }
            else if (spoil == 1) {
                odd.rowCount = 2;
            }
            else {
                odd.rowCount = 0;
            }
        }
        const std::vector<CellRange> given(rectangles.begin(), rectangles.end());
        std::pmr::vector<CellRange>  band(rectangles.begin(), rectangles.end());
        const bool                   banded = CellUpdateUtil::normalizeColumnBand(&band);
        const bool taken = CellUpdateUtil::normalizeOneRowBand(&rectangles);
        const std::string where = "round " + std::to_string(round) + " count " +
                                  std::to_string(count) + " spread " + std::to_string(spread);
        if (!taken) {
            ASSERT_EQ(given, std::vector<CellRange>(rectangles.begin(), rectangles.end()))
                << where;
            ASSERT_TRUE(spoil < 3 || rectangles.size() > 512) << where;
            continue;
        }
        ASSERT_GE(spoil, 3u) << where;
        tukxi::CellUpdateSet set;
        for (const CellRange &rectangle : given) {
            set.add(rectangle);
        }
        std::pmr::vector<CellRange> expected;
        set.collectUpdates(&expected);
        ASSERT_EQ(std::vector<CellRange>(expected.begin(), expected.end()),
                  std::vector<CellRange>(rectangles.begin(), rectangles.end()))
            << where;
        ASSERT_TRUE(banded) << where;
        ASSERT_EQ(std::vector<CellRange>(band.begin(), band.end()),
                  std::vector<CellRange>(rectangles.begin(), rectangles.end()))
            << where;
    }
}

// Single rows far apart, some twice, two next to each other, in no order:
// their runs, in row order.
TEST(CellUpdateUtilTest, SingleRowsFarApartJoinWhereTheyTouch)
{
    std::pmr::vector<CellRange> rectangles;
    std::vector<CellRange>      expected;
    for (int k = 0; k < 40; ++k) {
        const int row = 977 * ((k * 17) % 40) * 1000;  // scattered, 40 apart
        rectangles.push_back(CellRange{row, 1, 2, 3});
        if (k % 10 == 0) {
            rectangles.push_back(CellRange{row, 1, 2, 3});       // twice
            rectangles.push_back(CellRange{row + 1, 1, 2, 3});   // the next row
        }
    }
    for (int m = 0; m < 40; ++m) {
        // The rows written with their next are those of k = 0, 10, 20, 30.
        expected.push_back(CellRange{977 * m * 1000, m % 10 == 0 ? 2 : 1, 2, 3});
    }
    ASSERT_TRUE(CellUpdateUtil::normalizeColumnBand(&rectangles));
    EXPECT_EQ(expected, std::vector<CellRange>(rectangles.begin(), rectangles.end()));
}

// Many rectangles of one column range in random order (the scattered
// writes of a transaction), their rows near each other or far apart (rows
// that share bytes of their indexes or not, spans of a few words of row
// bits or many, a cluster with a far outlier), or in row order, normalise
// as the set gives.
TEST(CellUpdateUtilTest, ManyScatteredRowsOfOneColumnRangeNormaliseAsTheSet)
{
    std::mt19937 rng(47);
    for (int round = 0; round < 400; ++round) {
        // Every third round thousands: the sort by digits.
        const int                   count  = 2 + int(rng() % (round % 3 == 2 ? 6000 : 700));
        const int                   spread = 1 << (4 + rng() % 27);
        const int                   base   = int(rng() % 1000);
        const int                   tall   = 1 + int(rng() % 40);
        std::pmr::vector<CellRange> rectangles;
        tukxi::CellUpdateSet        set;
        for (int k = 0; k < count; ++k) {
            const int       rows = rng() % 8 == 0 ? 1 + int(rng() % unsigned(tall))
                                                  : 1 + int(rng() % 3);
            const CellRange rectangle{base + int(rng() % unsigned(spread)), rows, 1, 2};
            rectangles.push_back(rectangle);
            set.add(rectangle);
        }
        if (round % 5 == 1) {
            // One row far from the others, which crowd a few of the
            // sort's buckets.
            const CellRange outlier{base + (1 << 29), 1, 1, 2};
            rectangles.insert(rectangles.begin() + rectangles.size() / 2, outlier);
            set.add(outlier);
        }
        if (round % 4 == 0) {
            std::sort(rectangles.begin(), rectangles.end(),
                      [](const CellRange &a, const CellRange &b) {
                          return a.rowStart < b.rowStart;
                      });
        }
        std::pmr::vector<CellRange> expected;
        set.collectUpdates(&expected);
        ASSERT_TRUE(CellUpdateUtil::normalizeColumnBand(&rectangles)) << round;
        ASSERT_EQ(std::vector<CellRange>(expected.begin(), expected.end()),
                  std::vector<CellRange>(rectangles.begin(), rectangles.end()))
            << "round " << round << " count " << count << " spread " << spread;
    }
}

// Rows of one column range in random order over a span of a few words to
// hundreds, from one row in hundreds to nearly every row (none to many
// runs a word), some taller, some twice, with runs up to and across the
// words' edges and up to the span's last row: the union is the set's.
TEST(CellUpdateUtilTest, RowsOfAnyDensityNormaliseAsTheSet)
{
    std::mt19937 rng(53);
    for (int round = 0; round < 400; ++round) {
        const int      words    = 1 + int(rng() % (round % 8 == 0 ? 200 : 40));
        const int      span     = 64 * words - int(rng() % 2);
        const unsigned in1000   = std::vector<unsigned>{2, 16, 120, 500, 900, 1000}[rng() % 6];
        const int      first    = int(rng() % 100000);
        std::pmr::vector<CellRange> rectangles;
        tukxi::CellUpdateSet        set;
        const auto add = [&](const CellRange &rectangle) {
            rectangles.push_back(rectangle);
            set.add(rectangle);
        };
        for (int row = 0; row < span; ++row) {
            if (rng() % 1000 < in1000) {
                // Some taller, some up to a word's last row.
                const unsigned shape = rng() % 10;
                const int      rows  = shape == 0 ? 1 + int(rng() % 100)
                                       : shape == 1 ? 64 - row % 64
                                                    : 1;
                add(CellRange{first + row, std::min(rows, span - row), 2, 1});
                if (rng() % 8 == 0) {
                    add(CellRange{first + row, 1, 2, 1});
                }
            }
        }
        // The span's ends named, so that it is the map's.
        add(CellRange{first, 1, 2, 1});
        add(CellRange{first + span - 1, 1, 2, 1});
        std::shuffle(rectangles.begin(), rectangles.end(), rng);
        std::pmr::vector<CellRange> expected;
        set.collectUpdates(&expected);
        ASSERT_TRUE(CellUpdateUtil::normalizeColumnBand(&rectangles)) << round;
        ASSERT_EQ(std::vector<CellRange>(expected.begin(), expected.end()),
                  std::vector<CellRange>(rectangles.begin(), rectangles.end()))
            << "round " << round << " words " << words << " in1000 " << in1000;
    }
}

// Many small rectangles close together (single cells mostly, some wider or
// taller, some without cells, boxes of one and of several words a row)
// normalise through the bit map exactly as through the set fed in the
// given order: the same rectangles in the same order.
TEST(CellUpdateUtilTest, DenseNormalisesAsTheSet)
{
    std::mt19937 rng(43);
    int          dense = 0;
    for (int round = 0; round < 2000; ++round) {
        const int                   rows    = 1 + int(rng() % 40);
        const int                   columns = 1 + int(rng() % (round % 3 == 0 ? 150 : 20));
        const int                   rowBase = int(rng() % 5), columnBase = int(rng() % 70);
        std::pmr::vector<CellRange> rectangles;
        tukxi::CellUpdateSet        set;
        for (int k = int(rng() % 300); k > 0; --k) {
            CellRange rectangle{rowBase + int(rng() % rows), 1,
                                columnBase + int(rng() % columns), 1};
            switch (rng() % 8) {
              case 0: rectangle.rowCount = int(rng() % 4); break;
              case 1: rectangle.columnCount = int(rng() % 70); break;
              case 2:
                rectangle.rowCount    = 1 + int(rng() % 3);
                rectangle.columnCount = 1 + int(rng() % 3);
                break;
              default: break;
            }
            rectangles.push_back(rectangle);
            set.add(rectangle);
        }
        std::pmr::vector<CellRange> expected;
        set.collectUpdates(&expected);
        std::pmr::vector<CellRange> given = rectangles;
        std::pmr::vector<CellRange> boxed = rectangles;
        const CellRange             box{0, rowBase + rows + 4, 0, columnBase + columns + 70};
        if (CellUpdateUtil::normalizeDenseInBox(&boxed, box)) {
            ASSERT_EQ(std::vector<CellRange>(expected.begin(), expected.end()),
                      std::vector<CellRange>(boxed.begin(), boxed.end()))
                << "round " << round << ": in the box";
        }
        else {
            ASSERT_EQ(std::vector<CellRange>(given.begin(), given.end()),
                      std::vector<CellRange>(boxed.begin(), boxed.end()))
                << "round " << round << ": refused in the box, yet changed";
        }
        if (!CellUpdateUtil::normalizeDense(&rectangles)) {
            ASSERT_EQ(std::vector<CellRange>(given.begin(), given.end()),
                      std::vector<CellRange>(rectangles.begin(), rectangles.end()))
                << "round " << round << ": refused, yet changed";
            continue;
        }
        ++dense;
        ASSERT_EQ(std::vector<CellRange>(expected.begin(), expected.end()),
                  std::vector<CellRange>(rectangles.begin(), rectangles.end()))
            << "round " << round;
        CellUpdateUtil::normalize(&given);
        ASSERT_EQ(std::vector<CellRange>(expected.begin(), expected.end()),
                  std::vector<CellRange>(given.begin(), given.end()))
            << "round " << round << ": normalize";
    }
    EXPECT_GT(dense, 1000);  // the bit map was taken, not only refused
    // A few rectangles, or a box far larger than they are, go the set's way.
    std::pmr::vector<CellRange> few = {{0, 1, 0, 1}, {3, 1, 2, 1}};
    EXPECT_FALSE(CellUpdateUtil::normalizeDense(&few));
    std::pmr::vector<CellRange> sparse;
    for (int k = 0; k < 20; ++k) {
        sparse.push_back(CellRange{k * 1000, 1, k * 100, 1});
    }
    EXPECT_FALSE(CellUpdateUtil::normalizeDense(&sparse));
    // A rectangle outside the box given is refused, the list unchanged.
    std::pmr::vector<CellRange> outside;
    for (int k = 0; k < 20; ++k) {
        outside.push_back(CellRange{k % 4, 1, k % 8, 1});
    }
    outside.push_back(CellRange{3, 2, 0, 1});
    const std::pmr::vector<CellRange> before = outside;
    EXPECT_FALSE(CellUpdateUtil::normalizeDenseInBox(&outside, CellRange{0, 4, 0, 8}));
    EXPECT_EQ(std::vector<CellRange>(before.begin(), before.end()),
              std::vector<CellRange>(outside.begin(), outside.end()));
    EXPECT_TRUE(CellUpdateUtil::normalizeDenseInBox(&outside, CellRange{0, 5, 0, 8}));
}

// Scattered rectangles on a map larger than the core's cache (whose rows
// ahead are asked for early) normalise as the set fed them in order, in
// boxes that start at row 0 and further down, of one word a row and of
// two; one outside the box, even last, is refused with the list unchanged.
TEST(CellUpdateUtilTest, DenseOnALargeMapNormalisesAsTheSet)
{
    std::mt19937 rng(4099);
    for (int round = 0; round < 4; ++round) {
        const int                   rows    = 40000 + int(rng() % 20000);
        const int                   columns = round % 2 ? 100 : 1 + int(rng() % 64);
        const int                   top     = round < 2 ? 0 : 1 + int(rng() % 300);
        const CellRange             box{top, rows, 0, columns};
        std::pmr::vector<CellRange> rectangles;
        tukxi::CellUpdateSet        set;
        for (int k = 2 * rows * ((columns + 63) / 64) / 8; k > 0; --k) {
            CellRange rectangle{top + int(rng() % rows), 1, int(rng() % columns), 1};
            if (rng() % 16 == 0) {
                const int below       = top + rows - rectangle.rowStart;
                rectangle.rowCount    = 1 + int(rng() % std::min(3, below));
                rectangle.columnCount = 1 + int(rng() % (columns - rectangle.columnStart));
            }
            rectangles.push_back(rectangle);
            set.add(rectangle);
        }
        std::pmr::vector<CellRange> expected;
        set.collectUpdates(&expected);
        std::pmr::vector<CellRange> outside = rectangles;
        outside.push_back(CellRange{top + rows, 1, 0, 1});
        const std::pmr::vector<CellRange> before = outside;
        ASSERT_FALSE(CellUpdateUtil::normalizeDenseInBox(&outside, box)) << "round " << round;
        ASSERT_EQ(std::vector<CellRange>(before.begin(), before.end()),
                  std::vector<CellRange>(outside.begin(), outside.end()))
            << "round " << round;
        ASSERT_TRUE(CellUpdateUtil::normalizeDenseInBox(&rectangles, box)) << "round " << round;
        ASSERT_EQ(std::vector<CellRange>(expected.begin(), expected.end()),
                  std::vector<CellRange>(rectangles.begin(), rectangles.end()))
            << "round " << round;
    }
}

// Bit maps of one word a row and of several, of every density (empty
// rows, lone bits, full words, stripes that repeat down the rows) give
// the rectangles the set gives for their cells one by one in row order,
// appended after what the list already held.
TEST(CellUpdateUtilTest, BitMapRunsAreTheSetsRectangles)
{
    std::mt19937 rng(4417);
    for (int round = 0; round < 3000; ++round) {
        const int          words    = round % 4 == 0 ? 2 + int(rng() % 3) : 1;
        const int          rows     = int(rng() % 48);
        const int          rowFirst = int(rng() % 7), columnFirst = int(rng() % 90);
        std::vector<std::uint64_t> map(std::size_t(rows) * words, 0);
        const int          kind = int(rng() % 5);
        for (std::uint64_t &word : map) {
            const std::uint64_t random = (std::uint64_t(rng()) << 32) | rng();
            switch (kind) {
              case 0: word = random & ((std::uint64_t(rng()) << 32) | rng()); break;
              case 1: word = random | ((std::uint64_t(rng()) << 32) | rng()); break;
              case 2: word = rng() % 3 == 0 ? ~std::uint64_t(0) : 0; break;
              case 3: word = std::uint64_t(rng() % 4) * 0x5555555555555555u; break;
              default: word = std::uint64_t(1) << (rng() % 64) | (rng() % 8 == 0 ? random : 0);
            }
        }
        tukxi::CellUpdateSet set;
        for (int row = 0; row < rows; ++row) {
            for (int bit = 0; bit < words * 64; ++bit) {
                if ((map[std::size_t(row) * words + bit / 64] >> (bit % 64)) & 1) {
                    set.add(CellRange{rowFirst + row, 1, columnFirst + bit, 1});
                }
            }
        }
        std::pmr::vector<CellRange> expected;
        set.collectUpdates(&expected);
        const std::vector<CellRange> held(rng() % 3, CellRange{999, 2, 3, 4});
        std::vector<CellRange>       want(held);
        want.insert(want.end(), expected.begin(), expected.end());
        std::pmr::vector<CellRange> runs(held.begin(), held.end());
        CellUpdateUtil::appendBitMapRuns(&runs, map.data(), rows, words, rowFirst,
                                         columnFirst);
        ASSERT_EQ(want, std::vector<CellRange>(runs.begin(), runs.end()))
            << "round " << round << ", " << words << " words a row, kind " << kind;
    }
}

// The rectangles of the runs of `map` by the plain rule, a bit at a time:
// row by row, a run that is a whole run of the row above too (all its bits
// set there, the bits beside it clear) grows that run's rectangle, any
// other starts one.
std::vector<CellRange> plainBitMapRuns(const std::vector<std::uint64_t> &map,
                                       int                               rows,
                                       int                               words,
                                       int                               rowFirst,
                                       int                               columnFirst)
{
    const int  width = words * 64;
    const auto bit   = [&](int row, int column) {
        return column >= 0 && column < width
               && ((map[std::size_t(row) * words + column / 64] >> (column % 64)) & 1);
    };
    std::vector<CellRange>   out;
    std::vector<std::size_t> open(std::size_t(width), 0);
    for (int row = 0; row < rows; ++row) {
        for (int start = 0; start < width; ++start) {
            if (!bit(row, start) || bit(row, start - 1)) {
                continue;
            }
            int end = start;
            while (bit(row, end)) {
                ++end;
            }
            bool same = row > 0 && !bit(row - 1, start - 1) && !bit(row - 1, end);
            for (int column = start; same && column < end; ++column) {
                same = bit(row - 1, column);
            }
            if (same) {
                ++out[open[std::size_t(start)]].rowCount;
            }
            else {
                open[std::size_t(start)] = out.size();
                out.push_back(CellRange{rowFirst + row, 1, columnFirst + start, end - start});
            }
        }
    }
    return out;
}

// Random maps of every width from 1 to 3 words' bits (the bits past the
// width clear, as a table's map of that many columns has them), rows that
// repeat the row above, differ from it by a bit or a run, or are new, give
// the plain rule's rectangles, appended after what the list held.
TEST(CellUpdateUtilTest, BitMapRunsAgreeWithThePlainRuleAtEveryWidth)
{
    std::mt19937 rng(4423);
    const auto   random = [&] { return (std::uint64_t(rng()) << 32) | rng(); };
    for (int width = 1; width <= 192; ++width) {
        const int words = (width + 63) / 64;
        for (int round = 0; round < 12; ++round) {
            const int rows = int(rng() % 40);
            std::vector<std::uint64_t> map(std::size_t(rows) * words, 0);
            for (int row = 0; row < rows; ++row) {
                std::uint64_t *const bits = &map[std::size_t(row) * words];
                const int            kind = int(rng() % 6);
                for (int w = 0; w < words; ++w) {
                    const std::uint64_t above = row > 0 ? bits[w - words] : random();
                    switch (kind) {
                      case 0: bits[w] = random(); break;
                      case 1: bits[w] = random() & random() & random(); break;
                      case 2: bits[w] = random() | random(); break;
                      case 3: bits[w] = above; break;
                      case 4: bits[w] = above ^ (std::uint64_t(1) << (rng() % 64)); break;
                      default: {
                        const int start = int(rng() % 64), count = 1 + int(rng() % 64);
                        const std::uint64_t run =
                            count >= 64 - start ? ~std::uint64_t(0) << start
                                                : ((std::uint64_t(1) << count) - 1) << start;
                        bits[w] = rng() % 2 ? above | run : above & ~run;
                      }
                    }
                    if (w == words - 1 && width % 64 != 0) {
                        bits[w] &= (std::uint64_t(1) << (width % 64)) - 1;
                    }
                }
            }
            const int rowFirst = int(rng() % 9), columnFirst = int(rng() % 70);
            const std::vector<CellRange> held(rng() % 3, CellRange{999, 2, 3, 4});
            std::vector<CellRange>       want(held);
            const std::vector<CellRange> plain =
                plainBitMapRuns(map, rows, words, rowFirst, columnFirst);
            want.insert(want.end(), plain.begin(), plain.end());
            std::pmr::vector<CellRange> runs(held.begin(), held.end());
            CellUpdateUtil::appendBitMapRuns(&runs, map.data(), rows, words, rowFirst,
                                             columnFirst);
            ASSERT_EQ(want, std::vector<CellRange>(runs.begin(), runs.end()))
                << "width " << width << ", round " << round;
        }
    }
}

// Narrow maps (rows of up to 32 bits are read several to a word) of up to
// a few hundred rows, whose rows mostly repeat or nearly repeat the row
// above: runs stacked over many rows, across and within the words the
// rows are read in, ending at a row's first or last column or changing
// there, give the plain rule's rectangles.  Widths around the ways the
// rows are grouped, and past a word.
TEST(CellUpdateUtilTest, StackedRunsOfNarrowMapsAgreeWithThePlainRule)
{
    std::mt19937 rng(4447);
    const auto   random = [&] { return (std::uint64_t(rng()) << 32) | rng(); };
    const int    widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64};
    for (const int width : widths) {
        const std::uint64_t all = width == 64 ? ~std::uint64_t(0)
                                              : (std::uint64_t(1) << width) - 1;
        for (int round = 0; round < 60; ++round) {
            const int                  rows = int(rng() % 300);
            std::vector<std::uint64_t> map(std::size_t(rows), 0);
            for (int row = 0; row < rows; ++row) {
                const std::uint64_t above = row > 0 ? map[row - 1] : random();
                const int           edge  = rng() % 2 ? 0 : width - 1;
                switch (rng() % 8) {
                  case 0: map[row] = random(); break;
                  case 1: map[row] = above ^ (std::uint64_t(1) << edge); break;
                  case 2: map[row] = above ^ (std::uint64_t(1) << (rng() % width)); break;
                  case 3: map[row] = rng() % 2 ? all : 0; break;
                  default: map[row] = above;
                }
                map[row] &= all;
            }
            const int rowFirst = int(rng() % 9), columnFirst = int(rng() % 70);
            std::pmr::vector<CellRange> runs;
            CellUpdateUtil::appendBitMapRuns(&runs, map.data(), rows, 1, rowFirst,
                                             columnFirst);
            ASSERT_EQ(plainBitMapRuns(map, rows, 1, rowFirst, columnFirst),
                      std::vector<CellRange>(runs.begin(), runs.end()))
                << "width " << width << ", round " << round << ", " << rows << " rows";
        }
    }
}

// Rectangles of one row each (single cells mostly, some wider, repeated,
// overlapping or touching in a row, stacked down a few rows or spread
// over many) give the set's rectangles in its order, through
// `normalizeRows` and through `normalize` (which takes that way where the
// bit map would cost too much).
TEST(CellUpdateUtilTest, SingleRowsNormaliseAsTheSet)
{
    std::mt19937 rng(4421);
    for (int round = 0; round < 2000; ++round) {
        const int spread  = round % 2 == 0 ? 1 + int(rng() % 8) : 1000 + int(rng() % 100000);
        const int columns = 1 + int(rng() % (round % 5 == 0 ? 100 : 6));
        std::pmr::vector<CellRange> rectangles;
        tukxi::CellUpdateSet        set;
        // Now and then thousands: the sort by digits.
        const int count = 2 + int(rng() % (round % 50 == 3 ? 3000 : 60));
        for (int k = count; k > 0; --k) {
            CellRange rectangle{int(rng() % spread), 1, int(rng() % columns), 1};
            if (rng() % 4 == 0) {
                rectangle.columnCount = 1 + int(rng() % 5);
            }
            if (!rectangles.empty() && rng() % 4 == 0) {
                // Below or beside an earlier one: joins down and across.
                const CellRange &earlier = rectangles[rng() % rectangles.size()];
                rectangle                = earlier;
                if (rng() % 2 == 0) {
                    rectangle.rowStart += 1;
                }
                else {
                    rectangle.columnStart += earlier.columnCount - int(rng() % 2);
                }
            }
            rectangles.push_back(rectangle);
            set.add(rectangle);
        }
        std::pmr::vector<CellRange> expected;
        set.collectUpdates(&expected);
        const std::vector<CellRange> want(expected.begin(), expected.end());
        std::pmr::vector<CellRange>  joined = rectangles;
        CellUpdateUtil::normalizeRows(&joined);
        ASSERT_EQ(want, std::vector<CellRange>(joined.begin(), joined.end()))
            << "round " << round << ": normalizeRows";
        CellUpdateUtil::normalize(&rectangles);
        ASSERT_EQ(want, std::vector<CellRange>(rectangles.begin(), rectangles.end()))
            << "round " << round << ": normalize";
    }
}

// Single-row rectangles in a few ascending runs (by row, then column),
// as a translation lists them, and in more runs than are merged: ties of
// equal starts and touching neighbours included, they normalise as the set.
TEST(CellUpdateUtilTest, AscendingRunsNormaliseAsTheSet)
{
    std::mt19937 rng(977);
    const auto   byRowAndColumn = [](const CellRange &a, const CellRange &b) {
        return a.rowStart != b.rowStart ? a.rowStart < b.rowStart
                                        : a.columnStart < b.columnStart;
    };
    for (const int runs : {1, 2, 3, 4, 5, 9}) {
        for (int round = 0; round < 300; ++round) {
            const int                   spread = 1 + int(rng() % (round % 2 ? 6 : 4000));
            std::pmr::vector<CellRange> rectangles;
            tukxi::CellUpdateSet        set;
            for (int run = 0; run < runs; ++run) {
                std::vector<CellRange> part;
                for (int k = int(rng() % 40); k > 0; --k) {
                    part.push_back(CellRange{int(rng() % spread), 1, int(rng() % 5),
                                             1 + int(rng() % 3)});
                }
                std::sort(part.begin(), part.end(), byRowAndColumn);
                for (const CellRange &rectangle : part) {
                    rectangles.push_back(rectangle);
                    set.add(rectangle);
                }
            }
            std::pmr::vector<CellRange> expected;
            set.collectUpdates(&expected);
            const std::vector<CellRange> want(expected.begin(), expected.end());
            std::pmr::vector<CellRange>  joined = rectangles;
            CellUpdateUtil::normalizeRows(&joined);
            ASSERT_EQ(want, std::vector<CellRange>(joined.begin(), joined.end()))
                << runs << " runs, round " << round << ": normalizeRows";
            if (rectangles.size() >= 2) {
                CellUpdateUtil::normalize(&rectangles);
                ASSERT_EQ(want, std::vector<CellRange>(rectangles.begin(), rectangles.end()))
                    << runs << " runs, round " << round << ": normalize";
            }
        }
    }
}

}  // namespace
}  // namespace tukxi_cellupdateutil_t
