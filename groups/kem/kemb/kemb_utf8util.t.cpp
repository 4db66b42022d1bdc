/*
 * Checks the UTF-8 functions against bytes spelled out as hex escapes. Validation, decoding and
 * raw counting each walk a table whose rows carry their own line number, which a failure prints.
 * Those strings use the sv suffix, so a NUL inside one counts towards its length. Encoding is
 * compared with fixed bytes at each length border, then tried past the range, and last on a string
 * with its own memory resource.
 */
#include <kemb_utf8util.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// Each row goes through both functions, so their verdicts can't drift apart. In C3 A9 F0 9F 98 the
// two-byte character is accepted, the four-byte lead lacks its last byte, and the offset expected
// is 2: that of the lead, not of the end of the text.
TEST(Utf8UtilTest, CountsValidTextAndPointsAtTheFirstInvalidSequence)
{
    struct Case {
        int              line;
        std::string_view text;
        std::ptrdiff_t   count;     // -1: invalid
        std::ptrdiff_t   invalidAt; // offset of the reported byte
    } cases[] = {
        {__LINE__, ""sv,                          0, 0},
        {__LINE__, "abc"sv,                       3, 0},
        {__LINE__, "a\0b"sv,                      3, 0},
        {__LINE__, "\xC3\xA9\xE2\x82\xAC"sv,      2, 0},
        {__LINE__, "\xF0\x9F\x98\x80x"sv,         2, 0},
        {__LINE__, "\xF4\x8F\xBF\xBF"sv,          1, 0},
        {__LINE__, "ab\x80"sv,                   -1, 2},
        {__LINE__, "a\xF8\x88\x80\x80\x80"sv,    -1, 1},
        {__LINE__, "\xFF"sv,                     -1, 0},
        {__LINE__, "ab\xC3" "a"sv,               -1, 2},
        {__LINE__, "ab\xE2\x82"sv,               -1, 2},
        {__LINE__, "\xC0\x80"sv,                 -1, 0},
        {__LINE__, "x\xE0\x9F\xBF"sv,            -1, 1},
        {__LINE__, "xy\xF0\x8F\xBF\xBF"sv,       -1, 2},
        {__LINE__, "\xED\xA0\x80"sv,             -1, 0},
        {__LINE__, "\xF4\x90\x80\x80"sv,         -1, 0},
        {__LINE__, "\xC3\xA9\xF0\x9F\x98"sv,     -1, 2},
    };
    for (const Case &c : cases) {
        // Starts null, so a valid row also proves that the call leaves the pointer alone.
        const char *invalid = nullptr;
        EXPECT_EQ(c.count, kemb::Utf8Util::numCharactersIfValid(&invalid,
                                                                c.text))
            << "line " << c.line;
        EXPECT_EQ(c.count >= 0, kemb::Utf8Util::isValid(c.text))
            << "line " << c.line;
        if (c.count < 0) {
            EXPECT_EQ(c.text.data() + c.invalidAt, invalid)
                << "line " << c.line;
        }
        else {
            EXPECT_EQ(nullptr, invalid) << "line " << c.line;
        }
    }
}

