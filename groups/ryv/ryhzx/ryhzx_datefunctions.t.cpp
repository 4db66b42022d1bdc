/*
 * Calls the handlers through their rows of the function table and compares the value or the error
 * left in the result. Small helpers build the arguments, and `HandlerTest` makes the call and
 * takes message, function text and argument count out of an error. Most tests go from accepted
 * input to refused input and pick numbers right at a limit, so that a shift by one day, second or
 * microsecond shows. Which function text and how many arguments an error carries is checked as
 * closely as its message, since the handlers differ in this.
 */
#include <ryhzx_datefunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>
#include <ryhzx_testvalues.t.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::TestValues;
using ryhzx::Value;

// The same units as in the handlers, written out again so that expected values do not depend on
// the code under test.
const std::int64_t k_HOUR = 3600000000LL;
const std::int64_t k_MIN  = 60000000LL;
const std::int64_t k_SEC  = 1000000LL;

Value num(double x) { return TestValues::number(x); }

Value date(int y, int m, int d) { return TestValues::date(y, m, d); }

// The time fields default to 0, so a call with three numbers means midnight.
Value datetime(int y, int m, int d, int h = 0, int mi = 0, int s = 0,
               int ms = 0, int us = 0)
{
    return TestValues::datetime(kemt::Datetime(y, m, d, h, mi, s, ms, us));
}

Value interval(std::int64_t days, std::int64_t us)
{
    return TestValues::interval(days, us);
}

// Lets a test write a whole argument list as plain numbers; the number of elements is the argument
// count the handler sees.
std::vector<Value> nums(std::initializer_list<double> xs)
{
    std::vector<Value> out;
    for (double x : xs) {
        out.push_back(num(x));
    }
    return out;
}

// Asserts that `value` is the interval of `days` and `us`.
void expectInterval(const Value &value, int days, std::int64_t us)
{
    // Ends the helper before an interval is read from a value of another kind. It leaves only this
    // helper, so the calling test goes on after the failure.
    ASSERT_EQ(Value::e_INTERVAL, value.kind()) << value;
    EXPECT_EQ(days, value.interval().days());
    EXPECT_EQ(us, value.interval().microseconds());
}

// Fractions are dropped before the calendar check, and a refused date keeps all its arguments in
// the error.
TEST(DateFunctionsTest, DateTruncatesAndValidates)
{
    HandlerTest t;
    Value       r;
    // Cut to 2016, 2 and 29, a leap day. Rounding would give the year 2017 and the day 30 instead.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DATE, nums({2016.9, 2.5, 29.99})));
    EXPECT_EQ(kemt::Date(2016, 2, 29), r.date());
    // 2015 is no leap year, so the same month and day are refused.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATE, nums({2015, 2, 29})));
    EXPECT_EQ("invalid date", HandlerTest::message(r));
    EXPECT_EQ("date", HandlerTest::function(r));
    EXPECT_EQ(3u, HandlerTest::numArguments(r));
    // NaN gets through the number reader, as it is a double, and must be stopped by the calendar
    // check.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATE,
                         nums({NAN, 1, 1})));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATE,
                         {num(2015), t.values().text("1"), num(1)}));
    // Arguments are counted from 0, so the text in second place is argument 1.
    EXPECT_EQ("Argument 1 is not the expected type. Expected double, but "
              "got: ryhzx::string",
              HandlerTest::message(r));
}

