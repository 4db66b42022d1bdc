#ifndef INCLUDED_TUZR_TABLEVIEWLOGICALEXPRESSIONRECORD
#define INCLUDED_TUZR_TABLEVIEWLOGICALEXPRESSIONRECORD

// A record over one row of a table that also carries a logical row number
// (read by the record template's own variables, not by `getValue`).  A
// column the table's checked read rejects reads as null, never as an
// error or out-of-range access.  The table is borrowed.
//
//   tuzr::TableViewLogicalExpressionRecord record(&table, row, logicalRow);

#include <tuzr_recordexpressionrecord.h>

namespace tuzr {

class TableViewLogicalExpressionRecord final : public RecordExpressionRecord {
  public:
    TableViewLogicalExpressionRecord(const tukp::Table *table = nullptr,
                                     int                row   = 0,
                                     int                logicalRow = 0)
    : RecordExpressionRecord(e_CHECKED_TABLE_ROW, table, row)
    , d_logicalRow(logicalRow)
    {}

    // The checked value at (row, `index`); `*scratch` set to null and
    // returned when there is no table or the read fails.
    const kemd::Datum &getValue(kemd::ManagedDatum *scratch,
                                int                 index) const override;

    // Another row; a set reading this record is given it again
    // (`setRecord`) before it reads the new row.
    void set(const tukp::Table *table, int row, int logicalRow)
    {
        d_table_p    = table;
        d_row        = row;
        d_logicalRow = logicalRow;
    }

    // `set` of the same table.
    void setRow(int row, int logicalRow)
    {
        d_row        = row;
        d_logicalRow = logicalRow;
    }

    const tukp::Table *table() const { return d_table_p; }
    int                row() const { return d_row; }
    int                logicalRow() const { return d_logicalRow; }

  private:
    int d_logicalRow;
};

}  // namespace tuzr

#endif
