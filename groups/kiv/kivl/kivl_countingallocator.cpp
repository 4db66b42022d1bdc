/*
 * Puts a header in front of each block to record its charged size, so that deallocation can take
 * the same amount off the count without being told the size.
 */
#include <kivl_countingallocator.h>

#include <kyrma_defaultallocator.h>

namespace {

const kyrma::Allocator::size_type k_HEADER_SIZE = 8;

}  // close unnamed namespace

kivl_CountingAllocator::kivl_CountingAllocator(
                                            kyrma::Allocator *basicAllocator)
: d_numBytes(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kivl_CountingAllocator::~kivl_CountingAllocator() = default;

void *kivl_CountingAllocator::allocate(size_type size)
{
    if (size == 0) {
        return nullptr;
    }
    // Rounds up to a multiple of 8, then adds the header: 9 bytes become 16, plus 8 gives 24.
    const size_type charged = (size + 7) / 8 * 8 + k_HEADER_SIZE;
    char *block = static_cast<char *>(d_allocator_p->allocate(charged));
    if (!block) {
        return nullptr;
    }
    *reinterpret_cast<size_type *>(block) = charged;
    // Counted only after the underlying allocation succeeded, so a failure leaves the count as it
    // was.
    d_numBytes += static_cast<int>(charged);
    return block + k_HEADER_SIZE;
}

void kivl_CountingAllocator::deallocate(void *address)
{
    if (!address) {
        return;
    }
    char *block = static_cast<char *>(address) - k_HEADER_SIZE;
    d_numBytes -= static_cast<int>(*reinterpret_cast<size_type *>(block));
    d_allocator_p->deallocate(block);
}
