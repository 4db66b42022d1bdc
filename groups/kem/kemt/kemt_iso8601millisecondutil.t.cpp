/*
 * Exercises the generators and parsers on fixed texts, with the weight on rounding, carries and
 * refusals. Generated text is compared over the returned length, so nothing depends on a
 * terminator. The parser tests run tables of text, return code and expected value; the outputs of
 * parseTime, parseDate and the two datetime parsers start from a marker value, so a refused text
 * also shows that the output was left alone.
 */
#include <kemt_iso8601millisecondutil.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using kemt::Date;
using kemt::DateTz;
using kemt::Datetime;
using kemt::DatetimeTz;
using kemt::Iso8601MillisecondUtil;
using kemt::Time;
using kemt::TimeTz;

TEST(Iso8601MillisecondUtilTest, GenerateAlwaysWritesThreeDigits)
{
    char buffer[Iso8601MillisecondUtil::k_MAX_STRLEN];
    // The 999 microseconds are cut off, not rounded up to .790.
    EXPECT_EQ(12, Iso8601MillisecondUtil::generateTime(
                      buffer, Time(12, 34, 56, 789, 999)));
    EXPECT_EQ("12:34:56.789", std::string(buffer, 12));
    // A default Time is 24:00, which must not come out as 00:00.
    EXPECT_EQ(12, Iso8601MillisecondUtil::generateTime(buffer, Time()));
    EXPECT_EQ("24:00:00.000", std::string(buffer, 12));

    // The 5 milliseconds here and the year 1 below check zero padding: .005 and 0001.
    const Datetime datetime(2020, 2, 29, 13, 45, 7, 5);
    EXPECT_EQ(23, Iso8601MillisecondUtil::generateDatetime(buffer, datetime));
    EXPECT_EQ("2020-02-29T13:45:07.005", std::string(buffer, 23));
    EXPECT_EQ(10, Iso8601MillisecondUtil::generateDate(buffer,
                                                       Date(1, 2, 3)));
    EXPECT_EQ("0001-02-03", std::string(buffer, 10));
}

TEST(Iso8601MillisecondUtilTest, GenerateZones)
{
    char           buffer[Iso8601MillisecondUtil::k_MAX_STRLEN];
    const Datetime datetime(2020, 2, 29, 13, 45, 7, 5);
    int n = Iso8601MillisecondUtil::generateDatetimeTz(
        buffer, DatetimeTz(datetime, 0));
    EXPECT_EQ("2020-02-29T13:45:07.005+00:00", std::string(buffer, n));
    n = Iso8601MillisecondUtil::generateDatetimeTz(
        buffer, DatetimeTz(datetime, 0), true);
    EXPECT_EQ("2020-02-29T13:45:07.005Z", std::string(buffer, n));
    // The "Z" flag has no effect on a nonzero offset; -330 minutes is written as one sign followed
    // by 5 hours and 30 minutes.
    n = Iso8601MillisecondUtil::generateDatetimeTz(
        buffer, DatetimeTz(datetime, -330), true);
    EXPECT_EQ("2020-02-29T13:45:07.005-05:30", std::string(buffer, n));
    n = Iso8601MillisecondUtil::generateTimeTz(buffer,
                                               TimeTz(Time(1, 2), 90));
    EXPECT_EQ("01:02:00.000+01:30", std::string(buffer, n));
    n = Iso8601MillisecondUtil::generateDateTz(
        buffer, DateTz(Date(2020, 1, 2), 0), true);
    EXPECT_EQ("2020-01-02Z", std::string(buffer, n));
}

