/*
 * Checks the parser, the NaN spellings and the classification against tables of raw decimal64
 * bits. Comparing bits instead of values tells apart what compares equal or not at all: signed
 * zeros, trailing zeros, and quiet from signaling NaNs.
 */
#include <kemdfp_decimalutil.h>

#include <kemdfp_decimalcore.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using kemdfp::Decimal64;
using kemdfp::DecimalUtil;

// Preset before each parse, so a refused text can be shown to leave the result alone and an
// accepted one to have stored something.
const Decimal64 k_UNTOUCHED = Decimal64::fromRaw(0x31C000000000002AULL);  // 42

TEST(DecimalUtilTest, StrictParserRefusesEveryMalformedText)
{
    // The exponent field is biased by 398 and trailing zeros are kept: "-1.50" is coefficient 0x96
    // = 150 with field 396, that is 150E-2. The zero "0e999" has its exponent clamped to the
    // largest, 369, while 1e385 is beyond the range and becomes infinity.
    struct { const char *text; std::uint64_t bits; } accepted[] = {
        {"  -1.50", 0xB180000000000096ULL},
        {"1", 0x31C0000000000001ULL},
        {".", 0x31C0000000000000ULL},
        {"-.", 0xB1C0000000000000ULL},
        {"0e999", 0x5FE0000000000000ULL},
        {"1e385", 0x7800000000000000ULL},
        {"INFINITY", 0x7800000000000000ULL},
        {"+inf", 0x7800000000000000ULL},
        {" -Inf", 0xF800000000000000ULL},
        {"NaN", 0x7C00000000000000ULL},
        {"nan", 0x7C00000000000000ULL},
        {"SNAN", 0x7E00000000000000ULL},
        {"sNaN", 0x7E00000000000000ULL},
    };
    for (const auto &c : accepted) {
        Decimal64 result = k_UNTOUCHED;
        EXPECT_EQ(0, DecimalUtil::parseDecimal64(&result, c.text)) << c.text;
        EXPECT_EQ(c.bits, result.raw()) << c.text;
        result = k_UNTOUCHED;
        // A `std::string` converts to `string_view`, so this runs the other overload.
        EXPECT_EQ(0, DecimalUtil::parseDecimal64(&result, std::string(c.text)))
            << c.text;
        EXPECT_EQ(c.bits, result.raw()) << c.text;
    }
    // Blanks may lead a number, as in the table above, but not follow one; around a NaN neither is
    // accepted, because `isNanText` compares the whole text.
    const char *refused[] = {
        "1.50 ", "1..5", "1e",   "1e+",    "+",      "",      "--1",
        "1inf",  "infinit", "-infx", "snanx", "+snan1", "-snan", " nan",
        "+nan",  "nan ", "-nan", "NaN123", "nan\t", "x",     "1,5",
    };
    for (const char *text : refused) {
        Decimal64 result = k_UNTOUCHED;
        EXPECT_EQ(-1, DecimalUtil::parseDecimal64(&result, text))
            << "'" << text << "'";
        EXPECT_EQ(k_UNTOUCHED.raw(), result.raw()) << text;
    }
    // A string's characters are all read: an embedded NUL is malformed.
    Decimal64 result = k_UNTOUCHED;
    // The explicit length keeps the NUL in the string; through the pointer overload the text would
    // end before it and read as "1".
    EXPECT_EQ(-1, DecimalUtil::parseDecimal64(&result, std::string("1\0", 2)));
    EXPECT_EQ(k_UNTOUCHED.raw(), result.raw());
}

TEST(DecimalUtilTest, NanTexts)
{
    for (const char *yes : {"nan", "NaN", "NAN", "snan", "sNaN", "SNAN", "SnAn"}) {
        EXPECT_TRUE(DecimalUtil::isNanText(yes)) << yes;
    }
    for (const char *no : {"", "na", "nann", " nan", "nan ", "+nan", "qnan",
                           "snan1", "inf", "s nan"}) {
        EXPECT_FALSE(DecimalUtil::isNanText(no)) << "'" << no << "'";
    }
}

TEST(DecimalUtilTest, ClassifyGivesTheRuntimeCategories)
{
    // The non-canonical case uses the long coefficient form, whose implied leading bits make 2^53
    // + 2^51 - 1, more than the 16 digits allowed. The last case is the largest finite value,
    // 9999999999999999E369.
    struct { std::uint64_t bits; int category; } cases[] = {
        {0x7E00000000000000ULL, FP_NAN},
        {0xFC00000000000000ULL, FP_NAN},
        {0x7800000000000000ULL, FP_INFINITE},
        {0xF800000000000000ULL, FP_INFINITE},
        {0x0000000000000001ULL, FP_SUBNORMAL},            // 1E-398
        {0x8000000000000001ULL, FP_SUBNORMAL},
        {0x31C0000000000000ULL, FP_ZERO},
        {0xB1C0000000000000ULL, FP_ZERO},
        {0x6000000000000000ULL | std::uint64_t(398) << 51
             | ((std::uint64_t(1) << 51) - 1), FP_ZERO},  // non-canonical
        {0x31C0000000000001ULL, FP_NORMAL},
        {0xB1C0000000000001ULL, FP_NORMAL},
        {0x77FB86F26FC0FFFFULL, FP_NORMAL},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.category, DecimalUtil::classify(Decimal64::fromRaw(c.bits)))
            << std::hex << c.bits;
    }
}

}  // close unnamed namespace
