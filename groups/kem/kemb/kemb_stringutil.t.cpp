/*
 * Runs the string helpers over tables of inputs and compares the outcome with literal results.
 * Where a helper has overloads for C strings, ranges and string views, the same row goes through
 * several of them, so the overloads are held to one answer. Table texts are `sv` literals, whose
 * length and not a NUL ends them; a test that needs a terminated or writable text makes its own
 * copy first.
 */
#include <kemb_stringutil.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

typedef kemb::StringUtil StringTool;
using namespace std::string_view_literals;

// Reduces a comparison result to -1, 0 or 1, so that a check using it depends on the sign alone
// and not on the magnitude.
int sign(int value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

TEST(StringUtilTest, CaselessEqualityFoldsAsciiLettersOnly)
{
    // The punctuation and high-byte rows pair bytes that differ only in bit 0x20, as 'A' and 'a'
    // do: '@' is 0x40 and '`' is 0x60, 0xC9 and 0xE9 likewise. A fold that set this bit without
    // checking for a letter would call them equal.
    struct Case {
        // Taken from `__LINE__` in the row itself, so a failure message leads to the row and not
        // just to the shared loop.
        int              line;
        std::string_view lhs;
        std::string_view rhs;
        bool             equal;
    } cases[] = {
        {__LINE__, ""sv,               ""sv,               true},
        {__LINE__, "Content-Length"sv, "content-length"sv, true},
        {__LINE__, "ABC"sv,            "abc"sv,            true},
        {__LINE__, "abc"sv,            "abd"sv,            false},
        {__LINE__, "abc"sv,            "ab"sv,             false},
        {__LINE__, "@[`{"sv,           "@[`{"sv,           true},
        {__LINE__, "@"sv,              "`"sv,              false},
        {__LINE__, "["sv,              "{"sv,              false},
        {__LINE__, "\xC3\x89"sv,       "\xC3\xA9"sv,       false},  // É é
        {__LINE__, "\xC9"sv,           "\xE9"sv,           false},
    };
    for (const Case &c : cases) {
        // A string view promises no terminator, so the C string overloads get theirs from these
        // copies.
        const std::string lhs(c.lhs);
        const std::string rhs(c.rhs);
        EXPECT_EQ(c.equal, StringTool::areEqualCaseless(lhs.c_str(), rhs.c_str()))
            << "line " << c.line;
        EXPECT_EQ(c.equal, StringTool::areEqualCaseless(lhs.c_str(), rhs.data(),
                                                  rhs.size()))
            << "line " << c.line;
        EXPECT_EQ(c.equal, StringTool::areEqualCaseless(lhs.data(), lhs.size(),
                                                  rhs.data(), rhs.size()))
            << "line " << c.line;
        EXPECT_EQ(c.equal, StringTool::areEqualCaseless(c.lhs, c.rhs))
            << "line " << c.line;
    }
}

TEST(StringUtilTest, CaselessEqualityOfACStringAndARangeWithANul)
{
    // The C string has length 2 and the range length 3. The first two characters match, so only
    // the extra NUL, counted as an ordinary byte, makes them unequal.
    EXPECT_FALSE(StringTool::areEqualCaseless("ab", "AB\0", 3));
    EXPECT_FALSE(StringTool::areEqualCaseless("ab", "A\0", 2));
    // Only the first two bytes of "ABCD" belong to the range; 'C' must not be looked at. With the
    // same range, "abc" in the next check is one character too long.
    EXPECT_TRUE(StringTool::areEqualCaseless("ab", "ABCD", 2));
    EXPECT_FALSE(StringTool::areEqualCaseless("abc", "ABCD", 2));
    // A range of length 0 equals the empty C string whatever byte its pointer refers to.
    EXPECT_TRUE(StringTool::areEqualCaseless("", "x", 0));
}

TEST(StringUtilTest, ThreeWayComparisonsByTable)
{
    // Each row has two expected results because the tables disagree about the characters between
    // 'Z' and 'a'. For "[" (0x5B) against "z", the lower-case table compares with 0x7A and gives
    // -1, while the upper-case table compares with 0x5A and gives 1.
    struct Case {
        int              line;
        std::string_view lhs;
        std::string_view rhs;
        int              lower;   // through the lower-case table
        int              upper;   // through the upper-case table
    } cases[] = {
        {__LINE__, ""sv,      ""sv,      0,  0},
        {__LINE__, "abc"sv,   "ABC"sv,   0,  0},
        {__LINE__, "ab"sv,    "ABC"sv,  -1, -1},   // a prefix is less
        {__LINE__, "abc"sv,   "AB"sv,    1,  1},
        {__LINE__, "Apple"sv, "banana"sv, -1, -1},
        {__LINE__, "_"sv,     "a"sv,    -1,  1},   // 0x5F vs 'a' / 'A'
        {__LINE__, "_"sv,     "A"sv,    -1,  1},
        {__LINE__, "["sv,     "z"sv,    -1,  1},
        {__LINE__, "`"sv,     "Z"sv,    -1,  1},   // 0x60 vs 0x7A / 0x5A
        {__LINE__, "\xE9"sv,  "z"sv,     1,  1},   // bytes are unsigned
        {__LINE__, "a\0b"sv,  "a\0c"sv, -1, -1},   // ranges hold NULs
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.lower, StringTool::lowerCaseCmp(c.lhs.data(), c.lhs.size(),
                                              c.rhs.data(), c.rhs.size()))
            << "line " << c.line;
        EXPECT_EQ(c.upper, StringTool::upperCaseCmp(c.lhs.data(), c.lhs.size(),
                                              c.rhs.data(), c.rhs.size()))
            << "line " << c.line;
        EXPECT_EQ(c.lower, StringTool::lowerCaseCompare(c.lhs, c.rhs))
            << "line " << c.line;
        // Swapping the operands must flip the sign and leave 0 alone; `std::sort` relies on this
        // kind of consistency in a comparator.
        EXPECT_EQ(-c.lower, StringTool::lowerCaseCompare(c.rhs, c.lhs))
            << "line " << c.line;
        // As a C string, "a\0b" would end after the 'a'. Both texts of that row would then compare
        // as equal instead of giving -1, so the row is kept to the overloads that take two
        // lengths.
        if (c.lhs.find('\0') == std::string_view::npos) {
            const std::string lhs(c.lhs);
            const std::string rhs(c.rhs);
            // Only the sign is checked for this function, whereas the other comparisons must
            // return exactly -1, 0 or 1.
            EXPECT_EQ(c.lower, sign(StringTool::lowerCaseCmpCString(lhs.c_str(),
                                                              rhs.c_str())))
                << "line " << c.line;
            EXPECT_EQ(c.lower, StringTool::lowerCaseCmp(lhs.c_str(), rhs.data(),
                                                  rhs.size()))
                << "line " << c.line;
            EXPECT_EQ(c.upper, StringTool::upperCaseCmp(lhs.c_str(), rhs.data(),
                                                  rhs.size()))
                << "line " << c.line;
        }
    }
}

