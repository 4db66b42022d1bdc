/*
 * Table-driven checks of the cursor and of both parsers. Each row names a text with its expected
 * outcome, and SCOPED_TRACE adds that text to a failure message so that the row can be found. The
 * parser tests start from a known output value, which shows that a failed parse leaves the output
 * alone.
 */
#include <kezm_textparser.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(TextParserTest, SkipWhitespaceMeasuresTheNextToken)
{
    struct Case {
        const char *text;
        int         skipped;
        int         length;
    };
    // The fourth row has all five control characters and a blank before the token, hence 6
    // skipped. In the last row a tab ends the token after one character.
    const Case cases[] = {
        {"", 0, 0},          {"abc", 0, 3},      {"  abc def", 2, 3},
        {"\t\n\v\f\r x", 6, 1}, {"   ", 3, 0},   {"a\tb", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kezm_TextParser parser(c.text);
        EXPECT_EQ(c.length, parser.skipWhitespace());
        // The cursor must stop at the start of the token, not behind it.
        EXPECT_EQ(c.text + c.skipped, parser.cursor());
    }
}

TEST(TextParserTest, BooleanParser)
{
    struct Case {
        const char *text;
        int         rc;
        bool        value;
    };
    // `value` is the result; on failure and for empty texts the output is
    // left as it was (tested with both starting values).
    const Case cases[] = {
        {"1", 0, true},          {"0", 0, false},
        {"true", 0, true},       {"TRUE", 0, true},
        {"tRuE", 0, true},       {"false", 0, false},
        {"FALSE", 0, false},     {"  true  rest", 0, true},
        {"2", -1, false},        {"yes", -1, false},
        {"truex", -1, false},    {"10", -1, false},
        {"   ", -1, false},      {"fals", -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // With a single starting value, an output left untouched could pass for one that was
        // written; trying both tells them apart.
        for (bool start : {false, true}) {
            bool value = start;
            EXPECT_EQ(c.rc, kezm_TextParser::parseValue(&value, c.text));
            EXPECT_EQ(c.rc == 0 ? c.value : start, value);
        }
    }
    for (bool start : {false, true}) {
        bool value = start;
        EXPECT_EQ(0, kezm_TextParser::parseValue(&value, ""));
        EXPECT_EQ(0, kezm_TextParser::parseValue(&value, nullptr));
        EXPECT_EQ(start, value);
    }
}

TEST(TextParserTest, Int64Parser)
{
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char  *text;
        int          rc;
        std::int64_t value;
    };
    // The 19-digit rows sit on each limit and one step beyond it. A lone sign, a fraction and a
    // blank text fail for want of a token made up of digits.
    const Case cases[] = {
        {"0", 0, 0},
        {"  -12 rest", 0, -12},
        {"+7", 0, 7},
        {"9223372036854775807", 0, max},
        {"-9223372036854775808", 0, min},
        {"9223372036854775808", -1, 0},
        {"-9223372036854775809", -1, 0},
        {"12x", -1, 0},
        {"-", -1, 0},
        {"1.5", -1, 0},
        {"  ", -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 99, so finding it afterwards proves that nothing was stored.
        std::int64_t value = 99;
        EXPECT_EQ(c.rc, kezm_TextParser::parseValue(&value, c.text));
        EXPECT_EQ(c.rc == 0 ? c.value : 99, value);
    }
}

}  // close unnamed namespace
