/*
 * Forwards to malloc and free, turning a failed malloc into an exception.
 */
#include <kyrma_mallocfreeallocator.h>

#include <cstdlib>
#include <new>

namespace kyrma {

MallocFreeAllocator::~MallocFreeAllocator() = default;

void *MallocFreeAllocator::allocate(size_type size)
{
    // malloc(0) may itself return null, which the check below would mistake for exhaustion.
    if (!size) {
        return nullptr;
    }
    void *block = std::malloc(size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

void MallocFreeAllocator::deallocate(void *address)
{
    std::free(address);
}

}  // namespace kyrma
