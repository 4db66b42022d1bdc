/*
 * Wraps malloc and free with bookkeeping: a map from live address to size, a list of the sizes
 * handed out, and counters, with one mutex guarding them. allocate adds an entry and deallocate
 * looks it up, so the map alone decides whether an address belongs here.
 */
#include <kyrma_testallocator.h>

#include <cstdlib>
#include <new>

namespace kyrma {

TestAllocator::TestAllocator()
: d_numAllocations(0)
, d_numDeallocations(0)
, d_numBytesInUse(0)
, d_numMismatches(0)
, d_allocationLimit(-1)
{
}

TestAllocator::~TestAllocator()
{
    for (const auto &block : d_blocks) {
        std::free(block.first);
    }
}

void *TestAllocator::allocate(size_type size)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    // Tested before the limit, so a zero-size request neither throws nor uses up an allowed
    // allocation.
    if (!size) {
        return nullptr;
    }
    if (d_allocationLimit == 0) {
        throw std::bad_alloc();
    }
    // A negative limit is not counted down; a limit of 2 goes to 1, then 0, and the third request
    // throws.
    if (d_allocationLimit > 0) {
        --d_allocationLimit;
    }
    void *block = std::malloc(size);
    if (!block) {
        throw std::bad_alloc();
    }
    d_blocks.emplace(block, size);
    d_sizes.push_back(size);
    ++d_numAllocations;
    d_numBytesInUse += size;
    return block;
}

void TestAllocator::deallocate(void *address)
{
    if (!address) {
        return;
    }
    std::lock_guard<std::mutex> guard(d_mutex);
    auto it = d_blocks.find(address);
    // A second deallocate of the same block also ends here, as its entry is gone, unless a later
    // allocation has reused the address.
    if (it == d_blocks.end()) {
        ++d_numMismatches;
        return;
    }
    d_numBytesInUse -= it->second;
    ++d_numDeallocations;
    d_blocks.erase(it);
    std::free(address);
}

void TestAllocator::setAllocationLimit(std::int64_t count)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_allocationLimit = count;
}

std::int64_t TestAllocator::numAllocations() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_numAllocations;
}

std::int64_t TestAllocator::numDeallocations() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_numDeallocations;
}

std::int64_t TestAllocator::numBlocksInUse() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return static_cast<std::int64_t>(d_blocks.size());
}

std::int64_t TestAllocator::numBytesInUse() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_numBytesInUse;
}

std::int64_t TestAllocator::numMismatches() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_numMismatches;
}

TestAllocator::size_type TestAllocator::lastAllocatedSize() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_sizes.empty() ? 0 : d_sizes.back();
}

std::vector<TestAllocator::size_type> TestAllocator::allocationSizes() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    // The copy is made under the lock, so later allocations do not alter it.
    return d_sizes;
}

}  // namespace kyrma
