#include <moqu_throttledaction.h>

#include <kivl_logstream.h>
#include <kyrs_highresolutiontimer.h>

#include <cstdint>
#include <thread>

namespace moqu {

KIVL_LOG_SET_CATEGORY("MOQU.THROTTLEDACTION");

bool ThrottledAction::allow(std::int64_t now)
{
    std::int64_t lastReset = awaitReset(d_lastReset.load());
    if (now - lastReset >= d_interval) {
        // Only the caller whose swap succeeds resets: two threads crossing
        // the boundary together subtract the count once.  The others wait
        // until the new start is published, so no action of the new
        // interval is counted against the old interval's total.
        if (d_lastReset.compare_exchange_strong(lastReset, k_RESETTING)) {
            const int count = d_counter.load();
            d_counter.fetch_sub(count);
            d_lastReset.store(now);
            if (count > d_maximum) {
                KIVL_LOG_STREAM(kivl_Severity::e_INFO)
                    << "THROTTLED_ACTION - resetting throttling " << "counter '" << d_name
                    << "' (" << count - d_maximum << " actions skiped).";
            }
        }
        else {
            awaitReset(lastReset);
        }
    }
    return d_counter.fetch_add(1) + 1 <= d_maximum;
}

std::int64_t ThrottledAction::awaitReset(std::int64_t lastReset) const
{
    while (lastReset == k_RESETTING) {
        std::this_thread::yield();
        lastReset = d_lastReset.load();
    }
    return lastReset;
}

bool ThrottledAction::allow()
{
    return allow(kyrs::HighResolutionTimer::nanoseconds());
}

}  // namespace moqu
