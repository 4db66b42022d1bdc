/*
 * Tests which texts the parser accepts and at which step it refuses the others. A helper feeds the
 * pieces to one parser and folds the outcome into a string, so the table can tell a character
 * refused on arrival from input that ends too early.
 */
#include <kemb_base64parser.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pushes `pieces` one after another; "OK:<bytes>", "PUSH FAIL" or
// "END FAIL".
std::string run(const std::vector<std::string> &pieces)
{
    std::string                       out;
    kemb::Base64Parser<std::string> parser;
    parser.beginParse(&out);
    for (const std::string &piece : pieces) {
        if (0 != parser.pushCharacters(piece.data(),
                                       piece.data() + piece.size())) {
            return "PUSH FAIL";
        }
    }
    if (0 != parser.endParse()) {
        return "END FAIL";
    }
    return "OK:" + out;
}

TEST(Base64Parser, PaddingRules)
{
    // "QUI=" carries 18 bits: 16 make "AB" and the last two are 00, so '=' is accepted. In "QUJ="
    // they are 01, so the push fails.
    struct {
        std::vector<std::string> pieces;
        const char              *expected;
    } cases[] = {
        {{"QQ=="}, "OK:A"},
        {{"QQ="}, "END FAIL"},
        {{"QQ==QQ=="}, "PUSH FAIL"},
        {{"QUI="}, "OK:AB"},
        {{"QUJD"}, "OK:ABC"},
        {{"QUJ"}, "END FAIL"},
        {{""}, "OK:"},
        {{" Q U\tI\n=\r"}, "OK:AB"},
        {{"QQ", "=", " ", "="}, "OK:A"},   // blanks between the two '='
        {{"QQ==", " \n"}, "OK:A"},
        {{"QQ==x"}, "PUSH FAIL"},
        {{"QR=="}, "PUSH FAIL"},   // the pending 4 bits are not zero
        {{"QUJ="}, "PUSH FAIL"},   // the pending 2 bits are not zero
        {{"Q==="}, "PUSH FAIL"},
        {{"="}, "PUSH FAIL"},
        {{"QUJDRA=="}, "OK:ABCD"},
        {{"QUJD", "RA", "=="}, "OK:ABCD"},
        {{"QU-D"}, "PUSH FAIL"},
        {{"+/+/"}, "OK:\xfb\xff\xbf"},
    };
    for (const auto &c : cases) {
        std::string all;
        for (const std::string &p : c.pieces) {
            // The '|' shows in a failure message where the pieces were split.
            all += p + "|";
        }
        EXPECT_EQ(c.expected, run(c.pieces)) << all;
    }
}

TEST(Base64Parser, EndTwiceFails)
{
    std::vector<char>                       out;
    kemb::Base64Parser<std::vector<char>> parser;
    parser.beginParse(&out);
    // Empty input counts as whole groups, so the first call succeeds, but it also finishes the
    // parse and later calls return -1.
    EXPECT_EQ(0, parser.endParse());
    EXPECT_EQ(-1, parser.endParse());
    const char text[] = "QQ==";
    EXPECT_EQ(-1, parser.pushCharacters(text, text + 4));
}

}  // namespace
