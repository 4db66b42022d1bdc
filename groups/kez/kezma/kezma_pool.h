#ifndef INCLUDED_KEZMA_POOL
#define INCLUDED_KEZMA_POOL

// A thread-safe pool of equal-size blocks for objects that the transport
// makes and drops at high rates (channels, pooled buffer chains, request
// records).  Blocks come from chunks taken from a backing allocator; the
// first chunk holds one block and each later chunk twice as many as the one
// before, up to 32.  Blocks go back to a lock-free free list and are reused
// last-freed first; chunks go back to the allocator only when the pool is
// destroyed, the last one obtained first.
//
// Each block is an 8-byte header (a state word that counts the threads
// taking the block) followed by the user area, so the internal block size
// is the larger of block size + 8 and 16, rounded up to a multiple of 8.
// The pool is the transport's face of the base library's
// kemma::ConcurrentPool, which runs exactly that algorithm; what it adds is
// `deleteObject`, so that the pool can be the deleter of the objects it
// holds.
//
// Requires: `deallocate` only addresses that `allocate` of this pool
// returned; destroy the pool only when no caller still needs its blocks
// (objects still in blocks are not destroyed).
//
// Thread safety: `allocate`, `deallocate` and `deleteObject` may run at the
// same time on any threads; only adding a chunk takes a lock.  Construction
// and destruction are not thread-safe.
//
//   kezma_Pool pool(sizeof(Record), allocator);
//   Record *r = new (pool.allocate()) Record();
//   pool.deleteObject(r);   // runs ~Record and gives the block back

#include <kemma_concurrentpool.h>

#include <type_traits>

namespace kyrma { class Allocator; }

class kezma_Pool {
  public:
    enum { MAX_BLOCKS_PER_CHUNK = 32 };

    // A pool of blocks of at least `blockSize` bytes (>= 0) drawn from
    // `basicAllocator` (null: the default allocator).  Takes no memory
    // until the first `allocate`.
    explicit kezma_Pool(int blockSize,
                        kyrma::Allocator *basicAllocator = nullptr);

    kezma_Pool(const kezma_Pool &) = delete;
    kezma_Pool &operator=(const kezma_Pool &) = delete;

    // Returns every chunk to the allocator, the last obtained first.
    ~kezma_Pool();

    // Returns the user area of a free block, 8-byte aligned; never null.  A
    // failure of the backing allocator propagates and leaves the pool as it
    // was (the next chunk is not made larger).
    void *allocate() { return d_pool.allocate(); }

    // Gives back `address`, a user area that `allocate` returned.
    void deallocate(void *address);

    // Destroys `object` and gives its block back; null is ignored.  The
    // object must have been built in a block of this pool (for a
    // polymorphic type, through any of its bases).
    template <class TYPE>
    void deleteObject(const TYPE *object)
    {
        if (!object) {
            return;
        }
        void *address;
        if constexpr (std::is_polymorphic_v<TYPE>) {
            address = const_cast<void *>(dynamic_cast<const void *>(object));
        }
        else {
            address = const_cast<TYPE *>(object);
        }
        object->~TYPE();
        deallocate(address);
    }

    // The block size asked for at construction.
    int blockSize() const { return d_blockSize; }

    // The size of a block with its header.
    int internalBlockSize() const
    {
        return static_cast<int>(d_pool.internalBlockSize());
    }

    // How many blocks the next chunk will hold (read it while no other
    // thread allocates).
    int blocksPerChunk() const { return d_pool.blocksPerChunk(); }

  private:
    int                   d_blockSize;
    kemma::ConcurrentPool d_pool;
};

#endif
