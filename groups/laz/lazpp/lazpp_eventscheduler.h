#ifndef INCLUDED_LAZPP_EVENTSCHEDULER
#define INCLUDED_LAZPP_EVENTSCHEDULER

// The protocol of an event dispatcher that also runs callbacks after a
// delay and every interval, on one thread of its own.
//
// Thread safety: every operation from any thread (implementations lock).
//
//   std::int64_t handle = scheduler->scheduleEvent(kyrs::TimeInterval(1),
//                                                  [] { retry(); });
//   scheduler->cancelEvent(handle);

#include <mefp_eventdispatcher.h>

#include <cstdint>
#include <functional>

namespace kyrs {
class TimeInterval;
}

namespace lazpp {

class EventScheduler : public mefp::EventDispatcher {
  public:
    typedef std::function<void()> Callback;

    ~EventScheduler() override;

    // Runs `callback` once, `delay` from now: the event's handle, or -1.
    virtual std::int64_t scheduleEvent(const kyrs::TimeInterval &delay,
                                       const Callback           &callback) = 0;

    // Runs `callback` every `interval`, first one interval from now: the
    // clock's handle, or -1.
    virtual std::int64_t startClock(const kyrs::TimeInterval &interval,
                                    const Callback           &callback) = 0;

    // Removes a pending event: 0, or -1 when it is unknown or has run.
    virtual int cancelEvent(std::int64_t handle) = 0;

    // Stops a clock: 0, or -1 when it is unknown.
    virtual int cancelClock(std::int64_t handle) = 0;
};

}  // namespace lazpp

#endif
