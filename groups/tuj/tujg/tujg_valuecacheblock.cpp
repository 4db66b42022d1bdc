#include <tujg_valuecacheblock.h>

#include <kemd_manageddatum.h>
#include <kemma_blockgrowth.h>
#include <kemma_pool.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <memory_resource>
#include <new>
#include <optional>

namespace tujg {

namespace {

typedef RecordTemplate::ValueCache ValueCache;

// What `holdsSlotsInline` asks of a cache's resource, whatever its room.
class SlotRoom : public std::pmr::memory_resource {
  public:
    virtual bool owns(const void *address) const = 0;
};

// Room for `N` slots beside the vector: its first buffer that fits is
// served here, everything else by `upstream`.
template <std::size_t N>
class InlineSlots final : public SlotRoom {
  public:
    explicit InlineSlots(std::pmr::memory_resource *upstream)
    : d_upstream_p(upstream)
    {}

    InlineSlots(const InlineSlots &)            = delete;
    InlineSlots &operator=(const InlineSlots &) = delete;

    bool owns(const void *address) const override { return address == d_room; }

  private:
    void *do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        if (!d_used && bytes <= sizeof d_room && alignment <= alignof(kemd::ManagedDatum)) {
            d_used = true;
            return d_room;
        }
        return d_upstream_p->allocate(bytes, alignment);
    }

    void do_deallocate(void *address, std::size_t bytes, std::size_t alignment) override
    {
        if (address == d_room) {
            d_used = false;
            return;
        }
        d_upstream_p->deallocate(address, bytes, alignment);
    }

    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override
    {
        return this == &other;
    }

    std::pmr::memory_resource *d_upstream_p;
    bool                       d_used = false;
    alignas(kemd::ManagedDatum) unsigned char d_room[N * sizeof(kemd::ManagedDatum)];
};

// The room comes first: it outlives the vector that takes from it.  The
// vector is made with its `size` nil slots at once: the same slots, buffer
// and capacity as a resize of an empty one gives, without the resize's
// tests and moves (every row shown makes one).
template <std::size_t N>
struct Block {
    InlineSlots<N> room;
    ValueCache     cache;

    Block(std::pmr::memory_resource *upstream, std::size_t size)
    : room(upstream)
    , cache(size, &room)
    {}
};

template <std::size_t N>
std::shared_ptr<ValueCache> makeIn(std::size_t size, kyrma::Allocator *allocator)
{
    std::shared_ptr<Block<N>> block = std::allocate_shared<Block<N>>(
        std::pmr::polymorphic_allocator<Block<N>>(allocator), allocator, size);
    ValueCache *cache = &block->cache;
    return std::shared_ptr<ValueCache>(std::move(block), cache);
}


// Room for a pooled cache's block: the shared count (its table pointer,
// two counts and the allocator) beside `Block<8>`; a standard library whose
// count is larger takes the backing allocator's blocks instead (the same
// caches, unpooled).
const std::size_t k_POOLED_BLOCK_BYTES = sizeof(Block<8>) + 4 * sizeof(void *);

// Blocks of a pooled cache per chunk, at most: a chunk of a few dozen
// kilobytes.
const int k_MAX_BLOCKS_PER_CHUNK = 128;

}  // namespace

// A pool's caches all have one size, mostly (a template's, one slot a
// node): the first pooled size below the most gets blocks of exactly its
// room from a pool of its own, so that a row's cache is no larger than its
// slots need; every other pooled size takes the room of the most.
struct ValueCacheBlock::Pool::Store {
    Store(kyrma::Allocator *backingAllocator, kyrma::Allocator *ownAllocator)
    : backing(backingAllocator)
    , own(ownAllocator)
    , blocks(k_POOLED_BLOCK_BYTES, kemma::BlockGrowth::e_GEOMETRIC, k_MAX_BLOCKS_PER_CHUNK,
             backingAllocator)
    {}

    // A block of `bytes` bytes for the exact size's caches, their pool made
    // by the first.
    void *takeExact(std::size_t bytes)
    {
        if (!exact) {
            exact.emplace(bytes, kemma::BlockGrowth::e_GEOMETRIC, k_MAX_BLOCKS_PER_CHUNK,
                          backing);
        }
        void *block = exact->allocate();
        ++live;
        return block;
    }

    void giveExact(void *block)
    {
        exact->deallocate(block);
        release();
    }

    // A block of `bytes` bytes: the pool's when it fits.
    void *take(std::size_t bytes)
    {
        if (bytes > blocks.blockSize()) {
            void *block = backing->allocate(bytes);
            if (!block) {
                throw std::bad_alloc();
            }
            return block;
        }
        void *block = blocks.allocate();
        ++live;
        return block;
    }

    // Gives back a block of `take(bytes)`.  The last block of the pool
    // returns every chunk, and ends the store once its owner is gone.
    void give(void *block, std::size_t bytes)
    {
        if (bytes > blocks.blockSize()) {
            backing->deallocate(block);
            return;
        }
        blocks.deallocate(block);
        release();
    }

    // One block fewer out: the last returns every chunk.
    void release()
    {
        if (--live == 0) {
            blocks.release();
            if (exact) {
                exact->release();
            }
            if (!owned) {
                destroy();
            }
        }
    }

