#ifndef INCLUDED_EPHU_STRINGUTIL
#define INCLUDED_EPHU_STRINGUTIL

// Text helpers shared by the host link and its users: UTF-16 to UTF-8 with
// logged diagnostics, and two compact renderings of a 16-byte value (for
// unique names and identifiers).
//
// Thread safety: reentrant.
//
//   std::string name;
//   ephu::StringUtil::toBase64Url(&name, guidBytes);   // 22 characters
//   ephu::StringUtil::utf16ToUtf8(&text, u"caf\u00e9", 0);

#include <string>

namespace ephu {

struct StringUtil {
    // Converts the NUL-terminated `utf16` into `*result` through a buffer
    // of (`lengthHint`, or the text's length in UTF-16 units when the hint
    // is 0) * 4 + 4 bytes.  Returns 0, or bit 0 when a lone surrogate was
    // written as '?', and bit 1 when the buffer was too small (the result
    // is then truncated); a status other than 0 is logged as an error.
    static int utf16ToUtf8(std::string    *result,
                           const char16_t *utf16,
                           int             lengthHint);

    // Replaces `*result` with the 32 lower-case hexadecimal digits of the
    // 16 `bytes`, two per byte, in byte order.
    static void toHexString(std::string *result, const unsigned char *bytes);

    // Replaces `*result` with the URL-safe base64 form of the 16 `bytes`:
    // the standard alphabet with "-" for "+" and "_" for "/", and no "="
    // padding; always 22 characters.
    static void toBase64Url(std::string *result, const unsigned char *bytes);
};

}  // namespace ephu

#endif
