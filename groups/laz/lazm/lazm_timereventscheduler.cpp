/*
 * Runs callbacks on a realtime-clock scheduler and widens its int handles to 64 bits. Callers pass
 * the handle from scheduleEvent or startClock back to the matching cancel method; dispatch returns
 * none.
 */
#include <lazm_timereventscheduler.h>

#include <kyrs_timeinterval.h>

#include <climits>

namespace lazm {

namespace {

// Whether `handle` is an int handle sign-extended (no other value was
// ever handed out).
bool fitsInt(std::int64_t handle)
{
    // Without this check a cast could turn 1LL << 32 into 0 and cancel an unrelated event.
    return handle >= INT_MIN && handle <= INT_MAX;
}

}  // namespace

TimerEventScheduler::TimerEventScheduler(kyrma::Allocator *basicAllocator)
: d_scheduler(
      [](const kemmt::TimerEventScheduler::Callback &callback) { callback(); },
      kyrs::SystemClockType::e_REALTIME, basicAllocator)
{
}

// Stops the scheduler while its members still exist.
TimerEventScheduler::~TimerEventScheduler() { d_scheduler.stop(); }

void TimerEventScheduler::dispatch(const Event &event)
{
    // A zero time lies far in the past, so the event is due at once.
    d_scheduler.scheduleEvent(kyrs::TimeInterval(), event);
}

std::int64_t TimerEventScheduler::scheduleEvent(
    const kyrs::TimeInterval &delay,
    const Callback           &callback)
{
    // The scheduler expects an absolute time, hence now plus delay.
    return d_scheduler.scheduleEvent(d_scheduler.now() + delay, callback);
}

std::int64_t TimerEventScheduler::startClock(
    const kyrs::TimeInterval &interval,
    const Callback           &callback)
{
    return d_scheduler.startClock(interval, callback);
}

int TimerEventScheduler::cancelEvent(std::int64_t handle)
{
    return fitsInt(handle) ? d_scheduler.cancelEvent(static_cast<int>(handle))
                           : -1;
}

int TimerEventScheduler::cancelClock(std::int64_t handle)
{
    return fitsInt(handle)
               ? d_scheduler.cancelClock(static_cast<int>(handle), false)
               : -1;
}

}  // namespace lazm