// Covers the two ways to fail, which differ in the error: a bad field attaches the arguments, a
// bad count attaches none.
TEST(DateFunctionsTest, TimeCountsAndValidates)
{
    HandlerTest t;
    Value       r;
    // The one accepted time with hour 24. It is 86400000000 microseconds and so carries into 1 day
    // with nothing left.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_TIME, nums({24, 0, 0})));
    expectInterval(r, 1, 0);
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_TIME, nums({13, 4, 9, 123, 456})));
    // 123 milliseconds and 456 microseconds add up to the 123456.
    expectInterval(r, 0, 13 * k_HOUR + 4 * k_MIN + 9 * k_SEC + 123456);
    // One second past 24:00:00 is already out of range.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_TIME, nums({24, 0, 1})));
    EXPECT_EQ("invalid time", HandlerTest::message(r));
    EXPECT_EQ(3u, HandlerTest::numArguments(r));
    // Minutes do not carry into hours here; the interval function would accept the 60.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_TIME, nums({1, 60, 0})));
    EXPECT_EQ("invalid time", HandlerTest::message(r));

    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_TIME, nums({1, 2})));
    EXPECT_EQ("Expected 0, 3, 4, or 5 arguments, but got 2",
              HandlerTest::message(r));
    EXPECT_EQ("time", HandlerTest::function(r));
    // The numbers 1 and 2 were passed but are not attached to a count error.
    EXPECT_EQ(0u, HandlerTest::numArguments(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_TIME, {}));
    EXPECT_EQ("Expected 0, 3, 4, or 5 arguments, but got 0",
              HandlerTest::message(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_TIME, nums({1, 2, 3, 4, 5, 6})));
    EXPECT_EQ("Expected 0, 3, 4, or 5 arguments, but got 6",
              HandlerTest::message(r));
}

// Unlike a time, the parts of an interval have no ranges of their own; they are summed and then
// split into days and a rest.
TEST(DateFunctionsTest, IntervalSumsUncheckedParts)
{
    HandlerTest t;
    Value       r;
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_INTERVAL, nums({1, 2, 3, 4, 5, 6})));
    // The last two parts are 5 milliseconds and 6 microseconds, so 5006 microseconds.
    expectInterval(r, 1, 2 * k_HOUR + 3 * k_MIN + 4 * k_SEC + 5006);
    // Exactly one day given in microseconds alone must carry fully into the days.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_INTERVAL,
                        nums({0, 0, 0, 0, 0, 86400000000.0})));
    expectInterval(r, 1, 0);
    // Hours left over after the carry stay in the rest: 25 is 1 day and 1 hour.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_INTERVAL, nums({0, 25})));
    expectInterval(r, 1, k_HOUR);
    // A negative part borrows from the days: 24 hours less 1 leaves 23 hours and no day.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_INTERVAL, nums({1, -1})));
    expectInterval(r, 0, 23 * k_HOUR);
    // Cut toward zero; rounding down would give -2.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_INTERVAL, nums({-1.9})));
    expectInterval(r, -1, 0);

    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_INTERVAL, {}));
    EXPECT_EQ("Expected 1-6 arguments, but got 0", HandlerTest::message(r));
    EXPECT_EQ("interval", HandlerTest::function(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_INTERVAL, nums({1, 2, 3, 4, 5, 6, 7})));
    EXPECT_EQ("Expected 1-6 arguments, but got 7", HandlerTest::message(r));

    // More days than 32 bits hold: refused, never an invalid interval.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_INTERVAL,
                         nums({2147483647, 1e18})));
    // The hours come to 3.6e27 microseconds, past 64 bits, so this also shows that the sum does
    // not wrap round into something that looks valid.
    EXPECT_EQ("invalid interval", HandlerTest::message(r));
}

