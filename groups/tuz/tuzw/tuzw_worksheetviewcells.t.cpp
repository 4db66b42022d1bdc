/*
 * Runs `WorksheetViewCells` through row and column edits and compares it with simpler models kept
 * beside it. The random test tags each fresh cell in both the cells and a vector of row vectors,
 * so a later comparison shows any cell that was lost, swapped or left behind. Further tests pin
 * down the layout in memory, the pass numbers stamped into cells, and the block form of
 * `permuteByMoves`. Fixed seeds make each run repeat the same edits.
 */
#include <tuzw_worksheetviewcells.h>

#include <tuzw_worksheettabletransformer.h>

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <kemd_datum.h>
#include <kemma_hugepageutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <random>
#include <vector>

namespace tuzw_worksheetviewcells_test {
namespace {

using kemd::Datum;
using tuzw::WorksheetViewCells;

// The plain layout the cells replace: one vector of cell tags per row (0 for
// a cell made by an insert).
typedef std::pmr::vector<std::pmr::vector<int>> Rows;

// Gives every untagged cell of `cells` (and its twin in `rows`) a tag of its
// own, as value and flags, after checking that it is a fresh cell.
void tagNewCells(WorksheetViewCells *cells, Rows *rows, int *next)
{
    for (int r = 0; r < cells->numRows(); ++r) {
        for (int c = 0; c < cells->numColumns(); ++c) {
            // Tags start at 1, so 0 in the model can only mean a cell that an insert has just
            // made.
            if ((*rows)[r][c] != 0) {
                continue;
            }
            WorksheetViewCells::Cell &cell = cells->at(r, c);
            ASSERT_EQ(Datum::e_NIL, cell.value.datum().type()) << r << ", " << c;
            ASSERT_EQ(0u, cell.flags);
            ASSERT_FALSE(cell.isStatic);
            const int tag = ++*next;
            cell.value.assign(Datum::createInteger(tag));
            // Value, flags and `isStatic` all derive from the one tag, so an edit that carries
            // only part of a cell along shows up in `expectSame`.
            cell.flags    = unsigned(tag);
            cell.isStatic = tag % 2 == 0;
            (*rows)[r][c] = tag;
        }
    }
}

// Needs every cell tagged, since it reads each value as an integer; `tagNewCells` therefore runs
// first. `columns` is passed in because a model without rows cannot tell its width.
void expectSame(const WorksheetViewCells &cells, const Rows &rows, int columns)
{
    // The sizes are settled first, so that the loops index both sides within range.
    ASSERT_EQ(int(rows.size()), cells.numRows());
    ASSERT_EQ(columns, cells.numColumns());
    for (int r = 0; r < cells.numRows(); ++r) {
        for (int c = 0; c < columns; ++c) {
            const WorksheetViewCells::Cell &cell = cells.at(r, c);
            ASSERT_EQ(rows[r][c], cell.value.datum().theInteger()) << r << ", " << c;
            ASSERT_EQ(unsigned(rows[r][c]), cell.flags);
            ASSERT_EQ(rows[r][c] % 2 == 0, cell.isStatic);
        }
    }
}

TEST(WorksheetViewCells, InsertsRemovesAndMovesAsThePlainRowVectors)
{
    kyrma::TestAllocator ta;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937       random(seed);
        WorksheetViewCells cells(&ta);
        Rows               rows(&ta);
        // Kept apart from `rows`: columns inserted while there are no rows must still give later
        // rows their width.
        int                columns = 0;
        int                next    = 0;
        // A number from 0 to n - 1, or 0 without a draw when n is not positive, which avoids a
        // remainder by zero.
        const auto below = [&](int n) { return n <= 0 ? 0 : int(random() % unsigned(n)); };
        for (int step = 0; step < 40; ++step) {
            const int rowCount = int(rows.size());
            switch (random() % 4) {
              case 0: {
                // The extra one lets the position equal the row count, an append; the count may be
                // 0, an insert that must change nothing.
                const int position = below(rowCount + 1);
                const int count    = below(4);
                cells.insertRows(position, count);
                rows.insert(rows.begin() + position, std::size_t(count),
                            std::pmr::vector<int>(std::size_t(columns), 0, &ta));
              } break;
              case 1: {
                // Disjoint ranges, highest first.
                std::vector<tukt::IndexRange> deletes;
                for (int end = rowCount; end > 0;) {
                    const int gap   = below(4);
                    const int count = below(3) + 1;
                    // The next range would start before row 0. The list may still be empty here,
                    // so removing no ranges is tried too.
                    if (end - gap - count < 0) {
                        break;
                    }
                    deletes.push_back({end - gap - count, count});
                    // The extra one leaves a kept row between ranges. With 10 rows, a gap of 2 and
                    // a count of 3, rows 5 to 7 go and `end` becomes 4, so row 4 stays.
                    end -= gap + count + 1;
                }
                cells.removeRows(tukt::Span<tukt::IndexRange>(deletes));
                // Erasing from the highest range down leaves the positions of the ranges still to
                // come unchanged.
                for (const tukt::IndexRange &range : deletes) {
                    rows.erase(rows.begin() + range.position,
                               rows.begin() + range.position + range.count);
                }
              } break;
              case 2: {
                // Backward triple-form moves; many of them take the rebuild.
                std::vector<tukt::IndexMove> moves;
                // One or two moves in most steps, up to eight in about a third of them; with fewer
                // than two rows the list stays empty.
                for (int n = below(random() % 3 == 0 ? 8 : 2) + 1; n > 0 && rowCount > 1; --n) {
                    const int position    = below(rowCount);
                    const int count       = below(rowCount - position) + 1;
                    // At most `position`, so a block moves towards the front or stays where it is.
                    const int destination = below(position + 1);
                    moves.push_back({destination, position, count});
                }
                cells.moveRows(tukt::Span<tukt::IndexMove>(moves));
                tuzw::WorksheetTableTransformer::permuteByMoves(
                    &rows, tukt::Span<tukt::IndexMove>(moves));
              } break;
              default: {
                const int position = below(columns + 1);
                const int count    = below(3);
                cells.insertColumns(position, count);
                for (std::pmr::vector<int> &row : rows) {
                    row.insert(row.begin() + position, std::size_t(count), 0);
                }
                columns += count;
              } break;
            }
            tagNewCells(&cells, &rows, &next);
            expectSame(cells, rows, columns);
            // A failed ASSERT in a helper returns from that helper only, so the test has to stop
            // here itself and name the step to repeat.
            if (::testing::Test::HasFatalFailure()) {
                FAIL() << "seed " << seed << ", step " << step;
            }
        }
        cells.clear();
        EXPECT_EQ(0, cells.numRows());
        EXPECT_EQ(0, cells.numColumns());
    }
    // The cells and the model of each seed are destroyed by now, so a block still in use would be
    // a leak.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(WorksheetViewCells, RowsWithoutColumnsOnlyCount)
{
    WorksheetViewCells cells(nullptr);
    cells.insertRows(0, 5);
    EXPECT_EQ(5, cells.numRows());
    // With no columns there is no cell to point at, though the rows are counted.
    EXPECT_EQ(nullptr, cells.rowCells(2));
    const tukt::IndexMove move{0, 3, 2};
    cells.moveRows(tukt::Span<tukt::IndexMove>(&move, 1));
    const tukt::IndexRange gone{1, 2};
    cells.removeRows(tukt::Span<tukt::IndexRange>(&gone, 1));
    // The move keeps the count at 5 and the removal takes two rows, leaving 3.
    EXPECT_EQ(3, cells.numRows());
    cells.insertColumns(0, 2);
    EXPECT_EQ(2, cells.numColumns());
    EXPECT_EQ(&cells.at(1, 0), cells.rowCells(1));
    EXPECT_EQ(&cells.at(0, 1) + 1, &cells.at(1, 0));  // row-major
}

TEST(WorksheetViewCells, ALongViewKeepsItsCellsOnHugePages)
{
    // 50,000 rows of two columns: far past the size from which the cells
    // go on huge pages.  They keep their values through the edits.
    kyrma::TestAllocator ta;
    {
        const int          k_ROWS = 50000;
        WorksheetViewCells cells(&ta);
        cells.insertColumns(0, 2);
        cells.insertRows(0, k_ROWS);
        const int rows[] = {0, k_ROWS / 2, k_ROWS - 1};
        for (const int row : rows) {
            EXPECT_TRUE(kemma::HugePageUtil::isAdvised(&cells.at(row, 1))) << row;
            // Row r gets r + 0.5, which a double holds exactly, so the comparisons below can use
            // equality.
            cells.at(row, 1).value.adopt(kemd::Datum::createDouble(row + 0.5));
        }
        const tukt::IndexRange gone{0, 1};
        cells.removeRows(tukt::Span<tukt::IndexRange>(&gone, 1));
        cells.insertColumns(0, 1);
        // Removing row 0 shifts rows up by one and the new first column shifts cells right:
        // 25000.5, written at (25000, 1), is now at (24999, 2).
        EXPECT_EQ(k_ROWS / 2 + 0.5, cells.at(k_ROWS / 2 - 1, 2).value.datum().theDouble());
        EXPECT_EQ(k_ROWS - 0.5, cells.at(k_ROWS - 2, 2).value.datum().theDouble());
        EXPECT_TRUE(kemma::HugePageUtil::isAdvised(&cells.at(k_ROWS / 2, 0)));
    }
    // The inner block has ended, so the cells have already given back their memory.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(WorksheetViewCells, PermuteByMovesInBlocksAgreesEitherWay)
{
    // Rows of two elements; the second moves choose the rebuild.
    const tukt::IndexMove few[]   = {{0, 3, 2}};
    // Moves apply one after another, each as destination, position, count: 0 1 2 3 becomes 3 0 1
    // 2, then 2 3 0 1, then 2 1 3 0.
    const tukt::IndexMove heavy[] = {{0, 3, 1}, {0, 3, 1}, {1, 3, 1}};
    // These two checks keep both routes covered: should the choice between them change, the test
    // stops instead of trying one route twice. They count rows, not elements.
    ASSERT_FALSE(
        tuzw::WorksheetTableTransformer::preferRebuild(5, tukt::Span<tukt::IndexMove>(few, 1)));
    ASSERT_TRUE(
        tuzw::WorksheetTableTransformer::preferRebuild(4, tukt::Span<tukt::IndexMove>(heavy, 3)));
    // The second element of each row is the first plus 10, so a row torn apart by a move would be
    // visible.
    std::pmr::vector<int> small = {0, 10, 1, 11, 2, 12, 3, 13, 4, 14};
    tuzw::WorksheetTableTransformer::permuteByMoves(&small, tukt::Span<tukt::IndexMove>(few, 1),
                                                    2);
    EXPECT_EQ(small, (std::pmr::vector<int>{3, 13, 4, 14, 0, 10, 1, 11, 2, 12}));
    std::pmr::vector<int> many = {0, 10, 1, 11, 2, 12, 3, 13};
    tuzw::WorksheetTableTransformer::permuteByMoves(&many,
                                                    tukt::Span<tukt::IndexMove>(heavy, 3), 2);
    EXPECT_EQ(many, (std::pmr::vector<int>{2, 12, 1, 11, 3, 13, 0, 10}));
}

// A pass that stamps some cells with its number, through more passes than
// there are numbers and rows inserted on the way: each new number is held
// by no cell, and a cell keeps the number of the last pass that stamped it
// until the numbers run out (then every cell holds 0).
TEST(WorksheetViewCells, APassNumberIsHeldByNoCellThroughTheWrap)
{
    kyrma::TestAllocator ta;
    WorksheetViewCells   cells(&ta);
    cells.insertColumns(0, 2);
    cells.insertRows(0, 3);
    std::vector<std::uint16_t> last(6, 0);  // the stamp of each cell, row-major
    std::mt19937               random(5);
    int                        wraps = 0;
    std::uint16_t              before = 0;
    // Passes are 16-bit and never 0, so a round has at most 65535 numbers; 140000 passes through
    // full rounds wrap twice, at n = 65535 and 131070.
    for (int n = 0; n < 140000; ++n) {
        const std::uint16_t pass = cells.startPass();
        ASSERT_NE(0, pass);
        // A number lower than the one before marks the wrap, at which every cell must have gone
        // back to 0, so the model does too.
        if (pass < before) {
            ++wraps;
            std::fill(last.begin(), last.end(), std::uint16_t(0));
        }
        before = pass;
        if (n == 1000) {
            cells.insertRows(1, 1);  // a new row holds 0
            // Row 1 starts at index 2 in row-major order with two columns, and its two cells go in
            // there.
            last.insert(last.begin() + 2, 2, std::uint16_t(0));
        }
        for (int i = 0; i < int(last.size()); ++i) {
            WorksheetViewCells::Cell &cell = cells.at(i / 2, i % 2);
            ASSERT_EQ(last[std::size_t(i)], cell.pass) << n << " cell " << i;
            // Checked before this pass stamps anything: a cell already holding the number would
            // look visited.
            ASSERT_NE(pass, cell.pass) << n << " cell " << i;
        }
        // Cell 0 only in the first pass; the others now and then.
        for (int i = n == 0 ? 0 : 1; i < int(last.size()); ++i) {
            // Cell 0 keeps the first number for the whole round, so it would match a reused number
            // if the wrap left old stamps in place.
            if (n == 0 || random() % 4 == 0) {
                cells.at(i / 2, i % 2).pass = pass;
                last[std::size_t(i)]        = pass;
            }
        }
    }
    EXPECT_EQ(2, wraps);
}

}  // namespace
}  // namespace tuzw_worksheetviewcells_test