TEST(StringUtilTest, Search)
{
    const std::string_view text = "Hello, World; hello"sv;
    // The search is exact, so it passes over "Hello" at offset 0 and finds the lower-case word at
    // offset 14. The caseless search below stops at offset 0 for the same word.
    EXPECT_EQ(text.data() + 14, StringTool::strstr(text, "hello"));
    EXPECT_EQ(nullptr, StringTool::strstr(text, "HELLO"));
    EXPECT_EQ(text.data(), StringTool::strstr(text, ""));
    EXPECT_EQ(nullptr, StringTool::strstr("ab", "abc"));

    EXPECT_EQ(text.data(), StringTool::strstrCaseless(text, "HELLO"));
    EXPECT_EQ(text.data() + 7, StringTool::strstrCaseless(text, "wORLD"));
    // The view starts at 'e', which hides the first "Hello". The result still points into the
    // original buffer, hence offset 14 from `text.data()` and not 13.
    EXPECT_EQ(text.data() + 14, StringTool::strstrCaseless(text.substr(1),
                                                     "HELLO"));
    // Both offsets 4 and 8 hold an 'o'; the first one must be returned.
    EXPECT_EQ(text.data() + 4, StringTool::strstrCaseless(text, "O"));
    EXPECT_EQ(text.data(), StringTool::strstrCaseless(text, ""));
    EXPECT_EQ(nullptr, StringTool::strstrCaseless(text, "worlds"));
    EXPECT_EQ(nullptr, StringTool::strstrCaseless("ab", "abc"));
    EXPECT_EQ(nullptr, StringTool::strstrCaseless("a_b", "A@B"));

    // Only the given range is searched, not up to a NUL.
    const char buffer[] = "abcXYZ";
    // The view covers "abcXY". A match at offset 3 would need the 'Z' that lies just behind the
    // view, so the answer is null.
    EXPECT_EQ(nullptr, StringTool::strstrCaseless(std::string_view(buffer, 5),
                                            "xyz"));
    // Here the array converts to a view up to its NUL, which takes in the 'Z', and the match is
    // found.
    EXPECT_EQ(buffer + 3, StringTool::strstrCaseless(buffer, "xyz"));
}

