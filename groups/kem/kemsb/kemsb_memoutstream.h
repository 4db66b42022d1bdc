#ifndef INCLUDED_KEMSB_MEMOUTSTREAM
#define INCLUDED_KEMSB_MEMOUTSTREAM

// The output string stream of the system: a `std::ostream` writing into
// a growable `kemsb::MemOutStreamBuf` whose storage comes from the
// allocator the stream was given (the first buffer holds 256 bytes, each
// growth doubles it).  Used wherever text is assembled before it is kept,
// written or logged: error texts, log messages, JSON and base64 output.
// With a stack arena (`kemma::LocalSequentialAllocator`) short texts take
// no heap memory at all.
//
// The text is the bytes written so far, contiguous and not NUL-terminated;
// `str` refers to it, so it stays valid until the next write or the end of
// the stream.  Destruction frees the buffer through the allocator.
//
// Requires: the allocator outlives the stream.  Thread safety: none; one
// stream belongs to one thread at a time.
//
//   kemsb::MemOutStream out(allocator);
//   out << "expected " << 3 << " values";
//   log(out.str());                      // "expected 3 values"

#include <kemsb_memoutstreambuf.h>

#include <cstddef>
#include <ostream>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace kemsb {

// Holds the stream buffer in a base sub-object, so that it is constructed
// before the stream is bound to it and destroyed after the stream.
class MemOutStream_BufferHolder {
  protected:
    explicit MemOutStream_BufferHolder(kyrma::Allocator *allocator)
    : d_buffer(allocator)
    {}

    kemsb::MemOutStreamBuf d_buffer;
};

class MemOutStream : private MemOutStream_BufferHolder, public std::ostream {
  public:
    // An empty stream over `basicAllocator` (null: the default allocator);
    // nothing is allocated before the first write.
    explicit MemOutStream(kyrma::Allocator *basicAllocator = nullptr);
    MemOutStream(const MemOutStream &) = delete;
    MemOutStream &operator=(const MemOutStream &) = delete;

    // Frees the buffer through the allocator.
    ~MemOutStream() override;

    // The text written so far (empty before the first write).  The
    // reference is valid until the next write or the stream's end.
    std::string_view str() const
    {
        return d_buffer.data() ? std::string_view(d_buffer.data(),
                                                  d_buffer.length())
                               : std::string_view();
    }

    // The first byte of the text (null before the first write) and the
    // number of bytes written.
    const char *data() const { return d_buffer.data(); }
    std::size_t length() const { return d_buffer.length(); }

    // The stream buffer itself.
    kemsb::MemOutStreamBuf *streamBuf() { return &d_buffer; }

    kyrma::Allocator *allocator() const { return d_buffer.allocator(); }
};

}  // namespace kemsb

#endif
