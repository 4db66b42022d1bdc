#ifndef INCLUDED_TUKXI_CELLUPDATEITERATOR
#define INCLUDED_TUKXI_CELLUPDATEITERATOR

// Walks the cells of a list of rectangles (ordered by rowStart) one by
// one, row by row, for consumers that publish cells individually.  It
// starts before the first row (row -1); `nextRow` goes to the next row
// that has cells and `nextCell` to the next cell, either ending with row and
// column -1.  A cell that two rectangles cover is visited twice; lists from
// `tukxi::CellUpdateSet::collectUpdates` have no such overlap.
//
// The list must outlive the iterator and not change while it is used.
// Thread safety: a single-owner value.
//
//   tukxi::CellUpdateIterator it(event.cellUpdates);
//   while (it.nextRow()) {
//       do { publish(it.row(), it.column()); } while (it.nextCell() && ...);
//   }

#include <tukt_cellrange.h>
#include <tukt_span.h>

#include <cstdint>

namespace tukxi {

class CellUpdateIterator {
  public:
    explicit CellUpdateIterator(tukt::Span<tukt::CellRange> rectangles)
    : d_rectangles(rectangles)
    {}

    // Goes to the first cell of the next row that has cells; false, with
    // row and column -1, when none is left.
    bool nextRow();

    // Goes to the next cell, on this row or the next; false, with row and
    // column -1, at the end.
    bool nextCell();

    int row() const { return d_row; }
    int column() const { return d_column; }

  private:
    tukt::Span<tukt::CellRange> d_rectangles;
    std::uint32_t               d_rowRectangle    = 0;  // first not ended
    std::uint32_t               d_columnRectangle = 0;  // holds the column
    int                         d_row             = -1;
    int                         d_column          = -1;
};

}  // namespace tukxi

#endif
