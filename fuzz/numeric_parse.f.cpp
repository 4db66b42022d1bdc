// The cursor readers of numbers (kemb::NumericParseUtil) and of escapes and
// comments (kemb::ParseUtil) on fuzzed NUL-terminated text.  Integers are
// compared with std::from_chars: the reader takes the longest run of digits
// whose value stays within its bound, so its value is from_chars' value of
// what it took, and the next digit would pass the bound.  Doubles are
// compared with std::from_chars on the characters the reader took: within
// one unit in the last place for normal results, +0.0 below the smallest
// normal double; floats are that double narrowed.
//
// Input: a byte choosing the base, one choosing a digit limit, eight bytes
// of an upper bound, then the text.

#include <fuzz_input.h>

#include <kemb_numericparseutil.h>
#include <kemb_parseutil.h>

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace fuzz_numeric_parse {

namespace {

using Util = kemb::NumericParseUtil;

int referenceDigit(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    }
    else if (c >= 'a' && c <= 'z') {
        value = c - 'a' + 10;
    }
    else if (c >= 'A' && c <= 'Z') {
        value = c - 'A' + 10;
    }
    return value < base ? value : -1;
}

// The value of the digits [begin, end) of `base`, which fit in 64 bits.
std::uint64_t digitsValue(const char *begin, const char *end, int base)
{
    std::uint64_t value = 0;
    const auto    r     = std::from_chars(begin, end, value, base);
    FUZZ_CHECK(r.ec == std::errc() && r.ptr == end);
    return value;
}

// Checks one unsigned read from `input`: `rc`, `end` and `value` against
// the bound `maxValue` and the digit limit `maxDigits` (0: none).
void checkUnsigned(const char   *input,
                   int           base,
                   std::uint64_t maxValue,
                   int           maxDigits,
                   int           rc,
                   const char   *end,
                   std::uint64_t value)
{
    if (0 != rc) {
        FUZZ_CHECK(end == input);
        const int first = referenceDigit(*input, base);
        FUZZ_CHECK(first < 0 || std::uint64_t(first) > maxValue);
        return;
    }
    FUZZ_CHECK(end > input);
    for (const char *p = input; p != end; ++p) {
        FUZZ_CHECK(referenceDigit(*p, base) >= 0);
    }
    FUZZ_CHECK(value == digitsValue(input, end, base));
    FUZZ_CHECK(value <= maxValue);
    if (maxDigits && end - input == maxDigits) {
        return;
    }
    const int next = referenceDigit(*end, base);
    if (next >= 0) {
        const unsigned __int128 extended = (unsigned __int128)value * base + next;
        FUZZ_CHECK(extended > maxValue);
    }
}

void checkUnsignedReaders(const std::string &text, int base, std::uint64_t bound, int maxDigits)
{
    const char   *input = text.c_str();
    const char   *end   = nullptr;
    std::uint64_t value = 0;

    int rc = Util::parseUnsignedInteger(&end, &value, input, base, UINT64_MAX);
    checkUnsigned(input, base, UINT64_MAX, 0, rc, end, value);
    if (0 == rc) {
        // Against from_chars on the whole run of digits: the same value
        // when it fits, else the reader stopped before the digit that
        // would not.
        std::uint64_t reference = 0;
        const auto    r = std::from_chars(input, input + text.size(), reference, base);
        if (r.ec == std::errc()) {
            FUZZ_CHECK(r.ptr == end && reference == value);
        }
        else {
            FUZZ_CHECK(r.ec == std::errc::result_out_of_range && end < r.ptr);
        }
    }

    rc = Util::parseUnsignedInteger(&end, &value, input, base, bound);
    checkUnsigned(input, base, bound, 0, rc, end, value);
    rc = Util::parseUnsignedInteger(&end, &value, input, base, bound, maxDigits);
    checkUnsigned(input, base, bound, maxDigits, rc, end, value);
}

// The signed readers: an optional sign, then digits bounded by `maxValue`,
// or by -`minValue` after '-'.
void checkSigned(const char  *input,
                 int          base,
                 std::int64_t minValue,
                 std::int64_t maxValue,
                 int          rc,
                 const char  *end,
                 std::int64_t value)
{
    const bool          negative = '-' == *input;
    const char         *digits   = input + (negative || '+' == *input);
    const std::uint64_t bound =
        negative ? std::uint64_t(0) - std::uint64_t(minValue) : std::uint64_t(maxValue);
    if (0 != rc) {
        FUZZ_CHECK(end == digits);
        const int first = referenceDigit(*digits, base);
        FUZZ_CHECK(first < 0 || std::uint64_t(first) > bound);
        return;
    }
    FUZZ_CHECK(value >= minValue && value <= maxValue);
    const std::uint64_t magnitude =
        negative ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
    checkUnsigned(digits, base, bound, 0, 0, end, magnitude);
    if (negative && value != 0) {
        std::int64_t reference = 0;
        const auto   r         = std::from_chars(input, end, reference, base);
        FUZZ_CHECK(r.ec == std::errc() && r.ptr == end && reference == value);
    }
}

void checkSignedReaders(const std::string &text, int base, std::uint64_t bound)
{
    const char  *input = text.c_str();
    const char  *end   = nullptr;
    std::int64_t value = 0;

    const std::int64_t maxValue = std::int64_t(bound >> 1);
    const std::int64_t minValue = -std::int64_t((bound >> 33) | (bound & 1));
    int rc = Util::parseSignedInteger(&end, &value, input, base, minValue, maxValue);
    checkSigned(input, base, minValue, maxValue, rc, end, value);

    rc = Util::parseInt64(&end, &value, input, base);
    checkSigned(input, base, INT64_MIN, INT64_MAX, rc, end, value);

    int small = 0;
    rc = Util::parseInt(&end, &small, input, base);
    checkSigned(input, base, INT_MIN, INT_MAX, rc, end, small);
}

double ulpDistance(double a, double b)
{
    return std::fabs(a - b) / (std::nextafter(std::fabs(b), INFINITY) - std::fabs(b));
}

void checkFloatingReaders(const std::string &text)
{
    const char *input = text.c_str();
    const char *end   = nullptr;
    double      value = 0;
    const int   rc    = Util::parseDouble(&end, &value, input);
    FUZZ_CHECK(0 == rc || 1 == rc);
    FUZZ_CHECK(end >= input && end <= input + text.size());

    float      narrow   = 0;
    const char *narrowEnd = nullptr;
    const int  narrowRc = Util::parseFloat(&narrowEnd, &narrow, input);
    if (0 != rc) {
        FUZZ_CHECK(0 != narrowRc);
        return;
    }
    FUZZ_CHECK(std::isfinite(value));
    FUZZ_CHECK(0.0 == value || std::fabs(value) >= DBL_MIN);
    FUZZ_CHECK(!std::signbit(value) || 0.0 != value);

    // std::from_chars takes no '+'.
    const char *start = input + ('+' == *input);
    double      reference = 0;
    const auto  r = std::from_chars(start, end, reference, std::chars_format::general);
    FUZZ_CHECK(r.ptr == end);
    if (r.ec == std::errc() && std::fabs(reference) == DBL_MIN) {
        // A text just below the smallest normal double rounds up to it,
        // but the reader compares the magnitude before rounding.
        FUZZ_CHECK(0.0 == value || std::fabs(value) == DBL_MIN);
    }
    else if (r.ec == std::errc() && std::fabs(reference) > DBL_MIN) {
        FUZZ_CHECK(ulpDistance(value, reference) <= 1.0);
    }
    else if (r.ec == std::errc() || std::fabs(value) < 1.0) {
        // Below the smallest normal double (or a zero).
        FUZZ_CHECK(0.0 == value || std::fabs(value) == DBL_MIN);
    }

    const bool tooLarge = std::fabs(value) > FLT_MAX &&
                          float(std::fabs(value)) == std::numeric_limits<float>::infinity();
    if (0 == narrowRc) {
        FUZZ_CHECK(narrowEnd == end);
        if (std::fabs(value) < std::ldexp(1.0, -127)) {
            FUZZ_CHECK(0.0f == narrow);
        }
        else {
            FUZZ_CHECK(narrow == float(value));
        }
    }
    else {
        FUZZ_CHECK(tooLarge);
    }
}

void checkSyntaxReaders(const std::string &text)
{
    const char *input = text.c_str();
    const char *end   = nullptr;
    char        c     = 0;
    const int   rc    = kemb::ParseUtil::parseEscapeSequence(&end, &c, input);
    FUZZ_CHECK(0 == rc || 1 == rc);
    FUZZ_CHECK(end >= input && end <= input + text.size());
    if (0 == rc) {
        FUZZ_CHECK(end > input && end - input <= 3);
    }

    const int skipRc = kemb::ParseUtil::skipWhitespaceAndComments(&end, input);
    FUZZ_CHECK(end >= input && end <= input + text.size());
    if (1 == skipRc) {
        FUZZ_CHECK('\0' == *end);
    }

    std::string unescaped(text);
    kemb::ParseUtil::unescapeInPlace(&unescaped);
    FUZZ_CHECK(unescaped.size() <= text.size());
    std::string raw(text);
    const std::size_t length = kemb::ParseUtil::unescapeInPlace(raw.data(), raw.size());
    FUZZ_CHECK(unescaped == raw.substr(0, length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput           in(data, size);
    const int           base      = in.takeInRange(2, 36);
    const int           maxDigits = in.takeInRange(1, 24);
    const std::uint64_t bound     = in.takeIntegral<std::uint64_t>();
    const std::string   bytes     = in.takeRest();
    const std::string   text(bytes.c_str());   // up to the first NUL

    for (char c : text) {
        FUZZ_CHECK(Util::characterToDigit(c, base) == referenceDigit(c, base));
    }
    checkUnsignedReaders(text, base, bound, maxDigits);
    checkSignedReaders(text, base, bound);
    checkFloatingReaders(text);
    checkSyntaxReaders(text);
    return 0;
}

}  // namespace fuzz_numeric_parse
