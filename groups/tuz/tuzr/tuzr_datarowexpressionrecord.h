#ifndef INCLUDED_TUZR_DATAROWEXPRESSIONRECORD
#define INCLUDED_TUZR_DATAROWEXPRESSIONRECORD

// A record over a data row: each read goes to the row's own value
// operation, which may return its storage or fill the scratch holder.  The
// row is borrowed.
//
//   tuzr::DataRowExpressionRecord record(&row);

#include <tuzr_recordexpressionrecord.h>

namespace tukp {
class DataRow;
}

namespace tuzr {

class DataRowExpressionRecord : public RecordExpressionRecord {
  public:
    explicit DataRowExpressionRecord(const tukp::DataRow *row) : d_row_p(row) {}

    const kemd::Datum &getValue(kemd::ManagedDatum *scratch,
                                int                 index) const override;

    const tukp::DataRow *dataRow() const { return d_row_p; }

  private:
    const tukp::DataRow *d_row_p;
};

}  // namespace tuzr

#endif
