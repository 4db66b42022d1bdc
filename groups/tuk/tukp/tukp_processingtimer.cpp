/*
 * Reads the clock and adds the elapsed nanoseconds to the counter that the timer's kind selects.
 */
#include <tukp_processingtimer.h>

#include <tukp_tablestatistics.h>

#include <kyrs_highresolutiontimer.h>

namespace tukp {

std::int64_t ProcessingTimer::now()
{
    return kyrs::HighResolutionTimer::nanoseconds();
}

void ProcessingTimer::finish()
{
    // Read before the counter is chosen, so that work is not timed.
    const std::int64_t elapsed = now() - d_start;
    if (d_kind == e_SELF) {
        TableStatistics::add(&d_statistics_p->totalProcessingTimeSelf, elapsed);
    }
    else if (d_kind == e_OBSERVERS) {
        TableStatistics::add(&d_statistics_p->totalProcessingTimeObservers,
                             elapsed);
    }
}

}  // namespace tukp
