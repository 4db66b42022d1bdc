#ifndef INCLUDED_KEMMA_CONCURRENTMULTIPOOLALLOCATOR
#define INCLUDED_KEMMA_CONCURRENTMULTIPOOLALLOCATOR

// A thread-safe managed allocator over a kemma::ConcurrentMultipool: blocks
// of power-of-two size classes from lock-free pools, individually reusable
// from any thread, and all returned at once by `release`.
//
// Thread safety: `allocate` and `deallocate` from any threads at once;
// `release` only while no other thread uses the allocator.
//
//   kemma::ConcurrentMultipoolAllocator shared;
//   void *p = shared.allocate(24);   // any thread
//   shared.deallocate(p);            // any thread

#include <kemma_concurrentmultipool.h>
#include <kemma_managedallocator.h>

namespace kemma {

class ConcurrentMultipoolAllocator : public ManagedAllocator {
  public:
    // Pools for the size classes 8 .. 4096.
    explicit ConcurrentMultipoolAllocator(kyrma::Allocator *basicAllocator =
                                                                    nullptr);

    // `numPools` (1 to 32) pools for the classes 8 .. 8 * 2^(numPools - 1).
    explicit ConcurrentMultipoolAllocator(int               numPools,
                                          kyrma::Allocator *basicAllocator =
                                                                    nullptr);

    ConcurrentMultipoolAllocator(const ConcurrentMultipoolAllocator &) =
                                                                       delete;
    ConcurrentMultipoolAllocator &operator=(
                                const ConcurrentMultipoolAllocator &) = delete;

    // Releases everything and frees the pool array.
    ~ConcurrentMultipoolAllocator() override;

    // Null for 0; else at least `size` 8-aligned bytes.
    void *allocate(size_type size) override;

    // Gives back a block of this allocator; null is ignored.
    void deallocate(void *address) override;

    // Returns all memory to the backing allocator; usable again afterwards.
    void release() override;

    const ConcurrentMultipool &multipool() const { return d_multipool; }

  private:
    ConcurrentMultipool d_multipool;
};

}  // namespace kemma

#endif
