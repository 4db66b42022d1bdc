#ifndef INCLUDED_KEMMA_SEQUENTIALPOOL
#define INCLUDED_KEMMA_SEQUENTIALPOOL

// The engine of the sequential allocators: hands out memory by advancing a
// cursor in a current block and takes new blocks from a backing allocator.
//
// Blocks grow geometrically: power-of-two sizes from the initial size up to
// the maximum buffer size, each size used at most once as current block
// between two `release`/`rewind` calls, so n bytes of temporaries cost
// O(log n) backing allocations.  A request larger than every allowed size
// gets a block of exactly its size.  With the constant growth strategy,
// requests of up to 256 bytes are served from a list of 256-byte blocks
// instead.  Deallocation of single blocks does nothing: `release` returns
// all memory, `rewind` keeps the power-of-two and constant blocks for reuse
// and returns only the oversized ones.
//
// Thread safety: none; one thread at a time.
//
//   kemma::SequentialPool pool(allocator);
//   void *p = pool.allocate(40);
//   pool.rewind();            // same memory, reused by the next requests

#include <kemma_buffermanager.h>

#include <cstdint>

namespace kyrma { class Allocator; }

namespace kemma {

class SequentialPool {
  public:
    typedef std::size_t size_type;

    enum GrowthStrategy { e_GEOMETRIC, e_CONSTANT };

    static const size_type k_DEFAULT_INITIAL_SIZE = 256;
    static const size_type k_CONSTANT_BLOCK_SIZE  = 256;
    static const int       k_NUM_BLOCK_SIZES      = 56;

    // Blocks from 256 bytes up, no maximum.
    explicit SequentialPool(kyrma::Allocator *basicAllocator = nullptr);

    // As above; `e_CONSTANT` adds 256-byte constant blocks.
    explicit SequentialPool(GrowthStrategy    strategy,
                            kyrma::Allocator *basicAllocator = nullptr);

    // Blocks from `initialSize` (rounded up to a power of two) up; the first
    // block is reserved at once.
    explicit SequentialPool(size_type         initialSize,
                            kyrma::Allocator *basicAllocator = nullptr);

    // Blocks between the rounded `initialSize` and the greatest power of two
    // not above `maxBufferSize`; the first block is reserved at once unless
    // `reserveInitialBlock` is false.
    SequentialPool(size_type         initialSize,
                   size_type         maxBufferSize,
                   bool              reserveInitialBlock = true,
                   kyrma::Allocator *basicAllocator = nullptr);

    SequentialPool(const SequentialPool &) = delete;
    SequentialPool &operator=(const SequentialPool &) = delete;

    // Returns every block.
    ~SequentialPool();

    // Null for 0; else `size` naturally aligned bytes.
    void *allocate(size_type size)
    {
        if (void *result = d_bufferManager.allocate(size)) {
            return result;
        }
        return size ? allocateFromNewBlock(size) : nullptr;
    }

    // Allocates at least `*size` bytes; when the block lies at the end of
    // the current buffer, it takes the rest of the buffer too and `*size`
    // is raised accordingly.
    void *allocateAndExpand(size_type *size);

    // Makes sure that the next allocation of `size` bytes needs no new
    // block from the backing allocator.
    void reserveCapacity(size_type size);

    // Returns every block to the backing allocator; the pool is as new.
    void release();

    // Keeps the power-of-two and constant blocks for reuse and returns the
    // oversized ones.
    void rewind();

  private:
    struct Block {
        Block *d_next_p;  // the 8-byte header of constant and large blocks
    };
    static const size_type k_HEADER_SIZE = 8;

    void init(size_type initialSize, size_type maxBufferSize,
              size_type constantSize, kyrma::Allocator *basicAllocator);
    void *allocateFromNewBlock(size_type size);
    Block *newConstantBlockAtPosition();
    char *newLargeBlock(size_type size);
    int candidateIndex(size_type size, bool preferAllocated) const;
    void releaseLargeBlocks();

    BufferManager     d_bufferManager;
    Block            *d_constantHead_p;
    Block           **d_constantNext_pp;
    char             *d_blocks[k_NUM_BLOCK_SIZES];
    std::uint64_t     d_neverAvailable;
    std::uint64_t     d_unavailable;
    std::uint64_t     d_allocated;
    Block            *d_largeHead_p;
    size_type         d_constantSize;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace kemma

#endif
