#ifndef INCLUDED_KYRMA_MALLOCFREEALLOCATOR
#define INCLUDED_KYRMA_MALLOCFREEALLOCATOR

// An allocator over the process malloc and free that throws
// `std::bad_alloc` when malloc fails.  Stateless: one instance may be shared
// by any number of objects and threads.
//
//   kyrma::MallocFreeAllocator a;
//   void *p = a.allocate(100);  // throws std::bad_alloc on exhaustion
//   a.deallocate(p);

#include <kyrma_allocator.h>

namespace kyrma {

class MallocFreeAllocator : public Allocator {
  public:
    MallocFreeAllocator() = default;
    MallocFreeAllocator(const MallocFreeAllocator &) = delete;
    MallocFreeAllocator &operator=(const MallocFreeAllocator &) = delete;
    ~MallocFreeAllocator() override;

    // Returns null for 0; throws `std::bad_alloc` when malloc fails.
    void *allocate(size_type size) override;

    // Frees `address`; null is ignored.
    void deallocate(void *address) override;
};

}  // namespace kyrma

#endif
