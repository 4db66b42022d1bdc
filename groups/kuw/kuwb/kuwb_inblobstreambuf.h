#ifndef INCLUDED_KUWB_INBLOBSTREAMBUF
#define INCLUDED_KUWB_INBLOBSTREAMBUF

// A standard input stream buffer over the data of a kuwb::Blob, so that
// codecs can read a message buffer by buffer without flattening it.  The
// get area is the data part of one buffer at a time; reading past it moves
// to the next buffer, and reading stops exactly at the blob's data length.
// Seeking (input mode only) may go anywhere in [0, length], the end
// included.
//
// Put-back never writes: the blob's buffers may be shared with other blobs
// (other messages), so a put-back is accepted only for the byte already at
// that position (or for end-of-file, which just steps back); any other
// character fails with the position unchanged.
//
// Requires: the blob outlives the buffer and does not change while it is
// read.
// Thread safety: none; one stream buffer belongs to one thread at a time.
//
//   kuwb::InBlobStreamBuf buffer(&message);
//   std::istream stream(&buffer);
//   std::string word;  stream >> word;

#include <ios>
#include <streambuf>

namespace kuwb {

class Blob;

class InBlobStreamBuf : public std::streambuf {
  public:
    // Reads the data of `*blob` from position 0.
    explicit InBlobStreamBuf(const Blob *blob);
    InBlobStreamBuf(const InBlobStreamBuf &) = delete;
    InBlobStreamBuf &operator=(const InBlobStreamBuf &) = delete;
    ~InBlobStreamBuf() override;

    // The blob read.
    const Blob *blob() const { return d_blob_p; }

    // The index of the buffer that holds the read position.
    int currentBufferIndex() const { return d_bufferIndex; }

    // The read position: bytes consumed from the start of the data.
    int position() const;

  protected:
    // The byte at the read position (as an unsigned value), moving to the
    // next buffer when the current one is used up; end-of-file at the data
    // length.
    int_type underflow() override;

    // Copies up to `count` bytes to `destination`, across buffers, stopping
    // at the data length; returns the number copied.
    std::streamsize xsgetn(char_type *destination, std::streamsize count)
                                                                     override;

    // The unread bytes: data length minus the read position.
    std::streamsize showmanyc() override;

    // Steps back one byte, into the previous buffer when at the start of
    // the current one.  Accepted for end-of-file (returns a value other than
    // end-of-file) and for `c` equal to the byte at that position (returns
    // it); end-of-file with nothing changed for another character or at the
    // start of the data.
    int_type pbackfail(int_type c) override;

    // Input mode only (else -1).  The new position is `offset` from the
    // start, the read position or the data length, and must lie in
    // [0, length]; returns it, or -1 with the position unchanged.
    pos_type seekoff(off_type                offset,
                     std::ios_base::seekdir  direction,
                     std::ios_base::openmode mode) override;

    // seekoff(position, from the start, mode).
    pos_type seekpos(pos_type position, std::ios_base::openmode mode)
                                                                     override;

    // Writes nothing: returns 0.
    std::streamsize xsputn(const char_type *, std::streamsize) override;

  private:
    // Makes the buffer holding `position` (0 .. length; the end belongs to
    // the last data buffer) current and puts the read position there.
    void setPosition(int position);

    // Sets the get area to the data part of the current buffer, read
    // position `offset` into it.
    void setGetArea(int offset);

    // Bytes of data in the current buffer (its size, or less for the last
    // data buffer).
    int currentDataPart() const;

    const Blob *d_blob_p;
    int         d_bufferIndex;
    int         d_prefix;  // sizes of the buffers before the current one
};

}  // namespace kuwb

#endif
