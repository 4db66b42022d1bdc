#ifndef INCLUDED_KEMMT_THREADPOOL
#define INCLUDED_KEMMT_THREADPOOL

// Runs jobs on a variable number of detached worker threads, between a
// minimum and a maximum.  Jobs wait in one FIFO queue and start in the
// order in which they were enqueued (they may finish in any order).  A new
// thread is started when the queued work outgrows the threads that exist
// (queued jobs + busy threads > threads, up to the maximum); an idle thread
// above the minimum retires after the maximum idle time.
//
// A worker that runs out of work parks: parked threads wait in a list, most
// recently parked first, and each job is handed to exactly one of them, the
// one that parked last.  A thread that has just parked stays awake a little
// (spinning) before it sleeps, so that work handed to it soon needs no
// wake-up call; a thread confined to one processor sleeps at once, as its
// spin would only keep the thread handing it work off that processor.  A
// steady trickle of work keeps reusing one warm thread
// while the others reach their idle deadline and retire.  Idle deadlines
// are on the monotonic clock, so changing the wall clock neither shortens
// nor stretches them.  An idle thread waits without a deadline while fewer
// than the minimum number of threads are running jobs.
//
// A job is a `std::function<void()>`; the pool destroys it (and what it
// captured) after it has run, or when it is discarded, without holding the
// pool's lock.  A job that throws is not caught.
//
// Requires: `stop`, `shutdown` and the destructor are not called from a job
// of this pool (they wait for every worker, the caller's included).
//
// Thread safety: every operation may be called from any thread at once.
// Jobs run with no lock of the pool held.  `start` happens-before the
// threads it creates; everything before a successful `enqueueJob`
// happens-before the job runs; every job that ran happens-before `stop`
// returns.
//
//   kemmt::ThreadPool pool(kyrmt::ThreadAttributes(), 0, 4, 60000);
//   pool.start();
//   pool.enqueueJob([] { work(); });  ...  pool.stop();

#include <kemmt_jobqueue.h>

#include <kyrmt_condition.h>
#include <kyrmt_mutex.h>
#include <kyrmt_threadattributes.h>
#include <kyrmt_threadutilimpl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <vector>

namespace kyrma { class Allocator; }
namespace kyrmt { class Semaphore; }

namespace kemmt {

struct ThreadPool_IdleWaiter;

class ThreadPool {
  public:
    // What the pool runs.  An empty function is not a job.
    typedef std::function<void()> Job;

    // How the pool starts a worker thread (kyrmt::ThreadUtilImpl::create by
    // default); see `setCreateThreadFunction`.
    typedef int (*CreateThreadFunction)(
                                   kyrmt::ThreadUtilImpl::Handle        *,
                                   const kyrmt::ThreadAttributes        &,
                                   kyrmt::ThreadUtilImpl::EntryFunction,
                                   void                                 *);

    // A stopped pool whose workers get a copy of `attributes` (always
    // joinable, whatever they say: a stop joins the threads it ends, and a
    // thread retiring when idle detaches itself; a thread name names every
    // worker),
    // between `minThreads` and `maxThreads` (0 <= min <= max, max > 0)
    // threads, idle threads above the minimum retiring after
    // `maxIdleTimeMs` milliseconds.  The queue lives on `basicAllocator`
    // (null: the default allocator).
    ThreadPool(const kyrmt::ThreadAttributes &attributes,
               int                            minThreads,
               int                            maxThreads,
               int                            maxIdleTimeMs,
               kyrma::Allocator              *basicAllocator = nullptr);
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // `shutdown`.
    ~ThreadPool();

    // Enables the pool and creates threads until `minThreads` exist;
    // returns 0.  When a thread cannot be created: counts the failure,
    // shuts the pool down (queued jobs discarded) and returns -1.  Does not
    // wait for the new threads to run.  On a started pool it only tops the
    // threads up to the minimum.
    int start();

    // Queues `job` (not empty: an empty job is a contract violation, -1)
    // and returns 0; the job will run.  Returns -1, with nothing queued and
    // `job` left as it was given, when the pool is disabled (not started,
    // stopped or shut down) or when no thread exists and none could be
    // created.  A failed thread creation while other threads exist is
    // counted and the job queued all the same.
    int enqueueJob(Job &&job);
    int enqueueJob(const Job &job);

    // For a job's last act, queuing its successor: called from a job this
    // pool runs, on that job's thread, it keeps `job` aside and queues it
    // at the back when the running job returns, in the one pass of the
    // lock the thread makes then anyway (and wakes no idle thread when the
    // queue was empty, as this thread takes it itself).  Anywhere else, or
    // a second time in one job, it is `enqueueJob`.  Returns -1, keeping
    // nothing, when the pool is disabled.  A job kept aside is queued
    // before the markers of a `stop` that comes while the running job
    // still runs (so it runs), and discarded by such a `shutdown`.
    int enqueueJobOnReturn(const Job &job);

    // For a job whose end is waited for: called from a job this pool runs,
    // on that job's thread, it posts `returned` once the job has returned
    // and the pool counts its thread idle again, under the pool's lock (so
    // whoever waits on it and then asks the pool, as a `start` that needs
    // free threads does, finds the thread given back).  Anywhere else it
    // posts at once.  At most one call per job (a successor that a `stop`
    // runs on the same thread, see above, belongs to that job).
    void postOnReturn(kyrmt::Semaphore *returned);

