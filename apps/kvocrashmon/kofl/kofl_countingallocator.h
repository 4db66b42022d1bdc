#ifndef INCLUDED_KVOCRASHMON_KOFL_COUNTINGALLOCATOR
#define INCLUDED_KVOCRASHMON_KOFL_COUNTINGALLOCATOR

// An allocator that counts the bytes it has in use, so that a log record
// (and the record buffer's own storage) can tell how much memory it holds.
// Each block is the request rounded up to a multiple of 8 plus an 8-byte
// header that remembers the block's size; the count includes the headers.
//
// Thread safety: none; the count is a plain integer (a record is used by
// one thread at a time until it is published).
//
//   kvocrashmon::kofl::CountingAllocator counting(basicAllocator);
//   void *p = counting.allocate(10);       // numBytesInUse() == 24
//   counting.deallocate(p);                // numBytesInUse() == 0

#include <kyrma_allocator.h>

namespace kvocrashmon {
namespace kofl {

class CountingAllocator : public kyrma::Allocator {
  public:
    // Counts blocks of `basicAllocator` (null: the default allocator).
    explicit CountingAllocator(kyrma::Allocator *basicAllocator = nullptr);
    CountingAllocator(const CountingAllocator &) = delete;
    CountingAllocator &operator=(const CountingAllocator &) = delete;

    ~CountingAllocator() override;

    // A block of at least `size` bytes (null for 0); the wrapped
    // allocator's failure propagates.
    void *allocate(size_type size) override;

    // Gives back a block of this allocator; null is ignored.
    void deallocate(void *address) override;

    // Bytes of the blocks in use, headers included.
    int numBytesInUse() const { return d_numBytesInUse; }

    kyrma::Allocator *wrappedAllocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator *d_allocator_p;
    int               d_numBytesInUse;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