// Covers both forms of the call, the choice between them by count, and the exact ends of the
// calendar.
TEST(DateFunctionsTest, DatetimeFromDateAndIntervalOrParts)
{
    HandlerTest t;
    Value       r;
    // The 1 day and the 12 hours are both added, giving noon of the next day.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DATETIME,
                        {date(2015, 1, 5), interval(1, 12 * k_HOUR)}));
    EXPECT_EQ(kemt::Datetime(2015, 1, 6, 12), r.datetime());
    // A negative interval must step back over midnight: one hour before 2015-01-05 is 23:00 on the
    // 4th, not a negative time on the 5th.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DATETIME,
                        {date(2015, 1, 5), interval(0, -k_HOUR)}));
    EXPECT_EQ(kemt::Datetime(2015, 1, 4, 23), r.datetime());
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DATETIME, nums({2015, 1, 5, 13, 4, 9})));
    EXPECT_EQ(kemt::Datetime(2015, 1, 5, 13, 4, 9), r.datetime());
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DATETIME,
                        nums({2015, 1, 5, 13, 4, 9, 123, 456})));
    EXPECT_EQ(kemt::Datetime(2015, 1, 5, 13, 4, 9, 123, 456), r.datetime());

    // Here only the date part is bad, and in the call with hour 25 below only the time part; both
    // give the same message.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATETIME, nums({2015, 2, 29, 0, 0, 0})));
    EXPECT_EQ("invalid datetime", HandlerTest::message(r));
    EXPECT_EQ("datetime", HandlerTest::function(r));
    EXPECT_EQ(6u, HandlerTest::numArguments(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATETIME, nums({2015, 1, 5, 25, 0, 0})));
    EXPECT_EQ("invalid datetime", HandlerTest::message(r));

    // Counts below, between and above the accepted ones. 2 is missing because it selects the form
    // with a date and an interval.
    for (unsigned n : {0u, 1u, 3u, 5u, 9u}) {
        std::vector<Value> args(n, num(1));
        EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATETIME, args));
        EXPECT_EQ("Expected 0, 2, 6, 7, or 8 arguments but got "
                      + std::to_string(n),
                  HandlerTest::message(r));
        EXPECT_EQ(0u, HandlerTest::numArguments(r));
    }

    // Two arguments of the wrong kinds: the accessors' errors.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATETIME, {num(1), interval(0, 0)}));
    // Only the start of the message is compared. It names argument 0 because the date is read
    // before the interval.
    EXPECT_NE(std::string::npos,
              HandlerTest::message(r).find("Argument 0 is not the expected"));

    // A sum that leaves the calendar is refused.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATETIME,
                         {date(9999, 12, 31), interval(1, 0)}));
    EXPECT_EQ("invalid datetime", HandlerTest::message(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATETIME,
                         {date(1, 1, 1), interval(0, -1)}));
    // The sum is one microsecond before 0001-01-01, the smallest step over the lower end.
    EXPECT_EQ("invalid datetime", HandlerTest::message(r));
    // 86399999999 is one microsecond less than a day, so this is the last datetime accepted; one
    // more would be refused as above.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DATETIME,
                        {date(9999, 12, 31), interval(0, 86399999999LL)}));
    EXPECT_EQ(kemt::Datetime(9999, 12, 31, 23, 59, 59, 999, 999), r.datetime());
}

