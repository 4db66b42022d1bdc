#ifndef INCLUDED_MOQMSG_BUFFERSOURCE
#define INCLUDED_MOQMSG_BUFFERSOURCE

// Hands out blob buffers of exactly the length asked for, carved one after
// another from the larger buffers of a `kuwb::BlobBufferFactory`, each at
// the natural alignment of its length (up to 8).  The MOQ writers take their
// header space from it: a recap's request id then lies in a 4-byte buffer
// of its own, which a copy of the message can replace without touching the
// buffers it shares with other copies.  A length larger than the factory's
// buffers gets a block of its own from the allocator.
//
// Requires: the factory outlives the source and every buffer handed out.
// Thread safety: one thread at a time; the buffers may be shared freely.
//
//   moqmsg::BufferSource source(&factory);
//   kuwb::BlobBuffer     id;
//   source.allocate(&id, 4);   // id.size() == 4

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>

#include <memory>

namespace kuwb { class BlobBufferFactory; }
namespace kyrma { class Allocator; }

namespace moqmsg {

class BufferSource {
  public:
    explicit BufferSource(kuwb::BlobBufferFactory *factory,
                          kyrma::Allocator        *basicAllocator = nullptr);

    // The same carving from blocks of `chunkSize` bytes of the allocator
    // instead of factory buffers: a writer of one small message keeps no
    // more memory than its headers take (`factory()` is then null).
    explicit BufferSource(int chunkSize, kyrma::Allocator *basicAllocator = nullptr);
    BufferSource(const BufferSource &) = delete;
    BufferSource &operator=(const BufferSource &) = delete;
    ~BufferSource();

    // Makes `*buffer` hold `length` (> 0) fresh bytes.  In line: every
    // rewrite a model fans out takes its bytes here.
    void allocate(kuwb::BlobBuffer *buffer, int length)
    {
        char *bytes = carve(length);
        buffer->reset(std::shared_ptr<char>(d_current, bytes), length);
    }

    // Makes `length` (> 0) fresh bytes the one buffer of `*blob`, all data
    // (`allocate` and `kuwb::Blob::assignDataBuffer`), and returns their
    // address.  In line, the share made in the blob's slot: a model's copy
    // of an update fills a pooled record's empty message so.
    [[gnu::always_inline]] char *allocateInto(kuwb::Blob *blob, int length)
    {
        char *bytes = carve(length);
        blob->assignDataBuffer(std::shared_ptr<char>(d_current, bytes), length);
        return bytes;
    }

    kuwb::BlobBufferFactory *factory() const { return d_factory_p; }

  private:
    // The alignment of a field of `length` bytes: its largest power-of-two
    // divisor, at most 8.
    static int alignmentOf(int length)
    {
        const int lowest = length & -length;
        return lowest > 8 ? 8 : lowest;
    }

    // The next `length` (> 0) bytes of the block, carved at their
    // alignment; the caller takes its share of them.
    [[gnu::always_inline]] char *carve(int length)
    {
        // A power of two: rounded up with a mask, not a division (a
        // division cost as much as the rest of this function).
        const int alignment = alignmentOf(length);
        int       at        = (d_used + alignment - 1) & -alignment;
        if (!d_current || at > d_size - length) {
            // Every slice carved from the block let go (a message fanned
            // out and dropped again): carve it anew instead of taking
            // another.
            if (!d_current || length > d_size || !kuwb::BlobBuffer::isSoleHolder(d_current)) {
                refill(length);
            }
            at = 0;
        }
        d_used = at + length;
        return d_current.get() + at;
    }

    // A fresh block of `length` bytes or more to carve.
    void refill(int length);

    kuwb::BlobBufferFactory *d_factory_p;
    kyrma::Allocator        *d_allocator_p;
    int                      d_chunkSize;  // 0: factory buffers
    std::shared_ptr<char>    d_current;    // the factory buffer carved
    int                      d_size;       // its size
    int                      d_used;       // bytes handed out of it
};

}  // namespace moqmsg

#endif
