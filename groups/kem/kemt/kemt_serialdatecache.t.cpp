/*
 * Compares the three constant tables with the `CalendarUtil` rules over the whole cached range,
 * then pins the row layout, the table size and the borders of the range checks. The first test
 * finds a table that disagrees with the rules; the fixed numbers of the second also catch a shift
 * that both sides share.
 */
#include <kemt_serialdatecache.h>

#include <kemt_calendarutil.h>

#include <gtest/gtest.h>

#include <climits>

namespace {

using kemt::CalendarUtil;
using kemt::SerialDateCache;

TEST(SerialDateCacheTest, EveryEntryAgreesWithTheRules)
{
    for (int serial = SerialDateCache::k_FIRST_SERIAL;
         serial <= SerialDateCache::k_LAST_SERIAL; ++serial) {
        int y = 0, m = 0, d = 0;
        CalendarUtil::serialToYmd(&y, &m, &d, serial);
        const SerialDateCache::Ymd &e = SerialDateCache::ymd(serial);
        ASSERT_TRUE(e.year == y && e.month == m && e.day == d) << serial;
    }
    for (int year = SerialDateCache::k_FIRST_YEAR;
         year <= SerialDateCache::k_LAST_YEAR; ++year) {
        for (int month = 1; month <= 12; ++month) {
            ASSERT_EQ(CalendarUtil::ymdToSerial(year, month, 1) - 1,
                      SerialDateCache::monthStart(year, month))
                << year << "-" << month;
            const int *days = CalendarUtil::isLeapYear(year)
                                  ? CalendarUtil::k_DAYS_IN_MONTH_LEAP
                                  : CalendarUtil::k_DAYS_IN_MONTH_COMMON;
            ASSERT_EQ(days[month], SerialDateCache::daysInMonth(year, month));
        }
    }
}

TEST(SerialDateCacheTest, RangeAndRowLayout)
{
    EXPECT_EQ(0, SerialDateCache::s_monthStart[0]);
    // Slot 1 is January 1980, the day before serial 722817; slot 2 adds the 31 days of January.
    EXPECT_EQ(722816, SerialDateCache::s_monthStart[1]);
    EXPECT_EQ(722847, SerialDateCache::s_monthStart[2]);
    // The last slot is December 2040: 745097 - 31 = 745066.
    EXPECT_EQ(745066, SerialDateCache::s_monthStart.back());
    EXPECT_EQ(29, SerialDateCache::daysInMonth(2040, 2));
    EXPECT_EQ(28, SerialDateCache::daysInMonth(2039, 2));
    // Both ends count: 745097 - 722817 + 1.
    EXPECT_EQ(22281, SerialDateCache::k_NUM_SERIALS);

    EXPECT_FALSE(SerialDateCache::isCachedYear(1979));
    EXPECT_TRUE(SerialDateCache::isCachedYear(1980));
    EXPECT_TRUE(SerialDateCache::isCachedYear(2040));
    EXPECT_FALSE(SerialDateCache::isCachedYear(2041));
    EXPECT_FALSE(SerialDateCache::isCachedSerial(722816));
    EXPECT_TRUE(SerialDateCache::isCachedSerial(722817));
    EXPECT_TRUE(SerialDateCache::isCachedSerial(745097));
    EXPECT_FALSE(SerialDateCache::isCachedSerial(745098));
    // A negative serial wraps to a huge unsigned number when the first serial is subtracted (-5
    // becomes 4294244474 with a 32-bit int), so the single comparison rejects it.
    EXPECT_FALSE(SerialDateCache::isCachedSerial(-5));
    // The extremes of int, without overflow.
    EXPECT_FALSE(SerialDateCache::isCachedYear(INT_MIN));
    EXPECT_FALSE(SerialDateCache::isCachedYear(INT_MAX));
    EXPECT_FALSE(SerialDateCache::isCachedSerial(INT_MIN));
    EXPECT_FALSE(SerialDateCache::isCachedSerial(INT_MAX));
}

}  // close unnamed namespace
