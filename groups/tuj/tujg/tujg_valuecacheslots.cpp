#include <tujg_valuecacheslots.h>

#include <kemd_manageddatum.h>
#include <kemma_blockgrowth.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <mefma_taggedallocatorutil.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>
#include <typeinfo>

namespace tujg {

namespace {

// Runs of a pool per chunk, at most: a chunk of some tens of kilobytes.
const int k_MAX_RUNS_PER_CHUNK = 256;

static_assert(alignof(kemd::ManagedDatum) <= 8, "pool blocks are 8-aligned");

// How many slots `bytes` holds where it is a whole run of a pool; 0 for any
// other request.
std::size_t pooledSlots(std::size_t bytes, std::size_t alignment)
{
    if (bytes == 0 || bytes % sizeof(kemd::ManagedDatum) != 0
        || alignment > alignof(kemd::ManagedDatum)) {
        return 0;
    }
    const std::size_t slots = bytes / sizeof(kemd::ManagedDatum);
    return slots <= std::size_t(ValueCacheSlots::k_MAX_POOLED_SLOTS) ? slots : 0;
}

// The allocators of a run of nil slots, as a vector's range takes them: a
// slot is made from its allocator in place, and the run's length is
// counted first, so the vector takes exactly its room.
struct NilSlots {
    using iterator_category = std::forward_iterator_tag;
    using value_type        = kyrma::Allocator *;
    using difference_type   = std::ptrdiff_t;
    using pointer           = kyrma::Allocator *const *;
    using reference         = kyrma::Allocator *const &;

    kyrma::Allocator *allocator;
    std::ptrdiff_t    index;

    reference operator*() const { return allocator; }
    NilSlots &operator++()
    {
        ++index;
        return *this;
    }
    NilSlots operator++(int)
    {
        NilSlots before = *this;
        ++index;
        return before;
    }
    bool operator==(const NilSlots &other) const { return index == other.index; }
    bool operator!=(const NilSlots &other) const { return index != other.index; }
};

}  // namespace

ValueCacheSlots::ValueCacheSlots(kyrma::Allocator *basicAllocator)
: d_backing_p(mefma::TaggedAllocatorUtil::allocatorFor(
      kyrma::DefaultAllocator::orDefault(basicAllocator), "valueCache"))
{
}

ValueCacheSlots::~ValueCacheSlots()
{
    for (kemma::Pool *pool : d_pools) {
        if (pool) {
            pool->~Pool();
            d_backing_p->deallocate(pool);
        }
    }
}

void ValueCacheSlots::unsize(RecordTemplate::ValueCache *cache)
{
    // Moved from an empty cache of the same slots: the buffer goes back
    // and none is taken.
    *cache = RecordTemplate::ValueCache(cache->get_allocator());
}

void ValueCacheSlots::size(RecordTemplate::ValueCache *cache, std::size_t slots)
{
    // The slots are made from a run of the one allocator a nil slot made
    // alone takes (the default), looked up once for the run rather than
    // once a slot; the vector is made at its size in place, over the
    // unsized one, which holds neither slots nor room and so has nothing
    // to end.
    kyrma::Allocator *const values = kyrma::DefaultAllocator::instance();
    const RecordTemplate::ValueCache::allocator_type allocator = cache->get_allocator();
    try {
        new (cache) RecordTemplate::ValueCache(NilSlots{values, 0},
                                               NilSlots{values, std::ptrdiff_t(slots)},
                                               allocator);
    }
    catch (...) {
        new (cache) RecordTemplate::ValueCache(allocator);  // unsized still
        throw;
    }
}

kemma::Pool *ValueCacheSlots::makePool(std::size_t slots)
{
    void *memory = d_backing_p->allocate(sizeof(kemma::Pool));
    if (!memory) {
        throw std::bad_alloc();
    }
    d_pools[slots - 1] = new (memory) kemma::Pool(slots * sizeof(kemd::ManagedDatum),
                                                  kemma::BlockGrowth::e_GEOMETRIC,
                                                  k_MAX_RUNS_PER_CHUNK, d_backing_p);
    if (d_expected > 0) {
        d_pools[slots - 1]->reserveCapacity(std::min(d_expected, int(k_MAX_EXPECTED_RUNS)));
    }
    return d_pools[slots - 1];
}

void *ValueCacheSlots::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (const std::size_t slots = pooledSlots(bytes, alignment)) {
        kemma::Pool *pool = d_pools[slots - 1];
        return (pool ? pool : makePool(slots))->allocate();
    }
    void *block = d_backing_p->allocate(bytes);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

void ValueCacheSlots::do_deallocate(void *address, std::size_t bytes, std::size_t alignment)
{
    if (const std::size_t slots = pooledSlots(bytes, alignment)) {
        if (!d_going) {
            d_pools[slots - 1]->deallocate(address);
        }
        return;
    }
    d_backing_p->deallocate(address);
}

bool ValueCacheSlots::do_is_equal(const std::pmr::memory_resource &other) const noexcept
{
    return this == &other;
}

}  // namespace tujg
