#ifndef INCLUDED_MEFT_STRINGUTIL
#define INCLUDED_MEFT_STRINGUTIL

// Small text helpers of the data layer: the rest of a text after a known
// prefix (for names such as "hv2.user" or "local://service/x"), and the
// UTF-8 form of a code point (the appender of mefu_utf8util.h, under the
// name the data layer uses).
//
// Requires nothing of its arguments; reentrant.
//
//   std::string_view rest = meft::StringUtil::stripPrefix(url, "local://");
//   if (rest.empty()) { /* not a local URL, or nothing after it */ }
//   meft::StringUtil::appendUtf8(&text, 0x20AC);          // "\xE2\x82\xAC"

#include <mefu_utf8util.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace meft {

struct StringUtil {
    // The part of `text` after `prefix` when `text` begins with `prefix`
    // and is strictly longer; otherwise an empty reference.
    static std::string_view stripPrefix(std::string_view text,
                                        std::string_view prefix);

    // Appends the UTF-8 form (1 to 4 bytes) of `codePoint` to `*string`
    // and returns 0; returns -1 and appends nothing above 0x10FFFF
    // (`mefu::Utf8Util::appendCodePoint`).
    static int appendUtf8(std::string *string, unsigned codePoint)
    {
        return mefu::Utf8Util::appendCodePoint(string, codePoint);
    }
    static int appendUtf8(std::pmr::string *string, unsigned codePoint)
    {
        return mefu::Utf8Util::appendCodePoint(string, codePoint);
    }
};

}  // namespace meft

#endif
