#ifndef INCLUDED_TUKXI_TABLEDATAROW
#define INCLUDED_TUKXI_TABLEDATAROW

// One row of a table seen as a `tukp::DataRow`: reads go through a cursor,
// a {table, row} pair that is the data row's own until an owner points it
// at a pair of its own (`setCursor`) and then moves the row by changing
// that pair.
//
// Requires: the cursor's table outlives the reads and its row lies inside
// it.  Copies read through their own pair unless the original's cursor was
// an outside one.  Thread safety: the table's thread.
//
//   tukxi::TableDataRow row(&table, 0);
//   for (int r = 0; r < table.numRows(); ++r) { row.setRow(r); use(row); }

#include <tukp_datarow.h>
#include <tukp_rowref.h>

namespace tukp {
class Table;
}

namespace tukxi {

class TableDataRow : public tukp::DataRow {
  public:
    TableDataRow(const tukp::Table *table, int row);

    TableDataRow(const TableDataRow &original);
    TableDataRow &operator=(const TableDataRow &rhs);

    ~TableDataRow() override;

    // The cursor table's `valuePtr`(buffer, cursor row, column).
    const kemd::Datum *value(kemd::ManagedDatum *buffer,
                             int                 column) const override;

    // The cursor table's `numColumns`.
    int numColumns() const override;

    // The data row's own pair.
    const tukp::Table *table() const { return d_own.table; }
    int                row() const { return d_own.row; }
    void               setRow(int row) { d_own.row = row; }
    void               setTable(const tukp::Table *table) { d_own.table = table; }

    // Reads go through `*cursor` (not owned); null: the own pair again.
    void setCursor(const tukp::RowRef *cursor);
    const tukp::RowRef *cursor() const { return d_cursor_p; }

  private:
    tukp::RowRef        d_own;
    const tukp::RowRef *d_cursor_p;
};

}  // namespace tukxi

#endif
