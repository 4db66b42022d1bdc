/*
 * Routes each request by size: up to the largest class it goes to one of an array of fixed-size
 * pools, above that to a list of separately allocated blocks. The word 8 bytes below each address
 * records the choice, so deallocate needs no size, and overwriting that word would send the block
 * back the wrong way. Releasing empties both sides but leaves the pools constructed for further
 * use.
 */
#include <kemma_multipool.h>

#include <kemma_hugepageutil.h>
#include <kemma_pool.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <new>

namespace kemma {

namespace {

const std::size_t k_POOL_INDEX_SIZE = 8;  // the pool-index word of pooled blocks

int &headerMarkerOf(void *address)
{
    return *reinterpret_cast<int *>(static_cast<char *>(address)
                                    - k_POOL_INDEX_SIZE);
}

static_assert(Multipool::k_OVERSIZED_MARKER == OversizedList::k_MARKER,
              "an oversized block carries the oversized list's marker");

// The result feeds a shift and the array size, so the clamp bounds both even if the assertion lets
// a bad count through.
int validMultipoolNumPools(int numPools)
{
    KYRS_ASSERT(0 < numPools && numPools <= Multipool::k_MAX_NUM_POOLS);
    return numPools < 1 ? 1
         : numPools > Multipool::k_MAX_NUM_POOLS ? Multipool::k_MAX_NUM_POOLS
         : numPools;
}

}  // close unnamed namespace

int Multipool::poolIndex(size_type size)
{
    // With n units of 8 bytes, the top bit of 2n - 1 is ceil(log2(n)): 17 bytes give n = 3, then
    // 5, whose top bit is 2, the 32-byte class. Size 0 would wrap round to 63, so allocate turns
    // it away first.
    const unsigned long long eighths = (size + 7) / 8;
    return 63 - __builtin_clzll(2 * eighths - 1);
}

Multipool::Multipool(kyrma::Allocator *basicAllocator)
: Multipool(k_DEFAULT_NUM_POOLS, basicAllocator)
{
}

Multipool::Multipool(int numPools, kyrma::Allocator *basicAllocator)
: Multipool(numPools, 0, basicAllocator)
{
}

Multipool::Multipool(int               numPools,
                     size_type         maxChunkSize,
                     kyrma::Allocator *basicAllocator)
: Multipool(numPools, maxChunkSize, basicAllocator, basicAllocator)
{
}

Multipool::Multipool(int               numPools,
                     size_type         maxChunkSize,
                     kyrma::Allocator *chunkAllocator,
                     kyrma::Allocator *basicAllocator)
: d_pools_p(nullptr)
, d_numPools(validMultipoolNumPools(numPools))
, d_maxPooledBlockSize(size_type(8) << (d_numPools - 1))
, d_blockAllocator_p(kyrma::DefaultAllocator::orDefault(chunkAllocator))
, d_arrayAllocator_p(d_blockAllocator_p)
, d_oversized(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_largeChunks(maxChunkSize > 0)
{
    d_pools_p = static_cast<Pool *>(
                     d_arrayAllocator_p->allocate(d_numPools * sizeof(Pool)));
    if (!d_pools_p) {
        throw std::bad_alloc();
    }
    for (int i = 0; i < d_numPools; ++i) {
        // Each block has room for the index word on top of its class size: pool 4 cuts blocks of
        // 136 bytes to serve 128.
        new (d_pools_p + i) Pool((size_type(8) << i) + k_POOL_INDEX_SIZE,
                                 maxChunkSize, d_blockAllocator_p);
    }
}

Multipool::~Multipool()
{
    release();
    // Placement new built the pools, so each is destroyed by hand before its storage goes back.
    for (int i = 0; i < d_numPools; ++i) {
        d_pools_p[i].~Pool();
    }
    d_arrayAllocator_p->deallocate(d_pools_p);
}

void *Multipool::allocate(size_type size)
{
    if (size == 0) {
        return nullptr;
    }
    if (size > d_maxPooledBlockSize) {
        void *block = d_oversized.allocate(size);
        if (d_largeChunks && size >= Pool::k_HUGE_CHUNK_SIZE) {
            HugePageUtil::advise(block, size);
        }
        return block;
    }
    const int index = poolIndex(size);
    char *block = static_cast<char *>(d_pools_p[index].allocate());
    *reinterpret_cast<int *>(block) = index;
    return block + k_POOL_INDEX_SIZE;
}

void Multipool::deallocate(void *address)
{
    if (!address) {
        return;
    }
    const int index = headerMarkerOf(address);
    if (index == k_OVERSIZED_MARKER) {
        d_oversized.deallocate(address);
        return;
    }
    KYRS_ASSERT(0 <= index && index < d_numPools);
    d_pools_p[index].deallocate(static_cast<char *>(address) - k_POOL_INDEX_SIZE);
}

void Multipool::release()
{
    for (int i = 0; i < d_numPools; ++i) {
        d_pools_p[i].release();
    }
    d_oversized.release();
}

}  // namespace kemma
