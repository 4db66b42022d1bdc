/*
 * Reads XML text, given as pointer and length, into scalar values. The parseScalar overloads first
 * check whether the requested type part exists for the target type, then hand the text to a basic
 * parser or to the ISO 8601 parsers. Narrow integers are read as a wider type and range-checked
 * before the result is stored. The text need not be NUL-terminated, so the parsers work by length
 * and copy only where the C conversion needs a terminator. The one shared object is a C locale
 * made on first use.
 */
#include <kofxml_typesparserutil.h>

#include <kemdfp_decimalutil.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_iso8601util.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <cerrno>
#include <cstdint>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#include <string_view>

namespace kofxml {
namespace {

// The C locale, made once: strtod_l with it never depends on the process
// locale's decimal point.
locale_t cLocale()
{
    // Initialisation of a function-local static is thread-safe, so concurrent first calls still
    // create one locale. It is kept for the life of the process.
    static locale_t s_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return s_locale;
}

// Folds ASCII letters of the text only, so word must be in lower case. It must also have at least
// length characters, since it is indexed in step with the text.
bool equalsIgnoringCase(const char *text, int length, const char *word)
{
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return word[length] == 0;
}

// Tab to CR is the range 9 to 13, which also takes in LF, vertical tab and form feed. Unlike
// isspace, it does not depend on the locale.
bool isCSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

int TypesParserUtil::parseBoolean(bool *result, const char *text, int length)
{
    // The length is tested first, so an empty text is never read.
    if (length == 1 && (*text == '1' || *text == '0')) {
        *result = *text == '1';
        return 0;
    }
    if (length == 4 && equalsIgnoringCase(text, 4, "true")) {
        *result = true;
        return 0;
    }
    if (length == 5 && equalsIgnoringCase(text, 5, "false")) {
        *result = false;
        return 0;
    }
    return -1;
}

int TypesParserUtil::parseInt(int *result, const char *text, int length)
{
    // As the C signed long conversion in base 10: leading blanks, a sign,
    // digits; the whole text consumed.  Longs are 64 bits here, so the
    // int32 range is checked separately.
    if (length <= 0) {
        return -1;
    }
    const char *p   = text;
    const char *end = text + length;
    while (p < end && isCSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // The end is tested before the character, because nothing may be read past the given length. A
    // second sign, as in "+-5", stops here.
    if (p == end || *p < '0' || *p > '9') {
        return -1;
    }
    std::uint64_t magnitude = 0;
    auto [next, error]      = std::from_chars(p, end, magnitude, 10);
    // The error covers numbers too large even for 64 bits; next != end refuses anything after the
    // digits, trailing blanks included.
    if (error != std::errc() || next != end) {
        return -1;
    }
    // The negative side reaches one further: "-2147483648" passes and "2147483648" fails. The
    // negation below is done in 64 bits, where that magnitude still fits.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    if (magnitude > limit) {
        return -1;
    }
    *result = negative ? int(-std::int64_t(magnitude)) : int(magnitude);
    return 0;
}

int TypesParserUtil::parseChar(signed char *result,
                               const char  *text,
                               int          length)
{
    int value;
    // The order matters: value is set only when parseInt succeeds, and the range tests are then
    // skipped on failure. "200" is a good int but fails here.
    if (0 != parseInt(&value, text, length) || value < -128 || value > 127) {
        return -1;
    }
    *result = static_cast<signed char>(value);
    return 0;
}

int TypesParserUtil::parseChar(char *result, const char *text, int length)
{
    // Read as signed char so that the range is -128 to 127 whether or not plain char is signed;
    // "-1" then gives the byte 0xFF on either kind of platform.
    signed char value;
    if (0 != parseChar(&value, text, length)) {
        return -1;
    }
    *result = char(value);
    return 0;
}

int TypesParserUtil::parseDecimalInt(std::int64_t *result,
                                     const char   *text,
                                     int           length)
{
    const char *p        = text;
    const char *end      = text + length;
    // Only a minus is taken. A plus or a leading blank reaches the digit loop and fails, which
    // makes this stricter than parseInt.
    const bool  negative = p < end && *p == '-';
    if (negative) {
        ++p;
    }
    if (p == end) {
        return -1;
    }
    // The magnitude may reach 2^63 for negative numbers and 2^63 - 1 for others, so the lowest
    // int64 value can be read without overflow.
    const std::uint64_t limit =
        negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    std::uint64_t magnitude = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') {
            return -1;
        }
        const unsigned digit = unsigned(*p - '0');
        // Tests magnitude * 10 + digit > limit without computing it. With 922337203685477580 read
        // so far and no minus, a next digit 7 gives (limit - 7) / 10 = 922337203685477580 and
        // passes; an 8 gives 922337203685477579 and fails.
        if (magnitude > (limit - digit) / 10) {
            return -1;
        }
        magnitude = magnitude * 10 + digit;
    }
    *result = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
    return 0;
}

