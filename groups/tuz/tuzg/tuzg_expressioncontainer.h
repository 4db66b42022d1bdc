#ifndef INCLUDED_TUZG_EXPRESSIONCONTAINER
#define INCLUDED_TUZG_EXPRESSIONCONTAINER

// The record a template's expressions are evaluated against: a bucket and
// a position among its own data rows.  Column reads give the source
// table's value of that row; a negative position, a missing table or a
// failed read gives null.  Record functions ("__nodeDepth", ...) read the
// bucket.
//
// Thread safety: the script thread.

#include <tuzr_recordexpressionrecord.h>

namespace tuzg {

class Bucket;

class ExpressionContainer : public tuzr::RecordExpressionRecord {
  public:
    ExpressionContainer(Bucket *bucket, int position)
    : d_bucket_p(bucket)
    , d_position(position)
    {}

    const kemd::Datum &getValue(kemd::ManagedDatum *scratch,
                                int                 index) const override;

    Bucket *bucket() const { return d_bucket_p; }
    int     position() const { return d_position; }

  private:
    Bucket *d_bucket_p;
    int     d_position;
};

}  // namespace tuzg

#endif
