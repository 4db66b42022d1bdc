/*
 * Checks the calendar operations against CalendarUtil and against dates written out by hand. The
 * table-backed answers are compared with the computed ones over a range wider than the cache, then
 * month steps, weekday searches and field validation run through case tables. Several cases sit on
 * the September 1752 change-over, where neighbouring serial days are 12 dates apart. The Date
 * overloads are checked last.
 */
#include <kemt_dateutil.h>

#include <kemt_calendarutil.h>
#include <kyrs_log.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

namespace {

using kemt::CalendarUtil;
using kemt::DateUtil;

// Weekday numbers as DateUtil takes and returns them.
const int SUN = 1, MON = 2, TUE = 3, WED = 4, THU = 5, FRI = 6, SAT = 7;

int serial(int y, int m, int d)
{
    // Uses the computed rules rather than DateUtil, so expected values do not depend on the cached
    // tables under test.
    return CalendarUtil::ymdToSerial(y, m, d);
}

TEST(DateUtilTest, CachedAndComputedAnswersAgreeAroundTheCache)
{
    // Every (year, month, day) of 1975..2045, valid or not, and the
    // conversion of every serial across both borders of the cache.
    for (int year = 1975; year <= 2045; ++year) {
        for (int month = 0; month <= 13; ++month) {
            // Months 0 and 13 and days -1, 0 and 32 are included so that both sides must also
            // agree on what they refuse.
            for (int day = -1; day <= 32; ++day) {
                const bool valid =
                    CalendarUtil::isValidYearMonthDay(year, month, day);
                ASSERT_EQ(valid, DateUtil::isValidYearMonthDay(year, month, day))
                    << year << "-" << month << "-" << day;
                // ymdToSerial does not validate, so the conversions are compared for existing
                // dates alone.
                if (valid) {
                    ASSERT_EQ(CalendarUtil::ymdToSerial(year, month, day),
                              DateUtil::ymdToSerial(year, month, day));
                }
            }
        }
    }
    // Serial days have no gaps, so this loop visits each date of the range once.
    for (int s = serial(1975, 1, 1); s <= serial(2045, 12, 31); ++s) {
        int y1, m1, d1, y2, m2, d2;
        CalendarUtil::serialToYmd(&y1, &m1, &d1, s);
        DateUtil::serialToYmd(&y2, &m2, &d2, s);
        ASSERT_TRUE(y1 == y2 && m1 == m2 && d1 == d2) << s;
    }
}

TEST(DateUtilTest, CacheBorders)
{
    // Each pair holds neighbouring serials with one inside the cache and one outside, which would
    // expose a border that is off by one day.
    struct { int y, m, d, serial; } cases[] = {
        {1979, 12, 31, 722816}, {1980, 1, 1, 722817},
        {2040, 12, 31, 745097}, {2041, 1, 1, 745098},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.serial, DateUtil::ymdToSerial(c.y, c.m, c.d));
        int y, m, d;
        DateUtil::serialToYmd(&y, &m, &d, c.serial);
        EXPECT_EQ(c.y, y);
        EXPECT_EQ(c.m, m);
        EXPECT_EQ(c.d, d);
    }
    // 1752 lies outside the cache and is answered by the computed rules; 2040 and 2039 are
    // answered from the tables.
    EXPECT_FALSE(DateUtil::isValidYearMonthDay(1752, 9, 10));
    EXPECT_TRUE(DateUtil::isValidYearMonthDay(2040, 2, 29));
    EXPECT_FALSE(DateUtil::isValidYearMonthDay(2039, 2, 29));
}

TEST(DateUtilTest, AddMonths)
{
    // The rows cover clamping to a shorter month, a zero step and year changes in both directions.
    // May 31, 2000 minus 25 months is 23979 in the month count, April 1998, so day 31 becomes 30.
    // August 31, 1752 plus 1 lands on September 30, as that month counts 30 days. The last row
    // reaches 119999, the highest count addMonths accepts.
    struct { int y, m, d, n, ey, em, ed; } cases[] = {
        {2000, 1, 31, 1, 2000, 2, 29},
        {2001, 1, 31, 1, 2001, 2, 28},
        {2001, 1, 31, 0, 2001, 1, 31},
        {2000, 3, 31, -1, 2000, 2, 29},
        {2000, 12, 15, 1, 2001, 1, 15},
        {2001, 1, 15, -1, 2000, 12, 15},
        {2000, 5, 31, -25, 1998, 4, 30},
        {1999, 12, 31, 14, 2001, 2, 28},
        {1700, 1, 31, 1, 1700, 2, 29},    // Julian leap year
        {1752, 8, 31, 1, 1752, 9, 30},
        {1, 1, 1, 12 * 9999 - 1, 9999, 12, 1},
    };
    for (const auto &c : cases) {
        int y, m, d;
        DateUtil::serialToYmd(&y, &m, &d,
                              DateUtil::addMonths(serial(c.y, c.m, c.d), c.n));
        EXPECT_EQ(c.ey, y) << c.y << "-" << c.m << "-" << c.d << " + " << c.n;
        EXPECT_EQ(c.em, m) << c.y << "-" << c.m << "-" << c.d << " + " << c.n;
        EXPECT_EQ(c.ed, d) << c.y << "-" << c.m << "-" << c.d << " + " << c.n;
    }
}

