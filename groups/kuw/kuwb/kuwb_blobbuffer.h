#ifndef INCLUDED_KUWB_BLOBBUFFER
#define INCLUDED_KUWB_BLOBBUFFER

// One buffer of a kuwb::Blob: shared, reference-counted bytes and the number
// of them that belong to the blob.  Copying a buffer shares the bytes (no
// byte is copied); the last holder to let go frees them, through whatever
// made them (usually a kuwb::PooledBlobBufferFactory).  A buffer may also
// share a slice of another buffer's bytes (the aliasing form of
// std::shared_ptr), which keeps the whole original alive.
//
// A buffer may also hold room: bytes right after its own, of the same
// allocation, that no other holder has in view and so only this buffer may
// make its own (`keepRoomAfter`, `takeRoom`).  The room goes with a move or a
// swap and never with a copy, and any other change of the bytes or of their
// count (`reset`, `setSize`, the writable `buffer()`) lets go of it: every
// share made of the bytes ends where this buffer ends, so writing the room
// cannot touch bytes that another holder reads or writes.
//
// Thread safety: a buffer object is used by one thread at a time; copies of
// one buffer may live on different threads (the count is atomic), but the
// shared bytes must not be written while shared.
//
//   kuwb::BlobBuffer buffer;
//   factory.allocate(&buffer);           // new bytes of the factory's size
//   kuwb::BlobBuffer shared(buffer);     // same bytes, count 2

#include <kyrmt_threadutil.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

namespace kuwb {

class BlobBuffer {
  public:
    // An empty buffer: no bytes, size 0.
    BlobBuffer() {}

    // A buffer holding `size` (>= 0) bytes of `buffer`.
    BlobBuffer(const std::shared_ptr<char> &buffer, int size)
    : d_buffer(buffer), d_extent{size, 0}
    {
    }
    BlobBuffer(std::shared_ptr<char> &&buffer, int size)
    : d_buffer(std::move(buffer)), d_extent{size, 0}
    {
    }

    // Shares the bytes of `other`, without its room.
    BlobBuffer(const BlobBuffer &other)
    : d_buffer(other.d_buffer), d_extent{other.d_extent.d_size, 0}
    {
    }
    BlobBuffer &operator=(const BlobBuffer &other)
    {
        d_buffer = other.d_buffer;
        d_extent = Extent{other.d_extent.d_size, 0};
        return *this;
    }

    // Takes the bytes and the room of `other`, which is left empty.  Size
    // and room go as one word: a list's slots move in a reader's inner
    // loops.
    BlobBuffer(BlobBuffer &&other) noexcept
    : d_buffer(std::move(other.d_buffer))
    , d_extent(std::exchange(other.d_extent, Extent()))
    {
    }
    BlobBuffer &operator=(BlobBuffer &&other) noexcept
    {
        d_buffer = std::move(other.d_buffer);
        d_extent = std::exchange(other.d_extent, Extent());
        return *this;
    }

    // Lets go of the bytes; the buffer becomes empty.
    void reset()
    {
        d_buffer.reset();
        d_extent = Extent();
    }

    // Lets go of the bytes and holds `size` bytes of `buffer` instead.
    void reset(const std::shared_ptr<char> &buffer, int size)
    {
        d_buffer = buffer;
        d_extent = Extent{size, 0};
    }
    void reset(std::shared_ptr<char> &&buffer, int size)
    {
        d_buffer = std::move(buffer);
        d_extent = Extent{size, 0};
    }

    // Sets how many of the bytes belong to the blob; the bytes stay, the
    // room goes.
    void setSize(int size) { d_extent = Extent{size, 0}; }

    // Narrows the buffer to its first `size` (0 .. size()) bytes.  When it
    // is the bytes' only holder, the bytes cut off join the room after them
    // (nobody else has them in view); else the room goes, since another
    // holder may have the cut bytes in view.  The same size changes nothing.
    void keepRoomAfter(int size)
    {
        if (size == d_extent.d_size) {
            return;
        }
        const int room = isSoleHolder(d_buffer)
                             ? d_extent.d_room + (d_extent.d_size - size)
                             : 0;
        d_extent = Extent{size, room};
    }

    // When at least `size` (> 0) bytes of room follow, the buffer becomes
    // the first `size` of them, its own bytes let go of (the share of the
    // allocation kept, no count changed), and their place is returned
    // (never null); else null with nothing changed.  The place comes back
    // in a register: read back from the share, it waited on its store.
    char *takeRoom(int size)
    {
        if (size <= 0 || size > d_extent.d_room) {
            return nullptr;
        }
        char *const next = d_buffer.get() + d_extent.d_size;
        d_buffer = std::shared_ptr<char>(std::move(d_buffer), next);
        d_extent = Extent{size, d_extent.d_room - size};
        return next;
    }

    void swap(BlobBuffer &other) noexcept
    {
        d_buffer.swap(other.d_buffer);
        std::swap(d_extent, other.d_extent);
    }

    // Writable access to the share lets go of the room: the share may be
    // pointed elsewhere.
    std::shared_ptr<char> &buffer()
    {
        d_extent.d_room = 0;
        return d_buffer;
    }
    const std::shared_ptr<char> &buffer() const { return d_buffer; }

    // The first byte; null for an empty buffer.
    char *data() const { return d_buffer.get(); }

    // Asks for the line of the first bytes and the line of their share
    // count to be brought into this core's cache for writing (a hint: no
    // byte and no count changes): a thread about to take over a buffer
    // that another core filled reads the first bytes, may write some, and
    // moves the count.  Nothing for an empty buffer.
    void prefetchForWrite() const
    {
        if (!d_buffer) {
            return;
        }
        kyrmt::ThreadUtil::prefetchForWrite(d_buffer.get());
        if (const void *count = countAddress(d_buffer)) {
            kyrmt::ThreadUtil::prefetchForWrite(count);
        }
    }

    // Where the share count of `bytes` lies, as far as the share tells:
    // it gives no address of its count, so this is the second word of its
    // representation, where the standard libraries we build with keep it
    // (elsewhere a hint would ask for a useless line, no more); null
    // without a count.
    static const void *countAddress(const std::shared_ptr<char> &bytes)
    {
        static_assert(sizeof bytes == 2 * sizeof(void *));
        const void *words[2];
        std::memcpy(words, static_cast<const void *>(&bytes), sizeof words);
        return words[1];
    }

    int size() const { return d_extent.d_size; }

    // The bytes of room after this buffer's own (0 without).
    int room() const { return d_extent.d_room; }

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
    // The bytes of the blob, and those after them only this buffer holds.
    struct Extent {
        int d_size = 0;
        int d_room = 0;
    };

    std::shared_ptr<char> d_buffer;
    Extent                d_extent;
};

inline void swap(BlobBuffer &a, BlobBuffer &b) noexcept
{
    a.swap(b);
}

}  // namespace kuwb

#endif
