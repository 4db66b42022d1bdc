#include <kemb_numericparseutil.h>

#include <kyrs_assert.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace kemb {
namespace {

typedef unsigned __int128 Uint128;

const std::uint64_t k_TOP_BIT          = 0x8000000000000000ull;
const std::uint64_t k_TEN_TO_THE_18    = 1000000000000000000ull;
const int           k_MAX_SIGNIFICANT  = 18;
const std::int64_t  k_MAX_POWER_OF_TEN = 646456992;  // keeps 2^x in 32 bits

// 10^0 .. 10^18.
const std::uint64_t k_POWERS_OF_TEN[] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
};

// A positive binary number mantissa / 2^64 * 2^exponent.  Normalised when
// the top bit of the mantissa is set.
struct Binary {
    std::uint64_t mantissa;
    std::int64_t  exponent;
};

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The normalised product of `a` and `b` (neither zero), rounded half up by
// the highest bit that does not fit.
Binary multiply(const Binary &a, const Binary &b)
{
    Uint128             product = Uint128(a.mantissa) * b.mantissa;
    std::int64_t        exponent = a.exponent + b.exponent;
    const std::uint64_t high     = std::uint64_t(product >> 64);
    const int           shift    = high ? std::countl_zero(high)
                                        : 64 + std::countl_zero(
                                                   std::uint64_t(product));
    product <<= shift;
    exponent -= shift;

    std::uint64_t mantissa = std::uint64_t(product >> 64);
    if (std::uint64_t(product) & k_TOP_BIT) {
        if (++mantissa == 0) {
            mantissa = k_TOP_BIT;
            ++exponent;
        }
    }
    return Binary{mantissa, exponent};
}

// 10^`power` for |power| <= k_MAX_POWER_OF_TEN, by binary powering of
// 10 or of 0.1 (truncated to 64 bits).
Binary computePowerOfTen(std::int64_t power)
{
    Binary       result = {k_TOP_BIT, 1};
    Binary       base   = power > 0 ? Binary{0xA000000000000000ull, 4}
                                    : Binary{0xCCCCCCCCCCCCCCCCull, -3};
    std::int64_t n      = power > 0 ? power : -power;
    while (n) {
        if (n & 1) {
            result = multiply(result, base);
        }
        n >>= 1;
        if (n) {
            base = multiply(base, base);
        }
    }
    return result;
}

// The powers that ordinary numbers need, computed once by the same
// powering, so that they are the very same values.
const int k_TABLED_POWER = 40;

struct PowerTable {
    Binary powers[2 * k_TABLED_POWER + 1];

    PowerTable()
    {
        for (int p = -k_TABLED_POWER; p <= k_TABLED_POWER; ++p) {
            powers[p + k_TABLED_POWER] = computePowerOfTen(p);
        }
    }
};

Binary powerOfTen(std::int64_t power)
{
    if (power >= -k_TABLED_POWER && power <= k_TABLED_POWER) {
        static const PowerTable s_table;
        return s_table.powers[power + k_TABLED_POWER];
    }
    return computePowerOfTen(power);
}

// `decimal` / 10^18 (`decimal` below 10^18) as a 64-bit binary fraction:
// the quotient of `decimal` * 2^64 by 10^18, rounded up when the remainder
// is at least half of 10^18 (unless that would overflow).  An exact
// quotient stays as it is.
std::uint64_t decimalFraction(std::uint64_t decimal)
{
    // The quotient without a division: 2^128 / 10^18 is 18 * 2^64 +
    // k_RECIPROCAL_LOW and a fraction, so the product with the truncated
    // reciprocal falls short of the quotient by less than 2, and the
    // remainder (below 2 * 10^18, so its low 64 bits are all of it) puts
    // that right.
    const std::uint64_t k_RECIPROCAL_LOW = 0x725DD1D243ABA0E7ull;
    std::uint64_t       fraction =
        18 * decimal
        + std::uint64_t((Uint128(decimal) * k_RECIPROCAL_LOW) >> 64);
    std::uint64_t remainder = 0 - fraction * k_TEN_TO_THE_18;
    if (remainder >= k_TEN_TO_THE_18) {
        ++fraction;
        remainder -= k_TEN_TO_THE_18;
    }
    if (remainder >= k_TEN_TO_THE_18 / 2 && fraction != ~0ull) {
        return fraction + 1;
    }
    return fraction;
}

