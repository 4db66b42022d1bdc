#include <kemt_iso8601util.h>

#include <kemt_iso8601configuration.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using kemt::Iso8601Configuration;
using kemt::Iso8601Util;

// ---------------------------------------------------------------------------
// Field writers and readers

TEST(Iso8601UtilFieldsTest, WriteDigitsKeepsTheLastDigitsZeroPadded)
{
    char buffer[8];
    Iso8601Util::writeDigits(buffer, 7, 4);
    EXPECT_EQ("0007", std::string(buffer, 4));
    Iso8601Util::writeDigits(buffer, 123456, 3);
    EXPECT_EQ("456", std::string(buffer, 3));
    Iso8601Util::writeDigits(buffer, 0, 2);
    EXPECT_EQ("00", std::string(buffer, 2));
}

TEST(Iso8601UtilFieldsTest, GenerateTimezoneOffset)
{
    struct { int offset; unsigned flags; const char *text; } cases[] = {
        {0, 0, "+00:00"},
        {0, 32, "Z"},
        {0, 8, "+0000"},
        {0, 40, "Z"},
        {60, 32, "+01:00"},
        {-330, 0, "-05:30"},
        {-330, 8, "-0530"},
        {845, 0, "+14:05"},
        {-1439, 0, "-23:59"},
    };
    for (const auto &c : cases) {
        char      buffer[Iso8601Util::k_MAX_STRLEN];
        const int n = Iso8601Util::generateTimezoneOffset(
            buffer, c.offset, Iso8601Configuration(c.flags));
        EXPECT_EQ(c.text, std::string(buffer, n))
            << c.offset << " flags " << c.flags;
    }
}

TEST(Iso8601UtilFieldsTest, ParseFixedDigits)
{
    const char  text[] = "20x9";
    int         value  = -5;
    const char *next   = nullptr;
    EXPECT_EQ(0, Iso8601Util::parseFixedDigits(&value, &next, text, text + 2));
    EXPECT_EQ(20, value);
    EXPECT_EQ(text + 2, next);

    value = -5;
    next  = nullptr;
    EXPECT_EQ(-1, Iso8601Util::parseFixedDigits(&value, &next, text, text + 3));
    EXPECT_EQ(-5, value);
    EXPECT_EQ(nullptr, next);

    EXPECT_EQ(0, Iso8601Util::parseFixedDigits(&value, &next, text, text));
    EXPECT_EQ(0, value);

    const char other[] = "0:";
    EXPECT_EQ(-1, Iso8601Util::parseFixedDigits(&value, &next, other + 1,
                                                other + 2));
    const char slash[] = "/";  // the character below '0'
    EXPECT_EQ(-1, Iso8601Util::parseFixedDigits(&value, &next, slash,
                                                slash + 1));
}

