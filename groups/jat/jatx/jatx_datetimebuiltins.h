#ifndef INCLUDED_JATX_DATETIMEBUILTINS
#define INCLUDED_JATX_DATETIMEBUILTINS

// The date and time built-in functions of the expression language: making
// dates, times, datetimes and intervals; adding days to microseconds,
// months and years (with and without the end-of-month rule); taking values
// apart; finding weekdays; the current UTC date and time; and, through
// `jatx::DatetimeText`, reading and writing them as text.
//
// Values are DATE, TIME, DATETIME and DATETIME_INTERVAL datums over the
// `kemt` calendar (serial 1 is 0001-01-01, 3652061 is 9999-12-31; Julian
// before 1752-09-14).  Day-of-week numbers run from 1 (Sunday) to 7
// (Saturday); a day-of-week argument is such a number or a day name ("sun",
// "Sunday", any letter case, 3 to 9 bytes, no blanks).  Whole-number
// arguments follow `jatx::ValueUtil::toInt`; numeric results are DOUBLEs.
// An error argument is the result, the first one the function reads; every
// other failure is "#VALUE!".  No function makes a date outside the
// calendar, a datetime outside 0001-01-01 .. 9999-12-31 or an interval
// whose days leave 32 bits: such a result is "#VALUE!" too.
//
// NOW, NOWTIME and TODAY (and DATETIME, TIME and DATE without arguments)
// read `kemt::CurrentTime::utc`, the process's installable clock.
//
// The handlers declared below are also the datum operations of the
// worksheet date functions, which call them with the same argument
// contract (jatx_functionrecord.h).
//
// Thread safety: a constant table and reentrant handlers (the clock
// callback excepted, see `kemt::CurrentTime`).
//
//   resolver.addFunctions(jatx::DatetimeBuiltins::records(),
//                         jatx::DatetimeBuiltins::k_SIZE);
//   jatx::DatetimeBuiltins::addMonths(args, 2, allocator);  // args[0] out

#include <jatx_functionrecord.h>

namespace kemd {
class Datum;
}
namespace kemt {
class Datetime;
}
namespace kyrma {
class Allocator;
}

namespace jatx {

struct DatetimeBuiltins {
    static constexpr int k_SIZE = 67;

    // The 67 records, "ADDDAYS" to "FROMISO8601", in table order.
    static const FunctionRecord *records();

    // ---- handlers shared with the worksheet functions

    // ADDHOURS .. ADDMICROSECONDS (x, n): n whole units added to a DATE
    // (giving the DATETIME of its 00:00 plus n units), a DATETIME or an
    // interval; a TIME wraps around midnight.
    static void addHours(kemd::Datum *args, int count, kyrma::Allocator *allocator);
    static void addMinutes(kemd::Datum *args, int count, kyrma::Allocator *allocator);
    static void addSeconds(kemd::Datum *args, int count, kyrma::Allocator *allocator);
    static void addMilliseconds(kemd::Datum *args, int count,
                                kyrma::Allocator *allocator);
    static void addMicroseconds(kemd::Datum *args, int count,
                                kyrma::Allocator *allocator);

    // ADDMONTHS, ADDMONTHSEOM, ADDYEARS, ADDYEARSEOM (x, n): a DATE or
    // DATETIME (time of day kept) moved by n months or years; the day is
    // reduced to the target month's length, and with the end-of-month rule
    // a last day of a month (of February, for years) stays a last day.
    static void addMonths(kemd::Datum *args, int count, kyrma::Allocator *allocator);
    static void addMonthsEom(kemd::Datum *args, int count,
                             kyrma::Allocator *allocator);
    static void addYears(kemd::Datum *args, int count, kyrma::Allocator *allocator);
    static void addYearsEom(kemd::Datum *args, int count, kyrma::Allocator *allocator);

    // ADDMONTHS and ADDYEARS (x, n, eom): `args[2]` is read first and must
    // be a BOOLEAN; true selects the end-of-month rule.
    static void addMonthsByRule(kemd::Datum *args, int count,
                                kyrma::Allocator *allocator);
    static void addYearsByRule(kemd::Datum *args, int count,
                               kyrma::Allocator *allocator);

