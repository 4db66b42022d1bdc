/*
 * Serves requests from a current buffer and, when that is used up, picks the next block from one
 * of three sources: a linked list of constant blocks, an array with one slot per power of two, or
 * a list of oversized blocks. Two bit masks indexed by the power of two steer the array:
 * `d_allocated` marks sizes whose memory is held, `d_unavailable` those already used since the
 * last `release` or `rewind`, or ruled out for good. A set bit in `d_allocated` with a clear one
 * in `d_unavailable` is thus a kept block ready for reuse. Bits change after the backing allocator
 * has delivered, so a failed request leaves the masks valid.
 */
#include <kemma_sequentialpool.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <bit>

namespace kemma {
namespace {

// `d_blocks` has slots 0 to 55, so these bits must stay set in `d_unavailable`; otherwise
// `candidateIndex` could return an index past the array.
const std::uint64_t k_ALWAYS_UNAVAILABLE = 0xff00000000000000ULL;  // 56-63

// Room for the 8-byte link in front of the payload, with the sum rounded up to a multiple of 8:
// 256 gives 264, and 300 gives 312.
std::size_t blockBytes(std::size_t payloadSize)
{
    return (payloadSize + 15) & ~std::size_t(7);
}

// Index k of the smallest power of two 2^k not below `size` (size > 0).
int ceilLog2(std::size_t size)
{
    // Subtracting 1 first keeps exact powers in their own class: 256 gives 8, while 257 gives 9.
    return size <= 1 ? 0 : 64 - std::countl_zero(std::uint64_t(size - 1));
}

std::uint64_t bitsFrom(int index)
{
    // A shift by 64 is undefined, and `ceilLog2` does return 64 for sizes above 2^63, so that case
    // yields an empty mask.
    return index >= 64 ? 0 : ~std::uint64_t(0) << index;
}

}  // close unnamed namespace

SequentialPool::SequentialPool(kyrma::Allocator *basicAllocator)
{
    init(k_DEFAULT_INITIAL_SIZE, 0, 0, basicAllocator);
}

SequentialPool::SequentialPool(GrowthStrategy    strategy,
                               kyrma::Allocator *basicAllocator)
{
    init(k_DEFAULT_INITIAL_SIZE, 0,
         strategy == e_CONSTANT ? k_CONSTANT_BLOCK_SIZE : 0, basicAllocator);
}

SequentialPool::SequentialPool(size_type         initialSize,
                               kyrma::Allocator *basicAllocator)
{
    init(initialSize, 0, 0, basicAllocator);
    reserveCapacity(initialSize);
}

SequentialPool::SequentialPool(size_type         initialSize,
                               size_type         maxBufferSize,
                               bool              reserveInitialBlock,
                               kyrma::Allocator *basicAllocator)
{
    init(initialSize, maxBufferSize, 0, basicAllocator);
    if (reserveInitialBlock) {
        reserveCapacity(initialSize);
    }
}

void SequentialPool::init(size_type         initialSize,
                          size_type         maxBufferSize,
                          size_type         constantSize,
                          kyrma::Allocator *basicAllocator)
{
    d_constantHead_p   = nullptr;
    d_constantNext_pp  = &d_constantHead_p;
    for (char *&block : d_blocks) {
        block = nullptr;
    }
    d_neverAvailable = k_ALWAYS_UNAVAILABLE;
    if (initialSize > 1) {
        // Rules out the sizes below the initial one: 1000 rounds up to 2^10, so bits 0 to 9 are
        // set.
        d_neverAvailable |= ~bitsFrom(ceilLog2(initialSize));
    }
    // Zero means no maximum. A maximum of 1000 gives `largest` = 9, so 512 is the last size
    // allowed. If the maximum lies below the rounded initial size, no bit stays clear and such
    // requests get oversized blocks.
    if (maxBufferSize) {
        // The largest block is the greatest power of two not above the
        // maximum.
        const int largest = 63 - std::countl_zero(
                                             std::uint64_t(maxBufferSize | 1));
        d_neverAvailable |= bitsFrom(largest + 1);
    }
    d_unavailable  = d_neverAvailable;
    d_allocated    = 0;
    d_largeHead_p  = nullptr;
    d_constantSize = constantSize;
    d_allocator_p  = kyrma::DefaultAllocator::orDefault(basicAllocator);
}

SequentialPool::~SequentialPool()
{
    release();
}

// Returns the index of the smallest unused size that holds `size`, or -1. With `preferAllocated`,
// a kept block wins over a smaller size not yet taken: if 1024 is kept and 512 is not, a request
// for 300 gets index 10 rather than 9, which saves a backing allocation.
int SequentialPool::candidateIndex(size_type size, bool preferAllocated) const
{
    const int           minimum    = ceilLog2(size);
    const std::uint64_t candidates = ~d_unavailable & bitsFrom(minimum);
    if (!candidates) {
        return -1;
    }
    if (preferAllocated) {
        if (const std::uint64_t kept = candidates & d_allocated) {
            return std::countr_zero(kept);
        }
    }
    return std::countr_zero(candidates);
}

// Requires that `*d_constantNext_pp` is null, as the rest of the list would be lost otherwise. The
// position itself does not move, so a block added by `reserveCapacity` is the one
// `allocateFromNewBlock` finds next.
SequentialPool::Block *SequentialPool::newConstantBlockAtPosition()
{
    Block *block = static_cast<Block *>(
                         d_allocator_p->allocate(blockBytes(d_constantSize)));
    if (!block) {
        return nullptr;
    }
    block->d_next_p    = nullptr;
    *d_constantNext_pp = block;
    return block;
}

char *SequentialPool::newLargeBlock(size_type size)
{
    Block *block = static_cast<Block *>(
                                   d_allocator_p->allocate(blockBytes(size)));
    if (!block) {
        return nullptr;
    }
    block->d_next_p = d_largeHead_p;
    d_largeHead_p   = block;
    return reinterpret_cast<char *>(block) + k_HEADER_SIZE;
}

void *SequentialPool::allocateFromNewBlock(size_type size)
{
    // `d_constantSize` is 0 without the constant strategy, and `size` is above 0 here, so this
    // branch is then never taken.
    if (size <= d_constantSize) {
        Block *block = *d_constantNext_pp;
        if (!block && !(block = newConstantBlockAtPosition())) {
            return nullptr;
        }
        // Steps to the link inside this block. After a `rewind` that link may already lead to a
        // kept block; null means that the list must grow.
        d_constantNext_pp = &block->d_next_p;
        d_bufferManager.setBuffer(reinterpret_cast<char *>(block)
                                                              + k_HEADER_SIZE,
                                  d_constantSize);
        return d_bufferManager.allocate(size);
    }

    const int index = candidateIndex(size, true);
    if (index < 0) {
        char *large = newLargeBlock(size);
        if (!large) {
            return nullptr;
        }
        // The buffer is exactly as large as the request, so the next nonzero request needs another
        // block. What was left of the previous buffer is given up.
        d_bufferManager.setBuffer(large, size);
        return d_bufferManager.allocate(size);
    }
    const std::uint64_t bit = std::uint64_t(1) << index;
    if (!(d_allocated & bit)) {
        d_blocks[index] = static_cast<char *>(
                              d_allocator_p->allocate(size_type(1) << index));
        if (!d_blocks[index]) {
            return nullptr;
        }
        d_allocated |= bit;
    }
    d_unavailable |= bit;
    d_bufferManager.setBuffer(d_blocks[index], size_type(1) << index);
    return d_bufferManager.allocate(size);
}

void *SequentialPool::allocateAndExpand(size_type *size)
{
    char *result = static_cast<char *>(allocate(*size));
    // Expanding is valid if the new block ends at the cursor, since the bytes up to the buffer's
    // end then follow it directly. With 56 of 256 bytes used, a request for 8 ends at 64 and grows
    // by 192 to 200. For a size of 0 the result is null and `*size` stays as it is.
    if (result && result + *size
                     == d_bufferManager.buffer() + d_bufferManager.cursor()) {
        *size += d_bufferManager.expandToEnd();
    }
    return result;
}

void SequentialPool::reserveCapacity(size_type size)
{
    if (!size || d_bufferManager.fits(size)) {
        return;
    }
    if (size <= d_constantSize) {
        // A block already waiting at the position is large enough, so nothing is taken.
        if (!*d_constantNext_pp) {
            newConstantBlockAtPosition();
        }
        return;
    }
    const int index = candidateIndex(size, false);
    if (index < 0) {
        if (char *large = newLargeBlock(size)) {
            // An oversized block has no mask bit by which a later request could find it, so it
            // must become the current buffer at once.
            d_bufferManager.setBuffer(large, size);
        }
        return;
    }
    // Looks at larger sizes too, because `allocateFromNewBlock` prefers a kept block. Past this
    // check slot `index` holds no memory, so the assignment below overwrites no live pointer.
    if (~d_unavailable & d_allocated & bitsFrom(index)) {
        return;  // a kept block of at least that size is available
    }
    d_blocks[index] = static_cast<char *>(
                              d_allocator_p->allocate(size_type(1) << index));
    if (d_blocks[index]) {
        d_allocated |= std::uint64_t(1) << index;
    }
}

void SequentialPool::releaseLargeBlocks()
{
    while (d_largeHead_p) {
        Block *next = d_largeHead_p->d_next_p;
        d_allocator_p->deallocate(d_largeHead_p);
        d_largeHead_p = next;
    }
}

void SequentialPool::release()
{
    // The current buffer lies in one of the blocks freed below, so it is dropped first.
    d_bufferManager.reset();
    d_constantNext_pp = &d_constantHead_p;
    while (d_constantHead_p) {
        Block *next = d_constantHead_p->d_next_p;
        d_allocator_p->deallocate(d_constantHead_p);
        d_constantHead_p = next;
    }
    // Restores the permanent limits rather than 0, which would open sizes outside the configured
    // range.
    d_unavailable = d_neverAvailable;
    while (d_allocated) {
        const int index = std::countr_zero(d_allocated);
        d_allocator_p->deallocate(d_blocks[index]);
        d_blocks[index] = nullptr;
        // Clears the lowest set bit, the one just handled, so the loop visits the held blocks and
        // no empty slots.
        d_allocated &= d_allocated - 1;
    }
    releaseLargeBlocks();
}

void SequentialPool::rewind()
{
    d_bufferManager.reset();
    d_constantNext_pp = &d_constantHead_p;
    // `d_allocated` and the constant list stay untouched, which turns the used blocks into kept
    // ones. Oversized blocks have no way back into use and are returned.
    d_unavailable     = d_neverAvailable;
    releaseLargeBlocks();
}

}  // namespace kemma
