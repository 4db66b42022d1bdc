/*
 * Converts the text of one JSON token into a typed value and reports text that does not fit the
 * wanted type. Strings share one decoding template, and byte strings run through it before their
 * base64 is parsed. Signed integers take off a minus sign, use the unsigned parser and then check
 * the range of their type. Doubles and decimals share one recognizer for quoted names such as
 * "inf"; other doubles try a fast conversion first and fall back to the C one. The one object kept
 * between calls is a "C" locale for that fallback.
 */
#include <kofjsn_valueparserutil.h>

#include <kemb_base64parser.h>

#include <kemb_charconvertutf16.h>
#include <kemdfp_decimalcore.h>
#include <kemdfp_decimalutil.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string_view>

namespace kofjsn {
namespace {

// The locale object is made on the first call, which the language guards against concurrent
// callers, and is kept for the life of the process. With it the fallback in getDouble takes '.' as
// the decimal point whatever locale the program has set.
locale_t cLocale()
{
    static locale_t s_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return s_locale;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits at `p` (before `end`), or -1.
long readHex4(const char *p, const char *end)
{
    // The length is checked before any digit is read, so a cut-off escape never reads past `end`.
    // For "00e9" the loop goes 0, 0, 14 and then 14 * 16 + 9 = 233.
    if (end - p < 4) {
        return -1;
    }
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hexDigit(p[i]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// The template serves both string types. The conversion writes to a plain string first, and the
// result's own allocator comes into play only in the append.
template <class STRING>
int appendCodePoint(STRING *result, char32_t code)
{
    // The base library's conversion refuses surrogates and values beyond
    // the Unicode range.
    const char32_t utf32[2] = {code, 0};
    std::string    utf8;
    // The conversion takes zero-terminated text, so `code` must not be 0 here; decodeString deals
    // with that value itself.
    if (0 != kemb::CharConvertUtf16::convertUtf32ToUtf8(&utf8, utf32)) {
        return -1;
    }
    result->append(utf8);
    return 0;
}

// Copies runs of plain characters in one append and then looks at the character that ended the
// run: a quote finishes the string, a backslash starts an escape. The result is cleared first and
// filled along the way, so after a failure it holds whatever was decoded up to that point.
template <class STRING>
int decodeString(STRING *result, const char *begin, const char *end)
{
    result->clear();
    if (begin == end || *begin != '"') {
        return -1;
    }
    const char *p = begin + 1;
    while (p < end) {
        const char *run = p;
        while (p < end && *p != '"' && *p != '\\') {
            ++p;
        }
        result->append(run, std::size_t(p - run));
        if (p == end) {
            break;
        }
        if (*p == '"') {
            return 0;
        }
        // A backslash as the last character has nothing to escape.
        if (++p == end) {
            return -1;
        }
        const char escape = *p++;
        switch (escape) {
          case '"':
          case '/':
          case '\\': result->push_back(escape); continue;
          case 'b': result->push_back('\b'); continue;
          case 'f': result->push_back('\f'); continue;
          case 'n': result->push_back('\n'); continue;
          case 'r': result->push_back('\r'); continue;
          case 't': result->push_back('\t'); continue;
          case 'u':
          case 'U': break;
          default: return -1;
        }
        long code = readHex4(p, end);
        if (code < 0) {
            return -1;
        }
        p += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate needs a low one right after it.
            long low = -1;
            if (end - p >= 6 && p[0] == '\\' && (p[1] == 'u' || p[1] == 'U')) {
                low = readHex4(p + 2, end);
            }
            if (low < 0xDC00 || low > 0xDFFF) {
                return -1;
            }
            p += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (code == 0) {
            result->push_back('\0');   // the conversion stops at a 0
            continue;
        }
        if (0 != appendCodePoint(result, char32_t(code))) {
            return -1;   // a lone low surrogate
        }
    }
    return -1;   // no closing quote
}

// `word` must be in lower case, since only `text` is folded. Just the ASCII letters are folded,
// which keeps the result independent of the locale.
bool equalsIgnoringCase(std::string_view text, const char *word)
{
    std::size_t n = std::strlen(word);
    if (text.size() != n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

// The values index the table of texts in getDecimal64, so the order here and there must stay the
// same.
enum Special { e_NOT_SPECIAL, e_NAN, e_NEGATIVE_NAN, e_INF, e_NEGATIVE_INF };

// The special form of the quoted text [begin, end).
Special special(const char *begin, const char *end)
{
    // The callers have already seen the opening quote. The length test keeps a single quote from
    // counting as both the opening and the closing one, which would make the inner length
    // negative.
    if (end - begin < 2 || end[-1] != '"') {
        return e_NOT_SPECIAL;
    }
    std::string_view inner(begin + 1, std::size_t(end - begin - 2));
    if (equalsIgnoringCase(inner, "nan") || equalsIgnoringCase(inner, "+nan")) {
        return e_NAN;
    }
    if (equalsIgnoringCase(inner, "-nan")) {
        return e_NEGATIVE_NAN;
    }
    for (const char *word : {"inf", "+inf", "infinity", "+infinity"}) {
        if (equalsIgnoringCase(inner, word)) {
            return e_INF;
        }
    }
    if (equalsIgnoringCase(inner, "-inf") ||
        equalsIgnoringCase(inner, "-infinity")) {
        return e_NEGATIVE_INF;
    }
    return e_NOT_SPECIAL;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

int ValueParserUtil::getString(std::string *result,
                               const char  *begin,
                               const char  *end)
{
    return decodeString(result, begin, end);
}

int ValueParserUtil::getString(std::pmr::string *result,
                               const char       *begin,
                               const char       *end)
{
    return decodeString(result, begin, end);
}

int ValueParserUtil::getBool(bool *result, const char *begin, const char *end)
{
    std::string_view text(begin, std::size_t(end - begin));
    if (text == "true") {
        *result = true;
        return 0;
    }
    if (text == "false") {
        *result = false;
        return 0;
    }
    return -1;
}

int ValueParserUtil::getDouble(double *result, const char *begin,
                               const char *end)
{
    // The empty case must come first, because the later tests read *begin and end[-1]. The C
    // conversion would take ".5", "+1" and "-.5", so they have to be refused before it runs.
    if (begin == end || *begin == '.' || *begin == '+' ||
        (*begin == '-' && end - begin > 1 && begin[1] == '.')) {
        return -1;
    }
    if (*begin == '"') {
        switch (special(begin, end)) {
          case e_NAN:
            *result = std::numeric_limits<double>::quiet_NaN();
            return 0;
          // Negating the NaN sets its sign bit, the only thing that tells the two NaN forms apart.
          case e_NEGATIVE_NAN:
            *result = -std::numeric_limits<double>::quiet_NaN();
            return 0;
          case e_INF:
            *result = std::numeric_limits<double>::infinity();
            return 0;
          case e_NEGATIVE_INF:
            *result = -std::numeric_limits<double>::infinity();
            return 0;
          default:
            return -1;
        }
    }
    // A number std::from_chars reads whole (decimal digits, point and
    // exponent, in range) is read as strtod reads it: both round
    // correctly, and from_chars costs a fraction.  What it does not take
    // whole (hexadecimal, out of range) goes through strtod as before.
    double                       quick = 0;
    const std::from_chars_result read =
        std::from_chars(begin, end, quick, std::chars_format::general);
    // The quick path counts only if it used up the whole text. In "0x1p3" it stops after the 0,
    // and the fallback then reads 8.
    if (read.ec == std::errc() && read.ptr == end) {
        // The conversion also takes a trailing point and words such as "inf" or "nan". None of
        // these ends in a digit, so this test refuses them when they are not quoted.
        if (!isDigit(end[-1]) || std::isinf(quick)) {
            return -1;
        }
        *result = quick;
        return 0;
    }
    // strtod needs a terminating zero, which the token does not have, so the text is copied. Up to
    // 79 characters fit into the local array with their terminator; longer ones go to the heap.
    const std::size_t length = std::size_t(end - begin);
    char              local[80];
    std::string       heap;
    const char       *text;
    if (length < sizeof local) {
        std::memcpy(local, begin, length);
        local[length] = 0;
        text          = local;
    }
    else {
        heap.assign(begin, length);
        text = heap.c_str();
    }
    char  *stop = nullptr;
    // strtod leaves errno alone on success, so an old ERANGE would make a genuine zero look like
    // an underflow below.
    errno       = 0;
    double value = strtod_l(text, &stop, cLocale());
    // A zero byte inside the token ends the conversion early and is caught here, because `length`
    // counts the bytes behind it as well.
    if (stop != text + length || !isDigit(end[-1])) {
        return -1;
    }
    // ERANGE alone is no reason to refuse: "4e-320" may set it and still has a usable denormal
    // value. Only a result that collapsed to zero, as for "1e-400", or grew to infinity, as for
    // "1e400", fails.
    if ((value == 0.0 && errno == ERANGE) || std::isinf(value)) {
        return -1;
    }
    *result = value;
    return 0;
}

int ValueParserUtil::getDecimal64(kemdfp::Decimal64 *result,
                                  const char        *begin,
                                  const char        *end)
{
    if (begin != end && *begin == '"') {
        static const char *const k_TEXTS[] = {nullptr, "nan", "-nan", "inf",
                                              "-inf"};
        Special form = special(begin, end);
        // Quoted numbers fail here. This also keeps the null entry at index 0 of the table from
        // ever being parsed.
        if (form == e_NOT_SPECIAL) {
            return -1;
        }
        unsigned flags = 0;
        *result        = kemdfp::DecimalCore::parse(k_TEXTS[form], &flags);
        return 0;
    }
    return kemdfp::DecimalUtil::parseDecimal64(
        result, std::string_view(begin, std::size_t(end - begin)));
}

// Works on the digits alone, with no floating step, so all 64 bits stay exact. The text is split
// into integer digits, fraction digits and exponent, and the exponent then decides which digits
// count. "1.50e1" splits into "1", "50" and 1: the 5 moves before the point, the 0 left behind it
// is harmless, and the value is 15. The result is written only on success.
int ValueParserUtil::getUint64(std::uint64_t *result,
                               const char    *begin,
                               const char    *end)
{
    const char *p = begin;
    const char *integer = p;
    while (p < end && isDigit(*p)) {
        ++p;
    }
    std::string_view integerDigits(integer, std::size_t(p - integer));
    // A sign or a leading point leaves no integer digits, so "-1", "+1" and ".5" end here.
    if (integerDigits.empty()) {
        return -1;
    }
    std::string_view fractionDigits;
    if (p < end && *p == '.') {
        const char *fraction = ++p;
        while (p < end && isDigit(*p)) {
            ++p;
        }
        fractionDigits = std::string_view(fraction, std::size_t(p - fraction));
    }
    long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
        }
        // An exponent mark needs digits: "1e" and "1e+" fail here, and "1ex" fails at the test for
        // leftover text.
        if (p == end) {
            return -1;
        }
        for (; p < end && isDigit(*p); ++p) {
            exponent = exponent * 10 + (*p - '0');
            if (exponent > 1000000) {
                exponent = 1000000;   // saturate: far beyond any limit
            }
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    // 10^19 still fits in 64 bits and 10^20 does not. The limit looks at the exponent alone, so
    // "0e20" fails as well.
    if (p != end || exponent > 19) {
        return -1;
    }
    // The whole number is the integer digits with the exponent applied;
    // the digits that move behind the point must all be zero.
    std::uint64_t value = 0;
    auto appendDigit = [&value](unsigned digit) {
        // The test comes before the multiplication because unsigned overflow would wrap without
        // notice. With 1844674407370955161 so far, a 5 is accepted and gives the largest value,
        // while for a 6 the bound drops to 1844674407370955160 and the digit is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
        return true;
    };
    auto appendDigits = [&appendDigit](std::string_view digits) {
        for (char c : digits) {
            if (!appendDigit(unsigned(c - '0'))) {
                return false;
            }
        }
        return true;
    };
    auto allZero = [](std::string_view digits) {
        return digits.find_first_not_of('0') == std::string_view::npos;
    };
    if (exponent >= 0) {
        // `moved` counts the fraction digits that the exponent brings before the point. In "1.5"
        // it is 0, so the 5 stays behind and the text is refused.
        const std::size_t moved =
            std::min(std::size_t(exponent), fractionDigits.size());
        if (!allZero(fractionDigits.substr(moved)) ||
            !appendDigits(integerDigits) ||
            !appendDigits(fractionDigits.substr(0, moved))) {
            return -1;
        }
        // When the exponent outruns the fraction, zeros fill the gap: "1e3" appends three of them
        // to the 1.
        for (std::size_t i = moved; i < std::size_t(exponent); ++i) {
            if (!appendDigit(0)) {
                return -1;
            }
        }
    }
    else {
        const std::size_t behind = std::size_t(-exponent);
        // This keeps the subtraction below from wrapping. "1e-2" ends here, with two places to
        // move and only one digit.
        if (behind > integerDigits.size()) {
            return -1;
        }
        const std::size_t kept = integerDigits.size() - behind;
        // In "100e-2" one digit is kept and the "00" behind it is dropped, which gives 1. In
        // "150e-2" the "50" would be lost, so it fails.
        if (!allZero(integerDigits.substr(kept)) || !allZero(fractionDigits) ||
            !appendDigits(integerDigits.substr(0, kept))) {
            return -1;
        }
    }
    *result = value;
    return 0;
}

int ValueParserUtil::getBytes(std::vector<char> *result,
                              const char        *begin,
                              const char        *end)
{
    // The string is decoded first because the base64 text may itself contain escapes, such as \/
    // or \n. If that fails, `result` has not been touched yet.
    std::string text;
    if (0 != getString(&text, begin, end)) {
        return -1;
    }
    result->clear();
    kemb::Base64Parser<std::vector<char>> parser;
    parser.beginParse(result);
    if (0 != parser.pushCharacters(text.data(), text.data() + text.size())) {
        return -1;
    }
    // Only the end of the parse can tell whether the last group was complete, so its result
    // decides.
    return parser.endParse();
}

namespace {

// A minus sign and the unsigned parser, then the signed range [min, max].
int getSigned(std::int64_t *result,
              const char   *begin,
              const char   *end,
              std::int64_t  min,
              std::int64_t  max)
{
    // Only one minus sign is taken off; a second one reaches the unsigned parser and fails there.
    const bool negative = begin != end && *begin == '-';
    std::uint64_t magnitude;
    if (0 != ValueParserUtil::getUint64(&magnitude,
                                        negative ? begin + 1 : begin, end)) {
        return -1;
    }
    // Negating `min` itself would overflow for the 64-bit type. Adding 1 first and putting it back
    // as unsigned gives 9223372036854775808 there, and 128 for a signed char.
    const std::uint64_t limit = negative ? std::uint64_t(-(min + 1)) + 1
                                         : std::uint64_t(max);
    // After this test the conversion below keeps the value. For a magnitude of 128, 0 - 128 wraps
    // to 2^64 - 128, which becomes -128 as a signed number.
    if (magnitude > limit) {
        return -1;
    }
    *result = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
    return 0;
}

// Takes the limits from the target type, so the narrowing cast at the end cannot change the value.
template <class INT>
int getSignedAs(INT *result, const char *begin, const char *end)
{
    std::int64_t value;
    if (0 != getSigned(&value, begin, end,
                       std::numeric_limits<INT>::min(),
                       std::numeric_limits<INT>::max())) {
        return -1;
    }
    *result = INT(value);
    return 0;
}

}  // namespace

int ValueParserUtil::getChar(char *result, const char *begin, const char *end)
{
    // Plain char is unsigned on some platforms. Going through signed char gives the range -128 to
    // 127 on all of them.
    signed char value;
    if (0 != getSignedAs(&value, begin, end)) {
        return -1;
    }
    *result = char(value);
    return 0;
}

int ValueParserUtil::getShort(short *result, const char *begin, const char *end)
{
    return getSignedAs(result, begin, end);
}

int ValueParserUtil::getInt(int *result, const char *begin, const char *end)
{
    return getSignedAs(result, begin, end);
}

int ValueParserUtil::getInt64(std::int64_t *result,
                              const char   *begin,
                              const char   *end)
{
    return getSignedAs(result, begin, end);
}

}  // namespace kofjsn