// Packs `value` (normalised) into a double, rounding the 64-bit mantissa to
// 53 bits with ties away from zero.  Returns 1 on overflow.  Values below
// the smallest normal double give +0.0.
int pack(double *result, bool negative, Binary value)
{
    if (value.exponent > 1024) {
        return 1;
    }
    if (value.exponent < -1022) {
        *result = 0.0;
        return 0;
    }
    std::uint64_t mantissa = value.mantissa;
    if ((mantissa & 0x7FF) >= 0x400) {
        const std::uint64_t rounded = mantissa + 0x800;
        if (rounded < mantissa) {
            mantissa = k_TOP_BIT;
            ++value.exponent;
        }
        else {
            mantissa = rounded;
        }
    }
    if (value.exponent > 1024) {
        return 1;
    }
    if (value.exponent == -1022) {
        // Still below 2^-1022: a biased exponent of 0 would be read as a
        // subnormal of another value.
        *result = 0.0;
        return 0;
    }
    const std::uint64_t bits =
        (std::uint64_t(negative) << 63)
        | (std::uint64_t(value.exponent + 1022) << 52)
        | ((mantissa >> 11) & 0x000FFFFFFFFFFFFFull);
    std::memcpy(result, &bits, sizeof bits);
    return 0;
}

}  // namespace

int NumericParseUtil::characterToDigit(char character, int base)
{
    int digit;
    if (character >= '0' && character <= '9') {
        digit = character - '0';
    }
    else if (character >= 'a' && character <= 'z') {
        digit = character - 'a' + 10;
    }
    else if (character >= 'A' && character <= 'Z') {
        digit = character - 'A' + 10;
    }
    else {
        return -1;
    }
    return digit < base ? digit : -1;
}

int NumericParseUtil::parseUnsignedInteger(const char    **endPos,
                                           std::uint64_t  *result,
                                           const char     *input,
                                           int             base,
                                           std::uint64_t   maxValue)
{
    return parseUnsignedInteger(endPos, result, input, base, maxValue,
                                INT_MAX);
}

int NumericParseUtil::parseUnsignedInteger(const char    **endPos,
                                           std::uint64_t  *result,
                                           const char     *input,
                                           int             base,
                                           std::uint64_t   maxValue,
                                           int             maxNumDigits)
{
    KYRS_ASSERT(base >= 2 && base <= 36);
    KYRS_ASSERT(maxNumDigits >= 1);

    // value * base + digit <= maxValue, decided without overflow.
    const std::uint64_t maxQuotient  = maxValue / unsigned(base);
    const std::uint64_t maxRemainder = maxValue % unsigned(base);

    const char   *p     = input;
    std::uint64_t value = 0;
    for (int numDigits = 0; numDigits < maxNumDigits; ++numDigits, ++p) {
        const int digit = characterToDigit(*p, base);
        if (digit < 0
            || value > maxQuotient
            || (value == maxQuotient && unsigned(digit) > maxRemainder)) {
            break;
        }
        value = value * unsigned(base) + unsigned(digit);
    }
    *endPos = p;
    if (p == input) {
        return 1;
    }
    *result = value;
    return 0;
}

int NumericParseUtil::parseSignedInteger(const char   **endPos,
                                         std::int64_t  *result,
                                         const char    *input,
                                         int            base,
                                         std::int64_t   minValue,
                                         std::int64_t   maxValue)
{
    KYRS_ASSERT(minValue <= 0 && 0 <= maxValue);

    const bool negative = '-' == *input;
    if (negative || '+' == *input) {
        ++input;
    }
    // A bound of the wrong sign admits only 0 (when the check above lets
    // the call go on).
    const std::uint64_t bound =
        negative ? (minValue < 0 ? 0 - std::uint64_t(minValue) : 0)
                 : (maxValue > 0 ? std::uint64_t(maxValue) : 0);
    std::uint64_t magnitude;
    if (0 != parseUnsignedInteger(endPos, &magnitude, input, base, bound)) {
        return 1;
    }
    *result = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
    return 0;
}

int NumericParseUtil::parseInt(const char **endPos,
                               int         *result,
                               const char  *input,
                               int          base)
{
    std::int64_t value;
    if (0 != parseSignedInteger(endPos, &value, input, base, INT_MIN,
                                INT_MAX)) {
        return 1;
    }
    *result = int(value);
    return 0;
}

