#ifndef INCLUDED_ZU3M_GARBAGECOLLECTIONSCHEDULER
#define INCLUDED_ZU3M_GARBAGECOLLECTIONSCHEDULER

// Gives V8 idle time for garbage collection on a timer.  `restart` collects
// at once and (re)starts a chain of one-shot timers whose interval starts at
// 1000 ms and grows ever more slowly while the application stays quiet
// (I' = I + 1000000 / (I + 2000)), wrapping back to 1000 ms beyond 30000 ms;
// each timer gives V8 an idle hint of a tenth of the interval.  A restart
// starts a new chain only when none runs or the current one has slowed
// beyond 2000 ms; timers of older chains still fire once and end.  Log
// category "ZU3M.GARBAGECOLLECTIONSCHEDULER" (DEBUG records).
//
// Timer callbacks go through a managed dispatcher over the given event
// dispatcher, so a callback already queued when the scheduler is destroyed
// never reaches it.
//
// Requires: the timer service and the event dispatcher outlive the
// scheduler and deliver on the script thread; every call on that thread,
// whose isolate is entered (for the default idle call).
//
//   zu3m::GarbageCollectionScheduler gc(timerService, mainDispatcher);
//   gc.restart();   // on activity
//   gc.stop();

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kyrma {
class Allocator;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
class TimerService;
}

namespace zu3m {

class GarbageCollectionScheduler {
  public:
    // Gives the engine `hintMs` milliseconds of idle time; answers whether
    // it has nothing left to collect.
    typedef std::function<bool(int hintMs)> IdleNotifier;

    // Stopped, interval 1000 ms; the idle call is V8's on the current
    // isolate.  Null allocator: the default.
    GarbageCollectionScheduler(mefp::TimerService    *timerService,
                               mefp::EventDispatcher *dispatcher,
                               kyrma::Allocator      *basicAllocator = nullptr);

    // The same with another idle call (tests, other engines).
    GarbageCollectionScheduler(mefp::TimerService    *timerService,
                               mefp::EventDispatcher *dispatcher,
                               const IdleNotifier    &idleNotifier,
                               kyrma::Allocator      *basicAllocator = nullptr);

    GarbageCollectionScheduler(const GarbageCollectionScheduler &) = delete;
    GarbageCollectionScheduler &operator=(const GarbageCollectionScheduler &) =
                                                                        delete;

    // Stops, then detaches the managed dispatcher.
    ~GarbageCollectionScheduler();

    // Collects at once and starts, or speeds up, idle collection.
    void restart();

    // Stops idle collection (cancels the pending timer); nothing when
    // stopped.
    void stop();

    // V8's idle call: `IdleNotificationDeadline` on the current isolate with
    // the monotonic time plus `hintMs`; false without an isolate.
    static bool v8IdleNotification(int hintMs);

    // ---- accessors (tests, diagnostics)
    std::int64_t interval() const { return d_interval; }
    bool         isRunning() const { return d_running; }
    int          generation() const { return d_generation; }
    double       lastDuration() const { return d_lastDuration; }
    std::int64_t lastTime() const { return d_lastTime; }
    int          timerHandle() const { return d_timerHandle; }

  private:
    void onTimer(const std::string &reason, int generation);
    void scheduleNext(std::int64_t interval, int generation);

    mefp::TimerService                      *d_timerService_p;
    std::shared_ptr<mefm::ManagedEventDispatcher> d_dispatcher;
    std::int64_t                             d_interval;
    bool                                     d_running;
    int                                      d_generation;
    double                                   d_lastDuration;
    std::int64_t                             d_lastTime;
    int                                      d_timerHandle;
    IdleNotifier                             d_idleNotifier;
};

}  // namespace zu3m

#endif
