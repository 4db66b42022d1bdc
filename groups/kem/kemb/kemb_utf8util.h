#ifndef INCLUDED_KEMB_UTF8UTIL
#define INCLUDED_KEMB_UTF8UTIL

// Validation and character counting of UTF-8 text, and the encoding of a
// code point.  Valid UTF-8 here is the strict form: no overlong sequences,
// no surrogate values D800-DFFF, nothing above 10FFFF, no sequence cut off
// by the end.  A NUL byte is an ordinary character.  Encoding serves
// readers that turn escapes such as JSON's \uXXXX into text: each code
// point is encoded on its own, so surrogate values (D800-DFFF) are written
// as three-byte sequences like any other value, not paired.
//
// Thread safety: all functions are reentrant.
//
//   const char *bad;
//   std::ptrdiff_t n = kemb::Utf8Util::numCharactersIfValid(&bad, text);
//   if (n < 0) { /* text is valid up to `bad` */ }
//   kemb::Utf8Util::appendCodePoint(&text, 0x20AC);   // "\xE2\x82\xAC"

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kemb {

struct Utf8Util {
    // Returns the number of characters of `text` when it is valid UTF-8.
    // Otherwise returns -1 and, when `invalid` is not null, stores in it the
    // address of the first byte of the first invalid sequence: a
    // continuation byte (80-BF) where a lead is expected, a lead F8-FF, a
    // lead whose continuation bytes are missing or malformed, an overlong
    // form, a surrogate value or a value above 10FFFF.
    static std::ptrdiff_t numCharactersIfValid(const char       **invalid,
                                               std::string_view   text);

    // True when `text` is valid UTF-8.
    static bool isValid(std::string_view text);

    // What `decodeSequence` returns for an invalid sequence.
    static constexpr std::int32_t k_INVALID = -1;

    // Decodes the sequence at `*position` (before `end`) and moves
    // `*position` past what it consumes.  Returns the code point of a valid
    // sequence (valid as for `numCharactersIfValid`), else `k_INVALID`.
    // An invalid sequence consumes: a lead whose continuation bytes are
    // cut short (by another byte or by `end`), itself and the continuation
    // bytes present; a stray continuation byte or a lead F8-FF, itself and
    // up to four continuation bytes that follow; an overlong form, a
    // surrogate or a value above 10FFFF, the whole sequence.  Requires
    // `*position < end`.
    static std::int32_t decodeSequence(const char **position,
                                       const char  *end);

    // Counts characters without validating: a lead 0xxxxxxx spans 1 byte,
    // 110xxxxx 2, 1110xxxx 3 and any other byte 4; a last sequence that runs
    // past the end still counts as one.
    static std::size_t numCharactersRaw(std::string_view text);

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

}  // namespace kemb

#endif
