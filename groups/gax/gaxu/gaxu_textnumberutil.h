#ifndef INCLUDED_GAXU_TEXTNUMBERUTIL
#define INCLUDED_GAXU_TEXTNUMBERUTIL

// The integer that starts a text, read by the C `atoi` rules: leading
// blanks (space, tab to carriage return), an optional sign, then decimal
// digits up to the first other character.  The value saturates at the
// 32-bit limits where `atoi` itself would be undefined.  What a text
// without digits gives is the caller's: the error reporter takes 0, as
// `atoi` does, the resolver -1, which no version number is.
//
// Thread safety: stateless.
//
//   gaxu::TextNumberUtil::leadingInteger("  42px", 0);   // 42
//   gaxu::TextNumberUtil::leadingInteger("v1", -1);      // -1

#include <string_view>

namespace gaxu {

struct TextNumberUtil {
    // The integer at the start of `text`, or `noDigits` when the blanks
    // and sign are followed by no digit.
    static int leadingInteger(std::string_view text, int noDigits);
};

}  // namespace gaxu

#endif
