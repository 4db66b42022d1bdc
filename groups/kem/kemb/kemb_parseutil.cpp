/*
 * Decodes backslash escapes and skips white space and comments. `parseEscapeSequence` tries the
 * one-letter escapes, then hexadecimal and octal ones through `NumericParseUtil`;
 * `unescapeInPlace` calls it at each backslash and compacts the text within its own buffer.
 */
#include <kemb_parseutil.h>

#include <kemb_numericparseutil.h>

#include <cctype>
#include <cstdint>
#include <cstring>

namespace kemb {
namespace {

// The character that a one-letter escape stands for, or -1.
int simpleEscape(char c)
{
    switch (c) {
      case 'a':  return 7;
      case 'b':  return 8;
      case 'f':  return 12;
      case 'n':  return 10;
      case 'r':  return 13;
      case 't':  return 9;
      case 'v':  return 11;
      case '?':
      case '\'':
      case '"':
      case '\\': return c;
      default:   return -1;
    }
}

template <class STRING>
void unescapeString(STRING *string)
{
    // Both string types keep a NUL after their last character, which the escape reader needs. The
    // new size is never larger, so nothing is allocated.
    string->resize(ParseUtil::unescapeInPlace(string->data(),
                                              string->size()));
}

}  // namespace

int ParseUtil::parseEscapeSequence(const char **endPos,
                                   char        *result,
                                   const char  *input)
{
    const int simple = simpleEscape(*input);
    if (simple >= 0) {
        *result = char(simple);
        *endPos = input + 1;
        return 0;
    }
    std::uint64_t value;
    if ('x' == *input) {
        // On failure the number reader has already set the cursor to `input + 1`, just after the
        // 'x'.
        if (0 != NumericParseUtil::parseUnsignedInteger(endPos, &value,
                                                        input + 1, 16, 255,
                                                        2)) {
            return 1;
        }
        *result = char(value);
        return 0;
    }
    if (*input >= '0' && *input <= '7') {
        // The return code can be ignored, as the first digit is known to be 0 to 7 and is always
        // taken. For "400" the value goes 4, then 32; a third digit would make 256, so it stays
        // unread.
        NumericParseUtil::parseUnsignedInteger(endPos, &value, input, 8, 255,
                                               3);
        *result = char(value);
        return 0;
    }
    *endPos = input;
    return 1;
}

std::size_t ParseUtil::unescapeInPlace(char *text, std::size_t length)
{
    // Writing never overtakes reading: each sequence shrinks or stays.
    const char *read  = text;
    const char *end   = text + length;
    char       *write = text;
    while (read < end) {
        const char *next;
        char        c;
        // A backslash in last place is copied as it is. So is one whose sequence would end beyond
        // `length`.
        if ('\\' == *read && read + 1 < end
            && 0 == parseEscapeSequence(&next, &c, read + 1)
            && next <= end) {
            *write++ = c;
            read     = next;
        }
        else {
            *write++ = *read++;
        }
    }
    return std::size_t(write - text);
}

void ParseUtil::unescapeInPlace(std::string *string)
{
    unescapeString(string);
}

void ParseUtil::unescapeInPlace(std::pmr::string *string)
{
    unescapeString(string);
}

int ParseUtil::skipWhitespaceAndComments(const char **endPos,
                                         const char  *input)
{
    const char *p = input;
    for (;;) {
        // The cast is needed because `isspace` is undefined for negative values other than EOF,
        // which a plain `char` may hold.
        if (*p && std::isspace(static_cast<unsigned char>(*p))) {
            ++p;
        }
        else if ('/' == p[0] && '*' == p[1]) {
            const char *close = std::strstr(p + 2, "*/");
            if (!close) {
                *endPos = p + std::strlen(p);
                return 1;
            }
            p = close + 2;
        }
        else if ('/' == p[0] && '/' == p[1]) {
            const char *newline = std::strchr(p + 2, '\n');
            p = newline ? newline + 1 : p + std::strlen(p);
        }
        else {
            break;
        }
    }
    *endPos = p;
    return 0;
}

}  // namespace kemb
