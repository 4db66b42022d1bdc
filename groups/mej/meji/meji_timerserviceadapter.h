#ifndef INCLUDED_MEJI_TIMERSERVICEADAPTER
#define INCLUDED_MEJI_TIMERSERVICEADAPTER

// The data-model context's timer service (its node 2): passes timers on to
// the application's timer service and keeps the three clock functions the
// data layer reads (UTC seconds, local date and time, system time), which
// replay may replace.  While the context records, the adapter records its
// own construction when it is told about the session and its shutdown when
// it is disposed, both on its node id.
//
// Thread safety: the script thread (the timers as the host service allows).
//
//   meji::TimerServiceAdapter timers(2, hostTimers, utc, local, system);
//   timers.sessionStarted(session, 2);   // records "TimerService"
//   timers.dispose();                   // records "shutdown"

#include <mefp_timerservice.h>

#include <kemt_datetime.h>
#include <kyrs_timeinterval.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kyrma {
class Allocator;
}
namespace tucp {
class Session;
}

namespace meji {

class TimerServiceAdapter : public mefp::TimerService {
  public:
    typedef std::function<std::int64_t()>       UtcClock;
    typedef std::function<kemt::Datetime()>     LocalClock;
    typedef std::function<kyrs::TimeInterval()> SystemTime;

    // The adapter of node `nodeId` over `hostTimers` (not owned; may be
    // null: timers then never fire and get id 0).
    TimerServiceAdapter(int                 nodeId,
                        mefp::TimerService *hostTimers,
                        const UtcClock     &utcClock,
                        const LocalClock   &localClock,
                        const SystemTime   &systemTime,
                        kyrma::Allocator   *basicAllocator = nullptr);
    TimerServiceAdapter(const TimerServiceAdapter &)            = delete;
    TimerServiceAdapter &operator=(const TimerServiceAdapter &) = delete;
    ~TimerServiceAdapter() override;

    // ---- mefp::TimerService (forwarded to the host service)
    void cancel(int id) override;
    int  setInterval(const Callback &callback, int milliseconds) override;
    int  setTimeout(const Callback &callback, int milliseconds) override;

    // Keeps `session` and `level`; at levels 2 and 3 records a CONSTRUCTOR
    // call "TimerService" with "monotonic" (nanoseconds) and "current"
    // (the local clock).
    void sessionStarted(const std::shared_ptr<tucp::Session> &session,
                        int                                   level);

    // Records a SHUTDOWN call "shutdown" when recording; once only.
    void dispose();

    int nodeId() const { return d_nodeId; }

    UtcClock   &utcClock() { return d_utcClock; }
    LocalClock &localClock() { return d_localClock; }
    SystemTime &systemTime() { return d_systemTime; }

  private:
    int                            d_nodeId;
    mefp::TimerService            *d_hostTimers_p;
    UtcClock                       d_utcClock;
    LocalClock                     d_localClock;
    SystemTime                     d_systemTime;
    std::shared_ptr<tucp::Session> d_session;
    int                            d_level;
    bool                           d_disposed;
};

}  // namespace meji

#endif
