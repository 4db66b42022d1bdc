/*
 * Assigns the result the key found d_levelsUp steps above the bucket, or clears it for a null
 * bucket.
 */
#include <tuzg_keysummaryoperation.h>

#include <tuzg_bucket.h>

#include <kemd_manageddatum.h>

namespace tuzg {

void KeySummaryOperation::evaluate(kemd::ManagedDatum *result, Bucket *bucket)
{
    if (!bucket) {
        result->clear();
        return;
    }
    result->assign(bucket->ancestor(d_levelsUp)->d_key.datum());
}

}  // namespace tuzg
