#ifndef INCLUDED_KEMMT_TIMEREVENTSCHEDULER
#define INCLUDED_KEMMT_TIMEREVENTSCHEDULER

// Runs callbacks at given times on one dispatcher thread of its own:
// one-shot events scheduled for an absolute time, and recurring clocks that
// fire every period.  Each due callback is handed to a dispatcher functor,
// which by default calls it on the dispatcher thread.  Times are absolute
// times of the scheduler's clock (realtime or monotonic, chosen at
// construction); timed waits use the same clock.
//
// Order: each dispatcher pass takes at most 64 due events and 64 due clocks
// and runs them in time order; at equal times an event runs before a clock,
// and events of one time run in the order they were scheduled.  A clock is
// re-armed at its scheduled time plus its period (not "now" plus period), so
// a dispatcher that falls behind fires it back to back until it has caught
// up.
//
// Cancelling: `cancelEvent` succeeds for an event still queued, and, when
// called on the dispatcher thread (from a callback), also for an event
// already taken for the current pass but not yet run; from another thread
// such an event still runs.  `cancelClock` always stops the clock; with the
// wait flag it also waits for a callback of the clock that is running.
//
// Requires: callbacks do not call `stop` and then wait for the scheduler
// from the dispatcher thread.
//
// Thread safety: every operation from any thread; callbacks run without any
// lock held and may schedule and cancel anything, including themselves.
//
//   kemmt::TimerEventScheduler scheduler(kyrs::SystemClockType::e_MONOTONIC);
//   scheduler.start();
//   int clock = scheduler.startClock(kyrs::TimeInterval(1), [] { tick(); });
#include <kemcc_objectcatalog.h>
#include <kemcc_timequeue.h>
#include <kemma_concurrentpool.h>

#include <kyrma_allocator.h>
#include <kyrmt_condition.h>
#include <kyrmt_mutex.h>
#include <kyrmt_threadattributes.h>
#include <kyrmt_threadutil.h>
#include <kyrs_systemclocktype.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <vector>

namespace kemmt {

class TimerEventScheduler {
  public:
    // What an event or a clock runs.
    typedef std::function<void()> Callback;

    // How the dispatcher runs a due callback.
    typedef std::function<void(const Callback &)> Dispatcher;

    // The key an event may be scheduled with; cancelling needs the same.
    typedef kemcc::TimeQueue<Callback>::Key EventKey;

    // The most events, and the most clocks, run in one dispatcher pass.
    static constexpr int k_MAX_PER_PASS = 64;

    // One recurring clock.
    struct ClockData {
        Callback           d_callback;
        kyrs::TimeInterval d_period;
        std::atomic<bool>  d_cancelled;
        std::atomic<int>   d_queueHandle;   // replaced at every firing

        ClockData(const Callback &callback, const kyrs::TimeInterval &period)
        : d_callback(callback)
        , d_period(period)
        , d_cancelled(false)
        , d_queueHandle(0)
        {
        }
    };

    // A stopped scheduler on the realtime clock whose dispatcher calls each
    // callback, on `basicAllocator` (null: the default allocator).
    explicit TimerEventScheduler(kyrma::Allocator *basicAllocator = nullptr);

    // As above, on `clockType`.
    explicit TimerEventScheduler(kyrs::SystemClockType::Enum  clockType,
                                 kyrma::Allocator            *basicAllocator =
                                                                     nullptr);

    // As above, running each due callback through `dispatcher`.
    TimerEventScheduler(const Dispatcher           &dispatcher,
                        kyrs::SystemClockType::Enum clockType,
                        kyrma::Allocator           *basicAllocator = nullptr);

    TimerEventScheduler(const TimerEventScheduler &) = delete;
    TimerEventScheduler &operator=(const TimerEventScheduler &) = delete;

    // `stop`, then releases every event and clock.
    ~TimerEventScheduler();

    // Starts the dispatcher thread with default attributes, or a joinable
    // copy of `threadAttributes`: 0 when it runs (also when it ran
    // already), -1 when the thread could not be created.
    int start();
    int start(const kyrmt::ThreadAttributes &threadAttributes);

