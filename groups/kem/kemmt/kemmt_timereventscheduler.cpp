/*
 * Runs one-shot events and recurring clocks from two time queues on a single thread. Scheduling
 * puts work in a queue and signals d_condition when it becomes the earliest there. dispatchEvents
 * takes what is due under d_mutex, releases the mutex and lets dispatchPass merge both lists, with
 * fireClock queueing a clock again after its call. d_startStopMutex serializes start, stop and the
 * destructor's join, and is taken before d_mutex. Cancelling tries the queue first, then falls
 * back on d_pendingEvents or a clock's d_cancelled flag for work already taken.
 */
#include <kemmt_timereventscheduler.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_systemtime.h>

#include <utility>

namespace kemmt {
namespace {

typedef TimerEventScheduler::ClockData ClockData;

// Gives a clock record back to the pool it came from.
struct ClockDeleter {
    // Must outlive every pointer to a clock; the scheduler declares its pool before the clock
    // queue and catalog, so it is destroyed after them.
    kemma::ConcurrentPool *d_pool_p;
    void operator()(ClockData *clock) const
    {
        clock->~ClockData();
        d_pool_p->deallocate(clock);
    }
};

void callCallback(const TimerEventScheduler::Callback &callback)
{
    callback();
}

}  // close unnamed namespace

TimerEventScheduler::TimerEventScheduler(kyrma::Allocator *basicAllocator)
: TimerEventScheduler(&callCallback, kyrs::SystemClockType::e_REALTIME,
                      basicAllocator)
{
}

TimerEventScheduler::TimerEventScheduler(
                                  kyrs::SystemClockType::Enum  clockType,
                                  kyrma::Allocator            *basicAllocator)
: TimerEventScheduler(&callCallback, clockType, basicAllocator)
{
}

TimerEventScheduler::TimerEventScheduler(
                                  const Dispatcher            &dispatcher,
                                  kyrs::SystemClockType::Enum  clockType,
                                  kyrma::Allocator            *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_currentTimeFunctor([clockType] { return kyrs::SystemTime::now(clockType); })
, d_clockPool(sizeof(ClockData), kemma::BlockGrowth::e_GEOMETRIC,
              kemma::ConcurrentPool::k_DEFAULT_MAX_BLOCKS_PER_CHUNK,
              d_allocator_p)
, d_eventQueue(d_allocator_p)
, d_clockQueue(d_allocator_p)
, d_clockCatalog(d_allocator_p)
, d_condition(clockType)
, d_dispatcherFunctor(dispatcher)
, d_dispatcherThreadId(0)
, d_running(0)
, d_iterations(0)
, d_pendingEvents(d_allocator_p)
, d_currentEventIndex(-1)
, d_numEvents(0)
, d_numClocks(0)
, d_clockType(clockType)
{
}

TimerEventScheduler::~TimerEventScheduler()
{
    stop();
    kyrmt::LockGuard<kyrmt::Mutex> startStop(&d_startStopMutex);
    if (!d_dispatcherThread.isNull()) {
        // Stopped from one of its callbacks and never joined since.
        kyrmt::ThreadUtil::join(&d_dispatcherThread);
    }
}

bool TimerEventScheduler::isDispatcherThread() const
{
    // The id is 0 while no dispatcher exists. After a stop from a callback it stays set, so the
    // rest of that callback is still recognized.
    return d_dispatcherThreadId.load(std::memory_order_acquire)
        == kyrmt::ThreadUtil::selfId();
}

int TimerEventScheduler::start()
{
    return start(kyrmt::ThreadAttributes());
}

int TimerEventScheduler::start(const kyrmt::ThreadAttributes &threadAttributes)
{
    kyrmt::LockGuard<kyrmt::Mutex> startStop(&d_startStopMutex);
    kyrmt::LockGuard<kyrmt::Mutex> lock(&d_mutex);
    if (d_running.load()) {
        return 0;
    }
    if (!d_dispatcherThread.isNull()) {
        if (isDispatcherThread()) {
            d_running.store(1);   // stopped and restarted by a callback
            return 0;
        }
        // A dispatcher stopped from its own callback ends at its next pass,
        // which needs the mutex.
        d_mutex.unlock();
        kyrmt::ThreadUtil::join(&d_dispatcherThread);
        // The guard unlocks d_mutex on return, so it must be held again. d_startStopMutex kept
        // other starts and stops out during the join.
        d_mutex.lock();
        d_dispatcherThreadId.store(0);
    }
    kyrmt::ThreadAttributes attributes(threadAttributes);
    attributes.setDetachedState(kyrmt::ThreadAttributes::e_CREATE_JOINABLE);
    kyrmt::ThreadUtil::Handle handle;
    // The new thread blocks on d_mutex in dispatchEvents until this method returns, so it cannot
    // see d_running still 0 and end at once.
    if (kyrmt::ThreadUtil::createWithAttributes(&handle, attributes,
                                                [this] { dispatchEvents(); })
        != 0) {
        return -1;
    }
    d_dispatcherThread = handle;
    d_dispatcherThreadId.store(handle.id());
    d_running.store(1);   // sequentially consistent: a full barrier
    return 0;
}

void TimerEventScheduler::stop()
{
    kyrmt::LockGuard<kyrmt::Mutex> startStop(&d_startStopMutex);
    // Locked by hand because it must be free before the join: the dispatcher needs it to reach its
    // d_running check.
    d_mutex.lock();
    if (!d_running.load()) {
        d_mutex.unlock();
        return;
    }
    d_running.store(0);
    d_condition.signal();
    d_mutex.unlock();
    if (isDispatcherThread()) {
        return;   // from a callback: the thread ends at its next pass
    }
    // Can take as long as the rest of the current pass, since d_running is tested only between
    // passes.
    kyrmt::ThreadUtil::join(&d_dispatcherThread);
    d_dispatcherThread = kyrmt::ThreadUtil::Handle();
    d_dispatcherThreadId.store(0);
}

void TimerEventScheduler::dispatchEvents()
{
    // Local, unlike d_pendingEvents, which is a member so that cancelEvent can search it. Only the
    // dispatcher thread touches either, so neither needs a lock.
    std::pmr::vector<ClockItem> clocks(d_allocator_p);
    for (;;) {
        {
            kyrmt::LockGuard<kyrmt::Mutex> lock(&d_mutex);
            if (!d_running.load()) {
                return;
            }
            d_iterations.fetch_add(1);
            // One reading serves both queues, so events and clocks are judged due against the same
            // instant.
            const kyrs::TimeInterval now = d_currentTimeFunctor();

            int                clockLength = 0, eventLength = 0;
            kyrs::TimeInterval clockMin, eventMin;
            d_clockQueue.popDue(now, &clocks, k_MAX_PER_PASS, &clockLength,
                                &clockMin);
            d_eventQueue.popDue(now, &d_pendingEvents, k_MAX_PER_PASS,
                                &eventLength, &eventMin);
            // Sleeps only when nothing was due. With 100 events due, one pass runs 64 and the next
            // takes the other 36 without waiting.
            if (clocks.empty() && d_pendingEvents.empty()) {
                if (clockLength == 0 && eventLength == 0) {
                    d_condition.wait(&d_mutex);
                }
                else {
                    // A minimum counts only if its queue is not empty. With events from 5 s and
                    // clocks from 3 s, the wait ends at 3 s; with no clocks, at 5 s.
                    kyrs::TimeInterval deadline =
                                        clockLength == 0 ? eventMin
                                      : eventLength == 0 ? clockMin
                                      : eventMin < clockMin ? eventMin
                                                            : clockMin;
                    d_condition.timedWait(&d_mutex, deadline);
                }
                // Any wake-up, even a spurious one, starts over with the d_running check and a
                // fresh time.
                continue;
            }
        }
        dispatchPass(&clocks);
        clocks.clear();
        d_pendingEvents.clear();
        d_currentEventIndex = -1;
    }
}

void TimerEventScheduler::dispatchPass(std::pmr::vector<ClockItem> *clocks)
{
    std::size_t nextClock = 0;
    d_currentEventIndex = 0;
    for (;;) {
        // Re-read each time: a callback may cancel pending events.
        const bool haveEvent =
               static_cast<std::size_t>(d_currentEventIndex)
                                                   < d_pendingEvents.size();
        const bool haveClock = nextClock < clocks->size();
        // Merges two lists already in time order: events at 10 and 20 with clocks at 10 and 15 run
        // as event 10, clock 10, clock 15, event 20.
        if (haveEvent
            && (!haveClock
                || d_pendingEvents[d_currentEventIndex].time()
                       <= (*clocks)[nextClock].time())) {
            // Counted down before the call, so a callback reading numEvents does not find itself
            // included.
            d_numEvents.fetch_sub(1);
            d_dispatcherFunctor(d_pendingEvents[d_currentEventIndex].data());
            ++d_currentEventIndex;
        }
        else if (haveClock) {
            fireClock(&(*clocks)[nextClock]);
            ++nextClock;
        }
        else {
            return;
        }
    }
}

void TimerEventScheduler::fireClock(ClockItem *clock)
{
    ClockData &data = *clock->data();
    // Also catches a cancel that came just after the check below: the clock was queued once more
    // and is dropped here.
    if (data.d_cancelled.load()) {
        return;
    }
    d_dispatcherFunctor(data.d_callback);
    // The callback may have cancelled its own clock, which was not in the queue for cancelClock to
    // remove.
    if (data.d_cancelled.load()) {
        return;
    }
    // From the scheduled time, so that a late dispatcher catches up.
    const int handle = d_clockQueue.add(clock->time() + data.d_period,
                                        clock->data());
    data.d_queueHandle.store(handle);
}

int TimerEventScheduler::scheduleEvent(const kyrs::TimeInterval &time,
                                       const Callback           &callback,
                                       EventKey                  key)
{
    // Held through the signal, so the new event cannot slip in between the dispatcher's look at
    // the queue and its wait.
    kyrmt::LockGuard<kyrmt::Mutex> lock(&d_mutex);
    int       isNewTop = 0;
    const int handle   = d_eventQueue.add(time, callback, key, &isNewTop);
    if (handle == -1) {
        return -1;
    }
    d_numEvents.fetch_add(1);
    if (isNewTop) {
        d_condition.signal();
    }
    return handle;
}

int TimerEventScheduler::cancelEvent(int handle, EventKey key)
{
    // The dispatcher is not signalled; at worst it wakes for the removed event's time, finds
    // nothing due and waits again.
    if (d_eventQueue.remove(handle, key) == 0) {
        d_numEvents.fetch_sub(1);
        return 0;
    }
    if (isDispatcherThread()) {
        // Taken for this pass: still cancellable if it has not run yet.
        for (std::size_t i = d_currentEventIndex + 1;
             i < d_pendingEvents.size();
             ++i) {
            if (d_pendingEvents[i].handle() == handle
                && d_pendingEvents[i].key() == key) {
                d_numEvents.fetch_sub(1);
                // Erasing after the running event leaves that event's callback in place;
                // dispatchPass rereads the size on its next turn.
                d_pendingEvents.erase(d_pendingEvents.begin() + i);
                return 0;
            }
        }
    }
    return -1;
}

void TimerEventScheduler::waitForDispatcher()
{
    // On the dispatcher thread the wait would never end, as the next pass cannot begin before the
    // callback returns.
    if (!d_running.load() || isDispatcherThread()) {
        return;
    }
    const int iteration = d_iterations.load();
    while (d_iterations.load() == iteration && d_running.load()) {
        // Repeated because an idle dispatcher begins no pass by itself, and a signal sent before
        // it starts waiting is lost.
        d_condition.signal();
        kyrmt::ThreadUtil::yield();
    }
}

void TimerEventScheduler::cancelAllEvents()
{
    std::pmr::vector<EventItem> removed(d_allocator_p);
    // Events already taken for a pass are not touched: they finish during the wait or, if a
    // callback called this, after it returns.
    d_eventQueue.removeAll(&removed);
    d_numEvents.fetch_sub(static_cast<int>(removed.size()));
    waitForDispatcher();
    // `removed` is destroyed here, after the wait.
}

int TimerEventScheduler::startClock(const kyrs::TimeInterval &period,
                                    const Callback           &callback,
                                    const kyrs::TimeInterval &firstTime)
{
    kyrs::TimeInterval first = firstTime;
    if (first == kyrs::TimeInterval()) {
        first = d_currentTimeFunctor() + period;
    }

    ClockData *raw = static_cast<ClockData *>(d_clockPool.allocate());
    try {
        new (raw) ClockData(callback, period);
    }
    catch (...) {
        d_clockPool.deallocate(raw);
        throw;
    }
    // If allocating the control block throws, shared_ptr itself runs the deleter, so the record
    // still returns to the pool.
    std::shared_ptr<ClockData> clock(
                            raw, ClockDeleter{&d_clockPool},
                            std::pmr::polymorphic_allocator<ClockData>(
                                                              d_allocator_p));
    {
        kyrmt::LockGuard<kyrmt::Mutex> lock(&d_mutex);
        int       isNewTop = 0;
        const int handle   = d_clockQueue.add(first, clock, nullptr,
                                              &isNewTop);
        if (handle == -1) {
            return -1;
        }
        // Stored under d_mutex, before the dispatcher can take the clock; otherwise this could
        // overwrite the newer handle from fireClock.
        clock->d_queueHandle.store(handle);
        d_numClocks.fetch_add(1);
        if (isNewTop) {
            d_condition.signal();
        }
    }
    try {
        return d_clockCatalog.add(clock);
    }
    catch (...) {
        // Without a handle nobody could cancel it: take it back.
        clock->d_cancelled.store(true);
        // Removes nothing if the dispatcher has taken the clock; the flag set before then ends it
        // in fireClock.
        d_clockQueue.remove(clock->d_queueHandle.load());
        d_numClocks.fetch_sub(1);
        throw;
    }
}

int TimerEventScheduler::cancelClock(int handle, bool wait)
{
    std::shared_ptr<ClockData> clock;
    // Leaving the catalog first lets only one of two concurrent cancels succeed, so d_numClocks
    // drops once.
    if (d_clockCatalog.remove(handle, &clock) != 0) {
        return -1;
    }
    d_numClocks.fetch_sub(1);
    // Successful removal means no call of this clock is in progress, since fireClock queues it
    // again only after the functor returns; there is then nothing to wait for.
    if (d_clockQueue.remove(clock->d_queueHandle.load()) != 0) {
        // Taken by the dispatcher for this pass: stop the call (if not yet
        // made) and the re-arming.
        clock->d_cancelled.store(true);
        if (wait) {
            waitForDispatcher();
        }
    }
    return 0;
}

}  // namespace kemmt
