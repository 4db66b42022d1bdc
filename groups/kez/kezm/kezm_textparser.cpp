/*
 * Measures tokens delimited by white space and converts the first one of a text to a bool or a
 * 64-bit integer. Both parsers put a temporary cursor on the text, let skipWhitespace place it and
 * measure the token, and store a result only after the whole token has been accepted.
 */
#include <kezm_textparser.h>

#include <cstring>
#include <limits>

namespace {

// Folds only the ASCII letters of text, so lowerWord must already be lower case. The caller checks
// first that the token has length characters.
bool equalsIgnoringCase(const char *text, const char *lowerWord, int length)
{
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        if ('A' <= c && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        if (c != lowerWord[i]) {
            return false;
        }
    }
    return true;
}

}  // close unnamed namespace

bool kezm_TextParser::isSpace(char c)
{
    // The range runs from tab (9) to carriage return (13).
    return c == ' ' || ('\t' <= c && c <= '\r');
}

int kezm_TextParser::skipWhitespace()
{
    while (*d_cursor_p && isSpace(*d_cursor_p)) {
        ++d_cursor_p;
    }
    int length = 0;
    while (d_cursor_p[length] && !isSpace(d_cursor_p[length])) {
        ++length;
    }
    return length;
}

int kezm_TextParser::parseValue(bool *result, const char *text)
{
    if (!text || !*text) {
        return 0;
    }
    kezm_TextParser parser(text);
    const int   length = parser.skipWhitespace();
    const char *token  = parser.cursor();
    if (length == 1 && (*token == '1' || *token == '0')) {
        *result = *token == '1';
        return 0;
    }
    if (length == 4 && equalsIgnoringCase(token, "true", 4)) {
        *result = true;
        return 0;
    }
    if (length == 5 && equalsIgnoringCase(token, "false", 5)) {
        *result = false;
        return 0;
    }
    return -1;
}

int kezm_TextParser::parseValue(std::int64_t *result, const char *text)
{
    if (!text || !*text) {
        return 0;
    }
    kezm_TextParser parser(text);
    const int   length = parser.skipWhitespace();
    const char *token  = parser.cursor();
    int         i      = 0;
    bool        negative = false;
    if (i < length && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    if (i == length) {
        return -1;
    }
    // Accumulate negatively so that the most negative value fits.
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t       value = 0;
    for (; i < length; ++i) {
        const char c = token[i];
        if (c < '0' || c > '9') {
            return -1;
        }
        const int digit = c - '0';
        // Division truncates toward zero, so this rejects exactly the steps that would pass min.
        // At value -922337203685477580 the digit 8 is accepted and lands on min, while 9 moves the
        // bound to -922337203685477579 and fails.
        if (value < (min + digit) / 10) {
            return -1;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // min has no positive counterpart, so negating it would overflow; the text
        // 9223372036854775808 is refused here.
        if (value == min) {
            return -1;
        }
        value = -value;
    }
    *result = value;
    return 0;
}
