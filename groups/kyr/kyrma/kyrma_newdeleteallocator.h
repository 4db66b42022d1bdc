#ifndef INCLUDED_KYRMA_NEWDELETEALLOCATOR
#define INCLUDED_KYRMA_NEWDELETEALLOCATOR

// The process default allocator: the global operator new and delete (in
// Sorvel, the heap shim's).  Allocation failure yields null, not an
// exception, so callers that cannot cope must check.
//
// Thread safety: as thread-safe as the process heap.
//
//   kyrma::NewDeleteAllocator a;
//   void *p = a.allocate(32);   // null when memory is exhausted
//   a.deallocate(p);

#include <kyrma_allocator.h>

namespace kyrma {

class NewDeleteAllocator : public Allocator {
  public:
    NewDeleteAllocator() = default;
    NewDeleteAllocator(const NewDeleteAllocator &) = delete;
    NewDeleteAllocator &operator=(const NewDeleteAllocator &) = delete;
    ~NewDeleteAllocator() override;

    // Returns null for 0 or when operator new (nothrow) gives up.
    void *allocate(size_type size) override;

    // Returns `address` to operator delete; null is ignored.
    void deallocate(void *address) override;
};

}  // namespace kyrma

#endif
