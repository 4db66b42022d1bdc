#ifndef INCLUDED_KEMMA_CONCURRENTPOOLALLOCATOR
#define INCLUDED_KEMMA_CONCURRENTPOOLALLOCATOR

// A thread-safe allocator for objects of one size, fixed by the first
// request: that request builds a kemma::ConcurrentPool whose blocks hold it
// plus an 8-byte marker word, and every later request that fits is served
// from the pool without locking.  A larger request gets a block of its own
// from the backing allocator.  The marker word just below each address (the
// 32-bit value 0x111902 for a pool block, 0 for a direct one) tells
// `deallocate` where the block goes back to.  The pooled blob-buffer factory
// keeps its buffers in one of these.
//
// Requires: `deallocate` takes only blocks of this allocator, once; blocks
// are given back before the allocator is destroyed.
//
// Thread safety: `allocate` and `deallocate` from any threads at once,
// including the very first request.
//
//   kemma::ConcurrentPoolAllocator buffers;
//   void *b = buffers.allocate(4096 + 32);   // fixes the size
//   buffers.deallocate(b);                   // from any thread

#include <kemma_blockgrowth.h>
#include <kemma_concurrentpool.h>

#include <kyrma_allocator.h>

#include <atomic>

namespace kemma {

class ConcurrentPoolAllocator : public kyrma::Allocator {
  public:
    static constexpr int k_POOL_BLOCK_MARKER   = 0x111902;
    static constexpr int k_DIRECT_BLOCK_MARKER = 0;

    // Geometric growth up to 32 blocks per chunk.
    explicit ConcurrentPoolAllocator(kyrma::Allocator *basicAllocator =
                                                                    nullptr);

    // The pool grows by `growthStrategy` up to `maxBlocksPerChunk` (> 0)
    // blocks per chunk.
    ConcurrentPoolAllocator(BlockGrowth::Strategy growthStrategy,
                            int                   maxBlocksPerChunk,
                            kyrma::Allocator     *basicAllocator = nullptr);

    ConcurrentPoolAllocator(const ConcurrentPoolAllocator &) = delete;
    ConcurrentPoolAllocator &operator=(const ConcurrentPoolAllocator &)
                                                                     = delete;

    // Destroys the pool, returning all its memory.
    ~ConcurrentPoolAllocator() override;

    // Null for 0.  The first non-zero request fixes the pool's block size
    // at (size + 15) rounded down to a multiple of 8; a request that does
    // not fit a pool block is served by the backing allocator.
    void *allocate(size_type size) override;

    // Gives back a block of this allocator; null is ignored.
    void deallocate(void *address) override;

    // The pool's block size (marker word included); 0 before the first
    // request.
    size_type blockSize() const;

    // The user size that fixed the pool; 0 before the first request.
    size_type fixedSize() const;

  private:
    enum { e_UNINITIALISED = 0, e_INITIALISING = -1, e_READY = 1 };

    // Builds the pool for requests of `size` bytes, or waits while another
    // thread builds it.
    void initialise(size_type size);

    ConcurrentPool *pool()
    {
        return reinterpret_cast<ConcurrentPool *>(d_poolStorage);
    }
    const ConcurrentPool *pool() const
    {
        return reinterpret_cast<const ConcurrentPool *>(d_poolStorage);
    }

    std::atomic<int>      d_state;
    alignas(ConcurrentPool)
    unsigned char         d_poolStorage[sizeof(ConcurrentPool)];
    size_type             d_fixedSize;
    BlockGrowth::Strategy d_growthStrategy;
    int                   d_maxBlocksPerChunk;
    kyrma::Allocator     *d_allocator_p;
};

}  // namespace kemma

#endif
