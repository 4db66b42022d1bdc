/*
 * Tests the set against rectangle lists written out by hand and against a grid of flags that
 * receives the same random edits. Results are read through collect, and paint turns them back into
 * a grid while checking that no cell is named twice. The random test thus compares cells, while
 * the others compare exact rectangles and their order.
 */
#include <tukxi_cellupdateset.h>

#include <tukt_cellrange.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace tukxi_cellupdateset_t {
namespace {

using tukt::CellRange;
using tukt::IndexMove;
using tukt::IndexRange;
using tukxi::CellUpdateSet;

// Indexed as grid[row][column], with all rows of equal length.
typedef std::vector<std::vector<bool>> Grid;

// Takes the set by non-const reference because collecting first merges the rectangles held back.
std::vector<CellRange> collect(CellUpdateSet &cells)
{
    std::pmr::vector<CellRange> out;
    cells.collectUpdates(&out);
    return std::vector<CellRange>(out.begin(), out.end());
}

// The cells of `rectangles` on a grid; false when a cell comes twice or
// lies outside.
bool paint(const std::vector<CellRange> &rectangles, Grid *grid)
{
    for (const CellRange &r : rectangles) {
        if (r.rowCount <= 0 || r.columnCount <= 0) {
            return false;
        }
        for (int row = r.rowStart; row < r.rowStart + r.rowCount; ++row) {
            for (int c = r.columnStart; c < r.columnStart + r.columnCount; ++c) {
                // The flag also records which cells were seen, so a second visit fails just like a
                // cell outside the grid.
                if (row < 0 || row >= int(grid->size()) || c < 0
                    || c >= int((*grid)[row].size()) || (*grid)[row][c]) {
                    return false;
                }
                (*grid)[row][c] = true;
            }
        }
    }
    return true;
}

TEST(CellUpdateSetTest, RectanglesComeBackDisjoint)
{
    // In the overlapping case the two rectangles share the cell (1, 1). Rows 0, 1 and 2 then cover
    // columns [0, 2), [0, 3) and [1, 3), so no two of them can share a rectangle.
    const struct {
        const char            *name;
        std::vector<CellRange> added;
        std::vector<CellRange> collected;
    } cases[] = {
        {"side by side", {{0, 2, 0, 2}, {0, 2, 2, 2}}, {{0, 2, 0, 4}}},
        {"overlapping corners", {{0, 2, 0, 2}, {1, 2, 1, 2}},
         {{0, 1, 0, 2}, {1, 1, 0, 3}, {2, 1, 1, 2}}},
        {"one below the other", {{0, 1, 0, 3}, {1, 1, 0, 3}}, {{0, 2, 0, 3}}},
        {"inside another", {{0, 4, 0, 4}, {1, 1, 1, 1}}, {{0, 4, 0, 4}}},
        {"no rows or no columns", {{0, 0, 0, 2}, {3, 2, 1, 0}}, {}},
        {"nothing", {}, {}},
    };
    for (const auto &c : cases) {
        CellUpdateSet cells;
        for (const CellRange &r : c.added) {
            cells.add(r);
        }
        EXPECT_EQ(c.collected, collect(cells)) << c.name;
    }
}

TEST(CellUpdateSetTest, RowsAndColumnsMoveTheCells)
{
    CellUpdateSet cells;
    cells.add({0, 1, 0, 3});
    // The new column 1 falls inside [0, 3): column 0 stays, and old columns 1 and 2 become 2 and
    // 3.
    cells.insertColumns({1, 1});
    EXPECT_EQ((std::vector<CellRange>{{0, 1, 0, 1}, {0, 1, 2, 2}}),
              collect(cells));

    CellUpdateSet rows;
    rows.add({0, 2, 0, 1});
    // Row 1 moves up when row 0 goes, so the same call a second time removes the last cell.
    rows.removeRows({0, 1});
    EXPECT_EQ((std::vector<CellRange>{{0, 1, 0, 1}}), collect(rows));
    rows.removeRows({0, 1});
    EXPECT_TRUE(collect(rows).empty());
    EXPECT_TRUE(rows.isEmpty());

    // The output vector is emptied even when the set is.
    std::pmr::vector<CellRange> out{CellRange{1, 1, 1, 1}};
    rows.collectUpdates(&out);
    EXPECT_TRUE(out.empty());
}

// Random rectangles and row and column edits (moves of both directions and
// range orders included) against a grid of flags, with more rectangles than
// the set places at once; the collected rectangles are disjoint and name
// exactly the flagged cells.
TEST(CellUpdateSetTest, FollowsAGrid)
{
    // The fixed seed yields the same numbers on every run. The allocator is declared outside the
    // loop, so it outlives each set that uses it.
    std::mt19937         rng(28127);
    kyrma::TestAllocator ta;
    for (int round = 0; round < 150; ++round) {
        int           rowCount = 4 + int(rng() % 30), columnCount = 1 + int(rng() % 8);
        Grid          grid(rowCount, std::vector<bool>(columnCount, false));
        CellUpdateSet cells(&ta);
        for (int step = 0; step < 60; ++step) {
            const int kind = int(rng() % 12);
            if (kind < 5) {
                for (int k = int(rng() % 20); k >= 0; --k) {
                    const int r = int(rng() % rowCount), c = int(rng() % columnCount);
                    // The counts are drawn from what is left after r and c, which keeps the
                    // rectangle inside the table.
                    const CellRange rect{r, 1 + int(rng() % (rowCount - r)), c,
                                         1 + int(rng() % (columnCount - c))};
                    cells.add(rect);
                    for (int i = 0; i < rect.rowCount; ++i) {
                        for (int j = 0; j < rect.columnCount; ++j) {
                            grid[r + i][c + j] = true;
                        }
                    }
                }
            }
            else if (kind == 5) {
                // Here p may equal rowCount, which appends, and n may be 0, which must change
                // nothing.
                const int p = int(rng() % (rowCount + 1)), n = int(rng() % 3);
                cells.insertRows({p, n});
                grid.insert(grid.begin() + p, n, std::vector<bool>(columnCount));
                rowCount += n;
            }
            else if (kind == 6 && rowCount > 2) {
                // The bounds on p and n spare the last row, so the table never runs out of rows.
                // With 5 rows and p = 3, n can only be 1.
                const int p = int(rng() % (rowCount - 1));
                const int n = 1 + int(rng() % std::min(3, rowCount - p - 1));
                cells.removeRows({p, n});
                grid.erase(grid.begin() + p, grid.begin() + p + n);
                rowCount -= n;
            }
            else if (kind == 7) {
                // A count of 0 and a destination inside the moved block are both possible draws.
                const int n = int(rng() % rowCount), p = int(rng() % (rowCount - n + 1));
                IndexMove move{int(rng() % (rowCount + 1)), p, n};
                cells.moveRows(move);
                // The set normalizes a copy of its own, so the move is normalized again here;
                // std::rotate needs destination at or before position. With destination 1,
                // position 4 and count 2, rows 0 1 2 3 4 5 become 0 4 5 1 2 3.
                IndexMove::normalize(&move);
                std::rotate(grid.begin() + move.destination,
                            grid.begin() + move.position,
                            grid.begin() + move.position + move.count);
            }
            else if (kind == 8) {
                std::vector<IndexRange> order;
                // Runs of one to four rows tile the table before they are shuffled, so the order
                // covers each row exactly once, as reorderRows requires.
                for (int p = 0; p < rowCount;) {
                    const int n = std::min(1 + int(rng() % 4), rowCount - p);
                    order.push_back({p, n});
                    p += n;
                }
                std::shuffle(order.begin(), order.end(), rng);
                cells.reorderRows(order);
                Grid reordered;
                // The ranges name old rows in their new sequence: {3, 2} followed by {0, 3} gives
                // old rows 3, 4, 0, 1, 2.
                for (const IndexRange &r : order) {
                    reordered.insert(reordered.end(), grid.begin() + r.position,
                                     grid.begin() + r.position + r.count);
                }
                grid = reordered;
            }
            else if (kind == 9) {
                const int p = int(rng() % (columnCount + 1)), n = int(rng() % 3);
                cells.insertColumns({p, n});
                for (auto &row : grid) {
                    row.insert(row.begin() + p, n, false);
                }
                columnCount += n;
            }
            else if (kind == 10 && columnCount > 1) {
                const int p = int(rng() % columnCount);
                const int n = 1 + int(rng() % std::min(2, columnCount - p));
                // Removing both columns of a two-column grid would leave none, so the draw is
                // dropped. The comparison is skipped too, as nothing has changed since the last
                // one.
                if (columnCount - n < 1) {
                    continue;
                }
                cells.removeColumns({p, n});
                for (auto &row : grid) {
                    row.erase(row.begin() + p, row.begin() + p + n);
                }
                columnCount -= n;
            }
            else if (kind == 11) {
                if (rng() % 2) {
                    const int n = int(rng() % columnCount);
                    const int p = int(rng() % (columnCount - n + 1));
                    IndexMove move{int(rng() % (columnCount + 1)), p, n};
                    cells.moveColumns(move);
                    IndexMove::normalize(&move);
                    for (auto &row : grid) {
                        std::rotate(row.begin() + move.destination,
                                    row.begin() + move.position,
                                    row.begin() + move.position + move.count);
                    }
                }
                else {
                    // With ranges of one column each, the permutation itself is the order: new
                    // column k shows old column permutation[k].
                    std::vector<int> permutation(columnCount);
                    std::iota(permutation.begin(), permutation.end(), 0);
                    std::shuffle(permutation.begin(), permutation.end(), rng);
                    std::vector<IndexRange> order;
                    for (int c : permutation) {
                        order.push_back({c, 1});
                    }
                    cells.reorderColumns(order);
                    for (auto &row : grid) {
                        std::vector<bool> reordered;
                        for (int c : permutation) {
                            reordered.push_back(row[c]);
                        }
                        row = reordered;
                    }
                }
            }
            // Comparing after each step ties a failure to the edit just made. Collecting also
            // merges what was held back, so the next step starts with nothing waiting.
            Grid painted(rowCount, std::vector<bool>(columnCount, false));
            ASSERT_TRUE(paint(collect(cells), &painted))
                << "round " << round << " step " << step << ": a cell twice";
            ASSERT_EQ(grid, painted) << "round " << round << " step " << step;
        }
    }
    // Each set was destroyed at the end of its round, so its deallocations have been seen by now.
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(CellUpdateSetTest, ScatteredCellsInAnyOrder)
{
    // Many single cells in a shuffled order are held back and merged in
    // row order; rows next to each other with the same columns join.
    std::vector<CellRange> singles;
    for (int row = 0; row < 500; ++row) {
        // Each row gets column 4 and either 3 (odd rows) or 5 (even rows), which join into [3, 5)
        // or [4, 6). As these alternate, neighbouring rows never join and 500 rectangles remain.
        singles.push_back({row, 1, row % 2 ? 3 : 5, 1});
        singles.push_back({row, 1, 4, 1});
    }
    std::shuffle(singles.begin(), singles.end(), std::mt19937(7));
    CellUpdateSet cells;
    for (const CellRange &r : singles) {
        cells.add(r);
    }
    const std::vector<CellRange> out = collect(cells);
    ASSERT_EQ(500U, out.size());
    for (int row = 0; row < 500; ++row) {
        EXPECT_EQ((CellRange{row, 1, row % 2 ? 3 : 4, 2}), out[row]);
    }
}

}  // namespace
}  // namespace tukxi_cellupdateset_t
