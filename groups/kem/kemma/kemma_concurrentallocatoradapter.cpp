/*
 * Forwards both operations to the underlying allocator, each under a guard on the one mutex given
 * at construction.
 */
#include <kemma_concurrentallocatoradapter.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_mutex.h>

namespace kemma {

ConcurrentAllocatorAdapter::ConcurrentAllocatorAdapter(
                                            kyrmt::Mutex     *mutex,
                                            kyrma::Allocator *basicAllocator)
: d_mutex_p(mutex)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ConcurrentAllocatorAdapter::~ConcurrentAllocatorAdapter() = default;

void *ConcurrentAllocatorAdapter::allocate(size_type size)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(d_mutex_p);
    return d_allocator_p->allocate(size);
}

void ConcurrentAllocatorAdapter::deallocate(void *address)
{
    // Code that calls the underlying allocator directly must hold this same mutex, as the adapter
    // orders only the calls made through it.
    kyrmt::LockGuard<kyrmt::Mutex> guard(d_mutex_p);
    d_allocator_p->deallocate(address);
}

}  // namespace kemma
