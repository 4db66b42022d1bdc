/*
 * Checks integer text in both directions: formatting, including where the returned text is stored,
 * appending to both string types, and strict parsing with its return codes.
 */
#include <meft_numberutil.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

using meft::NumberUtil;

TEST(NumberUtilTest, IntToString)
{
    // The rows sit on the edges of the three routes: 99 and 100 straddle the end of the static
    // table, -1 lies just below its start, and INT_MIN + 1 is the lowest value written into the
    // buffer.
    const struct {
        int         value;
        const char *text;
        bool        inBuffer;   // written into the caller's buffer
    } k_CASES[] = {
        {0, "0", false},         {7, "7", false},
        {99, "99", false},       {100, "100", true},
        {-5, "-5", true},        {-1, "-1", true},
        {123456789, "123456789", true},
        {INT_MAX, "2147483647", true},
        {INT_MIN + 1, "-2147483647", true},
        {INT_MIN, "-2147483648", false},
    };
    for (const auto &c : k_CASES) {
        char        buffer[NumberUtil::k_BUFFER_SIZE];
        const char *text = NumberUtil::intToString(buffer, c.value);
        EXPECT_STREQ(c.text, text) << "value " << c.value;
        const bool inBuffer =
            text >= buffer && text < buffer + NumberUtil::k_BUFFER_SIZE;
        EXPECT_EQ(c.inBuffer, inBuffer) << "value " << c.value;
        if (inBuffer) {
            // Written backwards: the terminator is the buffer's last byte.
            EXPECT_EQ(buffer + NumberUtil::k_BUFFER_SIZE - 1,
                      text + std::strlen(text))
                << "value " << c.value;
        }
    }
    // Table entries are shared: the same pointer for every call.
    char a[NumberUtil::k_BUFFER_SIZE], b[NumberUtil::k_BUFFER_SIZE];
    EXPECT_EQ(NumberUtil::intToString(a, 42), NumberUtil::intToString(b, 42));
}

TEST(NumberUtilTest, AppendInt)
{
    std::string text = "row ";
    NumberUtil::appendInt(&text, -12);
    // No separator is added, so the 3 follows -12 directly and the text reads -123.
    NumberUtil::appendInt(&text, 3);
    EXPECT_EQ("row -123", text);
    std::pmr::string pmrText("n=");
    NumberUtil::appendInt(&pmrText, INT_MIN);
    EXPECT_EQ("n=-2147483648", pmrText);
}

TEST(NumberUtilTest, ParseInt64)
{
    // Length is judged before range: 21 digits give -1, while 20 digits pass that check and give
    // -4. INT64_MIN is 20 characters long with its sign, so the limit just admits it.
    const struct {
        const char  *text;
        int          rc;
        std::int64_t value;
    } k_CASES[] = {
        {"0", 0, 0},
        {"42", 0, 42},
        {"-17", 0, -17},
        {"9223372036854775807", 0, INT64_MAX},
        {"-9223372036854775808", 0, INT64_MIN},
        {"", -1, 0},
        {"123456789012345678901", -1, 0},        // 21 characters
        {"-0", -2, 0},
        {"007", -2, 0},
        {"-", -2, 0},
        {"12a", -3, 0},
        {"+1", -3, 0},
        {" 1", -3, 0},
        {"9223372036854775808", -4, 0},
        {"-9223372036854775809", -4, 0},
        {"12345678901234567890", -4, 0},         // 20 digits
    };
    for (const auto &c : k_CASES) {
        // No row expects 99, so finding it after a failure shows that the result was left
        // unwritten.
        std::int64_t value = 99;
        EXPECT_EQ(c.rc, NumberUtil::parseInt64(&value, c.text))
            << "'" << c.text << "'";
        EXPECT_EQ(c.rc == 0 ? c.value : 99, value) << "'" << c.text << "'";
    }
}

}  // namespace
