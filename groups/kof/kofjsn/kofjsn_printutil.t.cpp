#include <kofjsn_printutil.h>

#include <kofjsn_encoderoptions.h>

#include <kemt_datetime.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace {

using kofjsn::EncoderOptions;
using kofjsn::PrintUtil;

std::string cFormat(double value, int precision)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%-1.*g", precision, value);
    return buffer;
}

std::string formatted(double value, int precision)
{
    char buffer[PrintUtil::k_DOUBLE_BUFFER_SIZE];
    return std::string(buffer,
                       PrintUtil::formatDouble(buffer, value, precision));
}

TEST(PrintUtilTest, FormatDoubleKnownTexts)
{
    const double two53 = 9007199254740992.0;
    struct Case {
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
        EXPECT_EQ(c.expected, formatted(c.value, c.precision))
            << "line " << c.line;
        EXPECT_EQ(cFormat(c.value, c.precision),
                  formatted(c.value, c.precision))
            << "line " << c.line;
    }
}

TEST(PrintUtilTest, FormatDoubleMatchesTheCFormatOnRandomValues)
{
    std::mt19937_64 rng(1138);
    const int precisions[] = {1, 2, 6, 10, 14, 15, 16, 17, 24};
    for (int i = 0; i < 200000; ++i) {
        double value;
        switch (i % 4) {
          case 0:   // any bit pattern
            do {
                const std::uint64_t bits = rng();
                std::memcpy(&value, &bits, sizeof value);
            } while (!std::isfinite(value));
            break;
          case 1:   // integers around the fast path's limits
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
        const int precision = precisions[i % std::size(precisions)];
        ASSERT_EQ(cFormat(value, precision), formatted(value, precision))
            << "value bits " << std::hex
            << std::bit_cast<std::uint64_t>(value)
            << " precision " << std::dec << precision;
    }
}

TEST(PrintUtilTest, FormatDoubleMatchesTheCFormatForFewDecimals)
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
        if (i % 5 == 0) {
            value = std::nextafter(value, i % 2 ? 0.0 : 1e300);
        }
        if (i % 3 == 0) {
            value = -value;
        }
        for (int precision = 1; precision <= 17; ++precision) {
            ASSERT_EQ(cFormat(value, precision), formatted(value, precision))
                << "digits " << digits << " scale " << scale
                << " precision " << precision;
        }
    }
}

TEST(PrintUtilTest, FormatDoubleCapsThePrecision)
{
    const double value = 0.1;
    EXPECT_EQ(cFormat(value, PrintUtil::k_MAX_DOUBLE_PRECISION),
              formatted(value, 40));
    EXPECT_GE(PrintUtil::k_DOUBLE_BUFFER_SIZE,
              int(cFormat(-1.2345678901234567e-300,
                          PrintUtil::k_MAX_DOUBLE_PRECISION)
                      .size()));
}

