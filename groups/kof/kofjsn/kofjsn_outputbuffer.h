#ifndef INCLUDED_KOFJSN_OUTPUTBUFFER
#define INCLUDED_KOFJSN_OUTPUTBUFFER

// The bytes of a JSON text on their way to a stream buffer: gathered in a
// block of the caller's and handed on in large writes.  The encoder's
// tokens are a few bytes each, and a stream buffer's `sputn` per token
// costs a virtual call and a general copy loop; here a token that fits the
// room is copied inline.  Without a block the bytes go straight on, each
// write as one `sputn` (or `sputc`), as a writer over the stream buffer
// itself would make them.
//
// It is a stream buffer itself, so that an output stream over it keeps the
// order of bytes written both ways.  Bytes the target refuses are dropped,
// as a stream over the target would drop them.
//
// Requires: the target and the block outlive the buffer; one thread at a
// time.  Guarantees: the target receives every byte, in order, by `drain`,
// `pubsync` or destruction.
//
//   char                  block[4096];
//   kofjsn::OutputBuffer  out(streamBuf, block, sizeof block);
//   out.put('[');
//   out.write("1,2", 3);
//   out.put(']');          // all four bytes go on when `out` ends

#include <cstddef>
#include <cstring>
#include <streambuf>

namespace kofjsn {

class OutputBuffer : public std::streambuf {
  public:
    // Gathers in `block` (`size` bytes; none when `size` is 0) for
    // `target`.
    OutputBuffer(std::streambuf *target, char *block, std::size_t size);
    OutputBuffer(const OutputBuffer &)            = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;

    // Hands on what is left.
    ~OutputBuffer() override;

    void put(char c)
    {
        if (pptr() != epptr()) {
            *pptr() = c;
            pbump(1);
            return;
        }
        putElsewhere(c);
    }

    void write(const char *bytes, std::size_t n)
    {
        // `n - 1` sends an empty write (whose bytes may be null) the slow
        // way, which copies nothing.
        if (n - 1 < std::size_t(epptr() - pptr())) {
            std::memcpy(pptr(), bytes, n);
            pbump(int(n));
            return;
        }
        writeElsewhere(bytes, n);
    }

    // Where `n` bytes can be written at once (after handing on what was
    // gathered when they do not fit the room left), or null when the block
    // is smaller than `n`.  `commit` then makes the bytes up to `end` part
    // of the text.
    char *room(std::size_t n)
    {
        if (n <= std::size_t(epptr() - pptr())) {
            return pptr();
        }
        return roomElsewhere(n);
    }
    void commit(char *end) { pbump(int(end - pptr())); }

    // Hands everything gathered to the target.
    void drain();

  protected:
    int_type        overflow(int_type c) override;
    std::streamsize xsputn(const char *bytes, std::streamsize n) override;

    // Drains, then syncs the target.
    int sync() override;

  private:
    void  putElsewhere(char c);
    void  writeElsewhere(const char *bytes, std::size_t n);
    char *roomElsewhere(std::size_t n);

    std::streambuf *d_target_p;
    char           *d_block_p;
    std::size_t     d_size;
};

}  // namespace kofjsn

#endif
