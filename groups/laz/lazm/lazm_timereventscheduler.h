#ifndef INCLUDED_LAZM_TIMEREVENTSCHEDULER
#define INCLUDED_LAZM_TIMEREVENTSCHEDULER

// An event scheduler over the base library's timer event scheduler: every
// callback runs on the embedded scheduler's single dispatcher thread, in
// time order; `dispatch` queues at time zero, so dispatched callbacks run
// in call order before anything due later.
//
// Requires: the owner starts the dispatcher thread through `scheduler()`
// (callbacks given before the start run once it runs).  Callbacks must not
// be empty (an empty one throws `std::bad_function_call` on the dispatcher
// thread).  Thread safety: every operation from any thread; the destructor
// stops and joins the dispatcher thread.
//
//   lazm::TimerEventScheduler events;
//   events.scheduler().start();
//   events.dispatch([] { work(); });

#include <lazpp_eventscheduler.h>

#include <kemmt_timereventscheduler.h>

namespace kyrma {
class Allocator;
}

namespace lazm {

class TimerEventScheduler : public lazpp::EventScheduler {
  public:
    // A scheduler on the realtime clock, not yet running.
    explicit TimerEventScheduler(kyrma::Allocator *basicAllocator = nullptr);
    TimerEventScheduler(const TimerEventScheduler &) = delete;
    TimerEventScheduler &operator=(const TimerEventScheduler &) = delete;

    // Stops the embedded scheduler (joining its thread) and frees the
    // pending events.
    ~TimerEventScheduler() override;

    // Queues `event` at time zero.
    void dispatch(const Event &event) override;

    std::int64_t scheduleEvent(const kyrs::TimeInterval &delay,
                               const Callback           &callback) override;
    std::int64_t startClock(const kyrs::TimeInterval &interval,
                            const Callback           &callback) override;

    // From the dispatcher thread this also removes an event taken for the
    // pass being run.
    int cancelEvent(std::int64_t handle) override;

    // Does not wait for a running invocation of the clock.
    int cancelClock(std::int64_t handle) override;

    // The embedded scheduler (its `start` runs the dispatcher thread).
    kemmt::TimerEventScheduler &scheduler() { return d_scheduler; }

  private:
    kemmt::TimerEventScheduler d_scheduler;
};

}  // namespace lazm

#endif
