#ifndef INCLUDED_TUKP_TABLE
#define INCLUDED_TUKP_TABLE

// A table: a rectangular grid of `kemd::Datum` cells with named, typed
// columns, observed through `tukp::TableObserver`.  Every table of the data
// layer (stored tables, views, worksheets, subscription tables) is reached
// through this protocol; code that reads a table or observes one depends on
// nothing else.  All implementations override the same virtual slots in
// the same order.
//
// Contract of every implementation:
// - Observers are called in registration order; the table does not own
//   them, and an observer registered twice is notified twice per event.
//   A removed observer is never called again.
// - The unchecked operations (`setValue`, `getValue`, `valuePtr`,
//   `columnInfo`) do not test coordinates: callers pass indexes inside the
//   table.  The checked ones report coordinates out of range by their
//   result (-1 or null) and touch nothing.
// - The reading operations (`numRows` to `statistics`) may be called at any
//   time, also from inside an observer's `processEvent`.
// - Destroying a table does not notify its observers.
//
// Thread safety: one thread at a time per table; the data layer uses
// tables on the script thread.
//
//   kemd::ManagedDatum buffer(allocator);
//   const kemd::Datum *cell = table.valuePtrChecked(&buffer, row, column);
//   if (!cell) { return -1; }   // out of range

#include <tukp_cellwindow.h>
#include <tukp_transactabletable.h>

#include <tukt_span.h>

#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace tukp {

class ColumnInfo;
class TableError;
class TableObserver;
struct TableStatistics;
class TableValueVisitor;

class Table : public TransactableTable {
  public:
    ~Table() override;

    // Adds `observer` at the end of the notification order.
    virtual void appendObserver(TableObserver *observer) = 0;

    // Removes the first registration of `observer`; an observer that is
    // not registered is ignored.
    virtual void removeObserver(TableObserver *observer) = 0;

    // Stores a clone of `value`, made with the table's own allocator, at
    // (`row`, `column`) and announces one updated cell.  Not checked.
    virtual void setValue(int row, int column, const kemd::Datum &value) = 0;

    // As `setValue`, returning 0.  Stored tables return -1, leaving
    // `*error` untouched, for a coordinate that is negative or not below
    // `numRows` / `numColumns`; views that refuse writes return -2 and fill
    // `*error` ("Unable to set cell at (" row ", " column, then the view's
    // own tail; the table field names the view; code -2).
    virtual int setValueChecked(TableError        *error,
                                int                row,
                                int                column,
                                const kemd::Datum &value) = 0;

    virtual int numRows() const    = 0;
    virtual int numColumns() const = 0;

    // Assigns a clone of the cell, made with `result`'s allocator, to
    // `*result`.  Not checked.
    virtual void getValue(kemd::ManagedDatum *result,
                          int                 row,
                          int                 column) const = 0;

    // As `getValue`, returning 0; -1, `*result` untouched, for a coordinate
    // out of range.
    virtual int getValueChecked(kemd::ManagedDatum *result,
                                int                 row,
                                int                 column) const = 0;

    // The cell's address: a table that stores the cell returns its own
    // storage and ignores `buffer`; one that computes the value assigns it
    // to `*buffer` and returns the buffer's datum.  Valid until the next
    // change of the table or of the buffer.  Not checked.
    virtual const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                        int                 row,
                                        int                 column) const = 0;

    // As `valuePtr`; null for a coordinate out of range.
    virtual const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                               int                 row,
                                               int column) const = 0;

    // Reports every cell of every window to `visitor->visit` at
    // (targetRow + i, targetColumn + j): windows in list order, rows outer,
    // columns inner.
    virtual void visitCellValues(TableValueVisitor *visitor,
                                 tukt::Span<CellWindow> windows) const = 0;

    // The description of `column`.  Not checked.
    virtual const ColumnInfo &columnInfo(int column) const = 0;

    // The smallest index of a column named `name`, or -1 when none is.
    virtual int columnIndex(std::string_view name) const = 0;

    // The table's counters; null for a table that keeps none.
    virtual const TableStatistics *statistics() const = 0;
};

}  // namespace tukp

#endif