// Swallows the log messages that the deliberately failed checks below would produce.
void dropMessage(int, const char *, int, const char *) {}

TEST(DateUtilTest, OutOfContractCallsGiveNoDate)
{
    {
        kyrs::ViolationRecorder   violations;
        // The earlier handler is kept and put back after the two calls, so that later tests log as
        // before.
        kyrs::Log::MessageHandler previousLog =
            kyrs::Log::setMessageHandler(&dropMessage);
        // These two calls miss the valid range by one month at each end: the month counts are 11
        // and 120000.
        EXPECT_EQ(0, DateUtil::addMonths(serial(1, 1, 1), -1));
        EXPECT_EQ(0, DateUtil::addMonths(serial(9999, 12, 1), 1));
        kyrs::Log::setMessageHandler(previousLog);
#ifndef NDEBUG
        // The count is compared in builds without NDEBUG alone, whereas the zero results are
        // expected in either build.
        EXPECT_EQ(2, violations.count());
#endif
    }

    // June 2024 has five Sundays, the 2nd to the 30th. A sixth would be July 7, and the sixth from
    // the end May 26, so both give 0.
    EXPECT_EQ(0, DateUtil::nthDayOfWeekInMonth(2024, 6, SUN, 0));
    EXPECT_EQ(0, DateUtil::nthDayOfWeekInMonth(2024, 6, SUN, 6));
    EXPECT_EQ(0, DateUtil::nthDayOfWeekInMonth(2024, 6, SUN, -6));
}

