#ifndef INCLUDED_KEMSB_FIXEDMEMINSTREAMBUF
#define INCLUDED_KEMSB_FIXEDMEMINSTREAMBUF

// An input stream buffer over a caller's byte range, for parsing text or
// binary data held in memory without copying it.  Reading past the end
// gives end-of-file.  Seeking (input side only) may go anywhere in
// [0, length], the end itself included.  The buffer never writes to the
// range (a put-back of a different character fails).
//
// Requires: the range outlives the buffer (or the next setbuf).
// Thread safety: none; one buffer belongs to one stream on one thread.
//
//   kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
//   std::istream stream(&buffer);
//   int value;  stream >> value;

#include <cstddef>
#include <streambuf>

namespace kemsb {

class FixedMemInStreamBuf : public std::streambuf {
  public:
    // Reads come from [buffer, buffer + length).
    FixedMemInStreamBuf(const char *buffer, std::size_t length);
    FixedMemInStreamBuf(const FixedMemInStreamBuf &) = delete;
    FixedMemInStreamBuf &operator=(const FixedMemInStreamBuf &) = delete;
    ~FixedMemInStreamBuf() override;

    // The range read from.
    const char *data() const { return d_buffer_p; }
    std::size_t length() const { return d_length; }

  protected:
    // Re-points the get area to [buffer, buffer + length), position 0; a
    // negative length counts as 0.  Returns this buffer.
    std::streambuf *setbuf(char_type *buffer, std::streamsize length)
                                                                     override;

    // The number of unread bytes, or -1 when nothing is left.
    std::streamsize showmanyc() override;

    // Copies min(count, unread) bytes to `destination` and advances past
    // them; returns that number (0 for a count of 0 or less).
    std::streamsize xsgetn(char_type *destination, std::streamsize count)
                                                                     override;

    // Input mode only, else -1.  The new position is `offset` from the
    // beginning, the read position or the end, and must lie in
    // [0, length()]; returns it, or -1 with nothing changed.
    pos_type seekoff(off_type                offset,
                     std::ios_base::seekdir  direction,
                     std::ios_base::openmode mode) override;

    // seekoff(position, from the beginning, mode).
    pos_type seekpos(pos_type position, std::ios_base::openmode mode)
                                                                     override;

  private:
    // Puts the whole range in the get area with the read position at
    // `position` (at most d_length).
    void setGetArea(std::size_t position);

    const char  *d_buffer_p;
    std::size_t  d_length;
};

}  // namespace kemsb

#endif
