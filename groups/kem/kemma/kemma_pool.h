#ifndef INCLUDED_KEMMA_POOL
#define INCLUDED_KEMMA_POOL

// A pool of fixed-size blocks for objects that are allocated and freed one
// by one at high rates.  Blocks are carved from chunks taken from a backing
// allocator; a freed block goes on a free list and is reused once the
// current chunk is used up (carving comes first, so a fresh chunk is filled
// in address order).  Chunks grow geometrically (1, 2, 4 ... up to the
// maximum number of blocks per chunk) or have a constant count; every chunk
// goes back to the backing allocator at `release` or destruction.  A chunk
// of at least `k_HUGE_CHUNK_SIZE` bytes of blocks (a pool grown large, its
// blocks read at random) lays them on whole huge pages and asks the system
// for huge pages behind them (`kemma::HugePageUtil`), so that touching
// its blocks needs no page walk each.
//
// Requires: every block given to `deallocate` came from this pool's
// `allocate` and is freed once.  Block sizes are rounded up to a multiple of
// 8, and blocks are 8-aligned.
//
// Thread safety: none; one thread at a time.
//
//   kemma::Pool pool(sizeof(Node), allocator);
//   Node *node = new (pool.allocate()) Node();
//   node->~Node();  pool.deallocate(node);

#include <kemma_blockgrowth.h>

#include <cstddef>

namespace kyrma { class Allocator; }

namespace kemma {

class Pool {
  public:
    typedef std::size_t size_type;

    static constexpr int k_DEFAULT_MAX_BLOCKS_PER_CHUNK = 32;
    static constexpr size_type k_CHUNK_HEADER_SIZE = 8;
    static constexpr size_type k_HUGE_CHUNK_SIZE   = size_type(4) << 20;

    // A pool of `blockSize` (> 0) byte blocks that grows geometrically up to
    // 32 blocks per chunk.
    explicit Pool(size_type blockSize,
                  kyrma::Allocator *basicAllocator = nullptr);

    // A pool of `blockSize` (> 0) byte blocks with the given chunk growth
    // and at most `maxBlocksPerChunk` (> 0) blocks per chunk.
    Pool(size_type             blockSize,
         BlockGrowth::Strategy growthStrategy,
         int                   maxBlocksPerChunk,
         kyrma::Allocator     *basicAllocator = nullptr);

    // A pool of `blockSize` (> 0) byte blocks that grows geometrically up
    // to 32 blocks per chunk and, once its chunks hold `largeChunkSize`
    // bytes of blocks, takes chunks of that many bytes: a pool that grows
    // large goes on huge pages (see above), one that stays small keeps
    // chunks the heap reuses.
    Pool(size_type         blockSize,
         size_type         largeChunkSize,
         kyrma::Allocator *basicAllocator);

    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // Returns every chunk; blocks still in use become invalid.
    ~Pool();

    // Returns a block of `blockSize()` bytes.  Propagates the backing
    // allocator's exception, with the pool unchanged.
    void *allocate()
    {
        if (d_begin_p == d_end_p) {
            if (d_freeList_p) {
                Link *block = d_freeList_p;
                d_freeList_p = block->d_next_p;
                return block;
            }
            replenish();
        }
        char *block = d_begin_p;
        d_begin_p += d_internalBlockSize;
        return block;
    }

    // Gives back `address`, a block of this pool; null is ignored.
    void deallocate(void *address)
    {
        if (address) {
            Link *block = static_cast<Link *>(address);
            block->d_next_p = d_freeList_p;
            d_freeList_p = block;
        }
    }

    // Makes sure that `numBlocks` allocations need no new chunk: when fewer
    // blocks are free or carvable, one chunk of exactly the missing number
    // is taken.
    void reserveCapacity(int numBlocks);

    // Returns every chunk to the backing allocator; blocks still in use
    // become invalid.  The pool can be used again afterwards.
    void release();

    // The block size asked for at construction.
    size_type blockSize() const { return d_blockSize; }

    // The size of each block in its chunk (a multiple of 8).
    size_type internalBlockSize() const { return d_internalBlockSize; }

    // The number of blocks the next chunk will hold.
    int blocksPerChunk() const { return d_blocksPerChunk; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    struct Link {
        Link *d_next_p;
    };

    // Takes a chunk of `blocksPerChunk()` blocks and makes it the carve
    // area, then lets the chunk size grow.
    void replenish();

    // Takes a chunk for `numBlocks` blocks, links it and returns its first
    // block.
    char *newChunk(int numBlocks);

    size_type             d_blockSize;
    size_type             d_internalBlockSize;
    int                   d_blocksPerChunk;
    int                   d_maxBlocksPerChunk;
    int                   d_largeBlocksPerChunk;  // 0: none
    size_type             d_carvedBytes;          // in all chunks taken
    BlockGrowth::Strategy d_growthStrategy;
    Link                 *d_freeList_p;
    Link                 *d_chunkList_p;
    kyrma::Allocator     *d_allocator_p;
    char                 *d_begin_p;   // not-yet-carved part of the newest
    char                 *d_end_p;     // chunk
};

}  // namespace kemma

#endif
