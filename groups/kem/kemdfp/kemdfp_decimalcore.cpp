#include <kemdfp_decimalcore.h>

#include <kyrs_assert.h>

#include <charconv>
#include <cmath>
#include <cstring>

// The arithmetic library, through its by-value interface.  This is the only
// file that sees its header: the build links libbidgcc000.a, whose functions
// take their operands by value and the rounding mode and a flags pointer as
// arguments.  The compiler's runtime exports functions of the same names
// with a global rounding mode and global flags, which is why nothing in the
// system may use the compiler's own decimal types.
#include <bid_conf.h>
#include <bid_functions.h>

static_assert(DECIMAL_CALL_BY_REFERENCE == 0 && DECIMAL_GLOBAL_ROUNDING == 0
                  && DECIMAL_GLOBAL_EXCEPTION_FLAGS == 0,
              "the declarations must match libbidgcc000.a: values, rounding "
              "mode and flags passed as arguments");

namespace kemdfp {

namespace {

const _IDEC_round k_NEAREST = BID_ROUNDING_TO_NEAREST;

static_assert(DecimalCore::k_INVALID == BID_INVALID_EXCEPTION
              && DecimalCore::k_DENORMAL == BID_DENORMAL_EXCEPTION
              && DecimalCore::k_DIVISION_BY_ZERO == BID_ZERO_DIVIDE_EXCEPTION
              && DecimalCore::k_OVERFLOW == BID_OVERFLOW_EXCEPTION
              && DecimalCore::k_UNDERFLOW == BID_UNDERFLOW_EXCEPTION
              && DecimalCore::k_INEXACT == BID_INEXACT_EXCEPTION);
static_assert(sizeof(_IDEC_flags) == sizeof(unsigned));

                        // decimal64 encoding

const std::uint64_t k_SIGN      = 0x8000000000000000ULL;
const std::uint64_t k_INFINITY  = 0x7800000000000000ULL;
const std::uint64_t k_QUIET_NAN = 0x7C00000000000000ULL;
const std::uint64_t k_SIGNALING_NAN = 0x7E00000000000000ULL;
const std::uint64_t k_SPECIAL_MASK  = 0x7800000000000000ULL;  // bits 62-59
const std::uint64_t k_NAN_MASK      = 0x7C00000000000000ULL;  // bits 62-58
const std::uint64_t k_SIGNALING_BIT = 0x0200000000000000ULL;  // bit 57
const std::uint64_t k_SECOND_FORM   = 0x6000000000000000ULL;  // bits 62-61
const std::uint64_t k_PAYLOAD_MASK  = (std::uint64_t(1) << 50) - 1;

const int           k_BIAS         = 398;
const int           k_MIN_EXPONENT = -398;
const int           k_MAX_EXPONENT = 369;
const std::uint64_t k_MAX_COEFFICIENT = 9999999999999999ULL;
const std::uint64_t k_TEN_TO_15       = 1000000000000000ULL;
const std::uint64_t k_TEN_TO_16       = 10000000000000000ULL;
const std::uint64_t k_MAX_PAYLOAD     = 999999999999999ULL;

const std::uint64_t k_POWERS_OF_TEN[] = {
    1ULL,
    10ULL,
    100ULL,
    1000ULL,
    10000ULL,
    100000ULL,
    1000000ULL,
    10000000ULL,
    100000000ULL,
    1000000000ULL,
    10000000000ULL,
    100000000000ULL,
    1000000000000ULL,
    10000000000000ULL,
    100000000000000ULL,
    1000000000000000ULL,
    10000000000000000ULL,
};

// The canonical encoding of a finite value: the first form when the
// coefficient fits in 53 bits, else the second.
std::uint64_t pack(std::uint64_t sign, std::uint64_t coefficient, int biased)
{
    if (coefficient < (std::uint64_t(1) << 53)) {
        return sign | std::uint64_t(biased) << 53 | coefficient;
    }
    return sign | k_SECOND_FORM | std::uint64_t(biased) << 51
         | (coefficient & ((std::uint64_t(1) << 51) - 1));
}

Decimal64 make(std::uint64_t bits)
{
    return Decimal64::fromRaw(bits);
}

