/*
 * Encodes a code point as one to four UTF-8 bytes and appends them to a string of either allocator
 * kind. Both overloads encode into a local buffer first, so a refused code point leaves the string
 * unchanged.
 */
#include <mefu_utf8util.h>

namespace mefu {

// Writes no terminator, so callers must use the returned length. A result of 0 means the code
// point is out of range and `buffer` was not written.
int Utf8Util::encodeCodePoint(char *buffer, unsigned codePoint)
{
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
        // 0x20AC gives 0xE0 | 0x2 = 0xE2, then 0x80 | 0x02 = 0x82, then 0x80 | 0x2C = 0xAC.
        // Surrogates such as 0xD800 take this branch too and are not refused.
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
    char      buffer[4];
    const int length = encodeCodePoint(buffer, codePoint);
    if (0 == length) {
        return -1;
    }
    string->append(buffer, length);
    return 0;
}

int Utf8Util::appendCodePoint(std::pmr::string *string, unsigned codePoint)
{
    char      buffer[4];
    const int length = encodeCodePoint(buffer, codePoint);
    if (0 == length) {
        return -1;
    }
    string->append(buffer, length);
    return 0;
}

}  // namespace mefu
