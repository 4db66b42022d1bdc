/*
 * Runs queued callbacks on one dispatcher thread, taking them from a list of one-shot events and a
 * list of recurring ones. Scheduling adds to a list on the calling thread and wakes the dispatcher
 * when the new event became the front; dispatchEvents then picks, claims and runs one event per
 * pass, with d_mutex released during the callback. Cancelling removes the event from its list, and
 * the waiting forms also watch d_currentEvent or d_currentRecurringEvent, which stay set while a
 * callback runs. d_startStopMutex serialises start and stop and is taken before d_mutex.
 */
#include <kemmt_eventscheduler.h>

#include <kyrmt_lockguard.h>
#include <kyrs_systemtime.h>

namespace kemmt {
namespace {

const std::int64_t k_MICROSECONDS_PER_SECOND = 1000000;
const std::int64_t k_NANOSECONDS_PER_MICROSECOND = 1000;

}  // close unnamed namespace

std::int64_t EventScheduler::toMicroseconds(const kyrs::TimeInterval &time)
{
    // 2 s and 123456789 ns give 2000000 + 123456 = 2123456; integer division drops the last 789
    // ns.
    return time.seconds() * k_MICROSECONDS_PER_SECOND
         + time.nanoseconds() / k_NANOSECONDS_PER_MICROSECOND;
}

kyrs::TimeInterval EventScheduler::fromMicroseconds(std::int64_t microseconds)
{
    // The remainder takes the sign of the dividend, so both parts agree in sign: -1500000 gives -1
    // s and -500000 * 1000 = -500000000 ns.
    return kyrs::TimeInterval(microseconds / k_MICROSECONDS_PER_SECOND,
                              microseconds % k_MICROSECONDS_PER_SECOND
                                  * k_NANOSECONDS_PER_MICROSECOND);
}

// Both conditions use the realtime clock because dispatchEvents gives timedWait an absolute time
// that it has compared with nowRealtimeClock; the two must count from the same origin.
EventScheduler::EventScheduler(kyrma::Allocator *basicAllocator)
: d_currentTimeFunctor(&kyrs::SystemTime::nowRealtimeClock)
, d_eventQueue(basicAllocator)
, d_recurringQueue(basicAllocator)
, d_dispatcherFunctor([](const Callback &callback) { callback(); })
, d_queueCondition(kyrs::SystemClockType::e_REALTIME)
, d_iterationCondition(kyrs::SystemClockType::e_REALTIME)
, d_running(false)
, d_waiterFlag(false)
{
}

EventScheduler::~EventScheduler()
{
    // This call locks d_startStopMutex itself, so it has to return before the guard below takes
    // the same mutex.
    stop();
    kyrmt::LockGuard<kyrmt::Mutex> startStop(&d_startStopMutex);
    if (!d_dispatcherThread.isNull()) {
        // Stopped from one of its callbacks and never joined since.
        kyrmt::ThreadUtil::join(&d_dispatcherThread);
    }
}

std::int64_t EventScheduler::now() const
{
    return toMicroseconds(d_currentTimeFunctor());
}

int EventScheduler::start()
{
    return start(kyrmt::ThreadAttributes());
}

int EventScheduler::start(const kyrmt::ThreadAttributes &threadAttributes)
{
    kyrmt::LockGuard<kyrmt::Mutex> startStop(&d_startStopMutex);
    kyrmt::LockGuard<kyrmt::Mutex> lock(&d_mutex);
    if (d_running) {
        return 0;
    }
    // The dispatcher cannot join itself. Setting the flag again is enough, because its loop tests
    // d_running only after the callback has returned; the thread attributes play no part here.
    if (!d_dispatcherThread.isNull()
        && d_dispatcherThread.id() == kyrmt::ThreadUtil::selfId()) {
        d_running = true;   // stopped and restarted by one of its callbacks
        return 0;
    }
    if (!d_dispatcherThread.isNull()) {
        // A dispatcher stopped from its own callback is left to join; it
        // ends as soon as it gets the mutex.
        d_mutex.unlock();
        // With d_running false the old loop returns at its next test, but it needs d_mutex to get
        // there, so joining with the mutex held would deadlock.
        kyrmt::ThreadUtil::join(&d_dispatcherThread);
        d_mutex.lock();
    }
    kyrmt::ThreadAttributes attributes(threadAttributes);
    // Both stop and the destructor join the thread, so a request for a detached one is overridden
    // in the copy.
    attributes.setDetachedState(kyrmt::ThreadAttributes::e_CREATE_JOINABLE);
    kyrmt::ThreadUtil::Handle handle;
    if (kyrmt::ThreadUtil::createWithAttributes(&handle, attributes,
                                                [this] { dispatchEvents(); })
        != 0) {
        return -1;
    }
    d_dispatcherThread = handle;
    // The new thread may already be running, but it blocks on d_mutex until this function returns.
    // It therefore cannot see the old false value and end at once.
    d_running          = true;
    return 0;
}

void EventScheduler::stop()
{
    kyrmt::LockGuard<kyrmt::Mutex> startStop(&d_startStopMutex);
    d_mutex.lock();
    if (!d_running) {
        d_mutex.unlock();
        return;
    }
    d_running = false;
    // Ends a wait for work or for a distant event; otherwise the join below could last until that
    // event's time, or forever with empty queues.
    d_queueCondition.signal();
    d_mutex.unlock();
    if (d_dispatcherThread.id() == kyrmt::ThreadUtil::selfId()) {
        return;   // from a callback: the thread ends after it
    }
    // Joined with d_mutex released, since the dispatcher must take it again to see the cleared
    // flag and return.
    kyrmt::ThreadUtil::join(&d_dispatcherThread);
    d_dispatcherThread = kyrmt::ThreadUtil::Handle();
}

void EventScheduler::dispatchEvents()
{
    std::int64_t now = this->now();
    kyrmt::LockGuard<kyrmt::Mutex> lock(&d_mutex);
    for (;;) {
        // Emptying the two handles marks the last callback as finished. It happens under d_mutex
        // and before the broadcast, so a woken waiter finds its event no longer current.
        d_currentEvent.release();
        d_currentRecurringEvent.release();
        if (d_waiterFlag) {
            d_waiterFlag = false;
            d_iterationCondition.broadcast();
        }
        if (!d_running) {
            return;
        }

        d_recurringQueue.front(&d_currentRecurringEvent);
        d_eventQueue.front(&d_currentEvent);
        const bool hasRecurring = d_currentRecurringEvent.isValid();
        const bool hasEvent     = d_currentEvent.isValid();
        if (!hasRecurring && !hasEvent) {
            d_queueCondition.wait(&d_mutex);
            continue;
        }

        bool         recurringChosen;
        std::int64_t time;
        if (hasRecurring && hasEvent) {
            // The choice below depends on whether the one-shot event is overdue, so a cached time
            // will not do here.
            now = this->now();
            const std::int64_t eventTime     = d_currentEvent.key();
            const std::int64_t recurringTime = d_currentRecurringEvent.key();
            // An overdue one-shot event goes before any recurring one.
            recurringChosen = eventTime >= recurringTime && eventTime >= now;
            // With now at 100 and a recurring event at 90, a one-shot event at 95 is overdue and
            // goes first, while one at 110 lets the recurring event run. On equal times that are
            // not overdue the recurring one wins.
            if (recurringChosen) {
                d_currentEvent.release();
                time = recurringTime;
            }
            else {
                d_currentRecurringEvent.release();
                time = eventTime;
            }
        }
        else {
            recurringChosen = hasRecurring;
            time = hasRecurring ? d_currentRecurringEvent.key()
                                : d_currentEvent.key();
            // With a cached time of 100, an event keyed 90 is known to be due without asking the
            // clock; one keyed 100 or later needs a fresh reading.
            if (time >= now) {
                now = this->now();   // a backlog is drained without reads
            }
        }

        if (time > now) {
            // The wait gives up d_mutex, and a cancelling thread that still found its event
            // current would block although no callback runs. After any wake-up the fronts are
            // fetched anew, since they may have changed.
            d_currentEvent.release();
            d_currentRecurringEvent.release();
            d_queueCondition.timedWait(&d_mutex, fromMicroseconds(time));
            continue;
        }

        // Cancels change the queues without taking d_mutex, so the chosen event may be gone by
        // now. The result of update or remove decides: the callback runs only if it is 0.
        if (recurringChosen) {
            const RecurringEventData &data = d_currentRecurringEvent.data();
            // Re-armed before the callback runs, so the event is still queued during its own run
            // and can be cancelled from there. An event keyed 1000 with an interval of 200 gets
            // key 1200 however late it runs.
            if (d_recurringQueue.update(d_currentRecurringEvent,
                                        time + toMicroseconds(data.d_interval))
                == 0) {
                d_mutex.unlock();
                d_dispatcherFunctor(data.d_callback);
                d_mutex.lock();
            }
        }
        else if (d_eventQueue.remove(d_currentEvent) == 0) {
            // The list's reference is dropped; `d_currentEvent` keeps the
            // event until the next pass.
            const Callback &callback = d_currentEvent.data();
            // Released so that the callback itself, and other threads meanwhile, can schedule,
            // cancel or stop.
            d_mutex.unlock();
            d_dispatcherFunctor(callback);
            d_mutex.lock();
        }
    }
}

void EventScheduler::wakeDispatcher()
{
    // The dispatcher looks at the queues and starts waiting under this mutex, so the signal cannot
    // fall between the two and be lost. The event must already be in its queue.
    kyrmt::LockGuard<kyrmt::Mutex> lock(&d_mutex);
    d_queueCondition.signal();
}

void EventScheduler::scheduleEvent(const kyrs::TimeInterval &time,
                                   const Callback           &callback)
{
    scheduleEvent(nullptr, time, callback);
}

void EventScheduler::scheduleEvent(Handle                   *handle,
                                   const kyrs::TimeInterval &time,
                                   const Callback           &callback)
{
    bool newFront = false;
    d_eventQueue.add(toMicroseconds(time), callback, handle, &newFront);
    if (newFront) {
        wakeDispatcher();
    }
}

void EventScheduler::scheduleRecurringEvent(
                                       RecurringHandle          *handle,
                                       const kyrs::TimeInterval &interval,
                                       const Callback           &callback,
                                       const kyrs::TimeInterval &startTime)
{
    std::int64_t first = toMicroseconds(startTime);
    // Tested after conversion, so a start time of less than one microsecond also counts as zero.
    if (first == 0) {
        first = now() + toMicroseconds(interval);
    }
    bool newFront = false;
    d_recurringQueue.add(first, RecurringEventData{interval, callback}, handle,
                         &newFront);
    if (newFront) {
        wakeDispatcher();
    }
}

template <class PREDICATE>
void EventScheduler::waitForDispatcher(PREDICATE predicate)
{
    kyrmt::LockGuard<kyrmt::Mutex> lock(&d_mutex);
    while (predicate()) {
        // Set again on each turn because the dispatcher clears it with every broadcast; it spares
        // the dispatcher a broadcast when nobody waits.
        d_waiterFlag = true;
        d_iterationCondition.wait(&d_mutex);
    }
}

int EventScheduler::cancelEvent(Handle *handle)
{
    if (!handle->isValid()) {
        return e_EMPTY_HANDLE;
    }
    // The dispatcher is not woken when its front event goes; it wakes at the old time, finds
    // another front or none, and waits again.
    const int rc = d_eventQueue.remove(*handle) == 0 ? e_CANCELLED
                                                     : e_NOT_QUEUED;
    handle->release();
    return rc;
}

int EventScheduler::cancelEventAndWait(Handle *handle)
{
    if (!handle->isValid()) {
        return e_EMPTY_HANDLE;
    }
    const int rc = d_eventQueue.remove(*handle) == 0 ? e_CANCELLED
                                                     : e_NOT_QUEUED;
    // The dispatcher removes a one-shot event before running it, so a successful removal here
    // proves that the callback has not started and there is nothing to wait for.
    if (rc == e_NOT_QUEUED) {
        waitForDispatcher([&] { return d_currentEvent == *handle; });
    }
    handle->release();
    return rc;
}

int EventScheduler::cancelRecurringEventAndWait(RecurringHandle *handle)
{
    if (!handle->isValid()) {
        return e_EMPTY_HANDLE;
    }
    const int rc = d_recurringQueue.remove(*handle) == 0 ? e_CANCELLED
                                                         : e_NOT_QUEUED;
    // Read after the removal and compared with the key of the current event, which was already
    // advanced when its run began. The wait applies even after a successful removal, because a
    // recurring event stays queued while it runs.
    const std::int64_t time = handle->key();
    waitForDispatcher([&] {
        return d_currentRecurringEvent.isValid()
            && d_currentRecurringEvent.key() == time;
    });
    handle->release();
    return rc;
}

int EventScheduler::cancelRecurringEvent(RecurringHandle *handle)
{
    if (!handle->isValid()) {
        return e_EMPTY_HANDLE;
    }
    const int rc = d_recurringQueue.remove(*handle) == 0 ? e_CANCELLED
                                                         : e_NOT_QUEUED;
    handle->release();
    return rc;
}

void EventScheduler::cancelAllEvents()
{
    d_eventQueue.removeAll();
    d_recurringQueue.removeAll();
}

void EventScheduler::cancelAllEventsAndWait()
{
    cancelAllEvents();
    // Any current event holds this up, including one scheduled by another thread after the removal
    // above.
    waitForDispatcher([&] {
        return d_currentEvent.isValid() || d_currentRecurringEvent.isValid();
    });
}

}  // namespace kemmt
