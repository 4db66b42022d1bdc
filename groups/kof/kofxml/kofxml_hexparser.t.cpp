/*
 * Feeds hexadecimal text to the parser in pieces and compares the outcome as one string, with
 * separate marks for a failed push and a failed end.
 */
#include <kofxml_hexparser.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string run(const std::vector<std::string> &pieces)
{
    std::string                    out;
    kofxml::HexParser<std::string> parser;
    parser.beginParse(&out);
    for (const std::string &piece : pieces) {
        if (0 != parser.pushCharacters(piece.data(),
                                       piece.data() + piece.size())) {
            return "PUSH FAIL";
        }
    }
    return 0 == parser.endParse() ? "OK:" + out : "END FAIL";
}

TEST(HexParser, Cases)
{
    EXPECT_EQ("OK:\x0a\x1b\x2c", run({"0a 1B\n", "2c"}));
    EXPECT_EQ("OK:\xab", run({"a", "b"}));   // a pair split between pushes
    // "ab" makes one byte and the "c" stays pending, so only endParse fails.
    EXPECT_EQ("END FAIL", run({"abc"}));
    EXPECT_EQ("PUSH FAIL", run({"0g"}));
    EXPECT_EQ("OK:", run({" \t\v\f\r"}));
    // The zero byte is appended separately because a string built from a literal stops at the
    // first null.
    EXPECT_EQ(std::string("OK:\xff") + '\0', run({"Ff00"}));
}

}  // namespace
