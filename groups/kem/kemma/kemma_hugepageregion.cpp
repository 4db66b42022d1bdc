/*
 * Places large enough pmr requests in one preallocated stretch of huge pages and sends the rest to
 * the underlying allocator. A request is rounded to granules, then cut from the first free range
 * that holds it; freeing rounds the same size again and merges the space into the list. The
 * address alone decides where a freed block goes, so a large block that did not fit finds its way
 * back too. The free list stays sorted by offset, which the merging relies on.
 */
#include <kemma_hugepageregion.h>

#include <kemma_hugepageutil.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace kemma {

HugePageRegion::HugePageRegion(size_type         capacity,
                               size_type         threshold,
                               kyrma::Allocator *basicAllocator)
: d_capacity(HugePageUtil::roundUp(capacity))
, d_threshold(std::max<size_type>(threshold, 1))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_free(d_allocator_p)
{
    if (d_capacity == 0) {
        return;
    }
    std::pmr::memory_resource *underlying = d_allocator_p;
    d_region = static_cast<char *>(underlying->allocate(d_capacity, HugePageUtil::k_HUGE_PAGE));
    // Advised before anything is written there, so the first touch of each
    // page already takes a huge one.
    HugePageUtil::advise(d_region, d_capacity);
    d_free.push_back(Range{0, d_capacity});
}

HugePageRegion::~HugePageRegion()
{
    if (d_region) {
        std::pmr::memory_resource *underlying = d_allocator_p;
        underlying->deallocate(d_region, d_capacity, HugePageUtil::k_HUGE_PAGE);
    }
}

void *HugePageRegion::allocate(size_type size)
{
    return d_allocator_p->allocate(size);
}

void HugePageRegion::deallocate(void *address)
{
    d_allocator_p->deallocate(address);
}

bool HugePageRegion::contains(const void *address) const
{
    const char *p = static_cast<const char *>(address);
    return d_region && p >= d_region && p < d_region + d_capacity;
}

HugePageRegion::size_type HugePageRegion::granules(size_type bytes)
{
    // Works because the granule is a power of two: 100 + 63 = 163, and clearing the low six bits
    // gives 128.
    return (bytes + k_GRANULE - 1) & ~(k_GRANULE - 1);
}

std::ptrdiff_t HugePageRegion::take(size_type size)
{
    for (auto range = d_free.begin(); range != d_free.end(); ++range) {
        if (range->size >= size) {
            const size_type offset = range->offset;
            // Cutting from the front keeps the list sorted: {0, 256} less 64 becomes {64, 192}. An
            // emptied range is erased, so no range has size 0.
            range->offset += size;
            range->size -= size;
            if (range->size == 0) {
                d_free.erase(range);
            }
            return std::ptrdiff_t(offset);
        }
    }
    return -1;
}

void HugePageRegion::giveBack(size_type offset, size_type size)
{
    // `next` is the first free range after the block, so only it and the one before it can touch
    // the block.
    auto next = std::lower_bound(
        d_free.begin(), d_free.end(), offset,
        [](const Range &range, size_type at) { return range.offset < at; });
    const bool joinsNext = next != d_free.end() && offset + size == next->offset;
    if (next != d_free.begin()) {
        auto previous = std::prev(next);
        if (previous->offset + previous->size == offset) {
            previous->size += size;
            // The block closes the gap between two ranges: freeing [64, 128) between {0, 64} and
            // {128, 64} leaves {0, 192}.
            if (joinsNext) {
                previous->size += next->size;
                d_free.erase(next);
            }
            return;
        }
    }
    if (joinsNext) {
        next->offset = offset;
        next->size += size;
        return;
    }
    d_free.insert(next, Range{offset, size});
}

void *HugePageRegion::do_allocate(std::size_t bytes, std::size_t alignment)
{
    // Offsets are multiples of 64 from a huge-page boundary, which guarantees no stricter
    // alignment than the granule.
    if (bytes >= d_threshold && alignment <= k_GRANULE) {
        const size_type      size   = granules(bytes);
        const std::ptrdiff_t offset = take(size);
        if (offset >= 0) {
            d_inUse += size;
            return d_region + offset;
        }
    }
    std::pmr::memory_resource *underlying = d_allocator_p;
    return underlying->allocate(bytes, alignment);
}

void HugePageRegion::do_deallocate(void *p, std::size_t bytes, std::size_t alignment)
{
    if (contains(p)) {
        // `bytes` must be the size given at allocation, since no size is stored with the block.
        const size_type size = granules(bytes);
        d_inUse -= size;
        giveBack(size_type(static_cast<char *>(p) - d_region), size);
        return;
    }
    std::pmr::memory_resource *underlying = d_allocator_p;
    underlying->deallocate(p, bytes, alignment);
}

}  // namespace kemma
