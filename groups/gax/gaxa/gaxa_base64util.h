#ifndef INCLUDED_GAXA_BASE64UTIL
#define INCLUDED_GAXA_BASE64UTIL

// The kernel's "base64Encode" and "base64Decode": a script string to its
// base64 text, and base64 text to its bytes as an array of numbers.  Both
// use the standard alphabet with '=' padding.  Encoding never breaks lines.
// Decoding skips every character that is neither in the alphabet nor '='
// (blanks, line breaks, '-', '_', bytes above 127) and otherwise follows
// `mefs::Base64Decoder`'s rules; bytes come out signed (0x80..0xFF as -128
// to -1), the form scripts have always received.
//
// Failures go into the result slot as UNSPECIFIED_ERROR: "Base64 Encoding
// error" (an encoding too long for a script string) and "Base64 Decoding
// error".  Nothing is logged; the category "gaxa.base64util" is registered
// on the first call made while a logger manager exists.
//
// Stateless; the script thread (any thread, for the native forms).
//
//   module->addFunction("base64Encode", typed(&gaxa::Base64Util::encode));
//   // script: base64Encode("Ma") == "TWE="; base64Decode("/w==") -> [-1]

#include <cstdint>
#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace gaxa {

struct Base64Util {
    // The base64 text of `text`'s bytes, as a string datum in `*result`
    // (its previous value destroyed), which is returned.
    static kemd::Datum encode(kemd::ManagedDatum *result,
                              std::string_view    text);

    // The bytes of the base64 text `text` as an array of INTEGERs from -128
    // to 127 in `*result`, which is returned; for text that breaks the
    // rules the error instead, and no array.
    static kemd::Datum decode(kemd::ManagedDatum *result,
                              std::string_view    text);

    // The length of the encoding of `numBytes` bytes, or -1 when a script
    // string cannot hold it.
    static std::int64_t encodedLength(std::uint64_t numBytes);
};

}  // namespace gaxa

#endif