    // ADDTODATE (x, i): the interval i (read first) added to a DATE (at
    // 00:00) or a DATETIME, giving a DATETIME.
    static void addToDate(kemd::Datum *args, int count, kyrma::Allocator *allocator);

    // DATEFROMDAYOFYEAR (year, day of the year).
    static void dateFromDayOfYear(kemd::Datum *args, int count,
                                  kyrma::Allocator *allocator);

    // DAYOFWEEKNUM, DAYOFWEEKSHORT ("Sun" ..), DAYOFWEEKFULL ("Sunday" ..)
    // and DAYOFYEAR of a DATE or DATETIME.
    static void dayOfWeekNum(kemd::Datum *args, int count,
                             kyrma::Allocator *allocator);
    static void dayOfWeekShort(kemd::Datum *args, int count,
                               kyrma::Allocator *allocator);
    static void dayOfWeekFull(kemd::Datum *args, int count,
                              kyrma::Allocator *allocator);
    static void dayOfYear(kemd::Datum *args, int count, kyrma::Allocator *allocator);

    // MICROSECOND and MILLISECOND of a DATE (0), TIME, DATETIME or interval
    // (signed like the interval).
    static void microsecond(kemd::Datum *args, int count,
                            kyrma::Allocator *allocator);
    static void millisecond(kemd::Datum *args, int count,
                            kyrma::Allocator *allocator);

    // NEXTDAYOFWEEK, NEXTDAYOFWEEKINCLUSIVE, PREVIOUSDAYOFWEEK,
    // PREVIOUSDAYOFWEEKINCLUSIVE (date, day of week): the DATE argument
    // must be a DATE.
    static void nextDayOfWeek(kemd::Datum *args, int count,
                              kyrma::Allocator *allocator);
    static void nextDayOfWeekInclusive(kemd::Datum *args, int count,
                                       kyrma::Allocator *allocator);
    static void previousDayOfWeek(kemd::Datum *args, int count,
                                  kyrma::Allocator *allocator);
    static void previousDayOfWeekInclusive(kemd::Datum *args, int count,
                                           kyrma::Allocator *allocator);

    // LASTDAYOFWEEKINMONTH (year, month, day of week) and (date, day of
    // week); NTHDAYOFWEEKINMONTH (year, month, day of week, n) and (date,
    // day of week, n), n from 1 to 5 (a fifth weekday that the month lacks
    // falls in the next month).
    static void lastDayOfWeekInMonth(kemd::Datum *args, int count,
                                     kyrma::Allocator *allocator);
    static void lastDayOfWeekInMonthOfDate(kemd::Datum *args, int count,
                                           kyrma::Allocator *allocator);
    static void nthDayOfWeekInMonth(kemd::Datum *args, int count,
                                    kyrma::Allocator *allocator);
    static void nthDayOfWeekInMonthOfDate(kemd::Datum *args, int count,
                                          kyrma::Allocator *allocator);

    // ---- calendar helpers

    // `*result` becomes `datetime` with its date moved `days` days and its
    // time of day kept; false (and `*result` unchanged) when the date would
    // leave 0001-01-01 .. 9999-12-31.
    static bool addDaysToDatetime(kemt::Datetime       *result,
                                  const kemt::Datetime &datetime,
                                  int                   days);

    // Reads a day-of-week argument: a number that is a whole number from
    // 1 to 7, or a text of 3 to 9 bytes naming a day ("SUN", "SUNDAY" ..
    // "SAT", "SATURDAY", any letter case).  Otherwise `*result` becomes
    // the argument when it is an ERROR, else error 1, and the answer is
    // false.
    static bool weekdayArgument(kemd::Datum       *result,
                                const kemd::Datum &value,
                                int               *dayOfWeek);

    // Whether the first date after `serial` (on or after it, when
    // `inclusive`) that falls on `dayOfWeek` (1..7) is 9999-12-31 or
    // earlier; `serial` is a date of the calendar.
    static bool nextWeekdayFits(int serial, int dayOfWeek, bool inclusive);
};

}  // namespace jatx

#endif
