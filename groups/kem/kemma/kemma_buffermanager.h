#ifndef INCLUDED_KEMMA_BUFFERMANAGER
#define INCLUDED_KEMMA_BUFFERMANAGER

// The current block of a sequential allocator: a buffer, its size and a
// cursor.  `allocate` is the inline fast path of every sequential allocator:
// a request of n bytes is aligned to the largest power of two dividing n,
// capped at 8 (natural alignment), and placed at the first such address at
// or after the cursor.
//
// Thread safety: none.
//
//   kemma::BufferManager manager(buffer, sizeof buffer);
//   void *p = manager.allocate(12);   // 4-aligned, or null when full

#include <cstddef>
#include <cstdint>

namespace kemma {

class BufferManager {
  public:
    typedef std::size_t size_type;

    // An empty manager: every allocation fails until a buffer is set.
    BufferManager() = default;
    BufferManager(char *buffer, size_type size)
    : d_buffer_p(buffer), d_bufferSize(size) {}

    // The alignment that a request of `size` bytes gets.
    static size_type alignmentFor(size_type size)
    {
        const size_type bits = (size & k_AND_MASK) | k_OR_MASK;
        return bits & (~bits + 1);
    }

    // Returns `size` bytes from the buffer, or null when `size` is 0 or the
    // rest of the buffer is too small (the cursor then stays).
    void *allocate(size_type size)
    {
        const size_type offset = alignedOffset(size);
        if (size == 0 || offset > d_bufferSize
                      || size > d_bufferSize - offset) {
            return nullptr;
        }
        d_cursor = offset + size;
        return d_buffer_p + offset;
    }

    // True when `allocate(size)` would succeed.
    bool fits(size_type size) const
    {
        const size_type offset = alignedOffset(size);
        return size && offset <= d_bufferSize
                    && size <= d_bufferSize - offset;
    }

    // Makes `buffer` current with the cursor at 0.
    void setBuffer(char *buffer, size_type size)
    {
        d_buffer_p   = buffer;
        d_bufferSize = size;
        d_cursor     = 0;
    }

    // Forgets the buffer.
    void reset() { setBuffer(nullptr, 0); }

    // Moves the cursor back to the start of the buffer.
    void rewind() { d_cursor = 0; }

    // Moves the cursor to the end, returning the bytes that were free.
    size_type expandToEnd()
    {
        const size_type freeBytes = d_bufferSize - d_cursor;
        d_cursor = d_bufferSize;
        return freeBytes;
    }

    char     *buffer() const { return d_buffer_p; }
    size_type bufferSize() const { return d_bufferSize; }
    size_type cursor() const { return d_cursor; }

  private:
    static const size_type k_AND_MASK = 7;
    static const size_type k_OR_MASK  = 8;

    size_type alignedOffset(size_type size) const
    {
        const size_type alignment = alignmentFor(size);
        const std::uintptr_t address =
                     reinterpret_cast<std::uintptr_t>(d_buffer_p) + d_cursor;
        return d_cursor + ((alignment - address) & (alignment - 1));
    }

    char     *d_buffer_p   = nullptr;
    size_type d_bufferSize = 0;
    size_type d_cursor     = 0;
};

}  // namespace kemma

#endif