TEST(PrintUtilTest, PrintStringEscapes)
{
    struct Case {
        int         line;
        std::string input;
        std::string expected;
    } cases[] = {
        {__LINE__, "", "\"\""},
        {__LINE__, "plain", "\"plain\""},
        {__LINE__, std::string("A\x01", 2), "\"A\\u0001\""},
        {__LINE__, "/", "\"\\/\""},
        {__LINE__, "\"\\", "\"\\\"\\\\\""},
        {__LINE__, "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {__LINE__, std::string("\0\x07\x0b\x0e\x1f", 5),
         "\"\\u0000\\u0007\\u000b\\u000e\\u001f\""},
        {__LINE__, "\x7f", "\"\x7f\""},
        {__LINE__, "caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
    };
    for (const Case &c : cases) {
        std::ostringstream stream;
        EXPECT_EQ(0, PrintUtil::printString(stream, c.input))
            << "line " << c.line;
        EXPECT_EQ(c.expected, stream.str()) << "line " << c.line;
    }
}

TEST(PrintUtilTest, PrintStringWritesLongRunsOfEscapes)
{
    // More escapes in a row than one gathering buffer holds, then text.
    std::string input(200, '\x01');
    input += "tail";
    input += std::string(50, '/');
    std::string expected = "\"";
    for (int i = 0; i < 200; ++i) {
        expected += "\\u0001";
    }
    expected += "tail";
    for (int i = 0; i < 50; ++i) {
        expected += "\\/";
    }
    expected += "\"";
    std::ostringstream stream;
    EXPECT_EQ(0, PrintUtil::printString(stream, input.data(), input.size()));
    EXPECT_EQ(expected, stream.str());
}

TEST(PrintUtilTest, PrintStringRefusesInvalidUtf8WithoutWriting)
{
    const char *cases[] = {"\xc3", "a\xc3(", "\xed\xa0\x80", "\xc0\x80",
                           "\xf4\x90\x80\x80", "\x80"};
    for (const char *input : cases) {
        std::ostringstream stream;
        EXPECT_EQ(-1, PrintUtil::printString(stream, input)) << input;
        EXPECT_EQ("", stream.str()) << input;
    }
}

TEST(PrintUtilTest, PrintDoubleSpecialValuesNeedTheOption)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EncoderOptions plain;
    EncoderOptions special;
    special.setEncodeInfAndNaNAsStrings(true);

    struct Case {
        int         line;
        double      value;
        const char *expected;
    } cases[] = {
        {__LINE__, inf, "\"+inf\""},
        {__LINE__, -inf, "\"-inf\""},
        {__LINE__, nan, "\"nan\""},
        {__LINE__, -nan, "\"-nan\""},
    };
    for (const Case &c : cases) {
        const EncoderOptions *refusing[] = {nullptr, &plain};
        for (const EncoderOptions *options : refusing) {
            std::ostringstream stream;
            EXPECT_EQ(-1, PrintUtil::printDouble(stream, options, c.value))
                << "line " << c.line;
            EXPECT_EQ("", stream.str()) << "line " << c.line;
        }
        std::ostringstream stream;
        EXPECT_EQ(0, PrintUtil::printDouble(stream, &special, c.value))
            << "line " << c.line;
        EXPECT_EQ(c.expected, stream.str()) << "line " << c.line;
    }
}

TEST(PrintUtilTest, PrintDoubleUsesTheOptionsPrecision)
{
    EncoderOptions options;
    options.setMaxDoublePrecision(3);
    std::ostringstream a, b;
    EXPECT_EQ(0, PrintUtil::printDouble(a, &options, 3.14159));
    EXPECT_EQ("3.14", a.str());
    EXPECT_EQ(0, PrintUtil::printDouble(b, nullptr, 1.0 / 3));
    EXPECT_EQ("0.333333333333333", b.str());
}

TEST(PrintUtilTest, PrintTimeAndDatetimeUseTheFractionPrecision)
{
    const kemt::Time     time(13, 4, 5, 678, 901);
    const kemt::Datetime datetime(2024, 2, 29, 13, 4, 5, 678, 901);
    EncoderOptions six, zero, tooMany;
    six.setDatetimeFractionalSecondPrecision(6);
    zero.setDatetimeFractionalSecondPrecision(0);
    tooMany.setDatetimeFractionalSecondPrecision(9);

    struct Case {
        int                   line;
        const EncoderOptions *options;
        const char           *time;
        const char           *datetime;
    } cases[] = {
        {__LINE__, nullptr, "\"13:04:05.678\"", "\"2024-02-29T13:04:05.678\""},
        {__LINE__, &six, "\"13:04:05.678901\"",
         "\"2024-02-29T13:04:05.678901\""},
        {__LINE__, &zero, "\"13:04:05\"", "\"2024-02-29T13:04:05\""},
        {__LINE__, &tooMany, "\"13:04:05.678901\"",
         "\"2024-02-29T13:04:05.678901\""},
    };
    for (const Case &c : cases) {
        std::ostringstream t, d;
        EXPECT_EQ(0, PrintUtil::printTime(c.options, t, time));
        EXPECT_EQ(0, PrintUtil::printDatetime(c.options, d, datetime));
        EXPECT_EQ(c.time, t.str()) << "line " << c.line;
        EXPECT_EQ(c.datetime, d.str()) << "line " << c.line;
    }
}

}  // namespace