// Invalid rows all return the same value, so the distance consumed shows where a caller would
// resume. Six 80 bytes consume 5, the stray one and four more, and leave the sixth. Literals are
// split before the letter a because the hex escape would otherwise take it as another digit.
TEST(Utf8UtilTest, DecodeSequenceReturnsTheCodePointAndConsumes)
{
    const std::int32_t k_BAD = kemb::Utf8Util::k_INVALID;
    struct Case {
        int              line;
        std::string_view text;
        std::int32_t     codePoint;
        std::ptrdiff_t   consumed;
    } cases[] = {
        {__LINE__, "a"sv,                        0x61, 1},
        {__LINE__, "\0x"sv,                        0, 1},
        {__LINE__, "\xC3\xA9x"sv,                0xE9, 2},
        {__LINE__, "\xE2\x82\xAC"sv,           0x20AC, 3},
        {__LINE__, "\xF4\x8F\xBF\xBF"sv,     0x10FFFF, 4},
        // Cut short: the lead and the continuation bytes present.
        {__LINE__, "\xE2\x82" "a"sv,            k_BAD, 2},
        {__LINE__, "\xF0\x9F\x98"sv,           k_BAD, 3},
        // Stray continuation or F8-FF: up to four continuations with it.
        {__LINE__, "\x80\x80\x80\x80\x80\x80"sv, k_BAD, 5},
        {__LINE__, "\xFF" "a"sv,                 k_BAD, 1},
        // Overlong, surrogate, above 10FFFF: the whole sequence.
        {__LINE__, "\xC0\x80"sv,                k_BAD, 2},
        {__LINE__, "\xED\xA0\x80"sv,           k_BAD, 3},
        {__LINE__, "\xF4\x90\x80\x80"sv,      k_BAD, 4},
    };
    for (const Case &c : cases) {
        const char *p = c.text.data();
        const char *end = c.text.data() + c.text.size();
        EXPECT_EQ(c.codePoint, kemb::Utf8Util::decodeSequence(&p, end))
            << "line " << c.line;
        EXPECT_EQ(c.consumed, p - c.text.data()) << "line " << c.line;
    }
}

// The lead alone sets the step: 80 counts as a four-byte lead, so 80 a b c is one character and d
// the second.
TEST(Utf8UtilTest, RawCountFollowsTheLeadBytesOnly)
{
    struct Case {
        int              line;
        std::string_view text;
        std::size_t      count;
    } cases[] = {
        {__LINE__, ""sv,                      0},
        {__LINE__, "abc"sv,                   3},
        {__LINE__, "\xC3\xA9\xE2\x82\xAC"sv,  2},
        {__LINE__, "\x80" "abcd"sv,           2},  // continuation: 4 bytes
        {__LINE__, "\xF8" "abc"sv,            1},
        {__LINE__, "a\xE2"sv,                 2},  // cut off: still one
        {__LINE__, "\xC0\x80" "a"sv,          2},  // not validated
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.count, kemb::Utf8Util::numCharactersRaw(c.text))
            << "line " << c.line;
    }
}

TEST(Utf8UtilTest, EncodesEachLengthAtItsBorders)
{
    // The NUL row needs the sv suffix: the others convert from a C string, whose length ends at
    // the first NUL, which would leave that row empty.
    struct { unsigned codePoint; std::string_view bytes; } cases[] = {
        {0x0, "\0"sv},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD800, "\xED\xA0\x80"},               // a lone surrogate
        {0xDFFF, "\xED\xBF\xBF"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto &c : cases) {
        // The x already there shows that the bytes are appended, not assigned.
        std::string text = "x";
        EXPECT_EQ(0, kemb::Utf8Util::appendCodePoint(&text, c.codePoint))
            << std::hex << c.codePoint;
        const std::string expected = "x" + std::string(c.bytes);
        EXPECT_EQ(expected, text) << std::hex << c.codePoint;
    }
}

TEST(Utf8UtilTest, RefusesCodePointsAboveTheUnicodeRange)
{
    // 110000 is the first value past the limit; FFFFFFFF would become -1 in a signed comparison
    // and slip under it.
    for (unsigned codePoint : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        std::string text = "keep";
        EXPECT_EQ(-1, kemb::Utf8Util::appendCodePoint(&text, codePoint));
        EXPECT_EQ("keep", text);
    }
}

TEST(Utf8UtilTest, AllocatorAwareStringUsesItsAllocator)
{
    kyrma::TestAllocator ta;
    {
        // Destroyed at the end of the inner scope, before the blocks in use are expected to be 0.
        std::pmr::string text(&ta);
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(0, kemb::Utf8Util::appendCodePoint(&text, 0x1F600));
        }
        // 40 characters of 4 bytes make 160, so the last one starts at 156.
        EXPECT_EQ(160u, text.size());
        EXPECT_EQ("\xF0\x9F\x98\x80", text.substr(156));
        EXPECT_LT(0, ta.numBlocksInUse());
        EXPECT_EQ(-1, kemb::Utf8Util::appendCodePoint(&text, 0x110000));
        EXPECT_EQ(160u, text.size());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

}  // close unnamed namespace
