#include <tukp_processingtimer.h>

#include <tukp_tablestatistics.h>

#include <kyrs_highresolutiontimer.h>

namespace tukp {

ProcessingTimer::ProcessingTimer(int kind, TableStatistics *statistics)
: d_kind(kind)
, d_statistics_p(statistics)
, d_start(kyrs::HighResolutionTimer::nanoseconds())
{
}

ProcessingTimer::~ProcessingTimer()
{
    const std::int64_t elapsed =
        kyrs::HighResolutionTimer::nanoseconds() - d_start;
    if (d_kind == e_SELF) {
        TableStatistics::add(&d_statistics_p->totalProcessingTimeSelf, elapsed);
    }
    else if (d_kind == e_OBSERVERS) {
        TableStatistics::add(&d_statistics_p->totalProcessingTimeObservers,
                             elapsed);
    }
}

}  // namespace tukp
