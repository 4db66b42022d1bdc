/*
 * Converts between UTF-8 bytes and code points. `decodeSequence` does the checking and moves the
 * caller's position past whatever it consumed, valid or not; the validating count is a loop over
 * it, and `isValid` is that count without a report. The raw count looks at lead bytes only. The
 * append functions share one template on top of `encodeCodePoint`.
 */
#include <kemb_utf8util.h>

#include <cstdint>

namespace kemb {
namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Both string kinds append the same encoding.
template <class STRING>
int appendEncodedCodePoint(STRING *string, unsigned codePoint)
{
    char      buffer[4];
    const int length = Utf8Util::encodeCodePoint(buffer, codePoint);
    // A length of 0 means the code point is out of range; the string is then left as it was.
    if (0 == length) {
        return -1;
    }
    string->append(buffer, length);
    return 0;
}

}  // close unnamed namespace

std::int32_t Utf8Util::decodeSequence(const char **position, const char *end)
{
    const unsigned char *p    = reinterpret_cast<const unsigned char *>(
                                                                  *position);
    const unsigned char *stop = reinterpret_cast<const unsigned char *>(end);
    // Read without a check, so the caller must pass a position before `end`.
    const unsigned char  lead = *p++;
    if (lead < 0x80) {
        ++*position;
        return lead;
    }
    int           numContinuations;
    std::uint32_t value;
    std::uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        numContinuations = 1;
        value            = lead & 0x1F;
        // The smallest value that needs this length. It exposes overlong forms: C0 80 decodes to
        // 0, which is below 0x80 and therefore invalid.
        minimum          = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0) {
        numContinuations = 2;
        value            = lead & 0x0F;
        minimum          = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0) {
        numContinuations = 3;
        value            = lead & 0x07;
        minimum          = 0x10000;
    }
    else {
        // A stray continuation byte or F8-FF: swallow the continuation bytes
        // that follow (up to four) into the same single error.
        for (int i = 0; i < 4 && p < stop && isContinuation(*p); ++i) {
            ++p;
        }
        *position = reinterpret_cast<const char *>(p);
        return k_INVALID;
    }
    for (int i = 0; i < numContinuations; ++i) {
        // The byte that breaks the sequence is not consumed. For E2 82 41 the error covers E2 82,
        // and the next call decodes 41 as 'A'.
        if (p == stop || !isContinuation(*p)) {
            *position = reinterpret_cast<const char *>(p);  // cut short
            return k_INVALID;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (*p++ & 0x3F);
    }
    *position = reinterpret_cast<const char *>(p);
    // Also rejects the surrogates, such as ED A0 80 for 0xD800, and values like 0x110000 from F4
    // 90 80 80. The position is already past the whole sequence here.
    if (value < minimum || value > 0x10FFFF
     || (value >= 0xD800 && value <= 0xDFFF)) {
        return k_INVALID;
    }
    return std::int32_t(value);
}

std::ptrdiff_t Utf8Util::numCharactersIfValid(const char       **invalid,
                                              std::string_view   text)
{
    const char    *end   = text.data() + text.size();
    std::ptrdiff_t count = 0;
    for (const char *p = text.data(); p < end; ++count) {
        // Kept because decoding moves `p` even on failure, while the caller is to get the start of
        // the bad sequence. On success `*invalid` is not written.
        const char *sequence = p;
        if (decodeSequence(&p, end) == k_INVALID) {
            if (invalid) {
                *invalid = sequence;
            }
            return -1;
        }
    }
    return count;
}

bool Utf8Util::isValid(std::string_view text)
{
    return numCharactersIfValid(nullptr, text) >= 0;
}

std::size_t Utf8Util::numCharactersRaw(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // Steps by the length the lead byte announces, without looking at the bytes between. A
        // sequence cut off by the end still counts as one, since `i` then passes the size and ends
        // the loop.
        i += lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3 : 4;
    }
    return count;
}

int Utf8Util::encodeCodePoint(char *buffer, unsigned codePoint)
{
    // Testing the limits in ascending order picks the shortest form, which `decodeSequence`
    // insists on. The result is the number of bytes written, so `buffer` needs room for up to
    // four.
    if (codePoint < 0x80) {
        buffer[0] = char(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        buffer[0] = char(0xC0 | (codePoint >> 6));
        buffer[1] = char(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        buffer[0] = char(0xE0 | (codePoint >> 12));
        buffer[1] = char(0x80 | ((codePoint >> 6) & 0x3F));
        buffer[2] = char(0x80 | (codePoint & 0x3F));
        return 3;
    }
    if (codePoint <= k_MAX_CODE_POINT) {
        buffer[0] = char(0xF0 | (codePoint >> 18));
        buffer[1] = char(0x80 | ((codePoint >> 12) & 0x3F));
        buffer[2] = char(0x80 | ((codePoint >> 6) & 0x3F));
        buffer[3] = char(0x80 | (codePoint & 0x3F));
        return 4;
    }
    return 0;
}

int Utf8Util::appendCodePoint(std::string *string, unsigned codePoint)
{
    return appendEncodedCodePoint(string, codePoint);
}

int Utf8Util::appendCodePoint(std::pmr::string *string, unsigned codePoint)
{
    return appendEncodedCodePoint(string, codePoint);
}

}  // namespace kemb
