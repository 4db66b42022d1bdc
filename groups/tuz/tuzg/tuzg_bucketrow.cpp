/*
 * Builds an unplaced row whose override cache starts empty and uses the given allocator.
 */
#include <tuzg_bucketrow.h>

#include <kyrma_defaultallocator.h>

namespace tuzg {

BucketRow::BucketRow(kyrma::Allocator *basicAllocator)
: d_baseRow(-1)
, d_position(-1)
, d_bucket_p(nullptr)
, d_word1(0)
, d_word2(-1)
, d_values(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

}  // namespace tuzg
