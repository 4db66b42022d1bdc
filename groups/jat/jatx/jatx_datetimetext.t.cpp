/*
 * Tests the typed and ISO 8601 date and time functions on two levels. Most cases are tables of
 * expressions that `expectDumps` evaluates and compares in literal form, so they cover the
 * handlers together with argument passing and error values. The others call `DatetimeText`
 * directly for what an expression does not show: the kind of text made, the piece counts of
 * `splitFields`, and readers given a length that ends in the middle of an array.
 */
#include <jatx_datetimetext.h>

#include <jatx_datetimecases.t.h>
#include <jatx_evaluation.t.h>

#include <jatx_arena.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace jatx_datetimetext_test {
namespace {

using jatx::DatetimeText;
using jatx_evaluation::DumpCase;
using jatx_evaluation::expectDumps;
using kemd::Datum;

// Covers the field orders, the year rules and each way for a field to fail.
TEST(DatetimeText, dateValueReadsTypedDates)
{
    // Must live until `expectDumps` has run: 'Jan/5', '5/jan' and '3/4' take their year from the
    // clock, and without it their results would change with the current year.
    jatx_datetimecases::FixedClock clock;  // two fields: the year 2020
    // '9/10/1752' is refused although its numbers look ordinary: 10 September 1752 is among the
    // days skipped in the change to the Gregorian calendar. '12//2020' has three fields, but the
    // empty one is neither number nor name. 99999999999 does not fit 32 bits.
    static const DumpCase k_CASES[] = {
        {__LINE__, "DATEVALUE('12/25/2020')", "2020-12-25"},
        {__LINE__, "DATEVALUE('2020/12/25')", "2020-12-25"},
        {__LINE__, "DATEVALUE('0099/12/25')", "0099-12-25"},
        {__LINE__, "DATEVALUE('25/Dec/2020')", "2020-12-25"},
        {__LINE__, "DATEVALUE('2020/Dec/25')", "2020-12-25"},
        {__LINE__, "DATEVALUE('dec/25/20')", "2020-12-25"},
        {__LINE__, "DATEVALUE('DECEMBER/25/29')", "2029-12-25"},
        {__LINE__, "DATEVALUE('12/25/30')", "1930-12-25"},
        {__LINE__, "DATEVALUE('12/25/99')", "1999-12-25"},
        {__LINE__, "DATEVALUE('12/25/0020')", "0020-12-25"},
        {__LINE__, "DATEVALUE('Jan/5')", "2020-01-05"},
        {__LINE__, "DATEVALUE('5/jan')", "2020-01-05"},
        {__LINE__, "DATEVALUE('3/4')", "2020-03-04"},
        {__LINE__, "DATEVALUE(' 1 / 2 / 2020 ')", "2020-01-02"},
        // a four-letter month name is a month, not a year
        {__LINE__, "DATEVALUE('June/5/20')", "2020-06-05"},
        {__LINE__, "DATEVALUE('July/4/1776')", "1776-07-04"},
        {__LINE__, "DATEVALUE('25/12/2020')", "#VALUE!"},
        {__LINE__, "DATEVALUE('2/30/2020')", "#VALUE!"},
        {__LINE__, "DATEVALUE('9/10/1752')", "#VALUE!"},
        {__LINE__, "DATEVALUE('2020-12-25')", "#VALUE!"},
        {__LINE__, "DATEVALUE('12/25/2020/1')", "#VALUE!"},
        {__LINE__, "DATEVALUE('12/Dec/2020/')", "2020-12-12"},
        {__LINE__, "DATEVALUE('12/25/Dec')", "#VALUE!"},
        {__LINE__, "DATEVALUE('Sept/25/2020')", "#VALUE!"},
        {__LINE__, "DATEVALUE('12/+25/2020')", "#VALUE!"},
        {__LINE__, "DATEVALUE('12/2x/2020')", "#VALUE!"},
        {__LINE__, "DATEVALUE('12//2020')", "#VALUE!"},
        {__LINE__, "DATEVALUE('12/25/99999999999')", "#VALUE!"},
        {__LINE__, "DATEVALUE('')", "#VALUE!"},
        {__LINE__, "DATEVALUE(123)", "#VALUE!"},
        {__LINE__, "DATEVALUE(MAKEERROR(4))", "#N/A!"},
    };
    expectDumps(k_CASES);
}

// Hour 24 reaches the time setter only without a designator; with PM the test for 1 to 12 refuses
// it first.
TEST(DatetimeText, timeValueOfMidnightAtTheEnd)
{
    // 24:00 is a time of its own here; the worksheet has no such value.
    static const DumpCase k_CASES[] = {
        {__LINE__, "TIMEVALUE('24:00')", "24:00:00.000000"},
        {__LINE__, "TIMEVALUE('24:00:00.0')", "24:00:00.000000"},
        {__LINE__, "TIMEVALUE('24:00 PM')", "#VALUE!"},
    };
    expectDumps(k_CASES);
}

TEST(DatetimeText, toIso8601)
{
    // Digits are cut, not rounded: 123456 microseconds at precision 2 give .12, and 999999 at 6
    // stays .999999 without a carry. An error as the first argument wins before the precision is
    // looked at. The quotes in the expected values belong to the literal form of a text.
    static const DumpCase k_CASES[] = {
        {__LINE__, "TOISO8601(DATE(2020, 1, 2))", "\"2020-01-02\""},
        {__LINE__, "TOISO8601(DATE(1, 1, 1))", "\"0001-01-01\""},
        {__LINE__, "TOISO8601(DATE(2020, 1, 2), 3)", "#NAME!"},
        {__LINE__, "TOISO8601(TIME(13, 45, 6, 123, 456))", "\"13:45:06.123\""},
        {__LINE__, "TOISO8601(TIME(13, 45, 6, 123, 456), 0)", "\"13:45:06\""},
        {__LINE__, "TOISO8601(TIME(13, 45, 6, 123, 456), 6)", "\"13:45:06.123456\""},
        {__LINE__, "TOISO8601(TIME(13, 45, 6, 123, 456), 2i)", "\"13:45:06.12\""},
        {__LINE__, "TOISO8601(TIME(24, 0, 0), 6)", "\"24:00:00.000000\""},
        {__LINE__, "TOISO8601(TIME(13, 45, 6), 7)", "#VALUE!"},
        {__LINE__, "TOISO8601(TIME(13, 45, 6), -1)", "#VALUE!"},
        {__LINE__, "TOISO8601(TIME(13, 45, 6), 2.5)", "#VALUE!"},
        {__LINE__, "TOISO8601(TIME(13, 45, 6), MAKEERROR(4))", "#N/A!"},
        {__LINE__, "TOISO8601(DATETIME(2020, 1, 2, 3, 4, 5, 6, 7))", "\"2020-01-02T03:04:05.006\""},
        {__LINE__, "TOISO8601(DATETIME(9999, 12, 31, 23, 59, 59, 999, 999), 6)", "\"9999-12-31T23:59:59.999999\""},
        {__LINE__, "TOISO8601(DATETIME(2020, 1, 2, 3, 4, 5), 0)", "\"2020-01-02T03:04:05\""},
        {__LINE__, "TOISO8601(INTERVAL(1))", "#VALUE!"},
        {__LINE__, "TOISO8601('2020-01-02')", "#VALUE!"},
        {__LINE__, "TOISO8601(MAKEERROR(4), 3)", "#N/A!"},
        {__LINE__, "TOISO8601(MAKEERROR(4))", "#N/A!"},
        // what TOISO8601 writes reads back
        {__LINE__, "FROMISO8601(TOISO8601(DATETIME(2020, 1, 2, 3, 4, 5, 6, 7), 6))", "2020-01-02 03:04:05.006007"},
        {__LINE__, "FROMISO8601(TOISO8601(TIME(3, 4, 5, 6, 7), 6))", "03:04:05.006007"},
        {__LINE__, "FROMISO8601(TOISO8601(DATE(1752, 9, 14)))", "1752-09-14"},
    };
    expectDumps(k_CASES);
}

// The texts are static texts in the evaluation allocator.
TEST(DatetimeText, toIso8601WritesAStaticText)
{
    // The result's text lives in this arena, so the arena must outlast the checks on `args[0]`.
    jatx::Arena arena;
    Datum       args[2] = {Datum::createDate(kemt::Date(2020, 1, 2)),
                           Datum::createNull()};
    // The count of 1 keeps the null in `args[1]` out of play; with 2, a date would give "#NAME!".
    DatetimeText::toIso8601(args, 1, &arena);
    // The result is made with `createUdt`, so its kind is asked through `effectiveType` rather
    // than `Datum::type`.
    ASSERT_EQ(jatx::Value::e_STATIC_TEXT, jatx::ValueUtil::effectiveType(args[0]));
    EXPECT_EQ("2020-01-02", jatx::ValueUtil::stringValue(args[0]));
}

// The lone ":" gives one empty piece: the one before the separator counts, while nothing after it
// does.
TEST(DatetimeText, splitFields)
{
    struct Case {
        int         line;
        const char *text;
        int         count;
        const char *fields[4];
    } k_CASES[] = {
        {__LINE__, "", 0, {}},
        {__LINE__, ":", 1, {""}},
        {__LINE__, "10:30", 2, {"10", "30"}},
        {__LINE__, "10:30:", 2, {"10", "30"}},
        {__LINE__, "10::30", 3, {"10", "", "30"}},
        {__LINE__, " 10 :\t30 ", 2, {"10", "30"}},
        {__LINE__, "a:b:c:d:e", 5, {"a", "b", "c", "d"}},
    };
    for (const Case &c : k_CASES) {
        std::string_view fields[4];
        // A wrong count ends the test here, before the pieces are compared.
        ASSERT_EQ(c.count, DatetimeText::splitFields(fields, 4, c.text, ':'))
            << "line " << c.line;
        // The last case counts 5 pieces, but both arrays hold 4, so the loop needs its second
        // bound.
        for (int i = 0; i < c.count && i < 4; ++i) {
            EXPECT_EQ(c.fields[i], fields[i]) << "line " << c.line << " field " << i;
        }
    }
}

TEST(DatetimeText, monthNamesAndMeridiems)
{
    EXPECT_EQ(1, DatetimeText::parseMonthName("jan"));
    EXPECT_EQ(1, DatetimeText::parseMonthName("JANUARY"));
    EXPECT_EQ(9, DatetimeText::parseMonthName("Sep"));
    EXPECT_EQ(5, DatetimeText::parseMonthName("may"));
    EXPECT_EQ(12, DatetimeText::parseMonthName("December"));
    // "Sept" is too long for the three-letter rule and too short for the full name; "ja" and
    // "Januarys" miss on either side in the same way.
    EXPECT_EQ(0, DatetimeText::parseMonthName("Sept"));
    EXPECT_EQ(0, DatetimeText::parseMonthName("ja"));
    EXPECT_EQ(0, DatetimeText::parseMonthName("Januarys"));
    EXPECT_EQ(0, DatetimeText::parseMonthName(""));
    EXPECT_EQ(0, DatetimeText::parseMeridiem(" am "));
    EXPECT_EQ(1, DatetimeText::parseMeridiem("Pm"));
    EXPECT_EQ(-1, DatetimeText::parseMeridiem("p.m."));
    EXPECT_EQ(-1, DatetimeText::parseMeridiem("AMX"));
    EXPECT_EQ(-1, DatetimeText::parseMeridiem(""));
}

// The readers take the bytes they are given and no more: what follows
// the text in memory is never part of a field.
TEST(DatetimeText, readersStopAtTheEndOfTheText)
{
    // Each text runs straight into the next. One byte too many would turn the seconds 15 into 151
    // and the year 99 into 997, which would be taken as typed instead of becoming 1999.
    const char bytes[] = "10:30:15" "12/25/99" "7";
    kemt::Time time;
    ASSERT_TRUE(DatetimeText::parseTimeText(&time, std::string_view(bytes, 8)));
    EXPECT_EQ(kemt::Time(10, 30, 15), time);
    kemt::Date date;
    ASSERT_TRUE(DatetimeText::parseDateText(&date, std::string_view(bytes + 8, 8)));
    EXPECT_EQ(kemt::Date(1999, 12, 25), date);
    // The fraction "4" is padded to 400000, which is 400 milliseconds and not 4.
    ASSERT_TRUE(DatetimeText::parseTimeText(&time, std::string_view("1:2:3.4", 7)));
    EXPECT_EQ(kemt::Time(1, 2, 3, 400), time);
    // The explicit length 6 keeps the NUL and the '0' after it in the string. The minutes field is
    // then three bytes, number reading stops at the NUL, and the field is refused instead of
    // passing as 3.
    const std::string withNul("10:3\0" "0", 6);
    EXPECT_FALSE(DatetimeText::parseTimeText(&time, withNul));
}

}  // close unnamed namespace
}  // namespace jatx_datetimetext_test
