/*
 * Checks the JSON token reader by writing the tokens it delivers as one line of text and comparing
 * that line with an expected one. The text helper wraps its string in a stream buffer and hands
 * over to the other helper, which advances the reader until it fails. End of input counts as such
 * a failure, so a good document ends in "ERR" too, and the tokens before it tell how far the
 * reader came. Several tests feed the same document in pieces of different sizes, since the token
 * sequence must not depend on how the stream splits its bytes.
 */
#include <kofjsn_tokenreader.h>

#include <kemsb_tricklestreambuf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

namespace {

using kofjsn::TokenReader;

// Hands out at most a chunk of bytes per read (see kemsb::TrickleStreamBuf).
using TrickleBuf = kemsb::TrickleStreamBuf;

// Tokens as "{ } [ ] N:name V:text", then "ERR" at the first failure.
std::string tokens(std::streambuf *buffer, bool bare = false,
                   bool containerAfterValue = false)
{
    TokenReader reader;
    reader.setAllowBareValue(bare);
    reader.setAllowContainerAfterValue(containerAfterValue);
    reader.reset(buffer);
    std::string out;
    // The bound turns a reader that never reports an error into a "LOOP" result instead of a
    // hanging test. No document here has anywhere near 100000 tokens.
    for (int i = 0; i < 100000; ++i) {
        // A nonzero result covers bad input and plain end of input alike: "[]" gives "[ ] ERR". In
        // both cases the kind must have become e_ERROR.
        if (0 != reader.advance()) {
            EXPECT_EQ(TokenReader::e_ERROR, reader.tokenKind());
            return out + "ERR";
        }
        const char *begin;
        const char *end;
        switch (reader.tokenKind()) {
          case TokenReader::e_OBJECT_START: out += "{ "; break;
          case TokenReader::e_OBJECT_END: out += "} "; break;
          case TokenReader::e_ARRAY_START: out += "[ "; break;
          case TokenReader::e_ARRAY_END: out += "] "; break;
          case TokenReader::e_MEMBER_NAME:
            out += "N:";
            if (0 == reader.tokenValue(&begin, &end)) {
                out.append(begin, end);
            }
            out += " ";
            break;
          case TokenReader::e_VALUE:
            EXPECT_EQ(0, reader.tokenValue(&begin, &end));
            // The text is the raw token: a string keeps its quotes and its escapes, so the string
            // "true" and the literal true look different in the expected lines.
            out += "V:" + std::string(begin, end) + " ";
            break;
          default: out += "? "; break;
        }
    }
    return out + "LOOP";
}

std::string tokens(const std::string &text, bool bare = false,
                   bool containerAfterValue = false)
{
    // The buffer holds its own copy of the text and outlives the call below, so callers may pass
    // temporaries.
    std::stringbuf buffer(text);
    return tokens(&buffer, bare, containerAfterValue);
}

TEST(TokenReader, PermissionTable)
{
    // The expected text pins down where the reader stops, not only that it does: "[1,]" still
    // yields V:1 and fails on the bracket after the comma. The "tru" row shows that literals are
    // passed on without a check of their spelling.
    struct {
        const char *input;
        const char *expected;
    } cases[] = {
        {"{\"a\":1,\"b\":[true,null,\"x\"]}",
         "{ N:a V:1 N:b [ V:true V:null V:\"x\" ] } ERR"},
        {"[{\"a\":1}, {\"b\":2}]", "[ { N:a V:1 } { N:b V:2 } ] ERR"},
        {"[1, {\"a\":1}]", "[ V:1 ERR"},              // option 2 off
        {"{\"a\":1,}", "{ N:a V:1 ERR"},
        {"{\"a\":{},}", "{ N:a { } } ERR"},           // the quirk
        {"\"bare\"", "ERR"},                          // option 1 off
        {"42", "ERR"},
        {"[\"a\\\"b\", \"c\\\\\"]", "[ V:\"a\\\"b\" V:\"c\\\\\" ] ERR"},
        {"{\"a\" \"b\"}", "{ N:a ERR"},               // no colon
        {"{\"a\"::1}", "{ N:a V:1 } ERR"},            // separators repeat
        {"[1 2]", "[ V:1 ERR"},
        {"[]", "[ ] ERR"},
        {"{}", "{ } ERR"},
        {"[[1],[2]]", "[ [ V:1 ] [ V:2 ] ] ERR"},
        {"[1,]", "[ V:1 ERR"},
        {"{,}", "{ ERR"},
        {":", "ERR"},
        {"}", "ERR"},
        // No stack: a string after an object in an array is a name.
        {"[{}, \"s\"]", "[ { } N:s ERR"},
        {"{\"a\":[1],\"b\":2}", "{ N:a [ V:1 ] N:b V:2 } ERR"},
        {"[-1.5e3,tru]", "[ V:-1.5e3 V:tru ] ERR"},
        {"{\"\":1}", "{ N: V:1 } ERR"},
        {"\"unterminated", "ERR"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, tokens(c.input)) << c.input;
    }
}

TEST(TokenReader, Options)
{
    // The same kind of input gives a plain "ERR" in the table above, where both options are off.
    // Here the value comes out first and only the end of input fails.
    EXPECT_EQ("V:\"bare\" ERR", tokens("\"bare\"", true));
    EXPECT_EQ("V:42 ERR", tokens(" 42", true));
    EXPECT_EQ("[ V:1 { N:a V:1 } ] ERR", tokens("[1, {\"a\":1}]", false, true));
    // After the nested array closes, the 3 must still be read as a value of the outer array.
    EXPECT_EQ("[ V:1 [ V:2 ] V:3 ] ERR", tokens("[1, [2], 3]", false, true));
}

TEST(TokenReader, TokenValueOnlyForNamesAndValues)
{
    std::stringbuf buffer("{\"a\":1}");
    TokenReader    reader;
    reader.reset(&buffer);
    const char *begin;
    const char *end;
    // Before the first advance there is no token, so asking for its text fails. The same holds for
    // the opening brace below, which is a token without text.
    EXPECT_EQ(TokenReader::e_BEGIN, reader.tokenKind());
    EXPECT_EQ(-1, reader.tokenValue(&begin, &end));
    ASSERT_EQ(0, reader.advance());
    EXPECT_EQ(-1, reader.tokenValue(&begin, &end));
    EXPECT_EQ(TokenReader::e_OBJECT, reader.context());
    ASSERT_EQ(0, reader.advance());
    EXPECT_EQ(0, reader.tokenValue(&begin, &end));
    EXPECT_EQ("a", std::string(begin, end));
    // These two steps take the value 1 and the closing brace, so the next one meets the end of
    // input.
    ASSERT_EQ(0, reader.advance());
    ASSERT_EQ(0, reader.advance());
    EXPECT_EQ(-1, reader.advance());
    EXPECT_EQ(-1, reader.advance());   // the error stays
    // A reset takes the reader out of its error state, although the buffer has already been read
    // to its end.
    reader.reset(&buffer);
    EXPECT_EQ(TokenReader::e_BEGIN, reader.tokenKind());
}

// Tokens longer than a block, across reads of any size.
TEST(TokenReader, LongTokensAcrossBlocks)
{
    const std::string name(20000, 'n');
    std::string       value(30000, 'v');
    value[100]                = '\\';
    value[101]                = '"';   // an escaped quote inside
    value[8190]               = '\\';
    value[8191]               = '\\';  // an escaped backslash at a boundary
    const std::string literal(9000, '7');
    std::string       doc = "{\"" + name + "\":\"" + value + "\", \"k\":" +
                      literal + "}";
    const std::string expected = "{ N:" + name + " V:\"" + value + "\" N:k V:" +
                                 literal + " } ERR";
    // The document has about 59000 bytes, so the sizes range from one byte per read to a chunk
    // that could hold all of it.
    for (std::size_t chunk : {std::size_t(1), std::size_t(3),
                              std::size_t(8191), std::size_t(100000)}) {
        TrickleBuf buffer(doc, chunk);
        EXPECT_EQ(expected, tokens(&buffer)) << chunk;
    }
    // A literal that the end of input finishes.
    EXPECT_EQ("V:" + literal + " ERR", tokens(literal, true));
}

// Strings of every short length, with quotes escaped by odd runs of
// backslashes and backslashes escaping each other, end at their closing
// quote, whole or read in small pieces.
TEST(TokenReader, StringsEndAtTheirFirstUnescapedQuote)
{
    // The fixed seed makes each run build the same strings, and the trace names the round that
    // failed.
    std::mt19937 random(77);
    // Each piece is complete in itself: a backslash is always paired with the character it
    // escapes. However the pieces are joined, the body has no bare quote and no backslash left
    // open that could swallow the closing quote.
    const char *const pieces[] = {"a", "b", " ", ",", ":", "{", "]",
                                  "\\\"", "\\\\", "\\\\\\\""};
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const int   length = int(random() % 41);
        std::string body;
        // The last piece may overshoot the wanted length by up to three characters, so bodies have
        // 0 to 43.
        while (int(body.size()) < length) {
            body += pieces[random() % (sizeof pieces / sizeof *pieces)];
        }
        // The second element shows a string that ended too early or too late, because the tokens
        // after it would then differ.
        const std::string doc      = "[\"" + body + "\",\"x\"]";
        const std::string expected = "[ V:\"" + body + "\" V:\"x\" ] ERR";
        for (std::size_t chunk : {std::size_t(1), std::size_t(7),
                                  std::size_t(100000)}) {
            TrickleBuf buffer(doc, chunk);
            EXPECT_EQ(expected, tokens(&buffer)) << doc << " chunk " << chunk;
        }
    }
}

