/*
 * Holds one table of calls with their expected results, a function that writes a row out as an
 * expression, and a guard that fixes the process clock. A test walks k_SHARED, turns each row into
 * text with callText, evaluates it and compares the printed result with the row's expected text,
 * quoting the row's line if they differ. The clock guard is separate from this path: no row reads
 * the current time, so only tests of calls such as NOW() need to create one. Rows consist of a
 * number and pointers to string literals, so there is nothing to set up or free.
 */
#ifndef INCLUDED_JATX_DATETIMECASES_T
#define INCLUDED_JATX_DATETIMECASES_T

// The cases of the date and time functions that the expression language and
// the worksheet share: each built-in here is also the operation of the
// worksheet function of the same name in lower case, so the built-in tests
// (jatx) and the worksheet tests (ryhzx) run this one table.
//
// A case is a call: the built-in's name, its arguments as expression texts
// and the literal form of the result (jatx::ValuePrint::print).  A worksheet
// holds a time of day as an interval of less than a day, so the worksheet
// side prints such an interval as a time; cases whose result is an interval
// therefore have a day count.  Worksheet errors carry no code: there an
// expected error ("#...") means only that the call fails.
//
//   for (const jatx_datetimecases::Case &c : jatx_datetimecases::k_SHARED) {
//       std::string text = jatx_datetimecases::callText(c);
//   }

#include <kemt_currenttime.h>

#include <kyrs_timeinterval.h>

#include <string>

namespace jatx_datetimecases {

// Makes the process clock read 2020-02-03T04:05:06.789012 UTC while it
// lives.
class FixedClock {
  public:
    // Installing the new callback returns the one it replaces, so a single call both sets the
    // clock and saves what the destructor needs. The callback belongs to the whole process: code
    // on other threads sees the fixed time too. Guards may be nested if they are destroyed in
    // reverse order, since each puts back the callback it found.
    FixedClock()
    : d_previous(kemt::CurrentTime::setCurrentTimeCallback(&fixedNow))
    {
    }
    // A copy would hold the same saved callback and restore it when destroyed, which would end the
    // fixed time while the first guard was still alive. Copying and assignment are therefore both
    // ruled out.
    FixedClock(const FixedClock &)            = delete;
    FixedClock &operator=(const FixedClock &) = delete;
    // Restores the saved callback however the scope is left, including an early return from a
    // failed ASSERT, so later tests in the same process do not run on the fixed time.
    ~FixedClock() { kemt::CurrentTime::setCurrentTimeCallback(d_previous); }

  private:
    // Static, so that its address is a plain function pointer that can serve as the callback
    // without an object. It gives the same instant on each call: time does not advance while the
    // guard lives, and results can be compared down to the microsecond.
    static kyrs::TimeInterval fixedNow()
    {
        // Seconds since 1970-01-01 UTC, then nanoseconds. 1580688000 is midnight at the start of
        // 2020-02-03, and the remaining 14706 seconds are 4 hours, 5 minutes and 6 seconds. The
        // 789012000 nanoseconds are 789012 microseconds, a whole number, so nothing is lost when
        // the time is printed with six decimals.
        return kyrs::TimeInterval(1580702706, 789012000);
    }

