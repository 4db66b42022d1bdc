/*
 * Checks dates against known serial days, then by round trips over the whole calendar, and finally
 * through their printed text. The cases cluster where the implementation changes path: the 1752
 * change-over, the borders of the cached years 1980..2040, and both ends of the serial range.
 * Rejected input is tested together with the value it must leave alone. Expected serials are
 * literals, so an error shared by both conversion directions still shows up.
 */
#include <kemt_date.h>

#include <kemt_calendarutil.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>
#include <type_traits>

namespace {

using kemt::Date;

// Code that stores dates as bare 32-bit serials depends on this size and on the bytes being
// copyable.
static_assert(sizeof(Date) == 4, "a date is its serial day");
static_assert(std::is_trivially_copyable_v<Date>);

// The defaults match what the stream operator passes: no indentation and no newline.
std::string printed(const Date &date, int level = 0, int spacesPerLevel = -1)
{
    std::ostringstream out;
    date.print(out, level, spacesPerLevel);
    return out.str();
}

TEST(DateTest, DefaultIsTheFirstDay)
{
    const Date date;
    EXPECT_EQ(1, date.serialDate());
    EXPECT_EQ(1, date.year());
    EXPECT_EQ(1, date.month());
    EXPECT_EQ(1, date.day());
    // (1 + 5) % 7 + 1 = 7.
    EXPECT_EQ(7, date.dayOfWeek());   // a Saturday
    EXPECT_EQ("01JAN0001", printed(date));
}

TEST(DateTest, SerialDaysOfTheCalendarLandmarks)
{
    // Each row is checked in both directions: fields to serial, and serial back to fields. The
    // weekday runs on across the change-over, 4 then 5, although the day of the month jumps from 2
    // to 14.
    struct {
        int y, m, d, serial, dayOfWeek, dayOfYear;
    } cases[] = {
        {1, 1, 1, 1, 7, 1},
        {1700, 2, 29, 620619, 5, 60},       // Julian leap day
        {1752, 9, 2, 639798, 4, 246},       // last Julian day, a Wednesday
        {1752, 9, 14, 639799, 5, 247},      // first Gregorian day, Thursday
        {1752, 12, 31, 639907, 1, 355},
        {1753, 1, 1, 639908, 2, 1},
        {1970, 1, 1, 719165, 5, 1},
        {1979, 12, 31, 722816, 2, 365},     // just below the cached years
        {1980, 1, 1, 722817, 3, 1},
        {2000, 2, 29, 730181, 3, 60},
        {2040, 12, 31, 745097, 2, 366},
        {2041, 1, 1, 745098, 3, 1},         // just above the cached years
        {9999, 12, 31, 3652061, 6, 365},
    };
    for (const auto &c : cases) {
        const Date date(c.y, c.m, c.d);
        EXPECT_EQ(c.serial, date.serialDate()) << c.y << "-" << c.m;
        EXPECT_EQ(c.dayOfWeek, date.dayOfWeek()) << c.serial;
        EXPECT_EQ(c.dayOfYear, date.dayOfYear()) << c.serial;
        int y, m, d;
        Date::fromSerialDate(c.serial).getYearMonthDay(&y, &m, &d);
        EXPECT_TRUE(y == c.y && m == c.m && d == c.d) << c.serial;
    }
}

TEST(DateTest, EverySerialRoundTripsThroughItsFields)
{
    // All 3652061 days are visited, so table and rules are both covered without a gap. The ASSERT
    // forms stop at the first mismatch instead of reporting millions.
    for (int serial = 1; serial <= Date::k_MAX_SERIAL; ++serial) {
        int y, m, d;
        Date::fromSerialDate(serial).getYearMonthDay(&y, &m, &d);
        Date date;
        ASSERT_EQ(0, date.setYearMonthDayIfValid(y, m, d)) << serial;
        ASSERT_EQ(serial, date.serialDate());
        // Compares with the rules directly, which for cached years is an independent check of the
        // table.
        ASSERT_EQ(serial, kemt::CalendarUtil::ymdToSerial(y, m, d));
    }
}

TEST(DateTest, InvalidDatesAreRefusedAndLeaveTheValue)
{
    // 1700 is a leap year by the Julian rule, while 1800, 1900 and 2100 are not by the Gregorian
    // one. The pair 1979 and 1980 tests February 29 on both sides of the table's lower border.
    struct {
        int y, m, d;
        bool valid;
    } cases[] = {
        {1752, 9, 3, false}, {1752, 9, 13, false}, {1752, 9, 2, true},
        {1752, 9, 14, true}, {1700, 2, 29, true},  {1800, 2, 29, false},
        {1900, 2, 29, false}, {2000, 2, 29, true}, {2100, 2, 29, false},
        {0, 1, 1, false},    {10000, 1, 1, false}, {2020, 0, 1, false},
        {2020, 13, 1, false}, {2020, 4, 31, false}, {2020, 4, 0, false},
        {1979, 2, 29, false}, {1980, 2, 29, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.valid, Date::isValidYearMonthDay(c.y, c.m, c.d))
            << c.y << "-" << c.m << "-" << c.d;
        // A known start value, unlike any in the table, makes an unwanted write by a failed setter
        // visible.
        Date date(2001, 2, 3);
        const int rc = date.setYearMonthDayIfValid(c.y, c.m, c.d);
        EXPECT_EQ(c.valid ? 0 : -1, rc) << c.y << "-" << c.m << "-" << c.d;
        if (!c.valid) {
            EXPECT_EQ(Date(2001, 2, 3), date);
        }
    }
}

TEST(DateTest, YearAndDayOfYear)
{
    // In 1752 day 246 is September 2 and day 247 is September 14, with consecutive serials. The
    // serial 0 in invalid rows is a filler that is not compared.
    struct {
        int year, dayOfYear;
        bool valid;
        int serial;
    } cases[] = {
        {1752, 246, true, 639798},  {1752, 247, true, 639799},
        {1752, 355, true, 639907},  {1752, 356, false, 0},
        {1700, 366, true, 620925},  {1900, 366, false, 0},
        {2000, 366, true, 730487},  {2001, 1, true, 730488},
        {9999, 365, true, 3652061}, {9999, 366, false, 0},
        {1, 0, false, 0},           {0, 1, false, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.valid, Date::isValidYearDay(c.year, c.dayOfYear))
            << c.year << "/" << c.dayOfYear;
        Date date(2001, 2, 3);
        EXPECT_EQ(c.valid ? 0 : -1,
                  date.setYearDayIfValid(c.year, c.dayOfYear))
            << c.year << "/" << c.dayOfYear;
        // After a refusal the start value must still be there, so its serial is expected instead.
        EXPECT_EQ(c.valid ? c.serial : Date(2001, 2, 3).serialDate(),
                  date.serialDate())
            << c.year << "/" << c.dayOfYear;
        if (c.valid) {
            EXPECT_EQ(c.dayOfYear, date.dayOfYear());
        }
    }
}

TEST(DateTest, ArithmeticCountsSerialDaysAcrossTheChangeOver)
{
    Date date(1752, 9, 2);
    ++date;
    EXPECT_EQ(Date(1752, 9, 14), date);
    date.subtractDays(1);
    EXPECT_EQ(Date(1752, 9, 2), date);
    // September 2 is serial 639798, and 639798 + 110 = 639908 is 1753-01-01.
    EXPECT_EQ(Date(1753, 1, 1), date + 110);
    EXPECT_EQ(Date(1753, 1, 1), 110 + date);
    EXPECT_EQ(Date(1752, 8, 31), date - 2);
    // The eleven dates skipped in September 1752 have no serial, so these neighbours are one day
    // apart.
    EXPECT_EQ(1, Date(1752, 9, 14) - Date(1752, 9, 2));
    // The sign follows left minus right, and the 365 days are those of 2019.
    EXPECT_EQ(-365, Date(2019, 1, 1) - Date(2020, 1, 1));
    date += 7;
    date -= 7;
    --date;
    EXPECT_EQ(Date(1752, 9, 1), date);
}

TEST(DateTest, ComparisonFollowsTheSerialDay)
{
    EXPECT_LT(Date(1752, 9, 2), Date(1752, 9, 14));
    EXPECT_GT(Date(2020, 1, 1), Date(2019, 12, 31));
    EXPECT_EQ(Date(2020, 1, 1), Date::fromSerialDate(737427));
    EXPECT_NE(Date(2020, 1, 1), Date(2020, 1, 2));
}

TEST(DateTest, PrintsDayMonthAbbreviationAndYear)
{
    const char *months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (int m = 1; m <= 12; ++m) {
        EXPECT_STREQ(months[m - 1], Date::monthAbbreviation(m));
        EXPECT_EQ(std::string("07") + months[m - 1] + "2020",
                  printed(Date(2020, m, 7)));
    }
    EXPECT_EQ("01JAN2020", printed(Date(2020, 1, 1)));
    EXPECT_EQ("31DEC9999", printed(Date::fromSerialDate(3652061)));
    EXPECT_EQ("14SEP1752", printed(Date(1752, 9, 14)));
    EXPECT_EQ("05MAR0042", printed(Date(42, 3, 5)));
}

TEST(DateTest, ASerialOutsideTheCalendarPrintsItsAddress)
{
    // One below the first serial, a negative one, and one above the last.
    for (int serial : {0, -7, 3652062}) {
        const Date date = Date::fromSerialDate(serial);
        char expected[128];
        // The address is that of the very object printed, so the expected text has to be built at
        // run time.
        std::snprintf(expected, sizeof expected,
                      "*BAD*DATE:%p->d_serialDate=%d",
                      static_cast<const void *>(&date), serial);
        EXPECT_EQ(expected, printed(date)) << serial;
    }
}

TEST(DateTest, PrintConventionWidthAndFailedStreams)
{
    const Date date(2020, 1, 1);
    // Level 2 times 3 spaces gives the six blanks. Below, a negative level drops the indentation
    // but keeps the newline, and a negative spacesPerLevel does the reverse.
    EXPECT_EQ("      01JAN2020\n", printed(date, 2, 3));
    EXPECT_EQ("01JAN2020\n", printed(date, -2, 3));
    EXPECT_EQ("      01JAN2020", printed(date, 2, -3));

    std::ostringstream out;
    // The width applies to the whole date because it is inserted as one string: nine characters
    // padded with three fill characters to twelve.
    out << std::setw(12) << std::setfill('*') << date << '|';
    EXPECT_EQ("***01JAN2020|", out.str());

    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    failed << date;
    date.print(failed, 1, 4);
    failed.clear();
    EXPECT_EQ("", failed.str());
}

TEST(DateTest, PrintToBufferCutsAndTerminates)
{
    const Date date(2020, 1, 1);
    char buffer[6] = "zzzzz";
    // Six bytes take five characters and the NUL, yet the result is the full length 9, by which a
    // caller can detect the cut.
    EXPECT_EQ(9, date.printToBuffer(buffer, sizeof buffer));
    EXPECT_STREQ("01JAN", buffer);
    // With size 0 not even a NUL is written, so the earlier text stays.
    EXPECT_EQ(9, date.printToBuffer(buffer, 0));
    EXPECT_STREQ("01JAN", buffer);
}

}  // close unnamed namespace
