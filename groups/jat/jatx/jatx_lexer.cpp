/*
 * Turns expression text into tokens one at a time, keeping a read pointer and a current token as
 * shared state. The constructor reads the first token, and `next` gives back a pushed-back token,
 * stays on an error or calls `scan`. `scan` skips blanks and comments, then picks a scanner from
 * the first one or two characters. A scanner ends in `makeToken`, which moves the read pointer
 * past the text, or in `fail`, which leaves it where it was.
 */
#include <jatx_lexer.h>

#include <kemb_stringutil.h>

namespace jatx {
namespace {

// A plain range test does not depend on the locale, and bytes above 127 fail it whether `char` is
// signed or not.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// '#' is left out because `scanName` takes it only as the last character of a name.
bool isNameCharacter(char c)
{
    return isLetter(c) || isDigit(c) || c == '$' || c == '@' || c == '_';
}

bool isSpace(char c)
{
    // The range from '\t' to '\r' also covers newline, vertical tab and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The characters after a backslash that make a one-character escape.
bool isSimpleEscape(char c)
{
    switch (c) {
      case '"': case '\'': case '?': case '\\':
      case 'a': case 'b': case 'f': case 'n': case 'r': case 't': case 'v':
        return true;
      default:
        return false;
    }
}

}  // close unnamed namespace

Lexer::Lexer(std::string_view source)
: d_source_p(source.data())
, d_read_p(source.data())
, d_end_p(source.data() + source.size())
, d_errorCode(e_NO_ERROR)
, d_hasPushedBack(false)
{
    // Needs the pointers and the error code set above; afterwards `token()` is valid without a
    // call to `next`.
    scan();
}

void Lexer::next()
{
    // Tested before the error code, since the pushed-back token may itself be the error token.
    // After a name, a failing `next` and `pushBack` of the name, this call must deliver the error;
    // with the tests swapped the lexer would stay on the name.
    if (d_hasPushedBack) {
        d_token         = d_pushedBack;
        d_hasPushedBack = false;
        return;
    }
    if (d_errorCode != e_NO_ERROR) {
        // The parser stops at the first error: stay on its token.
        return;
    }
    scan();
}

void Lexer::pushBack(const Token &saved)
{
    // The current token must be kept before it is overwritten. `d_read_p` does not move, so
    // scanning later resumes behind the pushed-back token. `saved` has to be a copy taken before
    // `next`, as `token()` returns a reference to `d_token`.
    d_pushedBack    = d_token;
    d_token         = saved;
    d_hasPushedBack = true;
}

const char *Lexer::errorMessage(int code)
{
    // Indexed by `ErrorCode`, so the order must match the enumerators. Static storage keeps the
    // text alive for error tokens, which point into it.
    static const char *const k_MESSAGES[] = {
        "no error",
        "unterminated comment",
        "unterminated string literal",
        "invalid raw string literal",
        "raw string literal delimiter longer than 16 characters",
        "bad escape sequence in string literal",
        "unterminated quoted identifier",
        "illegally formed number",
        "illegal token"};
    if (code < e_NO_ERROR || code > e_ILLEGAL_TOKEN) {
        return "unrecognized lexer error code";
    }
    return k_MESSAGES[code];
}

// Takes `end` both as the end of the text and as the next read position. Scanners whose token text
// leaves out closing characters must move `d_read_p` on afterwards.
void Lexer::makeToken(int kind, const char *start, const char *end)
{
    d_token.kind     = kind;
    d_token.begin    = start;
    d_token.end      = end;
    d_token.position = offset(start);
    d_read_p         = end;
}

void Lexer::fail(int code, const char *at)
{
    if (d_errorCode == e_NO_ERROR) {
        d_errorCode = code;
    }
    // Uses the stored code, not `code`, so that the token text agrees with `errorCode()`.
    const std::string_view message = errorMessage(d_errorCode);
    d_token.kind     = TokenKind::e_ERROR;
    d_token.begin    = message.data();
    d_token.end      = message.data() + message.size();
    d_token.position = offset(at);
}

bool Lexer::skipSpaceAndComments()
{
    const char *p = d_read_p;
    for (;;) {
        while (p < d_end_p && isSpace(*p)) {
            ++p;
        }
        if (d_end_p - p < 2 || p[0] != '/' || p[1] != '*') {
            break;
        }
        const char *close = nullptr;
        for (const char *q = p + 2; d_end_p - q >= 2; ++q) {
            if (q[0] == '*' && q[1] == '/') {
                close = q;
                break;
            }
        }
        if (!close) {
            fail(e_UNTERMINATED_COMMENT, p);
            return false;
        }
        p = close + 2;
    }
    d_read_p = p;
    return true;
}

void Lexer::scan()
{
    if (!skipSpaceAndComments()) {
        return;
    }
    const char *start = d_read_p;
    // Reading at the end again makes the same end token, so further calls of `next` are harmless.
    if (start == d_end_p) {
        makeToken(TokenKind::e_END, start, start);
        return;
    }
    const char c  = *start;
    const char c1 = start + 1 < d_end_p ? start[1] : '\0';
    // The two-character operators, else the first character alone.
    static const struct {
        char first;
        char second;
        int  kind;
    } k_PAIRS[] = {
        {'!', '=', TokenKind::e_NOT_EQUAL},   {'&', '&', TokenKind::e_AND_AND},
        {'|', '|', TokenKind::e_OR_OR},       {'=', '=', TokenKind::e_EQUAL_EQUAL},
        {'>', '=', TokenKind::e_GREATER_EQUAL}, {':', ':', TokenKind::e_SCOPE},
        {':', '=', TokenKind::e_ASSIGN},      {'<', '=', TokenKind::e_LESS_EQUAL},
        {'<', '>', TokenKind::e_NOT_EQUAL}};
    // Runs before the switch, or "<=" would be cut into '<' and '='. ":::" gives "::" and then
    // ':'.
    for (const auto &pair : k_PAIRS) {
        if (c == pair.first && c1 == pair.second) {
            makeToken(pair.kind, start, start + 2);
            return;
        }
    }
    switch (c) {
      case '"':
      case '\'':
        scanString(start);
        return;
      case '$':
        c1 == '(' ? scanQuotedName(start) : scanName(start);
        return;
      case '.':
        isDigit(c1) ? scanNumber(start) : makeToken('.', start, start + 1);
        return;
      case '0':
        // Only a lower-case 'x' starts a hexadecimal number; "0X1F" gives the integer "0" and then
        // the name "X1F".
        c1 == 'x' ? scanHexadecimal(start) : scanNumber(start);
        return;
      case 'r':
      case 'R':
        c1 == '\'' || c1 == '"' ? scanRawString(start) : scanName(start);
        return;
      case '!': case '&': case '|': case '=': case '>': case ':': case '<':
      case '#': case '%': case '(': case ')': case '*': case '+': case ',':
      case '-': case '/': case ';': case '[': case ']': case '^':
        // These character codes start at 33, above the largest `TokenKind` value of 19, so the two
        // sets of kinds cannot clash.
        makeToken(static_cast<unsigned char>(c), start, start + 1);
        return;
      default:
        break;
    }
    if (isDigit(c)) {
        scanNumber(start);
    }
    else if (isLetter(c) || c == '@' || c == '_') {
        scanName(start);
    }
    else {
        fail(e_ILLEGAL_TOKEN, start);
    }
}

void Lexer::scanNumber(const char *start)
{
    const char *p = start;
    while (p < d_end_p && isDigit(*p)) {
        ++p;
    }
    // These suffixes count only right after the leading digits: "12i" is one token, "1.5i" is the
    // real "1.5" and the name "i".
    if (p < d_end_p) {
        switch (*p) {
          case 'i': case 'I': case 'u': case 'U':
            makeToken(TokenKind::e_INTEGER32, start, p + 1);
            return;
          case 'l': case 'L':
            makeToken(TokenKind::e_INTEGER64, start, p + 1);
            return;
          default:
            break;
        }
    }
    bool real = false;
    if (p < d_end_p && *p == '.') {
        real = true;
        ++p;
        while (p < d_end_p && isDigit(*p)) {
            ++p;
        }
    }
    // An 'e' here commits to an exponent, so "1e+" and "2em" are errors rather than a number and a
    // name. "1e5" is real without a point.
    if (p < d_end_p && (*p == 'e' || *p == 'E')) {
        const char *q = p + 1;
        if (q < d_end_p && (*q == '+' || *q == '-')) {
            ++q;
        }
        if (q == d_end_p || !isDigit(*q)) {
            fail(e_ILLEGALLY_FORMED_NUMBER, start);
            return;
        }
        while (q < d_end_p && isDigit(*q)) {
            ++q;
        }
        real = true;
        p    = q;
    }
    int kind = real ? TokenKind::e_REAL : TokenKind::e_INTEGER;
    // Overrides integer and real alike: "12d", "1.5d" and "1e3d" are all decimals.
    if (p < d_end_p && (*p == 'd' || *p == 'D')) {
        kind = TokenKind::e_DECIMAL;
        ++p;
    }
    makeToken(kind, start, p);
}

void Lexer::scanHexadecimal(const char *start)
{
    const char *digits = start + 2;
    const char *p      = digits;
    while (p < d_end_p && isHexDigit(*p)) {
        ++p;
    }
    // At least one digit is needed. A trailing 'd' counts as a digit, so "0x1d" is wholly
    // hexadecimal.
    if (p == digits) {
        fail(e_ILLEGALLY_FORMED_NUMBER, start);
        return;
    }
    makeToken(TokenKind::e_HEXADECIMAL, start, p);
}

void Lexer::scanString(const char *start)
{
    const char  quote = *start;
    const char *p     = start + 1;
    while (p < d_end_p) {
        // The other kind of quote is ordinary text, and so is a newline.
        if (*p == quote) {
            makeToken(TokenKind::e_STRING, start, p + 1);
            return;
        }
        if (*p != '\\') {
            ++p;
            continue;
        }
        // Escapes are checked here and translated with the literal.
        const char *backslash = p;
        const char  e         = p + 1 < d_end_p ? p[1] : '\0';
        if (p + 1 < d_end_p && isSimpleEscape(e)) {
            p += 2;
        }
        else if (p + 1 < d_end_p && isOctalDigit(e)) {
            // Keeps the value within one byte: "\377" is 255, while "\477" is read as "\47"
            // followed by a plain '7'.
            const int most = e <= '3' ? 3 : 2;
            ++p;
            for (int n = 0; n < most && p < d_end_p && isOctalDigit(*p); ++n) {
                ++p;
            }
        }
        else if ((e == 'x' || e == 'X') && p + 2 < d_end_p
                 && isHexDigit(p[2])) {
            // Takes one or two digits, so "\x41B" is the escape "\x41" and then 'B'.
            p += 3;
            if (p < d_end_p && isHexDigit(*p)) {
                ++p;
            }
        }
        else {
            fail(e_BAD_ESCAPE, backslash);
            return;
        }
    }
    fail(e_UNTERMINATED_STRING, start);
}

void Lexer::scanRawString(const char *start)
{
    const char  quote     = start[1];
    const char *delimiter = start + 2;
    if (delimiter == d_end_p) {
        fail(e_INVALID_RAW_STRING, start);
        return;
    }
    const char *p = delimiter;
    while (p < d_end_p && (isLetter(*p) || isDigit(*p) || *p == '_')) {
        ++p;
    }
    const std::size_t length = std::size_t(p - delimiter);
    // Checked before the '(' test, so an overlong delimiter gets its own error even when no '('
    // follows.
    if (length > std::size_t(k_MAX_RAW_DELIMITER)) {
        fail(e_RAW_DELIMITER_TOO_LONG, start);
        return;
    }
    if (p == d_end_p || *p != '(') {
        fail(e_INVALID_RAW_STRING, start);
        return;
    }
    const char *content = p + 1;
    for (const char *q = content; q < d_end_p; ++q) {
        // The close needs ')', the delimiter and the quote, hence `length + 2` bytes from `q`;
        // this test also keeps `q[1 + length]` in range. Any other ')' is content: r"ab(f(x))ab"
        // yields "f(x)".
        if (*q == ')' && std::size_t(d_end_p - q) >= length + 2
            && kemb::StringUtil::areEqualCaseless(q + 1, length, delimiter,
                                                  length)
            && q[1 + length] == quote) {
            makeToken(TokenKind::e_RAW_STRING, content, q);
            // `makeToken` left the read pointer on the ')'; this steps over it, the delimiter and
            // the quote.
            d_read_p = q + length + 2;
            return;
        }
    }
    fail(e_UNTERMINATED_STRING, content);
}

void Lexer::scanQuotedName(const char *start)
{
    const char *name = start + 2;
    const char *p    = name;
    while (p < d_end_p && *p != ')') {
        // Admits printable ASCII only. Bytes above 127 fail one of the two tests, whichever
        // signedness `char` has.
        if (*p < ' ' || *p > '~') {
            fail(e_UNTERMINATED_QUOTED_NAME, start);
            return;
        }
        ++p;
    }
    // An empty "$()" gets the same error as a missing ')'.
    if (p == d_end_p || p == name) {
        fail(e_UNTERMINATED_QUOTED_NAME, start);
        return;
    }
    makeToken(TokenKind::e_QUOTED_NAME, name, p);
    // Moves the position from the name back to the '$'. For "$(a b)" at offset 0 the text is "a
    // b", the position 0 and the next read at 6.
    d_token.position = offset(start);
    d_read_p         = p + 1;
}

void Lexer::scanName(const char *start)
{
    const char *p = start + 1;
    while (p < d_end_p && isNameCharacter(*p)) {
        ++p;
    }
    // One '#' ends the name: "a#b" gives "a#" and then "b".
    if (p < d_end_p && *p == '#') {
        ++p;
    }
    makeToken(TokenKind::e_NAME, start, p);
}

}  // namespace jatx
