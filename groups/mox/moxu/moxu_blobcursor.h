#ifndef INCLUDED_MOXU_BLOBCURSOR
#define INCLUDED_MOXU_BLOBCURSOR

// A position in a kuwb::Blob as the messaging code walks it: the blob, the
// index of a buffer and an offset within that buffer.  `atBegin` and `atEnd`
// give the two ends of a blob's data; the end is one past the last data
// buffer, offset 0.
//
// A value type; it does not own the blob, which must outlive its use.
//
//   moxu::BlobCursor cursor = moxu::BlobCursor::atBegin(&message);
//   moxu::BlobCursor end    = moxu::BlobCursor::atEnd(&message);
//   while (cursor != end) { ... }

namespace kuwb { class Blob; }

namespace moxu {

class BlobCursor {
  public:
    // A cursor on no blob.
    BlobCursor() : d_blob_p(nullptr), d_bufferIndex(0), d_offset(0) {}

    // A cursor on `blob` at `offset` bytes into buffer `bufferIndex`.
    BlobCursor(const kuwb::Blob *blob, int bufferIndex, int offset)
    : d_blob_p(blob), d_bufferIndex(bufferIndex), d_offset(offset)
    {
    }

    // Buffer 0, offset 0 of `blob`.
    static BlobCursor atBegin(const kuwb::Blob *blob);

    // Buffer index equal to `blob`'s number of data buffers, offset 0.
    static BlobCursor atEnd(const kuwb::Blob *blob);

    const kuwb::Blob *blob() const { return d_blob_p; }
    int bufferIndex() const { return d_bufferIndex; }
    int offset() const { return d_offset; }

    void setBufferIndex(int bufferIndex) { d_bufferIndex = bufferIndex; }
    void setOffset(int offset) { d_offset = offset; }

    friend bool operator==(const BlobCursor &, const BlobCursor &) = default;

  private:
    const kuwb::Blob *d_blob_p;
    int               d_bufferIndex;
    int               d_offset;
};

}  // namespace moxu

#endif
