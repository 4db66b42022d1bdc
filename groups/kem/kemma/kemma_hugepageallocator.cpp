/*
 * Routes pmr requests by size to one underlying allocator, either unchanged or enlarged to whole
 * huge pages. No record is kept of which way a block went: freeing repeats the size test and the
 * rounding to arrive at the arguments used when allocating.
 */
#include <kemma_hugepageallocator.h>

#include <kemma_hugepageutil.h>

#include <kyrma_defaultallocator.h>

namespace kemma {

HugePageAllocator::HugePageAllocator(size_type threshold, kyrma::Allocator *basicAllocator)
: d_threshold(threshold)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

HugePageAllocator::~HugePageAllocator() = default;

void *HugePageAllocator::allocate(size_type size)
{
    return d_allocator_p->allocate(size);
}

void HugePageAllocator::deallocate(void *address)
{
    d_allocator_p->deallocate(address);
}

HugePageAllocator::size_type HugePageAllocator::largeSize(size_type bytes)
{
    return HugePageUtil::roundUp(bytes);
}

void *HugePageAllocator::do_allocate(std::size_t bytes, std::size_t alignment)
{
    // The pmr interface carries the alignment along, for which the one-argument `allocate` has no
    // parameter.
    std::pmr::memory_resource *underlying = d_allocator_p;
    if (!isLarge(bytes)) {
        return underlying->allocate(bytes, alignment);
    }
    // The whole block on huge pages: aligned to one and a whole number of
    // them, the advice given before anything is written there.
    const std::size_t size  = largeSize(bytes);
    void *const       block = underlying->allocate(size, HugePageUtil::k_HUGE_PAGE);
    HugePageUtil::advise(block, size);
    return block;
}

void HugePageAllocator::do_deallocate(void *p, std::size_t bytes, std::size_t alignment)
{
    std::pmr::memory_resource *underlying = d_allocator_p;
    // `bytes` must be the size first requested: with a threshold of 1048576, a block of that size
    // freed as 1048575 would go back with the wrong size and alignment.
    if (!isLarge(bytes)) {
        underlying->deallocate(p, bytes, alignment);
        return;
    }
    underlying->deallocate(p, largeSize(bytes), HugePageUtil::k_HUGE_PAGE);
}

}  // namespace kemma
