#ifndef INCLUDED_RYHZX_SIZECLASSRESOURCE
#define INCLUDED_RYHZX_SIZECLASSRESOURCE

// A `std::pmr::memory_resource` over a runtime's size-class pools: a block
// of at most `k_MAX_POOLED` bytes (alignment at most 8) comes from the
// allocator store's fixed pool of exactly that size, one of up to
// `k_MAX_CLASSED` bytes from the fixed pool of its size rounded up to
// `k_CLASS_STEP` (a call's argument list of a few cell ranges), anything
// larger from the allocator given for large blocks.  Standard pmr containers and
// `std::allocate_shared` over it place every small node in the pool of its
// size, so that building and dropping many small trees (formula parse
// trees) reuses pool blocks instead of reaching the general heap.  The
// block size arrives again on deallocation, which picks the same pool.
//
// Requires: the store and the large-block allocator outlive every block;
// blocks go back through this resource.  Thread safety: one thread (the
// runtime's).
//
//   ryhzx::SizeClassResource nodes(runtime.allocatorStore(), large);
//   std::pmr::vector<int> v({1, 2, 3}, &nodes);   // a 12-byte pool block

#include <cstddef>
#include <memory_resource>

namespace kyrma {
class Allocator;
}

namespace ryhzx {

class AllocatorStore;

class SizeClassResource final : public std::pmr::memory_resource {
  public:
    // Largest block served by a fixed pool.
    static constexpr std::size_t k_MAX_POOLED = 255;

    // Largest block served by a pool of its rounded size, and the step
    // of those sizes: few pools, and no general-heap request large
    // enough to make the heap sort its freed small blocks.
    static constexpr std::size_t k_MAX_CLASSED = 2048;
    static constexpr std::size_t k_CLASS_STEP  = 64;

    // Small blocks from `store`'s fixed pools, others from `large` (null:
    // the default allocator).
    SizeClassResource(AllocatorStore *store, kyrma::Allocator *large);
    SizeClassResource(const SizeClassResource &)            = delete;
    SizeClassResource &operator=(const SizeClassResource &) = delete;

    kyrma::Allocator *largeAllocator() const { return d_large_p; }

  private:
    void *do_allocate(std::size_t bytes, std::size_t alignment) override;
    void  do_deallocate(void *block, std::size_t bytes,
                        std::size_t alignment) override;
    bool  do_is_equal(const std::pmr::memory_resource &other) const
        noexcept override;

    static bool isPooled(std::size_t bytes, std::size_t alignment)
    {
        return bytes != 0 && bytes <= k_MAX_CLASSED && alignment <= 8;
    }

    // The size of the pool that serves a pooled block of `bytes`.
    static std::size_t poolSize(std::size_t bytes)
    {
        return bytes <= k_MAX_POOLED
                   ? bytes
                   : (bytes + k_CLASS_STEP - 1) / k_CLASS_STEP * k_CLASS_STEP;
    }

    AllocatorStore   *d_store_p;
    kyrma::Allocator *d_large_p;
};

}  // namespace ryhzx

#endif