                        // parsing

bool isDigit(char c)
{
    return unsigned(c - '0') <= 9;
}

char toLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

// Where the text ends: at a NUL, or at a given address.  The parser is
// written once for both, so NUL-terminated text needs no length first.
struct NulEnd {
    bool at(const char *p) const { return !*p; }
};

struct RangeEnd {
    const char *d_end;
    bool        at(const char *p) const { return p == d_end; }
};

// Whether the text from `begin` is `word` (lower case) in any letter case.
template <class END>
bool isWordNoCase(const char *begin, END end, const char *word)
{
    for (; !end.at(begin) && *word; ++begin, ++word) {
        if (toLower(*begin) != *word) {
            return false;
        }
    }
    return end.at(begin) && !*word;
}

// Whether the text from `begin` begins with `word` (lower case) in any
// letter case.
template <class END>
bool startsWithNoCase(const char *begin, END end, const char *word)
{
    for (; *word; ++begin, ++word) {
        if (end.at(begin) || toLower(*begin) != *word) {
            return false;
        }
    }
    return true;
}

template <class END>
bool isInfinityWord(const char *begin, END end)
{
    return isWordNoCase(begin, end, "inf")
        || isWordNoCase(begin, end, "infinity");
}

// Once an explicit exponent reaches this magnitude its further digits no
// longer matter: the value overflows or underflows whatever they are.
const std::int64_t k_EXPONENT_DIGITS_CAP = 1048576;

// The value of coefficient x 10^exponent with the dropped digits summarised
// as the first dropped digit and whether any later one is nonzero, rounded
// to nearest, ties to even, into the decimal64 range.
std::uint64_t roundAndPack(std::uint64_t sign,
                           std::uint64_t coefficient,
                           std::int64_t  exponent,
                           int           roundDigit,
                           bool          sticky,
                           unsigned     *flags)
{
    if (exponent < k_MIN_EXPONENT) {
        // Subnormal: round once, from all the digits, to exponent -398.
        const std::int64_t shift = k_MIN_EXPONENT - exponent;
        std::uint64_t      kept  = 0;
        int                round = 0;
        bool               rest  = sticky || roundDigit != 0;
        if (shift <= 16) {
            const std::uint64_t dropped = coefficient % k_POWERS_OF_TEN[shift];
            kept  = coefficient / k_POWERS_OF_TEN[shift];
            round = int(dropped / k_POWERS_OF_TEN[shift - 1]);
            rest  = rest || dropped % k_POWERS_OF_TEN[shift - 1] != 0;
        }
        else {
            rest = rest || coefficient != 0;
        }
        if (round > 5 || (round == 5 && (rest || (kept & 1)))) {
            ++kept;
        }
        if (round || rest) {
            *flags |= DecimalCore::k_UNDERFLOW | DecimalCore::k_INEXACT;
        }
        return sign | kept;                     // biased exponent 0
    }
    if (roundDigit || sticky) {
        *flags |= DecimalCore::k_INEXACT;
        if (roundDigit > 5 || (roundDigit == 5 && (sticky || (coefficient & 1)))) {
            if (++coefficient == k_TEN_TO_16) {
                coefficient = k_TEN_TO_15;
                ++exponent;
            }
        }
    }
    if (exponent > k_MAX_EXPONENT) {
        // Clamp: trade exponent for coefficient digits while they fit.
        while (exponent > k_MAX_EXPONENT && coefficient < k_TEN_TO_15) {
            coefficient *= 10;
            --exponent;
        }
        if (exponent > k_MAX_EXPONENT) {
            *flags |= DecimalCore::k_OVERFLOW | DecimalCore::k_INEXACT;
            return sign | k_INFINITY;
        }
    }
    return pack(sign, coefficient, int(exponent + k_BIAS));
}

template <class END>
std::uint64_t parseNumber(std::uint64_t sign,
                          const char   *p,
                          END           end,
                          unsigned     *flags)
{
    const std::uint64_t malformed = sign | k_QUIET_NAN;
    if (end.at(p) || (*p != '.' && !isDigit(*p))) {
        return malformed;
    }
    // The first 16 significant digits make the coefficient; of the digits
    // dropped after them, the first and whether any later one is nonzero
    // decide the rounding.
    std::uint64_t coefficient = 0;
    int           numDigits   = 0;
    int           roundDigit  = 0;
    bool          sticky      = false;
    std::int64_t  numDropped  = 0;
    std::int64_t  numFraction = 0;   // digits after the point
    // Digits beyond the 16th: only the first and whether any later one is
    // nonzero matter.
    const auto drop = [&](unsigned digit) {
        if (!numDropped) {
            roundDigit = int(digit);
        }
        else {
            sticky |= digit != 0;
        }
        ++numDropped;
    };
    // Reads digits from `p`: into the coefficient while it has room, then
    // dropped.
    const auto readDigits = [&]() {
        unsigned digit;
        for (; !end.at(p) && (digit = unsigned(*p - '0')) <= 9; ++p) {
            if (numDigits == 16) {
                drop(digit);
                continue;
            }
            coefficient = coefficient * 10 + digit;
            ++numDigits;
        }
    };
    while (!end.at(p) && *p == '0') {               // leading zeros
        ++p;
    }
    readDigits();
    if (!end.at(p) && *p == '.') {
        ++p;
        if (!numDigits) {
            // Zeros after the point and before the first significant digit
            // count for the exponent only.
            const char *zeros = p;
            while (!end.at(p) && *p == '0') {
                ++p;
            }
            numFraction += p - zeros;
        }
        const char *digits = p;
        readDigits();
        numFraction += p - digits;
    }
    const bool seenNonZero = numDigits != 0;
    std::int64_t exponent = 0;
    if (!end.at(p)) {
        if (*p != 'e' && *p != 'E') {
            return malformed;
        }
        ++p;
        bool negative = false;
        if (!end.at(p) && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
        }
        if (end.at(p) || !isDigit(*p)) {
            return malformed;
        }
        for (; !end.at(p) && isDigit(*p); ++p) {
            if (exponent < k_EXPONENT_DIGITS_CAP) {
                exponent = exponent * 10 + (*p - '0');
            }
        }
        if (!end.at(p)) {
            return malformed;
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    exponent += numDropped - numFraction;
    if (!seenNonZero) {
        // A zero keeps its exponent, brought into range.
        if (exponent < k_MIN_EXPONENT) {
            exponent = k_MIN_EXPONENT;
        }
        if (exponent > k_MAX_EXPONENT) {
            exponent = k_MAX_EXPONENT;
        }
        return sign | std::uint64_t(exponent + k_BIAS) << 53;
    }
    return roundAndPack(sign, coefficient, exponent, roundDigit, sticky, flags);
}

template <class END>
std::uint64_t parseText(const char *p, END end, unsigned *flags)
{
    while (!end.at(p) && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    std::uint64_t sign = 0;
    if (!end.at(p) && (*p == '+' || *p == '-')) {
        sign = *p == '-' ? k_SIGN : 0;
        ++p;
        // After a sign only the words decide; anything else is a number
        // or malformed.
        if (!end.at(p) && !isDigit(*p) && *p != '.') {
            if (isInfinityWord(p, end)) {
                return sign | k_INFINITY;
            }
            if (startsWithNoCase(p, end, "snan")) {
                return sign | k_SIGNALING_NAN;
            }
        }
    }
    else if (end.at(p) || (*p != '.' && !isDigit(*p))) {
        if (isInfinityWord(p, end)) {
            return k_INFINITY;
        }
        if (startsWithNoCase(p, end, "snan")) {
            return k_SIGNALING_NAN;
        }
        return k_QUIET_NAN;
    }
    return parseNumber(sign, p, end, flags);
}

                        // printing

const char k_DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "74757677787980818283848586878889909192939495969798990";

// Writes the 8 digits of `value` < 10^8, zero-padded, to end - 8 .. end.
void writeEightDigitsBackward(char *end, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t q = value / 100;
        std::memcpy(end - 2, k_DIGIT_PAIRS + 2 * (value - q * 100), 2);
        end -= 2;
        value = q;
    }
}

// Writes the digits of `value` < 10^8 without leading zeros so that they
// end at `end`; returns where they begin.
char *writeSmallDigitsBackward(char *end, std::uint32_t value)
{
    while (value >= 100) {
        const std::uint32_t q = value / 100;
        std::memcpy(end - 2, k_DIGIT_PAIRS + 2 * (value - q * 100), 2);
        end -= 2;
        value = q;
    }
    if (value >= 10) {
        std::memcpy(end - 2, k_DIGIT_PAIRS + 2 * value, 2);
        return end - 2;
    }
    *--end = char('0' + value);
    return end;
}

// Writes the digits of `value` < 10^16 without leading zeros ("0" for 0)
// so that they end at `end`; returns where they begin.  Two independent
// halves of eight digits keep the divisions short.
char *writeDigitsBackward(char *end, std::uint64_t value)
{
    if (value < 100000000) {
        return writeSmallDigitsBackward(end, std::uint32_t(value));
    }
    const std::uint64_t high = value / 100000000;
    writeEightDigitsBackward(end, std::uint32_t(value - high * 100000000));
    return writeSmallDigitsBackward(end - 8, std::uint32_t(high));
}

// Copies n (at most a few dozen) characters: shorter than a library call.
char *copyChars(char *out, const char *from, int n)
{
    for (int i = 0; i < n; ++i) {
        out[i] = from[i];
    }
    return out + n;
}

// Writes the decimal digits of `value` < 10^16 without leading zeros ("0"
// for 0) and returns the end.
char *writeDigits(char *out, std::uint64_t value)
{
    char        buffer[16];
    const char *begin = writeDigitsBackward(buffer + 16, value);
    return copyChars(out, begin, int(buffer + 16 - begin));
}

// The same for the up to 35 digits of a decimal128 coefficient or payload.
char *writeDigits128(char *out, unsigned __int128 value)
{
    if (value < k_TEN_TO_16) {
        return writeDigits(out, std::uint64_t(value));
    }
    const std::uint64_t low = std::uint64_t(value % k_TEN_TO_16);
    out = writeDigits128(out, value / k_TEN_TO_16);
    char buffer[16];
    char *begin = writeDigitsBackward(buffer + 16, low);
    while (begin != buffer) {
        *--begin = '0';                       // zero-padded to 16 digits
    }
    return copyChars(out, buffer, 16);
}

char *writeText(char *out, const char *text)
{
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

// Writes a finite number from its digits (no leading zeros; "0" for zero)
// and exponent, in plain notation when the exponent is at most 0 and at
// most five zeros would follow the point, else in exponential notation.
char *writeFinite(char *out, const char *digits, int n, int exponent)
{
    const int a = exponent + n;     // digits before the point, plain
    if (exponent > 0 || a < -5) {
        *out++ = digits[0];
        if (n > 1) {
            *out++ = '.';
            out = copyChars(out, digits + 1, n - 1);
        }
        *out++ = 'E';
        const int adjusted = a - 1;
        *out++ = adjusted < 0 ? '-' : '+';
        return writeDigits(out, std::uint64_t(adjusted < 0 ? -adjusted
                                                           : adjusted));
    }
    if (exponent == 0) {
        return copyChars(out, digits, n);
    }
    if (a > 0) {
        out    = copyChars(out, digits, a);
        *out++ = '.';
        return copyChars(out, digits + a, n - a);
    }
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -a; ++i) {
        *out++ = '0';
    }
    return copyChars(out, digits, n);
}

// `writeFinite` for the at most 16 digits of a decimal64 coefficient, by
// copies of fixed sizes: `digits` has room for 16 bytes to be read past
// any digit, and `out` (at most one byte into a `k_TEXT_SIZE_64` buffer)
// for 24 bytes to be written, bytes past the text's end included.
char *writeFinite64(char *out, const char *digits, int n, int exponent)
{
    const int a = exponent + n;     // digits before the point, plain
    if (exponent > 0 || a < -5) {
        return writeFinite(out, digits, n, exponent);
    }
    if (exponent == 0) {
        std::memcpy(out, digits, 16);
        return out + n;
    }
    if (a > 0) {
        // a < n <= 16: fraction f = n - a digits, from 1 to 15; at most 8
        // of them are copied with 8 bytes (up to a + 9 <= 24), more only
        // when a < 8 (up to a + 17 <= 24).
        std::memcpy(out, digits, 16);
        out[a] = '.';
        if (n - a <= 8) {
            std::memcpy(out + a + 1, digits + a, 8);
        }
        else {
            std::memcpy(out + a + 1, digits + a, 16);
        }
        return out + n + 1;
    }
    // "0." and -a <= 5 zeros, then the digits (up to 7 + 16 <= 23).
    std::memcpy(out, "0.00000", 8);
    std::memcpy(out + 2 - a, digits, 16);
    return out + 2 - a + n;
}

char *writeNan(char *out, bool signaling, bool hasPayload, char *payloadEnd,
               const char *payload)
{
    if (signaling) {
        *out++ = 's';
    }
    out = writeText(out, "NaN");
    if (hasPayload) {
        out = copyChars(out, payload, int(payloadEnd - payload));
    }
    return out;
}

}  // close unnamed namespace

                        // ------------------
                        // struct DecimalCore
                        // ------------------

// Text

Decimal64 DecimalCore::parse(const char *text, unsigned *flags)
{
    KYRS_ASSERT(text && flags);
    return make(parseText(text, NulEnd(), flags));
}

Decimal64 DecimalCore::parse(const char *begin, const char *end,
                             unsigned *flags)
{
    KYRS_ASSERT((begin || begin == end) && flags && begin <= end);
    return make(parseText(begin, RangeEnd{end}, flags));
}

char *DecimalCore::toText(Decimal64 value, char *buffer)
{
    const std::uint64_t x   = value.raw();
    char               *out = buffer;
    if (x & k_SIGN) {
        *out++ = '-';
    }
    if ((x & k_SPECIAL_MASK) == k_SPECIAL_MASK) {
        if ((x & k_NAN_MASK) != k_NAN_MASK) {
            out = writeText(out, "Infinity");
        }
        else {
            std::uint64_t payload = x & k_PAYLOAD_MASK;
            if (payload > k_MAX_PAYLOAD) {
                payload = 0;                    // non-canonical
            }
            char digits[20];
            out = writeNan(out, x & k_SIGNALING_BIT, payload != 0,
                           writeDigits(digits, payload), digits);
        }
        *out = 0;
        return buffer;
    }
    std::uint64_t coefficient;
    int           biased;
    if ((x & k_SECOND_FORM) == k_SECOND_FORM) {
        biased      = int(x >> 51 & 0x3FF);
        coefficient = (std::uint64_t(1) << 53)
                    | (x & ((std::uint64_t(1) << 51) - 1));
        if (coefficient > k_MAX_COEFFICIENT) {
            coefficient = 0;                    // non-canonical: a zero
        }
    }
    else {
        biased      = int(x >> 53 & 0x3FF);
        coefficient = x & ((std::uint64_t(1) << 53) - 1);
    }
    char        digits[32];  // the digits in the first 16, room to read on
    const char *begin = writeDigitsBackward(digits + 16, coefficient);
    *writeFinite64(out, begin, int(digits + 16 - begin), biased - k_BIAS) = 0;
    return buffer;
}

char *DecimalCore::toText(Decimal32 value, char *buffer)
{
    const std::uint32_t x   = value.raw();
    char               *out = buffer;
    if (x & 0x80000000U) {
        *out++ = '-';
    }
    if ((x & 0x78000000U) == 0x78000000U) {
        if ((x & 0x7C000000U) != 0x7C000000U) {
            out = writeText(out, "Infinity");
        }
        else {
            std::uint32_t payload = x & 0xFFFFFU;
            if (payload > 999999U) {
                payload = 0;
            }
            char digits[20];
            out = writeNan(out, x & 0x02000000U, payload != 0,
                           writeDigits(digits, payload), digits);
        }
        *out = 0;
        return buffer;
    }
    std::uint32_t coefficient;
    int           biased;
    if ((x & 0x60000000U) == 0x60000000U) {
        biased      = int(x >> 21 & 0xFF);
        coefficient = 0x800000U | (x & 0x1FFFFFU);
        if (coefficient > 9999999U) {
            coefficient = 0;
        }
    }
    else {
        biased      = int(x >> 23 & 0xFF);
        coefficient = x & 0x7FFFFFU;
    }
    char      digits[20];
    const int n = int(writeDigits(digits, coefficient) - digits);
    *writeFinite(out, digits, n, biased - 101) = 0;
    return buffer;
}

char *DecimalCore::toText(Decimal128 value, char *buffer)
{
    const std::uint64_t high = value.high();
    const std::uint64_t low  = value.low();
    char               *out  = buffer;
    if (high & k_SIGN) {
        *out++ = '-';
    }
    typedef unsigned __int128 U128;
    if ((high & k_SPECIAL_MASK) == k_SPECIAL_MASK) {
        if ((high & k_NAN_MASK) != k_NAN_MASK) {
            out = writeText(out, "Infinity");
        }
        else {
            // Payload: bits 109-0; canonical up to 10^33 - 1.
            U128 payload = U128(high & ((std::uint64_t(1) << 46) - 1)) << 64
                         | low;
            const U128 maxPayload =
                U128(100000000000000000ULL) * 10000000000000000ULL - 1;
            if (payload > maxPayload) {
                payload = 0;
            }
            char digits[40];
            out = writeNan(out, high & k_SIGNALING_BIT, payload != 0,
                           writeDigits128(digits, payload), digits);
        }
        *out = 0;
        return buffer;
    }
    U128 coefficient;
    int  biased;
    if ((high & k_SECOND_FORM) == k_SECOND_FORM) {
        // The second form's coefficient is at least 2^113 > 10^34 - 1:
        // always non-canonical, so a zero.
        biased      = int(high >> 47 & 0x3FFF);
        coefficient = 0;
    }
    else {
        biased      = int(high >> 49 & 0x3FFF);
        coefficient = U128(high & ((std::uint64_t(1) << 49) - 1)) << 64 | low;
        const U128 maxCoefficient =
            U128(100000000000000000ULL) * 100000000000000000ULL - 1;
        if (coefficient > maxCoefficient) {
            coefficient = 0;
        }
    }
    char      digits[40];
    const int n = int(writeDigits128(digits, coefficient) - digits);
    *writeFinite(out, digits, n, biased - 6176) = 0;
    return buffer;
}

// Arithmetic: each a plain jump into the library.

std::uint64_t DecimalCore::addRaw(std::uint64_t x, std::uint64_t y,
                                  unsigned *flags)
{
    return __bid64_add(x, y, k_NEAREST, flags);
}

std::uint64_t DecimalCore::multiplyRaw(std::uint64_t x, std::uint64_t y,
                                       unsigned *flags)
{
    return __bid64_mul(x, y, k_NEAREST, flags);
}

std::uint64_t DecimalCore::divideRaw(std::uint64_t x, std::uint64_t y,
                                     unsigned *flags)
{
    return __bid64_div(x, y, k_NEAREST, flags);
}

std::uint64_t DecimalCore::fmaRaw(std::uint64_t x, std::uint64_t y,
                                  std::uint64_t z, unsigned *flags)
{
    return __bid64_fma(x, y, z, k_NEAREST, flags);
}

std::uint64_t DecimalCore::floorRaw(std::uint64_t x, unsigned *flags)
{
    return __bid64_round_integral_negative(x, flags);
}

std::uint64_t DecimalCore::ceilRaw(std::uint64_t x, unsigned *flags)
{
    return __bid64_round_integral_positive(x, flags);
}

std::uint64_t DecimalCore::truncRaw(std::uint64_t x, unsigned *flags)
{
    return __bid64_round_integral_zero(x, flags);
}

std::uint64_t DecimalCore::scaleRaw(std::uint64_t x, int n, unsigned *flags)
{
    return __bid64_scalbn(x, n, k_NEAREST, flags);
}

int DecimalCore::quietEqual(Decimal64 x, Decimal64 y, unsigned *flags)
{
    return __bid64_quiet_equal(x.raw(), y.raw(), flags);
}

int DecimalCore::quietNotEqual(Decimal64 x, Decimal64 y, unsigned *flags)
{
    return __bid64_quiet_not_equal(x.raw(), y.raw(), flags);
}

int DecimalCore::quietLess(Decimal64 x, Decimal64 y, unsigned *flags)
{
    return __bid64_quiet_less(x.raw(), y.raw(), flags);
}

int DecimalCore::quietLessEqual(Decimal64 x, Decimal64 y, unsigned *flags)
{
    return __bid64_quiet_less_equal(x.raw(), y.raw(), flags);
}

int DecimalCore::quietGreater(Decimal64 x, Decimal64 y, unsigned *flags)
{
    return __bid64_quiet_greater(x.raw(), y.raw(), flags);
}

int DecimalCore::quietGreaterEqual(Decimal64 x, Decimal64 y, unsigned *flags)
{
    return __bid64_quiet_greater_equal(x.raw(), y.raw(), flags);
}

DecimalCore::UnpackKind DecimalCore::unpack(bool          *negative,
                                            int           *exponent,
                                            std::uint64_t *coefficient,
                                            Decimal64      x)
{
    const std::uint64_t bits = x.raw();
    *negative    = (bits >> 63) != 0;
    *exponent    = 0;
    *coefficient = 0;
    if ((bits & 0x7800000000000000ULL) == 0x7800000000000000ULL) {
        // Combination field 1111x: infinity (11110) or NaN (11111).
        return (bits & 0x7C00000000000000ULL) == 0x7C00000000000000ULL
                   ? e_NAN
                   : e_INFINITE;
    }
    std::uint64_t c;
    int           biased;
    if ((bits & 0x6000000000000000ULL) == 0x6000000000000000ULL) {
        // Large-coefficient form: 3 implicit high bits 100.
        biased = int(bits >> 51 & 0x3FF);
        c      = (bits & 0x7FFFFFFFFFFFFULL) | 0x20000000000000ULL;
        if (c > 9999999999999999ULL) {
            c = 0;  // non-canonical coefficients read as zero
        }
    }
    else {
        biased = int(bits >> 53 & 0x3FF);
        c      = bits & 0x1FFFFFFFFFFFFFULL;
    }
    *exponent    = biased - 398;
    *coefficient = c;
    return e_FINITE;
}

int DecimalCore::ieeeClass(Decimal64 x)
{
    return __bid64_class(x.raw());
}

// Conversions

std::uint64_t DecimalCore::fromInt64Raw(std::int64_t n, unsigned *flags)
{
    return __bid64_from_int64(n, k_NEAREST, flags);
}

Decimal64 DecimalCore::fromDouble(double x)
{
    Decimal64 result;
    if (0 == fromDoubleScaled(&result, x)) {
        return result;
    }
    return fromDoubleViaText(x);
}

int DecimalCore::fromDoubleScaled(Decimal64 *result, double x)
{
    if (!(x != 0 && x > -1000000.0 && x < 1000000.0)) {   // NaN fails too
        return -1;
    }
    // Round x to nine decimal places, as an integer n and exponent -9,
    // then drop the trailing zeros of n down to exponent 0.
    const double c = x * 1000000000.0;
    std::int64_t n = std::int64_t(c > 0 ? c + 0.5 : c - 0.5);
    int          q = -9;
    while (q <= -3 && n % 1000 == 0) {
        n /= 1000;
        q += 3;
    }
    while (q < 0 && n % 10 == 0) {
        n /= 10;
        ++q;
    }
    unsigned        flags     = 0;
    const Decimal64 candidate = scale(fromInt64(n, &flags), q, &flags);

    // Accept the candidate when x had no more than nine decimal places
    // (up to the error of the scaling) or when it converts back to x.
    double       integral = 0;
    const double fraction = std::modf(c, &integral);
    if ((integral != 0 && fraction / integral < 1e-17) || fraction == 0
        || toBinary64(candidate, &flags) == x) {
        *result = candidate;
        return 0;
    }
    return -1;
}

Decimal64 DecimalCore::fromDoubleViaText(double x)
{
    Decimal64 result;
    if (0 == fromDoubleSpecial(&result, x)) {
        return result;
    }
    // 15 significant digits, the shorter of fixed and exponential notation
    // ("%1.15g"), independent of the process locale.
    char                 text[32];
    const std::to_chars_result r = std::to_chars(
        text, text + sizeof text, x, std::chars_format::general, 15);
    KYRS_ASSERT(r.ec == std::errc());
    unsigned flags = 0;
    return make(parseText(text, RangeEnd{r.ptr}, &flags));
}

int DecimalCore::fromDoubleSpecial(Decimal64 *result, double x)
{
    std::uint64_t bits;
    if (x == 0) {
        bits = std::uint64_t(k_BIAS) << 53;
    }
    else if (std::isinf(x)) {
        bits = k_INFINITY;
    }
    else if (std::isnan(x)) {
        bits = k_QUIET_NAN;
    }
    else {
        return -1;
    }
    *result = make(bits | (std::signbit(x) ? k_SIGN : 0));
    return 0;
}

std::uint64_t DecimalCore::fromBinary64Raw(double x, unsigned *flags)
{
    return __binary64_to_bid64(x, k_NEAREST, flags);
}

double DecimalCore::toBinary64(Decimal64 x, unsigned *flags)
{
    return __bid64_to_binary64(x.raw(), k_NEAREST, flags);
}

std::uint64_t DecimalCore::bidToDpd(Decimal64 x)
{
    return __bid_to_dpd64(x.raw());
}

std::uint32_t DecimalCore::bidToDpd(Decimal32 x)
{
    return __bid_to_dpd32(x.raw());
}

void DecimalCore::bidToDpd(std::uint64_t *dpdHigh,
                           std::uint64_t *dpdLow,
                           Decimal128     x)
{
    BID_UINT128 bid;
    bid.w[BID_LOW_128W]  = x.low();
    bid.w[BID_HIGH_128W] = x.high();
    const BID_UINT128 dpd = __bid_to_dpd128(bid);
    *dpdHigh = dpd.w[BID_HIGH_128W];
    *dpdLow  = dpd.w[BID_LOW_128W];
}

std::uint64_t DecimalCore::dpdToBidRaw(std::uint64_t dpd)
{
    return __bid_dpd_to_bid64(dpd);
}

const unsigned char *DecimalCore::fromDpdBigEndian(Decimal64           *result,
                                                   const unsigned char *source)
{
    std::uint64_t dpd = 0;
    for (int i = 0; i < 8; ++i) {
        dpd = dpd << 8 | source[i];
    }
    *result = dpdToBid(dpd);
    return source + 8;
}

}  // namespace kemdfp
