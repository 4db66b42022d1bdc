/*
 * Runs the skip on small documents and looks at where it leaves the reader, the depth and the
 * error stream. The helper brings a fresh reader to the member name, performs the skip and then
 * reads one more token, so each test can compare the whole outcome. The tests cover values that
 * are skipped, the depth limit with its ceiling, and the message of each way to fail.
 */
#include <kofjsn_decoderutil.h>

#include <kofjsn_tokenreader.h>

#include <kofber_codeclimits.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using kofjsn::DecoderUtil;
using kofjsn::TokenReader;

struct DecodeOutcome {
    int         rc;
    int         depth;
    std::string errors;
    std::string next;   // the token after the skipped member
};

// Positions a reader on the member name "x" of `doc` (which starts with
// {"x":), skips it with `maxDepth`, then reads one more token.
DecodeOutcome skip(const std::string &doc, int maxDepth)
{
    std::stringbuf buffer(doc);
    TokenReader    reader;
    reader.reset(&buffer);
    // The first advance reaches the opening brace and the second the member name, where the skip
    // expects to start.
    EXPECT_EQ(0, reader.advance());
    EXPECT_EQ(0, reader.advance());
    DecodeOutcome            outcome;
    std::ostringstream errors;
    // The enclosing object counts as already entered.
    outcome.depth = 1;
    outcome.rc    = DecoderUtil::skipUnknownElement(&reader, &outcome.depth,
                                                 maxDepth, errors, "x");
    outcome.errors = errors.str();
    if (outcome.rc == 0 && 0 == reader.advance()) {
        const char *begin;
        const char *end;
        outcome.next = reader.tokenKind() == TokenReader::e_OBJECT_END
                           ? "}"
                       : 0 == reader.tokenValue(&begin, &end)
                           ? std::string(begin, end)
                           : "?";
    }
    return outcome;
}

// The token after the skip shows that it stopped exactly at the end of the value, neither inside
// it nor past it. The depth must be back at 1, so every object start was matched by its end.
TEST(DecoderUtil, SkipsValuesObjectsAndArrays)
{
    struct {
        const char *doc;
        const char *next;
    } cases[] = {
        {"{\"x\":1,\"y\":2}", "y"},
        {"{\"x\":\"s\"}", "}"},
        {"{\"x\":{\"a\":{\"b\":[{\"c\":2},{\"e\":[]}]},\"d\":3},\"y\":2}",
         "y"},
        {"{\"x\":[[1,2],[[3]],[]],\"y\":2}", "y"},
        {"{\"x\":{},\"y\":2}", "y"},
        {"{\"x\":[],\"y\":2}", "y"},
    };
    for (const auto &c : cases) {
        DecodeOutcome outcome = skip(c.doc, 32);
        EXPECT_EQ(0, outcome.rc) << c.doc << outcome.errors;
        EXPECT_EQ(1, outcome.depth) << c.doc;
        EXPECT_EQ(c.next, outcome.next) << c.doc;
        EXPECT_EQ("", outcome.errors) << c.doc;
    }
}

TEST(DecoderUtil, DepthLimit)
{
    // Depth 1 plus two nested objects reaches 3.
    const char *doc = "{\"x\":{\"a\":{\"b\":1}}}";
    EXPECT_EQ(0, skip(doc, 3).rc);
    // The object under x takes depth 2 and the one under a would take 3.
    DecodeOutcome outcome = skip(doc, 2);
    EXPECT_EQ(-1, outcome.rc);
    EXPECT_EQ("Maximum allowed decoding depth reached: 3\n", outcome.errors);
    // Objects inside arrays count; arrays alone do not.
    EXPECT_EQ(0, skip("{\"x\":[[[[1]]]]}", 1).rc);
    // The object inside the two arrays raises the depth from 1 to 2, above the limit of 1.
    EXPECT_EQ(-1, skip("{\"x\":[[{}]]}", 1).rc);

    // A script's huge MaxDepth is clamped to the codec layer's ceiling.
    const int   ceiling = kofber::CodecLimits::k_MAX_DEPTH_CEILING;
    std::string deep    = "{\"x\":";
    // As many nested objects as the ceiling, on top of the starting depth of 1, go exactly one
    // over it.
    for (int i = 0; i < ceiling; ++i) {
        deep += "{\"a\":";
    }
    deep += "1";
    for (int i = 0; i < ceiling; ++i) {
        deep += "}";
    }
    deep += "}";
    outcome = skip(deep, 0x7FFFFFFF);
    EXPECT_EQ(-1, outcome.rc);
    EXPECT_EQ("Maximum allowed decoding depth reached: " +
                  std::to_string(ceiling + 1) + "\n",
              outcome.errors);
}

// The first two documents fail on the first advance, the next two inside the loop when the text
// ends early, and the last when its empty member name is read.
TEST(DecoderUtil, Messages)
{
    struct {
        const char *doc;
        const char *errors;
    } cases[] = {
        {"{\"x\":", "Error advancing to token after 'x'\n"},
        {"{\"x\":}", "Error advancing to token after 'x'\n"},
        {"{\"x\":{\"a\":1", "Error reading unknown element 'x' or after that "
                            "element\n"},
        {"{\"x\":[1,", "Error reading unknown element 'x' or after that "
                       "element\n"},
        {"{\"x\":{\"\":1}}", "Error reading attribute name after '{'\n"},
    };
    for (const auto &c : cases) {
        DecodeOutcome outcome = skip(c.doc, 32);
        EXPECT_EQ(-1, outcome.rc) << c.doc;
        EXPECT_EQ(c.errors, outcome.errors) << c.doc;
    }
}

}  // namespace
