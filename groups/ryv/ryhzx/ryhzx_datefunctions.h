#ifndef INCLUDED_RYHZX_DATEFUNCTIONS
#define INCLUDED_RYHZX_DATEFUNCTIONS

// The worksheet functions that build dates, times, datetimes and intervals
// from numbers and take them apart: the handlers of their rows of
// `ryhzx::FunctionTable`.  A time of day is an interval from midnight (the
// worksheet has no separate kind for it).
//
// `DateArgUtil` holds the argument readers several of them share:
// - `getDateOrDatetime`: a date, or the date of a datetime;
// - `getTimeOfDay`: an interval (normalised), or the time of day of a
//   datetime;
// - `timeOfDay`: the hours, minutes, seconds and milliseconds of a datetime
//   as an interval (the microseconds within the millisecond dropped).
// The two readers leave an error without details in the result when the
// argument is of another kind, whatever the details flag.
//
// Results never leave the calendar (0001-01-01 .. 9999-12-31) or the 32-bit
// day range of intervals: such a call raises the function's error instead.
//
// Thread safety: as the values.
//
//   int rc = ryhzx::DateFunctions::date(&result, "date", true, args, 3,
//                                       &runtime, nullptr);

#include <ryhzx_handlerutil.h>
#include <ryhzx_value.h>

namespace kemt {
class Date;
class Datetime;
class DatetimeInterval;
}

namespace ryhzx {

struct DateArgUtil {
    // Reads argument 0 as a date or a datetime's date into `*out`; false
    // with an error without details in `*result` otherwise.
    static bool getDateOrDatetime(kemt::Date      *out,
                                  Value           *result,
                                  const char      *name,
                                  const Value     *arguments,
                                  unsigned         count,
                                  ryhzx::Runtime *runtime);

    // Reads argument 0 as an interval or a datetime's time of day into
    // `*out`; false with an error without details in `*result` otherwise.
    static bool getTimeOfDay(kemt::DatetimeInterval *out,
                             Value                  *result,
                             const char             *name,
                             const Value            *arguments,
                             unsigned                count,
                             ryhzx::Runtime         *runtime);

    // 0 days and the hours, minutes, seconds and milliseconds of
    // `datetime`.
    static kemt::DatetimeInterval timeOfDay(const kemt::Datetime &datetime);
};

struct DateFunctions {
    static PrimFunction date;
    static PrimFunction time;
    static PrimFunction interval;
    static PrimFunction datetime;
    // "epochtime" and "datetime_from_ptime".
    static PrimFunction epochTime;
    static PrimFunction addDays;
    static PrimFunction datePart;
    static PrimFunction timePart;
    static PrimFunction day;
    static PrimFunction month;
    static PrimFunction year;
    static PrimFunction hour;
    static PrimFunction minute;
    static PrimFunction second;
    static PrimFunction weekday;
    static PrimFunction dateVector;
    static PrimFunction timeVector;
};

}  // namespace ryhzx

#endif