int TypesParserUtil::parseDouble(double     *result,
                                 const char *text,
                                 int         length,
                                 bool        decimalOnly)
{
    if (length <= 0) {
        return -1;
    }
    const std::string_view view(text, std::size_t(length));
    // Comes before the special names, so "INF" and "NaN" fail in decimal-only mode, as does an
    // exponent such as "1e5".
    if (decimalOnly &&
        view.find_first_not_of("+-.0123456789") != std::string_view::npos) {
        return -1;
    }
    if (view == "+INF" || view == "INF") {
        *result = std::numeric_limits<double>::infinity();
        return 0;
    }
    if (view == "-INF") {
        *result = -std::numeric_limits<double>::infinity();
        return 0;
    }
    if (view == "NaN") {
        *result = std::numeric_limits<double>::quiet_NaN();
        return 0;
    }
    // A NUL-terminated copy: on the stack when short, else on the heap.
    char        local[80];
    std::string heap;
    const char *copy;
    // Strictly less, which leaves one of the 80 characters for the terminator: up to 79 characters
    // stay on the stack.
    if (length < int(sizeof local)) {
        std::memcpy(local, text, std::size_t(length));
        local[length] = 0;
        copy          = local;
    }
    else {
        // heap is declared outside this block because copy points into it until the conversion is
        // done.
        heap.assign(text, std::size_t(length));
        copy = heap.c_str();
    }
    char  *endPtr = nullptr;
    // The conversion sets errno on a range error but does not clear it on success, so an old value
    // would look like a failure.
    errno         = 0;
    double value  = strtod_l(copy, &endPtr, cLocale());
    // Trailing characters leave endPtr short of the end. A NUL inside the text does the same,
    // since the conversion stops there.
    if (endPtr != copy + length || std::strlen(copy) != std::size_t(length)) {
        return -1;
    }
    if (errno != 0) {
        // ERANGE is reported for both overflow and underflow, and the size of the value tells them
        // apart: "1e-400" gives a result near 0 and is accepted, "1e400" gives infinity and fails.
        if (errno != ERANGE || value <= -1.0 || value >= 1.0) {
            return -1;
        }
    }
    *result = value;
    return 0;
}

int TypesParserUtil::parseDecimal64(kemdfp::Decimal64 *result,
                                    const char        *text,
                                    int                length)
{
    // A negative length would turn into a huge size in the cast below.
    if (length < 0) {
        return -1;
    }
    return kemdfp::DecimalUtil::parseDecimal64(
        result, std::string_view(text, std::size_t(length)));
}

namespace {

// Decimal forms: the default part, DEC and the unassigned parts 5 to 7.
bool isDecimalPart(int part)
{
    return part == 0 || part == 1 || part >= 5;
}

// INT must be no wider than int, since the text is read as an int first. For short, "40000" parses
// but fails the upper bound; for int itself the bounds always hold.
template <class INT>
int parseRanged(INT *result, const char *text, int length, int part)
{
    if (!isDecimalPart(part)) {
        return -1;
    }
    int value;
    if (0 != TypesParserUtil::parseInt(&value, text, length)
        || value < std::numeric_limits<INT>::min()
        || value > std::numeric_limits<INT>::max()) {
        return -1;
    }
    *result = INT(value);
    return 0;
}

// Follows the strict syntax of parseDecimalInt, so "+5" is refused for the 64-bit types although
// parseRanged accepts it.
template <class INT64>
int parseWide(INT64 *result, const char *text, int length, int part)
{
    std::int64_t value;
    if (!isDecimalPart(part)
        || 0 != TypesParserUtil::parseDecimalInt(&value, text, length)) {
        return -1;
    }
    *result = INT64(value);
    return 0;
}

// The part is tested first, so the parser runs for the default form only. Any non-zero status it
// returns becomes -1.
template <class T, class PARSE>
int parseIso(T *result, const char *text, int length, int part, PARSE parse)
{
    return part == 0 && 0 == parse(result, text, length) ? 0 : -1;
}

}  // namespace

