/*
 * Checks the encoder at the first and last code point of each byte length, its refusal of values
 * above 0x10FFFF, and the memory use of the allocator-aware overload. Results are compared as raw
 * bytes.
 */
#include <mefu_utf8util.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using mefu::Utf8Util;
using namespace std::literals;

TEST(Utf8UtilTest, EncodesEachLengthAtItsBorders)
{
    // The zero code point needs the `sv` suffix: it keeps the length of 1, whereas a view made
    // from a plain C string would stop at the null byte and be empty.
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
        // Starting from "x" shows that the bytes are appended and do not replace what the string
        // held.
        std::string text = "x";
        EXPECT_EQ(0, Utf8Util::appendCodePoint(&text, c.codePoint))
            << std::hex << c.codePoint;
        const std::string expected = "x" + std::string(c.bytes);
        EXPECT_EQ(expected, text) << std::hex << c.codePoint;
    }
}

TEST(Utf8UtilTest, RefusesCodePointsAboveTheUnicodeRange)
{
    // The first value lies one above the last valid code point; the others check that very large
    // values are not cut down to a shorter encoding.
    for (unsigned codePoint : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        std::string text = "keep";
        EXPECT_EQ(-1, Utf8Util::appendCodePoint(&text, codePoint));
        EXPECT_EQ("keep", text);
    }
}

TEST(Utf8UtilTest, AllocatorAwareStringUsesItsAllocator)
{
    kyrma::TestAllocator ta;
    {
        std::pmr::string text(&ta);
        // Forty code points of four bytes make 160 bytes, too many for the string's inline
        // storage, so it must allocate. The last code point then starts at 156.
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(0, Utf8Util::appendCodePoint(&text, 0x1F600));
        }
        EXPECT_EQ(160u, text.size());
        EXPECT_EQ("\xF0\x9F\x98\x80", text.substr(156));
        EXPECT_LT(0, ta.numBlocksInUse());
        EXPECT_EQ(-1, Utf8Util::appendCodePoint(&text, 0x110000));
        EXPECT_EQ(160u, text.size());
    }
    // The string was destroyed at the end of the inner block, so each block it took must be back
    // by now.
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

}  // namespace
