/*
 * Computes, on the first call, how far the wall clock is ahead of the high-resolution timer and
 * hands later callers that same stored number.
 */
#include <moxst_statupdatemessages.h>

#include <kyrmt_once.h>
#include <kyrs_highresolutiontimer.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <atomic>

namespace moxst {

std::int64_t StatUpdateClock::offset()
{
    static kyrmt::Once               s_once;
    static std::atomic<std::int64_t> s_offset{0};
    kyrmt::OnceGuard                 guard;
    if (s_once.enter(&guard)) {
        const kyrs::TimeInterval now = kyrs::SystemTime::nowRealtimeClock();
        // Drops the part below a millisecond: 5 s and 1234567 ns give 5001.
        const std::int64_t milliseconds = now.seconds() * 1000 + now.nanoseconds() / 1000000;
        s_offset.store(milliseconds * 1000000 - kyrs::HighResolutionTimer::nanoseconds());
    }
    return s_offset.load();
}

}  // namespace moxst
