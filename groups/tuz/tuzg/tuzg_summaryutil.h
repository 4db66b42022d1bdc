#ifndef INCLUDED_TUZG_SUMMARYUTIL
#define INCLUDED_TUZG_SUMMARYUTIL

// The standard summary kinds computed over the bucket tree: "stddev"
// (population form over the numeric values of the bucket and all its
// subgroups), "first" and "last" (the first / last own data row of the
// first / last leaf reached through buckets without own rows), "depth",
// "count_unique" (distinct values of the bucket's own rows),
// "count_unique_all" (of the whole subtree) and the first non-null value
// (depth first).  The routines that find nothing leave the output as it
// was.  Values are read from the bucket's source table (numeric values
// through the template, so overridden cells count with their override).
//
// Distinct values are counted under datum equality with the data layer's
// datum hash; equal values of different types (1 and 1.0) hash apart and
// count as two, and a NaN equals nothing, so every NaN counts.
//
// Thread safety: the script thread.

namespace kemd {
class ManagedDatum;
}

namespace tuzg {

class Bucket;

struct SummaryUtil {
    static double stddev(Bucket *bucket, int column);
    static void   first(kemd::ManagedDatum *result, Bucket *bucket, int column);
    static void   last(kemd::ManagedDatum *result, Bucket *bucket, int column);
    static void   depth(kemd::ManagedDatum *result, Bucket *bucket);
    static void   countUnique(kemd::ManagedDatum *result, Bucket *bucket, int column);
    static void   countUniqueAll(kemd::ManagedDatum *result, Bucket *bucket, int column);
    static void   firstNonNull(kemd::ManagedDatum *result, Bucket *bucket, int column);

    // The number of own data rows the bucket counts (its own row count
    // less its header and footer rows, at most its rows).
    static int countedOwnRows(const Bucket &bucket);
};

}  // namespace tuzg

#endif
