/*
 * Marks rectangles in a bitmap, deletes some rows or columns, and compares what toRectangles
 * reports with literal lists. The lists are compared as whole vectors, so the order of the
 * rectangles is checked along with their bounds. One test instead expands the rectangles back into
 * single cells and compares these with the cells it marked. Where a TestAllocator is used, the
 * bitmap lives in an inner scope, so that the block count is read after its destructor has run.
 */
#include <meft_cellupdatebitmap.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <utility>
#include <vector>

namespace {

using meft::CellUpdateBitmap;
using meft::CellUpdateRectangle;
using Rects = std::vector<CellUpdateRectangle>;

Rects rectanglesOf(const CellUpdateBitmap &bitmap)
{
    Rects out{{9, 9, 9, 9}};  // replaced, not appended to
    bitmap.toRectangles(&out);
    return out;
}

TEST(CellUpdateBitmapTest, MarkedCellsBecomeMergedRectangles)
{
    struct Case {
        const char *name;
        Rects       marks;
        Rects       expected;
    };
    // In the overlapping case row 0 holds columns 0-1, row 1 the union 0-2 and row 2 columns 1-2.
    // The three runs differ, so each row gives its own rectangle.
    const Case cases[] = {
        {"single block", {{0, 2, 0, 2}}, {{0, 2, 0, 2}}},
        {"rows merge, the right block stays",
         {{0, 1, 0, 2}, {0, 1, 3, 2}, {1, 1, 0, 2}, {2, 1, 0, 2}},
         {{0, 3, 0, 2}, {0, 1, 3, 2}}},
        {"different widths do not merge",
         {{0, 1, 0, 2}, {1, 1, 0, 3}},
         {{0, 1, 0, 2}, {1, 1, 0, 3}}},
        {"a gap row breaks the merge",
         {{0, 1, 1, 1}, {2, 1, 1, 1}},
         {{0, 1, 1, 1}, {2, 1, 1, 1}}},
        {"a run shifted by a column does not merge",
         {{0, 1, 0, 2}, {1, 1, 1, 2}},
         {{0, 1, 0, 2}, {1, 1, 1, 2}}},
        {"two runs in each of two rows",
         {{0, 2, 0, 1}, {0, 2, 2, 1}},
         {{0, 2, 0, 1}, {0, 2, 2, 1}}},
        {"overlapping marks", {{0, 2, 0, 2}, {1, 2, 1, 2}},
         {{0, 1, 0, 2}, {1, 1, 0, 3}, {2, 1, 1, 2}}},
        {"rows below the marks are empty", {{5, 1, 4, 1}}, {{5, 1, 4, 1}}},
    };
    for (const Case &c : cases) {
        // One allocator per case, so that a leak is reported under the name of the case that
        // caused it.
        kyrma::TestAllocator ta;
        {
            CellUpdateBitmap bitmap(&ta);
            for (const CellUpdateRectangle &mark : c.marks) {
                EXPECT_EQ(0, bitmap.markRectangle(mark));
            }
            EXPECT_EQ(c.expected, rectanglesOf(bitmap)) << c.name;
        }
        EXPECT_EQ(0, ta.numBlocksInUse()) << c.name;
    }
}

TEST(CellUpdateBitmapTest, EveryMarkedCellLiesInExactlyOneRectangle)
{
    // A scattered pattern: compare the cells the rectangles cover with the
    // cells marked.
    CellUpdateBitmap                bitmap;
    std::set<std::pair<int, int>>   marked;
    unsigned                        seed = 12345;
    // 300 draws over 40 x 12 = 480 cells give gaps, neighbours and repeats; the set absorbs the
    // repeats. The seed is fixed and unsigned arithmetic wraps, so each run marks the same cells.
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int row = static_cast<int>((seed >> 8) % 40);
        const int col = static_cast<int>((seed >> 20) % 12);
        bitmap.markRectangle({row, 1, col, 1});
        marked.insert({row, col});
    }
    std::set<std::pair<int, int>> covered;
    for (const CellUpdateRectangle &r : rectanglesOf(bitmap)) {
        for (int row = r.rowStart; row < r.rowStart + r.rowCount; ++row) {
            for (int c = r.columnStart; c < r.columnStart + r.columnCount;
                 ++c) {
                EXPECT_TRUE(covered.insert({row, c}).second)
                    << "cell covered twice " << row << "," << c;
            }
        }
    }
    // The insert check above rules out cells covered twice; this equality rules out missing cells
    // and extra ones.
    EXPECT_EQ(marked, covered);
}

TEST(CellUpdateBitmapTest, RowCountGrowsAndNewColumnsCoverAllRows)
{
    CellUpdateBitmap bitmap;
    bitmap.markRectangle({0, 40, 0, 1});
    EXPECT_EQ(40, bitmap.rowCount());
    // Column 3 gets its node when the bitmap already has 40 rows. The row count is a maximum, so a
    // mark that ends at row 3 leaves it at 40.
    bitmap.markRectangle({2, 1, 3, 1});
    EXPECT_EQ(40, bitmap.rowCount());
    bitmap.markRectangle({70, 1, 0, 1});  // grows column 0 past a word
    EXPECT_EQ(71, bitmap.rowCount());
    EXPECT_EQ(2, bitmap.numColumns());
    EXPECT_EQ((Rects{{0, 40, 0, 1}, {2, 1, 3, 1}, {70, 1, 0, 1}}),
              rectanglesOf(bitmap));
}

