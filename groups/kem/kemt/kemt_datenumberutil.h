#ifndef INCLUDED_KEMT_DATENUMBERUTIL
#define INCLUDED_KEMT_DATENUMBERUTIL

// Dates and times of day as decimal integers whose digits read yyyymmdd and
// hhmmssmmm, the form that message writers put into 32-bit fields (they
// carry the time-zone offset and the dropped microseconds in fields of
// their own).  The date is split by the base calendar (`Date::
// getYearMonthDay`), so Julian dates and the September 1752 gap come
// through as the calendar has them.
//
// Requires nothing beyond valid values.  Pure functions: no allocation, no
// failure, no state; any thread.
//
//   int date = kemt::DateNumberUtil::toYyyymmdd(kemt::Date(2024, 2, 29));
//   // 20240229
//   int time = kemt::DateNumberUtil::toHhmmssmmm(kemt::Time(12, 34, 56, 789));
//   // 123456789

namespace kemt {

class Date;
class Time;

struct DateNumberUtil {
    // year * 10000 + month * 100 + day of `date` (10101 .. 99991231).
    static int toYyyymmdd(const Date &date);

    // hour * 10000000 + minute * 100000 + second * 1000 + millisecond of
    // `time`; the microseconds below the millisecond are dropped, never
    // rounded.  24:00:00.000 gives 240000000.
    static int toHhmmssmmm(const Time &time);
};

}  // namespace kemt

#endif