int NumericParseUtil::parseInt64(const char   **endPos,
                                 std::int64_t  *result,
                                 const char    *input,
                                 int            base)
{
    return parseSignedInteger(endPos, result, input, base, INT64_MIN,
                              INT64_MAX);
}

int NumericParseUtil::parseDouble(const char **endPos,
                                  double      *result,
                                  const char  *input)
{
    const char *p        = input;
    const bool  negative = '-' == *p;
    if (negative || '+' == *p) {
        ++p;
    }

    // The value read is `significand` * 10^`exponent`, `significand`
    // holding the first `numSignificant` significant digits.
    std::uint64_t significand    = 0;
    int           numSignificant = 0;
    std::int64_t  exponent       = 0;
    bool          sawDigit       = false;
    unsigned      lastDigit      = 0;   // the last one in `significand`

    while ('0' == *p) {
        sawDigit = true;
        ++p;
    }
    for (; isDecimalDigit(*p); ++p) {
        sawDigit = true;
        if (numSignificant < k_MAX_SIGNIFICANT) {
            lastDigit   = unsigned(*p - '0');
            significand = significand * 10 + lastDigit;
            ++numSignificant;
        }
        else {
            ++exponent;
        }
    }
    if ('.' == *p) {
        ++p;
        if (0 == numSignificant) {
            for (; '0' == *p; ++p) {
                sawDigit = true;
                --exponent;
            }
        }
        for (; isDecimalDigit(*p); ++p) {
            sawDigit = true;
            if (numSignificant < k_MAX_SIGNIFICANT) {
                lastDigit   = unsigned(*p - '0');
                significand = significand * 10 + lastDigit;
                ++numSignificant;
                --exponent;
            }
        }
    }
    if (!sawDigit) {
        *endPos = p;
        return 1;
    }

    // Pad to exactly 18 digits: the value is 0.d1...d18 * 10^exponent.
    significand *= k_POWERS_OF_TEN[k_MAX_SIGNIFICANT - numSignificant];
    exponent += numSignificant;

    if ('e' == *p || 'E' == *p) {
        std::int64_t written;
        if (0 != parseSignedInteger(&p, &written, p + 1, 10, INT_MIN,
                                    INT_MAX)) {
            *endPos = p;
            return 1;
        }
        exponent += written;
    }
    *endPos = p;
    if (exponent < INT_MIN || exponent > INT_MAX) {
        return 1;
    }

    if (0 == significand) {
        *result = 0.0;
        return 0;
    }

    Binary value;
    // A digit kept after the units that is not zero (the last one kept,
    // say) makes the value no integer, without the test by division.
    if (exponent >= 1 && exponent <= k_MAX_SIGNIFICANT
        && (numSignificant <= exponent || 0 == lastDigit)) {
        const std::uint64_t divisor =
            k_POWERS_OF_TEN[k_MAX_SIGNIFICANT - exponent];
        if (0 == significand % divisor) {
            // An integer of at most 18 digits: exact.
            const std::uint64_t integer  = significand / divisor;
            const int           numBits  = 64 - std::countl_zero(integer);
            value.mantissa = integer << (64 - numBits);
            value.exponent = numBits;
            return pack(result, negative, value);
        }
    }
    if (exponent > k_MAX_POWER_OF_TEN) {
        return 1;
    }
    if (exponent < -k_MAX_POWER_OF_TEN) {
        *result = 0.0;
        return 0;
    }
    const Binary fraction = {decimalFraction(significand), 0};
    value = multiply(fraction, powerOfTen(exponent));
    return pack(result, negative, value);
}

int NumericParseUtil::parseFloat(const char **endPos,
                                 float       *result,
                                 const char  *input)
{
    double value;
    if (0 != parseDouble(endPos, &value, input)) {
        return 1;
    }
    int binaryExponent = 0;
    std::frexp(value, &binaryExponent);
    if (binaryExponent > 128) {
        return 1;
    }
    if (value == 0.0 || binaryExponent < -126) {
        *result = 0.0f;
        return 0;
    }
    const float narrowed = float(value);
    if (std::isinf(narrowed)) {
        return 1;  // rounded up past the largest float
    }
    *result = narrowed;
    return 0;
}

}  // namespace kemb