TEST(Iso8601MillisecondUtilTest, ParseTimeRoundsToMilliseconds)
{
    // The rounding rows sit on both sides of the limit: .1234 stays 123, .1235 goes to 124, and
    // .99951 is read as 9995, which rounds to 1000 ms and carries into 12:00:01. 24:00:00 is
    // accepted bare or with "Z", but refused with a nonzero fraction or with +01:00. In
    // "12:00:60.5x" the leap second and the fraction are read, and the trailing x is then refused
    // as a zone.
    struct { const char *text; int rc; Time utc; } cases[] = {
        {"12:00:00", 0, Time(12, 0)},
        {"12:00:00.5", 0, Time(12, 0, 0, 500)},
        {"12:00:00.12", 0, Time(12, 0, 0, 120)},
        {"12:00:00.1234", 0, Time(12, 0, 0, 123)},
        {"12:00:00.1235", 0, Time(12, 0, 0, 124)},
        {"12:00:00.12349999", 0, Time(12, 0, 0, 123)},  // 4 digits count
        {"12:00:00.99951", 0, Time(12, 0, 1)},
        {"12:00:00.9994", 0, Time(12, 0, 0, 999)},
        {"23:59:60", 0, Time(0, 0)},
        {"24:00:00", 0, Time()},
        {"24:00:00.000Z", 0, Time()},
        {"12:00:00Z", 0, Time(12, 0)},
        {"12:00:00z", 0, Time(12, 0)},
        {"01:00:00+02:00", 0, Time(23, 0)},
        {"24:00:00.001", -1, Time()},
        {"24:00:00+01:00", -1, Time()},
        {"12:00:00,5", -1, Time()},             // only '.' starts a fraction
        {"12:00:00.", -1, Time()},
        {"12:00:00+0100", -1, Time()},          // the colon is required
        {"12:00:00+01:0", -1, Time()},
        {"12:00:00+24:00", -1, Time()},
        {"12:00:60.5x", -1, Time()},
        {"123:00:00", -1, Time()},
        {"12:000:00", -1, Time()},
        {"12:00:61", -1, Time()},
    };
    for (const auto &c : cases) {
        const int length = int(std::strlen(c.text));
        // No row expects 07:07 as a parsed value, so it can mark an untouched output.
        Time      time(7, 7);
        EXPECT_EQ(c.rc, Iso8601MillisecondUtil::parseTime(&time, c.text,
                                                          length))
            << c.text;
        EXPECT_EQ(0 == c.rc ? c.utc : Time(7, 7), time) << c.text;
    }
    // The table reads the same text through parseTime as 23:00 UTC; here the local 01:00 is kept
    // beside its offset of 120 minutes.
    TimeTz zoned;
    EXPECT_EQ(0, Iso8601MillisecondUtil::parseTimeTz(&zoned, "01:00:00+02:00",
                                                     14));
    EXPECT_EQ(TimeTz(Time(1, 0), 120), zoned);
}

TEST(Iso8601MillisecondUtilTest, ParseDate)
{
    // "2020-2-29 " is padded to 10 characters, so it passes the length check and fails on the
    // one-digit month. "02020" and "029" fail because a digit run must match its field exactly.
    // The offset column is for parseDateTz, as parseDate returns the date without it.
    struct { const char *text; int rc; Date date; int offset; } cases[] = {
        {"2020-02-29", 0, Date(2020, 2, 29), 0},
        {"2020-02-29Z", 0, Date(2020, 2, 29), 0},
        {"2020-02-29-05:30", 0, Date(2020, 2, 29), -330},
        {"2020-02-29-0530", -1, Date(), 0},
        {"2020-02-30", -1, Date(), 0},
        {"2020-2-29 ", -1, Date(), 0},
        {"02020-02-29", -1, Date(), 0},
        {"12345678901-01-01", -1, Date(), 0},   // a run of more than 10
        {"2020-02-029", -1, Date(), 0},
    };
    for (const auto &c : cases) {
        const int length = int(std::strlen(c.text));
        Date      date(1999, 9, 9);
        EXPECT_EQ(c.rc, Iso8601MillisecondUtil::parseDate(&date, c.text,
                                                          length))
            << c.text;
        EXPECT_EQ(0 == c.rc ? c.date : Date(1999, 9, 9), date) << c.text;
        DateTz zoned;
        EXPECT_EQ(c.rc, Iso8601MillisecondUtil::parseDateTz(&zoned, c.text,
                                                            length))
            << c.text;
        // A refused text is checked by return code alone here, since `zoned` starts without a
        // marker value.
        if (0 == c.rc) {
            EXPECT_EQ(DateTz(c.date, c.offset), zoned) << c.text;
        }
    }
}

