#ifndef INCLUDED_KEMSB_FIXEDMEMOUTSTREAMBUF
#define INCLUDED_KEMSB_FIXEDMEMOUTSTREAMBUF

// An output stream buffer over a caller's fixed array, for formatting into a
// known-size buffer without allocating.  It never grows: a write past the
// end of the array fails (the stream sees end-of-file and sets its bad bit)
// after storing what fits.  Seeking (output side only) can move the put
// position back within the written text or leave it where it is.
//
// Requires: the array outlives the buffer (or the next setbuf).
// Thread safety: none; one buffer belongs to one stream on one thread.
//
//   char text[64];
//   kemsb::FixedMemOutStreamBuf buffer(text, sizeof text);
//   std::ostream(&buffer) << 12.5;   // buffer.length() == 4

#include <cstddef>
#include <streambuf>

namespace kemsb {

class FixedMemOutStreamBuf : public std::streambuf {
  public:
    // Writes go to [buffer, buffer + length).
    FixedMemOutStreamBuf(char *buffer, std::size_t length);
    FixedMemOutStreamBuf(const FixedMemOutStreamBuf &) = delete;
    FixedMemOutStreamBuf &operator=(const FixedMemOutStreamBuf &) = delete;
    ~FixedMemOutStreamBuf() override;

    // The array written to.
    const char *data() const { return pbase(); }

    // Number of bytes written (up to the put position).
    std::size_t length() const { return std::size_t(pptr() - pbase()); }

    // Size of the array.
    std::size_t capacity() const { return std::size_t(epptr() - pbase()); }

  protected:
    // Re-points the put area to [buffer, buffer + length), position 0; a
    // negative length counts as 0.  Returns this buffer.
    std::streambuf *setbuf(char_type *buffer, std::streamsize length)
                                                                     override;

    // Output mode only, else -1.  The new position (from the start) must lie
    // in [0, length()]: from the beginning it is `offset`, from the current
    // position or the end (both the put position) it is length() + offset.
    // Returns the new position, or -1 with nothing changed.
    pos_type seekoff(off_type                offset,
                     std::ios_base::seekdir  direction,
                     std::ios_base::openmode mode) override;

    // seekoff(position, from the beginning, mode).
    pos_type seekpos(pos_type position, std::ios_base::openmode mode)
                                                                     override;

  private:
    // Puts the put position `position` bytes after the put base.
    void setPutPosition(std::size_t position);
};

}  // namespace kemsb

#endif
