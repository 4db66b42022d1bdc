#ifndef INCLUDED_TUZR_TABLEROWEXPRESSIONRECORD
#define INCLUDED_TUZR_TABLEROWEXPRESSIONRECORD

// A record over one row of a table, with the column index checked against
// the table's column count (a contract violation otherwise: an index the
// caller must never pass).  The row (table and index) is borrowed and must
// outlive the record.
//
//   tuzr::TableRowExpressionRecord::TableRow row = {&table, 3};
//   tuzr::TableRowExpressionRecord record(&row);
//   set.setRecord(&record);

#include <tuzr_recordexpressionrecord.h>

namespace tukp {
class Table;
}

namespace tuzr {

class TableRowExpressionRecord : public RecordExpressionRecord {
  public:
    // A table and a row index in it.
    struct TableRow {
        const tukp::Table *d_table_p;
        int                d_row;

        int numColumns() const;
    };

    explicit TableRowExpressionRecord(const TableRow *tableRow)
    : d_tableRow_p(tableRow)
    {}

    // The table's value at (row, `index`), written into `*scratch`.
    const kemd::Datum &getValue(kemd::ManagedDatum *scratch,
                                int                 index) const override;

    const TableRow *tableRow() const { return d_tableRow_p; }

  private:
    const TableRow *d_tableRow_p;
};

}  // namespace tuzr

#endif
