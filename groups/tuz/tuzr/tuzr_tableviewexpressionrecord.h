#ifndef INCLUDED_TUZR_TABLEVIEWEXPRESSIONRECORD
#define INCLUDED_TUZR_TABLEVIEWEXPRESSIONRECORD

// A record over one row of a table (often a view), read without checks:
// the table's own rules apply to the index.  The table is borrowed.  A
// stored cell is returned in place, so the table must not change while
// values read from the record are in use.
//
//   tuzr::TableViewExpressionRecord record(&view, row);

#include <tuzr_recordexpressionrecord.h>

namespace tuzr {

class TableViewExpressionRecord final : public RecordExpressionRecord {
  public:
    TableViewExpressionRecord(const tukp::Table *table, int row)
    : RecordExpressionRecord(e_TABLE_ROW, table, row)
    {}

    // The table's value at (row, `index`): its storage, or `*scratch`
    // holding a computed value; valid until the table or `*scratch`
    // changes.
    const kemd::Datum &getValue(kemd::ManagedDatum *scratch,
                                int                 index) const override;

    const tukp::Table *table() const { return d_table_p; }
    int                row() const { return d_row; }
};

}  // namespace tuzr

#endif