    // The owner lets go: the store ends with its last block.
    void disown()
    {
        owned = false;
        if (live == 0) {
            destroy();
        }
    }

    void destroy()
    {
        kyrma::Allocator *allocator = own;
        this->~Store();
        allocator->deallocate(this);
    }

    kyrma::Allocator *backing;
    kyrma::Allocator *own;
    kemma::Pool       blocks;
    // The pool of the exact size's blocks, once a cache of it is made.
    std::optional<kemma::Pool> exact;
    std::size_t       exactSlots = 0;    // that size, 0 before the first
    std::size_t       live  = 0;         // blocks of the pools out
    bool              owned = true;      // the pool still holds the store
};

namespace {

// The allocator of a pooled cache's shared block: the store's blocks, of
// the exact size's pool when `EXACT`.
template <class TYPE, bool EXACT = false>
struct StoreAllocator {
    typedef TYPE value_type;

    template <class OTHER>
    struct rebind {
        typedef StoreAllocator<OTHER, EXACT> other;
    };

    explicit StoreAllocator(ValueCacheBlock::Pool::Store *s)
    : store(s)
    {}

    template <class OTHER>
    StoreAllocator(const StoreAllocator<OTHER, EXACT> &other)
    : store(other.store)
    {}

    TYPE *allocate(std::size_t n)
    {
        static_assert(alignof(TYPE) <= 8, "pool blocks are 8-aligned");
        return static_cast<TYPE *>(EXACT ? store->takeExact(n * sizeof(TYPE))
                                         : store->take(n * sizeof(TYPE)));
    }

    void deallocate(TYPE *block, std::size_t n)
    {
        if (EXACT) {
            store->giveExact(block);
            return;
        }
        store->give(block, n * sizeof(TYPE));
    }

    template <class OTHER>
    bool operator==(const StoreAllocator<OTHER, EXACT> &other) const
    {
        return store == other.store;
    }

    template <class OTHER>
    bool operator!=(const StoreAllocator<OTHER, EXACT> &other) const
    {
        return store != other.store;
    }

    ValueCacheBlock::Pool::Store *store;
};

// Flattened: the vector's constructor, one type for every room, is
// otherwise called out of line from each.
template <std::size_t N, bool EXACT>
[[gnu::flatten]] std::shared_ptr<ValueCache> makePooled(std::size_t size, ValueCacheBlock::Pool::Store *store)
{
    std::shared_ptr<Block<N>> block = std::allocate_shared<Block<N>>(
        StoreAllocator<Block<N>, EXACT>(store), store->backing, size);
    ValueCache *cache = &block->cache;
    return std::shared_ptr<ValueCache>(std::move(block), cache);
}

// `makePooled` of a cache of the exact size `size` (1 to 7).
std::shared_ptr<ValueCache> makeExact(std::size_t size, ValueCacheBlock::Pool::Store *store)
{
    switch (size) {
      case 1: return makePooled<1, true>(size, store);
      case 2: return makePooled<2, true>(size, store);
      case 3: return makePooled<3, true>(size, store);
      case 4: return makePooled<4, true>(size, store);
      case 5: return makePooled<5, true>(size, store);
      case 6: return makePooled<6, true>(size, store);
      default: return makePooled<7, true>(size, store);
    }
}

}  // namespace

ValueCacheBlock::Pool::Pool(kyrma::Allocator *backing, kyrma::Allocator *basicAllocator)
: d_backing_p(backing)
{
    kyrma::Allocator *own = kyrma::DefaultAllocator::orDefault(basicAllocator);
    void             *memory = own->allocate(sizeof(Store));
    if (!memory) {
        throw std::bad_alloc();
    }
    d_store_p = new (memory) Store(backing, own);
}

ValueCacheBlock::Pool::~Pool() { d_store_p->disown(); }

std::shared_ptr<RecordTemplate::ValueCache> ValueCacheBlock::make(std::size_t size, Pool *pool)
{
    Pool::Store *store = pool->d_store_p;
    if (size > std::size_t(k_MAX_POOLED_SLOTS)) {
        return make(size, store->backing);
    }
    if (store->exactSlots == 0 && size > 0 && size < std::size_t(k_MAX_POOLED_SLOTS)) {
        store->exactSlots = size;
    }
    if (size == store->exactSlots) {
        return makeExact(size, store);
    }
    return makePooled<8, false>(size, store);
}

std::shared_ptr<RecordTemplate::ValueCache> ValueCacheBlock::make(std::size_t       size,
                                                                  kyrma::Allocator *allocator)
{
    if (size <= 8) {
        return makeIn<8>(size, allocator);
    }
    if (size <= std::size_t(k_MAX_INLINE_SLOTS)) {
        return makeIn<k_MAX_INLINE_SLOTS>(size, allocator);
    }
    std::shared_ptr<ValueCache> cache =
        std::allocate_shared<ValueCache>(std::pmr::polymorphic_allocator<ValueCache>(allocator));
    cache->resize(size);
    return cache;
}

bool ValueCacheBlock::holdsSlotsInline(const RecordTemplate::ValueCache &cache)
{
    const auto *room = dynamic_cast<const SlotRoom *>(cache.get_allocator().resource());
    return room && room->owns(cache.data());
}

}  // namespace tujg
