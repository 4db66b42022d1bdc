/*
 * Checks the UTF-8, UTF-16 and UTF-32 conversions against tables of literal input, expected output
 * and numeric status. The string forms start from old content, so that replacing is told apart
 * from appending, and their output is also compared with the length functions, which must predict
 * its size plus the NUL. The buffer forms are held to exact capacities and to the counts they
 * report. A round trip over the encodable code points then chains the three directions, and the
 * allocator tests pin down how often a result string may allocate.
 */
#include <kemb_charconvertutf16.h>

#include <kemb_utf8util.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <string>
#include <string_view>

namespace {

typedef kemb::CharConvertUtf16 Conv;

// Shows UTF-16 units in hexadecimal in failure messages.
std::string hex(std::u16string_view units)
{
    std::string text;
    // Four hex digits, a space and the NUL take 6 of the 8 bytes, and a char16_t never needs more
    // than four digits.
    char        buffer[8];
    for (char16_t u : units) {
        std::snprintf(buffer, sizeof buffer, "%04X ", unsigned(u));
        text += buffer;
    }
    return text;
}

std::string hexBytes(std::string_view bytes)
{
    std::string text;
    char        buffer[8];
    for (char c : bytes) {
        // The cast to uint8_t comes first because char may be signed: 0xC3 would otherwise widen
        // to FFFFFFC3 and no longer print as two digits.
        std::snprintf(buffer, sizeof buffer, "%02X ", unsigned(uint8_t(c)));
        text += buffer;
    }
    return text;
}

TEST(CharConvertUtf16Test, Utf8ToUtf16ReplacesEachInvalidSequenceByOneMark)
{
    using namespace std::string_view_literals;
    // The sv literals carry their length, which lets "a\0b" keep its embedded NUL. Literals such
    // as "\xBF" "a" are split because a hex escape takes every hex digit that follows, so an
    // unsplit 'a' would become part of the number.
    struct Case {
        // The row's own source line, printed on failure, since the assertions in the loop below
        // share one location for every row.
        int              line;
        std::string_view utf8;
        std::u16string   expected;
        int              status;
    } cases[] = {
        {__LINE__, ""sv,                         u"",               0},
        {__LINE__, "abc"sv,                      u"abc",            0},
        {__LINE__, "\xC3\xA9"sv,                 u"\u00E9",         0},
        {__LINE__, "\xDF\xBF"sv,                 u"\u07FF",         0},
        {__LINE__, "\xE0\xA0\x80"sv,             u"\u0800",         0},
        {__LINE__, "\xEF\xBF\xBF"sv,             u"\uFFFF",         0},
        {__LINE__, "\xF0\x9F\x98\x80"sv,         u"\xD83D\xDE00",   0},
        {__LINE__, "\xF0\x90\x80\x80"sv,         u"\xD800\xDC00",   0},
        {__LINE__, "\xF4\x8F\xBF\xBF"sv,         u"\xDBFF\xDFFF",   0},
        {__LINE__, "a\0b"sv,      std::u16string(u"a\0b", 3),      0},
        // overlong forms
        {__LINE__, "\xC0\x80"sv,                 u"?",              1},
        {__LINE__, "\xC1\xBF"sv,                 u"?",              1},
        {__LINE__, "\xE0\x9F\xBF"sv,             u"?",              1},
        {__LINE__, "\xF0\x8F\xBF\xBF"sv,         u"?",              1},
        // surrogate values and values above 10FFFF
        {__LINE__, "\xED\xA0\x80"sv,             u"?",              1},
        {__LINE__, "\xED\xBF\xBF"sv,             u"?",              1},
        {__LINE__, "\xF4\x90\x80\x80"sv,         u"?",              1},
        {__LINE__, "\xF7\xBF\xBF\xBF"sv,         u"?",              1},
        // stray continuation bytes and leads F8-FF: the lead and up to four
        // following continuation bytes are one error
        {__LINE__, "\x80"sv,                     u"?",              1},
        {__LINE__, "\x80\x80\x80\x80\x80"sv,     u"?",              1},
        {__LINE__, "\x80\x80\x80\x80\x80\x80"sv, u"??",             1},
        {__LINE__, "\xBF" "a"sv,                 u"?a",             1},
        {__LINE__, "\xF8\x88\x80\x80\x80" "a"sv, u"?a",             1},
        {__LINE__, "\xFF\xFE"sv,                 u"??",             1},
        // sequences cut short by another byte or by the end
        {__LINE__, "\xE2\x82" "A"sv,             u"?A",             1},
        {__LINE__, "\xE2\x82"sv,                 u"?",              1},
        {__LINE__, "\xC3"sv,                     u"?",              1},
        {__LINE__, "\xC3\xC3\xA9"sv,             u"?\u00E9",        1},
        {__LINE__, "\xF0\x9F\x98" "x"sv,         u"?x",             1},
        {__LINE__, "x\xC0\x80y\xF0\x9F\x98\x80"sv, u"x?y\xD83D\xDE00", 1},
    };
    for (const Case &c : cases) {
        std::u16string result = u"old content";
        EXPECT_EQ(c.status, Conv::utf8ToUtf16(&result, c.utf8))
            << "line " << c.line;
        EXPECT_EQ(c.expected, result) << "line " << c.line << ": got "
                                      << hex(result);
        // The length function must count replacements and pairs just as the conversion does. The
        // last row gives x, ?, y and a surrogate pair, which is 5 units, so 6 with the NUL.
        EXPECT_EQ(c.expected.size() + 1, Conv::utf16BufferLength(c.utf8))
            << "line " << c.line;
    }
}

TEST(CharConvertUtf16Test, Utf16ToUtf8ReplacesLoneSurrogates)
{
    // The row with an embedded NUL builds both strings with an explicit length of 3, because
    // construction from a bare literal would end at the NUL. In the last row the first D83D is
    // followed by another high surrogate and so is lone, while the second pairs with DE00.
    struct Case {
        int              line;
        std::u16string   utf16;
        std::string      expected;
        int              status;
    } cases[] = {
        {__LINE__, u"",                   "",                   0},
        {__LINE__, u"abc",                "abc",                0},
        {__LINE__, u"\u00E9",             "\xC3\xA9",           0},
        {__LINE__, u"\u07FF\u0800",       "\xDF\xBF\xE0\xA0\x80", 0},
        {__LINE__, u"\uFFFF",             "\xEF\xBF\xBF",       0},
        {__LINE__, u"\xD83D\xDE00",       "\xF0\x9F\x98\x80",   0},
        {__LINE__, u"\xDBFF\xDFFF",       "\xF4\x8F\xBF\xBF",   0},
        {__LINE__, std::u16string(u"a\0b", 3), std::string("a\0b", 3), 0},
        {__LINE__, u"\xDC00",             "?",                  1},
        {__LINE__, u"\xD800",             "?",                  1},
        {__LINE__, u"\xD800" u"A",        "?A",                 1},
        {__LINE__, u"\xDE00\xD83D",       "??",                 1},
        {__LINE__, u"\xD83D\xD83D\xDE00", "?\xF0\x9F\x98\x80",  1},
    };
    for (const Case &c : cases) {
        std::string result = "old content";
        EXPECT_EQ(c.status, Conv::utf16ToUtf8(&result, c.utf16))
            << "line " << c.line;
        EXPECT_EQ(c.expected, result) << "line " << c.line << ": got "
                                      << hexBytes(result);
        // Sizes are in bytes here: D83D D83D DE00 becomes one '?' and a 4-byte character, so the
        // expected length is 5 + 1 = 6.
        EXPECT_EQ(c.expected.size() + 1, Conv::utf8BufferLength(c.utf16))
            << "line " << c.line;
    }
}

TEST(CharConvertUtf16Test, ErrorByteOfTheUtf16Direction)
{
    const std::u16string text = u"a\xDC00" u"b";
    std::string          result;
    EXPECT_EQ(1, Conv::utf16ToUtf8(&result, text, '#'));
    EXPECT_EQ("a#b", result);
    // Dropping the surrogate leaves no trace in the text, so the status of 1 is the sole sign that
    // the input was invalid.
    EXPECT_EQ(1, Conv::utf16ToUtf8(&result, text, 0));   // 0: dropped
    EXPECT_EQ("ab", result);
    // The length depends on the error byte, so a caller must pass the same one to both functions:
    // a, b and the NUL make 3 here, while the default '?' would make 4.
    EXPECT_EQ(3u, Conv::utf8BufferLength(text, 0));
}

TEST(CharConvertUtf16Test, NulTerminatedInputEndsAtItsFirstNul)
{
    std::u16string wide;
    // A plain literal converts to string_view through a pointer, which measures up to the first
    // NUL. The sv literals of the first table go in whole instead.
    EXPECT_EQ(0, Conv::utf8ToUtf16(&wide, "ab\0cd"));
    EXPECT_EQ(u"ab", wide);

    const char16_t units[] = {u'x', u'y', 0, u'z', 0};
    std::string    narrow;
    EXPECT_EQ(0, Conv::utf16ToUtf8(&narrow, units));
    EXPECT_EQ("xy", narrow);
}

TEST(CharConvertUtf16Test, StringFormsAllocateOnceFromTheStringsAllocator)
{
    kyrma::TestAllocator ta;
    // 400 characters are far beyond what a string stores inside itself, so the conversions below
    // have to go to the allocator.
    const std::string    utf8(400, 'a');
    {
        std::pmr::u16string wide(&ta);
        EXPECT_EQ(0, Conv::utf8ToUtf16(&wide, utf8 + "\xF0\x9F\x98\x80"));
        // 400 units for the letters and 2 for the surrogate pair.
        EXPECT_EQ(402u, wide.size());
        // A single allocation means the final size was known before writing; growing step by step
        // to 402 units would take several.
        EXPECT_EQ(1, ta.numAllocations());

        std::pmr::string narrow(&ta);
        EXPECT_EQ(0, Conv::utf16ToUtf8(&narrow, wide));
        EXPECT_EQ(utf8 + "\xF0\x9F\x98\x80", std::string_view(narrow));
        // One block for `wide` and one for `narrow`, both still alive at this point.
        EXPECT_EQ(2, ta.numAllocations());
    }
    // Checked after the inner scope has ended, because the strings give their blocks back in their
    // destructors.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(CharConvertUtf16Test, Utf16ToUtf8BufferFormWritesOnlyWhatFits)
{
    // U+00E9 needs 2 bytes and the NUL, so capacity 3 succeeds and 2 leaves just the NUL with no
    // unit read. With DC00 before it and capacity 3, '?' fits but the next character would bring
    // the total to 4, so the status is 1 + 2 = 3 and one unit is read.
    struct Case {
        int            line;
        std::u16string utf16;
        std::size_t    capacity;
        int            status;
        std::string    expected;      // written bytes, NUL included
        std::size_t    unitsRead;
    } cases[] = {
        {__LINE__, u"\u00E9",          3, 0, std::string("\xC3\xA9\0", 3), 2},
        {__LINE__, u"\u00E9",          2, 2, std::string("\0", 1),        0},
        {__LINE__, u"\u00E9",          1, 2, std::string("\0", 1),        0},
        {__LINE__, u"ab",              2, 2, std::string("a\0", 2),       1},
        {__LINE__, u"\xD83D\xDE00",    4, 2, std::string("\0", 1),        0},
        {__LINE__, u"\xD83D\xDE00",    5, 0,
                                std::string("\xF0\x9F\x98\x80\0", 5),     3},
        {__LINE__, u"\xDC00\u00E9",    3, 3, std::string("?\0", 2),       1},
        {__LINE__, u"\xDC00\u00E9",    9, 1, std::string("?\xC3\xA9\0", 4), 3},
        {__LINE__, u"",                1, 0, std::string("\0", 1),        1},
    };
    for (const Case &c : cases) {
        char        buffer[16];
        // 99 matches no expected count, so a count that the call leaves unset shows up as a
        // failure.
        std::size_t written = 99;
        std::size_t read    = 99;
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(c.status, Conv::utf16ToUtf8(buffer, c.capacity, c.utf16,
                                              &written, &read))
            << "line " << c.line;
        EXPECT_EQ(c.expected, std::string(buffer, written))
            << "line " << c.line;
        EXPECT_EQ(c.unitsRead, read) << "line " << c.line;
        // The byte just past the stated capacity must keep its fill value. The largest capacity is
        // 9, so this index stays inside the 16-byte buffer.
        EXPECT_EQ('#', buffer[c.capacity]) << "line " << c.line;
    }

    char        buffer[1] = {'#'};
    std::size_t written   = 99;
    std::size_t read      = 99;
    // With capacity 0 there is no room even for the NUL, so the buffer must stay untouched while
    // both counts are still set to 0.
    EXPECT_EQ(2, Conv::utf16ToUtf8(buffer, 0, u"a", &written, &read));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(0u, read);
    EXPECT_EQ('#', buffer[0]);
}

TEST(CharConvertUtf16Test, Utf8ToUtf16BufferFormWritesOnlyWhatFits)
{
    char16_t    buffer[8];
    std::size_t written;
    std::size_t read;
    const char *smiley = "\xF0\x9F\x98\x80" "a";

    // The pair needs 2 units plus the NUL. Capacity 2 could hold one half, but a pair is never
    // split, so nothing is consumed and the NUL alone is written.
    EXPECT_EQ(2, Conv::utf8ToUtf16(buffer, 2, smiley, &written, &read));
    EXPECT_EQ(1u, written);
    EXPECT_EQ(0u, read);
    EXPECT_EQ(0, buffer[0]);

    // Now the pair and the NUL fit exactly. The 'a' does not, so the 4 bytes read carry no extra 1
    // for the end.
    EXPECT_EQ(2, Conv::utf8ToUtf16(buffer, 3, smiley, &written, &read));
    EXPECT_EQ(3u, written);
    EXPECT_EQ(4u, read);
    EXPECT_EQ(std::u16string(u"\xD83D\xDE00"), std::u16string(buffer));

    EXPECT_EQ(0, Conv::utf8ToUtf16(buffer, 4, smiley, &written, &read));
    EXPECT_EQ(4u, written);
    EXPECT_EQ(6u, read);   // 5 bytes and the end

    // Both status bits at once: the stray 0x80 becomes '?', which with the NUL fills the buffer,
    // and the 'a' is left over.
    EXPECT_EQ(3, Conv::utf8ToUtf16(buffer, 2, "\x80" "ab", &written, &read));
    EXPECT_EQ(std::u16string(u"?"), std::u16string(buffer));
    EXPECT_EQ(2, Conv::utf8ToUtf16(buffer, 0, "a", &written, &read));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(0u, read);
}

TEST(CharConvertUtf16Test, EveryCodePointSurvivesTheRoundTrip)
{
    std::u32string all;
    // Starts at 1 because the UTF-32 input ends at its first 0. Surrogate values are left out
    // since they have no valid UTF-8 form and would turn into '?'.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF) {
            all += c;
        }
    }
    std::string utf8;
    ASSERT_EQ(0, Conv::convertUtf32ToUtf8(&utf8, all.c_str()));
    // Counting characters with a separate utility keeps an error shared by both conversion
    // directions from passing unnoticed.
    EXPECT_EQ(std::ptrdiff_t(all.size()),
              kemb::Utf8Util::numCharactersIfValid(nullptr, utf8));

