#ifndef INCLUDED_KEMMT_EVENTSCHEDULER
#define INCLUDED_KEMMT_EVENTSCHEDULER

// Runs one-shot events at absolute times and recurring events at a fixed
// interval, on one dispatcher thread of its own.  Scheduling may hand out a
// reference-counted handle to the event, through which it can be cancelled,
// also with a wait until its running callback has finished.  Times are
// absolute times of the realtime clock, held internally as 64-bit counts of
// microseconds (truncated toward zero).
//
// Order: events run in time order; among one-shot events with the same
// microsecond the most recently scheduled runs first.  A one-shot event
// whose time has already passed runs before any recurring event, even an
// earlier one.  A recurring event is re-armed at its scheduled time plus its
// interval, so the schedule does not drift: occurrences that fell behind run
// back to back until they have caught up.
//
// Requires: a waiting cancel is not called from the callback of the event it
// cancels; the scheduler is stopped before it is destroyed (the destructor
// stops it when it is not).
//
// Thread safety: scheduling and cancelling from any thread, callbacks
// included; `start` and `stop` from any thread but the dispatcher (a `stop`
// from a callback only asks the dispatcher to end; the next `start` joins
// it).  Callbacks run on the dispatcher thread without any lock held.
//
//   kemmt::EventScheduler scheduler;
//   scheduler.start();
//   kemmt::EventScheduler::RecurringHandle tick;
//   scheduler.scheduleRecurringEvent(&tick, kyrs::TimeInterval(1), poll);
#include <kemcc_skiplist.h>

#include <kyrma_allocator.h>
#include <kyrmt_condition.h>
#include <kyrmt_mutex.h>
#include <kyrmt_threadattributes.h>
#include <kyrmt_threadutil.h>
#include <kyrs_timeinterval.h>

#include <cstdint>
#include <functional>

namespace kemmt {

class EventScheduler {
  public:
    // What an event runs.
    typedef std::function<void()> Callback;

    // How the dispatcher runs a callback.
    typedef std::function<void(const Callback &)> Dispatcher;

    // What the recurring list keeps per event.
    struct RecurringEventData {
        kyrs::TimeInterval d_interval;
        Callback           d_callback;
    };

    typedef kemcc::SkipList<std::int64_t, Callback>           EventQueue;
    typedef kemcc::SkipList<std::int64_t, RecurringEventData> RecurringQueue;

    // Counted references to a scheduled event: copies share the event;
    // an empty handle refers to none.
    typedef EventQueue::PairHandle     Handle;
    typedef RecurringQueue::PairHandle RecurringHandle;

    // Results of the cancel operations.
    enum {
        e_CANCELLED     = 0,   // the event will not run (again)
        e_NOT_QUEUED    = 1,   // already dispatched or cancelled
        e_EMPTY_HANDLE  = 3
    };

    // A stopped scheduler on the realtime clock, on `basicAllocator` (null:
    // the default allocator).
    explicit EventScheduler(kyrma::Allocator *basicAllocator = nullptr);

    EventScheduler(const EventScheduler &) = delete;
    EventScheduler &operator=(const EventScheduler &) = delete;

    // Stops the scheduler if it runs, then releases every event.
    ~EventScheduler();

    // Starts the dispatcher thread with default attributes, or a joinable
    // copy of `threadAttributes`.  0 when it runs (also when it ran
    // already), -1 when the thread could not be created (the scheduler
    // stays stopped).
    int start();
    int start(const kyrmt::ThreadAttributes &threadAttributes);

    // Ends the dispatcher (after its current callback) and joins it.
    // Queued events stay and run after a later `start`.
    void stop();

    // Schedules `callback` at `time` (realtime clock), without a handle or
    // with `*handle` referring to the event.
    void scheduleEvent(const kyrs::TimeInterval &time,
                       const Callback           &callback);
    void scheduleEvent(Handle                   *handle,
                       const kyrs::TimeInterval &time,
                       const Callback           &callback);

    // Schedules `callback` every `interval`, first at `startTime`, or one
    // interval from now when `startTime` is zero; `*handle` refers to it.
    void scheduleRecurringEvent(RecurringHandle          *handle,
                                const kyrs::TimeInterval &interval,
                                const Callback           &callback,
                                const kyrs::TimeInterval &startTime =
                                                         kyrs::TimeInterval());

    // Cancels the event of `*handle`: `e_CANCELLED`, `e_NOT_QUEUED` (it ran
    // or was cancelled already) or `e_EMPTY_HANDLE`.  Empties the handle
    // unless it was empty.
    int cancelEvent(Handle *handle);

    // As `cancelEvent`; when the event is no longer queued, first waits
    // while its callback is being dispatched.
    int cancelEventAndWait(Handle *handle);

    // Cancels the recurring event of `*handle`: `e_CANCELLED`,
    // `e_NOT_QUEUED` or `e_EMPTY_HANDLE`; in the first two cases it then
    // waits while a recurring event with the same next time (this one
    // included) is being dispatched.  Empties the handle unless it was
    // empty.
    int cancelRecurringEventAndWait(RecurringHandle *handle);

    // As `cancelRecurringEventAndWait` without the wait: a run in progress
    // may still be finishing when it returns.  For the dispatcher thread
    // itself (a callback cancelling its own event), which would otherwise
    // wait for itself.
    int cancelRecurringEvent(RecurringHandle *handle);

    // Removes every one-shot and recurring event.
    void cancelAllEvents();

    // As `cancelAllEvents`, then waits until no event is being dispatched.
    void cancelAllEventsAndWait();

    // The number of queued one-shot and recurring events.
    int numEvents() const { return d_eventQueue.length(); }
    int numRecurringEvents() const { return d_recurringQueue.length(); }

    // Microseconds of `time`: seconds * 10^6 + nanoseconds / 1000,
    // truncated toward zero.
    static std::int64_t toMicroseconds(const kyrs::TimeInterval &time);

    // The time of `microseconds`.
    static kyrs::TimeInterval fromMicroseconds(std::int64_t microseconds);

  private:
    // The body of the dispatcher thread.
    void dispatchEvents();

    // The current time in microseconds.
    std::int64_t now() const;

    // Signals the queue condition under the mutex.
    void wakeDispatcher();

    // Under the mutex: waits on the iteration condition while `predicate`
    // holds.
    template <class PREDICATE>
    void waitForDispatcher(PREDICATE predicate);

    std::function<kyrs::TimeInterval()> d_currentTimeFunctor;
    EventQueue                          d_eventQueue;
    RecurringQueue                      d_recurringQueue;
    Dispatcher                          d_dispatcherFunctor;
    kyrmt::ThreadUtil::Handle           d_dispatcherThread;
    kyrmt::Mutex                        d_startStopMutex;
    mutable kyrmt::Mutex                d_mutex;
    kyrmt::Condition                    d_queueCondition;
    kyrmt::Condition                    d_iterationCondition;
    bool                                d_running;
    bool                                d_waiterFlag;
    Handle                              d_currentEvent;
    RecurringHandle                     d_currentRecurringEvent;
};

}  // namespace kemmt

#endif
