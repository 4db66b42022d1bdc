/*
 * Checks the bulk visiting routines by recording each visit as a line "row,column=value" and
 * comparing the whole list, so that the order of visits is tested along with coordinates and
 * values. The stored values encode their own position, which shows that source and target
 * coordinates are not mixed up.
 */
#include <tukp_tableutil.h>

#include <tukp_cellwindow.h>
#include <tukp_tablevaluevisitor.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tukp_tableutil_t {
namespace {

using Lines = std::vector<std::string>;

// Records lent values, which must be integers. It ignores values handed over and has no allocator
// to offer, so it suits routines that call just `visit`.
class Recorder : public tukp::TableValueVisitor {
  public:
    Lines visits;
    void  visitOwned(int, int, const kemd::Datum &) override {}
    void  visit(int row, int column, const kemd::Datum &value) override
    {
        visits.push_back(std::to_string(row) + "," + std::to_string(column)
                         + "=" + std::to_string(value.theInteger()));
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

// A store of 4 x 3 cells holding row * 10 + column.
struct Store {
    std::vector<std::vector<kemd::Datum>> rows;
    Store()
    {
        for (int r = 0; r < 4; ++r) {
            rows.emplace_back();
            for (int c = 0; c < 3; ++c) {
                rows[r].push_back(kemd::Datum::createInteger(r * 10 + c));
            }
        }
    }
    // Gives `visitWindows` the one operation it needs from a store: a row that can be indexed by
    // column.
    const std::vector<kemd::Datum> &row(int index) const { return rows[index]; }
};

TEST(TableUtilTest, VisitWindowsReadsTheStoreAtTheTargetCoordinates)
{
    Store                  store;
    Recorder               visitor;
    // Windows of one cell, of one row and of one column among them, and
    // windows without rows or columns (nothing visited).
    const tukp::CellWindow windows[] = {{7, 2, 2, 0, 1, 2}, {0, 0, 1, 5, 2, 1},
                                        {3, 1, 1, 3, 0, 0}, {4, 1, 0, 4, 0, 1},
                                        {9, 1, 1, 9, 0, 2}, {6, 3, 1, 4, 1, 1},
                                        {1, 0, 2, 2, 0, 1}};
    tukp::TableUtil::visitWindows(&visitor, store,
                                  tukt::Span<tukp::CellWindow>(windows, 7));
    EXPECT_EQ(Lines({"7,0=21", "7,1=22", "8,0=31", "8,1=32", "0,5=2", "9,9=10",
                     "9,10=11", "6,4=31", "1,2=0", "2,2=10"}),
              visitor.visits);
}

TEST(TableUtilTest, OneValueForEveryCell)
{
    const kemd::Datum      value     = kemd::Datum::createInteger(9);
    // Source cell (50, 60) shows that the source is not consulted. The second window has 4 columns
    // but no rows, so it adds no line.
    const tukp::CellWindow windows[] = {{1, 50, 2, 3, 60, 1}, {0, 0, 0, 0, 0, 4}};
    Recorder               byWindow;
    tukp::TableUtil::visitWindowsWithValue(
        &byWindow, value, tukt::Span<tukp::CellWindow>(windows, 2));
    EXPECT_EQ(Lines({"1,3=9", "2,3=9"}), byWindow.visits);

    const tukt::CellRange ranges[] = {{0, 1, 1, 2}, {4, 2, 0, 1}};
    Recorder              byRange;
    tukp::TableUtil::visitCellRangesWithValue(
        &byRange, value, tukt::Span<tukt::CellRange>(ranges, 2));
    EXPECT_EQ(Lines({"0,1=9", "0,2=9", "4,0=9", "5,0=9"}), byRange.visits);
}

}  // namespace
}  // namespace tukp_tableutil_t
