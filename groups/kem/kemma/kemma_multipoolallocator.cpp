/*
 * Passes each call unchanged to the one multipool held by value, so size classes, headers and
 * ownership are settled there and this layer only fits it to the virtual allocator interface.
 */
#include <kemma_multipoolallocator.h>

namespace kemma {

MultipoolAllocator::MultipoolAllocator(kyrma::Allocator *basicAllocator)
: d_multipool(basicAllocator)
{
}

MultipoolAllocator::MultipoolAllocator(int               numPools,
                                       kyrma::Allocator *basicAllocator)
: d_multipool(numPools, basicAllocator)
{
}

MultipoolAllocator::MultipoolAllocator(int               numPools,
                                       size_type         maxChunkSize,
                                       kyrma::Allocator *basicAllocator)
: d_multipool(numPools, maxChunkSize, basicAllocator)
{
}

MultipoolAllocator::MultipoolAllocator(int               numPools,
                                       size_type         maxChunkSize,
                                       kyrma::Allocator *chunkAllocator,
                                       kyrma::Allocator *basicAllocator)
: d_multipool(numPools, maxChunkSize, chunkAllocator, basicAllocator)
{
}

// Destroying d_multipool gives back the pooled and oversized blocks and the pool array, so the
// allocators passed in must outlive this object, and blocks still held by callers end with it.
MultipoolAllocator::~MultipoolAllocator() = default;

void *MultipoolAllocator::allocate(size_type size)
{
    return d_multipool.allocate(size);
}

void MultipoolAllocator::deallocate(void *address)
{
    d_multipool.deallocate(address);
}

void MultipoolAllocator::release()
{
    d_multipool.release();
}

}  // namespace kemma
