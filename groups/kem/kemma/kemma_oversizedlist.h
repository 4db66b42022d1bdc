#ifndef INCLUDED_KEMMA_OVERSIZEDLIST
#define INCLUDED_KEMMA_OVERSIZEDLIST

// The blocks of a multipool that are too large for its pools: each comes
// from the backing allocator with a header just below the address handed
// out, which links it into a doubly linked list (so that one block leaves
// in constant time and `release` finds them all) and ends with the 32-bit
// word `k_MARKER` right where a pooled block keeps its pool index, 8 bytes
// below the address.  The multipools tell the two kinds of block apart by
// that word.
//
// Requires: `deallocate` takes only blocks of this list, once.
//
// Thread safety: none; kemma::ConcurrentMultipool calls it under its mutex.
//
//   kemma::OversizedList large(allocator);
//   void *p = large.allocate(100000);   // marker word at p - 8
//   large.deallocate(p);

#include <cstddef>

namespace kyrma { class Allocator; }

namespace kemma {

class OversizedList {
  public:
    // The word 8 bytes below every address of this list.
    static constexpr int k_MARKER = -1;

    // An empty list whose blocks come from `allocator` (not null).
    explicit OversizedList(kyrma::Allocator *allocator);

    OversizedList(const OversizedList &) = delete;
    OversizedList &operator=(const OversizedList &) = delete;

    // Frees the blocks still on the list.
    ~OversizedList();

    // A block of at least `size` bytes, 8-aligned, on the list.  Throws
    // `std::bad_alloc` when the allocator gives no block; propagates the
    // allocator's exception.
    void *allocate(std::size_t size);

    // Takes `address`, a block of this list, off it and frees it.
    void deallocate(void *address);

    // Frees every block on the list.
    void release();

  private:
    struct Header;

    Header           *d_head_p;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace kemma

#endif
