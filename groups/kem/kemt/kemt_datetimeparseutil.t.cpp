/*
 * Runs each parser over a table of texts and checks three things per row: the return code, the
 * value and the cursor offset. The result variable starts with a value that differs from the row's
 * expectation, so a failed parse that writes to it is noticed. Offsets in failing rows fix where
 * reading must stop, which callers can use to point at the faulty place.
 */
#include <kemt_datetimeparseutil.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

namespace {

using kemt::Date;
using kemt::Datetime;
using kemt::DatetimeParseUtil;
using kemt::Time;

TEST(DatetimeParseUtilTest, ParseDate)
{
    // A field that is out of range is consumed before it is refused, so "2016/13/01" stops at 7.
    // Dates that do not exist fail at 10, after all three fields; 1752/09/10 is among them because
    // September 1752 went from the 2nd to the 14th.
    struct { const char *input; int rc; Date date; int consumed; } cases[] = {
        {"2016/02/29", 0, Date(2016, 2, 29), 10},
        {"1/1/1", 0, Date(1, 1, 1), 5},
        {"9999/12/31 rest", 0, Date(9999, 12, 31), 10},
        {"2020/2/3x", 0, Date(2020, 2, 3), 8},
        {"0099/01/01", 0, Date(99, 1, 1), 10},
        {"2016/02/30", 1, Date(), 10},
        {"2015/02/29", 1, Date(), 10},
        {"1752/09/10", 1, Date(), 10},
        {"0/01/01", 1, Date(), 1},
        {"0000/01/01", 1, Date(), 4},
        {"20160/01/01", 1, Date(), 4},         // at most four year digits
        {"2016/00/01", 1, Date(), 7},
        {"2016/13/01", 1, Date(), 7},
        {"2016/01/32", 1, Date(), 10},         // not the 3rd with "2" left
        {"2016/01/00", 1, Date(), 10},
        {"2016-01-01", 1, Date(), 4},
        {"/01/01", 1, Date(), 0},
        {"", 1, Date(), 0},
    };
    for (const auto &c : cases) {
        // Starting from null, the cursor check also fails if the parser does not set it.
        const char *end  = nullptr;
        Date        date(1999, 9, 9);
        EXPECT_EQ(c.rc, DatetimeParseUtil::parseDate(&end, &date, c.input))
            << c.input;
        // On failure the starting date must still be there.
        EXPECT_EQ(0 == c.rc ? c.date : Date(1999, 9, 9), date) << c.input;
        EXPECT_EQ(c.input + c.consumed, end) << c.input;
    }
}

TEST(DatetimeParseUtilTest, ParseTime)
{
    // Time failures stop in different places: a two-digit field out of range puts the cursor back
    // on its start, a missing digit or separator leaves it where reading ended, and a misused hour
    // 24 leaves it after the complete time. "123:00" stops at 2 because the hour takes two digits
    // and the next character is not ':'.
    struct { const char *input; int rc; Time time; int consumed; } cases[] = {
        {"12:34", 0, Time(12, 34), 5},
        {"1:05", 0, Time(1, 5), 4},
        {"12:34:56", 0, Time(12, 34, 56), 8},
        {"12:34:56.5", 0, Time(12, 34, 56, 500), 10},
        {"12:34:56.000001", 0, Time(12, 34, 56, 0, 1), 15},
        {"12:34:56.1234567", 0, Time(12, 34, 56, 123, 456), 15},
        {"24:00", 0, Time(), 5},
        {"24:00:00.000000", 0, Time(), 15},
        {"00:00", 0, Time(0, 0), 5},
        {"23:59:59.999999", 0, Time(23, 59, 59, 999, 999), 15},
        {"12:34.5", 0, Time(12, 34), 5},       // no fraction without seconds
        {"24:01", 1, Time(), 5},
        {"24:00:00.1", 1, Time(), 10},
        {"25:00", 1, Time(), 0},               // back onto the hour
        {"99:00", 1, Time(), 0},
        {"12:60", 1, Time(), 3},               // back onto the minute
        {"12:34:60", 1, Time(), 6},            // back onto the second
        {"12:5", 1, Time(), 4},                // one minute digit
        {"12:345", 0, Time(12, 34), 5},
        {"12:34:5", 1, Time(), 7},
        {"12:34:", 1, Time(), 6},
        {"12:34:56.", 1, Time(), 9},
        {"12", 1, Time(), 2},
        {"123:00", 1, Time(), 2},
        {":00", 1, Time(), 0},
    };
    for (const auto &c : cases) {
        const char *end = nullptr;
        Time        time(7, 7);
        EXPECT_EQ(c.rc, DatetimeParseUtil::parseTime(&end, &time, c.input))
            << c.input;
        // The expected Time() in failing rows is only a filler; the comparison uses 7:07 there.
        EXPECT_EQ(0 == c.rc ? c.time : Time(7, 7), time) << c.input;
        EXPECT_EQ(c.input + c.consumed, end) << c.input;
    }
}

TEST(DatetimeParseUtilTest, ParseDatetime)
{
    // Offsets count from the start of the whole text, also when the time part fails: "2020/02/29
    // 24:30" stops at 16 and a missing time at 11, just after the separator. A wrong separator
    // leaves the cursor on it, at 10.
    struct { const char *input; int rc; Datetime datetime; int consumed; }
        cases[] = {
        {"2020/02/29 13:45", 0, Datetime(2020, 2, 29, 13, 45), 16},
        {"2020/02/29_13:45:07.25", 0,
         Datetime(2020, 2, 29, 13, 45, 7, 250), 22},
        {"2020/02/29_24:00", 0, Datetime(2020, 2, 29, 24, 0), 16},
        {"9999/12/31 23:59:59.999999", 0,
         Datetime(9999, 12, 31, 23, 59, 59, 999, 999), 26},
        {"2020/02/29T13:45", 1, Datetime(), 10},
        {"2020/02/30 13:45", 1, Datetime(), 10},
        {"2020/02/29 24:30", 1, Datetime(), 16},
        {"2020/02/29 ", 1, Datetime(), 11},
    };
    for (const auto &c : cases) {
        const char *end = nullptr;
        Datetime    datetime(1999, 9, 9, 9, 9);
        EXPECT_EQ(c.rc, DatetimeParseUtil::parseDatetime(&end, &datetime,
                                                         c.input))
            << c.input;
        // A valid date followed by a bad time must not leave a half-written result.
        EXPECT_EQ(0 == c.rc ? c.datetime : Datetime(1999, 9, 9, 9, 9),
                  datetime)
            << c.input;
        EXPECT_EQ(c.input + c.consumed, end) << c.input;
    }
}

}  // namespace
