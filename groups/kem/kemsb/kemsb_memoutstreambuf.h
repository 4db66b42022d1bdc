#ifndef INCLUDED_KEMSB_MEMOUTSTREAMBUF
#define INCLUDED_KEMSB_MEMOUTSTREAMBUF

// A growable output stream buffer over memory from an allocator: the buffer
// behind every in-memory text stream of the system (log messages, error
// texts, JSON output).  The text written so far is the contiguous range
// [data(), data() + length()).
//
// Growth: the first write takes 256 bytes (or the next power-of-two multiple
// of 256 that fits), each further growth doubles the capacity until the
// request fits; requests above 0x3fffffff bytes get (n / 2 + 0x3fffffff)
// made odd.  Seeking (output side only) moves the put position back within
// the written text, which truncates it there; moving past the written end or
// before the start fails with -1 and changes nothing.
//
// Thread safety: none; one buffer belongs to one stream on one thread.
//
//   kemsb::MemOutStreamBuf buffer(basicAllocator);
//   std::ostream stream(&buffer);
//   stream << "x = " << 42;   // std::string_view(buffer.data(), buffer.length())

#include <kyrma_allocator.h>

#include <cstddef>
#include <streambuf>

namespace kemsb {

class MemOutStreamBuf : public std::streambuf {
  public:
    // Creates an empty buffer; no memory is taken until the first write.
    explicit MemOutStreamBuf(kyrma::Allocator *basicAllocator = nullptr);
    MemOutStreamBuf(const MemOutStreamBuf &) = delete;
    MemOutStreamBuf &operator=(const MemOutStreamBuf &) = delete;

    // Returns the storage to the allocator.
    ~MemOutStreamBuf() override;

    // Grows the storage so that `numBytes` bytes fit (see the growth rule
    // above); keeps the written text.  Allocation failure propagates, with
    // the old storage kept.
    void reserveCapacity(std::size_t numBytes);

    // The written text starts here; null before the first write.
    const char *data() const { return pbase(); }

    // Number of bytes written (up to the put position).
    std::size_t length() const { return std::size_t(pptr() - pbase()); }

    // Bytes the storage can hold without growing.
    std::size_t capacity() const { return std::size_t(epptr() - pbase()); }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  protected:
    // End-of-file: returns 0 and writes nothing.  Otherwise grows to
    // length + 1, stores the character and returns it as an unsigned byte.
    int_type overflow(int_type c) override;

    // Grows when fewer than `count` bytes remain, copies, returns `count`
    // (0 for a count of 0 or less).
    std::streamsize xsputn(const char_type *s, std::streamsize count)
                                                                     override;

    // Output mode only, else -1.  The new position (from the start) must lie
    // in [0, length()]: from the beginning it is `offset`, from the current
    // position or the end (both the put position) it is length() + offset.
    // Returns the new position, or -1 with nothing changed.
    pos_type seekoff(off_type               offset,
                     std::ios_base::seekdir direction,
                     std::ios_base::openmode mode) override;

    // seekoff(position, from the beginning, mode).
    pos_type seekpos(pos_type position, std::ios_base::openmode mode)
                                                                     override;

  private:
    // Puts the put position `position` bytes after the put base.
    void setPutPosition(std::size_t position);

    kyrma::Allocator *d_allocator_p;
};

}  // namespace kemsb

#endif
