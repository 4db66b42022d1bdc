#ifndef INCLUDED_MEFU_UTF8UTIL
#define INCLUDED_MEFU_UTF8UTIL

// Appending a Unicode code point to a byte string as UTF-8, for readers that
// turn escapes such as JSON's \uXXXX into text.  Each code point is encoded
// on its own: surrogate values (D800-DFFF) are written as three-byte
// sequences like any other value, not paired.
//
// Requires nothing of its arguments; reentrant.
//
//   std::string text;
//   mefu::Utf8Util::appendCodePoint(&text, 0x20AC);   // "\xE2\x82\xAC"
//   int rc = mefu::Utf8Util::appendCodePoint(&text, 0x110000);  // -1

#include <memory_resource>
#include <string>

namespace mefu {

struct Utf8Util {
    // The largest code point that can be encoded.
    static constexpr unsigned k_MAX_CODE_POINT = 0x10FFFF;

    // Appends the UTF-8 encoding of `codePoint` to `*string` (1 byte below
    // 0x80, 2 below 0x800, 3 below 0x10000, else 4) and returns 0; returns
    // -1 and appends nothing when `codePoint` exceeds `k_MAX_CODE_POINT`.
    static int appendCodePoint(std::string *string, unsigned codePoint);
    static int appendCodePoint(std::pmr::string *string, unsigned codePoint);

    // Writes the UTF-8 encoding of `codePoint` to `buffer` (room for 4
    // bytes) and returns its length, or returns 0 and writes nothing when
    // `codePoint` exceeds `k_MAX_CODE_POINT`.
    static int encodeCodePoint(char *buffer, unsigned codePoint);
};

}  // namespace mefu

#endif
