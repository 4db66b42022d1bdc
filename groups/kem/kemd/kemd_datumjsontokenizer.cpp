#include <kemd_datumjsontokenizer.h>

#include <kemd_jsontextutil.h>

#include <kemb_numericparseutil.h>
#include <kemb_utf8util.h>

#include <cstdint>
#include <cstring>


namespace kemd {

DatumJsonTokenizer::DatumJsonTokenizer(kyrma::Allocator *basicAllocator)
: d_cursor(d_read)
, d_end(d_read)
, d_valueArena(basicAllocator)
, d_value(&d_valueArena)
{
    // The padding after the read bytes is read (never used) by the string
    // scan: give it a value.
    std::memset(d_read, 0, sizeof d_read);
    // One buffer for every gathered value, all of it in the arena.
    d_value.reserve(k_VALUE_CAPACITY);
}

DatumJsonTokenizer::~DatumJsonTokenizer() = default;

void DatumJsonTokenizer::reset(std::streambuf *streamBuffer)
{
    d_stream_p  = streamBuffer;
    d_token     = e_BEGIN;
    d_valueType = e_NONE;
    d_cursor    = d_read;
    d_end       = d_read;
    d_read[0]   = '\0';
    d_exhausted = false;
    d_depth     = 0;
    d_string    = std::string_view();
    d_value.clear();
}

bool DatumJsonTokenizer::refill()
{
    std::streamsize n = 0;
    if (!d_exhausted && d_stream_p) {
        n = d_stream_p->sgetn(d_read, k_READ_SIZE);
    }
    if (n <= 0) {
        d_exhausted = true;
        n           = 0;
    }
    d_read[n] = '\0';
    d_cursor  = d_read;
    d_end     = d_read + n;
    return n > 0;
}

// Skips white space and returns the next byte without taking it: 0 when
// the input is exhausted or the byte is a zero byte (which ends the input
// where this is called).
inline char DatumJsonTokenizer::peekSignificant()
{
    const unsigned char c = static_cast<unsigned char>(*d_cursor);
    if (c > 0x20) {   // neither white space nor the end: the common case
        return char(c);
    }
    return skipSpace();
}

// The first byte at or after `p` that is not white space (a space, or
// 0x09 to 0x0D, as the class table has them).  The zero byte after the
// read bytes stops it; it may look at up to 15 bytes past that, which the
// read buffer has.
inline const char *skipSpaces(const char *p)
{
#ifdef __SSE2__
    // Most runs are short (a space after a colon, a line feed): the first
    // bytes one by one, then sixteen at a time for indentation.  The
    // single loads also keep a wide load off a byte the number reader has
    // just put back, which the processor could not forward to it.
    for (int i = 0; i < 2; ++i, ++p) {
        if (!JsonTextUtil::isSpace(*p)) {
            return p;
        }
    }
    for (;; p += 16) {
        if (const int mask = JsonTextUtil::nonSpaceMask(p)) {
            return p + __builtin_ctz(unsigned(mask));
        }
    }
#else
    while (JsonTextUtil::isSpace(*p)) {
        ++p;
    }
    return p;
#endif
}

char DatumJsonTokenizer::skipSpace()
{
    for (;;) {
        const char *p = skipSpaces(d_cursor);
        d_cursor = p;
        if (*p || p != d_end) {
            return *p;
        }
        if (!refill()) {
            return 0;
        }
    }
}

DatumJsonTokenizer::TokenType DatumJsonTokenizer::advance()
{
    d_valueType = e_NONE;
    switch (d_token) {
      case e_ERROR:
      case e_END:
        return d_token;
      case e_BEGIN:
        return d_token = readValue();
      case e_START_OBJECT:
        if (peekSignificant() == '}') {
            ++d_cursor;
            return d_token = close(e_END_OBJECT);
        }
        return d_token = readName();
      case e_ELEMENT_NAME:
        if (peekSignificant() != ':') {
            return fail();
        }
        ++d_cursor;
        return d_token = readValue();
      case e_START_ARRAY:
        if (peekSignificant() == ']') {
            ++d_cursor;
            return d_token = close(e_END_ARRAY);
        }
        return d_token = readValue();
      default:   // after a value or the end of a structure
        return d_token = afterValue();
    }
}

[[gnu::always_inline]] inline DatumJsonTokenizer::TokenType
DatumJsonTokenizer::afterValue()
{
    const char c = peekSignificant();
    if (d_depth == 0) {
        return c == 0 ? e_END : fail();
    }
    const Context innermost = Context(d_contexts[d_depth - 1]);
    switch (c) {
      case ',':
        ++d_cursor;
        return innermost == e_IN_OBJECT ? readName() : readValue();
      case '}':
        if (innermost != e_IN_OBJECT) {
            return fail();
        }
        ++d_cursor;
        return close(e_END_OBJECT);
      case ']':
        if (innermost != e_IN_ARRAY) {
            return fail();
        }
        ++d_cursor;
        return close(e_END_ARRAY);
      default:   // the end inside a structure included
        return fail();
    }
}

// Takes the literal at the cursor.  The lengths are constants at every
// call, so that the common case, the whole literal already read, is one
// comparison of a word instead of a library call.
[[gnu::always_inline]] inline bool
DatumJsonTokenizer::readLiteral(const char *literal, int length)
{
    if (d_end - d_cursor >= length) {
        if (0 != std::memcmp(d_cursor, literal, std::size_t(length))) {
            return false;
        }
        d_cursor += length;
        return true;
    }
    return readLiteralSlowly(literal, length);
}

// Takes the literal byte by byte across refills.
bool DatumJsonTokenizer::readLiteralSlowly(const char *literal, int length)
{
    for (int i = 0; i < length; ++i) {
        if (d_cursor == d_end && !refill()) {
            return false;
        }
        if (*d_cursor != literal[i]) {
            return false;
        }
        ++d_cursor;
    }
    return true;
}

[[gnu::always_inline]] inline DatumJsonTokenizer::TokenType
DatumJsonTokenizer::readValue()
{
    switch (peekSignificant()) {
      case '"':
        ++d_cursor;
        if (!readString()) {
            return fail();
        }
        d_valueType = e_STRING;
        return e_ELEMENT_VALUE;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!readNumber()) {
            return fail();
        }
        d_valueType = e_DOUBLE;
        return e_ELEMENT_VALUE;
      case 't':
        if (!readLiteral("true", 4)) {
            return fail();
        }
        d_valueType = e_BOOLEAN;
        d_boolean   = true;
        return e_ELEMENT_VALUE;
      case 'f':
        if (!readLiteral("false", 5)) {
            return fail();
        }
        d_valueType = e_BOOLEAN;
        d_boolean   = false;
        return e_ELEMENT_VALUE;
      case 'n':
        if (!readLiteral("null", 4)) {
            return fail();
        }
        d_valueType = e_NULL;
        return e_ELEMENT_VALUE;
      case '{':
        ++d_cursor;
        return open(e_IN_OBJECT, e_START_OBJECT);
      case '[':
        ++d_cursor;
        return open(e_IN_ARRAY, e_START_ARRAY);
      default:
        return fail();
    }
}

