#ifndef INCLUDED_VIBU_INSTRUMENTINGALLOCATOR
#define INCLUDED_VIBU_INSTRUMENTINGALLOCATOR

// The record of one instrumented allocator: its name, its current and
// maximum bytes, its largest single request and the bytes of its live
// blocks that the memory tracker follows.  The process-wide record "shim"
// (`vibu::MemoryTracker::shimRecord`) stands for the heap shim; as an
// allocator, a record takes its blocks from the shim's heap and reports
// them to the tracker.
//
// Figures are 64-bit (a 64-bit heap can pass 4 GiB).  Thread safety: the
// current, maximum and largest figures change atomically from any thread
// (relaxed adds, compare-and-swap maxima); the tracked bytes change only
// under the tracker's lock.
//
//   vibu::InstrumentingAllocator counted("cache");
//   void *block = counted.allocate(128);
//   counted.deallocate(block);

#include <kyrma_allocator.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vibu {

class InstrumentingAllocator : public kyrma::Allocator {
  public:
    // `name` is not copied: a literal or a text that outlives the record.
    explicit InstrumentingAllocator(const char *name);
    InstrumentingAllocator(const InstrumentingAllocator &) = delete;
    InstrumentingAllocator &operator=(const InstrumentingAllocator &) = delete;
    ~InstrumentingAllocator() override;

    // A block of `size` bytes from the heap (retried through the heap's
    // new-handler), counted and recorded; raises `std::bad_alloc` when the
    // heap has none.
    void *allocate(size_type size) override;

    // Gives a block of this allocator back; null is ignored.
    void deallocate(void *address) override;

    // Counting done by the heap events of the shim's own record.
    void noteAllocation(std::size_t size, bool hasBlock);
    void noteRelease(std::size_t size);

    // Writes the report into `buffer` of `capacity` characters (zero
    // terminated): with `detailed`, the sections of the large call stacks
    // (and the call tree when asked for), then always the summary line.
    // Returns the characters written.
    std::size_t report(char *buffer, std::size_t capacity, bool detailed) const;

    const char   *name() const { return d_name; }
    std::uint64_t currentBytes() const { return d_current.load(std::memory_order_relaxed); }
    std::uint64_t maximumBytes() const { return d_maximum.load(std::memory_order_relaxed); }
    std::uint64_t largestRequest() const { return d_largest.load(std::memory_order_relaxed); }

    // Under the tracker's lock only.
    std::uint64_t trackedBytes() const { return d_tracked; }
    void          addTracked(std::uint64_t bytes) { d_tracked += bytes; }
    void          removeTracked(std::uint64_t bytes)
    {
        d_tracked = bytes > d_tracked ? 0 : d_tracked - bytes;
    }

    // Zeroes every figure (tests).
    void reset();

  private:
    const char                 *d_name;
    std::atomic<std::uint64_t>  d_current{0};
    std::atomic<std::uint64_t>  d_maximum{0};
    std::atomic<std::uint64_t>  d_largest{0};
    std::uint64_t               d_tracked = 0;
};

}  // namespace vibu

#endif
