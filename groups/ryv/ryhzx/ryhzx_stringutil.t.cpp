/*
 * Checks number formatting, zero stripping and the two trimming functions, mostly with tables of
 * inputs and expected texts. Tests that make counted texts hold them in an inner scope, so that
 * the allocator's block count can be checked once every holder is gone.
 */
#include <ryhzx_stringutil.h>

#include <ryhzx_runtime.h>

#include <ryhzx_string.h>
#include <ryhzx_stringstore.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using ryhzx::StringUtil;

// The formatted bytes are not terminated, so the string is built from the returned length.
std::string textOf(double x)
{
    char buffer[StringUtil::k_MAX_NUMBER_TEXT];
    return std::string(buffer, StringUtil::formatNumber(buffer, x));
}

TEST(StringUtilFormatNumberTest, WritesEachRangeInItsForm)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rows sit on both sides of each change of form: 99999999999 stays whole while 1e11 turns
    // scientific, and 0.0001 stays fixed while 0.00009 does not.
    const struct {
        double      x;
        const char *text;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {3, "3"},
        {-42, "-42"},
        {1e10, "10000000000"},
        {99999999999, "99999999999"},
        {1e11, "1E+11"},
        {1.5e12, "1.5E+12"},
        {-1.5e12, "-1.5E+12"},
        {0.0001, "0.0001"},
        {0.00009, "9E-05"},
        {0.00001234, "1.234E-05"},
        {0.000015, "1.5E-05"},
        {1e-300, "1E-300"},
        {-2.5, "-2.5"},
        {0.5, "0.5"},
        {0.1 + 0.2, "0.3"},
        {1234.5678, "1234.5678"},
        {123.4567891234, "123.4567891"},
        {0.000123456789, "0.000123457"},
        {12345678901.5, "12345678902"},
        {-1.0 / 3, "-0.333333333"},
        {nan, "nan"},
        {-nan, "-nan"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, textOf(c.x)) << "x = " << c.x;
    }
}

TEST(StringUtilFormatNumberTest, MakesTheTextInTheStore)
{
    kyrma::TestAllocator allocator;
    {
        ryhzx::Runtime runtime(&allocator);
        // Declared after the runtime, so it is destroyed first, while the store that made its text
        // still exists.
        ryhzx::string   text;
        StringUtil::formatNumber(&text, runtime.stringStore(), -2.5);
        EXPECT_EQ("-2.5", text.view());
        EXPECT_EQ(ryhzx::WorksheetSharedRep::ownerWord(runtime.stringStore()),
                  text.rep()->d_owner);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(StringUtilTest, StripTrailingZerosOnlyWithAPointAndNoE)
{
    // In "0.0" the last zero goes, then the point, leaving "0"; in "10." the point shields the
    // zero before it.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"1.500", "1.5"}, {"2.000  ", "2"}, {"100", "100"}, {"1.0e10", "1.0e10"},
        {"0.0", "0"},     {"10.", "10"},    {"", ""},
    };
    for (const auto &c : cases) {
        std::size_t length = std::strlen(c.in);
        StringUtil::stripTrailingZeros(c.in, &length);
        EXPECT_EQ(c.out, std::string(c.in, length)) << c.in;
    }
}

TEST(StringUtilTest, TrimBlanksAndTrimSpace)
{
    kyrma::TestAllocator        allocator;
    ryhzx::AllocatorStringStore store(&allocator);
    {
        ryhzx::string text(store.createString(" \t a b\r\n"));
        StringUtil::trimBlanks(&text);
        EXPECT_EQ("a b", text.view());

        // Equal addresses show that no new text was made.
        const ryhzx::WorksheetSharedRep *kept = text.rep();
        StringUtil::trimBlanks(&text);
        EXPECT_EQ(kept, text.rep()) << "nothing to trim: the same text";

        ryhzx::string blank(store.createString(" \t\n"));
        StringUtil::trimBlanks(&blank);
        EXPECT_TRUE(blank.empty());

        // Form feed and vertical tab survive `trimBlanks`, whereas `trimSpace` below removes them.
        ryhzx::string formFeed(store.createString("\fx\v"));
        StringUtil::trimBlanks(&formFeed);
        EXPECT_EQ("\fx\v", formFeed.view()) << "only space, \\n, \\r and \\t";
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());

    EXPECT_EQ("x y", StringUtil::trimSpace("\f\v x y\t\r\n "));
    EXPECT_EQ("", StringUtil::trimSpace(" \t "));
    EXPECT_EQ("", StringUtil::trimSpace(""));
}

}  // close unnamed namespace
