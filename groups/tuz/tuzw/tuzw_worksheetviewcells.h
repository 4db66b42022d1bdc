#ifndef INCLUDED_TUZW_WORKSHEETVIEWCELLS
#define INCLUDED_TUZW_WORKSHEETVIEWCELLS

// The cells of a worksheet view's computed columns: one row-major array of
// rows x columns cells, so that a cell is one look-up away from its row
// and column (a change to a long view reaches its scattered rows with one
// cache miss each, not one for the row and one for its cells).  Rows and
// columns are inserted, removed and moved as blocks of the array; a cell
// made by an insert is a formula cell without a value and without flags.
//
// Thread safety: one thread at a time.
//
//   tuzw::WorksheetViewCells cells(allocator);
//   cells.insertRows(0, 100);
//   cells.insertColumns(0, 1);
//   cells.at(5, 0).flags |= 1;

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <kemd_manageddatum.h>

#include <kemma_hugepageallocator.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tuzw {

// A cell of a computed column: its value, the view's flags, and whether
// the value is static (given to it) instead of its column formula's.
struct WorksheetViewCell {
    kemd::ManagedDatum value;
    unsigned           flags    = 0;
    bool               isStatic = false;
    // The number of the last pass (`WorksheetViewCells::startPass`) that
    // reached the cell: a pass tells a cell it reached before without a
    // flag to clear after (in the padding, the cell's size unchanged).
    std::uint16_t      pass     = 0;
    explicit WorksheetViewCell(kyrma::Allocator *allocator)
    : value(allocator)
    {}
};

class WorksheetViewCells {
  public:
    typedef WorksheetViewCell Cell;

    // No row and no column; the cells come from `allocator` (null: the
    // default).
    explicit WorksheetViewCells(kyrma::Allocator *allocator);

    int numRows() const { return d_rows; }
    int numColumns() const { return d_columns; }

    // The cell at (`row`, `column`), both in range.
    Cell &at(int row, int column)
    {
        return d_cells[std::size_t(row) * std::size_t(d_columns) + std::size_t(column)];
    }
    const Cell &at(int row, int column) const
    {
        return d_cells[std::size_t(row) * std::size_t(d_columns) + std::size_t(column)];
    }

    // The cell of `column` (in range) in row 0, with the cells from one
    // row's to the next in `*stride`: row r's at that address plus
    // r * `*stride` cells.  Requires a row.
    Cell *columnCells(int column, std::size_t *stride)
    {
        *stride = std::size_t(d_columns);
        return &d_cells[std::size_t(column)];
    }

    // The first cell of `row` (in range), null when there is no column.
    const Cell *rowCells(int row) const
    {
        return d_columns == 0 ? nullptr : &at(row, 0);
    }

    // Inserts `count` new rows before row `position` (0 to numRows()).
    void insertRows(int position, int count);
    // Removes the rows of `deletes`: disjoint ranges, highest first.
    void removeRows(tukt::Span<tukt::IndexRange> deletes);
    // Applies the triple-form `moves` to the rows.
    void moveRows(tukt::Span<tukt::IndexMove> moves);
    // Inserts `count` new columns before column `position` (0 to
    // numColumns()) in every row.
    void insertColumns(int position, int count);
    // No row and no column.
    void clear();

    // A pass number no cell holds, for a pass over cells that tells the
    // cells it reached by storing the number in their `pass`.  When the
    // numbers run out every cell's number goes back to 0 first.
    std::uint16_t startPass()
    {
        if (++d_pass == 0) [[unlikely]] {
            restartPasses();
        }
        return d_pass;
    }

  private:
    void restartPasses();

    kyrma::Allocator            *d_allocator_p;
    // A change to scattered rows touches their cells at random: a large
    // array of them goes on huge pages.
    kemma::HugePageAllocator     d_cellMemory;
    std::pmr::vector<Cell>       d_cells;
    int                          d_rows;
    int                          d_columns;
    std::uint16_t                d_pass = 0;  // the last number `startPass` gave
};

}  // namespace tuzw

#endif
