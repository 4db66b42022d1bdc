/*
 * Checks the date and time built-ins from two sides. Five tests evaluate calls written as
 * expression text and compare the printed result, so they cover argument checks, error codes and
 * formatting together. The other three call DatetimeBuiltins directly, through its record table or
 * its helper functions, to reach serials outside the calendar, an output left untouched on failure
 * and the limits of the weekday search. The tests pass no state to each other; the one that needs
 * a known current time replaces the process clock only for its own duration.
 */
#include <jatx_datetimebuiltins.h>

#include <jatx_datetimecases.t.h>
#include <jatx_evaluation.t.h>

#include <jatx_arena.h>
#include <jatx_value.h>

#include <kemd_datum.h>
#include <kemt_datetime.h>

#include <gtest/gtest.h>

#include <string>

namespace jatx_datetimebuiltins_test {
namespace {

using jatx_evaluation::DumpCase;
using jatx_evaluation::dump;
using jatx_evaluation::expectDumps;
using kemd::Datum;

// The cases the worksheet date functions run too.
TEST(DatetimeBuiltins, sharedCases)
{
    for (const jatx_datetimecases::Case &c : jatx_datetimecases::k_SHARED) {
        const std::string text = jatx_datetimecases::callText(c);
        // EXPECT_EQ would report this same source line for every failing row, so the message adds
        // the row's own line in the shared header and the call. The loop goes on after a failure,
        // so one run lists all the rows that differ.
        EXPECT_EQ(c.expected, dump(text)) << "line " << c.line << ": " << text;
    }
}

// Arguments are judged from left to right and the first bad one decides the error. DATE(2020,
// MAKEERROR(3), MAKEERROR(4)) gives #NUM!, the text of error 3, and DATETIME(2020, 'x',
// MAKEERROR(4), 0, 0, 0) gives #VALUE! because the string comes before the error value.
TEST(DatetimeBuiltins, construction)
{
    // DATE drops fractions, so 2020.9 is year 2020, and -0.5 becomes year 0, which is rejected.
    // TIME does not: an hour of 1.5 is an error. Hour 24 is valid only when the smaller fields are
    // zero. A single number given to DATETIME counts seconds from 1970-01-01, so 86400 is the
    // start of 2 January. INTERVAL adds its parts before printing: one day and -1 hour make 23h,
    // and 2147483647 microseconds make 35m 47.483647s. The day count may reach either end of the
    // 32-bit range, but one day more is an error.
    static const DumpCase k_CASES[] = {
        // DATE: numbers truncated toward zero, real days only
        {__LINE__, "DATE(2020, 1, 31)", "2020-01-31"},
        {__LINE__, "DATE(2020.9, 1.9, 31.9)", "2020-01-31"},
        {__LINE__, "DATE(2020i, 1i, 2i)", "2020-01-02"},
        {__LINE__, "DATE(2.5d, 1, 1)", "0002-01-01"},
        {__LINE__, "DATE(1, 1, 1)", "0001-01-01"},
        {__LINE__, "DATE(9999, 12, 31)", "9999-12-31"},
        {__LINE__, "DATE(2020, 2, 30)", "#VALUE!"},
        {__LINE__, "DATE(2020, 13, 1)", "#VALUE!"},
        {__LINE__, "DATE(1752, 9, 10)", "#VALUE!"},
        {__LINE__, "DATE(-0.5, 1, 1)", "#VALUE!"},
        {__LINE__, "DATE(NAN(), 1, 1)", "#VALUE!"},
        {__LINE__, "DATE(1e10, 1, 1)", "#VALUE!"},
        {__LINE__, "DATE(2020, -1e300, 1)", "#VALUE!"},
        {__LINE__, "DATE('2020', 1, 1)", "#VALUE!"},
        {__LINE__, "DATE(MAKEERROR(4), 1, 1)", "#N/A!"},
        {__LINE__, "DATE(2020, MAKEERROR(3), MAKEERROR(4))", "#NUM!"},
        // DATETIME of one value, of a date and a time, of fields
        {__LINE__, "DATETIME(DATE(2020, 1, 2))", "2020-01-02 00:00:00.000000"},
        {__LINE__, "DATETIME(86400)", "1970-01-02 00:00:00.000000"},
        {__LINE__, "DATETIME(DATETIME(2020, 1, 2, 3, 4, 5))", "2020-01-02 03:04:05.000000"},
        {__LINE__, "DATETIME('x')", "#VALUE!"},
        {__LINE__, "DATETIME(MAKEERROR(4))", "#N/A!"},
        {__LINE__, "DATETIME(DATE(2020, 1, 2), TIME(3, 4, 5))", "2020-01-02 03:04:05.000000"},
        {__LINE__, "DATETIME(DATE(2020, 1, 2), TIME(24, 0, 0))", "2020-01-02 24:00:00.000000"},
        {__LINE__, "DATETIME(DATE(2020, 1, 2), 5)", "#VALUE!"},
        {__LINE__, "DATETIME(DATE(2020, 1, 2), MAKEERROR(4))", "#N/A!"},
        {__LINE__, "DATETIME(DATETIME(2020, 1, 2, 0, 0, 0), TIME(3, 4, 5))", "#VALUE!"},
        {__LINE__, "DATETIME(MAKEERROR(3), MAKEERROR(4))", "#NUM!"},
        {__LINE__, "DATETIME(2020, 1, 2, 3, 4, 5)", "2020-01-02 03:04:05.000000"},
        {__LINE__, "DATETIME(2020, 1, 2, 3, 4, 5, 6)", "2020-01-02 03:04:05.006000"},
        {__LINE__, "DATETIME(2020, 1, 2, 3, 4, 5, 6, 7)", "2020-01-02 03:04:05.006007"},
        {__LINE__, "DATETIME(2020, 1, 1, 24, 0, 0)", "2020-01-01 24:00:00.000000"},
        {__LINE__, "DATETIME(2020, 1, 1, 24, 0, 1)", "#VALUE!"},
        {__LINE__, "DATETIME(2020, 2, 30, 0, 0, 0)", "#VALUE!"},
        {__LINE__, "DATETIME(2020, 'x', MAKEERROR(4), 0, 0, 0)", "#VALUE!"},
        // TIME
        {__LINE__, "TIME(13, 5, 9)", "13:05:09.000000"},
        {__LINE__, "TIME(13, 5, 9, 250)", "13:05:09.250000"},
        {__LINE__, "TIME(13, 5, 9, 250, 7)", "13:05:09.250007"},
        {__LINE__, "TIME(24, 0, 0)", "24:00:00.000000"},
        {__LINE__, "TIME(24, 0, 1)", "#VALUE!"},
        {__LINE__, "TIME(-1, 0, 0)", "#VALUE!"},
        {__LINE__, "TIME(1.5, 0, 0)", "#VALUE!"},
        // INTERVAL: the normalised sum of its parts
        {__LINE__, "INTERVAL(1)", "1d"},
        {__LINE__, "INTERVAL(0, 25)", "1d 1h"},
        {__LINE__, "INTERVAL(1, 2, 3, 4, 5, 6)", "1d 2h 3m 4.005006s"},
        {__LINE__, "INTERVAL(0, -1)", "-1h"},
        {__LINE__, "INTERVAL(1, -1)", "23h"},
        {__LINE__, "INTERVAL(0, 0, 0, 0, 0, 2147483647)", "35m 47.483647s"},
        {__LINE__, "INTERVAL(-2147483648)", "-2147483648d"},
        {__LINE__, "INTERVAL(2147483647, 24)", "#VALUE!"},
        {__LINE__, "INTERVAL('x')", "#VALUE!"},
        {__LINE__, "INTERVAL(1, MAKEERROR(4))", "#N/A!"},
    };
    expectDumps(k_CASES);
}

// Results must stay between 0001-01-01 and 9999-12-31, and an interval's day count within 32 bits;
// a step past either limit gives #VALUE!. Days are counted on a calendar that goes from 1752-09-02
// straight to 1752-09-14, so adding one day to the former gives the latter.
TEST(DatetimeBuiltins, arithmeticOfDaysAndTimes)
{
    // A time of day has no date to carry into, so hours and smaller units are taken modulo 24
    // hours, while days, months and intervals are refused. For 2147483647 seconds, 24855 whole
    // days drop out and 11647 seconds, or 3:14:07, remain; added to 23:59:59 they give 03:14:06.
    // Hour 24 counts as hour 0 of the same date, so one hour after 2020-01-01 24:00 is 01:00 on 1
    // January, not on the 2nd.
    static const DumpCase k_CASES[] = {
        {__LINE__, "ADDDAYS(DATE(2020, 12, 31), 1)", "2021-01-01"},
        {__LINE__, "ADDDAYS(DATE(1752, 9, 2), 1)", "1752-09-14"},
        {__LINE__, "ADDDAYS(DATETIME(2020, 1, 1, 6, 0, 0), -1)", "2019-12-31 06:00:00.000000"},
        {__LINE__, "ADDDAYS(INTERVAL(1), 2)", "3d"},
        {__LINE__, "ADDDAYS(INTERVAL(1), 2i)", "3d"},
        {__LINE__, "ADDDAYS(DATE(2020, 1, 1), 1.5)", "#VALUE!"},
        {__LINE__, "ADDDAYS(TIME(1, 0, 0), 1)", "#VALUE!"},
        {__LINE__, "ADDDAYS('x', 1)", "#VALUE!"},
        {__LINE__, "ADDDAYS(MAKEERROR(4), 1)", "#N/A!"},
        {__LINE__, "ADDDAYS(DATE(9999, 12, 31), 1)", "#VALUE!"},
        {__LINE__, "ADDDAYS(DATE(1, 1, 1), -1)", "#VALUE!"},
        {__LINE__, "ADDDAYS(DATETIME(9999, 12, 31, 1, 0, 0), 1)", "#VALUE!"},
        {__LINE__, "ADDDAYS(DATE(2020, 1, 1), 2147483647)", "#VALUE!"},
        {__LINE__, "ADDDAYS(INTERVAL(2147483647), 1)", "#VALUE!"},
        // a time of day wraps around midnight
        {__LINE__, "ADDHOURS(TIME(23, 0, 0), 2)", "01:00:00.000000"},
        {__LINE__, "ADDHOURS(TIME(24, 0, 0), 1)", "01:00:00.000000"},
        {__LINE__, "ADDMINUTES(TIME(0, 30, 0), -60)", "23:30:00.000000"},
        {__LINE__, "ADDSECONDS(TIME(23, 59, 59), 2147483647)", "03:14:06.000000"},
        {__LINE__, "ADDMILLISECONDS(TIME(0, 0, 0), -1)", "23:59:59.999000"},
        {__LINE__, "ADDMICROSECONDS(TIME(0, 0, 0), -1)", "23:59:59.999999"},
        {__LINE__, "ADDHOURS(DATETIME(2020, 1, 1, 24, 0, 0), 1)", "2020-01-01 01:00:00.000000"},
        {__LINE__, "ADDMONTHS(TIME(1, 0, 0), 1)", "#VALUE!"},
        {__LINE__, "ADDTODATE(TIME(1, 0, 0), INTERVAL(1))", "#VALUE!"},
    };
    expectDumps(k_CASES);
}

// A field the value lacks is sometimes 0 and sometimes an error: YEAR of a time is 0 but DAYOFYEAR
// of it is #VALUE!, and HOUR of a date is 0 but TOTIME of it is #VALUE!. Interval fields are read
// after normalising and keep the sign, so -90 minutes is -1h 30m and MINUTE gives -30.
TEST(DatetimeBuiltins, components)
{
    // For Saturday 2000-01-01 WEEKDAY gives 7 in numbering 1, the default, where Sunday is 1; 6 in
    // numbering 2, where Monday is 1; and 5 in numbering 3, where Monday is 0.
    static const DumpCase k_CASES[] = {
        {__LINE__, "YEAR(DATE(2020, 1, 31))", "2020."},
        {__LINE__, "MONTH(DATE(2020, 1, 31))", "1."},
        {__LINE__, "DAY(DATE(2020, 1, 31))", "31."},
        {__LINE__, "YEAR(DATETIME(1752, 9, 14, 0, 0, 0))", "1752."},
        {__LINE__, "DAY(DATETIME(1752, 9, 14, 0, 0, 0))", "14."},
        {__LINE__, "YEAR(TIME(1, 0, 0))", "0."},
        {__LINE__, "MONTH(TIME(1, 0, 0))", "0."},
        {__LINE__, "DAY(TIME(1, 0, 0))", "0."},
        {__LINE__, "DAYOFYEAR(TIME(1, 0, 0))", "#VALUE!"},
        {__LINE__, "YEAR(INTERVAL(1))", "#VALUE!"},
        {__LINE__, "MONTH(INTERVAL(1))", "#VALUE!"},
        {__LINE__, "DAY(INTERVAL(5))", "5."},
        {__LINE__, "DAY(INTERVAL(-5))", "-5."},
        {__LINE__, "HOUR(DATE(2020, 1, 1))", "0."},
        {__LINE__, "SECOND(DATE(2020, 1, 1))", "0."},
        {__LINE__, "HOUR(TIME(24, 0, 0))", "24."},
        {__LINE__, "HOUR(DATETIME(2020, 1, 1, 13, 45, 6))", "13."},
        {__LINE__, "MINUTE(DATETIME(2020, 1, 1, 13, 45, 6))", "45."},
        {__LINE__, "SECOND(DATETIME(2020, 1, 1, 13, 45, 6))", "6."},
        {__LINE__, "HOUR(INTERVAL(1, 5))", "5."},
        {__LINE__, "HOUR(INTERVAL(-1, -5))", "-5."},
        {__LINE__, "MINUTE(INTERVAL(0, 0, -90))", "-30."},
        {__LINE__, "SECOND(TIME(1, 2, 3))", "3."},
        {__LINE__, "MILLISECOND(TIME(1, 2, 3, 4, 5))", "4."},
        {__LINE__, "MICROSECOND(TIME(1, 2, 3, 4, 5))", "5."},
        {__LINE__, "YEAR('2020-01-01')", "#VALUE!"},
        {__LINE__, "HOUR(MAKEERROR(4))", "#N/A!"},
        {__LINE__, "TODATE(DATETIME(2020, 1, 2, 3, 4, 5))", "2020-01-02"},
        {__LINE__, "TODATE(DATE(2020, 1, 2))", "2020-01-02"},
        {__LINE__, "TODATE(TIME(1, 0, 0))", "#VALUE!"},
        {__LINE__, "TODATE(MAKEERROR(4))", "#N/A!"},
        {__LINE__, "TOTIME(DATETIME(2020, 1, 2, 3, 4, 5))", "03:04:05.000000"},
        {__LINE__, "TOTIME(TIME(1, 0, 0))", "01:00:00.000000"},
        {__LINE__, "TOTIME(DATE(2020, 1, 2))", "#VALUE!"},
        {__LINE__, "TOTIME(MAKEERROR(4))", "#N/A!"},
        // WEEKDAY in its three numberings
        {__LINE__, "WEEKDAY(DATE(2000, 1, 1))", "7."},
        {__LINE__, "WEEKDAY(DATE(2000, 1, 1), 1)", "7."},
        {__LINE__, "WEEKDAY(DATE(2000, 1, 1), 2)", "6."},
        {__LINE__, "WEEKDAY(DATE(2000, 1, 1), 3)", "5."},
        {__LINE__, "WEEKDAY(DATE(2000, 1, 2), 2)", "7."},
        {__LINE__, "WEEKDAY(DATE(2000, 1, 3), 3)", "0."},
        {__LINE__, "WEEKDAY(DATETIME(2000, 1, 1, 5, 0, 0))", "7."},
        {__LINE__, "WEEKDAY(DATE(2000, 1, 1), 4)", "#VALUE!"},
        {__LINE__, "WEEKDAY(DATE(2000, 1, 1), 'x')", "#VALUE!"},
        {__LINE__, "WEEKDAY('x')", "#VALUE!"},
        {__LINE__, "WEEKDAY(MAKEERROR(4), 1)", "#N/A!"},
        {__LINE__, "DAYOFWEEKNUM(TIME(1, 0, 0))", "#VALUE!"},
    };
    expectDumps(k_CASES);
}

// A DATE datum whose serial lies outside the calendar is no date: every
// function of one or two arguments rejects it rather than compute with it.
TEST(DatetimeBuiltins, serialsOutsideTheCalendarAreRejected)
{
    jatx::Arena                 arena;
    const jatx::FunctionRecord *records = jatx::DatetimeBuiltins::records();
    // These are the serial just below the first valid one, a negative one and the one just past
    // the last.
    for (int serial : {0, -5, kemt::Date::k_MAX_SERIAL + 1}) {
        for (int i = 0; i < jatx::DatetimeBuiltins::k_SIZE; ++i) {
            // The args array below has room for two values, so records of other arities are passed
            // over.
            if (records[i].arity != 1 && records[i].arity != 2) {
                continue;
            }
            // ADDTODATE refuses a number as its second argument whatever the date is, so passing 1
            // would yield an error that says nothing about the serial. An empty interval leaves
            // the date as the only reason to fail.
            const bool toDate = std::string(records[i].name) == "ADDTODATE";
            Datum      args[2] = {
                Datum::createDateFromSerial(serial),
                toDate ? Datum::createDatetimeInterval(0, 0, &arena)
                            : Datum::createDouble(1)};
            // The handler writes its result over args[0], which is why the array is built afresh
            // for each record.
            records[i].handler(args, records[i].arity, &arena);
            EXPECT_EQ(Datum::e_ERROR, args[0].type())
                << records[i].name << "/" << records[i].arity << " " << serial;
        }
    }
}

TEST(DatetimeBuiltins, addDaysToDatetimeKeepsTheTimeAndTheCalendar)
{
    // Hour 24 must survive the move: only the date part may change. In leap year 2020, 31 January
    // plus 30 days is 1 March.
    const kemt::Datetime late(2020, 1, 31, 24, 0, 0);
    kemt::Datetime       moved;
    ASSERT_TRUE(jatx::DatetimeBuiltins::addDaysToDatetime(&moved, late, 30));
    EXPECT_EQ(kemt::Datetime(2020, 3, 1, 24, 0, 0), moved);
    ASSERT_TRUE(jatx::DatetimeBuiltins::addDaysToDatetime(&moved, late, -30));
    EXPECT_EQ(kemt::Datetime(2020, 1, 1, 24, 0, 0), moved);
    const kemt::Datetime last(9999, 12, 31, 12, 0, 0);
    EXPECT_FALSE(jatx::DatetimeBuiltins::addDaysToDatetime(&moved, last, 1));
    EXPECT_FALSE(jatx::DatetimeBuiltins::addDaysToDatetime(
        &moved, kemt::Datetime(1, 1, 1), -1));
    // Both failed calls were given this output, so it must still hold the result of the -30 day
    // move.
    EXPECT_EQ(kemt::Datetime(2020, 1, 1, 24, 0, 0), moved);  // unchanged
}

// The arguments are a serial, a weekday from 1 for Sunday to 7 for Saturday, and whether the
// starting day itself may match.
TEST(DatetimeBuiltins, nextWeekdayFitsOnlyFailsInTheLastWeek)
{
    const int last = kemt::Date::k_MAX_SERIAL;  // a Friday
    // Weekday 6 is Friday, so the last day matches itself when the start counts; otherwise the
    // next Friday is seven days past the end.
    EXPECT_TRUE(jatx::DatetimeBuiltins::nextWeekdayFits(last, 6, true));
    EXPECT_FALSE(jatx::DatetimeBuiltins::nextWeekdayFits(last, 6, false));
    for (int w = 1; w <= 7; ++w) {
        // An exclusive search moves one to seven days, so from a week before the end each weekday
        // still fits. From the day before the end, a Thursday, only Friday does.
        EXPECT_TRUE(jatx::DatetimeBuiltins::nextWeekdayFits(last - 7, w, false)) << w;
        EXPECT_EQ(w == 6, jatx::DatetimeBuiltins::nextWeekdayFits(last - 1, w, false))
            << w;
    }
}

// NOW, NOWTIME and TODAY (and their no-argument spellings) read the
// installed clock, in UTC.
TEST(DatetimeBuiltins, theCurrentTimeComesFromTheClock)
{
    // Must be in place before expectDumps evaluates the calls and stay alive until it returns.
    jatx_datetimecases::FixedClock clock;
    static const DumpCase k_CASES[] = {
        {__LINE__, "NOW()", "2020-02-03 04:05:06.789012"},
        {__LINE__, "DATETIME()", "2020-02-03 04:05:06.789012"},
        {__LINE__, "TODAY()", "2020-02-03"},
        {__LINE__, "DATE()", "2020-02-03"},
        {__LINE__, "NOWTIME()", "04:05:06.789012"},
        {__LINE__, "TIME()", "04:05:06.789012"},
    };
    expectDumps(k_CASES);
}

}  // close unnamed namespace
}  // namespace jatx_datetimebuiltins_test
