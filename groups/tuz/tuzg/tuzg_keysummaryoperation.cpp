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
    const Bucket *b = bucket;
    for (int i = 0; i < d_levelsUp && b->d_parent_p; ++i) {
        b = b->d_parent_p;
    }
    result->assign(b->d_key.datum());
}

}  // namespace tuzg
