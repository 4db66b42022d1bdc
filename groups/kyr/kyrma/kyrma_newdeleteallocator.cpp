/*
 * Forwards to the global nothrow operator new and to operator delete, with zero sizes and null
 * handled up front.
 */
#include <kyrma_newdeleteallocator.h>

#include <new>

namespace kyrma {

NewDeleteAllocator::~NewDeleteAllocator() = default;

void *NewDeleteAllocator::allocate(size_type size)
{
    return size ? ::operator new(size, std::nothrow) : nullptr;
}

void NewDeleteAllocator::deallocate(void *address)
{
    if (address) {
        ::operator delete(address);
    }
}

}  // namespace kyrma
