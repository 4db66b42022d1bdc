#ifndef INCLUDED_KEMMA_SEQUENTIALALLOCATOR
#define INCLUDED_KEMMA_SEQUENTIALALLOCATOR

// A managed allocator for objects that die together: bump-pointer
// allocation over a `kemma::SequentialPool`.  `deallocate` does nothing;
// `release` returns everything, `rewind` keeps the blocks for reuse, and
// destruction releases.
//
// Thread safety: none; one thread at a time.
//
//   kemma::SequentialAllocator scratch;
//   std::pmr::vector<int> v(&scratch);
//   ...
//   scratch.release();

#include <kemma_managedallocator.h>
#include <kemma_sequentialpool.h>

namespace kemma {

class SequentialAllocator : public ManagedAllocator {
  public:
    explicit SequentialAllocator(kyrma::Allocator *basicAllocator = nullptr)
    : d_pool(basicAllocator) {}
    explicit SequentialAllocator(SequentialPool::GrowthStrategy strategy,
                                 kyrma::Allocator *basicAllocator = nullptr)
    : d_pool(strategy, basicAllocator) {}
    explicit SequentialAllocator(size_type         initialSize,
                                 kyrma::Allocator *basicAllocator = nullptr)
    : d_pool(initialSize, basicAllocator) {}
    SequentialAllocator(size_type         initialSize,
                        size_type         maxBufferSize,
                        kyrma::Allocator *basicAllocator = nullptr)
    : d_pool(initialSize, maxBufferSize, true, basicAllocator) {}
    SequentialAllocator(const SequentialAllocator &) = delete;
    SequentialAllocator &operator=(const SequentialAllocator &) = delete;
    ~SequentialAllocator() override;

    void *allocate(size_type size) override { return d_pool.allocate(size); }

    // Does nothing.
    void deallocate(void *address) override;

    // See `SequentialPool`.
    void release() override;
    void rewind();
    void *allocateAndExpand(size_type *size)
    {
        return d_pool.allocateAndExpand(size);
    }
    void reserveCapacity(size_type size) { d_pool.reserveCapacity(size); }

  private:
    SequentialPool d_pool;
};

}  // namespace kemma

#endif