TEST(CellUpdateBitmapTest, RejectsNegativeAndOverflowingRectangles)
{
    CellUpdateBitmap bitmap;
    // The first four have one negative field each. In the last two, start plus count is INT_MAX +
    // 1, which no int can hold.
    const CellUpdateRectangle bad[] = {
        {-1, 1, 0, 1}, {0, -1, 0, 1}, {0, 1, -1, 1}, {0, 1, 0, -1},
        {INT_MAX, 1, 0, 1}, {0, 1, INT_MAX, 1},
    };
    for (const CellUpdateRectangle &r : bad) {
        EXPECT_EQ(-1, bitmap.markRectangle(r)) << r;
    }
    // A refused rectangle leaves no trace: neither the row count nor a column node may come from
    // it.
    EXPECT_EQ(0, bitmap.rowCount());
    EXPECT_EQ(0, bitmap.numColumns());
    EXPECT_TRUE(rectanglesOf(bitmap).empty());
}

TEST(CellUpdateBitmapTest, RemoveColumnsDropsAndMovesColumnsDown)
{
    kyrma::TestAllocator ta;
    {
        CellUpdateBitmap bitmap(&ta);
        bitmap.markRectangle({0, 1, 0, 1});
        bitmap.markRectangle({1, 1, 1, 1});
        bitmap.markRectangle({2, 1, 2, 1});
        bitmap.markRectangle({3, 1, 5, 1});
        // The mark at row 1 goes with column 1. Columns 2 and 5 become 1 and 4, while their row
        // numbers stay.
        bitmap.removeColumns({1, 1});
        EXPECT_EQ(3, bitmap.numColumns());
        EXPECT_EQ((Rects{{0, 1, 0, 1}, {2, 1, 1, 1}, {3, 1, 4, 1}}),
                  rectanglesOf(bitmap));
        // The range 0-2 takes the nodes at 0 and 1; the one at 4 becomes 1.
        bitmap.removeColumns({0, 3});
        EXPECT_EQ((Rects{{3, 1, 1, 1}}), rectanglesOf(bitmap));
        bitmap.removeColumns({7, 0});  // empty range: nothing
        EXPECT_EQ(1, bitmap.numColumns());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(CellUpdateBitmapTest, RemoveRowsMovesLaterRowsDown)
{
    CellUpdateBitmap bitmap;
    bitmap.markRectangle({2, 1, 0, 1});
    EXPECT_EQ(3, bitmap.rowCount());
    bitmap.removeRows({0, 1});
    EXPECT_EQ(2, bitmap.rowCount());
    EXPECT_EQ((Rects{{1, 1, 0, 1}}), rectanglesOf(bitmap));

    // Across word boundaries, a range running past the end, and a column
    // shorter than the range start.
    CellUpdateBitmap wide;
    wide.markRectangle({30, 10, 0, 1});   // rows 30-39
    wide.markRectangle({0, 1, 1, 1});     // column 1 is 40 rows long too
    wide.removeRows({31, 3});             // rows 34-39 become 31-36
    // 40 - 3 = 37. Row 30 and the moved rows 31-36 now touch, so column 0 gives one run of 7 rows.
    EXPECT_EQ(37, wide.rowCount());
    EXPECT_EQ((Rects{{0, 1, 1, 1}, {30, 7, 0, 1}}), rectanglesOf(wide));
    // Only rows 35 and 36 of this range exist, so the count falls by 2, not by 100.
    wide.removeRows({35, 100});
    EXPECT_EQ(35, wide.rowCount());
    EXPECT_EQ((Rects{{0, 1, 1, 1}, {30, 5, 0, 1}}), rectanglesOf(wide));
    wide.removeRows({35, 1});             // at the end: nothing
    EXPECT_EQ(35, wide.rowCount());

    // Rows freed by a removal come back clear when the count grows again.
    wide.markRectangle({44, 1, 1, 1});
    EXPECT_EQ((Rects{{0, 1, 1, 1}, {30, 5, 0, 1}, {44, 1, 1, 1}}),
              rectanglesOf(wide));
}

TEST(CellUpdateBitmapTest, ClearAndManyColumnsPastTheStackArena)
{
    kyrma::TestAllocator ta;
    {
        CellUpdateBitmap bitmap(&ta);
        bitmap.markRectangle({0, 2, 0, 300});
        bitmap.markRectangle({0, 1, 400, 1});
        // Columns 300-399 are unmarked, so the run of row 0 stops at 299 and column 400 opens a
        // rectangle of its own.
        EXPECT_EQ((Rects{{0, 2, 0, 300}, {0, 1, 400, 1}}),
                  rectanglesOf(bitmap));
        bitmap.clear();
        EXPECT_EQ(0, bitmap.numColumns());
        EXPECT_TRUE(rectanglesOf(bitmap).empty());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
