// The cell-update set of the view-mapping machinery (tukxi::CellUpdateSet)
// and its utilities (tukxi::CellUpdateUtil, tukxi::CellUpdateIterator)
// against a grid of flags: random rectangles and row and column inserts,
// deletes, moves of either direction and reorders taken from the fuzz
// bytes.  Checked after every step: `collectUpdates` names every flagged
// cell exactly once (disjoint rectangles inside the grid); `normalize` and
// `normalizeRows` of random rectangle lists cover the same cells without
// overlap; the iterator visits the collected cells in row order.
// Nothing is a reader of outside input: this is an oracle harness.

#include <fuzz_input.h>

#include <tukxi_cellupdateiterator.h>
#include <tukxi_cellupdateset.h>
#include <tukxi_cellupdateutil.h>

#include <tukt_cellrange.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace fuzz_cellupdateset {

namespace {

using tukt::CellRange;
using tukt::IndexMove;
using tukt::IndexRange;

// The outer index is the row and the inner one the column. Row edits therefore work on the outer
// vector once, while column edits have to be repeated in every row.
typedef std::vector<std::vector<bool>> Grid;

// An insert that would pass these limits is skipped on both sides. The grid starts with at most 40
// rows and 8 columns, so there is room to grow but not without end.
const int k_MAX_ROWS    = 70;
const int k_MAX_COLUMNS = 12;

// Paints `rectangles` on an empty grid of the size of `expected` and
// checks that no cell comes twice, none lies outside, and the flags equal
// `expected`.
void checkCells(const std::pmr::vector<CellRange> &rectangles,
                const Grid &expected, int columns)
{
    Grid painted(expected.size(), std::vector<bool>(columns, false));
    for (const CellRange &r : rectangles) {
        // The bounds are checked before the loops below because `painted[row][c]` does no range
        // check of its own.
        FUZZ_CHECK(r.rowCount > 0 && r.columnCount > 0);
        FUZZ_CHECK(r.rowStart >= 0 && r.rowStart + r.rowCount <= int(expected.size()));
        FUZZ_CHECK(r.columnStart >= 0 && r.columnStart + r.columnCount <= columns);
        for (int row = r.rowStart; row < r.rowStart + r.rowCount; ++row) {
            for (int c = r.columnStart; c < r.columnStart + r.columnCount; ++c) {
                // A cell that two rectangles share is caught here, when the second one reaches it;
                // the final comparison could not see it.
                FUZZ_CHECK(!painted[row][c]);
                painted[row][c] = true;
            }
        }
    }
    // Fails both for a flagged cell that no rectangle covers and for a covered cell that is not
    // flagged.
    FUZZ_CHECK(painted == expected);
}

// Needs at least one row and one column. Each count is limited by its start, so the rectangle
// stays inside the grid: with 10 rows and a start of 7, the row count is 1 to 3. With `oneRow` no
// row count is read from the input.
CellRange takeRectangle(FuzzInput &in, int rows, int columns, bool oneRow)
{
    const int r = in.takeInRange(0, rows - 1);
    const int c = in.takeInRange(0, columns - 1);
    return CellRange{r, oneRow ? 1 : in.takeInRange(1, rows - r), c,
                     in.takeInRange(1, columns - c)};
}

// Cuts the indexes 0 to size - 1 into pieces of one to four and shuffles the pieces, so each index
// occurs exactly once. For size 6 the pieces may be {0, 4} and {4, 2}; swapped, they stand for the
// order 4, 5, 0, 1, 2, 3.
std::vector<IndexRange> takeOrder(FuzzInput &in, int size)
{
    std::vector<IndexRange> pieces;
    for (int p = 0; p < size;) {
        // The minimum shortens the last piece so that the pieces end exactly at `size`.
        const int count = std::min(in.takeInRange(1, 4), size - p);
        pieces.push_back(IndexRange{p, count});
        p += count;
    }
    // Shuffles from the back: slot i - 1 swaps with a slot from 0 to i - 1. That may be the slot
    // itself, so a piece can also stay where it is.
    for (std::size_t i = pieces.size(); i > 1; --i) {
        std::swap(pieces[i - 1], pieces[in.takeInRange(0, int(i) - 1)]);
    }
    return pieces;
}

// The ranges name old positions, and their values are joined in the order listed. The result is
// built apart because later ranges still read the old sequence. The ranges must cover each index
// once, or the size would change.
template <class T>
void reorder(std::vector<T> *values, const std::vector<IndexRange> &order)
{
    std::vector<T> reordered;
    for (const IndexRange &r : order) {
        reordered.insert(reordered.end(), values->begin() + r.position,
                         values->begin() + r.position + r.count);
    }
    *values = reordered;
}

// Applies a move to the model. `std::rotate` needs its three positions in ascending order, so this
// relies on `normalize` leaving the destination at or before the position. Destination 1, position
// 3 and count 2 turn 0 1 2 3 4 5 into 0 3 4 1 2 5. The move is taken by value, so the caller can
// use it again for the next row.
template <class T>
void rotate(std::vector<T> *values, IndexMove move)
{
    IndexMove::normalize(&move);
    if (move.count > 0 && move.destination != move.position) {
        std::rotate(values->begin() + move.destination,
                    values->begin() + move.position,
                    values->begin() + move.position + move.count);
    }
}

// Overlapping rectangles are fine here, since setting a flag twice changes nothing. The rectangle
// must lie inside the grid.
void paint(Grid *grid, const CellRange &r)
{
    for (int row = r.rowStart; row < r.rowStart + r.rowCount; ++row) {
        for (int c = r.columnStart; c < r.columnStart + r.columnCount; ++c) {
            (*grid)[row][c] = true;
        }
    }
}

// The utilities on a list of rectangles of the input's.
void checkUtilities(FuzzInput &in, int rows, int columns)
{
    const bool                  oneRow = in.takeBool();
    std::pmr::vector<CellRange> rectangles;
    Grid                        grid(rows, std::vector<bool>(columns, false));
    // The count may be 0, so the utilities also meet an empty list.
    for (int k = in.takeInRange(0, 12); k > 0; --k) {
        rectangles.push_back(takeRectangle(in, rows, columns, oneRow));
        paint(&grid, rectangles.back());
    }
    if (oneRow) {
        tukxi::CellUpdateUtil::normalizeRows(&rectangles);
        // Joined rows, never a cell twice: the flags are those painted.
        Grid painted(rows, std::vector<bool>(columns, false));
        for (const CellRange &r : rectangles) {
            paint(&painted, r);
        }
        FUZZ_CHECK(painted == grid);
    }
    else {
        // The size is read first because `normalize` rewrites the list. The cells are compared
        // only when the list began with two or more rectangles.
        const std::size_t before = rectangles.size();
        tukxi::CellUpdateUtil::normalize(&rectangles);
        if (before >= 2) {
            checkCells(rectangles, grid, columns);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    // `rows` and `columns` must follow each insert and removal below, since later positions are
    // drawn from them and `checkCells` takes the width from `columns`.
    int       rows    = in.takeInRange(1, 40);
    int       columns = in.takeInRange(1, 8);
    Grid      grid(rows, std::vector<bool>(columns, false));
    tukxi::CellUpdateSet        cells;
    std::pmr::vector<CellRange> out;
    for (int step = 0; step < 48 && in.remaining() > 0; ++step) {
        switch (in.takeInRange(0, 10)) {
          // Three of the eleven choices add rectangles, which gives the structural edits flags to
          // shift.
          case 0:
          case 1:
          case 2:
            for (int k = in.takeInRange(1, 40); k > 0; --k) {
                const CellRange r = takeRectangle(in, rows, columns, in.takeBool());
                cells.add(r);
                paint(&grid, r);
            }
            break;
          case 3: {
            const int p = in.takeInRange(0, rows), n = in.takeInRange(0, 3);
            // Tested before either side is edited, so a skipped insert leaves the set and the grid
            // equal. `p` may equal `rows`, which appends.
            if (rows + n > k_MAX_ROWS) {
                break;
            }
            cells.insertRows(IndexRange{p, n});
            // New rows start unflagged: an insert shifts existing updates but adds none.
            grid.insert(grid.begin() + p, n, std::vector<bool>(columns, false));
            rows += n;
          } break;
          case 4: {
            if (rows < 2) {
                break;
            }
            const int p = in.takeInRange(0, rows - 2);
            // At least one row must remain for the next `takeRectangle`. With 5 rows and p = 3, n
            // is 0 or 1, so row 4 stays.
            const int n = in.takeInRange(0, rows - 1 - p);
            cells.removeRows(IndexRange{p, n});
            grid.erase(grid.begin() + p, grid.begin() + p + n);
            rows -= n;
          } break;
          case 5: {
            // The count is drawn before the position so that p + n never passes `rows`. The
            // destination is free and may lie before, inside or after the moved rows.
            const int       n = in.takeInRange(0, rows);
            const int       p = in.takeInRange(0, rows - n);
            const IndexMove move{in.takeInRange(0, rows), p, n};
            cells.moveRows(move);
            rotate(&grid, move);
          } break;
          case 6: {
            const std::vector<IndexRange> order = takeOrder(in, rows);
            cells.reorderRows(order);
            reorder(&grid, order);
          } break;
          case 7: {
            const int p = in.takeInRange(0, columns), n = in.takeInRange(0, 2);
            if (columns + n > k_MAX_COLUMNS) {
                break;
            }
            cells.insertColumns(IndexRange{p, n});
            for (auto &row : grid) {
                row.insert(row.begin() + p, n, false);
            }
            columns += n;
          } break;
          case 8: {
            if (columns < 2) {
                break;
            }
            const int p = in.takeInRange(0, columns - 2);
            const int n = in.takeInRange(0, columns - 1 - p);
            cells.removeColumns(IndexRange{p, n});
            for (auto &row : grid) {
                row.erase(row.begin() + p, row.begin() + p + n);
            }
            columns -= n;
          } break;
          case 9: {
            const int       n = in.takeInRange(0, columns);
            const int       p = in.takeInRange(0, columns - n);
            const IndexMove move{in.takeInRange(0, columns), p, n};
            cells.moveColumns(move);
            for (auto &row : grid) {
                rotate(&row, move);
            }
          } break;
          case 10: {
            // This branch works on rectangles of its own and leaves the set and the grid alone.
            // The `break` leaves only the switch, so the checks after it still run.
            if (in.takeBool()) {
                checkUtilities(in, rows, columns);
                break;
            }
            const std::vector<IndexRange> order = takeOrder(in, columns);
            cells.reorderColumns(order);
            for (auto &row : grid) {
                reorder(&row, order);
            }
          } break;
        }
        // `out` is not cleared between steps, so the call has to replace its contents; leftover
        // rectangles would fail the overlap check.
        cells.collectUpdates(&out);
        checkCells(out, grid, columns);
        // The iterator visits the same cells, row by row.
        tukxi::CellUpdateIterator it(out);
        std::size_t               visited = 0;
        int                       lastRow = -1;
        // `nextRow` is called just once, so `nextCell` has to pass from row to row by itself, or
        // `visited` falls short of `flagged`.
        if (it.nextRow()) {
            do {
                FUZZ_CHECK(it.row() >= lastRow && grid[it.row()][it.column()]);
                lastRow = it.row();
                ++visited;
            } while (it.nextCell());
        }
        // Holds after the last cell and also when there was nothing to visit.
        FUZZ_CHECK(it.row() == -1 && it.column() == -1);
        std::size_t flagged = 0;
        for (const auto &row : grid) {
            flagged += std::size_t(std::count(row.begin(), row.end(), true));
        }
        FUZZ_CHECK(visited == flagged);
    }
    return 0;
}

}  // namespace fuzz_cellupdateset