    // Ends the dispatcher at its next pass and joins it.  Events and clocks
    // stay queued; a later `start` resumes them.  From a callback it only
    // asks the dispatcher to end after that callback.
    void stop();

    // Schedules `callback` at `time` with `key`: the event's handle, or -1
    // when 131,070 events are queued already.
    int scheduleEvent(const kyrs::TimeInterval &time,
                      const Callback           &callback,
                      EventKey                  key = nullptr);

    // Cancels the event of `handle` and `key`: 0 when it will not run, -1
    // otherwise (unknown, already run, or taken by the dispatcher and
    // cancelled from another thread).
    int cancelEvent(int handle, EventKey key = nullptr);

    // Removes every queued event; then, unless called on the dispatcher
    // thread or while stopped, waits until the dispatcher begins a new
    // pass, so that no event callback running at the call still runs.
    void cancelAllEvents();

    // Starts a clock firing `callback` every `period`, first at `firstTime`,
    // or one period from now when `firstTime` is zero.  Returns the clock's
    // handle, or -1 when 131,070 clocks exist already.
    int startClock(const kyrs::TimeInterval &period,
                   const Callback           &callback,
                   const kyrs::TimeInterval &firstTime = kyrs::TimeInterval());

    // Stops the clock of `handle`: 0, or -1 for an unknown handle.  With
    // `wait`, and when called from another thread than the dispatcher while
    // it runs, also waits until a callback of the clock that may be running
    // has returned.
    int cancelClock(int handle, bool wait = false);

    // Events scheduled and neither dispatched nor cancelled.
    int numEvents() const { return d_numEvents.load(); }

    // Live clocks.
    int numClocks() const { return d_numClocks.load(); }

    // The scheduler's clock.
    kyrs::SystemClockType::Enum clockType() const { return d_clockType; }

    // The current time of the scheduler's clock.
    kyrs::TimeInterval now() const { return d_currentTimeFunctor(); }

  private:
    typedef kemcc::TimeQueue<Callback>::Item                   EventItem;
    typedef kemcc::TimeQueue<std::shared_ptr<ClockData>>       ClockQueue;
    typedef ClockQueue::Item                                   ClockItem;

    // The body of the dispatcher thread.
    void dispatchEvents();

    // Runs the events and clocks taken for one pass, in time order.
    void dispatchPass(std::pmr::vector<ClockItem> *clocks);

    // Runs `clock`, taken from the clock queue, and re-arms it.
    void fireClock(ClockItem *clock);

    // Whether the caller is the dispatcher thread.
    bool isDispatcherThread() const;

    // Waits until the dispatcher begins a new pass, unless it does not run
    // or the caller is the dispatcher.
    void waitForDispatcher();

    kyrma::Allocator                              *d_allocator_p;
    std::function<kyrs::TimeInterval()>            d_currentTimeFunctor;
    kemma::ConcurrentPool                          d_clockPool;
    kemcc::TimeQueue<Callback>                     d_eventQueue;
    ClockQueue                                     d_clockQueue;
    kemcc::ObjectCatalog<std::shared_ptr<ClockData>> d_clockCatalog;
    kyrmt::Mutex                                   d_startStopMutex;
    kyrmt::Mutex                                   d_mutex;
    kyrmt::Condition                               d_condition;
    Dispatcher                                     d_dispatcherFunctor;
    std::atomic<std::uint64_t>                     d_dispatcherThreadId;
    kyrmt::ThreadUtil::Handle                      d_dispatcherThread;
    std::atomic<int>                               d_running;
    std::atomic<int>                               d_iterations;
    std::pmr::vector<EventItem>                    d_pendingEvents;
    int                                            d_currentEventIndex;
    std::atomic<int>                               d_numEvents;
    std::atomic<int>                               d_numClocks;
    kyrs::SystemClockType::Enum                    d_clockType;
};

}  // namespace kemmt

#endif
