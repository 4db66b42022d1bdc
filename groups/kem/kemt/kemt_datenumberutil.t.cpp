/*
 * Checks the digit layout of both conversions against literal numbers. Dates are built once from
 * fields and once from serial days, so that the borders of the cached table are met from both
 * sides, and times concentrate on truncation and on 24:00.
 */
#include <kemt_datenumberutil.h>

#include <kemt_date.h>
#include <kemt_serialdatecache.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

namespace {

using kemt::Date;
using kemt::DateNumberUtil;
using kemt::Time;

TEST(DateNumberUtilTest, DatesAcrossTheCalendar)
{
    // The first row shows that leading zeros vanish: year 1 gives the five digits 10101, not
    // eight.
    struct Case {
        int year, month, day;
        int expected;
    } const cases[] = {
        {1, 1, 1, 10101},
        {9999, 12, 31, 99991231},
        {1979, 12, 31, 19791231},   // last day before the table
        {1980, 1, 1, 19800101},     // first day of the table
        {2040, 12, 31, 20401231},   // last day of the table
        {2041, 1, 1, 20410101},     // first day after it
        {1752, 9, 2, 17520902},     // last Julian day
        {1752, 9, 14, 17520914},    // first Gregorian day
        {1700, 2, 29, 17000229},    // a Julian leap day
        {2000, 2, 29, 20000229},
        {2024, 7, 9, 20240709},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected,
                  DateNumberUtil::toYyyymmdd(Date(c.year, c.month, c.day)))
            << c.year << '-' << c.month << '-' << c.day;
    }
}

TEST(DateNumberUtilTest, TableBordersAndTheGapBySerialDay)
{
    using Cache = kemt::SerialDateCache;
    // The serials come from the cache's own constants, so these checks move to the new border if
    // the table's range changes, and the literal dates then fail.
    EXPECT_EQ(19791231, DateNumberUtil::toYyyymmdd(
                            Date::fromSerialDate(Cache::k_FIRST_SERIAL - 1)));
    EXPECT_EQ(19800101, DateNumberUtil::toYyyymmdd(
                            Date::fromSerialDate(Cache::k_FIRST_SERIAL)));
    EXPECT_EQ(20401231, DateNumberUtil::toYyyymmdd(
                            Date::fromSerialDate(Cache::k_LAST_SERIAL)));
    EXPECT_EQ(20410101, DateNumberUtil::toYyyymmdd(
                            Date::fromSerialDate(Cache::k_LAST_SERIAL + 1)));

    // The day after 1752-09-02 is 1752-09-14: no 3 to 13 September.
    Date date(1752, 9, 2);
    ++date;
    EXPECT_EQ(17520914, DateNumberUtil::toYyyymmdd(date));
}

TEST(DateNumberUtilTest, TimesTruncateBelowTheMillisecond)
{
    // The rows with 999 microseconds would give the next millisecond if the code rounded;
    // 23:59:59.999999 would even spill into the next day. 01:02:03.004 loses its leading zero and
    // reads 10203004.
    struct Case {
        int hour, minute, second, milli, micro;
        int expected;
    } const cases[] = {
        {0, 0, 0, 0, 0, 0},
        {12, 34, 56, 789, 0, 123456789},
        {23, 59, 59, 999, 999, 235959999},
        {0, 0, 0, 0, 999, 0},
        {0, 0, 0, 1, 999, 1},
        {1, 2, 3, 4, 500, 10203004},
        {24, 0, 0, 0, 0, 240000000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, DateNumberUtil::toHhmmssmmm(Time(
                                  c.hour, c.minute, c.second, c.milli,
                                  c.micro)))
            << c.hour << ':' << c.minute << ':' << c.second << '.' << c.milli
            << ' ' << c.micro;
    }
    // A default time is 24:00, not midnight as 0, and so gives 240000000.
    EXPECT_EQ(240000000, DateNumberUtil::toHhmmssmmm(Time()));
}

}  // namespace
