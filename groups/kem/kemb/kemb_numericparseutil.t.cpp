/*
 * Runs the number readers over tables of texts and checks the return code, the value and, in
 * several tables, how far the cursor moved. The tables preset the output to a value no successful
 * row expects, so a failing read that writes to it is noticed. Doubles are compared by their bits
 * where the sign of a zero or the last bit matters. Two larger runs use generated texts: one
 * compares the results with `strtod`, the other folds them into a single pinned number.
 */
#include <kemb_numericparseutil.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using kemb::NumericParseUtil;

TEST(NumericParseUtilTest, CharacterToDigit)
{
    // The characters just outside each range are here: '/' and ':' around the digits, '@' and '['
    // around the capitals, '`' and '{' around the small letters. The same character on both sides
    // of a base limit, such as 'a' in base 10 and 11, checks that the value must be below the
    // base.
    struct { char c; int base; int digit; } cases[] = {
        {'0', 10, 0},  {'9', 10, 9},  {'9', 9, -1}, {'a', 10, -1},
        {'a', 11, 10}, {'A', 11, 10}, {'f', 16, 15}, {'F', 16, 15},
        {'g', 16, -1}, {'z', 36, 35}, {'Z', 36, 35}, {'1', 2, 1},
        {'2', 2, -1},  {' ', 36, -1}, {'\0', 10, -1}, {'/', 10, -1},
        {':', 10, -1}, {'@', 36, -1}, {'[', 36, -1}, {'`', 36, -1},
        {'{', 36, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.digit, NumericParseUtil::characterToDigit(c.c, c.base))
            << "'" << c.c << "' base " << c.base;
    }
}

TEST(NumericParseUtilTest, UnsignedStopsBeforeTheDigitThatPassesTheBound)
{
    // A `maxDigits` of 100 is longer than any text here, so only the row with 3 tests the digit
    // limit. In "0005" with a bound of 4, the three zeros are taken and the 5 is not, so the read
    // succeeds with 0 and a cursor of 3.
    struct {
        const char    *input;
        int            base;
        std::uint64_t  max;
        int            maxDigits;
        int            rc;
        std::uint64_t  value;
        int            consumed;
    } cases[] = {
        {"123x", 10, 1000, 100, 0, 123, 3},
        {"1234", 10, 1000, 100, 0, 123, 3},       // 1234 > 1000
        {"1000", 10, 1000, 100, 0, 1000, 4},
        {"1001", 10, 1000, 100, 0, 100, 3},
        {"x", 10, 1000, 100, 1, 0, 0},
        {"", 10, 1000, 100, 1, 0, 0},
        {"5", 10, 4, 100, 1, 0, 0},               // the first digit passes
        {"0005", 10, 4, 100, 0, 0, 3},
        {"ffz", 16, 0xFFFF, 100, 0, 0xFF, 2},
        {"12345", 10, 99999, 3, 0, 123, 3},       // digit limit
        {"18446744073709551615", 10, UINT64_MAX, 100, 0, UINT64_MAX, 20},
        {"18446744073709551616", 10, UINT64_MAX, 100, 0,
         1844674407370955161ull, 19},
    };
    for (const auto &c : cases) {
        const char    *end   = nullptr;
        std::uint64_t  value = 7;
        EXPECT_EQ(c.rc, NumericParseUtil::parseUnsignedInteger(
                            &end, &value, c.input, c.base, c.max,
                            c.maxDigits))
            << c.input;
        EXPECT_EQ(c.input + c.consumed, end) << c.input;
        EXPECT_EQ(c.rc == 0 ? c.value : 7, value) << c.input;
    }
}

