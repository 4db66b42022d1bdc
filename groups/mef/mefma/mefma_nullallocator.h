#ifndef INCLUDED_MEFMA_NULLALLOCATOR
#define INCLUDED_MEFMA_NULLALLOCATOR

// An allocator that refuses to allocate: for a component that must be given
// an allocator but must never take memory (a fixed-capacity buffer, a view
// that only refers), so that any allocation it attempts fails loudly
// instead of quietly using the heap.
//
// Guarantees: `allocate(0)` returns null; `allocate` of any other size
// throws `std::bad_alloc`; `deallocate` and `release` do nothing.  Stateless:
// any thread may use one object.
//
//   mefma::NullAllocator none;
//   std::pmr::string fixed(&none);       // empty strings are fine
//   fixed.reserve(1000);                 // throws std::bad_alloc

#include <kemma_managedallocator.h>

namespace mefma {

class NullAllocator : public kemma::ManagedAllocator {
  public:
    NullAllocator() = default;
    NullAllocator(const NullAllocator &) = delete;
    NullAllocator &operator=(const NullAllocator &) = delete;
    ~NullAllocator() override;

    // Null for 0 bytes; throws `std::bad_alloc` for any other size.
    void *allocate(size_type size) override;

    // Does nothing.
    void deallocate(void *address) override;

    // Does nothing.
    void release() override;
};

}  // namespace mefma

#endif