    // Disables the pool, lets every job queued so far run, and returns once
    // every worker's thread has ended (its thread-local state destroyed).
    // `start` may be called again later.
    void stop();

    // Disables the pool, destroys every queued job without running it, and
    // returns once every worker's thread has ended (a running job finishes
    // first).
    void shutdown();

    // Makes `function` create the worker threads of every pool from now on
    // and returns the previous one; null restores the default.  For tests
    // that need thread creation to fail; set it while no pool creates
    // threads.
    static CreateThreadFunction setCreateThreadFunction(
                                             CreateThreadFunction function);

    // Restarts the busy-time measurement: `callbackTime` counts from now.
    void resetCallbackTime();

    // Nanoseconds spent running jobs since construction or the last
    // `resetCallbackTime` (a job that started before the reset counts from
    // the reset).  Updated when each job returns.
    std::int64_t callbackTime() const
    {
        return d_callbackTime.load(std::memory_order_relaxed);
    }

    // Snapshots, read under the pool's lock.
    int numActiveThreads() const;   // threads running a job
    int numWaitingThreads() const;  // threads parked idle
    int numThreads() const;         // threads that exist
    int numPendingJobs() const;     // jobs queued, not yet taken
    int threadFailures() const;     // failed thread creations, ever
    bool isEnabled() const          // between `start` and `stop`
    {
        return d_enabled.load(std::memory_order_acquire) != 0;
    }

    int minThreads() const { return d_minThreads; }
    int maxThreads() const { return d_maxThreads; }
    int maxIdleTime() const { return d_maxIdleTimeMs; }

  private:
    // Bytes between groups of fields that different threads use at a high
    // rate, so that no two groups share a cache line: the fields written
    // under the lock, the enabled flag every producer reads without it, and
    // the time totals every finished job updates.
    static const int k_SEPARATION = 64;

    // Rounds of a few pause instructions a newly parked worker spends
    // awake, waiting to be handed work, before it sleeps (tens to hundreds
    // of microseconds, by processor).
    static const int k_SPIN_ROUNDS = 1000;

    // Rounds of the spin between two offers of the processor to another
    // runnable thread (a few microseconds).
    static const int k_ROUNDS_PER_YIELD = 32;

    static unsigned workerEntry(void *pool);

    // The body of every worker thread.
    void workerLoop();

    // Starts one worker; 0 or the creation's non-zero result.  Under the
    // lock.
    int startThread();

    // Hands the work to the most recently parked thread, if any.  Under
    // the lock.
    void wakeOneWaiter();

    // Unlinks `waiter` from the idle list.  Under the lock.
    void unlinkWaiter(ThreadPool_IdleWaiter *waiter);

    // Queues one stop marker per thread and waits until no thread exists;
    // leftover markers are dropped.  Under the lock.
    void stopThreads();

    // Disables the pool (dropping the queue when `discard`), stops every
    // worker and waits for their threads to end.  Not under the lock.
    void stopAndJoin(bool discard);

    // Waits briefly, without the lock, for `waiter` (this thread's record,
    // in the idle list) to be handed work; true when it was.
    static bool spinUntilSignaled(const ThreadPool_IdleWaiter &waiter);

    // Runs `*job` (and `*onReturn`, its successor kept aside, when the
    // pool was stopped meanwhile), then takes the lock and counts this
    // thread idle.  Called without the lock, the thread counted active.
    void runJob(Job *job, Job *onReturn);

    // Counts this thread idle and posts what its job asked to be posted on
    // return.  Under the lock.
    void releaseThread();

    // Queues `job`, kept aside by the job this thread has just run, or
    // leaves it to be run (stop) or dropped (shutdown) by the caller when
    // the pool was disabled meanwhile; true when queued.  Under the lock,
    // with the thread still counted active.
    bool queueOnReturn(Job *job);

    // Starts a thread when the queued work outgrows the threads, up to the
    // maximum; 0, or -1 when none could be started.  Under the lock.
    int growForQueuedWork();

    // Adds the time a job took, from `start` to `end` nanoseconds.
    void addCallbackTime(std::int64_t start, std::int64_t end);

    JobQueue                   d_queue;
    mutable kyrmt::Mutex       d_mutex;
    kyrmt::Condition           d_drainCondition;
    kyrmt::ThreadAttributes    d_attributes;
    int                        d_maxThreads;
    int                        d_minThreads;
    int                        d_threadCount;
    int                        d_createFailures;
    int                        d_maxIdleTimeMs;
    int                        d_numActiveThreads;
    int                        d_numWaitingThreads;
    bool                       d_discarding;    // shut down, not stopped
    // Workers that took a stop marker, to be joined by a stop, and the
    // stops joining such workers now (another stop waits for them).
    std::pmr::vector<kyrmt::ThreadUtilImpl::Handle> d_stopped;
    int                        d_numJoining;
    [[maybe_unused]] char d_enabledSeparation[k_SEPARATION];
    std::atomic<int>           d_enabled;       // written under the lock
    [[maybe_unused]] char d_waitersSeparation[k_SEPARATION];
    ThreadPool_IdleWaiter     *d_waiters_p;     // most recently parked first
    [[maybe_unused]] char d_timeSeparation[k_SEPARATION];
    std::atomic<std::int64_t>  d_lastResetTime;
    std::atomic<std::int64_t>  d_callbackTime;
    [[maybe_unused]] char d_endSeparation[k_SEPARATION];
};

}  // namespace kemmt

#endif
