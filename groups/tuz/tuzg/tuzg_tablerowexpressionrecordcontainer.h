#ifndef INCLUDED_TUZG_TABLEROWEXPRESSIONRECORDCONTAINER
#define INCLUDED_TUZG_TABLEROWEXPRESSIONRECORDCONTAINER

// The record an expression bucketizer evaluates against: a source row
// (table and index) and the bucket being split, which "__nodeDepth" reads.
// A column index outside the table is a contract violation; when the
// handler returns, the read gives null.  Built on the stack for one
// evaluation; both pointers are borrowed.
//
// Thread safety: the script thread.

#include <tuzr_recordexpressionrecord.h>
#include <tuzr_tablerowexpressionrecord.h>

namespace tuzg {

class Bucket;

class TableRowExpressionRecordContainer : public tuzr::RecordExpressionRecord {
  public:
    typedef tuzr::TableRowExpressionRecord::TableRow TableRow;

    TableRowExpressionRecordContainer(const TableRow *tableRow, Bucket *bucket)
    : d_tableRow_p(tableRow)
    , d_bucket_p(bucket)
    {}

    const kemd::Datum &getValue(kemd::ManagedDatum *scratch,
                                int                 index) const override;

    // The same read under its record name.
    const kemd::Datum &columnValue(kemd::ManagedDatum *scratch, int index) const
    {
        return getValue(scratch, index);
    }

    const TableRow *tableRow() const { return d_tableRow_p; }
    Bucket         *bucket() const { return d_bucket_p; }

  private:
    const TableRow *d_tableRow_p;
    Bucket         *d_bucket_p;
};

}  // namespace tuzg

#endif
