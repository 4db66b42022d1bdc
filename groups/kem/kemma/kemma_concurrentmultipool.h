#ifndef INCLUDED_KEMMA_CONCURRENTMULTIPOOL
#define INCLUDED_KEMMA_CONCURRENTMULTIPOOL

// The thread-safe form of kemma::Multipool: one kemma::ConcurrentPool per
// power-of-two size class (pool i serves up to 8 * 2^i bytes; 10 pools by
// default), so pooled requests take and give back blocks without locking.
// Larger requests get a block of their own from the backing allocator,
// linked on a list guarded by the multipool's mutex.  The 32-bit word just
// below each address names the pool, or is -1 for an oversized block.
//
// Requires: `deallocate` takes only blocks of this multipool, once; the
// backing allocator is safe to call from several threads (it is called
// under the pools' mutexes and this multipool's).
//
// Thread safety: `allocate` and `deallocate` from any threads at once;
// `release` and destruction only while no other thread uses the multipool.
//
//   kemma::ConcurrentMultipool pool;
//   void *p = pool.allocate(100);   // any thread: the 128-byte pool
//   pool.deallocate(p);             // any thread

#include <kemma_concurrentallocatoradapter.h>
#include <kemma_oversizedlist.h>

#include <kyrmt_mutex.h>

#include <cstddef>

namespace kyrma { class Allocator; }

namespace kemma {

class ConcurrentPool;

class ConcurrentMultipool {
  public:
    typedef std::size_t size_type;

    static constexpr int k_DEFAULT_NUM_POOLS = 10;
    static constexpr int k_MAX_NUM_POOLS     = 32;
    static constexpr int k_OVERSIZED_MARKER  = -1;

    // Pools for the size classes 8 .. 4096.
    explicit ConcurrentMultipool(kyrma::Allocator *basicAllocator = nullptr);

    // `numPools` (1 to 32) pools for the classes 8 .. 8 * 2^(numPools - 1).
    explicit ConcurrentMultipool(int               numPools,
                                 kyrma::Allocator *basicAllocator = nullptr);

    ConcurrentMultipool(const ConcurrentMultipool &) = delete;
    ConcurrentMultipool &operator=(const ConcurrentMultipool &) = delete;

    // Releases every block and frees the pool array.
    ~ConcurrentMultipool();

    // Null for 0; else a block of at least `size` bytes, 8-aligned.
    // Propagates the backing allocator's exception.
    void *allocate(size_type size);

    // Gives back `address`, a block of this multipool; null is ignored.
    void deallocate(void *address);

    // Returns every chunk and every oversized block to the backing
    // allocator; usable again afterwards.  Not while other threads use it.
    void release();

    int numPools() const { return d_numPools; }

    // The largest request served from a pool.
    size_type maxPooledBlockSize() const { return d_maxPooledBlockSize; }

  private:
    ConcurrentPool             *d_pools_p;
    int                         d_numPools;
    size_type                   d_maxPooledBlockSize;
    kyrma::Allocator           *d_blockAllocator_p;
    kyrmt::Mutex                d_mutex;           // guards the oversized list
    ConcurrentAllocatorAdapter  d_arrayAllocator;  // block allocator, locked
    OversizedList               d_oversized;       // blocks above the pools
};

}  // namespace kemma

#endif