// Both rows lead to the same handler, so the accepted values are run through each of them.
TEST(DateFunctionsTest, EpochtimeBreaksDownUtc)
{
    HandlerTest t;
    Value       r;
    for (unsigned row : {unsigned(FunctionTable::e_EPOCHTIME),
                         unsigned(FunctionTable::e_DATETIME_FROM_PTIME)}) {
        ASSERT_EQ(0, t.call(&r, row, nums({0})));
        EXPECT_EQ(kemt::Datetime(1970, 1, 1), r.datetime());
        // The fraction is cut, giving 86399 seconds and so 23:59:59; rounding would move to the
        // next day.
        ASSERT_EQ(0, t.call(&r, row, nums({86399.9})));
        EXPECT_EQ(kemt::Datetime(1970, 1, 1, 23, 59, 59), r.datetime());
        ASSERT_EQ(0, t.call(&r, row, nums({1420463049})));
        EXPECT_EQ(kemt::Datetime(2015, 1, 5, 13, 4, 9), r.datetime());
        // The last second accepted. The table below starts its refusals for large values one
        // second later.
        ASSERT_EQ(0, t.call(&r, row, nums({32535291599.0})));
        EXPECT_EQ(kemt::Datetime(3001, 1, 1, 20, 59, 59), r.datetime());
    }
    // -0.5 must count as negative although it would be cut to 0. NaN is not below 0, so it is
    // refused by the range check with the other message, as are infinity and 1e300.
    struct Case {
        double      seconds;
        const char *message;
    } cases[] = {
        {-1, "negative epoch"},
        {-0.5, "negative epoch"},
        {-INFINITY, "negative epoch"},
        {32535291600.0, "gmtime failed"},
        {INFINITY, "gmtime failed"},
        {NAN, "gmtime failed"},
        {1e300, "gmtime failed"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(-1, t.call(&r, FunctionTable::e_EPOCHTIME, nums({c.seconds})))
            << c.seconds;
        EXPECT_EQ(c.message, HandlerTest::message(r)) << c.seconds;
        // The fixed text is expected here and not the name of the row.
        EXPECT_EQ("date time to posix time", HandlerTest::function(r));
        EXPECT_EQ(1u, HandlerTest::numArguments(r));
    }
}

// One function serves three kinds; each keeps its kind in the result and has its own message when
// the sum leaves the range.
TEST(DateFunctionsTest, AddDaysByKind)
{
    HandlerTest t;
    Value       r;
    // 1.9 counts as 1 day, and the step crosses the end of January.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_ADDDAYS, {date(2015, 1, 31), num(1.9)}));
    EXPECT_EQ(kemt::Date(2015, 2, 1), r.date());
    // Stepping back 31 days crosses into the previous year while the time of day, with its 5
    // milliseconds, stays as it was.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_ADDDAYS,
                        {datetime(2015, 1, 31, 13, 4, 9, 5), num(-31)}));
    EXPECT_EQ(kemt::Datetime(2014, 12, 31, 13, 4, 9, 5), r.datetime());
    // -1 hour plus 48 hours is 47 hours, so the rest changes sign as well and becomes 23 hours.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_ADDDAYS, {interval(0, -k_HOUR), num(2)}));
    expectInterval(r, 1, 23 * k_HOUR);

    // The last argument is the name the function is called by, which this error must repeat; it
    // attaches no arguments, as checked below.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_ADDDAYS,
                         {t.values().text("x"), num(1)}, true, "adddays"));
    EXPECT_EQ("Expected date, datetime or interval as first argument",
              HandlerTest::message(r));
    EXPECT_EQ("adddays", HandlerTest::function(r));
    EXPECT_EQ(0u, HandlerTest::numArguments(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_ADDDAYS,
                         {date(2015, 1, 5), t.values().text("x")}));
    EXPECT_NE(std::string::npos,
              HandlerTest::message(r).find("Argument 1 is not the expected"));

    // Leaving the calendar raises instead of building an invalid value.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_ADDDAYS, {date(9999, 12, 31), num(1)}));
    EXPECT_EQ("invalid date", HandlerTest::message(r));
    // A NaN day count passes the number reader, so it must end in the range check and not in some
    // date.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_ADDDAYS, {date(1, 1, 1), num(NAN)}));
    EXPECT_EQ("invalid date", HandlerTest::message(r));
    // The time of 05:00 does not help: the check is on the day, and there is none before
    // 0001-01-01.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_ADDDAYS,
                         {datetime(1, 1, 1, 5), num(-1)}));
    EXPECT_EQ("invalid datetime", HandlerTest::message(r));
    // The largest 32-bit day count plus 1 must be refused and not wrap round to a negative one.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_ADDDAYS,
                         {interval(2147483647, 0), num(1)}));
    EXPECT_EQ("invalid interval", HandlerTest::message(r));
}

