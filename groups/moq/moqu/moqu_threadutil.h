#ifndef INCLUDED_MOQU_THREADUTIL
#define INCLUDED_MOQU_THREADUTIL

// The worker facilities one data-model broker shares with what it creates:
// an event scheduler with one dispatcher thread for delayed and recurring
// callbacks, a dynamic thread pool (the parallel pool) and a multi-queue
// thread pool over it (the mq pool).  Everything is started by the
// constructor and stopped by the destructor; a callback that has not run
// by then never runs.
//
// Thread safety: `scheduleEvent` and `scheduleRecurringEvent` from any
// thread; callbacks run on the dispatcher thread, one at a time.  Users
// cancel through `scheduler()` (its cancel-and-wait operations return only
// after a run in progress has finished).
//
//   moqu::ThreadUtil util(kyrmt::ThreadAttributes(), 2, 2, 30000);
//   util.scheduleEvent(5.0, [] { restart(); });
//   auto h = util.scheduleRecurringEvent(2.5, [] { heartbeat(); });

#include <kemmt_eventscheduler.h>
#include <kemmt_multiqueuethreadpool.h>
#include <kemmt_threadpool.h>
#include <kyrmt_threadattributes.h>

#include <functional>

namespace kyrma { class Allocator; }

namespace moqu {

class ThreadUtil {
  public:
    typedef std::function<void()> Callback;

    // Builds and starts the scheduler, the parallel pool of `minThreads` to
    // `maxThreads` threads (retiring after `maxIdleTime` ms) and the mq
    // pool; start failures are logged and reported as contract violations.
    ThreadUtil(const kyrmt::ThreadAttributes &threadAttributes,
               int                            minThreads,
               int                            maxThreads,
               int                            maxIdleTime,
               kyrma::Allocator              *basicAllocator = nullptr);

    ThreadUtil(const ThreadUtil &)            = delete;
    ThreadUtil &operator=(const ThreadUtil &) = delete;

    // Stops the scheduler (pending callbacks never run), the mq pool and
    // the parallel pool.
    ~ThreadUtil();

    // Runs `callback` once, `numSeconds` (>= 0) from now.  Dropping the
    // handle does not cancel the event.
    kemmt::EventScheduler::Handle scheduleEvent(double numSeconds,
                                                const Callback &callback);

    // Runs `callback` every `numSeconds` (> 0), first one interval from now;
    // cancel through the handle and `scheduler()`.
    kemmt::EventScheduler::RecurringHandle scheduleRecurringEvent(
                                                double          numSeconds,
                                                const Callback &callback);

    kemmt::EventScheduler &scheduler() { return d_scheduler; }
    kemmt::ThreadPool &parallelPool() { return d_parallelPool; }
    kemmt::MultiQueueThreadPool &mqPool() { return d_mqPool; }

  private:
    kyrma::Allocator            *d_allocator_p;
    kemmt::EventScheduler        d_scheduler;
    kemmt::ThreadPool            d_parallelPool;
    kemmt::MultiQueueThreadPool  d_mqPool;
};

}  // namespace moqu

#endif
