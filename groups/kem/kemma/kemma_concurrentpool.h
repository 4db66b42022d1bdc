#ifndef INCLUDED_KEMMA_CONCURRENTPOOL
#define INCLUDED_KEMMA_CONCURRENTPOOL

// A thread-safe pool of fixed-size blocks.  Taking and giving back a block
// is lock-free (a kemma::HandOverFreeList, with per-thread caches in front
// of it, kemma::FreeListCache, so that a block freed on one thread and taken
// again on another moves in batches rather than one contended operation at
// a time); only taking a new chunk from the backing allocator is serialised
// by the pool's mutex, and takers that find the pool empty wait for it.  Chunks grow geometrically (1, 2, 4 ... up to
// the maximum number of blocks per chunk) or have the maximum count from the
// start, and all go back to the backing allocator at destruction.
//
// Each block is an 8-byte header (the block's reference/state word) followed
// by the user area of at least `blockSize()` bytes, 8-aligned; the first
// word of the user area links the block while it is free.
//
// Requires: `deallocate` takes only blocks of this pool, once, from the
// thread that holds it or one it was handed to; the backing allocator is
// safe to call under the pool's mutex.
//
// Thread safety: `allocate` and `deallocate` from any threads at once;
// `release` and destruction only while no other thread uses the pool.
//
//   kemma::ConcurrentPool pool(sizeof(Node));
//   void *block = pool.allocate();      // from any thread
//   pool.deallocate(block);

#include <kemma_blockgrowth.h>
#include <kemma_freelistcache.h>
#include <kemma_handoverfreelist.h>

#include <kyrmt_mutex.h>

#include <cstddef>
#include <memory>

namespace kyrma { class Allocator; }

namespace kemma {

class ConcurrentPool {
  public:
    typedef std::size_t size_type;

    static constexpr int       k_DEFAULT_MAX_BLOCKS_PER_CHUNK = 32;
    static constexpr size_type k_BLOCK_HEADER_SIZE = 8;
    static constexpr size_type k_CHUNK_HEADER_SIZE = 8;

    // A pool of blocks of at least `blockSize` (> 0) bytes, with the given
    // chunk growth and at most `maxBlocksPerChunk` (> 0) blocks per chunk.
    explicit ConcurrentPool(size_type             blockSize,
                            BlockGrowth::Strategy growthStrategy =
                                                      BlockGrowth::e_GEOMETRIC,
                            int                   maxBlocksPerChunk =
                                                k_DEFAULT_MAX_BLOCKS_PER_CHUNK,
                            kyrma::Allocator     *basicAllocator = nullptr);

    ConcurrentPool(const ConcurrentPool &) = delete;
    ConcurrentPool &operator=(const ConcurrentPool &) = delete;

    // Returns every chunk to the backing allocator.
    ~ConcurrentPool();

    // Returns the user area of a free block.  Propagates the backing
    // allocator's exception (the pool is then unchanged).
    void *allocate();

    // Gives back `address`, the user area of a block of this pool; null is
    // ignored.
    void deallocate(void *address);

    // Returns every chunk to the backing allocator; blocks still in use
    // become invalid.  The pool can be used again afterwards.  Not to be
    // called while other threads use the pool.
    void release();

    // The block size asked for at construction.
    size_type blockSize() const { return d_blockSize; }

    // The size of each block in its chunk, header included: max(blockSize()
    // + 8, 16) rounded up to a multiple of 8.
    size_type internalBlockSize() const { return d_internalBlockSize; }

    // The number of blocks the next chunk will hold (read it while no other
    // thread allocates).
    int blocksPerChunk() const { return d_blocksPerChunk; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    // Takes a chunk of `blocksPerChunk()` blocks and puts them on the free
    // list; lets the chunk size grow.  Called under the mutex.
    void replenish();

    size_type              d_blockSize;
    size_type              d_internalBlockSize;
    int                    d_blocksPerChunk;
    int                    d_maxBlocksPerChunk;
    BlockGrowth::Strategy  d_growthStrategy;
    HandOverFreeList       d_freeList;
    // The per-thread caches (their own cache lines, so kept apart).
    std::unique_ptr<FreeListCache> d_cache;
    void                  *d_chunkList_p;
    kyrma::Allocator      *d_allocator_p;
    kyrmt::Mutex           d_mutex;
};

}  // namespace kemma

#endif
