#ifndef INCLUDED_KEMMA_MANAGEDALLOCATOR
#define INCLUDED_KEMMA_MANAGEDALLOCATOR

// An allocator that can also free everything it handed out at once.  The
// sequential, buffered and multipool allocators implement it; for them the
// individual `deallocate` may do nothing, and `release` is how memory comes
// back.
//
//   void parse(kemma::ManagedAllocator *scratch) {
//       ... scratch->allocate(n) ...
//       scratch->release();   // every block at once
//   }

#include <kyrma_allocator.h>

namespace kemma {

class ManagedAllocator : public kyrma::Allocator {
  public:
    ~ManagedAllocator() override;

    // Frees every block this allocator handed out; they must no longer be
    // used.
    virtual void release() = 0;
};

}  // namespace kemma

#endif
