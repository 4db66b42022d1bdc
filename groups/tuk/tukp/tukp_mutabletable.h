#ifndef INCLUDED_TUKP_MUTABLETABLE
#define INCLUDED_TUKP_MUTABLETABLE

// A table whose shape can be edited: rows and columns inserted, moved and
// removed, and rectangles filled through a window writer.  Every edit is
// announced as one event (merged into the transaction's event inside one).
//
// A mutable table owns exactly one window writer, which `insertRows` with a
// writer and `windowWriter` reconfigure and hand out; the writer handed out
// is released (its managed pointer reset or destroyed) before either is
// called again, and its release makes the announcement, so observers first
// see the new rows already filled.
//
// Thread safety: as `tukp::Table`.
//
//   kyrma::ManagedPtr<tukp::WindowWriter> writer;
//   table->insertRows(&writer, tukt::IndexRange{table->numRows(), 2});
//   writer->setValue(0, 0, a);
//   writer->setValue(1, 0, b);
//   writer.reset();   // announces the two rows

#include <tukp_table.h>

#include <tukt_cellrange.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

namespace kyrma {
template <class TYPE>
class ManagedPtr;
}

namespace tukp {

class ColumnInfo;
class WindowWriter;

class MutableTable : public Table {
  public:
    ~MutableTable() override;

    // Inserts `count` null rows at the end, as `insertRows` of the range
    // (numRows, count).
    virtual void appendRows(int count) = 0;

    // Inserts null rows and hands back in `*writer` a writer over the new
    // rows and all columns; the insert is announced when that writer is
    // released.  A count of 0 inserts nothing and gives a writer over an
    // empty window whose release announces nothing.
    virtual void insertRows(kyrma::ManagedPtr<WindowWriter> *writer,
                            const tukt::IndexRange          &rows) = 0;

    // Inserts null rows and announces them at once; a count of 0 does
    // nothing.
    virtual void insertRows(const tukt::IndexRange &rows) = 0;

    // Moves one block of rows; announced in the triple encoding.
    virtual void moveRows(const tukt::IndexMove &move) = 0;

    // Reorders all rows: the new order is the concatenation of the listed
    // ranges of the old order, which cover every row once; announced in the
    // range encoding (event version 1).
    virtual void moveRows(tukt::Span<tukt::IndexRange> order) = 0;

    // Deletes a run of rows; a count of 0 does nothing.
    virtual void removeRows(const tukt::IndexRange &rows) = 0;

    // Inserts at `position` the `count` columns that `columns` describe
    // (an array of `count`), their cells null; a count below 1 does
    // nothing.
    virtual void insertCols(int               position,
                            const ColumnInfo *columns,
                            int               count) = 0;

    // Inserts columns with an empty name and the type UNKNOWN.
    virtual void insertCols(const tukt::IndexRange &columns) = 0;

    virtual void moveCols(const tukt::IndexMove &move) = 0;

    // As `moveRows` with an order, for columns.
    virtual void moveCols(tukt::Span<tukt::IndexRange> order) = 0;

    virtual void removeCols(const tukt::IndexRange &columns) = 0;

    // Hands back in `*writer` a writer over `window`; its release announces
    // one cell update of the whole rectangle, or nothing when the rectangle
    // has no rows or no columns.
    virtual void windowWriter(kyrma::ManagedPtr<WindowWriter> *writer,
                              const tukt::CellRange           &window) = 0;
};

}  // namespace tukp

#endif
