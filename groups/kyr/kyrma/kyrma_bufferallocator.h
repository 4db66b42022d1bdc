#ifndef INCLUDED_KYRMA_BUFFERALLOCATOR
#define INCLUDED_KYRMA_BUFFERALLOCATOR

// Hands out memory from a caller-supplied buffer by advancing a cursor.
// Individual deallocation does nothing.  When a request does not fit, the
// overflow callback (if any) is asked for the memory, else `std::bad_alloc`
// is thrown.
//
// Alignment: with `e_NATURAL`, a request of n bytes is aligned to the largest
// power of two dividing n, at most 8; with `e_MAXIMUM`, always to 8.
//
// Thread safety: none; one thread at a time.
//
//   char buffer[256];
//   kyrma::BufferAllocator a(buffer, sizeof buffer);
//   int *p = static_cast<int *>(a.allocate(4 * sizeof(int)));

#include <kyrma_allocator.h>

namespace kyrma {

class BufferAllocator : public Allocator {
  public:
    enum AlignmentStrategy { e_MAXIMUM = 0, e_NATURAL = 1 };

    typedef void *(*OverflowCallback)(size_type);

    BufferAllocator(char *buffer, size_type bufferSize,
                    OverflowCallback overflow = nullptr);
    BufferAllocator(char *buffer, size_type bufferSize,
                    AlignmentStrategy strategy,
                    OverflowCallback overflow = nullptr);
    BufferAllocator(const BufferAllocator &) = delete;
    BufferAllocator &operator=(const BufferAllocator &) = delete;
    ~BufferAllocator() override;

    // Null for 0; else the next suitably aligned `size` bytes of the buffer,
    // or the overflow callback's result, or throws `std::bad_alloc`.
    void *allocate(size_type size) override;

    // Does nothing.
    void deallocate(void *address) override;

    // Offset of the next free byte.
    size_type cursor() const { return d_cursor; }

  private:
    AlignmentStrategy d_strategy;
    size_type         d_cursor;
    char             *d_buffer_p;
    size_type         d_bufferSize;
    OverflowCallback  d_overflow;
};

}  // namespace kyrma

#endif
