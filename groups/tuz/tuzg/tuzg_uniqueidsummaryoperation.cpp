/*
 * Writes the id of a bucket, or of an ancestor a fixed number of levels up, as an integer.
 */
#include <tuzg_uniqueidsummaryoperation.h>

#include <tuzg_bucket.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

namespace tuzg {

void UniqueIdSummaryOperation::evaluate(kemd::ManagedDatum *result, Bucket *bucket)
{
    // Without a bucket the result is null.
    if (!bucket) {
        result->clear();
        return;
    }
    result->assign(kemd::Datum::createInteger(bucket->ancestor(d_levelsUp)->d_id));
}

}  // namespace tuzg
