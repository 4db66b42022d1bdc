/*
 * Refuses every non-empty request by throwing, so no block exists that deallocate or release would
 * have to return.
 */
#include <mefma_nullallocator.h>

#include <new>

namespace mefma {

NullAllocator::~NullAllocator() = default;

void *NullAllocator::allocate(size_type size)
{
    if (0 == size) {
        return nullptr;
    }
    throw std::bad_alloc();
}

void NullAllocator::deallocate(void *)
{
}

void NullAllocator::release()
{
}

}  // namespace mefma
