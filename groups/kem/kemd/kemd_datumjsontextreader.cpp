#include <kemd_datumjsontextreader.h>

#include <kemd_datum.h>
#include <kemd_datumjsonbuilder.h>
#include <kemd_datumjsontokenizer.h>
#include <kemd_jsontextutil.h>

#include <kemb_numericparseutil.h>
#include <kemb_utf8util.h>
#include <kemma_localsequentialallocator.h>

#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <string>
#include <vector>


namespace kemd {
namespace {

// The converter reads NUL-terminated text: numbers shorter than this are
// copied to a buffer on the stack and ended there; longer ones (which no
// writer produces) are left to the streaming reader.
const std::size_t k_NUMBER_BUFFER_SIZE = 64;

// One reading of a text whose last byte (white space dropped) is a closing
// bracket.  That byte is neither white space, nor part of a number, nor
// the end of a string, so every scan for those stops at it at the latest:
// only strings, escapes and literals check the end of the text.
class TextParser {
  public:
    TextParser(const char       *end,
               kyrma::Allocator *resultAllocator,
               kyrma::Allocator *scratchAllocator)
    : d_arena(scratchAllocator)
    , d_builder(resultAllocator, &d_arena)
    , d_open(&d_arena)
    , d_escaped(&d_arena)
    , d_end(end)
    {
        d_open.reserve(32);
    }
    TextParser(const TextParser &)            = delete;
    TextParser &operator=(const TextParser &) = delete;

    // Reads the text from `p`, its first byte that is not white space;
    // on success moves the value to `*result`.
    bool parse(Datum *result, const char *p);

  private:
    // An object or array not yet closed: where its values (and names)
    // begin on the builder's stacks.
    struct Open {
        DatumJsonBuilder::ObjectMark mark;
        bool                         isObject;
    };

    const char *skipSpace(const char *p) const
    {
        if (static_cast<unsigned char>(*p) > ' ') {   // the common case
            return p;
        }
        return skipSpaceRun(p);
    }
    const char *skipSpaceRun(const char *p) const;
    const char *plainRunEnd(const char *p) const;

    bool        open(bool isObject);
    bool        close();
    const char *readString(const char *p, std::string_view *text);
    const char *readEscaped(const char       *begin,
                            const char       *p,
                            std::string_view *text);
    const char *readNumber(const char *p);
    bool        hasLiteral(const char *p, const char *literal,
                           std::size_t length) const
    {
        return std::size_t(d_end - p) >= length
            && 0 == std::memcmp(p, literal, length);
    }

