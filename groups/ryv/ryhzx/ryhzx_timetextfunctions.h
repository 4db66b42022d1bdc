#ifndef INCLUDED_RYHZX_TIMETEXTFUNCTIONS
#define INCLUDED_RYHZX_TIMETEXTFUNCTIONS

// The worksheet functions that read times and dates from text: the
// handlers of their rows of `ryhzx::FunctionTable`, each the expression
// language's built-in of the same name (jatx_datetimetext.h) run through a
// datum operation adapter with one argument:
// - "timevalue": a clock time such as «9:05 PM» or «21:05:30.25»;
// - "iso8601todate", "iso8601totime", "iso8601todatetime": ISO 8601 text
//   of that form (a zone designator converts a time or datetime to UTC);
// - "fromiso8601": a time, date or datetime chosen by the shape of the
//   text.
// The argument must be text; a time of day comes back as an interval of
// less than a day, the worksheet's time.
//
// Thread safety: as `ryhzx::DatumOperationAdapter`.
//
//   int rc = ryhzx::TimeTextFunctions::timeValue(&result, "timevalue", true,
//                                                args, 1, &runtime, nullptr);

#include <ryhzx_datumoperationadapter.h>
#include <ryhzx_value.h>

#include <jatx_datetimetext.h>

namespace ryhzx {

struct TimeTextFunctions {
    typedef DatumOperationAdapter Adapter;
    typedef jatx::DatetimeText    Builtins;

    static constexpr Prim timeValue = &Adapter::handler<&Builtins::timeValue, 1>;
    static constexpr Prim iso8601ToDate =
        &Adapter::handler<&Builtins::iso8601ToDate, 1>;
    static constexpr Prim iso8601ToTime =
        &Adapter::handler<&Builtins::iso8601ToTime, 1>;
    static constexpr Prim iso8601ToDatetime =
        &Adapter::handler<&Builtins::iso8601ToDatetime, 1>;
    static constexpr Prim fromIso8601 =
        &Adapter::handler<&Builtins::fromIso8601, 1>;
};

}  // namespace ryhzx

#endif
