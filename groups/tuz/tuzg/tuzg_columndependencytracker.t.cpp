/*
 * Checks the tracker with an empty path, adding columns by hand and probing ranges around them.
 */
#include <tuzg_columndependencytracker.h>

#include <gtest/gtest.h>

using tuzg::ColumnDependencyTracker;

TEST(ColumnDependencyTracker, ColumnsAndTouches)
{
    ColumnDependencyTracker tracker({});
    tracker.addColumns({3, 1, 3});
    EXPECT_EQ((std::set<int>{1, 3}), tracker.columns());
    // The last two numbers are the first column and the column count: column 2 alone falls between
    // 1 and 3, while two columns from 2 reach 3.
    EXPECT_FALSE(tracker.touches(tukt::CellRange{0, 1, 2, 1}));
    EXPECT_TRUE(tracker.touches(tukt::CellRange{0, 1, 2, 2}));
    EXPECT_TRUE(tracker.touches(tukt::CellRange{5, 3, 0, 2}));
    EXPECT_FALSE(tracker.touches(tukt::CellRange{0, 1, 4, 9}));
    tracker.addColumns({7, -1, 9});
    EXPECT_TRUE(tracker.allColumns());
    EXPECT_TRUE(tracker.columns().empty());
    EXPECT_TRUE(tracker.touches(tukt::CellRange{0, 1, 40, 1}));
    tracker.clear();
    EXPECT_FALSE(tracker.touches(tukt::CellRange{0, 1, 1, 1}));
}

