/*
 * Runs the trimming over a table of texts, among them an empty one, an all-white one and one with
 * white space only inside.
 */
#include <nire_stringutil.h>

#include <gtest/gtest.h>

namespace {

TEST(StringUtilTest, TrimsTheSixWhiteCharactersAtBothEnds)
{
    const struct {
        const char *input;
        const char *expected;
    } cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"plain", "plain"},
        {"\r\n  two words \t\r\n", "two words"},
        {"inner \t white", "inner \t white"},
        {"\x01keep\x0e", "\x01keep\x0e"},  // 1 and 14 are not white
    };
    for (const auto &c : cases) {
        std::string text = c.input;
        nire::StringUtil::trimWhitespace(&text);
        // The quoted input in the message tells which row failed.
        EXPECT_EQ(c.expected, text) << '"' << c.input << '"';
    }
}

}  // namespace