    std::u16string utf16;
    ASSERT_EQ(0, Conv::utf8ToUtf16(&utf16, utf8));
    // The 0x100000 code points from 10000 to 10FFFF take two units, the others one, hence one
    // extra unit for each of the former.
    EXPECT_EQ(all.size() + 0x100000, utf16.size());   // pairs above FFFF

    std::string back;
    ASSERT_EQ(0, Conv::utf16ToUtf8(&back, utf16));
    // Compared as a bool so that a mismatch does not print two strings of more than 4 MB.
    EXPECT_TRUE(back == utf8);
}

TEST(CharConvertUtf16Test, Utf32ToUtf8MarksValuesWithoutAnEncoding)
{
    std::string result = "old";
    EXPECT_EQ(0, Conv::convertUtf32ToUtf8(&result, U"a\u00E9\u20AC\U0001F600"));
    EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", result);

    // Three values have no encoding: a surrogate, the first value above 10FFFF and the largest
    // 32-bit value. Each yields its own '?', even when two are adjacent, and the closing 0 ends
    // the input.
    const char32_t invalid[] = {U'a', 0xD800, U'b', 0x110000, 0xFFFFFFFF, 0};
    EXPECT_EQ(1, Conv::convertUtf32ToUtf8(&result, invalid));
    EXPECT_EQ("a?b??", result);

    EXPECT_EQ(0, Conv::convertUtf32ToUtf8(&result, U""));
    EXPECT_EQ("", result);

    kyrma::TestAllocator ta;
    std::pmr::string     text(&ta);
    // The temporary u32string lives until the end of the full expression, so its c_str() stays
    // valid during the call. 100 euro signs at 3 bytes make 300.
    EXPECT_EQ(0, Conv::convertUtf32ToUtf8(&text,
                                          std::u32string(100, U'\u20AC')
                                                                 .c_str()));
    EXPECT_EQ(300u, text.size());
    EXPECT_EQ(1, ta.numAllocations());   // sized once, exactly
}

