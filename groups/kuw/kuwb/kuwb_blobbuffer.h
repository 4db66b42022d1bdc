#ifndef INCLUDED_KUWB_BLOBBUFFER
#define INCLUDED_KUWB_BLOBBUFFER

// One buffer of a kuwb::Blob: shared, reference-counted bytes and the number
// of them that belong to the blob.  Copying a buffer shares the bytes (no
// byte is copied); the last holder to let go frees them, through whatever
// made them (usually a kuwb::PooledBlobBufferFactory).  A buffer may also
// share a slice of another buffer's bytes (the aliasing form of
// std::shared_ptr), which keeps the whole original alive.
//
// Thread safety: a buffer object is used by one thread at a time; copies of
// one buffer may live on different threads (the count is atomic), but the
// shared bytes must not be written while shared.
//
//   kuwb::BlobBuffer buffer;
//   factory.allocate(&buffer);           // new bytes of the factory's size
//   kuwb::BlobBuffer shared(buffer);     // same bytes, count 2

#include <atomic>
#include <memory>
#include <utility>

namespace kuwb {

class BlobBuffer {
  public:
    // An empty buffer: no bytes, size 0.
    BlobBuffer() : d_size(0) {}

    // A buffer holding `size` (>= 0) bytes of `buffer`.
    BlobBuffer(const std::shared_ptr<char> &buffer, int size)
    : d_buffer(buffer), d_size(size)
    {
    }
    BlobBuffer(std::shared_ptr<char> &&buffer, int size)
    : d_buffer(std::move(buffer)), d_size(size)
    {
    }

    BlobBuffer(const BlobBuffer &) = default;
    BlobBuffer &operator=(const BlobBuffer &) = default;

    // Takes the bytes of `other`, which is left empty.
    BlobBuffer(BlobBuffer &&other) noexcept
    : d_buffer(std::move(other.d_buffer)), d_size(std::exchange(other.d_size, 0))
    {
    }
    BlobBuffer &operator=(BlobBuffer &&other) noexcept
    {
        d_buffer = std::move(other.d_buffer);
        d_size = std::exchange(other.d_size, 0);
        return *this;
    }

    // Lets go of the bytes; the buffer becomes empty.
    void reset()
    {
        d_buffer.reset();
        d_size = 0;
    }

    // Lets go of the bytes and holds `size` bytes of `buffer` instead.
    void reset(const std::shared_ptr<char> &buffer, int size)
    {
        d_buffer = buffer;
        d_size = size;
    }
    void reset(std::shared_ptr<char> &&buffer, int size)
    {
        d_buffer = std::move(buffer);
        d_size = size;
    }

    // Sets how many of the bytes belong to the blob; the bytes stay.
    void setSize(int size) { d_size = size; }

    void swap(BlobBuffer &other) noexcept
    {
        d_buffer.swap(other.d_buffer);
        std::swap(d_size, other.d_size);
    }

    std::shared_ptr<char> &buffer() { return d_buffer; }
    const std::shared_ptr<char> &buffer() const { return d_buffer; }

    // The first byte; null for an empty buffer.
    char *data() const { return d_buffer.get(); }

    int size() const { return d_size; }

    // Whether `bytes` has no holder but this one, ordered after every other
    // holder's letting go, so that its bytes may be written again.
    // use_count() is a relaxed read of the count; the acquire fence after
    // it synchronises with the release of the last other holder's
    // decrement (acquire-release in the standard library), so that its
    // reads of the bytes happen before they are written again.  The thread
    // sanitizer does not model fences: its build takes a share for the look
    // instead, a read-modify-write of the count that orders the same way.
    // Inline: a scratch blob reused per message asks it for every buffer.
    static bool isSoleHolder(const std::shared_ptr<char> &bytes)
    {
        if (bytes.use_count() != 1) {
            return false;
        }
#if defined(__SANITIZE_THREAD__)
        const std::shared_ptr<char> look = bytes;
        return look.use_count() == 2;
#else
        std::atomic_thread_fence(std::memory_order_acquire);
        return true;
#endif
    }

  private:
    std::shared_ptr<char> d_buffer;
    int                   d_size;
};

inline void swap(BlobBuffer &a, BlobBuffer &b) noexcept
{
    a.swap(b);
}

}  // namespace kuwb

#endif
