/*
 * Checks the proleptic conversions in three ways: against fixed serials and leap years, against a
 * calendar counted out from 0001-01-01 to 9999-12-31, and against `DateUtil`, whose numbering runs
 * 2 higher after the 1752 change-over. The day count keeps its own month lengths and leap rule, so
 * an error in the conversions cannot hide in the expected values.
 */
#include <kemt_prolepticdateutil.h>

#include <kemt_calendarutil.h>
#include <kemt_dateutil.h>

#include <gtest/gtest.h>

namespace {

using kemt::ProlepticDateUtil;

TEST(ProlepticDateUtilTest, KnownSerialsAndLeapYears)
{
    EXPECT_EQ(1, ProlepticDateUtil::ymdToSerial(1, 1, 1));
    EXPECT_EQ(719163, ProlepticDateUtil::ymdToSerial(1970, 1, 1));
    EXPECT_EQ(722815, ProlepticDateUtil::ymdToSerial(1980, 1, 1));
    EXPECT_EQ(745095, ProlepticDateUtil::ymdToSerial(2040, 12, 31));
    EXPECT_EQ(3652059, ProlepticDateUtil::ymdToSerial(9999, 12, 31));
    EXPECT_FALSE(ProlepticDateUtil::isLeapYear(1700));
    EXPECT_FALSE(ProlepticDateUtil::isLeapYear(1900));
    EXPECT_TRUE(ProlepticDateUtil::isLeapYear(2000));
    EXPECT_TRUE(ProlepticDateUtil::isLeapYear(1752));
    // 1752 has all its days: September 3 follows September 2.
    EXPECT_EQ(ProlepticDateUtil::ymdToSerial(1752, 9, 2) + 1,
              ProlepticDateUtil::ymdToSerial(1752, 9, 3));
}

// Counts the proleptic calendar out day by day and checks every serial
// (through the table for 1980..2040, the rules elsewhere).
TEST(ProlepticDateUtilTest, EverySerialIsTheNextDay)
{
    // The expected date, stepped at the end of each round. After the last serial it moves on to
    // 10000-01-01, which is not checked.
    int y = 1, m = 1, d = 1;
    for (int serial = 1; serial <= 3652059; ++serial) {
        int year = 0, month = 0, day = 0;
        ProlepticDateUtil::serialToYmd(&year, &month, &day, serial);
        if (year != y || month != m || day != d) {
            FAIL() << "serial " << serial << " gives " << year << "-" << month
                   << "-" << day << ", expected " << y << "-" << m << "-"
                   << d;
        }
        if (ProlepticDateUtil::ymdToSerial(y, m, d) != serial) {
            FAIL() << "ymdToSerial(" << y << "-" << m << "-" << d << ")";
        }
        int yearOfDay = 0, dayOfYear = 0;
        ProlepticDateUtil::serialToYearDay(&yearOfDay, &dayOfYear, serial);
        // Going back `dayOfYear` - 1 days must land on January 1: 1970-02-01 is serial 719194 and
        // day 32, and 719194 - 32 + 1 is 719163.
        if (yearOfDay != y
            || serial - dayOfYear + 1 != ProlepticDateUtil::ymdToSerial(y, 1, 1)) {
            FAIL() << "serialToYearDay(" << serial << ")";
        }
        const bool leap = y % 4 == 0 && (y % 100 || y % 400 == 0);
        // Entry 0 is a filler, so that the month number is the index.
        const int  days[] = {0, 31, leap ? 29 : 28, 31, 30, 31, 30,
                             31, 31, 30, 31, 30, 31};
        if (++d > days[m]) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
}

TEST(ProlepticDateUtilTest, NumberingsDifferByTwoAfterTheChangeOver)
{
    // The changeover calendar counts 1752-09-14 and later 2 days higher;
    // the two are distinct and neither answers for the other.
    for (int year : {1753, 1800, 1970, 1980, 2000, 2040, 2041, 9999}) {
        for (int month : {1, 2, 12}) {
            EXPECT_EQ(kemt::DateUtil::ymdToSerial(year, month, 1),
                      ProlepticDateUtil::ymdToSerial(year, month, 1) + 2)
                << year << "-" << month;
        }
    }
    int y, m, d;
    // Serial 722815 is 1980-01-01 here, so 722817 is January 3; the other calendar gives 722817 to
    // January 1 and therefore reads 722815 as December 30.
    ProlepticDateUtil::serialToYmd(&y, &m, &d, 722817);
    EXPECT_EQ(1980, y);
    EXPECT_EQ(1, m);
    EXPECT_EQ(3, d);
    kemt::DateUtil::serialToYmd(&y, &m, &d, 722815);
    EXPECT_EQ(1979, y);
    EXPECT_EQ(12, m);
    EXPECT_EQ(30, d);
}

}  // close unnamed namespace