TEST(CharConvertUtf16Test, UnitByUnitAppendEncodesSurrogateHalvesAlone)
{
    // The initial "<" must survive, since this function appends where the others replace.
    std::string result = "<";
    std::size_t count  = 0;
    Conv::appendUtf16UnitsAsUtf8(&result, u"a\u00E9\u20AC\xD83D\xDE00",
                                 &count);
    // The halves are encoded separately: D83D gives ED A0 BD and DE00 gives ED B8 80, six bytes
    // instead of the four of a paired character. A strict UTF-8 decoder rejects such text.
    EXPECT_EQ("<a\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80", result);
    EXPECT_EQ(6u, count);

    // Longer than the staging buffer.
    std::u16string euros(700, u'\u20AC');
    std::string    expected;
    for (int i = 0; i < 700; ++i) {
        expected += "\xE2\x82\xAC";
    }
    std::pmr::string pmrResult;
    Conv::appendUtf16UnitsAsUtf8(&pmrResult, euros.c_str());
    EXPECT_EQ(expected, std::string(pmrResult));

    // `count` still holds 6 from the first call, so the 1 proves that it is written for empty
    // input too.
    Conv::appendUtf16UnitsAsUtf8(&result, u"", &count);
    EXPECT_EQ(1u, count);
}

}  // close unnamed namespace