TEST(StringUtilTest, ToLowerInPlace)
{
    // An array and not a pointer to a literal, since the function writes into the text. The
    // brackets, the underscore and 0xC9 lie outside 'A'-'Z' and must come back unchanged.
    char text[] = "MiXeD 123 [_] \xC9";
    StringTool::toLower(text);
    EXPECT_STREQ("mixed 123 [_] \xC9", text);
}

TEST(StringUtilTest, TrimInPlaceAndOfARange)
{
    struct Case {
        int              line;
        std::string_view text;
        std::string_view trimmed;
    } cases[] = {
        {__LINE__, ""sv,                       ""sv},
        {__LINE__, " \t\n\v\f\r"sv,            ""sv},
        {__LINE__, "abc"sv,                    "abc"sv},
        {__LINE__, "  a b  "sv,                "a b"sv},
        {__LINE__, "\r\nline\r\n"sv,           "line"sv},
        {__LINE__, "\x08x\x0E"sv,              "\x08x\x0E"sv},  // 8, 14 stay
        {__LINE__, "\xA0x\xA0"sv,              "\xA0x\xA0"sv},
    };
    for (const Case &c : cases) {
        // Must hold the longest row plus the NUL added below, so a row may have at most 31 bytes.
        char buffer[32];
        std::memcpy(buffer, c.text.data(), c.text.size());
        buffer[c.text.size()] = 0;
        StringTool::trim(buffer);
        EXPECT_EQ(c.trimmed, std::string_view(buffer)) << "line " << c.line;

        // The range overload moves only the two pointers, so it can work on the literal itself
        // where the C string overload needed a writable copy.
        const char *begin = c.text.data();
        const char *end   = begin + c.text.size();
        StringTool::trim(begin, end);
        EXPECT_EQ(c.trimmed, std::string_view(begin, end - begin))
            << "line " << c.line;
        if (c.trimmed.empty()) {
            EXPECT_EQ(begin, end) << "line " << c.line;
        }
    }
    char  text[] = " x ";
    // A `char *` does not bind to a `const char *&` parameter, so this call reaches the overload
    // for writable text. `end` starts on the closing NUL, one past the last space, and finishes
    // one past the 'x'.
    char *begin  = text;
    char *end    = text + 3;
    StringTool::trim(begin, end);
    EXPECT_EQ(text + 1, begin);
    EXPECT_EQ(text + 2, end);
}

TEST(StringUtilTest, TranslateEscapesInPlace)
{
    // Raw literals hold the backslashes as typed; the expected texts use the compiler's own
    // escapes. Octal 101 is 65, 'A'. In `\400` the third digit would give 256, so `\40` (32, a
    // space) is taken and the '0' stays as text.
    struct Case {
        int              line;
        std::string_view text;
        std::string_view translated;
    } cases[] = {
        {__LINE__, ""sv,                        ""sv},
        {__LINE__, "plain"sv,                   "plain"sv},
        {__LINE__, R"(\a\b\f\n\r\t\v)"sv,       "\a\b\f\n\r\t\v"sv},
        {__LINE__, R"(\\ \' \" \?)"sv,          "\\ ' \" ?"sv},
        {__LINE__, R"(a\101b)"sv,               "aAb"sv},
        {__LINE__, R"(\0z)"sv,                  "\0z"sv},
        {__LINE__, R"(\1234)"sv,                "S4"sv},       // three digits at most
        {__LINE__, R"(\377)"sv,                 "\xFF"sv},
        {__LINE__, R"(\400)"sv,                 " 0"sv},       // \40, then '0'
        {__LINE__, R"(\8)"sv,                   R"(\8)"sv},
        {__LINE__, R"(\x41\x7)"sv,              "A\x07"sv},
        {__LINE__, R"(\x414)"sv,                "A4"sv},       // two digits at most
        {__LINE__, R"(\xg)"sv,                  R"(\xg)"sv},
        {__LINE__, R"(\q)"sv,                   R"(\q)"sv},
        {__LINE__, R"(end\)"sv,                 R"(end\)"sv},
        {__LINE__, R"(\\n)"sv,                  R"(\n)"sv},    // the escaped backslash only
        {__LINE__, "a long text past the short-string buffer\\t!"sv,
                   "a long text past the short-string buffer\t!"sv},
    };
    for (const Case &c : cases) {
        std::pmr::string text(c.text);
        StringTool::translateEscapes(&text);
        // Compares length and bytes, so the NUL made from `\0` counts as a character and the 'z'
        // after it is checked too.
        EXPECT_EQ(c.translated, text) << "line " << c.line;
    }
}

}  // close unnamed namespace