TEST(Iso8601MillisecondUtilTest, ParseDatetime)
{
    struct {
        const char *text;
        // Kept apart from `rc` because parseDatetimeTz can succeed where parseDatetime fails:
        // 0001-01-01T00:59:59+01:00 is a valid local value, but in UTC it lies one second before
        // the first date.
        int         rcTz;
        Datetime    local;
        int         offset;
        int         rc;
        // The 22:59:59.999-01:00 row lands exactly on the upper limit in UTC and still passes.
        // Both 2016 rows, one with second 60 and one with .9995, carry through day, month and year
        // into 2017-01-01.
        Datetime    utc;
    } cases[] = {
        {"2020-02-29T13:45:07.005", 0, Datetime(2020, 2, 29, 13, 45, 7, 5), 0,
         0, Datetime(2020, 2, 29, 13, 45, 7, 5)},
        {"2020-02-29T13:45:07.0055", 0, Datetime(2020, 2, 29, 13, 45, 7, 6),
         0, 0, Datetime(2020, 2, 29, 13, 45, 7, 6)},
        {"2020-01-01T00:30:00+01:00", 0, Datetime(2020, 1, 1, 0, 30), 60,
         0, Datetime(2019, 12, 31, 23, 30)},
        {"2020-02-29T24:00:00", 0, Datetime(2020, 2, 29, 24, 0), 0,
         0, Datetime(2020, 2, 29, 24, 0)},
        {"2016-12-31T23:59:60Z", 0, Datetime(2017, 1, 1, 0, 0), 0,
         0, Datetime(2017, 1, 1, 0, 0)},
        {"2016-12-31T23:59:59.9995", 0, Datetime(2017, 1, 1, 0, 0), 0,
         0, Datetime(2017, 1, 1, 0, 0)},
        {"9999-12-31T23:59:59.9994", 0,
         Datetime(9999, 12, 31, 23, 59, 59, 999), 0,
         0, Datetime(9999, 12, 31, 23, 59, 59, 999)},
        {"9999-12-31T22:59:59.999-01:00", 0,
         Datetime(9999, 12, 31, 22, 59, 59, 999), -60,
         0, Datetime(9999, 12, 31, 23, 59, 59, 999)},
        {"9999-12-31T23:00:00-01:00", 0, Datetime(9999, 12, 31, 23, 0), -60,
         -1, Datetime()},
        {"0001-01-01T00:59:59+01:00", 0, Datetime(1, 1, 1, 0, 59, 59), 60,
         -1, Datetime()},
        {"9999-12-31T23:59:59.9995", -1, Datetime(), 0, -1, Datetime()},
        {"9999-12-31T23:59:60", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-29t13:45:07", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-29T13:45:07+0100", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-29T24:00:00+01:00", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-29T24:00:00.001", -1, Datetime(), 0, -1, Datetime()},
    };
    const Datetime untouched(1999, 9, 9, 9, 9);
    for (const auto &c : cases) {
        const int  length = int(std::strlen(c.text));
        // The offset gets a marker too: no row expects 7, so a refused text must leave both parts
        // of the value alone.
        DatetimeTz zoned(untouched, 7);
        EXPECT_EQ(c.rcTz, Iso8601MillisecondUtil::parseDatetimeTz(
                              &zoned, c.text, length))
            << c.text;
        EXPECT_EQ(0 == c.rcTz ? DatetimeTz(c.local, c.offset)
                              : DatetimeTz(untouched, 7),
                  zoned)
            << c.text;

        // Set again for each row, so that a value parsed from an earlier row cannot pass for an
        // untouched output.
        Datetime datetime = untouched;
        EXPECT_EQ(c.rc, Iso8601MillisecondUtil::parseDatetime(&datetime,
                                                              c.text, length))
            << c.text;
        EXPECT_EQ(0 == c.rc ? c.utc : untouched, datetime) << c.text;
    }
}

}  // namespace
