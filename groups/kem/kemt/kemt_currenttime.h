#ifndef INCLUDED_KEMT_CURRENTTIME
#define INCLUDED_KEMT_CURRENTTIME

// The current time as a datetime: UTC, local, or local with its offset.
// The time comes from a process-wide current-time callback (initially the
// realtime system clock), and the local offset from
// `kemt::LocalTimeOffset`, so that the whole system reads one clock.
//
// Thread safety: every function may be called from any thread.  Nothing in
// the system replaces the callback; tests may, while no other thread reads
// the time.
//
//   kemt::Datetime   utc   = kemt::CurrentTime::utc();
//   kemt::DatetimeTz local = kemt::CurrentTime::asDatetimeTz();
//   int offsetMinutes = local.offset();

#include <kemt_datetime.h>
#include <kemt_datetimetz.h>

#include <kyrs_timeinterval.h>

namespace kemt {

struct CurrentTime {
    // Returns the current time since 1970-01-01 00:00:00 UTC.
    typedef kyrs::TimeInterval (*CurrentTimeCallback)();

    // The time that the installed callback returns.
    static kyrs::TimeInterval now();

    // The current UTC datetime, to the microsecond.
    static Datetime utc();

    // The current UTC datetime plus the whole seconds of the local-time
    // offset in effect at that instant.
    static Datetime local();

    // The local datetime of `local` with the offset in minutes (seconds /
    // 60, truncated).
    static DatetimeTz asDatetimeTz();

    // The installed callback; initially `kyrs::SystemTime::nowRealtimeClock`.
    static CurrentTimeCallback currentTimeCallback();

    // Installs `callback` (null restores the initial one) and returns the
    // previous one.
    static CurrentTimeCallback setCurrentTimeCallback(
                                              CurrentTimeCallback callback);
};

}  // namespace kemt

#endif
