#include <kezma_pool.h>

#include <kyrs_assert.h>

namespace {

// The base pool wants a positive size; blocks of 0 to 8 bytes all take the
// same 16-byte slot, so 0 is served as 1.
kemma::ConcurrentPool::size_type poolBlockSize(int blockSize)
{
    KYRS_ASSERT(0 <= blockSize);
    return blockSize > 0 ? static_cast<unsigned>(blockSize) : 1u;
}

}  // namespace

kezma_Pool::kezma_Pool(int blockSize, kyrma::Allocator *basicAllocator)
: d_blockSize(blockSize)
, d_pool(poolBlockSize(blockSize),
         kemma::BlockGrowth::e_GEOMETRIC,
         MAX_BLOCKS_PER_CHUNK,
         basicAllocator)
{
}

kezma_Pool::~kezma_Pool() = default;

void kezma_Pool::deallocate(void *address)
{
    KYRS_ASSERT(address);
    d_pool.deallocate(address);
}
