#ifndef INCLUDED_KEMMT_FIXEDTHREADPOOL
#define INCLUDED_KEMMT_FIXEDTHREADPOOL

// Runs jobs on a fixed number of worker threads fed from a bounded queue
// (`kemcc::FixedQueue`).  The queue accepts jobs only while the pool runs:
// `enqueueJob` waits while the queue is full, `tryEnqueueJob` never waits.
// `stop` lets every queued job run before the workers end; `shutdown`
// discards the queued jobs (a job already running finishes).  Both end
// with every worker joined; `start` may be called again afterwards.  The
// workers line up at a gate (a mutex and two conditions) before the pool
// reports itself started or stopped.
//
// A job is a `std::function<void()>`, the job type of the system's thread
// pools; it must not be empty.  It is destroyed on the worker thread after
// it has run, or where it is discarded.
//
// Thread safety: `enqueueJob` and `tryEnqueueJob` from any thread, also
// from jobs; `start`, `stop` and `shutdown` from any thread but a worker
// (they serialise on a control mutex).  A job must not call `stop` or
// `shutdown` of its own pool.
//
//   kemmt::FixedThreadPool pool(4, 1000);
//   pool.start();
//   pool.enqueueJob([] { work(); });
//   pool.stop();                               // work() has run
#include <kemcc_fixedqueue.h>
#include <kemmt_threadgroup.h>

#include <kyrma_allocator.h>
#include <kyrmt_condition.h>
#include <kyrmt_mutex.h>
#include <kyrmt_semaphore.h>
#include <kyrmt_threadattributes.h>

#include <atomic>
#include <functional>

namespace kemmt {

class FixedThreadPool {
  public:
    typedef std::function<void()> Job;

    enum Control {
        e_STOPPED  = 0,
        e_RUNNING  = 1,
        e_DRAINING = 3
    };

    // A stopped pool of `numThreads` (> 0) workers with default thread
    // attributes and a job queue of `queueCapacity` (1 to 2^30) jobs, on
    // `basicAllocator` (null: the default allocator).
    FixedThreadPool(int               numThreads,
                    int               queueCapacity,
                    kyrma::Allocator *basicAllocator = nullptr);

    // As above, with `threadAttributes` for every worker (a request for
    // detached threads is overridden: the workers are joined).
    FixedThreadPool(const kyrmt::ThreadAttributes &threadAttributes,
                    int                            numThreads,
                    int                            queueCapacity,
                    kyrma::Allocator              *basicAllocator = nullptr);

    FixedThreadPool(const FixedThreadPool &) = delete;
    FixedThreadPool &operator=(const FixedThreadPool &) = delete;

    // `shutdown`, then releases everything.
    ~FixedThreadPool();

    // Starts the workers and opens the queue: 0, also when the pool runs
    // already (no thread is created then); -1 when a thread could not be
    // created, in which case none is left running and the pool stays
    // stopped.
    int start();

    // Closes the queue, lets every queued job run to completion, then ends
    // and joins the workers.  Does nothing unless the pool runs.
    void stop();

    // Closes the queue, discards the queued jobs, then ends and joins the
    // workers after their current jobs.  Does nothing unless the pool runs.
    void shutdown();

    // Queues `job`, waiting while the queue is full: 0, or a negative value
    // (the job is not queued) when the pool does not run, also when it
    // stops while this call waits.
    int enqueueJob(const Job &job);
    int enqueueJob(Job &&job);

    // Queues `job` without waiting: 0, 1 when the queue is full, a negative
    // value when the pool does not run.
    int tryEnqueueJob(const Job &job);
    int tryEnqueueJob(Job &&job);

    // The number of workers the pool runs.
    int numThreads() const { return d_numThreads; }

    // The number of worker threads that exist now.
    int numThreadsStarted() const { return d_threadGroup.numThreads(); }

    // The jobs queued and not yet taken by a worker.
    int numPendingJobs() const { return d_queue.length(); }

    int queueCapacity() const { return d_queue.capacity(); }

    // Whether the pool runs (between a successful `start` and `stop` or
    // `shutdown`).
    bool isEnabled() const
    {
        return d_control.load(std::memory_order_acquire) == e_RUNNING;
    }

  private:
    // The body of every worker; `generation` is the gate generation when
    // the worker was made.
    void workerThread(int generation);

    // Runs jobs while the pool runs, sleeping on the queue semaphore when
    // the queue is empty.
    void processJobs();

    // Runs queued jobs until the queue is empty or the pool stops
    // draining.
    void drainJobs();

    // Opens the gate: a new generation, nobody at the gate, every waiter
    // released.
    void openGate();

    // Wakes the workers sleeping on the queue semaphore.
    void wakeWaitingWorkers();

    // After a successful push: wakes a worker if one sleeps.
    int afterPush(int rc);

    kemcc::FixedQueue<Job>    d_queue;
    kyrmt::Semaphore          d_queueSemaphore;
    std::atomic<int>          d_numWaitingThreads;
    kyrmt::Mutex              d_controlMutex;
    std::atomic<int>          d_control;
    int                       d_gateGeneration;
    int                       d_numThreadsAtGate;
    kyrmt::Mutex              d_gateMutex;
    kyrmt::Condition          d_threadsReadyCondition;
    kyrmt::Condition          d_gateCondition;
    ThreadGroup               d_threadGroup;
    kyrmt::ThreadAttributes   d_threadAttributes;
    int                       d_numThreads;
};

}  // namespace kemmt

#endif
