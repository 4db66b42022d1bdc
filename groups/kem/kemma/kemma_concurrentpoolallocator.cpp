/*
 * Builds its pool lazily, sized by the first non-zero request, and sends later requests too big
 * for that pool straight to the backing allocator. An atomic state lets one thread build the pool
 * while others wait, and publishes it to them. A marker in the 8 bytes below each returned address
 * tells deallocation which of the two sources the block came from.
 */
#include <kemma_concurrentpoolallocator.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_threadutil.h>
#include <kyrs_assert.h>

#include <new>

namespace kemma {
namespace {

const ConcurrentPoolAllocator::size_type k_MARKER_SIZE = 8;

// The marker is a single int, yet 8 bytes are reserved for it so that the caller's address keeps
// the block's 8-byte alignment.
int &blockMarkerOf(char *block)
{
    return *reinterpret_cast<int *>(block);
}

}  // close unnamed namespace

ConcurrentPoolAllocator::ConcurrentPoolAllocator(
                                             kyrma::Allocator *basicAllocator)
: ConcurrentPoolAllocator(BlockGrowth::e_GEOMETRIC,
                          ConcurrentPool::k_DEFAULT_MAX_BLOCKS_PER_CHUNK,
                          basicAllocator)
{
}

ConcurrentPoolAllocator::ConcurrentPoolAllocator(
                                      BlockGrowth::Strategy growthStrategy,
                                      int                   maxBlocksPerChunk,
                                      kyrma::Allocator     *basicAllocator)
: d_state(e_UNINITIALISED)
, d_fixedSize(0)
, d_growthStrategy(growthStrategy)
, d_maxBlocksPerChunk(maxBlocksPerChunk)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    KYRS_ASSERT(0 < maxBlocksPerChunk);
}

ConcurrentPoolAllocator::~ConcurrentPoolAllocator()
{
    // Without a first allocation no pool exists in the storage, so there is nothing to destroy.
    // Direct blocks are not tracked here; they go back through deallocate only.
    if (d_state.load(std::memory_order_acquire) == e_READY) {
        pool()->~ConcurrentPool();
    }
}

void ConcurrentPoolAllocator::initialise(size_type size)
{
    int expected = e_UNINITIALISED;
    // Only one thread wins this exchange and its size fixes the pool; a loser waits and then
    // measures its own request against the winner's block size.
    if (d_state.compare_exchange_strong(expected, e_INITIALISING,
                                        std::memory_order_acquire)) {
        // Rounds the size up to a multiple of 8 and adds the marker: a first request of 20 gives
        // 32-byte blocks, so later requests up to 24 are pooled and 25 goes direct.
        new (d_poolStorage) ConcurrentPool((size + 15) & ~size_type(7),
                                           d_growthStrategy,
                                           d_maxBlocksPerChunk,
                                           d_allocator_p);
        d_fixedSize = size;
        // The release store comes after the pool and the fixed size are written, so a thread that
        // reads the ready state with acquire sees both complete.
        d_state.store(e_READY, std::memory_order_release);
        return;
    }
    // Another thread is building the pool: a transient state, so yield.
    while (d_state.load(std::memory_order_acquire) != e_READY) {
        kyrmt::ThreadUtil::yield();
    }
}

void *ConcurrentPoolAllocator::allocate(size_type size)
{
    if (size == 0) {
        return nullptr;
    }
    if (d_state.load(std::memory_order_acquire) != e_READY) {
        initialise(size);
    }
    char *block;
    if (size + k_MARKER_SIZE > pool()->blockSize()) {
        block = static_cast<char *>(d_allocator_p->allocate(size
                                                            + k_MARKER_SIZE));
        if (!block) {
            throw std::bad_alloc();
        }
        blockMarkerOf(block) = k_DIRECT_BLOCK_MARKER;
    }
    else {
        block = static_cast<char *>(pool()->allocate());
        // Must be rewritten on each allocation, since the pool's free link overlays this word
        // while the block is free.
        blockMarkerOf(block) = k_POOL_BLOCK_MARKER;
    }
    return block + k_MARKER_SIZE;
}

void ConcurrentPoolAllocator::deallocate(void *address)
{
    if (!address) {
        return;
    }
    char *block = static_cast<char *>(address) - k_MARKER_SIZE;
    // No state check is needed, because a block with the pool marker can exist only once the pool
    // has been built.
    if (blockMarkerOf(block) == k_POOL_BLOCK_MARKER) {
        pool()->deallocate(block);
    }
    else {
        d_allocator_p->deallocate(block);
    }
}

ConcurrentPoolAllocator::size_type ConcurrentPoolAllocator::blockSize() const
{
    // Includes the marker and rounding, so after a first request of 20 this reports 32 while
    // fixedSize() reports 20.
    return d_state.load(std::memory_order_acquire) == e_READY
                                                      ? pool()->blockSize()
                                                      : 0;
}

ConcurrentPoolAllocator::size_type ConcurrentPoolAllocator::fixedSize() const
{
    return d_state.load(std::memory_order_acquire) == e_READY ? d_fixedSize
                                                              : 0;
}

}  // namespace kemma
