#ifndef INCLUDED_MEJI_LUMOENVIRONMENT
#define INCLUDED_MEJI_LUMOENVIRONMENT

// What sets a computation environment up and keeps it ticking:
// - `meji::LumoEnvironmentUtil::create` builds an environment and registers
//   the data layer's time and format functions in its root namespace
//   ("secondstoutc", "utctoseconds", "localtoutc", "timezone",
//   "utctolocal", "tzconvert", and with a number formatter also
//   "numformat", "dateformat", "timeformat", "datetimeformat":
//   `ryhf::FunctionVariables`); releasing the result removes them
//   ("tzconvert"; the local-time names; the format names; the epoch names)
//   before the environment goes.
// - `meji::LumoEnvironment`, the driver the real-time-data service makes
//   for each environment: it registers with the disposable context, gives
//   the environment the context's clocks (the current-date and UTC-date
//   variables refreshed at once), and sets a repeating 250 ms timer under
//   its instance whose tick runs `compute` through the virtual slot, so
//   that a recording driver's override runs.  The tick holds a validity
//   token; destruction invalidates it first, so no pass runs on a destroyed
//   driver.  `dispose` (the context going away) forgets the context and
//   cancels the timer (id -1 from then on).
//
// Thread safety: the script thread.
//
//   auto environment = meji::LumoEnvironmentUtil::create(zones, std::nullopt,
//                                                        userZone, config);
//   meji::LumoEnvironment driver(context, shared, utc, current, monotonic,
//                                timers, nodeId);

#include <mejp_disposable.h>

#include <ryhf_formatfunctions.h>
#include <ryhf_localtimefunctions.h>

#include <tuzz_lumoenvironment.h>

#include <kemt_datetime.h>
#include <kyrma_managedptr.h>
#include <kyrs_timeinterval.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace koftzo {
class ZoneinfoCache;
}
namespace kyrma {
class Allocator;
}
namespace mejp {
class DisposableContext;
class TimerService;
}
namespace moxu {
class AtomicValidator;
}

namespace meji {

struct LumoEnvironmentUtil {
    // A new environment of `config` on `allocator` (null: the default)
    // with the function variables over `zones` (may be empty: the zone
    // functions then know no zones), `userTimezone` and, when given,
    // `formatter`.  The result keeps its share of `zones`.
    static kyrma::ManagedPtr<tuzz::LumoEnvironment> create(
                const std::shared_ptr<koftzo::ZoneinfoCache> &zones,
                const std::optional<ryhf::NumberFormatter>   &formatter,
                const ryhf::UserTimezoneFunction             &userTimezone,
                const tuzz::LumoEnvironment::Config          &config,
                kyrma::Allocator                             *allocator = nullptr);
};

class LumoEnvironment : public mejp::Disposable {
  public:
    typedef std::function<std::int64_t()>       UtcClock;
    typedef std::function<kemt::Datetime()>     CurrentClock;
    typedef std::function<kyrs::TimeInterval()> MonotonicClock;

    // The tick's period in milliseconds.
    static constexpr int k_INTERVAL_MS = 250;

    // Drives `environment` (kept) for the node `instance`: registers with
    // `context` (may be null), sets the environment's clocks (an empty
    // clock leaves the environment's own) and the repeating timer on
    // `timers` (may be null: no ticks).
    LumoEnvironment(mejp::DisposableContext                      *context,
                    const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                    const UtcClock                               &utcClock,
                    const CurrentClock                           &currentClock,
                    const MonotonicClock                         &monotonicClock,
                    const std::shared_ptr<mejp::TimerService>    &timers,
                    int                                           instance,
                    kyrma::Allocator *basicAllocator = nullptr);
    LumoEnvironment(const LumoEnvironment &)            = delete;
    LumoEnvironment &operator=(const LumoEnvironment &) = delete;

    // Stops the ticks (waiting for one under way), leaves the context and
    // cancels the timer when still held, then releases the environment.
    ~LumoEnvironment() override;

    // Forgets the context and cancels the timer.
    void dispose() override;

    // One compute pass of the environment.
    virtual void compute();

    tuzz::LumoEnvironment *environment() const { return d_environment.get(); }
    int                    timerId() const { return d_timerId; }
    int                    instance() const { return d_instance; }
    kyrma::Allocator      *allocator() const { return d_allocator_p; }

  private:
    void cancelTimer();

    kyrma::Allocator                       *d_allocator_p;
    mejp::DisposableContext                *d_context_p;
    std::shared_ptr<tuzz::LumoEnvironment>  d_environment;
    std::shared_ptr<mejp::TimerService>     d_timers;
    int                                     d_timerId;
    int                                     d_instance;
    std::shared_ptr<moxu::AtomicValidator>  d_validator;
};

}  // namespace meji

#endif
