/*
 * Adapts the multipool to the managed allocator interface by forwarding each call unchanged, so
 * the size classes, locking and thread rules are those of the multipool member.
 */
#include <kemma_concurrentmultipoolallocator.h>

namespace kemma {

ConcurrentMultipoolAllocator::ConcurrentMultipoolAllocator(
                                             kyrma::Allocator *basicAllocator)
: d_multipool(basicAllocator)
{
}

ConcurrentMultipoolAllocator::ConcurrentMultipoolAllocator(
                                             int               numPools,
                                             kyrma::Allocator *basicAllocator)
: d_multipool(numPools, basicAllocator)
{
}

// Destroying the multipool member releases all blocks still outstanding, so users must have
// finished with them by then.
ConcurrentMultipoolAllocator::~ConcurrentMultipoolAllocator() = default;

void *ConcurrentMultipoolAllocator::allocate(size_type size)
{
    return d_multipool.allocate(size);
}

void ConcurrentMultipoolAllocator::deallocate(void *address)
{
    d_multipool.deallocate(address);
}

void ConcurrentMultipoolAllocator::release()
{
    d_multipool.release();
}

}  // namespace kemma
