/*
 * Requests are split by size and alignment: pooled ones go to the store's fixed pool for the
 * rounded size, the rest to the large allocator. Allocation and release apply the same test and
 * rounding, so a block finds its own pool again only when the caller repeats its size and
 * alignment.
 */
#include <ryhzx_sizeclassresource.h>

#include <ryhzx_allocatorstore.h>

#include <kyrma_defaultallocator.h>

#include <new>

namespace ryhzx {

SizeClassResource::SizeClassResource(AllocatorStore *store, kyrma::Allocator *large)
: d_store_p(store)
, d_large_p(kyrma::DefaultAllocator::orDefault(large))
{
}

void *SizeClassResource::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (!isPooled(bytes, alignment)) {
        return static_cast<std::pmr::memory_resource *>(d_large_p)
            ->allocate(bytes, alignment);
    }
    // A request of 300 bytes asks the 320-byte pool for 320; one of 100 asks for exactly 100.
    void *block = d_store_p->fixedPool(poolSize(bytes))->allocate(poolSize(bytes));
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

void SizeClassResource::do_deallocate(void       *block,
                                      std::size_t bytes,
                                      std::size_t alignment)
{
    if (!isPooled(bytes, alignment)) {
        static_cast<std::pmr::memory_resource *>(d_large_p)
            ->deallocate(block, bytes, alignment);
        return;
    }
    d_store_p->fixedPool(poolSize(bytes))->deallocate(block);
}

// Identity decides: two resources over the same store still compare unequal.
bool SizeClassResource::do_is_equal(const std::pmr::memory_resource &other) const
    noexcept
{
    return this == &other;
}

}  // namespace ryhzx