TEST(DateFunctionsTest, PartsOfDatesAndTimes)
{
    HandlerTest t;
    Value       r;
    // Has both milliseconds and microseconds, so the cut made by the time part can be seen.
    const Value when = datetime(2015, 1, 5, 13, 4, 9, 123, 456);
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_TIME_PART, {when}));
    // The 123 milliseconds stay and the 456 microseconds are dropped.
    expectInterval(r, 0, 13 * k_HOUR + 4 * k_MIN + 9 * k_SEC + 123000);
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DATE_PART, {when}));
    EXPECT_EQ(kemt::Date(2015, 1, 5), r.date());
    // A plain date is no datetime for this function, even though it already is the wanted result.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATE_PART, {date(2015, 1, 5)}));
    EXPECT_NE(std::string::npos,
              HandlerTest::message(r).find("Expected kemt::Datetime"));

    // The negative intervals pin the truncation toward zero: -90 minutes is hour -1 and minute
    // -30, and -61 seconds is second -1. An interval of 1 day and 23 hours gives day 1 and hour
    // 23, so neither field takes in the other.
    struct Case {
        unsigned row;
        Value    argument;
        double   expected;
    } cases[] = {
        {FunctionTable::e_DAY, when, 5},
        {FunctionTable::e_DAY, date(2015, 1, 31), 31},
        {FunctionTable::e_DAY, interval(1, 23 * k_HOUR), 1},
        {FunctionTable::e_HOUR, interval(1, 23 * k_HOUR), 23},
        {FunctionTable::e_MONTH, when, 1},
        {FunctionTable::e_MONTH, date(2015, 12, 1), 12},
        {FunctionTable::e_YEAR, date(2015, 12, 1), 2015},
        {FunctionTable::e_YEAR, when, 2015},
        {FunctionTable::e_HOUR, when, 13},
        {FunctionTable::e_MINUTE, when, 4},
        {FunctionTable::e_SECOND, when, 9},
        {FunctionTable::e_MINUTE, interval(0, -90 * k_MIN), -30},
        {FunctionTable::e_HOUR, interval(0, -90 * k_MIN), -1},
        {FunctionTable::e_SECOND, interval(0, -61 * k_SEC), -1},
        {FunctionTable::e_WEEKDAY, date(2015, 1, 4), 1},
        {FunctionTable::e_WEEKDAY, when, 2},
    };
    for (const Case &c : cases) {
        // An assertion, because reading a number from an error result below would make no sense.
        ASSERT_EQ(0, t.call(&r, c.row, {c.argument}))
            << FunctionTable::entry(c.row).name << " " << c.argument;
        ASSERT_EQ(Value::e_NUMBER, r.kind());
        EXPECT_EQ(c.expected, r.number())
            << FunctionTable::entry(c.row).name << " " << c.argument;
    }

    // The two readers leave errors without details, whatever the flag.
    for (unsigned row : {unsigned(FunctionTable::e_MONTH),
                         unsigned(FunctionTable::e_YEAR),
                         unsigned(FunctionTable::e_HOUR),
                         unsigned(FunctionTable::e_MINUTE),
                         unsigned(FunctionTable::e_SECOND),
                         unsigned(FunctionTable::e_TIME_VECTOR)}) {
        // Details are asked for explicitly, so their absence is the doing of the readers and not
        // of the flag.
        ASSERT_EQ(-1, t.call(&r, row, {t.values().text("x")}, true));
        ASSERT_TRUE(r.isError());
        EXPECT_FALSE(r.error().hasDetails()) << FunctionTable::entry(row).name;
    }
    // "day" falls back to the interval accessor and keeps its message.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DAY, {t.values().text("x")}));
    // The type named is the interval, since that is the accessor tried last.
    EXPECT_NE(std::string::npos,
              HandlerTest::message(r).find("kemt::DatetimeInterval"));
}

