/*
 * Checks the escape reader, the in-place replacement on both string types, and the skipping of
 * white space and comments. The tables for the escape reader and the skipper also compare the
 * cursor, on success and on failure, since callers continue from there.
 */
#include <kemb_parseutil.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using kemb::ParseUtil;

TEST(ParseUtilTest, EscapeSequences)
{
    struct {
        const char *input;      // the text after the backslash
        int         rc;
        int         value;
        int         consumed;
    } cases[] = {
        {"a", 0, 7, 1},    {"b", 0, 8, 1},    {"f", 0, 12, 1},
        {"n", 0, 10, 1},   {"r", 0, 13, 1},   {"t", 0, 9, 1},
        {"v", 0, 11, 1},   {"?", 0, '?', 1},  {"'", 0, '\'', 1},
        {"\"", 0, '"', 1}, {"\\", 0, '\\', 1}, {"nn", 0, 10, 1},
        {"x41", 0, 'A', 3},
        {"x4G", 0, 4, 2},                   // one hex digit
        {"xff", 0, 0xFF, 3},
        {"x123", 0, 0x12, 3},               // at most two hex digits
        {"xg", 1, 0, 1},                    // cursor on the 'g'
        {"x", 1, 0, 1},
        {"0", 0, 0, 1},
        {"101", 0, 65, 3},
        {"377", 0, 255, 3},
        {"400", 0, 32, 2},                  // 0400 would pass 255
        {"1234", 0, 83, 3},                 // at most three octal digits
        {"8", 1, 0, 0},
        {"q", 1, 0, 0},
        {"", 1, 0, 0},                      // the terminating NUL
    };
    for (const auto &c : cases) {
        const char *end    = nullptr;
        char        result = '#';
        EXPECT_EQ(c.rc, ParseUtil::parseEscapeSequence(&end, &result,
                                                       c.input))
            << c.input;
        EXPECT_EQ(c.input + c.consumed, end) << c.input;
        // Converting the expected value to `char` gives both sides the same signedness; 0xFF
        // becomes -1 where `char` is signed.
        EXPECT_EQ(c.rc == 0 ? char(c.value) : '#', result) << c.input;
    }
}

TEST(ParseUtilTest, UnescapeInPlace)
{
    // The output with an embedded NUL is built with an explicit length, as a plain literal would
    // end at the NUL. In "\\x41\\102C" the hexadecimal 41 is 'A', the octal 102 is 66 or 'B', and
    // the C is copied.
    struct { std::string input; std::string output; } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\\tb\\n", "a\tb\n"},
        {"\\x41\\102C", "ABC"},
        {"\\q stays", "\\q stays"},
        {"\\xZ", "\\xZ"},
        {"end\\", "end\\"},
        {"\\\\\\\\", "\\\\"},
        {"\\0x", std::string("\0x", 2)},
        {"\\\\n", "\\n"},                  // an escaped backslash, then 'n'
    };
    for (const auto &c : cases) {
        std::string text = c.input;
        ParseUtil::unescapeInPlace(&text);
        EXPECT_EQ(c.output, text) << c.input;
    }
}

TEST(ParseUtilTest, UnescapeAllocatorAwareString)
{
    kyrma::TestAllocator ta;
    {
        // The inner block destroys the string before the allocator's counts are read; otherwise
        // its buffer would still be in use. The text is long so that it does not fit inside the
        // string object itself.
        std::pmr::string text("a long enough text to be allocated: \\x41\\t",
                              &ta);
        ParseUtil::unescapeInPlace(&text);
        EXPECT_EQ("a long enough text to be allocated: A\t", text);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(ParseUtilTest, SkipWhitespaceAndComments)
{
    // "* /" with a space does not close a comment, so that row runs on to the real end. A single
    // '/' is ordinary text and stops the skip at once. An unterminated comment moves the cursor to
    // the final NUL, at 17 and 3 in the two failing rows.
    struct { const char *input; int rc; int consumed; } cases[] = {
        {"", 0, 0},
        {"x", 0, 0},
        {" \t\r\n\v\fx", 0, 6},
        {"/* c */x", 0, 7},
        {" /* a */ /**/ // b\n  x", 0, 21},
        {"// to the end", 0, 13},
        {"//\n//\nx", 0, 6},
        {"/x", 0, 0},
        {"/* a * / b */ x", 0, 14},
        {"  /* never closed", 1, 17},
        {"/*/", 1, 3},
    };
    for (const auto &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(c.rc, ParseUtil::skipWhitespaceAndComments(&end, c.input))
            << c.input;
        EXPECT_EQ(c.input + c.consumed, end) << c.input;
    }
}

}  // namespace
