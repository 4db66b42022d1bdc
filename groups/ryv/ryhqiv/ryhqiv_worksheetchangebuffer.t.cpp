/*
 * Checks the change buffer through its public interface: how marked cells merge into rectangles,
 * how removals renumber them, and that overlapping marks come back as one. Expected lists are
 * compared in order, so they also fix the order in which the row scan emits rectangles.
 */
#include <ryhqiv_worksheetchangebuffer.h>

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using ryhqiv::ChangeRectangle;
using ryhqiv::WorksheetChangeBuffer;

typedef std::vector<ChangeRectangle> Rectangles;

Rectangles takeFrom(const WorksheetChangeBuffer &buffer)
{
    // `take` appends, so each call starts from an empty list.
    Rectangles result;
    buffer.take(&result);
    return result;
}


// Every cell the rectangles cover, failing on overlap.
std::set<std::pair<int, int>> cellsOf(const Rectangles &rectangles)
{
    std::set<std::pair<int, int>> cells;
    for (const ChangeRectangle &r : rectangles) {
        for (int row = r.firstRow; row < r.firstRow + r.rowCount; ++row) {
            for (int c = r.firstColumn; c < r.firstColumn + r.columnCount; ++c) {
                // `insert` answers false for a cell that an earlier rectangle already covered.
                EXPECT_TRUE(cells.insert({row, c}).second) << row << ',' << c;
            }
        }
    }
    return cells;
}

TEST(WorksheetChangeBuffer, MergesRunsAsTheRowScanMeetsThem)
{
    struct Case {
        std::vector<std::pair<int, int>> cells;   // (row, column)
        Rectangles                       expected;
    };
    // In the second case row 3 is a run of width 2 from column 1, while row 4 starts at column 2,
    // so nothing merges.
    const Case cases[] = {
        {{{3, 1}, {3, 2}, {4, 1}, {4, 2}}, {{3, 2, 1, 2}}},
        {{{3, 1}, {3, 2}, {4, 2}}, {{3, 1, 1, 2}, {4, 1, 2, 1}}},
        // Columns 0 and 2 in rows 0-2: the first column's position moves to
        // the last rectangle after a merge, so its third row starts anew.
        {{{0, 0}, {1, 0}, {2, 0}, {0, 2}, {1, 2}, {2, 2}},
         {{0, 2, 0, 1}, {0, 3, 2, 1}, {2, 1, 0, 1}}},
        {{{0, 0}}, {{0, 1, 0, 1}}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        WorksheetChangeBuffer buffer;
        buffer.open();
        for (const auto &cell : c.cells) {
            buffer.add({cell.first, 1, cell.second, 1});
        }
        const Rectangles got = takeFrom(buffer);
        EXPECT_EQ(got, c.expected);
        // Together with the overlap check, the equal count catches cells lost or added; it needs
        // the listed cells to be distinct.
        EXPECT_EQ(cellsOf(got).size(), c.cells.size());
    }
}

TEST(WorksheetChangeBuffer, RemovedRowsAndColumnsRenumberWhatIsLeft)
{
    WorksheetChangeBuffer buffer;
    buffer.open();
    buffer.add({1, 1, 0, 1});
    buffer.add({6, 1, 3, 1});
    buffer.add({8, 1, 5, 1});
    // The highest marked row is 8, hence nine rows.
    EXPECT_EQ(buffer.trackedRows(), 9u);
    buffer.rowsRemoved(5, 2);   // row 6 goes, row 8 becomes 6
    EXPECT_EQ(buffer.trackedRows(), 7u);
    buffer.rowsRemoved(0, 1);   // row 1 becomes 0, 6 becomes 5
    // Column 3 keeps an entry whose bits are all unset, and it yields no rectangle.
    EXPECT_EQ(takeFrom(buffer), (Rectangles{{0, 1, 0, 1}, {5, 1, 5, 1}}));
    // This also drops the empty entry of column 3.
    buffer.columnsRemoved(2, 2);   // column 5 becomes 3
    EXPECT_EQ(takeFrom(buffer), (Rectangles{{0, 1, 0, 1}, {5, 1, 3, 1}}));
    buffer.columnsRemoved(0, 1);
    EXPECT_EQ(takeFrom(buffer), (Rectangles{{5, 1, 2, 1}}));
    buffer.rowsRemoved(40, 3);   // beyond the tracked rows: nothing
    // Still 6, from 7 less the one row removed at the top.
    EXPECT_EQ(buffer.trackedRows(), 6u);
    buffer.close();
    EXPECT_FALSE(buffer.isOpen());
    EXPECT_TRUE(takeFrom(buffer).empty());
}

TEST(WorksheetChangeBuffer, LargeRectanglesComeBackWhole)
{
    WorksheetChangeBuffer buffer;
    buffer.open();
    // Three columns with equal bits give one run of width 3 in every row, so 100 rows merge into
    // one rectangle.
    buffer.add({0, 100, 2, 3});
    buffer.add({50, 10, 2, 3});   // overlapping: still one rectangle
    EXPECT_EQ(takeFrom(buffer), (Rectangles{{0, 100, 2, 3}}));
}

}  // namespace
