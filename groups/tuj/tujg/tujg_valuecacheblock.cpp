#include <tujg_valuecacheblock.h>

#include <kemd_manageddatum.h>
#include <kyrma_allocator.h>

#include <memory_resource>

namespace tujg {

namespace {

typedef RecordTemplate::ValueCache ValueCache;

// Room for `N` slots beside the vector: its first buffer that fits is
// served here, everything else by `upstream`.
template <std::size_t N>
class InlineSlots final : public std::pmr::memory_resource {
  public:
    explicit InlineSlots(std::pmr::memory_resource *upstream)
    : d_upstream_p(upstream)
    {}

    InlineSlots(const InlineSlots &)            = delete;
    InlineSlots &operator=(const InlineSlots &) = delete;

    bool owns(const void *address) const { return address == d_room; }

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

// The room comes first: it outlives the vector that takes from it.
template <std::size_t N>
struct Block {
    InlineSlots<N> room;
    ValueCache     cache;

    explicit Block(std::pmr::memory_resource *upstream)
    : room(upstream)
    , cache(&room)
    {}
};

template <std::size_t N>
std::shared_ptr<ValueCache> makeIn(std::size_t size, kyrma::Allocator *allocator)
{
    std::shared_ptr<Block<N>> block = std::allocate_shared<Block<N>>(
        std::pmr::polymorphic_allocator<Block<N>>(allocator), allocator);
    ValueCache *cache = &block->cache;
    cache->resize(size);
    return std::shared_ptr<ValueCache>(std::move(block), cache);
}

template <std::size_t N>
bool inRoom(const ValueCache &cache)
{
    const auto *room = dynamic_cast<const InlineSlots<N> *>(cache.get_allocator().resource());
    return room && room->owns(cache.data());
}

}  // namespace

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
    return inRoom<8>(cache) || inRoom<k_MAX_INLINE_SLOTS>(cache);
}

}  // namespace tujg