// A stream that delivers one byte per read must not make a long token
// cost quadratic work.
TEST(TokenReader, LongTokenFromAByteAtATimeStream)
{
    // With 2^20 bytes at one byte per read, scanning the token again from its start after each
    // read would take about 2^39 steps.
    const std::string value(1 << 20, 'v');
    TrickleBuf        buffer("[\"" + value + "\"]", 1);
    EXPECT_EQ("[ V:\"" + value + "\" ] ERR", tokens(&buffer));
}

TEST(TokenReader, ReturnUnreadLeavesTheStreamAfterTheLastToken)
{
    std::string    text = "{\"a\":[1,2]}  tail";
    std::stringbuf buffer(text);
    TokenReader    reader;
    reader.reset(&buffer);
    // The seven tokens are the brace, the name, the bracket, 1, 2 and the two closing marks.
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(0, reader.advance()) << i;
    }
    EXPECT_EQ(TokenReader::e_OBJECT_END, reader.tokenKind());
    EXPECT_EQ(0, reader.returnUnread());
    // This reads straight from the buffer, past the reader, so it sees the position that
    // returnUnread left behind.
    std::string rest(std::istreambuf_iterator<char>(&buffer), {});
    EXPECT_EQ("  tail", rest);

    // A stream that cannot seek back reports the failure.
    TrickleBuf  noSeek(text, 100);
    TokenReader other;
    other.reset(&noSeek);
    ASSERT_EQ(0, other.advance());
    EXPECT_EQ(-1, other.returnUnread());
}

