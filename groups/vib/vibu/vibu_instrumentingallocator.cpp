/*
 * Counts the bytes that pass through one allocator and puts the figures into a short report.
 * Blocks come from the global heap; an allocation raises the figures with relaxed atomics and then
 * goes to `MemoryTracker`, and a release lowers the current bytes before the block is freed. Heap
 * events enter through `noteAllocation` and `noteRelease`, which count without allocating.
 * `report` puts the tracker's detail first and the summary line after it.
 */
#include <vibu_instrumentingallocator.h>

#include <vibu_memorytracker.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <new>

namespace vibu {

InstrumentingAllocator::InstrumentingAllocator(const char *name) : d_name(name) {}

InstrumentingAllocator::~InstrumentingAllocator() = default;

namespace {

void raiseTo(std::atomic<std::uint64_t> *maximum, std::uint64_t value)
{
    std::uint64_t seen = maximum->load(std::memory_order_relaxed);
    // A failed exchange loads the current maximum into `seen`, so the loop ends as soon as another
    // thread has stored a value at least as large.
    while (value > seen &&
           !maximum->compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

}  // close unnamed namespace

void *InstrumentingAllocator::allocate(size_type size)
{
    // Raised before the heap is asked, so a request that ends in `std::bad_alloc` still counts as
    // the largest.
    raiseTo(&d_largest, size);
    void *block = ::operator new(size);  // the shim's heap, with its retry
    const std::uint64_t now = d_current.fetch_add(size, std::memory_order_relaxed) + size;
    raiseTo(&d_maximum, now);
    MemoryTracker::recordAllocation(this, block, size);
    return block;
}

void InstrumentingAllocator::deallocate(void *address)
{
    if (!address) {
        return;
    }
    // The size is read while the block is still allocated; after the delete the address may no
    // longer be queried.
    noteRelease(malloc_usable_size(address));
    // Forgotten before it is freed, so that another thread's new block at
    // the same address is never the one forgotten.
    if (MemoryTracker::isTracking()) {
        MemoryTracker::forgetAllocation(this, address);
    }
    ::operator delete(address);
}

void InstrumentingAllocator::noteAllocation(std::size_t size, bool hasBlock)
{
    raiseTo(&d_largest, size);
    if (hasBlock) {
        const std::uint64_t now = d_current.fetch_add(size, std::memory_order_relaxed) + size;
        raiseTo(&d_maximum, now);
    }
}

void InstrumentingAllocator::noteRelease(std::size_t size)
{
    // The subtraction stops at zero instead of wrapping: with 100 bytes current, a release of 128
    // leaves 0.
    std::uint64_t seen = d_current.load(std::memory_order_relaxed);
    while (!d_current.compare_exchange_weak(seen, seen > size ? seen - size : 0,
                                            std::memory_order_relaxed)) {
    }
}

std::size_t InstrumentingAllocator::report(char *buffer, std::size_t capacity,
                                           bool detailed) const
{
    if (capacity == 0) {
        return 0;
    }
    buffer[0] = '\0';
    std::size_t length = detailed ? MemoryTracker::appendDetail(buffer, capacity, d_tracked) : 0;
    char        line[512];
    const int   written = std::snprintf(
        line, sizeof line,
        "kvodatamodel: %s allocator: current=%llu KB, max=%llu KB, maxSingle=%llu KB. "
        "ForInstrumenting=%llu KB\n",
        d_name, static_cast<unsigned long long>(currentBytes() / 1024),
        static_cast<unsigned long long>(maximumBytes() / 1024),
        static_cast<unsigned long long>(largestRequest() / 1024),
        static_cast<unsigned long long>(MemoryTracker::bookkeepingBytes() / 1024));
    const std::size_t size = std::min<std::size_t>(written, sizeof line - 1);
    // The line goes in whole or not at all: one of 90 characters needs 91 free, its zero included.
    if (size + 1 <= capacity - length) {  // the summary whenever it fits
        std::memcpy(buffer + length, line, size);
        length += size;
        buffer[length] = '\0';
    }
    return length;
}

void InstrumentingAllocator::reset()
{
    d_current = 0;
    d_maximum = 0;
    d_largest = 0;
    d_tracked = 0;
}

}  // namespace vibu
