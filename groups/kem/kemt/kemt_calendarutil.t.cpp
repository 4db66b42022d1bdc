/*
 * Checks the calendar rules against fixed dates and then against a day counter that walks the
 * whole serial range. The fixed tables cover the places where a rule changes: the 1752
 * change-over, century years and the ends of the range. The walk covers the days between them and
 * compares both directions of the conversion with its own count, so an error shared by the two
 * conversions would still show.
 */
#include <kemt_calendarutil.h>

#include <gtest/gtest.h>

namespace {

using kemt::CalendarUtil;

TEST(CalendarUtilTest, KnownSerialDays)
{
    // Each row is converted both ways. 0004-12-31 is the last day of a four-year cycle: (1461 - 1)
    // % 1461 / 365 is 4, which takes the special branch of serialToYearDay that yields day 366.
    struct { int y, m, d, serial; } cases[] = {
        {1, 1, 1, 1},
        {1, 12, 31, 365},
        {4, 12, 31, 1461},
        {1700, 2, 29, 620619},
        {1752, 9, 2, 639798},
        {1752, 9, 14, 639799},
        {1752, 12, 31, 639907},
        {1753, 1, 1, 639908},
        {1800, 3, 1, 657133},
        {1970, 1, 1, 719165},
        {1979, 12, 31, 722816},
        {1980, 1, 1, 722817},
        {2000, 2, 29, 730181},
        {2040, 12, 31, 745097},
        {2041, 1, 1, 745098},
        {9999, 12, 31, 3652061},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        EXPECT_TRUE(CalendarUtil::isValidYearMonthDay(c.y, c.m, c.d));
        EXPECT_EQ(c.serial, CalendarUtil::ymdToSerial(c.y, c.m, c.d));
        int y = 0, m = 0, d = 0;
        CalendarUtil::serialToYmd(&y, &m, &d, c.serial);
        EXPECT_EQ(c.y, y);
        EXPECT_EQ(c.m, m);
        EXPECT_EQ(c.d, d);
    }
}

TEST(CalendarUtilTest, TheChangeOverDaysDoNotExist)
{
    EXPECT_TRUE(CalendarUtil::isValidYearMonthDay(1752, 9, 2));
    for (int day = 3; day <= 13; ++day) {
        EXPECT_FALSE(CalendarUtil::isValidYearMonthDay(1752, 9, day)) << day;
    }
    EXPECT_TRUE(CalendarUtil::isValidYearMonthDay(1752, 9, 14));
    EXPECT_TRUE(CalendarUtil::isValidYearMonthDay(1752, 9, 30));
    // Only 19 days of this month exist, yet its day numbers still run to 30, so the upper bound is
    // that of any September.
    EXPECT_FALSE(CalendarUtil::isValidYearMonthDay(1752, 9, 31));
    // 1752 is a Julian leap year; its other months are whole.
    EXPECT_TRUE(CalendarUtil::isValidYearMonthDay(1752, 2, 29));

    int year = 0, dayOfYear = 0;
    // 639798 % 1461 is 1341, which is three years of 365 days and 246 more, hence day 247: the 244
    // days through August, the 1st and 2nd, and then the 14th.
    CalendarUtil::serialToYearDay(&year, &dayOfYear, 639799);
    EXPECT_EQ(1752, year);
    EXPECT_EQ(247, dayOfYear);
    CalendarUtil::serialToYearDay(&year, &dayOfYear, 639907);
    EXPECT_EQ(355, dayOfYear);
}

TEST(CalendarUtilTest, LeapYearsAndValidity)
{
    // 100, 1500 and 1700 are leap years by the Julian rule alone; 1800, 1900 and 2100 fail the
    // Gregorian century rule, which 2000 and 2400 pass as multiples of 400.
    struct { int year; bool leap; } years[] = {
        {4, true},     {100, true},   {1500, true},  {1700, true},
        {1752, true},  {1753, false}, {1756, true},  {1800, false},
        {1900, false}, {2000, true},  {2004, true},  {2100, false},
        {2400, true},  {9999, false},
    };
    for (const auto &c : years) {
        EXPECT_EQ(c.leap, CalendarUtil::isLeapYear(c.year)) << c.year;
        EXPECT_EQ(c.leap, CalendarUtil::isValidYearMonthDay(c.year, 2, 29))
            << c.year;
    }
    // Each row has a single field out of range, so no other check can reject it first.
    struct { int y, m, d; } invalid[] = {
        {0, 1, 1},    {10000, 1, 1}, {2000, 0, 1}, {2000, 13, 1},
        {2000, 1, 0}, {2000, 1, 32}, {2001, 4, 31}, {-1, 1, 1},
        {2000, 2, 30},
    };
    for (const auto &c : invalid) {
        EXPECT_FALSE(CalendarUtil::isValidYearMonthDay(c.y, c.m, c.d))
            << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST(CalendarUtilTest, NumDaysBeforeYearIsTheSerialOfTheLastDayBefore)
{
    // For 1753 both sides give 639907: 1752 * 365 + 438 - 11 on the right, and the serial of
    // January 1 less one on the left.
    for (int year = 1; year <= 9999; ++year) {
        ASSERT_EQ(CalendarUtil::ymdToSerial(year, 1, 1) - 1,
                  CalendarUtil::numDaysBeforeYear(year))
            << year;
    }
}

// Walks every serial day and checks that it is the day after the previous
// one, counting the calendar out day by day, and that the conversion back
// gives the serial: the rules cannot agree with this by accident.
TEST(CalendarUtilTest, EverySerialIsTheNextDayOfTheCalendar)
{
    int y = 1, m = 1, d = 1;
    for (int serial = 1; serial <= CalendarUtil::k_MAX_SERIAL; ++serial) {
        int year = 0, month = 0, day = 0;
        CalendarUtil::serialToYmd(&year, &month, &day, serial);
        // FAIL leaves the test at the first mismatch, so a broken rule reports one date and not
        // millions.
        if (year != y || month != m || day != d) {
            FAIL() << "serial " << serial << " gives " << year << "-" << month
                   << "-" << day << ", expected " << y << "-" << m << "-"
                   << d;
        }
        if (CalendarUtil::ymdToSerial(y, m, d) != serial) {
            FAIL() << "ymdToSerial(" << y << "-" << m << "-" << d << ")";
        }
        // Count one day on, without the rules under test.
        const bool leap = y % 4 == 0 && (y <= 1752 || y % 100 || y % 400 == 0);
        const int  days[] = {0, 31, leap ? 29 : 28, 31, 30, 31, 30,
                             31, 31, 30, 31, 30, 31};
        // The next serial after the 2nd belongs to the 14th; without this jump the counter would
        // expect 09-03 at serial 639799.
        if (y == 1752 && m == 9 && d == 2) {
            d = 14;
        }
        else if (++d > days[m]) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
    // The counter is one day ahead of the last serial, so it has just rolled over from 9999-12-31,
    // which shows that k_MAX_SERIAL is the final day.
    EXPECT_EQ(10000, y);
}

TEST(CalendarUtilTest, DayOfWeek)
{
    EXPECT_EQ(7, CalendarUtil::dayOfWeek(1));          // Saturday
    // The week runs on through the change-over: consecutive serials are consecutive weekdays
    // although the date jumps from the 2nd to the 14th.
    EXPECT_EQ(4, CalendarUtil::dayOfWeek(639798));     // Wednesday
    EXPECT_EQ(5, CalendarUtil::dayOfWeek(639799));     // Thursday
    EXPECT_EQ(5, CalendarUtil::dayOfWeek(719165));     // 1970-01-01 Thursday
    EXPECT_EQ(1, CalendarUtil::dayOfWeek(
                     CalendarUtil::ymdToSerial(2024, 6, 2)));   // Sunday
}

}  // close unnamed namespace
