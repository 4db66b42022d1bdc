#ifndef INCLUDED_TUZG_BUCKETROW
#define INCLUDED_TUZG_BUCKETROW

// One base row of an aggregation view: its base-table index, the bucket
// that holds it and its place there, and the cached values of the
// template's overrides for this row.  The aggregation view keeps one per
// base row (shared pointers, in base-row order).
//
// Thread safety: the script thread.

#include <tuzg_bucketvalue.h>

namespace tuzg {

class Bucket;

class BucketRow {
  public:
    explicit BucketRow(kyrma::Allocator *basicAllocator = nullptr);

    int        d_baseRow;   // index in the base table, -1 until set
    int        d_position;  // index in `d_bucket_p->d_rows`, -1 unplaced
    Bucket    *d_bucket_p;  // null while not placed
    int        d_word1;     // template-owned, 0 at creation
    int        d_word2;     // template-owned, -1 at creation
    ValueCache d_values;    // one entry per override of the template
};

}  // namespace tuzg

#endif
