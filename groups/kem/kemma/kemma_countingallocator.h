#ifndef INCLUDED_KEMMA_COUNTINGALLOCATOR
#define INCLUDED_KEMMA_COUNTINGALLOCATOR

// Counts the bytes requested through it: bytes in use (raised by allocate,
// lowered by deallocate) and the running total (never lowered).  Each block
// carries an 8-byte header holding its requested size, so a block of n bytes
// takes n rounded up to 8, plus 8, from the underlying allocator.
//
// Thread safety: the counters are atomic, so an instance may be shared when
// its underlying allocator may.
//
//   kemma::CountingAllocator counting;
//   std::pmr::string s("text that leaves the small buffer", &counting);
//   assert(counting.numBytesInUse() > 0);

#include <kyrma_allocator.h>

#include <atomic>
#include <cstdint>

namespace kemma {

class CountingAllocator : public kyrma::Allocator {
  public:
    explicit CountingAllocator(kyrma::Allocator *basicAllocator = nullptr);
    CountingAllocator(const CountingAllocator &) = delete;
    CountingAllocator &operator=(const CountingAllocator &) = delete;
    ~CountingAllocator() override;

    // Null for 0 or when the underlying allocator returns null.
    void *allocate(size_type size) override;

    // Null is ignored.
    void deallocate(void *address) override;

    std::int64_t numBytesInUse() const { return d_bytesInUse.load(); }
    std::int64_t numBytesTotal() const { return d_bytesTotal.load(); }

  private:
    std::atomic<std::int64_t>  d_bytesInUse;
    std::atomic<std::int64_t>  d_bytesTotal;
    kyrma::Allocator          *d_allocator_p;
};

}  // namespace kemma

#endif