    // Declared first: everything below allocates from it.
    kemma::LocalSequentialAllocator<8192> d_arena;
    DatumJsonBuilder                      d_builder;
    std::pmr::vector<Open>                d_open;
    std::pmr::string                      d_escaped;   // a string with escapes
    const char                           *d_end;
};

bool TextParser::parse(Datum *result, const char *p)
{
  value:   // at the first byte of a value
    switch (*p) {
      case '{':
        if (!open(true)) {
            return false;
        }
        p = skipSpace(p + 1);
        if (*p == '}') {
            ++p;
            if (!close()) {
                return false;
            }
            goto closed;
        }
        goto name;
      case '[':
        if (!open(false)) {
            return false;
        }
        p = skipSpace(p + 1);
        if (*p == ']') {
            ++p;
            if (!close()) {
                return false;
            }
            goto closed;
        }
        goto value;
      case '"': {
        std::string_view text;
        p = readString(p + 1, &text);
        if (!p || !d_builder.pushString(text)) {
            return false;
        }
        goto next;
      }
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        p = readNumber(p);
        if (!p) {
            return false;
        }
        goto next;
      case 't':
        if (!hasLiteral(p, "true", 4)) {
            return false;
        }
        d_builder.pushValue(Datum::createBoolean(true));
        p += 4;
        goto next;
      case 'f':
        if (!hasLiteral(p, "false", 5)) {
            return false;
        }
        d_builder.pushValue(Datum::createBoolean(false));
        p += 5;
        goto next;
      case 'n':
        if (!hasLiteral(p, "null", 4)) {
            return false;
        }
        d_builder.pushValue(Datum::createNull());
        p += 4;
        goto next;
      default:
        return false;
    }

  name:   // at the first byte of a name
    if (*p != '"') {
        return false;
    }
    {
        std::string_view text;
        p = readString(p + 1, &text);
        if (!p || !d_builder.pushName(text)) {
            return false;
        }
    }
    p = skipSpace(p);
    if (*p != ':') {
        return false;
    }
    p = skipSpace(p + 1);
    goto value;

  closed:   // just after a closing bracket, maybe the last byte
    if (d_open.empty()) {
        if (p != d_end) {
            return false;
        }
        *result = d_builder.takeTop();
        return true;
    }
    if (p == d_end) {
        return false;
    }

  next:   // after a value inside an object or array
    p = skipSpace(p);
    if (*p == ',') {
        p = skipSpace(p + 1);
        if (d_open.back().isObject) {
            goto name;
        }
        goto value;
    }
    if (*p == (d_open.back().isObject ? '}' : ']')) {
        ++p;
        if (!close()) {
            return false;
        }
        goto closed;
    }
    return false;
}

// The first byte at or after `p` (white space) that is not white space.
const char *TextParser::skipSpaceRun(const char *p) const
{
#ifdef __SSE2__
    // Most runs are short (a space after a colon, a line feed): the first
    // bytes one by one, then sixteen at a time for indentation while
    // sixteen are left.
    for (int i = 0; i < 2; ++i, ++p) {
        if (!JsonTextUtil::isSpace(*p)) {
            return p;
        }
    }
    for (; d_end - p >= 16; p += 16) {
        if (const int mask = JsonTextUtil::nonSpaceMask(p)) {
            return p + __builtin_ctz(unsigned(mask));
        }
    }
#endif
    while (JsonTextUtil::isSpace(*p)) {
        ++p;
    }
    return p;
}

// The first byte at or after `p` that is not plain (a quote, a backslash,
// a control byte or 0x7F), or the end of the text.
const char *TextParser::plainRunEnd(const char *p) const
{
#ifdef __SSE2__
    for (; d_end - p >= 16; p += 16) {
        if (const int mask = JsonTextUtil::notPlainMask(p)) {
            return p + __builtin_ctz(unsigned(mask));
        }
    }
#endif
    while (p != d_end && JsonTextUtil::isPlain(*p)) {
        ++p;
    }
    return p;
}

inline bool TextParser::open(bool isObject)
{
    if (d_open.size() == std::size_t(DatumJsonTokenizer::k_MAX_DEPTH)) {
        return false;
    }
    d_open.push_back(Open{d_builder.objectMark(), isObject});
    return true;
}

inline bool TextParser::close()
{
    const Open innermost = d_open.back();
    d_open.pop_back();
    return innermost.isObject ? d_builder.finishObject(innermost.mark)
                              : d_builder.finishArray(innermost.mark.firstValue);
}

// Reads the rest of a string whose opening quote was taken; returns where
// it ends, or null.  A string without escapes is referred to where it is.
inline const char *TextParser::readString(const char       *p,
                                          std::string_view *text)
{
    const char *runEnd = plainRunEnd(p);
    if (runEnd == d_end) {
        return nullptr;
    }
    if (*runEnd == '"') {
        *text = std::string_view(p, std::size_t(runEnd - p));
        return runEnd + 1;
    }
    if (*runEnd == '\\') {
        return readEscaped(p, runEnd, text);
    }
    return nullptr;   // a raw control byte or 0x7F
}

// Gathers a string from `begin` on whose first escape is at `p`.
const char *TextParser::readEscaped(const char       *begin,
                                    const char       *p,
                                    std::string_view *text)
{
    d_escaped.assign(begin, p);
    for (;;) {
        // At a quote or a backslash (`p` is before the end).
        if (*p == '"') {
            *text = d_escaped;
            return p + 1;
        }
        if (*p != '\\' || d_end - p < 2) {
            return nullptr;
        }
        const char escaped = p[1];
        p += 2;
        switch (escaped) {
          case '"':
          case '/':
          case '\\':
            d_escaped.push_back(escaped);
            break;
          case 'b': d_escaped.push_back('\b'); break;
          case 'f': d_escaped.push_back('\f'); break;
          case 'n': d_escaped.push_back('\n'); break;
          case 'r': d_escaped.push_back('\r'); break;
          case 't': d_escaped.push_back('\t'); break;
          case 'u': {
            if (d_end - p < 4) {
                return nullptr;
            }
            unsigned codePoint = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = JsonTextUtil::hexValue(p[i]);
                if (digit < 0) {
                    return nullptr;
                }
                codePoint = codePoint << 4 | unsigned(digit);
            }
            p += 4;
            if (0 != kemb::Utf8Util::appendCodePoint(&d_escaped, codePoint)) {
                return nullptr;
            }
            break;
          }
          default:
            return nullptr;
        }
        const char *runEnd = plainRunEnd(p);
        if (runEnd == d_end) {
            return nullptr;
        }
        d_escaped.append(p, runEnd);
        p = runEnd;
    }
}

// Reads the number at `p` ('-' or a digit) and pushes its value; returns
// where it ends, or null.
const char *TextParser::readNumber(const char *p)
{
    const char         *start = p;
    JsonTextUtil_Number scan;
    if (!JsonTextUtil::scanNumber(&scan, p)) {
        return nullptr;
    }
    p = scan.end;
    if (scan.exact) {
        // The converter drops the sign of a zero; so does this.
        d_builder.pushValue(Datum::createDouble(
            scan.negative && scan.integer ? -double(scan.integer)
                                              : double(scan.integer)));
        return p;
    }
    const std::size_t length = std::size_t(p - start);
    if (length >= k_NUMBER_BUFFER_SIZE) {
        return nullptr;
    }
    char number[k_NUMBER_BUFFER_SIZE];
    if (length < 32 && d_end - start >= 32) {
        // A copy of fixed size (bytes past the number included) costs
        // less than the library call a copy of variable length is.
        std::memcpy(number, start, 32);
    }
    else {
        for (std::size_t i = 0; i < length; ++i) {
            number[i] = start[i];
        }
    }
    number[length] = '\0';
    const char *stop = nullptr;
    double      converted;
    if (0 != kemb::NumericParseUtil::parseDouble(&stop, &converted, number)
        || stop != number + length) {
        return nullptr;   // out of range, or an exponent the converter refused
    }
    d_builder.pushValue(Datum::createDouble(converted));
    return p;
}

}  // namespace

int DatumJsonTextReader::read(Datum            *result,
                              std::string_view  text,
                              kyrma::Allocator *resultAllocator,
                              kyrma::Allocator *scratchAllocator)
{
    const char *begin = text.data();
    const char *end   = begin + text.size();
    while (end != begin && JsonTextUtil::isSpace(end[-1])) {
        --end;
    }
    if (end == begin || (end[-1] != '}' && end[-1] != ']')) {
        return k_DECLINED;
    }
    // The first byte that is not white space (the last one, a bracket,
    // stops the scan).
    const char *first = begin;
    while (JsonTextUtil::isSpace(*first)) {
        ++first;
    }
    if (*first != '{' && *first != '[') {
        return k_DECLINED;
    }
    TextParser parser(end, resultAllocator, scratchAllocator);
    Datum      value;
    if (!parser.parse(&value, first)) {
        return k_DECLINED;
    }
    *result = value;
    return 0;
}

}  // namespace kemd