    kemt::CurrentTime::CurrentTimeCallback d_previous;
};

// One row of the table. It is a plain aggregate so that rows can be written as brace lists, which
// makes the order of the fields part of the format: moving one means changing each row.
struct Case {
    // Filled with __LINE__ in the row itself, so it points into this header and not at the loop
    // that runs the row.
    int         line;
    // Upper-case name of the built-in. The same name may appear with different argument counts or
    // kinds: NTHDAYOFWEEKINMONTH takes either a year and a month or a date in their place, and
    // ADDMONTHS has an optional third argument which, when true, makes it act like ADDMONTHSEOM.
    const char *function;
    // Each entry is a whole expression, which may be a nested call with commas of its own or a
    // string in single quotes. Entries left out of a row's brace list are set to null by aggregate
    // initialization, and that null marks the end. A row that uses all four, such as
    // NTHDAYOFWEEKINMONTH with 2020, 2, 'MON' and 5, has no null at all, so a reader must also
    // stop at the array's size. A row with five arguments would not compile.
    const char *arguments[4];  // null after the last
    // Numbers print with a trailing point, as in 366., strings in double quotes, and dates and
    // times with fixed widths. For errors the text also records which argument is examined first:
    // ADDHOURS of error 4 and error 3 gives #NUM!, the text of error 3, because the count is
    // looked at before the value. ADDMONTHS looks at its third argument before the date, while
    // NEXTDAYOFWEEK looks at the date first.
    const char *expected;
};

// "FUNCTION(a, b)".
inline std::string callText(const Case &c)
{
    std::string text = std::string(c.function) + "(";
    // The index is tested before the entry is read, since a row with four arguments has no null to
    // stop at and the loop would otherwise read past the array.
    for (int i = 0; i < 4 && c.arguments[i]; ++i) {
        // The separator goes before each argument but the first, so none is left over at the end.
        // The first row becomes ADDHOURS(DATE(2020, 1, 1), 25), and a row without arguments would
        // become a name with empty parentheses, still a valid form of call.
        text += i ? ", " : "";
        text += c.arguments[i];
    }
    return text + ")";
}

// Many rows sit on an edge. ADDMONTHS shortens a day past the month's end, so 31 January 2020
// gives 29 February, but 5 August 1752 fails because 5 September was skipped that year. For the
// same reason 1752 has 355 days, and day 247 is 14 September. A fifth Monday of February 2020 runs
// on to 2 March and fails only past 9999-12-31. Time offsets are converted to UTC, while the
// offset of a bare date is ignored. A seventh decimal is rounded by ISO8601TOTIME but cut off by
// TIMEVALUE.
inline const Case k_SHARED[] = {
    // adding units: n first, then the kind of x
    {__LINE__, "ADDHOURS", {"DATE(2020, 1, 1)", "25"}, "2020-01-02 01:00:00.000000"},
    {__LINE__, "ADDHOURS", {"DATETIME(2020, 1, 1, 23, 0, 0)", "-24"}, "2019-12-31 23:00:00.000000"},
    {__LINE__, "ADDHOURS", {"INTERVAL(1)", "2"}, "1d 2h"},
    {__LINE__, "ADDHOURS", {"DATE(2020, 1, 1)", "1.5"}, "#VALUE!"},
    {__LINE__, "ADDHOURS", {"'x'", "1"}, "#VALUE!"},
    {__LINE__, "ADDHOURS", {"true", "1"}, "#VALUE!"},
    {__LINE__, "ADDHOURS", {"MAKEERROR(4)", "1"}, "#N/A!"},
    {__LINE__, "ADDHOURS", {"MAKEERROR(4)", "MAKEERROR(3)"}, "#NUM!"},
    {__LINE__, "ADDHOURS", {"DATE(9999, 12, 31)", "24"}, "#VALUE!"},
    {__LINE__, "ADDHOURS", {"DATE(1, 1, 1)", "-1"}, "#VALUE!"},
    {__LINE__, "ADDHOURS", {"INTERVAL(2147483647)", "24"}, "#VALUE!"},
    {__LINE__, "ADDMINUTES", {"DATETIME(2020, 1, 1, 0, 0, 0)", "90"}, "2020-01-01 01:30:00.000000"},
    {__LINE__, "ADDMINUTES", {"INTERVAL(-1)", "-30"}, "-1d 30m"},
    {__LINE__, "ADDSECONDS", {"DATE(2020, 1, 1)", "-1"}, "2019-12-31 23:59:59.000000"},
    {__LINE__, "ADDMILLISECONDS", {"DATE(2020, 1, 1)", "1500"}, "2020-01-01 00:00:01.500000"},
    {__LINE__, "ADDMICROSECONDS", {"DATE(2020, 1, 1)", "7"}, "2020-01-01 00:00:00.000007"},
    {__LINE__, "ADDMICROSECONDS", {"INTERVAL(2)", "-1"}, "1d 23h 59m 59.999999s"},
    {__LINE__, "ADDMICROSECONDS", {"DATETIME(9999, 12, 31, 23, 59, 59, 999, 999)", "1"}, "#VALUE!"},
    // months
    {__LINE__, "ADDMONTHS", {"DATE(2020, 1, 31)", "1"}, "2020-02-29"},
    {__LINE__, "ADDMONTHS", {"DATE(2019, 1, 31)", "1"}, "2019-02-28"},
    {__LINE__, "ADDMONTHS", {"DATE(2020, 2, 29)", "1"}, "2020-03-29"},
    {__LINE__, "ADDMONTHS", {"DATE(2020, 3, 31)", "-13"}, "2019-02-28"},
    {__LINE__, "ADDMONTHS", {"DATETIME(2020, 1, 31, 12, 30, 0)", "1"}, "2020-02-29 12:30:00.000000"},
    {__LINE__, "ADDMONTHS", {"DATE(9999, 12, 1)", "1"}, "#VALUE!"},
    {__LINE__, "ADDMONTHS", {"DATE(1, 1, 1)", "-1"}, "#VALUE!"},
    {__LINE__, "ADDMONTHS", {"DATE(2020, 1, 1)", "2147483647"}, "#VALUE!"},
    {__LINE__, "ADDMONTHS", {"DATE(1752, 8, 5)", "1"}, "#VALUE!"},
    {__LINE__, "ADDMONTHS", {"DATE(1752, 8, 31)", "1"}, "1752-09-30"},
    {__LINE__, "ADDMONTHS", {"INTERVAL(1)", "1"}, "#VALUE!"},
    {__LINE__, "ADDMONTHS", {"DATE(2020, 2, 29)", "1", "true"}, "2020-03-31"},
    {__LINE__, "ADDMONTHS", {"DATE(2020, 2, 29)", "1", "false"}, "2020-03-29"},
    {__LINE__, "ADDMONTHS", {"DATE(2020, 2, 29)", "1", "1"}, "#VALUE!"},
    {__LINE__, "ADDMONTHS", {"MAKEERROR(3)", "1", "MAKEERROR(4)"}, "#N/A!"},
    {__LINE__, "ADDMONTHSEOM", {"DATE(2020, 2, 29)", "1"}, "2020-03-31"},
    {__LINE__, "ADDMONTHSEOM", {"DATE(2020, 4, 30)", "1"}, "2020-05-31"},
    {__LINE__, "ADDMONTHSEOM", {"DATE(2020, 4, 29)", "1"}, "2020-05-29"},
    {__LINE__, "ADDMONTHSEOM", {"DATE(2020, 3, 31)", "-1"}, "2020-02-29"},
    // years
    {__LINE__, "ADDYEARS", {"DATE(2020, 2, 29)", "1"}, "2021-02-28"},
    {__LINE__, "ADDYEARS", {"DATE(2019, 2, 28)", "1"}, "2020-02-28"},
    {__LINE__, "ADDYEARS", {"DATE(1, 1, 1)", "-1"}, "#VALUE!"},
    {__LINE__, "ADDYEARS", {"DATE(9999, 1, 1)", "1"}, "#VALUE!"},
    {__LINE__, "ADDYEARS", {"DATETIME(2019, 2, 28, 6, 0, 0)", "1", "true"}, "2020-02-29 06:00:00.000000"},
    {__LINE__, "ADDYEARS", {"DATE(2019, 2, 28)", "1", "false"}, "2020-02-28"},
    {__LINE__, "ADDYEARS", {"DATE(2019, 2, 28)", "1", "'yes'"}, "#VALUE!"},
    {__LINE__, "ADDYEARSEOM", {"DATE(2019, 2, 28)", "1"}, "2020-02-29"},
    {__LINE__, "ADDYEARSEOM", {"DATE(2020, 2, 28)", "1"}, "2021-02-28"},
    {__LINE__, "ADDYEARSEOM", {"DATE(2020, 2, 29)", "1"}, "2021-02-28"},
    {__LINE__, "ADDYEARSEOM", {"DATE(2020, 2, 29)", "-4"}, "2016-02-29"},
    // an interval added to a date: the interval first
    {__LINE__, "ADDTODATE", {"DATE(2020, 1, 1)", "INTERVAL(1, 6)"}, "2020-01-02 06:00:00.000000"},
    {__LINE__, "ADDTODATE", {"DATETIME(2020, 1, 1, 12, 0, 0)", "INTERVAL(-1)"}, "2019-12-31 12:00:00.000000"},
    {__LINE__, "ADDTODATE", {"DATE(2020, 1, 1)", "5"}, "#VALUE!"},
    {__LINE__, "ADDTODATE", {"'2020-01-01'", "INTERVAL(1)"}, "#VALUE!"},
    {__LINE__, "ADDTODATE", {"MAKEERROR(3)", "INTERVAL(1)"}, "#NUM!"},
    {__LINE__, "ADDTODATE", {"MAKEERROR(3)", "MAKEERROR(4)"}, "#N/A!"},
    {__LINE__, "ADDTODATE", {"DATE(9999, 12, 31)", "INTERVAL(1)"}, "#VALUE!"},
    {__LINE__, "ADDTODATE", {"DATE(1, 1, 1)", "INTERVAL(0, -1)"}, "#VALUE!"},
    // day of the year, day of the week, sub-second parts
    {__LINE__, "DATEFROMDAYOFYEAR", {"2020", "366"}, "2020-12-31"},
    {__LINE__, "DATEFROMDAYOFYEAR", {"2019", "366"}, "#VALUE!"},
    {__LINE__, "DATEFROMDAYOFYEAR", {"1752", "247"}, "1752-09-14"},
    {__LINE__, "DATEFROMDAYOFYEAR", {"1752", "355"}, "1752-12-31"},
    {__LINE__, "DATEFROMDAYOFYEAR", {"1752", "356"}, "#VALUE!"},
    {__LINE__, "DATEFROMDAYOFYEAR", {"0", "1"}, "#VALUE!"},
    {__LINE__, "DATEFROMDAYOFYEAR", {"2020", "1.5"}, "#VALUE!"},
    {__LINE__, "DAYOFWEEKNUM", {"DATE(2000, 1, 1)"}, "7."},
    {__LINE__, "DAYOFWEEKNUM", {"DATETIME(2000, 1, 2, 10, 0, 0)"}, "1."},
    {__LINE__, "DAYOFWEEKNUM", {"DATE(1752, 9, 2)"}, "4."},
    {__LINE__, "DAYOFWEEKNUM", {"DATE(1752, 9, 14)"}, "5."},
    {__LINE__, "DAYOFWEEKNUM", {"DATE(1, 1, 1)"}, "7."},
    {__LINE__, "DAYOFWEEKNUM", {"DATE(9999, 12, 31)"}, "6."},
    {__LINE__, "DAYOFWEEKNUM", {"INTERVAL(1)"}, "#VALUE!"},
    {__LINE__, "DAYOFWEEKNUM", {"MAKEERROR(4)"}, "#N/A!"},
    {__LINE__, "DAYOFWEEKFULL", {"DATE(2000, 1, 2)"}, "\"Sunday\""},
    {__LINE__, "DAYOFWEEKFULL", {"DATETIME(2000, 1, 5, 1, 0, 0)"}, "\"Wednesday\""},
    {__LINE__, "DAYOFWEEKSHORT", {"DATE(2000, 1, 1)"}, "\"Sat\""},
    {__LINE__, "DAYOFWEEKSHORT", {"'2000-01-01'"}, "#VALUE!"},
    {__LINE__, "DAYOFYEAR", {"DATE(2020, 12, 31)"}, "366."},
    {__LINE__, "DAYOFYEAR", {"DATE(1752, 9, 14)"}, "247."},
    {__LINE__, "DAYOFYEAR", {"DATETIME(2021, 3, 1, 5, 0, 0)"}, "60."},
    {__LINE__, "DAYOFYEAR", {"INTERVAL(3)"}, "#VALUE!"},
    {__LINE__, "MICROSECOND", {"DATE(2020, 1, 1)"}, "0."},
    {__LINE__, "MICROSECOND", {"DATETIME(2020, 1, 1, 0, 0, 0, 123, 456)"}, "456."},
    {__LINE__, "MICROSECOND", {"INTERVAL(-1, 0, 0, 0, -5, -7)"}, "-7."},
    {__LINE__, "MICROSECOND", {"3"}, "#VALUE!"},
    {__LINE__, "MILLISECOND", {"DATETIME(2020, 1, 1, 0, 0, 0, 123, 456)"}, "123."},
    {__LINE__, "MILLISECOND", {"INTERVAL(-1, 0, 0, 0, -5, -7)"}, "-5."},
    {__LINE__, "MILLISECOND", {"DATE(2020, 1, 1)"}, "0."},
    // weekday searches and the day-of-week argument
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "'mon'"}, "2020-01-13"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "1"}, "2020-01-12"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "1.0"}, "2020-01-12"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "'sun'"}, "2020-01-12"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "'SUNDAY'"}, "2020-01-12"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "'Wednesday'"}, "2020-01-08"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "'Su'"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "' SUN'"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "'Sundays'"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "'Tues'"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "0"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "8"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "1.5"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "DATE(2020, 1, 1)"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(2020, 1, 6)", "MAKEERROR(4)"}, "#N/A!"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATETIME(2020, 1, 6, 0, 0, 0)", "1"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEK", {"'2020-01-06'", "1"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEK", {"MAKEERROR(3)", "MAKEERROR(4)"}, "#NUM!"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(1752, 9, 2)", "'thu'"}, "1752-09-14"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(9999, 12, 30)", "'fri'"}, "9999-12-31"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(9999, 12, 30)", "'SAT'"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(9999, 12, 31)", "'sun'"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEK", {"DATE(9999, 12, 31)", "6"}, "#VALUE!"},
    {__LINE__, "NEXTDAYOFWEEKINCLUSIVE", {"DATE(2020, 1, 6)", "2"}, "2020-01-06"},
    {__LINE__, "NEXTDAYOFWEEKINCLUSIVE", {"DATE(9999, 12, 31)", "6"}, "9999-12-31"},
    {__LINE__, "NEXTDAYOFWEEKINCLUSIVE", {"DATE(9999, 12, 31)", "7"}, "#VALUE!"},
    {__LINE__, "PREVIOUSDAYOFWEEK", {"DATE(2020, 1, 6)", "'mon'"}, "2019-12-30"},
    {__LINE__, "PREVIOUSDAYOFWEEK", {"DATE(1752, 9, 14)", "'wed'"}, "1752-09-02"},
    {__LINE__, "PREVIOUSDAYOFWEEK", {"DATE(1, 1, 2)", "7"}, "0001-01-01"},
    {__LINE__, "PREVIOUSDAYOFWEEK", {"DATE(1, 1, 2)", "1"}, "#VALUE!"},
    {__LINE__, "PREVIOUSDAYOFWEEK", {"DATE(1, 1, 1)", "7"}, "#VALUE!"},
    {__LINE__, "PREVIOUSDAYOFWEEKINCLUSIVE", {"DATE(1, 1, 1)", "'Saturday'"}, "0001-01-01"},
    {__LINE__, "PREVIOUSDAYOFWEEKINCLUSIVE", {"DATE(1, 1, 1)", "'fri'"}, "#VALUE!"},
    {__LINE__, "PREVIOUSDAYOFWEEKINCLUSIVE", {"DATE(2020, 1, 6)", "'mon'"}, "2020-01-06"},
    // weekdays of a month
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"2020", "2", "'MON'", "5"}, "2020-03-02"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"2023", "2", "'WED'", "5"}, "2023-03-01"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"2023", "2", "'wed'", "1"}, "2023-02-01"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"1752", "9", "'thu'", "1"}, "1752-09-14"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"9999", "12", "'SAT'", "5"}, "#VALUE!"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"9999", "12", "'sun'", "5"}, "#VALUE!"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"9999", "12", "2", "5"}, "#VALUE!"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"9999", "12", "3", "5"}, "#VALUE!"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"9999", "12", "'WED'", "5"}, "9999-12-29"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"9999", "12", "'FRI'", "5"}, "9999-12-31"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"2020", "2", "'MON'", "0"}, "#VALUE!"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"2020", "2", "'MON'", "6"}, "#VALUE!"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"2020", "13", "'MON'", "1"}, "#VALUE!"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"10000", "1", "'MON'", "1"}, "#VALUE!"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"2020", "2", "'XYZ'", "1"}, "#VALUE!"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"DATE(2020, 2, 10)", "'mon'", "1"}, "2020-02-03"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"DATE(2020, 2, 10)", "'mon'", "0"}, "#VALUE!"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"DATE(9999, 12, 1)", "'sat'", "5"}, "#VALUE!"},
    {__LINE__, "NTHDAYOFWEEKINMONTH", {"DATETIME(2020, 2, 10, 0, 0, 0)", "'mon'", "1"}, "#VALUE!"},
    {__LINE__, "LASTDAYOFWEEKINMONTH", {"2023", "2", "'MON'"}, "2023-02-27"},
    {__LINE__, "LASTDAYOFWEEKINMONTH", {"1752", "9", "'THU'"}, "1752-09-28"},
    {__LINE__, "LASTDAYOFWEEKINMONTH", {"2020", "2", "'sat'"}, "2020-02-29"},
    {__LINE__, "LASTDAYOFWEEKINMONTH", {"0", "1", "1"}, "#VALUE!"},
    {__LINE__, "LASTDAYOFWEEKINMONTH", {"10000", "1", "1"}, "#VALUE!"},
    {__LINE__, "LASTDAYOFWEEKINMONTH", {"2020", "13", "1"}, "#VALUE!"},
    {__LINE__, "LASTDAYOFWEEKINMONTH", {"DATE(2020, 2, 1)", "'sat'"}, "2020-02-29"},
    {__LINE__, "LASTDAYOFWEEKINMONTH", {"DATETIME(2020, 2, 1, 0, 0, 0)", "'sat'"}, "#VALUE!"},
    // ISO 8601 text
    {__LINE__, "ISO8601TODATE", {"'2020-01-02'"}, "2020-01-02"},
    {__LINE__, "ISO8601TODATE", {"'2020-01-02+05:00'"}, "2020-01-02"},
    {__LINE__, "ISO8601TODATE", {"'2020-01-02Z'"}, "2020-01-02"},
    {__LINE__, "ISO8601TODATE", {"'2020-02-30'"}, "#VALUE!"},
    {__LINE__, "ISO8601TODATE", {"'2020-1-2'"}, "#VALUE!"},
    {__LINE__, "ISO8601TODATE", {"20200102"}, "#VALUE!"},
    {__LINE__, "ISO8601TODATE", {"MAKEERROR(4)"}, "#N/A!"},
    {__LINE__, "ISO8601TOTIME", {"'10:30:00+01:00'"}, "09:30:00.000000"},
    {__LINE__, "ISO8601TOTIME", {"'00:30:00+01:00'"}, "23:30:00.000000"},
    {__LINE__, "ISO8601TOTIME", {"'10:30:00.1234567'"}, "10:30:00.123457"},
    {__LINE__, "ISO8601TOTIME", {"'10:30'"}, "#VALUE!"},
    {__LINE__, "ISO8601TODATETIME", {"'2020-01-02T03:04:05+01:00'"}, "2020-01-02 02:04:05.000000"},
    {__LINE__, "ISO8601TODATETIME", {"'2020-01-02t03:04:05.5Z'"}, "2020-01-02 03:04:05.500000"},
    {__LINE__, "ISO8601TODATETIME", {"'0001-01-01T00:30:00+01:00'"}, "#VALUE!"},
    {__LINE__, "ISO8601TODATETIME", {"'2020-01-02'"}, "#VALUE!"},
    {__LINE__, "FROMISO8601", {"'2020-01-02'"}, "2020-01-02"},
    {__LINE__, "FROMISO8601", {"'2017-12-31+05:00'"}, "2017-12-31"},
    {__LINE__, "FROMISO8601", {"'2020-01-02T03:04:05'"}, "2020-01-02 03:04:05.000000"},
    {__LINE__, "FROMISO8601", {"'2017-12-31T10:30:00Z'"}, "2017-12-31 10:30:00.000000"},
    {__LINE__, "FROMISO8601", {"'03:04:05'"}, "03:04:05.000000"},
    {__LINE__, "FROMISO8601", {"'2017-12-31T10:30'"}, "#VALUE!"},
    {__LINE__, "FROMISO8601", {"'2020-1-2'"}, "#VALUE!"},
    {__LINE__, "FROMISO8601", {"'1234567'"}, "#VALUE!"},
    {__LINE__, "FROMISO8601", {"'12345678'"}, "#VALUE!"},
    {__LINE__, "FROMISO8601", {"12"}, "#VALUE!"},
    {__LINE__, "FROMISO8601", {"MAKEERROR(4)"}, "#N/A!"},
    // time of day from text
    {__LINE__, "TIMEVALUE", {"'9:05'"}, "09:05:00.000000"},
    {__LINE__, "TIMEVALUE", {"'09:05:30'"}, "09:05:30.000000"},
    {__LINE__, "TIMEVALUE", {"'9:05 pm'"}, "21:05:00.000000"},
    {__LINE__, "TIMEVALUE", {"'12:00 AM'"}, "00:00:00.000000"},
    {__LINE__, "TIMEVALUE", {"'12:30 PM'"}, "12:30:00.000000"},
    {__LINE__, "TIMEVALUE", {"'1:00 pM '"}, "13:00:00.000000"},
    {__LINE__, "TIMEVALUE", {"'13:00'"}, "13:00:00.000000"},
    {__LINE__, "TIMEVALUE", {"'13:00 PM'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"'0:15 AM'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"'24:00:01'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"'23:60'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"'7:60'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"'9:05:30.25'"}, "09:05:30.250000"},
    {__LINE__, "TIMEVALUE", {"'10:30:15.5'"}, "10:30:15.500000"},
    {__LINE__, "TIMEVALUE", {"'10:30:15.1234567'"}, "10:30:15.123456"},
    {__LINE__, "TIMEVALUE", {"'10:30:15.12345678'"}, "10:30:15.123456"},
    {__LINE__, "TIMEVALUE", {"'10:30:15.1-2'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"'10:30.5'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"'10:30:'"}, "10:30:00.000000"},
    {__LINE__, "TIMEVALUE", {"'10:30:15.'"}, "10:30:15.000000"},
    {__LINE__, "TIMEVALUE", {"'10::30'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"' 10 : 30 '"}, "10:30:00.000000"},
    {__LINE__, "TIMEVALUE", {"'10:30 a.m.'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"'9:05 xm'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"'1:2:3.4.5'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"'10'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"'1:2:3:4'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"'99999999999:00'"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"''"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"5"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"DATE(2020, 1, 1)"}, "#VALUE!"},
    {__LINE__, "TIMEVALUE", {"MAKEERROR(4)"}, "#N/A!"},
};

}  // namespace jatx_datetimecases

#endif
