#ifndef INCLUDED_MEJI_TIMERSERVICEADAPTER
#define INCLUDED_MEJI_TIMERSERVICEADAPTER

// The data-model context's timer service (its own node in the context
// graph): data-layer objects set their timers here under their node ids
// and the adapter passes them on to the application's timer service, or to
// a replacement that timer replay installs (`override`).  It keeps the
// context's three clocks ("utc", "current", "monotonic"), which the
// replacement may change too.
//
// While the context records (level 2 or 3), every firing is recorded on
// the adapter's node as a call named after the timer's kind ("interval",
// "timeout"): at level 2 a FUNCTION record with "instance", "ms", "utc",
// "current" and "monotonic" (microseconds), at level 3 a bare PROFILER
// record.  Construction ("TimerService") is recorded when the session is
// attached and "shutdown" at `shutdown`.
//
// Every callback handed to a timer service holds the adapter's validity
// token: after `shutdown` (or destruction) no callback set through the
// adapter runs, whichever service still holds it, and later timers are
// refused (-1) unless a replacement is installed.
//
// Thread safety: the script thread; a firing may run on the thread of the
// service that holds the timer, and `shutdown` waits for it to finish,
// unless `shutdown` comes from inside that firing on its own thread.  The
// destructor always waits: never destroy the adapter from inside one of
// its own firings.
//
//   meji::TimerServiceAdapter timers(2, &appTimers, utc, current, monotonic);
//   timers.attachDebugSession(session, 2);   // records "TimerService"
//   int id = timers.setInterval(7, [&] { poll(); }, 250);
//   timers.shutdown();                      // records "shutdown"

#include <mejp_overridabletimerservice.h>

#include <kemt_datetime.h>
#include <kyrma_managedptr.h>
#include <kyrs_timeinterval.h>

#include <cstdint>
#include <memory>

namespace kyrma {
class Allocator;
}
namespace mefp {
class TimerService;
}
namespace moxu {
class AtomicValidator;
}
namespace tucp {
class Session;
}

namespace meji {

class TimerServiceAdapter : public mejp::OverridableTimerService {
  public:
    typedef UtcFunction       UtcClock;
    typedef CurrentFunction   LocalClock;
    typedef MonotonicFunction SystemTime;

    // The clocks as last read (by a firing or the attach); each is unset
    // until read and again after `override`.
    struct Readings {
        bool               d_hasUtc       = false;
        bool               d_hasCurrent   = false;
        bool               d_hasMonotonic = false;
        std::int64_t       d_utc          = 0;
        kemt::Datetime     d_current;
        kyrs::TimeInterval d_monotonic;
    };

    // The adapter of node `nodeId` over `baseService` (not owned; may be
    // null: timers are then refused with -1).
    TimerServiceAdapter(int                      nodeId,
                        mefp::TimerService      *baseService,
                        const UtcFunction       &utc,
                        const CurrentFunction   &current,
                        const MonotonicFunction &monotonic,
                        kyrma::Allocator        *basicAllocator = nullptr);
    TimerServiceAdapter(const TimerServiceAdapter &)            = delete;
    TimerServiceAdapter &operator=(const TimerServiceAdapter &) = delete;

    // Cuts off every callback still held by a timer service.
    ~TimerServiceAdapter() override;

    // ---- mejp::TimerService
    void cancel(int instance, int timerId) override;
    int  setInterval(int             instance,
                     const Callback &callback,
                     int             milliseconds) override;
    int  setTimeout(int             instance,
                    const Callback &callback,
                    int             milliseconds) override;

    // ---- mejp::OverridableTimerService
    void override(kyrma::ManagedPtr<mejp::TimerService> replacement,
                  const UtcFunction                    &utc,
                  const CurrentFunction                &current,
                  const MonotonicFunction              &monotonic) override;

    // Keeps `session` and `level`, reads the clocks and at levels 2 and 3
    // records a CONSTRUCTOR call "TimerService" with "utc", "current" and
    // "monotonic".
    void attachDebugSession(const std::shared_ptr<tucp::Session> &session,
                            int                                   level);

    // Records SHUTDOWN "shutdown" when recording, stops recording, cuts
    // off every callback (waiting for a firing under way on another
    // thread; one of its own firings on this thread, from which the call
    // comes, goes on once it returns) and forgets the base service.  A
    // second call records and changes nothing.
    void shutdown();

    // The context's older names for the two calls above.
    void sessionStarted(const std::shared_ptr<tucp::Session> &session,
                        int                                   level)
    {
        attachDebugSession(session, level);
    }
    void dispose() { shutdown(); }

    int nodeId() const { return d_nodeId; }

    // Copies of the current clocks (the replacement's after `override`).
    UtcFunction       utcFunction() const { return d_utc; }
    CurrentFunction   currentFunction() const { return d_current; }
    MonotonicFunction monotonicFunction() const { return d_monotonic; }
    UtcFunction       utcClock() const { return d_utc; }

    const Readings &lastReadings() const { return d_readings; }

    // The recorded form of a monotonic reading: whole microseconds, the
    // sub-microsecond part dropped.
    static std::int64_t microseconds(const kyrs::TimeInterval &interval);

  private:
    int  set(int instance, const Callback &callback, int milliseconds,
             bool repeating);
    void fire(int instance, const Callback &callback, int milliseconds,
              const char *kindName);
    void readClocks();
    void writeClocks(tucp::Session *session);

    kyrma::Allocator                       *d_allocator_p;
    int                                     d_nodeId;
    mefp::TimerService                     *d_base_p;
    std::shared_ptr<tucp::Session>          d_session;
    int                                     d_level;
    kyrma::ManagedPtr<mejp::TimerService>   d_replacement;
    UtcFunction                             d_utc;
    CurrentFunction                         d_current;
    MonotonicFunction                       d_monotonic;
    Readings                                d_readings;
    std::shared_ptr<moxu::AtomicValidator>  d_validator;
};

}  // namespace meji

#endif
