#ifndef INCLUDED_KYRS_SYSTEMTIME
#define INCLUDED_KYRS_SYSTEMTIME

// The current time of the two system clocks as a `kyrs::TimeInterval`, and
// the conversion of an absolute deadline into the length of a wait.
//
// The realtime clock is UTC since 1970-01-01 00:00:00 at a resolution of
// 100 ns (the nanoseconds are always a multiple of 100); it is the default
// current-time source of the schedulers and of the date-time layer.  The
// monotonic clock is the system's monotonic counter in nanoseconds since an
// arbitrary start (CLOCK_MONOTONIC, to the nanosecond).  Each reading is on
// the timeline of the POSIX clock that `posixClockId` names, so a deadline
// read here may be handed to a POSIX timed wait on that clock.
//
// Thread safety: every function may be called from any thread.
//
//   kyrs::TimeInterval deadline = kyrs::SystemTime::nowRealtimeClock();
//   deadline.addSeconds(5);
//   std::uint32_t ms = kyrs::SystemTime::waitMillisecondsUntil(
//                          deadline, kyrs::SystemClockType::e_REALTIME);

#include <kyrs_systemclocktype.h>
#include <kyrs_timeinterval.h>

#include <cstdint>
#include <time.h>

namespace kyrs {

struct SystemTime {
    // A function that reads a clock, for components whose current-time
    // source can be replaced.
    typedef TimeInterval (*CurrentTimeFunction)();

    // Returns the current time of `clockType`.  Any other value is a
    // contract violation with the text
    // "\"Invalid clockType parameter value\" && 0"; when the violation
    // handler returns, the zero interval is returned.
    static TimeInterval now(SystemClockType::Enum clockType);

    // Returns the current UTC time since 1970-01-01 00:00:00, truncated to
    // 100 ns.
    static TimeInterval nowRealtimeClock();

    // Returns the current value of the monotonic counter in nanoseconds since
    // its arbitrary start (its frequency is 10^9 ticks per second).
    static TimeInterval nowMonotonicClock();

    // Returns how long a wait on `clockType` for the absolute `deadline`
    // must last, in whole milliseconds: 0 when the deadline is not later
    // than the clock's current time, otherwise
    // `(deadline - now).totalMillisecondsClamped()`, which truncates a
    // partial millisecond and gives `TimeInterval::k_INFINITE_MILLISECONDS`
    // (wait without time-out) for a wait longer than 32 bits of
    // milliseconds.  An invalid `clockType` is treated as in `now`.
    static std::uint32_t waitMillisecondsUntil(const TimeInterval &deadline,
                                               SystemClockType::Enum
                                                   clockType);

    // Returns the POSIX clock whose timeline `clockType` reads:
    // CLOCK_REALTIME or CLOCK_MONOTONIC.  Any other value is a contract
    // violation, after which CLOCK_REALTIME is returned.
    static clockid_t posixClockId(SystemClockType::Enum clockType);

    // Returns `time` as a POSIX time with 0 <= tv_nsec < 1,000,000,000.
    static constexpr timespec toTimespec(const TimeInterval &time) noexcept
    {
        timespec result{};
        result.tv_sec  = time.seconds();
        result.tv_nsec = time.nanoseconds();
        if (result.tv_nsec < 0) {
            --result.tv_sec;
            result.tv_nsec += TimeInterval::k_NANOSECONDS_PER_SECOND;
        }
        return result;
    }
};

}  // namespace kyrs

#endif
