#ifndef INCLUDED_KEMT_ISO8601VALUEUTIL
#define INCLUDED_KEMT_ISO8601VALUEUTIL

// The value rules that the ISO 8601 parsers share once a text's fields are
// read (kemt::Iso8601Util with microsecond fractions and
// kemt::Iso8601MillisecondUtil with millisecond ones): which fields make a
// time of day or a date-time, how a leap second and a fraction rounded up
// to a whole second carry, and how a local value with a zone offset becomes
// UTC.  The parsers differ only in the texts they read and in the latest
// value they accept, which callers pass.
//
// Thread safety: all functions are reentrant.
//
//   kemt::Iso8601ValueUtil::TimeFields fields = {23, 59, 59, 1000, 0, false};
//   kemt::Time time;
//   kemt::Iso8601ValueUtil::makeTime(&time, fields, 0);   // 00:00:00

#include <cstdint>

namespace kemt {

class Datetime;
class Time;

struct Iso8601ValueUtil {
    // The fields of a time of day as a text gave them.
    struct TimeFields {
        int  hour;
        int  minute;
        int  second;       // 0..59 when `leap`: a second of 60 reads as 59
        int  millisecond;  // 0..1000: 1000 when the fraction rounded up
        int  microsecond;  // 0..999
        bool leap;

        bool hasFraction() const { return millisecond || microsecond; }
    };

    // Makes `*result` the local time of day of `fields` at the zone offset
    // `offsetMinutes` and returns 0.  Hour 24 stands only for the default
    // time (24:00): everything else, the offset included, must be 0.
    // Otherwise the hour, minute and second must be in range; a leap second
    // and the fraction are added, wrapping within the day.  Returns -1 with
    // `*result` untouched when the fields make no time.
    static int makeTime(Time             *result,
                        const TimeFields &fields,
                        int               offsetMinutes);

    // Makes `*result` the local date-time of the date fields and `fields`
    // at `offsetMinutes` and returns 0.  Hour 24 needs a zero minute,
    // second, fraction and offset and gives the date at 24:00; a leap
    // second or a fraction of 1000 milliseconds carries into the next
    // second, but not past `maxMicroseconds` (since 0001-01-01 00:00).
    // Returns -1 with `*result` untouched otherwise.
    static int makeDatetime(Datetime         *result,
                            int               year,
                            int               month,
                            int               day,
                            const TimeFields &fields,
                            int               offsetMinutes,
                            std::int64_t      maxMicroseconds);

    // Moves `*time`, a local time at `offsetMinutes`, to UTC, wrapping
    // within the day; an offset of 0 leaves it (24:00 included) as it is.
    static void convertToUtc(Time *time, int offsetMinutes);

    // Moves `*datetime`, a local date-time at `offsetMinutes`, to UTC and
    // returns 0; returns -1 with it untouched when the UTC value would lie
    // before 0001-01-01 00:00 or after `maxMicroseconds`.
    static int convertToUtc(Datetime    *datetime,
                            int          offsetMinutes,
                            std::int64_t maxMicroseconds);
};

}  // namespace kemt

#endif
