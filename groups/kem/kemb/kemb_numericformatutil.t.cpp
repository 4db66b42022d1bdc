/*
 * Checks the integer writers against fixed texts and guard bytes, and the double formatter against
 * fixed texts and against `snprintf`, which acts as the reference. Two helpers turn a value and
 * precision into text, one through the C library and one through the code under test, and the
 * double tests compare their results. The random tests seed their generators with constants, so a
 * run draws the same sequence again.
 */
#include <kemb_numericformatutil.h>

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>

namespace {

using kemb::NumericFormatUtil;

TEST(NumericFormatUtilTest, FormatIntEndsBeforeTheEndPosition)
{
    struct { int value; const char *text; } cases[] = {
        {0, "0"}, {7, "7"}, {-7, "-7"}, {1000, "1000"},
        {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
    };
    // The longest text, INT_MIN with 11 characters, begins at index 4 of the buffer when it ends
    // before 15. So `begin[-1]` and `buffer[15]` both lie inside the array and still hold '#'
    // unless the writer strays.
    for (const auto &c : cases) {
        char buffer[20];
        std::memset(buffer, '#', sizeof buffer);
        const char *begin = NumericFormatUtil::formatInt(buffer, c.value, 15);
        EXPECT_EQ(c.text, std::string(begin, buffer + 15 - begin));
        EXPECT_EQ('#', buffer[15]) << "wrote past the end position";
        EXPECT_EQ('#', begin[-1]) << "wrote before the first character";
    }
}

TEST(NumericFormatUtilTest, FormatInt64FillsTheEndOfA26ByteBuffer)
{
    struct { std::int64_t value; const char *text; } cases[] = {
        {0, "0"}, {-1, "-1"}, {1234567890123LL, "1234567890123"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto &c : cases) {
        char        buffer[NumericFormatUtil::k_INT64_BUFFER_SIZE];
        const char *begin = NumericFormatUtil::formatInt64(buffer, c.value);
        EXPECT_EQ(c.text, std::string(begin, buffer + sizeof buffer - begin));
    }
    // With an explicit end position of 3 the two characters of "-5" take indexes 1 and 2, so the
    // text begins at `buffer + 1`, not at the start of the buffer.
    char buffer[40];
    const char *begin = NumericFormatUtil::formatInt64(buffer, -5, 3);
    EXPECT_EQ(buffer + 1, begin);
    EXPECT_EQ("-5", std::string(begin, 2));
}

TEST(NumericFormatUtilTest, FormatIntToFieldCutsAtTenCharacters)
{
    // The cases sit around the field's 10 characters: 9 leave room for the NUL, exactly 10 leave
    // none, and the 11 of INT_MIN lose their last digit while the returned length stays 11.
    struct { int value; const char *field; int length; bool terminated; }
        cases[] = {
        {0, "0", 1, true},
        {-123456789, "-123456789", 10, false},
        {123456789, "123456789", 9, true},
        {INT_MAX, "2147483647", 10, false},
        {INT_MIN, "-214748364", 11, false},
    };
    for (const auto &c : cases) {
        char field[12];
        std::memset(field, '#', sizeof field);
        EXPECT_EQ(c.length, NumericFormatUtil::formatIntToField(field,
                                                                c.value));
        const std::size_t n = std::strlen(c.field);
        EXPECT_EQ(c.field, std::string(field, n)) << c.value;
        EXPECT_EQ(c.terminated ? '\0' : '#', field[n]) << c.value;
        // Index 10 is the first byte past the field. It must stay untouched even for a nine-digit
        // text, whose NUL goes to index 9.
        EXPECT_EQ('#', field[10]) << c.value;
    }
}

// The width 1 never pads, since a number has at least one character. A negative precision passed
// through `*` counts as omitted, which means 6.
std::string cFormatDouble(double value, int precision)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%-1.*g", precision, value);
    return buffer;
}

std::string formatDoubleText(double value, int precision)
{
    // The buffer has just the promised size, and the text has no NUL, so the string is built from
    // the returned length.
    char buffer[NumericFormatUtil::k_DOUBLE_BUFFER_SIZE];
    return std::string(buffer,
                       NumericFormatUtil::formatDouble(buffer, value, precision));
}

TEST(NumericFormatUtilTest, FormatDoubleKnownTexts)
{
    const double two53 = 9007199254740992.0;
    // The rows pair values on both sides of a switch of form: 999999999999999 is below the 1e15
    // limit and prints as plain digits, while 1e15 reaches it and takes the exponent form. For 2.5
    // at precision 0, taken as 1, scaling by ten gives 25, beyond the limit of 10, so `to_chars`
    // rounds the tie to the even digit, "2".
    struct Case {
        // Names the table row in a failure message, as the checks all run from one place in the
        // loop.
        int         line;
        double      value;
        int         precision;
        const char *expected;
    } cases[] = {
        {__LINE__, 0.1, 15, "0.1"},
        {__LINE__, 1e21, 15, "1e+21"},
        {__LINE__, 100.0, 15, "100"},
        {__LINE__, two53 + 2, 15, "9.00719925474099e+15"},
        {__LINE__, 0.0, 15, "0"},
        {__LINE__, -0.0, 15, "-0"},
        {__LINE__, 1e-5, 15, "1e-05"},
        {__LINE__, 0.0001, 15, "0.0001"},
        {__LINE__, 999999999999999.0, 15, "999999999999999"},
        {__LINE__, 1e15, 15, "1e+15"},
        {__LINE__, -123.456, 15, "-123.456"},
        {__LINE__, 1.0 / 3, 15, "0.333333333333333"},
        {__LINE__, 3.14159, 3, "3.14"},
        {__LINE__, 1234.0, 3, "1.23e+03"},
        {__LINE__, 999.0, 3, "999"},
        {__LINE__, 2.5, 0, "2"},       // precision 0 acts as 1
        {__LINE__, 1234567.0, -1, "1.23457e+06"},   // negative: 6
        {__LINE__, 0.1, 17, "0.10000000000000001"},
        {__LINE__, std::numeric_limits<double>::max(), 15,
         "1.79769313486232e+308"},
        {__LINE__, std::numeric_limits<double>::denorm_min(), 15,
         "4.94065645841247e-324"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, formatDoubleText(c.value, c.precision))
            << "line " << c.line;
        // Also holds the C library to the same text, so a wrong expectation in the table can't
        // pass unnoticed.
        EXPECT_EQ(cFormatDouble(c.value, c.precision),
                  formatDoubleText(c.value, c.precision))
            << "line " << c.line;
    }
}

TEST(NumericFormatUtilTest, FormatDoubleMatchesTheCFormatOnRandomValues)
{
    std::mt19937_64 rng(1138);
    // Up to 15 the short-decimal path may apply; from 16 on it is skipped and only whole numbers
    // below 1e15 avoid `to_chars`.
    const int precisions[] = {1, 2, 6, 10, 14, 15, 16, 17, 24};
    for (int i = 0; i < 200000; ++i) {
        double value;
        switch (i % 4) {
          case 0:   // any bit pattern
            // Random bits can form an infinity or a NaN, which `formatDouble` does not accept, so
            // those are drawn again.
            do {
                const std::uint64_t bits = rng();
                std::memcpy(&value, &bits, sizeof value);
            } while (!std::isfinite(value));
            break;
          case 1:   // integers around the fast path's limits
            // The range, -2e15 up to just below 2e15, straddles the 1e15 limit and stays below
            // 2^53, so each integer converts exactly.
            value = double(std::int64_t(rng() % 4000000000000000ULL)
                           - 2000000000000000LL);
            break;
          case 2:   // short decimals
            value = double(std::int64_t(rng() % 2000001) - 1000000)
                    / std::pow(10.0, double(rng() % 12));
            break;
          default:  // ordinary magnitudes
            value = std::ldexp(double(rng() % 1000000007),
                               int(rng() % 120) - 60);
        }
        // Nine precisions and four kinds of value have no common factor, so every kind meets every
        // precision within 36 rounds.
        const int precision = precisions[i % std::size(precisions)];
        ASSERT_EQ(cFormatDouble(value, precision), formatDoubleText(value, precision))
            << "value bits " << std::hex
            << std::bit_cast<std::uint64_t>(value)
            << " precision " << std::dec << precision;
    }
}

TEST(NumericFormatUtilTest, FormatDoubleMatchesTheCFormatForFewDecimals)
{
    // Values of a few decimals (the shape prices and scores take) near the
    // edges that matter: digits just fitting or exceeding the precision,
    // magnitudes at the switch to exponent form, trailing zeros, values
    // one unit in the last place away from such a decimal.
    std::mt19937_64 rng(4711);
    const std::uint64_t digitCounts[] = {1,        9,          10,
                                         99,       100,        12345,
                                         999999,   1000000,    123456789,
                                         99999999999999ULL, 999999999999999ULL,
                                         1000000000000000ULL};
    for (int i = 0; i < 60000; ++i) {
        const std::uint64_t top    = digitCounts[i % std::size(digitCounts)];
        const std::uint64_t digits = 1 + rng() % top;
        const int           scale  = int(rng() % 8);
        double value = double(digits) / std::pow(10.0, double(scale));
        // A neighbouring double must round to the decimal's text at low precision yet show its
        // difference at high precision: the one above 0.1 prints as 0.1 with 15 digits but as
        // 0.10000000000000002 with 17. This step comes before the sign is applied, so 0.0 and
        // 1e300 mean smaller and larger magnitude.
        if (i % 5 == 0) {
            value = std::nextafter(value, i % 2 ? 0.0 : 1e300);
        }
        if (i % 3 == 0) {
            value = -value;
        }
        // Running through the precisions moves one value across the paths: 12.5 gives "1e+01" at 1
        // and "12" at 2, both from `to_chars`, and at 3 its scaled 125 is below 1000 and is
        // written directly as "12.5".
        for (int precision = 1; precision <= 17; ++precision) {
            ASSERT_EQ(cFormatDouble(value, precision), formatDoubleText(value, precision))
                << "digits " << digits << " scale " << scale
                << " precision " << precision;
        }
    }
}

TEST(NumericFormatUtilTest, FormatDoubleCapsThePrecision)
{
    const double value = 0.1;
    EXPECT_EQ(cFormatDouble(value, NumericFormatUtil::k_MAX_DOUBLE_PRECISION),
              formatDoubleText(value, 40));
    // The exponent form is the longest: a sign, 24 digits, the point and "e-300" make at most 31
    // characters, within the 32 of the buffer.
    EXPECT_GE(NumericFormatUtil::k_DOUBLE_BUFFER_SIZE,
              int(cFormatDouble(-1.2345678901234567e-300,
                          NumericFormatUtil::k_MAX_DOUBLE_PRECISION)
                      .size()));
}

}  // namespace
