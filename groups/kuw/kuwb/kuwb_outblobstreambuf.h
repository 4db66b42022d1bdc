#ifndef INCLUDED_KUWB_OUTBLOBSTREAMBUF
#define INCLUDED_KUWB_OUTBLOBSTREAMBUF

// A standard output stream buffer that writes into a kuwb::Blob, so that
// codecs can produce a message straight into pooled buffers.  The put area
// is one whole buffer at a time; writing past the blob's capacity takes a
// new buffer from the blob's factory.  The blob's data length catches up
// with the write position on `sync` (and on seeking and destruction), so a
// caller that reads the blob while still writing calls `pubsync` first.
// Seeking (output mode only) may go anywhere in [0, length]; writing there
// overwrites data and may extend it.
//
// Requires: the blob outlives the buffer; nobody else changes the blob
// while it is written.  Writing beyond the capacity of a blob made without
// a factory is the blob's contract violation.
// Thread safety: none; one stream buffer belongs to one thread at a time.
//
//   kuwb::Blob message(&factory);
//   { kuwb::OutBlobStreamBuf buffer(&message);
//     std::ostream stream(&buffer);  stream << "hello"; }  // length 5

#include <ios>
#include <streambuf>

namespace kuwb {

class Blob;

class OutBlobStreamBuf : public std::streambuf {
  public:
    // Writes into `*blob` from the end of its data.
    explicit OutBlobStreamBuf(Blob *blob);
    OutBlobStreamBuf(const OutBlobStreamBuf &) = delete;
    OutBlobStreamBuf &operator=(const OutBlobStreamBuf &) = delete;

    // Syncs.
    ~OutBlobStreamBuf() override;

    // The blob written.
    Blob *blob() const { return d_blob_p; }

    // The index of the buffer that holds the write position.
    int currentBufferIndex() const { return d_bufferIndex; }

    // The write position.
    int position() const;

  protected:
    // Stores `c` at the write position, first moving to the next buffer
    // (taken from the blob's factory when there is none) when the current
    // one is full.  Returns `c`; a value other than end-of-file, writing
    // nothing, for end-of-file; end-of-file when no buffer could be had
    // (also once the blob holds INT_MAX bytes).
    int_type overflow(int_type c) override;

    // Writes `count` bytes across buffers; returns the number written
    // (fewer only when no buffer could be had).
    std::streamsize xsputn(const char_type *source, std::streamsize count)
                                                                     override;

    // Extends the blob's data length to the write position when that lies
    // beyond it.  Returns 0.
    int sync() override;

    // Output mode only (else -1).  Syncs, then moves the write position to
    // `offset` from the start, the write position or the data length; the
    // new position must lie in [0, length], else -1 with nothing moved.
    pos_type seekoff(off_type                offset,
                     std::ios_base::seekdir  direction,
                     std::ios_base::openmode mode) override;

    // seekoff(position, from the start, mode).
    pos_type seekpos(pos_type position, std::ios_base::openmode mode)
                                                                     override;

    // Reads nothing: returns 0.
    std::streamsize xsgetn(char_type *, std::streamsize) override;

  private:
    // Makes the buffer holding `position` current (the last buffer for a
    // position at its end) and puts the write position there.
    void setPosition(int position);

    Blob *d_blob_p;
    int   d_bufferIndex;
    int   d_prefix;  // sizes of the buffers before the current one
};

}  // namespace kuwb

#endif
