#ifndef INCLUDED_KEMMA_MAPPINGTESTALLOCATOR_T
#define INCLUDED_KEMMA_MAPPINGTESTALLOCATOR_T

// An allocator for tests that maps each block of its own, so that the
// advice a large block is given (huge pages) goes with it and reaches no
// later test's memory, and no block inherits what the system kept of
// memory given before.  Counts the blocks it holds and remembers the size
// last asked for.
//
//   kemma::MappingTestAllocator underlying;
//   kemma::HugePageAllocator    large(2 << 20, &underlying);
//   EXPECT_EQ(0, underlying.inUse());

#include <kyrma_allocator.h>

#include <cstddef>
#include <new>

#include <sys/mman.h>

namespace kemma {

class MappingTestAllocator : public kyrma::Allocator {
  public:
    void *allocate(size_type size) override
    {
        const std::size_t total  = size + k_HEADER;
        void             *memory = ::mmap(nullptr, total, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::bad_alloc();
        }
        *static_cast<std::size_t *>(memory) = total;
        ++d_inUse;
        d_lastSize = size;
        return static_cast<char *>(memory) + k_HEADER;
    }
    void deallocate(void *address) override
    {
        if (address) {
            char *memory = static_cast<char *>(address) - k_HEADER;
            ::munmap(memory, *reinterpret_cast<std::size_t *>(memory));
            --d_inUse;
        }
    }

    // The blocks given and not yet freed.
    int inUse() const { return d_inUse; }
    // The size of the last block asked for.
    std::size_t lastSize() const { return d_lastSize; }

  private:
    static constexpr std::size_t k_HEADER   = 16;
    int                          d_inUse    = 0;
    std::size_t                  d_lastSize = 0;
};

}  // namespace kemma

#endif
