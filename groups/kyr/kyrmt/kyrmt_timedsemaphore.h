#ifndef INCLUDED_KYRMT_TIMEDSEMAPHORE
#define INCLUDED_KYRMT_TIMEDSEMAPHORE

// A counting semaphore with waits that end at an absolute deadline of one
// clock, chosen at construction (realtime by default).  The count may rise
// to 0x7fffffff.  Not copyable.
//
// A deadline is turned into a wait the way every timed wait of the system
// does it (kyrs::SystemTime::waitMillisecondsUntil): the time left is cut to
// whole milliseconds; no time left means a single try; more than 32 bits of
// milliseconds means a wait without time-out.
//
// Thread safety: any thread may post and wait.  A post happens-before the
// wait that it satisfies returns.
//
//   kyrmt::TimedSemaphore done(kyrs::SystemClockType::e_MONOTONIC);
//   kyrs::TimeInterval deadline = kyrs::SystemTime::nowMonotonicClock();
//   deadline.addSeconds(1);  if (0 != done.timedWait(deadline)) { ... }

#include <kyrmt_waitresult.h>

#include <kyrs_systemclocktype.h>
#include <kyrs_timeinterval.h>

#include <semaphore.h>

namespace kyrmt {

class TimedSemaphore {
  public:
    // A semaphore with no count available whose deadlines are times of
    // `clockType`.
    explicit TimedSemaphore(kyrs::SystemClockType::Enum clockType =
                                kyrs::SystemClockType::e_REALTIME);

    // A semaphore with `count` (>= 0) available.
    explicit TimedSemaphore(int                         count,
                            kyrs::SystemClockType::Enum clockType =
                                kyrs::SystemClockType::e_REALTIME);

    TimedSemaphore(const TimedSemaphore &) = delete;
    TimedSemaphore &operator=(const TimedSemaphore &) = delete;
    ~TimedSemaphore();

    // Makes one more count available, waking one waiter if any sleeps.
    void post();

    // `number` single posts.
    void post(int number);

    // Takes one count, sleeping until one is available.
    void wait();

    // Takes one count if one is available: 0, else non-zero at once.
    int tryWait();

    // Takes one count, sleeping at most until `absoluteTime` of this
    // semaphore's clock.  Returns 0 (`WaitResult::e_SUCCESS`) when a count
    // was taken, `WaitResult::e_TIMED_OUT` when the deadline came first (at
    // once, after one try, for a deadline already past), and
    // `WaitResult::e_FAILED` when the system refused the wait.
    int timedWait(const kyrs::TimeInterval &absoluteTime);

    kyrs::SystemClockType::Enum clockType() const { return d_clockType; }

  private:
    sem_t                       d_semaphore;
    kyrs::SystemClockType::Enum d_clockType;
};

}  // namespace kyrmt

#endif