TEST(NumericParseUtilTest, SignedIntegerWithinBounds)
{
    // The bound applies to the magnitude. For "-17" with a minimum of -10, the 1 is taken and 17
    // would pass 10, which gives -1 with the 7 left unread. With a minimum of 0 the 5 of "-5" is
    // already too large, so nothing is taken and the cursor stays after the sign.
    struct {
        const char   *input;
        std::int64_t  min, max;
        int           rc;
        std::int64_t  value;
        int           consumed;
    } cases[] = {
        {"-2147483648", INT_MIN, INT_MAX, 0, INT_MIN, 11},
        {"2147483647", INT_MIN, INT_MAX, 0, INT_MAX, 10},
        {"2147483648", INT_MIN, INT_MAX, 0, 214748364, 9},
        {"-2147483649", INT_MIN, INT_MAX, 0, -214748364, 10},
        {"+42;", INT_MIN, INT_MAX, 0, 42, 3},
        {"-0", INT_MIN, INT_MAX, 0, 0, 2},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, 0, INT64_MIN, 20},
        {"9223372036854775807", INT64_MIN, INT64_MAX, 0, INT64_MAX, 19},
        {"9223372036854775808", INT64_MIN, INT64_MAX, 0,
         922337203685477580, 18},
        {"-", INT_MIN, INT_MAX, 1, 0, 1},           // cursor after the sign
        {"+x", INT_MIN, INT_MAX, 1, 0, 1},
        {"x", INT_MIN, INT_MAX, 1, 0, 0},
        {" 1", INT_MIN, INT_MAX, 1, 0, 0},
        {"--1", INT_MIN, INT_MAX, 1, 0, 1},
        {"-5", 0, 10, 1, 0, 1},                     // no negatives allowed
        {"-17", -10, 10, 0, -1, 2},
    };
    for (const auto &c : cases) {
        const char   *end   = nullptr;
        std::int64_t  value = 99;
        EXPECT_EQ(c.rc, NumericParseUtil::parseSignedInteger(
                            &end, &value, c.input, 10, c.min, c.max))
            << c.input;
        EXPECT_EQ(c.input + c.consumed, end) << c.input;
        EXPECT_EQ(c.rc == 0 ? c.value : 99, value) << c.input;
    }
}

TEST(NumericParseUtilTest, IntAndInt64Forms)
{
    const char *end;
    int         i = 0;
    EXPECT_EQ(0, NumericParseUtil::parseInt(&end, &i, "-2147483648"));
    EXPECT_EQ(INT_MIN, i);
    EXPECT_EQ(0, NumericParseUtil::parseInt(&end, &i, "7fffffff", 16));
    EXPECT_EQ(INT_MAX, i);
    // Nine of the eleven nines fit, since a tenth would make 9999999999, above INT_MAX. The call
    // still returns 0, so a caller must look at `end` to notice the rest.
    EXPECT_EQ(0, NumericParseUtil::parseInt(&end, &i, "99999999999"));
    EXPECT_EQ(999999999, i);
    EXPECT_STREQ("99", end);
    EXPECT_EQ(1, NumericParseUtil::parseInt(&end, &i, "+"));

    std::int64_t j = 0;
    // Hexadecimal 8000000000000000 is 2^63, one more than INT64_MAX, and is accepted only because
    // of the minus sign.
    EXPECT_EQ(0, NumericParseUtil::parseInt64(&end, &j, "-8000000000000000",
                                              16));
    EXPECT_EQ(INT64_MIN, j);
    EXPECT_EQ(0, NumericParseUtil::parseInt64(&end, &j, "-101", 2));
    EXPECT_EQ(-5, j);
    EXPECT_STREQ("", end);
}

