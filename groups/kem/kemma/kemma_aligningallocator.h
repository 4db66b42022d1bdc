#ifndef INCLUDED_KEMMA_ALIGNINGALLOCATOR
#define INCLUDED_KEMMA_ALIGNINGALLOCATOR

// Rounds every request up to a multiple of a power-of-two alignment before
// passing it to the underlying allocator, so that a naturally aligning
// allocator returns blocks aligned to at least that alignment.
//
// Thread safety: as the underlying allocator.
//
//   kemma::AligningAllocator aligned(8, &sequential);
//   void *p = aligned.allocate(3);   // asks `sequential` for 8 bytes

#include <kyrma_allocator.h>

namespace kemma {

class AligningAllocator : public kyrma::Allocator {
  public:
    // `alignment` must be a power of two.
    explicit AligningAllocator(size_type         alignment,
                               kyrma::Allocator *basicAllocator = nullptr);
    AligningAllocator(const AligningAllocator &) = delete;
    AligningAllocator &operator=(const AligningAllocator &) = delete;
    ~AligningAllocator() override;

    void *allocate(size_type size) override;
    void deallocate(void *address) override;

  private:
    size_type         d_mask;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace kemma

#endif
