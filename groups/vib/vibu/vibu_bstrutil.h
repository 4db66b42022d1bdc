#ifndef INCLUDED_VIBU_BSTRUTIL
#define INCLUDED_VIBU_BSTRUTIL

// Conversions between COM `BSTR` strings (UTF-16) and UTF-8 strings.
//
// A null `BSTR` reads as the empty string; an empty UTF-8 string becomes a
// `BSTR` of length 0 (not a null one).  Invalid input is converted with
// '?' for each bad sequence and reported by the result.
//
// Thread safety: reentrant.
//
//   BSTR text;
//   vibu::BstrUtil::fromUtf8(&text, "caf\xc3\xa9");
//   std::string back;
//   vibu::BstrUtil::toUtf8(&back, text);        // "caf\xc3\xa9"
//   SysFreeString(text);

#include <wincom_bstr.h>

#include <string>
#include <string_view>

namespace vibu {

struct BstrUtil {
    // Stores the UTF-8 form of the `SysStringLen(bstr)` characters of
    // `bstr` in `*result` (empty for a null `bstr`).  Returns 0, or the
    // conversion's non-zero result when a lone surrogate was replaced.
    static int toUtf8(std::string *result, BSTR bstr);

    // Stores in `*result` a new `BSTR` (freed by the caller with
    // `SysFreeString`) holding the UTF-16 form of `utf8`.  Returns 0, the
    // conversion's non-zero result when an invalid sequence was replaced
    // (the string is still made), or -1 with `*result` null when no memory
    // could be had.
    static int fromUtf8(BSTR *result, std::string_view utf8);
};

}  // namespace vibu

#endif
