#ifndef INCLUDED_TUKP_WINDOWWRITER
#define INCLUDED_TUKP_WINDOWWRITER

// Writes the cells of one rectangle (window) of a mutable table; the table
// announces the window when the writer is released (tukp_mutabletable.h).
//
// Thread safety: the table's thread.
//
//   for (int i = 0; i < writer->numRows(); ++i) {
//       writer->setValue(i, 0, values[i]);
//   }

namespace kemd {
class Datum;
}

namespace tukp {

class WindowWriter {
  public:
    virtual ~WindowWriter();

    // Stores `value` into the table's cell (rowStart + `row`, columnStart +
    // `column`); counted as a set operation in the table's statistics; not
    // checked.
    virtual void setValue(int row, int column, const kemd::Datum &value) = 0;

    // `setValue` of the `count` values at `values` into the cells from
    // (`row`, `column`) along the row, in turn: one call for a run of
    // cells.  The default calls `setValue` for each.
    virtual void setValues(int                row,
                           int                column,
                           const kemd::Datum *values,
                           int                count);

    // The window's column and row counts.
    virtual int numColumns() const = 0;
    virtual int numRows() const    = 0;
};

}  // namespace tukp

#endif
