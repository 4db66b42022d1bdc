/*
 * Hands out allocators by block size or by name, making each at its first request and keeping it
 * until the store is destroyed. `makePool` fills the two vectors indexed by size, and `namedPool`
 * fills the map. With pooling on, an entry is a `PooledAllocator` built in memory of the base
 * allocator; with pooling off, it is the upstream itself. The constructor reads the switch into
 * `d_pooling`, and the destructor uses it to tell owned entries from borrowed ones, so it must
 * keep its value for the store's whole life.
 */
#include <ryhzx_allocatorstore.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ryhzx {
kyrma::Allocator *AllocatorStore::tagged(kyrma::Allocator *allocator,
                                         const char       *tag,
                                         int               level)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag, level));
}

                            // ---------------
                            // PooledAllocator
                            // ---------------

PooledAllocator::PooledAllocator(kyrma::Allocator *upstream)
: d_upstream_p(kyrma::DefaultAllocator::orDefault(upstream))
, d_blockSize(0)
{
}

PooledAllocator::~PooledAllocator() = default;

void *PooledAllocator::allocate(size_type size)
{
    // Comes before the pool is made, so that a request for 0 bytes does not become the block size.
    if (size == 0) {
        return nullptr;
    }
    if (!d_pool) {
        d_pool.emplace(size, d_upstream_p);
        d_blockSize = size;
    }
    // After a first request for 24 bytes, one for 16 gets a 24-byte block, but one for 32 would
    // not fit and breaks the precondition.
    KYRS_ASSERT(size <= d_blockSize);
    return d_pool->allocate();
}

void PooledAllocator::deallocate(void *address)
{
    // A non-null address must come from `allocate`, which has made `d_pool` by then; the pool is
    // not checked again here.
    if (address) {
        d_pool->deallocate(address);
    }
}

                            // --------------
                            // AllocatorStore
                            // --------------

struct AllocatorStore::NamedPools {
    // Looks names up as views, without making a key string.
    struct Hash {
        // Lookup by view needs both the hash and the equality to be transparent, which is why the
        // map also uses `std::equal_to<>`.
        typedef void is_transparent;
        std::size_t operator()(std::string_view name) const
        {
            return std::hash<std::string_view>()(name);
        }
    };

    explicit NamedPools(kyrma::Allocator *allocator)
    : d_allocator_p(allocator)
    , d_map(1, Hash(), std::equal_to<>(), allocator)
    {
        d_map.max_load_factor(1.0);
    }

    // Kept for the store's destructor, which gives this object's own block back to it.
    kyrma::Allocator *d_allocator_p;
    std::pmr::unordered_map<std::pmr::string, kyrma::Allocator *, Hash,
                            std::equal_to<>>
        d_map;
};

bool AllocatorStore::poolingEnabledFromText(const char *text)
{
    return !(text && std::strcmp(text, "disable") == 0);
}

bool AllocatorStore::poolingEnabled()
{
    return poolingEnabledFromText(std::getenv("RYH_MEMORY_POOLS"));
}

// Members are initialised in the order of their declaration, so `d_allocator_p` is already set
// when the `tagged` calls read it.
AllocatorStore::AllocatorStore(kyrma::Allocator *basicAllocator)
: d_pooling(poolingEnabled())
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_variableSize_p(tagged(d_allocator_p, "variable_size_alloc"))
, d_fixedSize_p(tagged(d_allocator_p, "fixed_size_alloc"))
, d_shared_p(tagged(d_allocator_p, "shared_alloc"))
, d_pooled_p(tagged(d_allocator_p, "pooled_alloc"))
, d_sharedPools(tagged(d_allocator_p, "shared_container"))
, d_fixedPools(tagged(d_allocator_p, "fixed_container"))
, d_namedPools_p(nullptr)
{
    kyrma::Allocator *mapAllocator = tagged(d_allocator_p, "pooled_container");
    void             *block        = mapAllocator->allocate(sizeof(NamedPools));
    if (!block) {
        throw std::bad_alloc();
    }
    d_namedPools_p = ::new (block) NamedPools(mapAllocator);
}

AllocatorStore::~AllocatorStore()
{
    // Null entries are gaps in the size vectors. With pooling off the entries are upstream
    // allocators that the store does not own, so they are left alone.
    const auto destroy = [this](kyrma::Allocator *pool) {
        if (pool && d_pooling) {
            pool->~Allocator();
            d_allocator_p->deallocate(pool);
        }
    };
    for (kyrma::Allocator *pool : d_sharedPools) {
        destroy(pool);
    }
    for (kyrma::Allocator *pool : d_fixedPools) {
        destroy(pool);
    }
    for (auto &entry : d_namedPools_p->d_map) {
        destroy(entry.second);
    }
    // Read before the destructor call, since the member is gone afterwards.
    kyrma::Allocator *mapAllocator = d_namedPools_p->d_allocator_p;
    d_namedPools_p->~NamedPools();
    mapAllocator->deallocate(d_namedPools_p);
}

kyrma::Allocator *AllocatorStore::newPooledAllocator(kyrma::Allocator *upstream)
{
    void *block = d_allocator_p->allocate(sizeof(PooledAllocator));
    if (!block) {
        throw std::bad_alloc();
    }
    return ::new (block) PooledAllocator(upstream);
}

kyrma::Allocator *AllocatorStore::makePool(Pools            *pools,
                                           std::size_t       size,
                                           kyrma::Allocator *upstream)
{
    // The size is the index itself: a first request for 24 makes 25 entries, with 0 to 23 left
    // null until they are asked for.
    if (pools->size() <= size) {
        pools->resize(size + 1, nullptr);
    }
    // The reference is taken after the resize, which may move the elements. If making the pool
    // throws, the entry stays null and a later call tries again.
    kyrma::Allocator *&entry = (*pools)[size];
    if (!entry) {
        entry = d_pooling ? newPooledAllocator(upstream) : upstream;
    }
    return entry;
}

kyrma::Allocator *AllocatorStore::sharedPool(std::size_t size, const char *tag)
{
    kyrma::Allocator *pool =
        size < d_sharedPools.size() && d_sharedPools[size]
            ? d_sharedPools[size]
            : makePool(&d_sharedPools, size, d_shared_p);
    if (tag) {
        // The tagged view is not stored: the pool stays the entry.
        return tagged(pool, tag, 3);
    }
    return pool;
}

kyrma::Allocator *AllocatorStore::namedPool(const char *name)
{
    auto &map   = d_namedPools_p->d_map;
    auto  found = map.find(std::string_view(name));
    if (found != map.end()) {
        return found->second;
    }
    kyrma::Allocator *upstream = tagged(d_allocator_p, name);
    kyrma::Allocator *pool = d_pooling ? newPooledAllocator(upstream) : upstream;
    // Until the map holds the pool nothing else would destroy it, so a failed insertion undoes
    // `newPooledAllocator` by hand. With pooling off there is nothing to undo.
    try {
        map.emplace(name, pool);
    }
    catch (...) {
        if (d_pooling) {
            pool->~Allocator();
            d_allocator_p->deallocate(pool);
        }
        throw;
    }
    return pool;
}

}  // namespace ryhzx