TEST(DateUtilTest, DaysOfTheWeek)
{
    const int wed = serial(2024, 6, 5);   // a Wednesday
    ASSERT_EQ(WED, DateUtil::dayOfWeek(wed));
    // The columns are distances in days from the Wednesday. On the same weekday the exclusive
    // searches move 7 days and the inclusive ones 0; on the other weekdays both forms agree, and
    // the forward and backward distances add up to 7.
    struct { int w, next, nextIncl, prev, prevIncl; } cases[] = {
        {WED, 7, 0, -7, 0},
        {THU, 1, 1, -6, -6},
        {TUE, 6, 6, -1, -1},
        {SUN, 4, 4, -3, -3},
        {SAT, 3, 3, -4, -4},
        {MON, 5, 5, -2, -2},
        {FRI, 2, 2, -5, -5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(wed + c.next, DateUtil::nextDayOfWeek(c.w, wed)) << c.w;
        EXPECT_EQ(wed + c.nextIncl, DateUtil::nextDayOfWeekInclusive(c.w, wed))
            << c.w;
        EXPECT_EQ(wed + c.prev, DateUtil::previousDayOfWeek(c.w, wed)) << c.w;
        EXPECT_EQ(wed + c.prevIncl,
                  DateUtil::previousDayOfWeekInclusive(c.w, wed))
            << c.w;
    }
    // Across the change-over: Wednesday 09-02 is followed by Thursday 09-14.
    EXPECT_EQ(639799, DateUtil::nextDayOfWeek(THU, 639798));
    // The same single-day step backwards, from 09-14 to 09-02.
    EXPECT_EQ(639798, DateUtil::previousDayOfWeek(WED, 639799));
}

TEST(DateUtilTest, WeekdaysOfAMonth)
{
    // June 2024 begins on a Saturday and ends on a Sunday.
    EXPECT_EQ(serial(2024, 6, 30), DateUtil::lastDayOfWeekInMonth(2024, 6, SUN));
    EXPECT_EQ(serial(2024, 6, 28), DateUtil::lastDayOfWeekInMonth(2024, 6, FRI));
    // Needs the leap day: counting 28 days would give February 22 instead.
    EXPECT_EQ(serial(2024, 2, 29), DateUtil::lastDayOfWeekInMonth(2024, 2, THU));
    EXPECT_EQ(serial(2024, 6, 1), DateUtil::nthDayOfWeekInMonth(2024, 6, SAT, 1));
    EXPECT_EQ(serial(2024, 6, 2), DateUtil::nthDayOfWeekInMonth(2024, 6, SUN, 1));
    EXPECT_EQ(serial(2024, 6, 21), DateUtil::nthDayOfWeekInMonth(2024, 6, FRI, 3));
    // The fifth Sunday is also the last, so n = 5 and n = -1 on the next line must meet on the
    // 30th.
    EXPECT_EQ(serial(2024, 6, 30), DateUtil::nthDayOfWeekInMonth(2024, 6, SUN, 5));
    EXPECT_EQ(serial(2024, 6, 30), DateUtil::nthDayOfWeekInMonth(2024, 6, SUN, -1));
    EXPECT_EQ(serial(2024, 6, 23), DateUtil::nthDayOfWeekInMonth(2024, 6, SUN, -2));
    // Counting five Saturdays back from the 29th ends on the 1st, the earliest day the range test
    // still admits.
    EXPECT_EQ(serial(2024, 6, 1), DateUtil::nthDayOfWeekInMonth(2024, 6, SAT, -5));
    // September 1752: Thursdays are the 14th, 21st and 28th.
    EXPECT_EQ(serial(1752, 9, 14), DateUtil::nthDayOfWeekInMonth(1752, 9, THU, 1));
    // The search starts at September 30, a Saturday, and goes back two days.
    EXPECT_EQ(serial(1752, 9, 28), DateUtil::lastDayOfWeekInMonth(1752, 9, THU));
}

TEST(DateUtilTest, DatetimeFields)
{
    // Most invalid rows push a single field just past its limit. Hour 24 passes with zeros in all
    // smaller fields, and one microsecond more makes it invalid. The last two rows have a good
    // time but a date that does not exist: February 29 of a common year and a day dropped in
    // September 1752.
    struct { int y, mo, d, h, mi, s, ms, us; bool valid; } cases[] = {
        {2024, 6, 5, 0, 0, 0, 0, 0, true},
        {2024, 6, 5, 23, 59, 59, 999, 999, true},
        {2024, 6, 5, 24, 0, 0, 0, 0, true},
        {2024, 6, 5, 24, 0, 0, 0, 1, false},
        {2024, 6, 5, 24, 0, 0, 1, 0, false},
        {2024, 6, 5, 24, 1, 0, 0, 0, false},
        {2024, 6, 5, 25, 0, 0, 0, 0, false},
        {2024, 6, 5, -1, 0, 0, 0, 0, false},
        {2024, 6, 5, 12, 60, 0, 0, 0, false},
        {2024, 6, 5, 12, 0, 60, 0, 0, false},
        {2024, 6, 5, 12, 0, 0, 1000, 0, false},
        {2024, 6, 5, 12, 0, 0, 0, 1000, false},
        {2024, 6, 5, 12, 0, 0, 0, -1, false},
        {2023, 2, 29, 12, 0, 0, 0, 0, false},
        {1752, 9, 5, 12, 0, 0, 0, 0, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.valid, DateUtil::isValidDatetimeFields(
                               c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms, c.us))
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi
            << ":" << c.s << "." << c.ms << "." << c.us;
    }
}

TEST(DateUtilTest, DateOverloadsAgreeWithTheSerialForms)
{
    using kemt::Date;
    // The first four checks repeat rows of the AddMonths table, so an overload that passes its
    // arguments on wrongly shows up as a different date.
    EXPECT_EQ(Date(2000, 2, 29), DateUtil::addMonths(Date(2000, 1, 31), 1));
    EXPECT_EQ(Date(2001, 2, 28), DateUtil::addMonths(Date(2001, 1, 31), 1));
    EXPECT_EQ(Date(2001, 1, 31), DateUtil::addMonths(Date(2001, 1, 31), 0));
    EXPECT_EQ(Date(1752, 9, 30), DateUtil::addMonths(Date(1752, 8, 31), 1));

    const Date wednesday(1752, 9, 2);     // the last Julian day
    EXPECT_EQ(WED, DateUtil::dayOfWeek(wednesday));
    EXPECT_EQ(wednesday, DateUtil::nextDayOfWeekInclusive(WED, wednesday));
    EXPECT_EQ(wednesday, DateUtil::previousDayOfWeekInclusive(WED, wednesday));
    EXPECT_EQ(Date(1752, 9, 14), DateUtil::nextDayOfWeek(THU, wednesday));
    // Seven serial days from 09-02 give 09-20, not 09-09, because the first of those steps already
    // lands on 09-14.
    EXPECT_EQ(Date(1752, 9, 20), DateUtil::nextDayOfWeek(WED, wednesday));
    EXPECT_EQ(Date(1752, 9, 14),
              DateUtil::nextDayOfWeekInclusive(THU, wednesday));
    EXPECT_EQ(Date(1752, 8, 26), DateUtil::previousDayOfWeek(WED, wednesday));
    EXPECT_EQ(Date(1752, 8, 28),
              DateUtil::previousDayOfWeekInclusive(FRI, wednesday));
    // From Thursday 09-14 the Tuesday before is two serial days back: 09-02, then 09-01.
    EXPECT_EQ(Date(1752, 9, 1),
              DateUtil::previousDayOfWeek(TUE, Date(1752, 9, 14)));
}

}  // close unnamed namespace
