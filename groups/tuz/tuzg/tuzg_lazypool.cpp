/*
 * Builds a multipool in raw storage on the first non-empty request and forwards blocks to it from
 * then on, taking both from one underlying allocator.
 */
#include <tuzg_lazypool.h>

#include <kemma_multipoolallocator.h>

#include <kyrma_defaultallocator.h>

#include <new>

namespace tuzg {

LazyPool::LazyPool(int numPools, kyrma::Allocator *basicAllocator)
: d_pool_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_numPools(numPools)
{
}

LazyPool::~LazyPool()
{
    if (d_pool_p) {
        // Placement new made the pool, so its destructor runs by hand before the storage goes
        // back.
        d_pool_p->~MultipoolAllocator();
        d_allocator_p->deallocate(d_pool_p);
    }
}

void *LazyPool::allocate(size_type size)
{
    if (size == 0) {
        return nullptr;
    }
    if (!d_pool_p) {
        void *place = d_allocator_p->allocate(sizeof(kemma::MultipoolAllocator));
        if (!place) {
            throw std::bad_alloc();
        }
        try {
            d_pool_p = new (place) kemma::MultipoolAllocator(d_numPools, d_allocator_p);
        }
        catch (...) {
            // d_pool_p is still null here, so returning the storage lets a later call start
            // afresh.
            d_allocator_p->deallocate(place);
            throw;
        }
    }
    return d_pool_p->allocate(size);
}

void LazyPool::deallocate(void *address)
{
    if (address && d_pool_p) {
        d_pool_p->deallocate(address);
    }
}

}  // namespace tuzg