TEST(Iso8601UtilFieldsTest, ParseDateFields)
{
    struct { const char *text; int rc; int y, m, d; } cases[] = {
        {"2020-02-29", 0, 2020, 2, 29},
        {"0000-99-99", 0, 0, 99, 99},            // no range check here
        {"2020-02-29T", 0, 2020, 2, 29},
        {"2020/02/29", -1, 0, 0, 0},
        {"2020-2-290", -1, 0, 0, 0},
        {"202a-02-29", -1, 0, 0, 0},
        {"2020-02-2x", -1, 0, 0, 0},
        {"+020-02-29", -1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        int         y = -1, m = -1, d = -1;
        const char *next = nullptr;
        const char *end  = c.text + std::strlen(c.text);
        EXPECT_EQ(c.rc, Iso8601Util::parseDateFields(&y, &m, &d, &next,
                                                     c.text, end))
            << c.text;
        if (0 == c.rc) {
            EXPECT_EQ(c.y, y) << c.text;
            EXPECT_EQ(c.m, m) << c.text;
            EXPECT_EQ(c.d, d) << c.text;
            EXPECT_EQ(c.text + 10, next) << c.text;
        }
        else {
            EXPECT_EQ(-1, y) << c.text;
            EXPECT_EQ(nullptr, next) << c.text;
        }
    }
}

TEST(Iso8601UtilFieldsTest, ParseFractionalSecondRoundsFromTheSeventhDigit)
{
    struct { const char *text; int rc; int ms, us; int consumed; } cases[] = {
        {"5", 0, 500, 0, 1},
        {"789999", 0, 789, 999, 6},
        {"0000004", 0, 0, 0, 7},                  // 0.4 us rounds down
        {"0000005", 0, 0, 1, 7},                  // 0.5 us rounds up
        {"1234565", 0, 123, 457, 7},
        {"12345649999", 0, 123, 456, 11},         // only 7 digits count
        {"9999995", 0, 1000, 0, 7},               // a whole second
        {"9999994", 0, 999, 999, 7},
        {"25Z", 0, 250, 0, 2},
        {"", -1, 0, 0, 0},
        {"Z", -1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        int         ms = -1, us = -1;
        const char *next = nullptr;
        const char *end  = c.text + std::strlen(c.text);
        EXPECT_EQ(c.rc, Iso8601Util::parseFractionalSecond(&ms, &us, &next,
                                                           c.text, end))
            << c.text;
        if (0 == c.rc) {
            EXPECT_EQ(c.ms, ms) << c.text;
            EXPECT_EQ(c.us, us) << c.text;
            EXPECT_EQ(c.text + c.consumed, next) << c.text;
        }
        else {
            EXPECT_EQ(-1, ms) << c.text;
        }
    }
}

TEST(Iso8601UtilFieldsTest, ParseFractionalSecondStopsAtTheEnd)
{
    const char text[] = "123456789";
    int         ms, us;
    const char *next;
    ASSERT_EQ(0, Iso8601Util::parseFractionalSecond(&ms, &us, &next, text,
                                                    text + 2));
    EXPECT_EQ(120, ms);
    EXPECT_EQ(0, us);
    EXPECT_EQ(text + 2, next);
}

TEST(Iso8601UtilFieldsTest, ParseTimeFields)
{
    struct {
        const char *text;
        int         rc;
        int         h, m, s, ms, us;
        bool        leap;
        int         consumed;
    } cases[] = {
        {"12:34:56", 0, 12, 34, 56, 0, 0, false, 8},
        {"12:34:56.789", 0, 12, 34, 56, 789, 0, false, 12},
        {"12:34:56,789123Z", 0, 12, 34, 56, 789, 123, false, 15},
        {"23:59:60", 0, 23, 59, 59, 0, 0, true, 8},
        {"24:00:00", 0, 24, 0, 0, 0, 0, false, 8},
        {"99:99:99", 0, 99, 99, 99, 0, 0, false, 8},   // ranges are the caller's
        {"12:00:00.9999995", 0, 12, 0, 0, 1000, 0, false, 16},
        {"12:34:56+01:00", 0, 12, 34, 56, 0, 0, false, 8},
        {"12:34:56.", -1, 0, 0, 0, 0, 0, false, 0},
        {"12:34:56.Z", -1, 0, 0, 0, 0, 0, false, 0},
        {"12-34-56", -1, 0, 0, 0, 0, 0, false, 0},
        {"12:3:456", -1, 0, 0, 0, 0, 0, false, 0},
        {"1a:34:56", -1, 0, 0, 0, 0, 0, false, 0},
    };
    for (const auto &c : cases) {
        int         h = -1, m = -1, s = -1, ms = -1, us = -1;
        bool        leap = false;
        const char *next = nullptr;
        const char *end  = c.text + std::strlen(c.text);
        EXPECT_EQ(c.rc, Iso8601Util::parseTimeFields(&h, &m, &s, &ms, &us,
                                                     &leap, &next, c.text,
                                                     end))
            << c.text;
        if (0 == c.rc) {
            EXPECT_EQ(c.h, h) << c.text;
            EXPECT_EQ(c.m, m) << c.text;
            EXPECT_EQ(c.s, s) << c.text;
            EXPECT_EQ(c.ms, ms) << c.text;
            EXPECT_EQ(c.us, us) << c.text;
            EXPECT_EQ(c.leap, leap) << c.text;
            EXPECT_EQ(c.text + c.consumed, next) << c.text;
        }
        else {
            EXPECT_EQ(-1, h) << c.text;
            EXPECT_EQ(nullptr, next) << c.text;
        }
    }
}

TEST(Iso8601UtilFieldsTest, ParseZoneDesignator)
{
    struct { const char *text; int rc; int offset; int consumed; } cases[] = {
        {"Z", 0, 0, 1},
        {"z", 0, 0, 1},
        {"Zx", 0, 0, 1},
        {"+00:00", 0, 0, 6},
        {"+01:00", 0, 60, 6},
        {"-05:30", 0, -330, 6},
        {"-0530", 0, -330, 5},
        {"+23:59", 0, 1439, 6},
        {"+2359x", 0, 1439, 5},
        {"+24:00", -1, 0, 0},
        {"+12:60", -1, 0, 0},
        {"+01", -1, 0, 0},
        {"+01:", -1, 0, 0},
        {"+01:0", -1, 0, 0},
        {"+1:00", -1, 0, 0},
        {"01:00", -1, 0, 0},
        {"", -1, 0, 0},
        {"+0a:00", -1, 0, 0},
    };
    for (const auto &c : cases) {
        int         offset = 12345;
        const char *next   = nullptr;
        const char *end    = c.text + std::strlen(c.text);
        EXPECT_EQ(c.rc, Iso8601Util::parseZoneDesignator(&offset, &next,
                                                         c.text, end))
            << c.text;
        EXPECT_EQ(0 == c.rc ? c.offset : 12345, offset) << c.text;
        EXPECT_EQ(0 == c.rc ? c.text + c.consumed : nullptr, next) << c.text;
    }
}

}  // namespace
