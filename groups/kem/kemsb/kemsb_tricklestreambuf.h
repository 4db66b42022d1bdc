#ifndef INCLUDED_KEMSB_TRICKLESTREAMBUF
#define INCLUDED_KEMSB_TRICKLESTREAMBUF

// Test support: an input stream buffer over a copy of a text that hands out
// at most `chunk` bytes per read (`sgetn`), so that a reader's every token
// or node can be made to straddle its refills.  It has no get area of its
// own (single-character reads find end of input) and cannot seek, as a
// pipe cannot.  It counts the reads it served.
//
// Requires: `chunk` > 0.  Thread safety: none; one reader at a time.
//
//   kemsb::TrickleStreamBuf buffer("[1, 2]", 1);
//   reader.reset(&buffer);   // every read gives one byte

#include <cstddef>
#include <streambuf>
#include <string>

namespace kemsb {

class TrickleStreamBuf : public std::streambuf {
  public:
    TrickleStreamBuf(std::string text, std::size_t chunk);
    TrickleStreamBuf(const TrickleStreamBuf &)            = delete;
    TrickleStreamBuf &operator=(const TrickleStreamBuf &) = delete;

    // How many reads were served (those at end of input included).
    std::size_t numReads() const { return d_numReads; }

  protected:
    // Copies the next min(`count`, chunk, what is left) bytes to `out`.
    std::streamsize xsgetn(char *out, std::streamsize count) override;

  private:
    std::string d_text;
    std::size_t d_chunk;
    std::size_t d_position = 0;
    std::size_t d_numReads = 0;
};

}  // namespace kemsb

#endif
