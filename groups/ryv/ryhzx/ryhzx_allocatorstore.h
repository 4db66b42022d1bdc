#ifndef INCLUDED_RYHZX_ALLOCATORSTORE
#define INCLUDED_RYHZX_ALLOCATORSTORE

// The size-class pools of a worksheet runtime.  Evaluation allocates small
// objects at a high rate (strings, their records, shared-pointer blocks,
// node payloads); the store hands out one free-list pool per block size
// (`fixedPool` for plain blocks, `sharedPool` for shared representations)
// and one per name (`namedPool`), each made on first use, so that steady
// recomputation never reaches the general heap.
//
// Pooling is on unless the environment variable "RYH_MEMORY_POOLS" holds
// exactly "disable" when the store is made: then every pool is the tagged
// upstream allocator itself.  The upstreams are the base allocator tagged
// "variable_size_alloc", "fixed_size_alloc" (of the fixed pools),
// "shared_alloc" (of the shared pools) and "pooled_alloc".
//
// `PooledAllocator` is the pool of one block size: the size of its first
// allocation, served from then on whatever is asked (it must only ever be
// asked for that size or less, which the store's indexing by size
// guarantees).
//
// Requires: the store outlives every block of its pools; blocks go back to
// the pool they came from.  Thread safety: one thread (the runtime's).
//
//   ryhzx::AllocatorStore store(allocator);
//   kyrma::Allocator *pool = store.fixedPool(32);
//   void *block = pool->allocate(32);  pool->deallocate(block);

#include <kemma_pool.h>
#include <kyrma_allocator.h>

#include <cstddef>
#include <memory_resource>
#include <optional>
#include <vector>

namespace ryhzx {

class PooledAllocator final : public kyrma::Allocator {
  public:
    // Blocks from chunks of `upstream` (null: the default allocator).
    explicit PooledAllocator(kyrma::Allocator *upstream = nullptr);
    PooledAllocator(const PooledAllocator &)            = delete;
    PooledAllocator &operator=(const PooledAllocator &) = delete;

    // Returns every chunk to the upstream allocator.
    ~PooledAllocator() override;

    // A block of the block size, which the first call sets to `size`; null
    // for 0.  Propagates the upstream's exception.
    void *allocate(size_type size) override;

    // Puts `address` (null: ignored) back on the free list.
    void deallocate(void *address) override;

    // 0 until the first allocation.
    size_type blockSize() const { return d_blockSize; }

    kyrma::Allocator *upstream() const { return d_upstream_p; }

  private:
    kyrma::Allocator          *d_upstream_p;
    size_type                  d_blockSize;
    std::optional<kemma::Pool> d_pool;
};

class AllocatorStore {
  public:
    // The store over `basicAllocator` (null: the default allocator),
    // reading the pooling switch now.
    explicit AllocatorStore(kyrma::Allocator *basicAllocator = nullptr);
    AllocatorStore(const AllocatorStore &)            = delete;
    AllocatorStore &operator=(const AllocatorStore &) = delete;

    // Destroys every pool it made (with pooling on).
    ~AllocatorStore();

    // The pool for blocks of `size` bytes, over "fixed_size_alloc".
    kyrma::Allocator *fixedPool(std::size_t size)
    {
        if (size < d_fixedPools.size() && d_fixedPools[size]) {
            return d_fixedPools[size];
        }
        return makePool(&d_fixedPools, size, d_fixedSize_p);
    }

    // The pool for shared representations of `size` bytes, over
    // "shared_alloc"; with a `tag` (may be null) and tagging at verbosity 3
    // or more, that pool's allocator for the tag instead.
    kyrma::Allocator *sharedPool(std::size_t size, const char *tag);

    // The pool of `name` (a static text): the base allocator tagged with
    // the name, pooled when pooling is on.
    kyrma::Allocator *namedPool(const char *name);

    // The switch the environment gives now: false only when
    // "RYH_MEMORY_POOLS" is exactly "disable".
    static bool poolingEnabled();

    // The switch for the variable's text `text` (null: unset).
    static bool poolingEnabledFromText(const char *text);

    // `allocator`'s allocator for `tag` under tagged allocation at `level`
    // (`mefma::TaggedAllocatorUtil::allocatorFor`), the default allocator
    // when that is null.
    static kyrma::Allocator *tagged(kyrma::Allocator *allocator,
                                    const char       *tag,
                                    int               level = 1);

    // The switch this store read.
    bool isPooling() const { return d_pooling; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // "variable_size_alloc" and "pooled_alloc", for the store's users.
    kyrma::Allocator *variableSizeAllocator() const { return d_variableSize_p; }
    kyrma::Allocator *pooledAllocator() const { return d_pooled_p; }

  private:
    struct NamedPools;
    typedef std::pmr::vector<kyrma::Allocator *> Pools;

    // Makes the entry of `size` in `*pools` over `upstream` and returns it.
    kyrma::Allocator *makePool(Pools            *pools,
                               std::size_t       size,
                               kyrma::Allocator *upstream);

    // A new pooled allocator over `upstream`, in the base allocator.
    kyrma::Allocator *newPooledAllocator(kyrma::Allocator *upstream);

    bool              d_pooling;
    kyrma::Allocator *d_allocator_p;
    kyrma::Allocator *d_variableSize_p;
    kyrma::Allocator *d_fixedSize_p;
    kyrma::Allocator *d_shared_p;
    kyrma::Allocator *d_pooled_p;
    Pools             d_sharedPools;
    Pools             d_fixedPools;
    NamedPools       *d_namedPools_p;
};

}  // namespace ryhzx

#endif
