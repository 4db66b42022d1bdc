#ifndef INCLUDED_VIBM_DEBUGSTREAMBUF
#define INCLUDED_VIBM_DEBUGSTREAMBUF

// A stream buffer that sends what is written to it to the debugger
// (`OutputDebugStringA`), in chunks of at most 2048 characters: whenever the
// 2047-byte put area is full, and at every flush.
//
// Thread safety: none; one instance serves one stream.
//
//   vibm::DebugStreamBuf buffer;
//   std::ostream debug(&buffer);
//   debug << "loaded " << 3 << " modules\n" << std::flush;

#include <streambuf>

namespace vibm {

class DebugStreamBuf : public std::streambuf {
  public:
    static constexpr int k_BUFFER_SIZE = 2048;

    DebugStreamBuf();
    DebugStreamBuf(const DebugStreamBuf &) = delete;
    DebugStreamBuf &operator=(const DebugStreamBuf &) = delete;

  protected:
    // Stores `ch` (unless end-of-file) in the byte after the full put area
    // and sends everything pending; returns `ch`.
    int_type overflow(int_type ch) override;

    // Sends the pending characters, if any, as one debugger text and
    // empties the put area; returns 0.
    int sync() override;

  private:
    // One byte more than the put area, for the character that overflows it
    // and the terminating NUL.
    char d_buffer[k_BUFFER_SIZE + 1];
};

}  // namespace vibm

#endif
