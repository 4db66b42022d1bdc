/*
 * Converts words between the UTF-16 of BSTRs and the UTF-8 of std::string. The two directions
 * treat bad input differently: `toUtf8` refuses it, while `toBstr` replaces it through `decode`
 * and carries on.
 */
#include <kvospell_standinbase.h>

#include <cstdint>
#include <string_view>

namespace kvospell_standin {

// On failure `*result` holds the part converted so far, so callers must look at the return value
// first.
bool toUtf8(std::string *result, BSTR text)
{
    result->clear();
    const UINT length = SysStringLen(text);
    for (UINT i = 0; i < length; ++i) {
        std::uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200
            // = 0x1F600, written below as F0 9F 98 80. The extra step skips the low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        if (code < 0x80) {
            *result += char(code);
        }
        else if (code < 0x800) {
            *result += char(0xC0 | (code >> 6));
            *result += char(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000) {
            *result += char(0xE0 | (code >> 12));
            *result += char(0x80 | ((code >> 6) & 0x3F));
            *result += char(0x80 | (code & 0x3F));
        }
        else {
            *result += char(0xF0 | (code >> 18));
            *result += char(0x80 | ((code >> 12) & 0x3F));
            *result += char(0x80 | ((code >> 6) & 0x3F));
            *result += char(0x80 | (code & 0x3F));
        }
    }
    return true;
}

namespace {

// The code point at `*i` of `text`, advancing; U+FFFD for a bad sequence.
std::uint32_t decode(std::string_view text, std::size_t *i)
{
    const unsigned char lead = text[*i];
    // The lead byte is consumed even when it is bad, which guarantees that the loop in `toBstr`
    // ends.
    ++*i;
    int           more;
    std::uint32_t code;
    std::uint32_t least;
    if (lead < 0x80) {
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        more = 1, code = lead & 0x1F, least = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0) {
        more = 2, code = lead & 0x0F, least = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0) {
        more = 3, code = lead & 0x07, least = 0x10000;
    }
    else {
        return 0xFFFD;
    }
    for (int k = 0; k < more; ++k) {
        // The offending byte is not consumed, so it starts the next sequence: C3 41 yields U+FFFD
        // and then "A".
        if (*i >= text.size() || (static_cast<unsigned char>(text[*i]) & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        code = (code << 6) | (static_cast<unsigned char>(text[*i]) & 0x3F);
        ++*i;
    }
    // `least` rejects overlong forms, such as C0 80 for zero; surrogates and values beyond the
    // Unicode range are rejected too.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0xFFFD;
    }
    return code;
}

}  // close unnamed namespace

BSTR toBstr(const std::string &text)
{
    std::u16string units;
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t code = decode(text, &i);
        if (code >= 0x10000) {
            // The reverse of the joining in `toUtf8`: 0x1F600 less 0x10000 is 0xF600, which splits
            // into D83D and DE00.
            units += char16_t(0xD800 + ((code - 0x10000) >> 10));
            units += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
        else {
            units += char16_t(code);
        }
    }
    return SysAllocStringLen(reinterpret_cast<const WCHAR *>(units.data()), UINT(units.size()));
}

BSTR ascii(const char *name)
{
    return toBstr(name);
}

}  // namespace kvospell_standin
