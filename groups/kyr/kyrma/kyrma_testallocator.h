#ifndef INCLUDED_KYRMA_TESTALLOCATOR
#define INCLUDED_KYRMA_TESTALLOCATOR

// An instrumented allocator for tests: it records every block it hands out,
// so a test can check what a component allocated, that it freed everything
// (`numBlocksInUse() == 0`), and that it never freed a block it did not get
// from this allocator (`numMismatches()`).  It can also be told to fail: with
// an allocation limit of n, the (n+1)-th allocation from then on throws
// `std::bad_alloc`, for exception-safety tests.
//
// Thread safety: every operation is thread-safe.
//
//   kyrma::TestAllocator ta;
//   {
//       Widget w(&ta);
//       EXPECT_LT(0, ta.numBlocksInUse());
//   }
//   EXPECT_EQ(0, ta.numBlocksInUse());

#include <kyrma_allocator.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace kyrma {

class TestAllocator : public Allocator {
  public:
    TestAllocator();
    TestAllocator(const TestAllocator &) = delete;
    TestAllocator &operator=(const TestAllocator &) = delete;

    // Frees what is still in use (so a failing test does not also leak).
    ~TestAllocator() override;

    // Null for 0; throws `std::bad_alloc` when the allocation limit is
    // exhausted.
    void *allocate(size_type size) override;

    // Null is ignored; a block not from this allocator is counted as a
    // mismatch and left alone.
    void deallocate(void *address) override;

    // Allows `count` more allocations, then throws; -1 (the initial
    // setting) allows any number.
    void setAllocationLimit(std::int64_t count);

    std::int64_t numAllocations() const;
    std::int64_t numDeallocations() const;
    std::int64_t numBlocksInUse() const;
    std::int64_t numBytesInUse() const;
    std::int64_t numMismatches() const;

    // Size of the most recent allocation (0 before the first).
    size_type lastAllocatedSize() const;

    // Every size requested so far, in order.
    std::vector<size_type> allocationSizes() const;

  private:
    mutable std::mutex           d_mutex;
    std::map<void *, size_type>  d_blocks;
    std::vector<size_type>       d_sizes;
    std::int64_t                 d_numAllocations;
    std::int64_t                 d_numDeallocations;
    std::int64_t                 d_numBytesInUse;
    std::int64_t                 d_numMismatches;
    std::int64_t                 d_allocationLimit;
};

}  // namespace kyrma

#endif
