#ifndef INCLUDED_KEMMA_MULTIPOOLALLOCATOR
#define INCLUDED_KEMMA_MULTIPOOLALLOCATOR

// A managed allocator over a kemma::Multipool: blocks of power-of-two size
// classes from pools, individually reusable, and all returned at once by
// `release`.  The element model uses one with 12 pools (classes 8 to 16384
// bytes).
//
// Thread safety: none; one thread at a time (see
// kemma::ConcurrentMultipoolAllocator).
//
//   kemma::MultipoolAllocator pools(12, allocator);
//   std::pmr::vector<int> v(&pools);
//   pools.release();   // after v is gone

#include <kemma_managedallocator.h>
#include <kemma_multipool.h>

namespace kemma {

class MultipoolAllocator : public ManagedAllocator {
  public:
    // Pools for the size classes 8 .. 4096.
    explicit MultipoolAllocator(kyrma::Allocator *basicAllocator = nullptr);

    // `numPools` (1 to 32) pools for the classes 8 .. 8 * 2^(numPools - 1).
    explicit MultipoolAllocator(int               numPools,
                                kyrma::Allocator *basicAllocator = nullptr);

    // As above, each pool taking chunks of `maxChunkSize` bytes once it
    // holds that many (see `Multipool`).
    MultipoolAllocator(int               numPools,
                       size_type         maxChunkSize,
                       kyrma::Allocator *basicAllocator = nullptr);

    // As above, the pools' chunks from `chunkAllocator` and the oversized
    // blocks from `basicAllocator` (see `Multipool`).
    MultipoolAllocator(int               numPools,
                       size_type         maxChunkSize,
                       kyrma::Allocator *chunkAllocator,
                       kyrma::Allocator *basicAllocator);

    MultipoolAllocator(const MultipoolAllocator &) = delete;
    MultipoolAllocator &operator=(const MultipoolAllocator &) = delete;

    // Releases everything and frees the pool array.
    ~MultipoolAllocator() override;

    // Null for 0; else at least `size` 8-aligned bytes.
    void *allocate(size_type size) override;

    // Gives back a block of this allocator; null is ignored.
    void deallocate(void *address) override;

    // Returns all memory to the backing allocator; usable again afterwards.
    void release() override;

    const Multipool &multipool() const { return d_multipool; }

  private:
    Multipool d_multipool;
};

}  // namespace kemma

#endif
