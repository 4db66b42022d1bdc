#ifndef INCLUDED_TUZG_BUCKETVALUE
#define INCLUDED_TUZG_BUCKETVALUE

// One cached value of a bucket's summary cell or a data row's overridden
// cell: the value and whether it must be computed again.  Templates fill a
// `ValueCache` per bucket (one entry per summary) and per data row (one
// entry per override) and read and write its entries by index.
//
// Thread safety: a plain value.

#include <kemd_manageddatum.h>

#include <memory_resource>
#include <vector>

namespace tuzg {

struct BucketValue {
    kemd::ManagedDatum d_value;
    bool               d_dirty = true;

    explicit BucketValue(kyrma::Allocator *basicAllocator = nullptr)
    : d_value(basicAllocator)
    {}
};

typedef std::pmr::vector<BucketValue> ValueCache;

}  // namespace tuzg

#endif
