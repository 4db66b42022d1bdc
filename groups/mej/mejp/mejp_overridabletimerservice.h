#ifndef INCLUDED_MEJP_OVERRIDABLETIMERSERVICE
#define INCLUDED_MEJP_OVERRIDABLETIMERSERVICE

// A data-layer timer service whose timers and clocks can be taken over by
// a replacement (timer replay installs recorded ones).
//
// The order of the virtual operations is binding: those of
// `mejp::TimerService`, then `override`.
//
// Thread safety: the script thread.
//
//   service->override(std::move(replayTimers), utc, current, monotonic);

#include <mejp_timerservice.h>

#include <kemt_datetime.h>
#include <kyrma_managedptr.h>
#include <kyrs_timeinterval.h>

#include <cstdint>
#include <functional>

namespace mejp {

class OverridableTimerService : public TimerService {
  public:
    typedef std::function<std::int64_t()>       UtcFunction;
    typedef std::function<kemt::Datetime()>     CurrentFunction;
    typedef std::function<kyrs::TimeInterval()> MonotonicFunction;

    ~OverridableTimerService() override;

    // Sends later timers to `replacement` (empty: back to the service's
    // own timers) and reads the clocks through the given functions.
    // Timers set earlier stay where they are.
    virtual void override(kyrma::ManagedPtr<TimerService> replacement,
                          const UtcFunction              &utc,
                          const CurrentFunction          &current,
                          const MonotonicFunction        &monotonic) = 0;
};

}  // namespace mejp

#endif