// The bits of a double, for exact comparisons that tell -0.0 from +0.0.
std::uint64_t bitsOf(double d)
{
    // Copying the bytes is the defined way to view a double as an integer; a cast of the pointer
    // would break the aliasing rules.
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

double parsed(const char *input, int *rc = nullptr, const char **endPos = nullptr)
{
    const char *end    = nullptr;
    // This value comes back unchanged when the read fails, which lets the failure test see that
    // the output was not written.
    double      result = -12345.0;
    const int   status = NumericParseUtil::parseDouble(&end, &result, input);
    if (rc) {
        *rc = status;
    }
    if (endPos) {
        *endPos = end;
    }
    return result;
}

TEST(NumericParseUtilTest, DoubleValues)
{
    // Reading stops at the first character that cannot continue the number, so "1..5" gives 1.0
    // with the second '.' unread. In the 18-digit row, 999999999999999999 is 1 below 1e18, where
    // neighbouring doubles are 128 apart, so 1e18 is the nearest.
    struct { const char *input; double value; int consumed; } cases[] = {
        {"0", 0.0, 1},
        {"000", 0.0, 3},
        {"1", 1.0, 1},
        {"-1", -1.0, 2},
        {"+2.5", 2.5, 4},
        {".5", 0.5, 2},
        {"-.5", -0.5, 3},
        {"5.", 5.0, 2},
        {"0.1", 0.1, 3},
        {"0.2", 0.2, 3},
        {"0.3", 0.3, 3},
        {"3.141592653589793", 3.141592653589793, 17},
        {"1e10", 1e10, 4},
        {"1E+10", 1e10, 5},
        {"1e-10", 1e-10, 5},
        {"123.456e-2", 1.23456, 10},
        {"0.000001", 1e-6, 8},
        {"1e22", 1e22, 4},
        {"9007199254740992", 9007199254740992.0, 16},
        {"123456789012345678", 123456789012345678.0, 18},
        {"4294967296", 4294967296.0, 10},
        {"2.2250738585072014e-308", DBL_MIN, 23},
        {"1.7976931348623157e308", DBL_MAX, 22},
        {"1.5x", 1.5, 3},
        {"1..5", 1.0, 2},
        {"1e5e5", 1e5, 3},
        {"12 ", 12.0, 2},
        // Integers written with a fraction or an exponent, and values whose
        // last kept digit after the units is or is not zero.
        {"100.000", 100.0, 7},
        {"0.50e1", 5.0, 6},
        {"2.5e1", 25.0, 5},
        {"12.50", 12.5, 5},
        {"1.05", 1.05, 4},
        {"123.45", 123.45, 6},
        {"0.1234567890", 0.1234567890, 12},
        // The largest significand of 18 digits, as integer and fraction.
        {"999999999999999999", 1e18, 18},
        {"0.999999999999999999", 1.0, 20},
    };
    for (const auto &c : cases) {
        int         rc;
        const char *end;
        const double value = parsed(c.input, &rc, &end);
        EXPECT_EQ(0, rc) << c.input;
        EXPECT_EQ(bitsOf(c.value), bitsOf(value))
            << c.input << ": " << value << " instead of " << c.value;
        EXPECT_EQ(c.input + c.consumed, end) << c.input;
    }
}

TEST(NumericParseUtilTest, DoubleKeepsEighteenSignificantDigits)
{
    // Digits after the 18th only scale the value, before and after '.'.
    EXPECT_EQ(parsed("12345678901234567800"), parsed("12345678901234567899"));
    // Neighbouring doubles are 2048 apart at this size, so the tolerance of 1e4 allows a few steps
    // but not a wrong power of ten.
    EXPECT_NEAR(1.2345678901234567e19, parsed("12345678901234567899"), 1e4);
    EXPECT_EQ(parsed("123456789012345678"),
              parsed("123456789012345678.9999"));
    EXPECT_EQ(parsed("0.123456789012345678"),
              parsed("0.1234567890123456789999"));
    // Leading zeros are not significant digits, so counting starts at the 1, and the final 9 still
    // lies past the 18th.
    EXPECT_EQ(parsed("0.00001"), parsed("0.0000100000000000000000000009"));
    EXPECT_NEAR(1e-5, parsed("0.0000100000000000000000000009"), 1e-20);
}

TEST(NumericParseUtilTest, DoubleRoundsHalfwayAwayFromZero)
{
    // 2^53 + 1 lies halfway between two doubles; ties-to-even (the C
    // library) gives 2^53, this reader gives 2^53 + 2.
    EXPECT_EQ(9007199254740994.0, parsed("9007199254740993"));
    EXPECT_EQ(-9007199254740994.0, parsed("-9007199254740993"));
    // This value is halfway between 2^53 + 2 and 2^53 + 4. Here ties-to-even would give the same
    // result, so only the inputs ending in 993 tell the two rules apart.
    EXPECT_EQ(9007199254740996.0, parsed("9007199254740995"));
    EXPECT_EQ(9007199254740992.0, std::strtod("9007199254740993", nullptr));
}

TEST(NumericParseUtilTest, DoubleUnderflowGivesPositiveZero)
{
    // A zero significand gives zero whatever its exponent, so "0e99999" is not an overflow.
    // "2.225073858507201e-308" lies just below DBL_MIN and already reads as zero, with no
    // subnormal in between.
    for (const char *input : {"1e-400", "-1e-400", "4.9e-324", "1e-310",
                              "2.225073858507201e-308", "-0", "-0.0e7",
                              "0e99999", "1e-646456993", "1e-2147483648"}) {
        int rc;
        EXPECT_EQ(0u, bitsOf(parsed(input, &rc))) << input;
        EXPECT_EQ(0, rc) << input;
    }
}

TEST(NumericParseUtilTest, DoubleFailures)
{
    // When the value is too large, as in "1e400", the cursor is after the whole exponent, while a
    // syntax error leaves it at the character that does not fit. "0.01e-2147483648" fails because
    // 0.01 is 1e-2, which takes the decimal exponent to -2147483650, below the 32-bit range.
    struct { const char *input; int consumed; } cases[] = {
        {"", 0},
        {"x", 0},
        {"-", 1},
        {".", 1},
        {"+.e5", 2},
        {"1e", 2},
        {"1e+", 3},
        {"1ex", 2},
        {"1e400", 5},
        {"-1e400", 6},
        {"1.8e308", 7},
        {"1e646456993", 11},
        {"1e2147483647", 12},        // the exponent sum leaves 32 bits
        {"0.01e-2147483648", 16},
    };
    for (const auto &c : cases) {
        int         rc;
        const char *end;
        const double value = parsed(c.input, &rc, &end);
        EXPECT_EQ(1, rc) << c.input;
        EXPECT_EQ(-12345.0, value) << "output touched for " << c.input;
        EXPECT_EQ(c.input + c.consumed, end) << c.input;
    }
}

// The distance in units of the last place between two finite doubles of
// the same sign.
std::int64_t ulpDistance(double a, double b)
{
    // For finite doubles of one sign, neighbouring values have bit patterns that differ by 1 as
    // integers, also across a change of exponent. The difference of the patterns is therefore the
    // number of steps between them.
    const std::int64_t x = std::int64_t(bitsOf(a));
    const std::int64_t y = std::int64_t(bitsOf(b));
    return x > y ? x - y : y - x;
}

TEST(NumericParseUtilTest, DoubleAgreesWithCorrectRoundingWithinOneUlp)
{
    // Random decimals of up to 17 digits across the normal range: the
    // 64-bit arithmetic (powers of ten built by repeated squaring) may
    // differ from a correctly rounded conversion by at most one unit in the
    // last place.  1e23, just below a halfway point, is one such value.
    std::mt19937_64 random(20240611);
    // The seed is fixed, and plain remainders are used instead of the library's distributions,
    // whose output may differ between implementations, so the same texts are tried everywhere.
    const int       k_COUNT      = 200000;
    for (int i = 0; i < k_COUNT; ++i) {
        const int numDigits = 1 + int(random() % 17);
        // Exponents run from -300 to 299 and the first digit is never 0, so each value stays clear
        // of both underflow and overflow and the read must succeed.
        const int exponent  = int(random() % 600) - 300;
        std::string text(1, char('1' + random() % 9));
        if (numDigits > 1) {
            text += '.';
            for (int k = 1; k < numDigits; ++k) {
                text += char('0' + random() % 10);
            }
        }
        text += 'e' + std::to_string(exponent);
        int          rc;
        const double value    = parsed(text.c_str(), &rc);
        const double expected = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(0, rc) << text;
        ASSERT_LE(ulpDistance(value, expected), 1) << text;
    }
    EXPECT_EQ(1, ulpDistance(1e23, parsed("1e23")));
}

TEST(NumericParseUtilTest, FloatValuesAndLimits)
{
    // FLT_MAX is about 3.40282347e38. The text 3.4028234e38 is within half a step of it and rounds
    // to it, while 3.4028236e38 is more than half a step above.
    struct { const char *input; int rc; float value; } cases[] = {
        {"1.5", 0, 1.5f},
        {"-0.1", 0, -0.1f},
        {"3.4e38", 0, 3.4e38f},
        {"3.4028234e38", 0, FLT_MAX},
        {"3.4028236e38", 1, 0},          // would round to infinity
        {"3.5e38", 1, 0},
        {"1e39", 1, 0},
        {"1.1754944e-38", 0, FLT_MIN},
        {"5.9e-39", 0, 5.9e-39f},        // 2^-127 .. 2^-126: a subnormal
        {"5.8e-39", 0, 0.0f},            // below 2^-127
        {"1e-50", 0, 0.0f},
        {"x", 1, 0},
    };
    for (const auto &c : cases) {
        const char *end;
        float       value = -7.0f;
        EXPECT_EQ(c.rc, NumericParseUtil::parseFloat(&end, &value, c.input))
            << c.input;
        EXPECT_EQ(c.rc == 0 ? c.value : -7.0f, value) << c.input;
    }
}

}  // namespace

