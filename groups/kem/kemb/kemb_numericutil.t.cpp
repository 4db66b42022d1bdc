/*
 * Checks that canonical integers are read up to both ends of the 64-bit range, and that other
 * texts return their own error code with the output left at its preset value.
 */
#include <kemb_numericutil.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

using kemb::NumericUtil;

TEST(NumericUtilTest, AcceptsCanonicalIntegers)
{
    struct { std::string_view text; std::int64_t value; } cases[] = {
        {"0", 0},
        {"7", 7},
        {"-7", -7},
        {"1234567890", 1234567890},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto &c : cases) {
        std::int64_t value = 99;
        EXPECT_EQ(0, NumericUtil::parseInt64(&value, c.text)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
    }
}

TEST(NumericUtilTest, RejectsEverythingElseWithItsCode)
{
    // The order of the checks decides the code: the long row of zeros after '-' gives -1 for its
    // length before its leading zero is looked at.
    struct { std::string_view text; int rc; } cases[] = {
        {"", -1},
        {"123456789012345678901", -1},        // 21 characters
        {"-0000000000000000000001", -1},
        {"00", -2},
        {"-0", -2},
        {"012", -2},
        {"-", -2},
        {"+1", -3},
        {" 1", -3},
        {"1 ", -3},
        {"12a", -3},
        {"-x", -3},
        {"1.0", -3},
        {"9223372036854775808", -4},
        {"-9223372036854775809", -4},
        {"99999999999999999999", -4},
        {"99999999999999999x99", -3},         // a bad character wins
    };
    for (const auto &c : cases) {
        std::int64_t value = 99;
        EXPECT_EQ(c.rc, NumericUtil::parseInt64(&value, c.text)) << c.text;
        EXPECT_EQ(99, value) << "output touched for " << c.text;
    }
}

TEST(NumericUtilTest, ReadsOnlyTheGivenRange)
{
    const char   text[] = "12345";
    std::int64_t value  = 0;
    // The view ends after "123" although more digits follow in the array, so the length, not a
    // NUL, must end the read.
    EXPECT_EQ(0, NumericUtil::parseInt64(&value, std::string_view(text, 3)));
    EXPECT_EQ(123, value);
}

}  // namespace
