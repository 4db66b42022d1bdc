/*
 * Serves requests of mixed sizes by routing each to one of several fixed-size pools, or to an
 * oversized list when it exceeds the largest class. The choice is recorded in a word 8 bytes below
 * the returned address, and deallocation relies on that word alone to find the way back. The pools
 * synchronise themselves, so the mutex here covers just the oversized list and the allocator of
 * the pool array.
 */
#include <kemma_concurrentmultipool.h>

#include <kemma_concurrentpool.h>
#include <kemma_multipool.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_assert.h>

#include <new>

namespace kemma {

namespace {

const std::size_t k_CONCURRENT_POOL_INDEX_SIZE = 8;  // the pool-index word of pooled blocks

static_assert(ConcurrentMultipool::k_OVERSIZED_MARKER
                  == OversizedList::k_MARKER,
              "an oversized block carries the oversized list's marker");

// Clamps as well as asserts, so the shift that computes the largest class stays in range even
// where the assertion does not stop the program: 0 becomes 1 and 40 becomes 32.
int validConcurrentNumPools(int numPools)
{
    KYRS_ASSERT(0 < numPools
                && numPools <= ConcurrentMultipool::k_MAX_NUM_POOLS);
    return numPools < 1 ? 1
         : numPools > ConcurrentMultipool::k_MAX_NUM_POOLS
                                         ? ConcurrentMultipool::k_MAX_NUM_POOLS
                                         : numPools;
}

}  // close unnamed namespace

ConcurrentMultipool::ConcurrentMultipool(kyrma::Allocator *basicAllocator)
: ConcurrentMultipool(k_DEFAULT_NUM_POOLS, basicAllocator)
{
}

ConcurrentMultipool::ConcurrentMultipool(int               numPools,
                                         kyrma::Allocator *basicAllocator)
: d_pools_p(nullptr)
, d_numPools(validConcurrentNumPools(numPools))
, d_maxPooledBlockSize(size_type(8) << (d_numPools - 1))
, d_blockAllocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_arrayAllocator(&d_mutex, d_blockAllocator_p)
, d_oversized(d_blockAllocator_p)
{
    d_pools_p = static_cast<ConcurrentPool *>(
           d_arrayAllocator.allocate(d_numPools * sizeof(ConcurrentPool)));
    if (!d_pools_p) {
        throw std::bad_alloc();
    }
    for (int i = 0; i < d_numPools; ++i) {
        // The extra 8 bytes hold the pool index, so pool 3 serves requests up to 64 bytes from
        // 72-byte blocks.
        new (d_pools_p + i) ConcurrentPool((size_type(8) << i)
                                               + k_CONCURRENT_POOL_INDEX_SIZE,
                                           BlockGrowth::e_GEOMETRIC,
                                   ConcurrentPool::k_DEFAULT_MAX_BLOCKS_PER_CHUNK,
                                           d_blockAllocator_p);
    }
}

ConcurrentMultipool::~ConcurrentMultipool()
{
    release();
    for (int i = 0; i < d_numPools; ++i) {
        d_pools_p[i].~ConcurrentPool();
    }
    // The lock taken in release() is already dropped here, which matters because the adapter was
    // given the same mutex.
    d_arrayAllocator.deallocate(d_pools_p);
}

void *ConcurrentMultipool::allocate(size_type size)
{
    if (size == 0) {
        return nullptr;
    }
    if (size > d_maxPooledBlockSize) {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        return d_oversized.allocate(size);
    }
    const int index = Multipool::poolIndex(size);
    // The index is written on every allocation, not once per block, because the pool keeps its
    // free link in this same word while the block is free.
    char *block = static_cast<char *>(d_pools_p[index].allocate());
    *reinterpret_cast<int *>(block) = index;
    return block + k_CONCURRENT_POOL_INDEX_SIZE;
}

void ConcurrentMultipool::deallocate(void *address)
{
    if (!address) {
        return;
    }
    char *block = static_cast<char *>(address) - k_CONCURRENT_POOL_INDEX_SIZE;
    const int index = *reinterpret_cast<int *>(block);
    if (index == k_OVERSIZED_MARKER) {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        d_oversized.deallocate(address);
        return;
    }
    KYRS_ASSERT(0 <= index && index < d_numPools);
    d_pools_p[index].deallocate(block);
}

void ConcurrentMultipool::release()
{
    for (int i = 0; i < d_numPools; ++i) {
        d_pools_p[i].release();
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    d_oversized.release();
}

}  // namespace kemma
