/*
 * Yields the bucket's depth as an integer, without looking at the row.
 */
#include <tuzg_depthoverrideoperation.h>

#include <tuzg_bucket.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <ostream>

namespace tuzg {

void DepthOverrideOperation::evaluate(kemd::ManagedDatum *result,
                                      Bucket             *bucket,
                                      BucketRow *)
{
    result->assign(kemd::Datum::createInteger(bucket ? bucket->depth() : -1));
}

std::ostream &
DepthOverrideOperation::print(std::ostream &stream, int, int spacesPerLevel) const
{
    // Zero or positive spacing writes nothing, yet the stream is still returned so that calls can
    // be chained.
    if (spacesPerLevel < 0) {
        stream << "Node Depth Column Override";
    }
    return stream;
}

}  // namespace tuzg
