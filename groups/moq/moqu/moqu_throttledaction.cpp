#include <moqu_throttledaction.h>

#include <kivl_logstream.h>
#include <kyrs_highresolutiontimer.h>

namespace moqu {

KIVL_LOG_SET_CATEGORY("MOQU.THROTTLEDACTION");

bool ThrottledAction::allow(std::int64_t now)
{
    std::int64_t lastReset = d_lastReset.load();
    if (now - lastReset >= d_interval) {
        const int count = d_counter.load();
        // Only the caller whose swap succeeds resets: two threads crossing
        // the boundary together subtract the count once.
        if (d_lastReset.compare_exchange_strong(lastReset, now)) {
            d_counter.fetch_sub(count);
            if (count > d_maximum) {
                KIVL_LOG_STREAM(kivl_Severity::e_INFO)
                    << "THROTTLED_ACTION - resetting throttling " << "counter '" << d_name
                    << "' (" << count - d_maximum << " actions skiped).";
            }
        }
    }
    return d_counter.fetch_add(1) + 1 <= d_maximum;
}

bool ThrottledAction::allow()
{
    return allow(kyrs::HighResolutionTimer::nanoseconds());
}

}  // namespace moqu
