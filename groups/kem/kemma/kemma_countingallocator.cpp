/*
 * Forwards to a backing allocator and stores each requested size just below the returned address,
 * so that deallocate subtracts exactly what allocate added.
 */
#include <kemma_countingallocator.h>

#include <kyrma_defaultallocator.h>

namespace kemma {
namespace {

const std::size_t k_COUNT_HEADER_SIZE = 8;

}  // close unnamed namespace

CountingAllocator::CountingAllocator(kyrma::Allocator *basicAllocator)
: d_bytesInUse(0)
, d_bytesTotal(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

CountingAllocator::~CountingAllocator() = default;

void *CountingAllocator::allocate(size_type size)
{
    if (!size) {
        return nullptr;
    }
    // A request of 9 rounds up to 16 and takes 24 bytes with the header, but counts as 9.
    const size_type rounded = (size + 7) & ~size_type(7);
    char *block = static_cast<char *>(
                          d_allocator_p->allocate(rounded + k_COUNT_HEADER_SIZE));
    if (!block) {
        return nullptr;
    }
    *reinterpret_cast<std::uint64_t *>(block) = size;
    // Counted only once a block was obtained, so a failed request changes neither counter.
    d_bytesInUse.fetch_add(size);
    d_bytesTotal.fetch_add(size);
    return block + k_COUNT_HEADER_SIZE;
}

void CountingAllocator::deallocate(void *address)
{
    if (!address) {
        return;
    }
    char *block = static_cast<char *>(address) - k_COUNT_HEADER_SIZE;
    // Read before the block, header included, is given back.
    d_bytesInUse.fetch_sub(*reinterpret_cast<std::uint64_t *>(block));
    d_allocator_p->deallocate(block);
}

}  // namespace kemma