[[gnu::always_inline]] inline DatumJsonTokenizer::TokenType
DatumJsonTokenizer::readName()
{
    if (peekSignificant() != '"') {
        return fail();
    }
    ++d_cursor;
    if (!readString()) {
        return fail();
    }
    d_valueType = e_STRING;
    return e_ELEMENT_NAME;
}

DatumJsonTokenizer::TokenType DatumJsonTokenizer::open(Context   context,
                                                       TokenType token)
{
    if (d_depth == k_MAX_DEPTH) {
        return fail();
    }
    d_contexts[d_depth++] = static_cast<unsigned char>(context);
    return token;
}

DatumJsonTokenizer::TokenType DatumJsonTokenizer::close(TokenType token)
{
    --d_depth;
    return token;
}

DatumJsonTokenizer::TokenType DatumJsonTokenizer::fail()
{
    d_valueType = e_NONE;
    d_string    = std::string_view();
    return d_token = e_ERROR;
}

// The first byte at or after `p` that is not plain (a quote, a backslash,
// a control byte or 0x7F).  The zero byte after the read bytes stops it;
// it may look at up to 15 bytes past that, which the read buffer has.
inline const char *skipPlain(const char *p)
{
#ifdef __SSE2__
    for (;; p += 16) {
        if (const int mask = JsonTextUtil::notPlainMask(p)) {
            return p + __builtin_ctz(unsigned(mask));
        }
    }
#else
    while (JsonTextUtil::isPlain(*p)) {
        ++p;
    }
    return p;
#endif
}

// Reads the rest of a string whose opening quote was taken.  A string
// that ends in the read buffer without escapes is referred to where it is.
bool DatumJsonTokenizer::readString()
{
    const char *p = skipPlain(d_cursor);
    if (*p == '"') {
        d_string = std::string_view(d_cursor, std::size_t(p - d_cursor));
        d_cursor = p + 1;
        return true;
    }
    return readStringSlowly(p);
}

