#ifndef INCLUDED_TUKT_CELLRANGE
#define INCLUDED_TUKT_CELLRANGE

// A rectangle of cells: `rowCount` rows from `rowStart` and `columnCount`
// columns from `columnStart`.  The entry of the cell-update part of a table
// event and the window of a window writer.
//
// Thread safety: a plain value.
//
//   tukt::CellRange one{row, 1, column, 1};

#include <iosfwd>

namespace tukt {

struct CellRange {
    int rowStart    = 0;
    int rowCount    = 0;
    int columnStart = 0;
    int columnCount = 0;

    friend bool operator==(const CellRange &, const CellRange &) = default;
};

// Prints "(rowStart, rowCount, columnStart, columnCount)".
std::ostream &operator<<(std::ostream &stream, const CellRange &range);

}  // namespace tukt

#endif
