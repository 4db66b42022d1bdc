/*
 * Checks the parser on literal texts: ordinary numbers, texts without digits, and values at and
 * beyond the int limits.
 */
#include <gaxu_textnumberutil.h>

#include <gtest/gtest.h>

#include <climits>

namespace {

using gaxu::TextNumberUtil;

TEST(TextNumberUtilTest, ReadsBlanksSignAndDigits)
{
    EXPECT_EQ(42, TextNumberUtil::leadingInteger("42", 0));
    EXPECT_EQ(42, TextNumberUtil::leadingInteger(" \t\n\v\f\r42px", 0));
    EXPECT_EQ(-7, TextNumberUtil::leadingInteger("-7.5", 0));
    EXPECT_EQ(7, TextNumberUtil::leadingInteger("+7", 0));
    // The fallback is -1 here because 0 could not tell a parsed zero from missing digits.
    EXPECT_EQ(0, TextNumberUtil::leadingInteger("-0", -1));
    EXPECT_EQ(12, TextNumberUtil::leadingInteger("12 34", 0));
}

TEST(TextNumberUtilTest, NoDigitsGiveTheCallersValue)
{
    EXPECT_EQ(0, TextNumberUtil::leadingInteger("", 0));
    EXPECT_EQ(-1, TextNumberUtil::leadingInteger("", -1));
    EXPECT_EQ(-1, TextNumberUtil::leadingInteger("  -", -1));
    EXPECT_EQ(5, TextNumberUtil::leadingInteger("x1", 5));
    // Blanks are skipped only before the sign, so the one after it ends the parse and the 1 is not
    // reached.
    EXPECT_EQ(-1, TextNumberUtil::leadingInteger("- 1", -1));
}

TEST(TextNumberUtilTest, SaturatesAtTheLimits)
{
    EXPECT_EQ(INT_MAX, TextNumberUtil::leadingInteger("2147483647", 0));
    EXPECT_EQ(INT_MAX, TextNumberUtil::leadingInteger("2147483648", 0));
    // Twenty digits exceed long long too, so this relies on the cap being applied at each digit.
    EXPECT_EQ(INT_MAX, TextNumberUtil::leadingInteger("99999999999999999999", 0));
    // An exact result, its magnitude being the cap itself; 2147483649 below is first cut to that
    // cap, then negated.
    EXPECT_EQ(INT_MIN, TextNumberUtil::leadingInteger("-2147483648", 0));
    EXPECT_EQ(INT_MIN, TextNumberUtil::leadingInteger("-2147483649", 0));
    EXPECT_EQ(INT_MIN, TextNumberUtil::leadingInteger("-99999999999999999999", 0));
}

}  // namespace
