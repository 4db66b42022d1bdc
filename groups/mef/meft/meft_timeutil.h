#ifndef INCLUDED_MEFT_TIMEUTIL
#define INCLUDED_MEFT_TIMEUTIL

// Time conversions of the data layer: a date-time interval (days and
// microseconds, as scripts and datums carry it) as the system interval that
// timers and waits take.
//
// Requires nothing; pure, reentrant.
//
//   kemt::DatetimeInterval period(0, 0, 0, 1, 500);        // 1.5 s
//   kyrs::TimeInterval wait = meft::TimeUtil::toTimeInterval(period);
//   timer.schedule(wait);                                   // 1 s 500 ms

#include <kemt_datetimeinterval.h>
#include <kyrs_timeinterval.h>

namespace meft {

struct TimeUtil {
    // The interval of `interval` at whole milliseconds: seconds = days *
    // 86400 + microseconds / 1000000, nanoseconds = ((microseconds / 1000)
    // % 1000) * 1000000, with signed division truncating toward zero (the
    // sub-millisecond part is dropped).
    static kyrs::TimeInterval toTimeInterval(
                                        const kemt::DatetimeInterval &interval);
};

}  // namespace meft

#endif
