/*
 * Carves blocks out of a caller's buffer by padding the cursor to the needed alignment and moving
 * it past each block. Requests that do not fit leave the cursor alone and go to the overflow
 * callback or end in an exception.
 */
#include <kyrma_bufferallocator.h>

#include <cstdint>
#include <new>

namespace kyrma {
namespace {

// Setting bit 8 caps the result at 8: 12 stays 12 and gives 4, 6 becomes 14 and gives 2, 16
// becomes 24 and gives 8.
std::size_t naturalAlignment(std::size_t size)
{
    const std::size_t bits = size | 8;
    return bits & (~bits + 1);  // least significant set bit
}

}  // close unnamed namespace

BufferAllocator::BufferAllocator(char *buffer, size_type bufferSize,
                                 OverflowCallback overflow)
: BufferAllocator(buffer, bufferSize, e_NATURAL, overflow)
{
}

BufferAllocator::BufferAllocator(char *buffer, size_type bufferSize,
                                 AlignmentStrategy strategy,
                                 OverflowCallback overflow)
: d_strategy(strategy)
, d_cursor(0)
, d_buffer_p(buffer)
, d_bufferSize(bufferSize)
, d_overflow(overflow)
{
}

BufferAllocator::~BufferAllocator() = default;

void *BufferAllocator::allocate(size_type size)
{
    if (!size) {
        return nullptr;
    }
    const std::size_t alignment = d_strategy == e_NATURAL
                                ? naturalAlignment(size)
                                : 8;
    // The padding is worked out from the real address, not from the cursor, so a buffer that
    // itself starts unaligned still yields aligned blocks.
    const std::uintptr_t address =
                     reinterpret_cast<std::uintptr_t>(d_buffer_p) + d_cursor;
    // The outer remainder turns a full step into no padding. With the next free byte at address
    // 1005, cursor 5 and alignment 4, the padding is 3 and the offset 8.
    const size_type offset = d_cursor + ((alignment - address % alignment)
                                         % alignment);
    // The first test keeps the subtraction from wrapping below zero, and subtracting instead of
    // adding `size` keeps a huge request from overflowing.
    if (offset <= d_bufferSize && size <= d_bufferSize - offset) {
        d_cursor = offset + size;
        return d_buffer_p + offset;
    }
    if (d_overflow) {
        return d_overflow(size);
    }
    throw std::bad_alloc();
}

void BufferAllocator::deallocate(void *)
{
}

}  // namespace kyrma
