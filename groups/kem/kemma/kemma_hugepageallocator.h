#ifndef INCLUDED_KEMMA_HUGEPAGEALLOCATOR
#define INCLUDED_KEMMA_HUGEPAGEALLOCATOR

// An allocator for containers whose large arrays are read and written at
// random rows: a pmr request of at least `threshold` bytes is served on
// whole huge pages (its size rounded up to a huge page, aligned to one, and
// advised before its first touch, see `kemma::HugePageUtil`), so that a
// touch of a random element costs no page walk; smaller requests, and the
// plain `allocate`, go to the underlying allocator unchanged.  A large
// block therefore holds up to one huge page more than asked for, in the
// underlying allocator's counts too.
//
// Thread safety: as the underlying allocator.
//
//   kemma::HugePageAllocator huge(std::size_t(1) << 20, allocator);
//   std::pmr::vector<Slot> slots(&huge);   // 10^6 slots: on huge pages

#include <kyrma_allocator.h>

#include <cstddef>

namespace kemma {

class HugePageAllocator final : public kyrma::Allocator {
  public:
    // Large requests: `threshold` bytes or more (0 or 1: every one).
    explicit HugePageAllocator(size_type threshold, kyrma::Allocator *basicAllocator = nullptr);
    HugePageAllocator(const HugePageAllocator &)            = delete;
    HugePageAllocator &operator=(const HugePageAllocator &) = delete;
    ~HugePageAllocator() override;

    // The underlying allocator's, unchanged.
    void *allocate(size_type size) override;
    void  deallocate(void *address) override;

    // The bytes a large request of `bytes` takes from the underlying
    // allocator (before its own alignment): `bytes` rounded up to a huge page.
    static size_type largeSize(size_type bytes);
    size_type        threshold() const { return d_threshold; }
    kyrma::Allocator *underlying() const { return d_allocator_p; }

  private:
    bool isLarge(size_type bytes) const { return bytes >= d_threshold; }
    void *do_allocate(std::size_t bytes, std::size_t alignment) override;
    void  do_deallocate(void *p, std::size_t bytes, std::size_t alignment) override;

    size_type         d_threshold;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace kemma

#endif