// Compares the three numberings on a Sunday, a Monday and a Saturday, where they differ or wrap
// round.
TEST(DateFunctionsTest, WeekdayTypes)
{
    HandlerTest t;
    Value       r;
    // Sunday 2015-01-04 is 1, 7 or 6 by type, and Monday the 5th is 2, 1 or 0. The type 1.5 is cut
    // to 1 and gives Monday 2.
    struct Case {
        Value  day;
        double type;
        double expected;
    } cases[] = {
        {date(2015, 1, 4), 1, 1},   {date(2015, 1, 4), 2, 7},
        {date(2015, 1, 4), 3, 6},   {date(2015, 1, 5), 1.5, 2},
        {date(2015, 1, 5), 2, 1},   {date(2015, 1, 5), 3, 0},
        {date(2015, 1, 10), 2, 6},  {datetime(2015, 1, 10, 23), 3, 5},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, t.call(&r, FunctionTable::e_WEEKDAY, {c.day, num(c.type)}));
        EXPECT_EQ(c.expected, r.number()) << c.day << " " << c.type;
    }
    // First type past the accepted range of 1 to 3; the error has the fixed text "weekday" and
    // both arguments.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_WEEKDAY, {date(2015, 1, 5), num(4)}));
    EXPECT_EQ("invalid offset type", HandlerTest::message(r));
    EXPECT_EQ("weekday", HandlerTest::function(r));
    EXPECT_EQ(2u, HandlerTest::numArguments(r));
    // Cut to 0, just below the range; it is not rounded up to 1.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_WEEKDAY, {date(2015, 1, 5), num(0.5)}));
    EXPECT_EQ("invalid offset type", HandlerTest::message(r));

    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_WEEKDAY,
                         {date(2015, 1, 5), num(1), num(1)}, true, "wd"));
    EXPECT_EQ("invalid arg count", HandlerTest::message(r));
    // A wrong count is reported under the name of the call, unlike a wrong type, and keeps all
    // three arguments.
    EXPECT_EQ("wd", HandlerTest::function(r));
    EXPECT_EQ(3u, HandlerTest::numArguments(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_WEEKDAY, {}));
    EXPECT_EQ("invalid arg count", HandlerTest::message(r));
}

// The size is asserted before elements are read by index, so a shorter sequence fails cleanly.
TEST(DateFunctionsTest, VectorsOfParts)
{
    HandlerTest t;
    Value       r;
    // The hour 13 must leave no trace in the three numbers.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DATE_VECTOR, {datetime(2015, 1, 5, 13)}));
    ASSERT_EQ(Value::e_SEQUENCE, r.kind());
    ASSERT_EQ(3u, r.sequence()->size());
    EXPECT_EQ(2015, (*r.sequence())[0].number());
    EXPECT_EQ(1, (*r.sequence())[1].number());
    EXPECT_EQ(5, (*r.sequence())[2].number());
    // A date in year 1 with month and day at their largest, so a swap of month and year would
    // show.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_DATE_VECTOR, {date(1, 12, 31)}));
    EXPECT_EQ(12, (*r.sequence())[1].number());

    // The whole day is dropped and not counted as 24 more hours, so the first number is 2.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_TIME_VECTOR, {interval(1, 2 * k_HOUR)}));
    ASSERT_EQ(3u, r.sequence()->size());
    EXPECT_EQ(2, (*r.sequence())[0].number());
    EXPECT_EQ(0, (*r.sequence())[1].number());
    EXPECT_EQ(0, (*r.sequence())[2].number());
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_TIME_VECTOR,
                        {datetime(2015, 1, 5, 13, 4, 9)}));
    EXPECT_EQ(4, (*r.sequence())[1].number());
    EXPECT_EQ(9, (*r.sequence())[2].number());

    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATE_VECTOR, {num(3)}, true, "dv"));
    EXPECT_EQ("Argument is not the expected type. expected date or datetime, "
              "but got: double",
              HandlerTest::message(r));
    EXPECT_EQ("dv", HandlerTest::function(r));
    EXPECT_EQ(1u, HandlerTest::numArguments(r));
    // The same failure without details: still an error, but with no message, function or arguments
    // to report.
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATE_VECTOR, {num(3)}, false));
    EXPECT_FALSE(r.error().hasDetails());
}

// One failure each from the calendar check, the argument count and the fixed-text epoch error;
// turning details off must keep the return code of -1.
TEST(DateFunctionsTest, WithoutDetailsNoFrames)
{
    HandlerTest t;
    Value       r;
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_DATE, nums({2015, 2, 29}), false));
    EXPECT_FALSE(r.error().hasDetails());
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_TIME, nums({1}), false));
    EXPECT_FALSE(r.error().hasDetails());
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_EPOCHTIME, nums({-1}), false));
    EXPECT_FALSE(r.error().hasDetails());
}

}  // namespace