// Every truncation and single-byte change of a few documents: each ends in
// an error (the end of input) without crash or loop.
TEST(TokenReader, EveryTruncationAndByteChange)
{
    const std::string docs[] = {
        "{\"a\":[1,-2.5e3,true,null,\"x\\\"y\\\\\"],\"b\":{\"c\":{}},"
        "\"d\":\"\\u00e9\"}",
        "[{\"k\":\"v\"},{\"k\":[[]]}]",
    };
    const char replacements[] = {'{', '}', '[', ']', ',', ':', '"', '\\',
                                 ' ', 0, 'x', '1'};
    for (const std::string &doc : docs) {
        for (std::size_t n = 0; n <= doc.size(); ++n) {
            // One flag drives both options, so each truncation runs with both off and with both
            // on.
            for (bool bare : {false, true}) {
                std::string result = tokens(doc.substr(0, n), bare, bare);
                // The helper's text has at least three characters, so the subtraction cannot wrap.
                // A "LOOP" result would show up here as "OOP".
                EXPECT_EQ("ERR", result.substr(result.size() - 3));
            }
        }
        for (std::size_t i = 0; i < doc.size(); ++i) {
            for (char r : replacements) {
                std::string text = doc;
                text[i]          = r;
                std::string result = tokens(text);
                EXPECT_EQ("ERR", result.substr(result.size() - 3)) << text;
                // Besides ending in an error, the changed text must give the same tokens when it
                // arrives two bytes at a time.
                TrickleBuf slow(text, 2);
                EXPECT_EQ(result, tokens(&slow)) << text;
            }
        }
    }
}

}  // namespace