namespace {

// A digest of `parseDouble` over many generated texts: digit counts from
// 1 to 25, fractions, leading zeros, exponents across the whole range.
std::uint64_t parseDoubleDigest()
{
    // The pinned digest depends on the seed and on the order of the draws. Adding, removing or
    // moving a call of `rng` changes the texts, and so the digest, even when the reader is
    // unchanged.
    std::mt19937_64 rng(110);
    std::uint64_t   digest = 14695981039346656037ull;
    // Takes the eight bytes of `value`, lowest first. Each step works on the digest so far, so the
    // order of the results counts as well as their values.
    auto mix = [&digest](std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            digest = (digest ^ (value >> 8 * i & 0xFF)) * 1099511628211ull;
        }
    };
    std::string text;
    for (int i = 0; i < 300000; ++i) {
        text.clear();
        if (rng() % 4 == 0) {
            text += '-';
        }
        if (rng() % 8 == 0) {
            text.append(rng() % 4, '0');
        }
        const int numDigits = 1 + int(rng() % 25);
        // Ranges from -1 to `numDigits`. Those two ends never equal `d`, so the text has no point,
        // while 0 puts the point before the first generated digit.
        const int point     = int(rng() % (numDigits + 2)) - 1;
        for (int d = 0; d < numDigits; ++d) {
            if (d == point) {
                text += '.';
            }
            text += char('0' + rng() % 10);
        }
        if (rng() % 3 == 0) {
            text += 'e';
            // Exponents from -350 to 349 reach past both ends of the double range, so failures and
            // underflows to zero enter the digest too.
            text += std::to_string(int(rng() % 700) - 350);
        }
        const char *end    = nullptr;
        double      result = 0;
        const int   rc = NumericParseUtil::parseDouble(&end, &result,
                                                       text.c_str());
        std::uint64_t bits;
        std::memcpy(&bits, &result, sizeof bits);
        // The code is mixed in along with the bits, because a failure contributes 0 for its value
        // just as a successful +0.0 does.
        mix(std::uint64_t(rc));
        mix(rc == 0 ? bits : 0);
        mix(std::uint64_t(end - text.c_str()));
    }
    return digest;
}

TEST(NumericParseUtilTest, DoubleResultsArePinned)
{
    // The reader's results are part of outside contracts: any change to
    // its arithmetic (including a faster form of it) must keep every bit.
    EXPECT_EQ(4368858561056024936ull, parseDoubleDigest());
}

}  // namespace
