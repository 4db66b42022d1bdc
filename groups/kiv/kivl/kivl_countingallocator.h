#ifndef INCLUDED_KIVL_COUNTINGALLOCATOR
#define INCLUDED_KIVL_COUNTINGALLOCATOR

// An allocator that wraps another and counts the bytes it hands out, block
// headers included: what a log record costs the record buffer that keeps
// it.  A request of n bytes takes ((n + 7) / 8) * 8 + 8 bytes from the
// underlying allocator, stores that size in the block's first word and
// returns the address 8 bytes further; the count grows by that size and
// shrinks by it when the block comes back.
//
// Requires: blocks given back came from this allocator.
//
// Thread safety: none; the count is a plain `int`.  One instance serves one
// record (or one record buffer under its mutex).
//
//   kivl_CountingAllocator counting(basicAllocator);
//   std::pmr::string text("a text long enough to need the heap", &counting);
//   int charged = counting.numBytes();

#include <kyrma_allocator.h>

class kivl_CountingAllocator : public kyrma::Allocator {
  public:
    // Counts over `basicAllocator` (null: the default allocator); the count
    // starts at 0.
    explicit kivl_CountingAllocator(kyrma::Allocator *basicAllocator = nullptr);
    kivl_CountingAllocator(const kivl_CountingAllocator &) = delete;
    kivl_CountingAllocator &operator=(const kivl_CountingAllocator &) = delete;
    ~kivl_CountingAllocator() override;

    // Null for 0 (nothing counted).  Otherwise a block of at least `size`
    // bytes, 8-aligned; the count grows by the charged size.  The underlying
    // allocator's failure propagates with the count unchanged.
    void *allocate(size_type size) override;

    // Null is ignored; otherwise the block's charged size leaves the count.
    void deallocate(void *address) override;

    // Bytes charged for the blocks now in use.
    int numBytes() const { return d_numBytes; }

    kyrma::Allocator *underlyingAllocator() const { return d_allocator_p; }

  private:
    int               d_numBytes;
    kyrma::Allocator *d_allocator_p;
};

#endif
