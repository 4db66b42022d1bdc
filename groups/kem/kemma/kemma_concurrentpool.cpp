/*
 * Hands out equal-sized blocks carved from chunks, trying the per-thread caches first and taking
 * the mutex only when they yield nothing. Under the mutex a thread looks for blocks cached
 * elsewhere and grows the pool only if the shared free list is empty too. Chunks are linked
 * through their first word, which is how release finds them, and blocks are never returned to the
 * backing allocator individually.
 */
#include <kemma_concurrentpool.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_assert.h>

#include <new>

namespace kemma {
namespace {

// Block layout: the state word at +0, the free link at +8 (the first word of
// the user area).
const int k_STATE_OFFSET = 0;
const int k_LINK_OFFSET  = 8;

// Adds the 8-byte header and rounds up to a multiple of 8, with a floor of 16 so that the state
// word and the free link both fit: 1 gives 16, 9 gives 24 and 112 gives 120.
ConcurrentPool::size_type internalSize(ConcurrentPool::size_type blockSize)
{
    ConcurrentPool::size_type size = blockSize + 8;
    if (size < 16) {
        size = 16;
    }
    return (size + 7) & ~ConcurrentPool::size_type(7);
}

void *&chunkLink(void *chunk)
{
    return *static_cast<void **>(chunk);
}

}  // close unnamed namespace

// The cache keeps a pointer to the free list, so the list must be declared before it, to be built
// first and destroyed last. The cache object comes from plain new, so the backing allocator sees
// chunk requests only.
ConcurrentPool::ConcurrentPool(size_type             blockSize,
                               BlockGrowth::Strategy growthStrategy,
                               int                   maxBlocksPerChunk,
                               kyrma::Allocator     *basicAllocator)
: d_blockSize(blockSize)
, d_internalBlockSize(internalSize(blockSize))
, d_blocksPerChunk(BlockGrowth::initialBlocksPerChunk(growthStrategy,
                                                       maxBlocksPerChunk))
, d_maxBlocksPerChunk(maxBlocksPerChunk)
, d_growthStrategy(growthStrategy)
, d_freeList(k_LINK_OFFSET, k_STATE_OFFSET)
, d_cache(new FreeListCache(&d_freeList, d_internalBlockSize, k_LINK_OFFSET))
, d_chunkList_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    KYRS_ASSERT(0 < blockSize);
    KYRS_ASSERT(0 < maxBlocksPerChunk);
}

ConcurrentPool::~ConcurrentPool()
{
    release();
}

void *ConcurrentPool::allocate()
{
    for (;;) {
        if (char *block = static_cast<char *>(d_cache->pop())) {
            return block + k_BLOCK_HEADER_SIZE;
        }
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        // Blocks other threads passed on, before the pool grows.
        if (char *block = static_cast<char *>(d_cache->popAny())) {
            return block + k_BLOCK_HEADER_SIZE;
        }
        // The list may have been refilled while this thread waited for the mutex; then it just
        // retries. After growing it also loops back, because other threads can take the new blocks
        // first.
        if (d_freeList.isEmpty()) {
            replenish();
        }
    }
}

void ConcurrentPool::deallocate(void *address)
{
    if (address) {
        d_cache->push(static_cast<char *>(address) - k_BLOCK_HEADER_SIZE);
    }
}

void ConcurrentPool::replenish()
{
    const int       count = d_blocksPerChunk;
    const size_type size = d_internalBlockSize;
    if (count == 0 || size == 0) {
        return;
    }
    // Room for the chunk header plus the blocks, rounded down to a multiple of 8 after adding 15:
    // four 16-byte blocks ask for 72 bytes. Nothing in the pool has changed yet, so an exception
    // leaves it as it was.
    void *chunk = d_allocator_p->allocate((size * count + 15)
                                          & ~size_type(7));
    if (!chunk) {
        throw std::bad_alloc();
    }
    chunkLink(chunk) = d_chunkList_p;
    d_chunkList_p = chunk;

    char *first = static_cast<char *>(chunk) + k_CHUNK_HEADER_SIZE;
    // With a count of 1 this equals first, and the loop prepares a single block with no link to
    // set.
    char *last = first + (count - 1) * size;
    for (char *block = first; block <= last; block += size) {
        d_freeList.initBlock(block);
        if (block != last) {
            d_freeList.setLink(block, block + size);
        }
    }
    // The chain is complete before it is published in one step, so other threads cannot reach a
    // half-prepared block.
    d_freeList.pushChain(first, last);
    d_blocksPerChunk = BlockGrowth::nextBlocksPerChunk(
                       d_growthStrategy, d_blocksPerChunk, d_maxBlocksPerChunk);
}

void ConcurrentPool::release()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    // Both the caches and the free list hold pointers into the chunks, so they are emptied before
    // any chunk is freed. The chunk growth is not reset: after chunks of 1, 2 and 4 blocks the
    // next one holds 8.
    d_cache->forget();
    d_freeList.reset();
    while (d_chunkList_p) {
        // The link lives inside the chunk, so it has to be read before the chunk is given back.
        void *next = chunkLink(d_chunkList_p);
        d_allocator_p->deallocate(d_chunkList_p);
        d_chunkList_p = next;
    }
}

}  // namespace kemma
