/*
 * Checks the order in which an iterator visits the cells of a rectangle list, and what it reports
 * once they run out. A walk starts with nextRow, after which nextCell crosses into later rows by
 * itself.
 */
#include <tukxi_cellupdateiterator.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tukxi_cellupdateiterator_t {
namespace {

using tukt::CellRange;
typedef std::vector<std::pair<int, int>> Cells;

Cells walk(const std::vector<CellRange> &rectangles)
{
    tukxi::CellUpdateIterator it(rectangles);
    Cells                     cells;
    if (it.nextRow()) {
        do {
            cells.emplace_back(it.row(), it.column());
        } while (it.nextCell());
    }
    // The same end state is expected when nextRow fails at once, as it does for an empty list.
    EXPECT_EQ(-1, it.row());
    EXPECT_EQ(-1, it.column());
    EXPECT_FALSE(it.nextCell());
    return cells;
}

TEST(CellUpdateIteratorTest, VisitsEveryCellRowByRow)
{
    EXPECT_EQ((Cells{{0, 1}, {0, 2}, {1, 1}, {1, 2}}), walk({{0, 2, 1, 2}}));
    // Rectangles that share rows are interleaved: row 0 gives columns 0 and 3 before row 1 starts,
    // and the empty row 2 is passed over.
    EXPECT_EQ((Cells{{0, 0}, {0, 3}, {1, 0}, {1, 3}, {3, 5}}),
              walk({{0, 2, 0, 1}, {0, 2, 3, 1}, {3, 1, 5, 1}}));
    EXPECT_EQ((Cells{{2, 0}, {3, 0}, {3, 4}}), walk({{2, 2, 0, 1}, {3, 1, 4, 1}}));
    EXPECT_EQ(Cells{}, walk({}));
}

TEST(CellUpdateIteratorTest, NextRowSkipsTheRestOfARow)
{
    const std::vector<CellRange> rectangles{{0, 2, 0, 3}, {5, 1, 1, 1}};
    tukxi::CellUpdateIterator    it(rectangles);
    ASSERT_TRUE(it.nextRow());
    EXPECT_EQ(0, it.row());
    // Columns 1 and 2 of row 0 are still unvisited here.
    ASSERT_TRUE(it.nextRow());
    EXPECT_EQ(1, it.row());
    EXPECT_EQ(0, it.column());
    ASSERT_TRUE(it.nextRow());
    EXPECT_EQ(5, it.row());
    EXPECT_EQ(1, it.column());
    EXPECT_FALSE(it.nextRow());
    EXPECT_EQ(-1, it.row());
}

}  // namespace
}  // namespace tukxi_cellupdateiterator_t