// The part decides what a digit means: "7" gives the character '7' as TEXT but the number 7 in a
// decimal form.
int TypesParserUtil::parseScalar(char *r, const char *t, int n, int part)
{
    if (part == 4) {  // TEXT: exactly one character, as it is
        if (n != 1) {
            return -1;
        }
        *r = *t;
        return 0;
    }
    signed char value;
    if (0 != parseRanged(&value, t, n, part)) {
        return -1;
    }
    *r = char(value);
    return 0;
}

// Goes through the char overload to share its TEXT form; the cast back keeps the byte unchanged.
int TypesParserUtil::parseScalar(signed char *r, const char *t, int n, int part)
{
    char value;
    if (0 != parseScalar(&value, t, n, part)) {
        return -1;
    }
    *r = static_cast<signed char>(value);
    return 0;
}

int TypesParserUtil::parseScalar(short *r, const char *t, int n, int part)
{
    return parseRanged(r, t, n, part);
}

int TypesParserUtil::parseScalar(int *r, const char *t, int n, int part)
{
    return parseRanged(r, t, n, part);
}

// long and long long are distinct types even at equal width, so each needs its own overload.
int TypesParserUtil::parseScalar(long *r, const char *t, int n, int part)
{
    return parseWide(r, t, n, part);
}

int TypesParserUtil::parseScalar(long long *r, const char *t, int n, int part)
{
    return parseWide(r, t, n, part);
}

int TypesParserUtil::parseScalar(double *r, const char *t, int n, int part)
{
    // Unlike the integers, doubles refuse the unassigned parts 5 to 7. DEC selects the
    // decimal-only syntax.
    if (part != 0 && part != 1) {
        return -1;
    }
    return parseDouble(r, t, n, part == 1);
}

// Takes its forms and special names from the double overload; infinities and NaN survive the
// narrowing.
int TypesParserUtil::parseScalar(float *r, const char *t, int n, int part)
{
    double value;
    if (0 != parseScalar(&value, t, n, part)) {
        return -1;
    }
    *r = float(value);
    return 0;
}

// The three accepted parts all read the same words, so "true" is valid under DEC as well.
int TypesParserUtil::parseScalar(bool *r, const char *t, int n, int part)
{
    if (part != 0 && part != 1 && part != 4) {
        return -1;
    }
    return parseBoolean(r, t, n);
}

int TypesParserUtil::parseScalar(kemdfp::Decimal64 *r,
                                 const char        *t,
                                 int                n,
                                 int                part)
{
    // Empty text is refused here and never reaches the decimal parser; parseDecimal64 itself would
    // pass it on.
    if (part != 0 || n == 0) {
        return -1;
    }
    return parseDecimal64(r, t, n);
}

// This and the following date and time overloads differ only in the ISO 8601 parser they pass on,
// so the rule about the part stays in parseIso.
int TypesParserUtil::parseScalar(kemt::Date *r, const char *t, int n, int part)
{
    return parseIso(r, t, n, part, kemt::Iso8601Util::parseDate);
}

int TypesParserUtil::parseScalar(kemt::Time *r, const char *t, int n, int part)
{
    return parseIso(r, t, n, part, kemt::Iso8601Util::parseTime);
}

int TypesParserUtil::parseScalar(kemt::Datetime *r,
                                 const char     *t,
                                 int             n,
                                 int             part)
{
    return parseIso(r, t, n, part, kemt::Iso8601Util::parseDatetime);
}

int TypesParserUtil::parseScalar(kemt::DateTz *r,
                                 const char   *t,
                                 int           n,
                                 int           part)
{
    return parseIso(r, t, n, part, kemt::Iso8601Util::parseDateTz);
}

int TypesParserUtil::parseScalar(kemt::TimeTz *r,
                                 const char   *t,
                                 int           n,
                                 int           part)
{
    return parseIso(r, t, n, part, kemt::Iso8601Util::parseTimeTz);
}

int TypesParserUtil::parseScalar(kemt::DatetimeTz *r,
                                 const char       *t,
                                 int               n,
                                 int               part)
{
    return parseIso(r, t, n, part, kemt::Iso8601Util::parseDatetimeTz);
}

}  // namespace kofxml
