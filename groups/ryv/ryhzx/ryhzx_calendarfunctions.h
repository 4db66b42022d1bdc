#ifndef INCLUDED_RYHZX_CALENDARFUNCTIONS
#define INCLUDED_RYHZX_CALENDARFUNCTIONS

// The worksheet functions that compute with dates, times and intervals and
// find weekdays: the handlers of their rows of `ryhzx::FunctionTable`.
// Each runs the expression language's built-in of the same name
// (jatx_datetimebuiltins.h) through a datum operation adapter, so that a
// worksheet formula and an expression compute the same thing:
// - "addhours" .. "addmicroseconds", "addmonths" and "addyears" (two
//   arguments, or three with a logical end-of-month rule), "addmonthseom",
//   "addyearseom", "addtodate" (a date or datetime plus an interval);
// - "datefromdayofyear", "dayofweeknum", "dayofweekfull",
//   "dayofweekshort", "dayofyear", "microsecond", "millisecond";
// - the weekday searches "nextdayofweek", "nextdayofweekinclusive",
//   "previousdayofweek", "previousdayofweekinclusive" (a date and a
//   weekday: 1 to 7 or a day name of 3 to 9 bytes, any case, no blanks);
// - "lastdayofweekinmonth" (date, weekday or year, month, weekday) and
//   "nthdayofweekinmonth" (date, weekday, n or year, month, weekday, n).
// A date argument must be a date; a result outside 0001-01-01 ..
// 9999-12-31 is an error.
//
// Thread safety: as `ryhzx::DatumOperationAdapter`.
//
//   int rc = ryhzx::CalendarFunctions::addMonths(&result, "addmonths", true,
//                                                args, 3, &runtime, nullptr);

#include <ryhzx_datumoperationadapter.h>
#include <ryhzx_value.h>

#include <jatx_datetimebuiltins.h>

namespace ryhzx {

struct CalendarFunctions {
    typedef DatumOperationAdapter Adapter;
    typedef jatx::DatetimeBuiltins Builtins;

    static constexpr Prim addHours = &Adapter::handler<&Builtins::addHours, 2>;
    static constexpr Prim addMinutes =
        &Adapter::handler<&Builtins::addMinutes, 2>;
    static constexpr Prim addSeconds =
        &Adapter::handler<&Builtins::addSeconds, 2>;
    static constexpr Prim addMilliseconds =
        &Adapter::handler<&Builtins::addMilliseconds, 2>;
    static constexpr Prim addMicroseconds =
        &Adapter::handler<&Builtins::addMicroseconds, 2>;
    static constexpr Prim addMonths =
        &Adapter::choice<&Builtins::addMonths, 2, &Builtins::addMonthsByRule, 3>;
    static constexpr Prim addMonthsEom =
        &Adapter::handler<&Builtins::addMonthsEom, 2>;
    static constexpr Prim addYears =
        &Adapter::choice<&Builtins::addYears, 2, &Builtins::addYearsByRule, 3>;
    static constexpr Prim addYearsEom =
        &Adapter::handler<&Builtins::addYearsEom, 2>;
    static constexpr Prim addToDate = &Adapter::handler<&Builtins::addToDate, 2>;

    static constexpr Prim dateFromDayOfYear =
        &Adapter::handler<&Builtins::dateFromDayOfYear, 2>;
    static constexpr Prim dayOfWeekNum =
        &Adapter::handler<&Builtins::dayOfWeekNum, 1>;
    static constexpr Prim dayOfWeekFull =
        &Adapter::handler<&Builtins::dayOfWeekFull, 1>;
    static constexpr Prim dayOfWeekShort =
        &Adapter::handler<&Builtins::dayOfWeekShort, 1>;
    static constexpr Prim dayOfYear = &Adapter::handler<&Builtins::dayOfYear, 1>;
    static constexpr Prim microsecond =
        &Adapter::handler<&Builtins::microsecond, 1>;
    static constexpr Prim millisecond =
        &Adapter::handler<&Builtins::millisecond, 1>;

    static constexpr Prim nextDayOfWeek =
        &Adapter::handler<&Builtins::nextDayOfWeek, 2>;
    static constexpr Prim nextDayOfWeekInclusive =
        &Adapter::handler<&Builtins::nextDayOfWeekInclusive, 2>;
    static constexpr Prim previousDayOfWeek =
        &Adapter::handler<&Builtins::previousDayOfWeek, 2>;
    static constexpr Prim previousDayOfWeekInclusive =
        &Adapter::handler<&Builtins::previousDayOfWeekInclusive, 2>;
    static constexpr Prim lastDayOfWeekInMonth =
        &Adapter::choice<&Builtins::lastDayOfWeekInMonthOfDate, 2,
                         &Builtins::lastDayOfWeekInMonth, 3>;
    static constexpr Prim nthDayOfWeekInMonth =
        &Adapter::choice<&Builtins::nthDayOfWeekInMonthOfDate, 3,
                         &Builtins::nthDayOfWeekInMonth, 4>;
};

}  // namespace ryhzx

#endif
