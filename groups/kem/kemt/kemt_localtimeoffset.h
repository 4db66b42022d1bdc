#ifndef INCLUDED_KEMT_LOCALTIMEOFFSET
#define INCLUDED_KEMT_LOCALTIMEOFFSET

// The offset of local time from UTC at a given UTC instant, through a
// process-wide callback.  The initial callback asks the C library
// (localtime_r and gmtime_r under the process's TZ setting), so the offset
// follows the zone's rules, daylight saving time included.
//
// Thread safety: every function may be called from any thread.  Nothing in
// the system replaces the callback; tests may, while no other thread reads
// an offset.
//
//   kemt::Datetime     utc    = kemt::CurrentTime::utc();
//   kyrs::TimeInterval offset = kemt::LocalTimeOffset::localTimeOffset(utc);
//   int minutes = int(offset.seconds() / 60);

#include <kemt_datetimeinterval.h>

#include <kyrs_timeinterval.h>

namespace kemt {

class Datetime;

struct LocalTimeOffset {
    // Returns local time minus UTC at the UTC instant `utcDatetime`.
    typedef kyrs::TimeInterval (*LocalTimeOffsetCallback)(
                                                const Datetime &utcDatetime);

    // The offset that the installed callback returns for `utcDatetime`.
    static kyrs::TimeInterval localTimeOffset(const Datetime &utcDatetime);

    // The same offset as a datetime interval of seconds * 1000 +
    // nanoseconds / 1000000 milliseconds.
    static DatetimeInterval localTimeOffsetInterval(
                                                const Datetime &utcDatetime);

    // The initial callback: the broken-down local and UTC times of the
    // instant (fraction dropped), each turned into a datetime (a second of
    // 60 counts as 59 plus one second), and their difference in whole
    // seconds.  It serves every datetime that the C library can break
    // down; for one it cannot, it returns 0.
    static kyrs::TimeInterval defaultLocalTimeOffset(
                                                const Datetime &utcDatetime);

    // The same difference as a number of seconds, for callers that need no
    // interval (a 60th second is not treated: it gives 0).
    static int localTimeOffsetSeconds(const Datetime &utcDatetime);

    // The installed callback; initially `defaultLocalTimeOffset`.
    static LocalTimeOffsetCallback localTimeOffsetCallback();

    // Installs `callback` (null restores the initial one) and returns the
    // previous one.
    static LocalTimeOffsetCallback setLocalTimeOffsetCallback(
                                          LocalTimeOffsetCallback callback);
};

}  // namespace kemt

#endif
