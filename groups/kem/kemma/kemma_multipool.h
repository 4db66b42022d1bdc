#ifndef INCLUDED_KEMMA_MULTIPOOL
#define INCLUDED_KEMMA_MULTIPOOL

// Blocks of any size from a set of fixed-size pools, one per power-of-two
// size class: pool i serves requests of up to 8 * 2^i bytes, so with the
// default 10 pools everything up to 4096 bytes is pooled.  Larger requests
// get a block of their own from the backing allocator (kept on a list so
// that `release` finds it).  Each block carries an 8-byte header just below
// the address handed out: the 32-bit word there names the pool, or is -1
// for an oversized block.
//
// Requires: `deallocate` takes only blocks of this multipool, once.
//
// Thread safety: none; one thread at a time (see kemma::ConcurrentMultipool).
//
//   kemma::Multipool pool(12, allocator);  // classes 8 .. 16384 bytes
//   void *p = pool.allocate(100);          // from the 128-byte pool
//   pool.deallocate(p);

#include <kemma_oversizedlist.h>

#include <cstddef>

namespace kyrma { class Allocator; }

namespace kemma {

class Pool;

class Multipool {
  public:
    typedef std::size_t size_type;

    static constexpr int k_DEFAULT_NUM_POOLS = 10;
    static constexpr int k_MAX_NUM_POOLS     = 32;
    static constexpr int k_OVERSIZED_MARKER  = -1;

    // Pools for the size classes 8 .. 4096.
    explicit Multipool(kyrma::Allocator *basicAllocator = nullptr);

    // `numPools` (1 to 32) pools for the size classes 8 .. 8 * 2^(numPools -
    // 1).
    explicit Multipool(int numPools, kyrma::Allocator *basicAllocator =
                                                                    nullptr);

    // As above, with each pool taking chunks of `maxChunkSize` bytes of
    // blocks once it holds that many (before, up to 32 blocks each): a
    // multipool holding many megabytes of blocks then takes chunks large
    // enough for huge pages, a small one keeps small chunks (see
    // `kemma::Pool`).  With a maximum given, an oversized
    // block of at least `Pool::k_HUGE_CHUNK_SIZE` bytes (a large array)
    // asks for huge pages behind it too.
    Multipool(int numPools, size_type maxChunkSize,
              kyrma::Allocator *basicAllocator = nullptr);

    // As above, the pools' chunks and the pool array from `chunkAllocator`
    // and the oversized blocks from `basicAllocator` (null: the default):
    // chunks are given back only all at once (`release`, destruction), so
    // they may come from a sequential allocator while oversized
    // blocks come and go one by one.
    Multipool(int               numPools,
              size_type         maxChunkSize,
              kyrma::Allocator *chunkAllocator,
              kyrma::Allocator *basicAllocator);

    Multipool(const Multipool &) = delete;
    Multipool &operator=(const Multipool &) = delete;

    // Releases every block and frees the pool array.
    ~Multipool();

    // Null for 0; else a block of at least `size` bytes, 8-aligned.
    // Propagates the backing allocator's exception.
    void *allocate(size_type size);

    // Gives back `address`, a block of this multipool; null is ignored.
    void deallocate(void *address);

    // Returns every chunk and every oversized block to the backing
    // allocator; the multipool can be used again afterwards.
    void release();

    int numPools() const { return d_numPools; }

    // The largest request served from a pool.
    size_type maxPooledBlockSize() const { return d_maxPooledBlockSize; }

    // The pool that serves `size` (1 .. maxPooledBlockSize()) bytes:
    // ceil(log2(ceil(size / 8))).
    static int poolIndex(size_type size);

  private:
    Pool             *d_pools_p;
    int               d_numPools;
    size_type         d_maxPooledBlockSize;
    kyrma::Allocator *d_blockAllocator_p;
    kyrma::Allocator *d_arrayAllocator_p;
    OversizedList     d_oversized;          // blocks above the pools
    bool              d_largeChunks;        // chunks past 32 blocks: huge pages
};

}  // namespace kemma

#endif