// Gathers the string in the value arena, from the start of the current
// run of plain bytes up to `runEnd`, and on through escapes and refills.
bool DatumJsonTokenizer::readStringSlowly(const char *runEnd)
{
    d_value.assign(d_cursor, runEnd);
    d_cursor = runEnd;
    for (;;) {
        const char *p = skipPlain(d_cursor);
        d_value.append(d_cursor, p);
        d_cursor = p;
        const char c = *p;
        if (c == '"') {
            ++d_cursor;
            d_string = d_value;
            return true;
        }
        if (c == '\\') {
            ++d_cursor;
            if (!readEscape()) {
                return false;
            }
        }
        else if (c != '\0' || p != d_end || !refill()) {
            return false;   // a raw control byte, or the end of the input
        }
    }
}

bool DatumJsonTokenizer::readEscape()
{
    auto next = [this]() -> int {
        if (d_cursor == d_end && !refill()) {
            return -1;
        }
        return static_cast<unsigned char>(*d_cursor++);
    };
    const int c = next();
    switch (c) {
      case '"':
      case '/':
      case '\\':
        d_value.push_back(char(c));
        return true;
      case 'b': d_value.push_back('\b'); return true;
      case 'f': d_value.push_back('\f'); return true;
      case 'n': d_value.push_back('\n'); return true;
      case 'r': d_value.push_back('\r'); return true;
      case 't': d_value.push_back('\t'); return true;
      case 'u': {
        unsigned codePoint = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = JsonTextUtil::hexValue(next());
            if (digit < 0) {
                return false;
            }
            codePoint = codePoint << 4 | unsigned(digit);
        }
        return 0 == kemb::Utf8Util::appendCodePoint(&d_value, codePoint);
      }
      default:
        return false;
    }
}

// Reads a number that starts at the cursor ('-' or a digit).  The common
// case lies inside the read buffer and is scanned there; a number that
// reaches the end of the buffer is gathered byte by byte instead.
bool DatumJsonTokenizer::readNumber()
{
    char         *p     = d_read + (d_cursor - d_read);
    char         *start = p;
    // Reaching the end of the read bytes means that more input may follow.
    auto cut = [&]() { return p == d_end && !d_exhausted; };

    JsonTextUtil_Number number;
    const bool          scanned = JsonTextUtil::scanNumber(&number, p);
    p += number.end - p;   // where the scan stopped
    if (!scanned) {
        return cut() ? readNumberSlowly() : false;
    }
    if (cut()) {
        return readNumberSlowly();
    }
    d_cursor = p;
    if (number.exact) {
        // The converter drops the sign of a zero; so does this.
        d_double = number.negative && number.integer ? -double(number.integer)
                                                     : double(number.integer);
        return true;
    }
    // The converter reads NUL-terminated text: end the number for it.
    const char saved = *p;
    *p               = '\0';
    const bool ok    = convertNumber(start, p);
    *p               = saved;
    return ok;
}

bool DatumJsonTokenizer::readNumberSlowly()
{
    auto peek = [this]() -> int {
        if (d_cursor == d_end && !refill()) {
            return -1;
        }
        return static_cast<unsigned char>(*d_cursor);
    };
    auto take = [this]() { d_value.push_back(*d_cursor++); };
    auto digits = [&]() {
        if (!JsonTextUtil::isDigit(peek())) {
            return false;
        }
        do {
            take();
        } while (JsonTextUtil::isDigit(peek()));
        return true;
    };

    d_value.clear();
    if (peek() == '-') {
        take();
    }
    if (peek() == '0') {
        take();
    }
    else if (!digits()) {
        return false;
    }
    if (peek() == '.') {
        take();
        if (!digits()) {
            return false;
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        take();
        if (peek() == '+' || peek() == '-') {
            take();
        }
        if (!digits()) {
            return false;
        }
    }
    return convertNumber(d_value.data(), d_value.data() + d_value.size());
}

bool DatumJsonTokenizer::convertNumber(char *begin, char *end)
{
    const char *stop = nullptr;
    double      value;
    if (0 != kemb::NumericParseUtil::parseDouble(&stop, &value, begin)
        || stop != end) {
        return false;   // out of range, or an exponent the converter refused
    }
    d_double = value;
    return true;
}


}  // namespace kemd
