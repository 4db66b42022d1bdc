/*
 * Stores each block's total size in front of it, so that deallocate can subtract exactly what
 * allocate added.
 */
#include <kvocrashmon/kofl/kofl_countingallocator.h>

#include <kyrma_defaultallocator.h>

#include <cstdint>
#include <new>

namespace kvocrashmon {
namespace kofl {
namespace {

constexpr std::size_t k_HEADER = 8;

}  // close unnamed namespace

CountingAllocator::CountingAllocator(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_numBytesInUse(0)
{
}

CountingAllocator::~CountingAllocator() = default;

void *CountingAllocator::allocate(size_type size)
{
    if (0 == size) {
        return nullptr;
    }
    // The margin of 15 covers rounding and header, so total never exceeds 0x7fffffff and fits an
    // int.
    if (size > size_type(0x7fffffff) - k_HEADER - 7) {
        throw std::bad_alloc();  // the count is 32 bits wide
    }
    const size_type total = ((size + 7) & ~size_type(7)) + k_HEADER;
    char           *block = static_cast<char *>(d_allocator_p->allocate(total));
    *reinterpret_cast<std::uint64_t *>(block) = total;
    // Counted only once the wrapped allocator has succeeded; its exception leaves the count as it
    // was.
    d_numBytesInUse += int(total);
    return block + k_HEADER;
}

void CountingAllocator::deallocate(void *address)
{
    if (!address) {
        return;
    }
    // Steps back to the address the wrapped allocator returned, which is where the size is stored.
    char *block = static_cast<char *>(address) - k_HEADER;
    d_numBytesInUse -= int(*reinterpret_cast<const std::uint64_t *>(block));
    d_allocator_p->deallocate(block);
}

}  // namespace kofl
}  // namespace kvocrashmon
