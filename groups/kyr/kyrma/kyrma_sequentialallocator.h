#ifndef INCLUDED_KYRMA_SEQUENTIALALLOCATOR
#define INCLUDED_KYRMA_SEQUENTIALALLOCATOR

// The older, simpler sequential (bump-pointer) allocator.  Memory comes from
// blocks of a backing allocator; individual deallocation does nothing and
// `release` (or destruction) returns every block.  With geometric growth the
// next block is at least twice the current one, starting from 512 bytes for
// a small first request, capped at the maximum buffer size; a request larger
// than that gets a block of its own.  New code should prefer
// `kemma::SequentialAllocator`.
//
// Thread safety: none; one thread at a time.
//
//   kyrma::SequentialAllocator a;
//   char *text = static_cast<char *>(a.allocate(10));
//   a.release();

#include <kyrma_allocator.h>

namespace kyrma {

class SequentialAllocator : public Allocator {
  public:
    enum AlignmentStrategy { e_MAXIMUM = 0, e_NATURAL = 1 };

    explicit SequentialAllocator(Allocator *basicAllocator = nullptr);
    SequentialAllocator(AlignmentStrategy strategy, size_type maxBufferSize,
                        bool geometricGrowth,
                        Allocator *basicAllocator = nullptr);
    SequentialAllocator(const SequentialAllocator &) = delete;
    SequentialAllocator &operator=(const SequentialAllocator &) = delete;
    ~SequentialAllocator() override;

    // Null for 0; else `size` bytes from the current block or a new one.
    void *allocate(size_type size) override;

    // Does nothing.
    void deallocate(void *address) override;

    // Returns every block to the backing allocator.
    virtual void release();

    // Makes sure that the next allocation of `size` bytes needs no new
    // block.
    virtual void reserveCapacity(size_type size);

  private:
    struct Block {
        Block *d_next_p;
    };

    void *carve(size_type size);
    size_type nextBufferSize(size_type size) const;
    char *newBlock(size_type payloadSize);

    char              *d_buffer_p;
    size_type          d_cursor;
    size_type          d_bufferSize;
    AlignmentStrategy  d_strategy;
    size_type          d_maxBufferSize;
    bool               d_geometricGrowth;
    Block             *d_blocks_p;
    Allocator         *d_allocator_p;
};

}  // namespace kyrma

#endif
