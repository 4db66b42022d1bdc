/*
 * Checks the offset text at its numeric limits and in a short buffer, then the composed output of
 * `print` with indentation, width, a failed stream and an overlong value.
 */
#include <kemt_tzprintutil.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

namespace {

using kemt::TzPrintUtil;

TEST(TzPrintUtilTest, OffsetsAsSignHoursAndMinutes)
{
    // 5999 minutes is 99 hours 59, the last offset with its hours in digits; from 6000 on the
    // hours become XX while the minutes stay exact.
    struct {
        int         offset;
        const char *expected;
    } cases[] = {
        {0, "+0000"},      {60, "+0100"},      {-330, "-0530"},
        {-1, "-0001"},     {1439, "+2359"},    {5999, "+9959"},
        {6000, "+XX00"},   {-6001, "-XX01"},   {6059, "+XX59"},
        {std::numeric_limits<int>::min(), "-XX08"},
        {std::numeric_limits<int>::max(), "+XX07"},
    };
    for (const auto &c : cases) {
        char buffer[TzPrintUtil::k_OFFSET_BUFFER_SIZE];
        EXPECT_EQ(5, TzPrintUtil::printOffsetToBuffer(buffer, sizeof buffer,
                                                      c.offset))
            << c.offset;
        EXPECT_STREQ(c.expected, buffer) << c.offset;
    }
    // Three bytes take two characters and the NUL, yet the result is 5, the full length as with
    // `snprintf`, so a caller can detect the cut.
    char small[3] = "zz";
    EXPECT_EQ(5, TzPrintUtil::printOffsetToBuffer(small, sizeof small, 60));
    EXPECT_STREQ("+0", small);
}

TEST(TzPrintUtilTest, OneInsertionUnderThePrintConvention)
{
    std::ostringstream out;
    TzPrintUtil::print(out, "13:45:00.000000", -330, 1, 3);
    EXPECT_EQ("   13:45:00.000000-0530\n", out.str());

    // The two negatives act separately: -4 drops the indentation, -3 drops the newline.
    std::ostringstream oneLine;
    TzPrintUtil::print(oneLine, "X", 0, -4, -3);
    EXPECT_EQ("X+0000", oneLine.str());

    std::ostringstream wide;
    // `ab+0100` has 7 characters, so a width of 10 puts three fill characters in front; the `|`
    // shows that the width is used up.
    wide << std::setw(10) << std::setfill('_');
    TzPrintUtil::print(wide, "ab", 60, 0, -1);
    wide << '|';
    EXPECT_EQ("___ab+0100|", wide.str());

    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    TzPrintUtil::print(failed, "ab", 60, 1, 1);
    failed.clear();
    EXPECT_EQ("", failed.str());

    // A value text longer than the composition buffer is cut, not overrun.
    const std::string longText(300, 'v');
    std::ostringstream cut;
    TzPrintUtil::print(cut, longText.c_str(), 0, 0, -1);
    EXPECT_EQ(std::string(127, 'v') + "+0000", cut.str());
}

}  // close unnamed namespace
