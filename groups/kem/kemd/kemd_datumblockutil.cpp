/*
 * Allocates, sizes and sorts the blocks behind array and map datums. Both block makers go through
 * allocate, so a failed allocation reaches callers as an exception and never as a null block.
 */
#include <kemd_datumblockutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <climits>
#include <new>

namespace kemd {

static_assert(sizeof(DatumMapEntry) >= 8 && sizeof(Datum) >= 8,
              "the headers hold a 32-bit count and two flag bytes");

void *DatumBlockUtil::allocate(std::size_t size, kyrma::Allocator *allocator)
{
    void *block = kyrma::DefaultAllocator::orDefault(allocator)->allocate(size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

int DatumBlockUtil::grownCapacity(int current, std::int64_t required)
{
    // Held in 64 bits so that doubling cannot overflow before the check below. From 3, a request
    // for 7 gives 6, then 12.
    std::int64_t capacity = current > 0 ? current : 1;
    while (capacity < required) {
        capacity *= 2;
    }
    // The doubled value is tested, not the request: 1500000000 slots asked to hold one more become
    // 3000000000 and throw, although the request itself fits an int.
    if (capacity > INT_MAX) {
        throw std::bad_alloc();
    }
    return int(capacity);
}

void *DatumBlockUtil::allocateArrayBlock(int               capacity,
                                         kyrma::Allocator *allocator)
{
    const std::size_t size  = arrayBlockSize(capacity);
    void             *block = allocate(size, allocator);
    // Zeroing the whole block also sets the length in the header to 0.
    std::memset(block, 0, size);
    return block;
}

void *DatumBlockUtil::allocateMapBlock(std::size_t       size,
                                       bool              ownsKeys,
                                       kyrma::Allocator *allocator)
{
    void *block = allocate(size, allocator);
    // Only the header is cleared; entries and key area stay uninitialized until filled, so the
    // size must not run ahead of the entries written.
    std::memset(block, 0, sizeof(DatumMapEntry));
    static_cast<unsigned char *>(block)[5] = ownsKeys;
    return block;
}

void DatumBlockUtil::sortMap(void *block)
{
    if (!block) {
        return;
    }
    DatumMapEntry *entries = mapEntries(block);
    std::sort(entries, entries + mapSize(block),
              [](const DatumMapEntry &lhs, const DatumMapEntry &rhs) {
                  return lhs.key() < rhs.key();
              });
    // Set after the sort, so the flag never describes entries still out of order. A map with no
    // entries is marked too.
    setMapSorted(block, true);
}

}  // namespace kemd
