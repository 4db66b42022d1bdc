#ifndef INCLUDED_KEMMA_HUGEPAGEREGION
#define INCLUDED_KEMMA_HUGEPAGEREGION

// One region on whole advised huge pages shared by several containers
// whose arrays are each too small for a huge page of their own but read at
// random together (the row lists of a table's children): a pmr request of
// at least `threshold` bytes is placed in the region, first fit, and its
// space goes back there when freed, joined with free neighbours; a request
// the region cannot hold, a smaller one, and the plain `allocate` go to the
// underlying allocator unchanged.  The region is taken from the underlying
// allocator once, reserved whole and advised before its first touch (see
// `kemma::HugePageUtil`), and given back when the region is destroyed,
// after every block in it was freed.
//
// Thread safety: none; one thread at a time.
//
//   kemma::HugePageRegion region(16 << 20, 64 << 10, allocator);
//   std::pmr::vector<int> a(&region), b(&region);  // both in the region

#include <kyrma_allocator.h>

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace kemma {

class HugePageRegion final : public kyrma::Allocator {
  public:
    // The granule of the region's blocks: their sizes and starts are
    // multiples of it, so it is the largest alignment served there.
    static const size_type k_GRANULE = 64;

    // A region of `capacity` bytes rounded up to whole huge pages (0: no
    // region, every request passes through), for requests of `threshold`
    // bytes or more.
    HugePageRegion(size_type capacity, size_type threshold,
                   kyrma::Allocator *basicAllocator = nullptr);
    HugePageRegion(const HugePageRegion &)            = delete;
    HugePageRegion &operator=(const HugePageRegion &) = delete;
    ~HugePageRegion() override;

    // The underlying allocator's, unchanged.
    void *allocate(size_type size) override;
    void  deallocate(void *address) override;

    size_type capacity() const { return d_capacity; }
    size_type threshold() const { return d_threshold; }

    // The region's bytes held by blocks not yet freed.
    size_type bytesInUse() const { return d_inUse; }

    // Whether `address` lies in the region.
    bool contains(const void *address) const;

  private:
    // Free bytes of the region, [offset, offset + size).
    struct Range {
        size_type offset;
        size_type size;
    };

    static size_type granules(size_type bytes);

    // The offset of a block of `size` bytes taken from the first free
    // range holding it, or -1 when none does.
    std::ptrdiff_t take(size_type size);

    // Gives the `size` bytes at `offset` back, joined with free neighbours.
    void giveBack(size_type offset, size_type size);

    void *do_allocate(std::size_t bytes, std::size_t alignment) override;
    void  do_deallocate(void *p, std::size_t bytes, std::size_t alignment) override;

    size_type               d_capacity;
    size_type               d_threshold;
    size_type               d_inUse = 0;
    kyrma::Allocator       *d_allocator_p;
    char                   *d_region = nullptr;
    std::pmr::vector<Range> d_free;  // ascending offsets, none adjacent
};

}  // namespace kemma

#endif
