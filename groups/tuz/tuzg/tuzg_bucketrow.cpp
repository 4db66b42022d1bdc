#include <tuzg_bucketrow.h>

#include <tuzg_rowlist.h>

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

int BucketRow::baseRow() const
{
    return d_baseChunk ? d_baseChunk->d_list_p->indexOf(this) : d_baseRow;
}

int BucketRow::position() const
{
    return d_ownChunk ? d_ownChunk->d_list_p->indexOf(this) : d_position;
}

}  // namespace tuzg
