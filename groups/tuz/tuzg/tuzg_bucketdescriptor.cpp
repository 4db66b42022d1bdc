/*
 * Keeps the interface's only non-pure virtual, the destructor, out of line.
 */
#include <tuzg_bucketdescriptor.h>

namespace tuzg {

BucketDescriptor::~BucketDescriptor() = default;

}  // namespace tuzg
