#ifndef INCLUDED_KYRMA_ALLOCATOR
#define INCLUDED_KYRMA_ALLOCATOR

// The memory protocol of the whole system.  Every allocating object takes a
// `kyrma::Allocator *` as its last constructor argument (null meaning the
// process default, see kyrma_defaultallocator.h), keeps it for its whole
// life and frees through it.
//
// An allocator is also a `std::pmr::memory_resource`, so standard pmr
// strings and containers allocate through it:
//
//   kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(basicAllocator);
//   std::pmr::string name("a long enough name to leave the SSO", a);
//   void *p = a->allocate(64);  a->deallocate(p);
//
// Contract for implementations: `allocate(0)` returns null; otherwise the
// block is at least `size` bytes, aligned for any object of that size (the
// largest power of two dividing `size`, at least up to 8).  `deallocate`
// takes blocks from this same allocator, and ignores null.  Which threads may
// call is up to each implementation.

#include <cstddef>
#include <memory_resource>

namespace kyrma {

class Allocator : public std::pmr::memory_resource {
  public:
    typedef std::size_t size_type;

    ~Allocator() override;

    // Returns a block of at least `size` bytes, or null for 0.  What happens
    // when memory runs out depends on the implementation.
    virtual void *allocate(size_type size) = 0;

    // Returns `address`, obtained from this allocator, to it; null is
    // ignored.
    virtual void deallocate(void *address) = 0;

    // Returns a copy of the NUL-terminated `text`, the NUL included, in a
    // block of this allocator (given back through `deallocate`), or null
    // when `text` is null.  Throws `std::bad_alloc` when `allocate` gives
    // no block.
    char *copyText(const char *text);

  private:
    // Over-aligned pmr requests (alignment above 8) are served from a larger
    // block holding the original address just below the aligned one.
    void *do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void *p, std::size_t bytes,
                       std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource &other) const
        noexcept override;
};

}  // namespace kyrma

#endif
