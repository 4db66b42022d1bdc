/*
 * Hands out memory by moving a cursor through a current buffer, which is the payload of one block
 * from the backing allocator. allocate first tries to carve from that buffer and, when the request
 * does not fit, takes another block as the new buffer or a standalone one. Blocks are chained
 * through their headers whether or not they hold the current buffer, and release walks that chain
 * to give them back.
 */
#include <kyrma_sequentialallocator.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstdint>

namespace kyrma {
namespace {

const std::size_t k_FIRST_BUFFER_SIZE = 256;
const std::size_t k_HEADER_SIZE       = 8;

std::size_t blockBytes(std::size_t payloadSize)
{
    // Header plus payload, rounded up to a multiple of 8: a payload of 10 gives 25 & ~7 = 24,
    // which is 8 + 16.
    return (payloadSize + 15) & ~std::size_t(7);
}

}  // close unnamed namespace

SequentialAllocator::SequentialAllocator(Allocator *basicAllocator)
: SequentialAllocator(e_NATURAL, 0x7fffffff, true, basicAllocator)
{
}

SequentialAllocator::SequentialAllocator(AlignmentStrategy strategy,
                                         size_type         maxBufferSize,
                                         bool              geometricGrowth,
                                         Allocator        *basicAllocator)
: d_buffer_p(nullptr)
, d_cursor(0)
, d_bufferSize(0)
, d_strategy(strategy)
, d_maxBufferSize(maxBufferSize)
, d_geometricGrowth(geometricGrowth)
, d_blocks_p(nullptr)
, d_allocator_p(DefaultAllocator::orDefault(basicAllocator))
{
}

SequentialAllocator::~SequentialAllocator()
{
    release();
}

void *SequentialAllocator::carve(size_type size)
{
    std::size_t alignment = 8;
    if (d_strategy == e_NATURAL) {
        // Lowest set bit of the size, with bit 3 forced on so that the result cannot exceed 8: 12
        // gives 4, 10 gives 2, 16 gives 8.
        const std::size_t bits = size | 8;
        alignment = bits & (~bits + 1);
    }
    const std::uintptr_t address =
                     reinterpret_cast<std::uintptr_t>(d_buffer_p) + d_cursor;
    const size_type offset = d_cursor + ((alignment - address % alignment)
                                         % alignment);
    // Testing the offset first keeps the unsigned subtraction from wrapping when padding has moved
    // past the end.
    if (!d_buffer_p || offset > d_bufferSize
                    || size > d_bufferSize - offset) {
        return nullptr;
    }
    d_cursor = offset + size;
    return d_buffer_p + offset;
}

SequentialAllocator::size_type
SequentialAllocator::nextBufferSize(size_type size) const
{
    size_type length = d_bufferSize ? d_bufferSize : k_FIRST_BUFFER_SIZE;
    if (d_geometricGrowth) {
        // Doubling comes before the test, so even a small first request turns 256 into 512. The
        // cap below may leave the length under size, which the callers have to handle.
        do {
            length *= 2;
        } while (length < size);
        if (length > d_maxBufferSize) {
            length = d_maxBufferSize;
        }
    }
    return length;
}

char *SequentialAllocator::newBlock(size_type payloadSize)
{
    Block *block = static_cast<Block *>(
                            d_allocator_p->allocate(blockBytes(payloadSize)));
    if (!block) {
        return nullptr;
    }
    block->d_next_p = d_blocks_p;
    d_blocks_p      = block;
    return reinterpret_cast<char *>(block) + k_HEADER_SIZE;
}

void *SequentialAllocator::allocate(size_type size)
{
    if (!size) {
        return nullptr;
    }
    if (void *result = carve(size)) {
        return result;
    }
    const size_type length = nextBufferSize(size);
    if (length < size) {
        return newBlock(size);  // standalone; the current buffer stays
    }
    char *buffer = newBlock(length);
    if (!buffer) {
        return nullptr;
    }
    // Switched only after newBlock has succeeded, so a failure leaves the old buffer usable.
    d_buffer_p   = buffer;
    d_bufferSize = length;
    d_cursor     = 0;
    return carve(size);
}

void SequentialAllocator::deallocate(void *)
{
}

void SequentialAllocator::release()
{
    while (d_blocks_p) {
        Block *next = d_blocks_p->d_next_p;
        d_allocator_p->deallocate(d_blocks_p);
        d_blocks_p = next;
    }
    d_buffer_p   = nullptr;
    d_cursor     = 0;
    d_bufferSize = 0;
}

void SequentialAllocator::reserveCapacity(size_type size)
{
    if (!size) {
        return;
    }
    const size_type savedCursor = d_cursor;
    if (carve(size)) {
        d_cursor = savedCursor;  // it fits: only a probe
        return;
    }
    // Unlike in allocate, an oversized request becomes the current buffer, because the next
    // allocate has to find it there.
    const size_type length = std::max(nextBufferSize(size), size);
    if (char *buffer = newBlock(length)) {
        d_buffer_p   = buffer;
        d_bufferSize = length;
        d_cursor     = 0;
    }
}

}  // namespace kyrma
