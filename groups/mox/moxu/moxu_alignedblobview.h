#ifndef INCLUDED_MOXU_ALIGNEDBLOBVIEW
#define INCLUDED_MOXU_ALIGNEDBLOBVIEW

// A pointer to `length` contiguous, 4-byte-aligned bytes at any offset of a
// `kuwb::Blob`: straight into the blob when the run lies inside one buffer
// at an aligned address, else into a private scratch buffer that holds a
// copy.  The view remembers the buffer of the last offset, so a reader that
// walks a message front to back pays one buffer search per step; an offset
// before the last one starts again from the first buffer.
//
// Ranges come from packets read off the network, so `view` checks them: a
// negative offset or length, or a range ending beyond the data, is refused.
//
// Requires: the blob outlives the view and does not change while a view's
// pointer is used.  Not thread-safe: one reader.
//
//   moxu::AlignedBlobView view(&message);
//   if (view.view(offset, 8) == 0) { readHeader(view.data()); }

#include <cstddef>

namespace kuwb { class Blob; }
namespace kyrma { class Allocator; }

namespace moxu {

class AlignedBlobView {
  public:
    // A view of `blob` (not owned) with no last offset.
    explicit AlignedBlobView(const kuwb::Blob *blob,
                             kyrma::Allocator *allocator = nullptr);

    AlignedBlobView(const AlignedBlobView &) = delete;
    AlignedBlobView &operator=(const AlignedBlobView &) = delete;

    // Frees the scratch buffer.
    ~AlignedBlobView();

    // Makes `data()` address the `length` bytes at `offset`: 0 on success;
    // -1 for a negative offset or length or a range past the data, when
    // `data()` is null and nothing else changes (the scratch is untouched).
    // A zero length gives success with whatever pointer is at hand.
    int view(int offset, int length);

    // The bytes of the last successful view; null after a refused one.
    const char *data() const { return d_data_p; }

    // Whether `data()` points into the scratch buffer (a copy).
    bool isCopied() const { return d_copied; }

    // Buffers stepped over by the searches so far; for tests.
    int numBufferSteps() const { return d_bufferSteps; }

    // The scratch buffer's size in bytes; for tests.
    int scratchCapacity() const { return d_capacity; }

  private:
    kyrma::Allocator *d_allocator_p;
    char             *d_scratch_p;
    int               d_capacity;
    const kuwb::Blob *d_blob_p;
    int               d_bufferIndex;   // cursor: the buffer holding the offset
    int               d_bufferStart;   // the blob offset where it starts
    int               d_lastOffset;    // -1 when none
    int               d_lastLength;
    const char       *d_data_p;
    bool              d_copied;
    int               d_bufferSteps;
};

}  // namespace moxu

#endif
