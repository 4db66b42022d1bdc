#ifndef INCLUDED_KEMB_BASE64ENCODER
#define INCLUDED_KEMB_BASE64ENCODER

// The system's base64 encoder (RFC 4648 alphabet with '+' and '/', '='
// padding to a multiple of 4 characters), optionally breaking lines with
// CR LF after a maximum line length (0: no breaks).  It serves the XML
// printer, the JSON byte strings and the scripts' base64 utility.
//
// Stateless apart from the line length; any thread.
//
//   kemb::Base64Encoder encoder;                 // no line breaks
//   std::string out(encoder.encodedLength(n), 0);
//   encoder.encode(out.data(), bytes, n);

#include <cstddef>

namespace kemb {

class Base64Encoder {
  public:
    // An encoder that breaks lines after `maxLineLength` characters
    // (0 or less: never).
    explicit Base64Encoder(int maxLineLength = 0)
    : d_maxLineLength(maxLineLength > 0 ? maxLineLength : 0)
    {}

    // Characters `encode` writes for `numBytes` bytes, line breaks
    // included.
    std::size_t encodedLength(std::size_t numBytes) const;

    // Writes the encoding of [data, data + numBytes) at `out` and returns
    // the end of what it wrote (`encodedLength(numBytes)` characters; no
    // NUL).
    char *encode(char *out, const void *data, std::size_t numBytes) const;

    int maxLineLength() const { return d_maxLineLength; }

  private:
    int d_maxLineLength;
};

}  // namespace kemb

#endif
