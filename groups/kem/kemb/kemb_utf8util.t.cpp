#include <kemb_utf8util.h>

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;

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

}  // close unnamed namespace
