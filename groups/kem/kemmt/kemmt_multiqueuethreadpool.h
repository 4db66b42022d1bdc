#ifndef INCLUDED_KEMMT_MULTIQUEUETHREADPOOL
#define INCLUDED_KEMMT_MULTIQUEUETHREADPOOL

// Any number of serial job queues multiplexed onto one kemmt::ThreadPool.
// Jobs of one queue run one at a time, in the order in which they were
// enqueued; jobs of different queues run in parallel on the thread pool's
// threads.  A queue occupies at most one thread-pool job at any moment (its
// processing job), and after each of its jobs it goes back to the end of
// the thread pool's queue, so a long backlog on one queue cannot crowd out
// the others: with one thread, A1 A2 A3 and B1 B2 B3 enqueued up front run
// as A1 B1 A2 B2 A3 B3.
//
// A queue id is the handle of the pool's object catalog: the context's
// index (bits 0-22), bit 23 always set (so a live id is never 0) and an
// 8-bit generation (bits 24-31) that changes when the queue is deleted, so
// the id of a deleted queue is refused even after its context was reused.
//
// Requires: the thread pool outlives this pool; its creator starts it
// before `start` and stops it only after `shutdown`.  (Should it refuse a
// queue's processing job anyway, that queue's jobs run on the thread that
// got the refusal instead of being stranded, and a warning is logged.)
// Jobs do not call `drainQueue` on their own queue nor `shutdown`.
//
// Thread safety: `createQueue`, `enqueueJob` and `drainQueue` from any
// threads at once; they never block one another (a shared state lock, the
// catalog's shared lock, a short per-queue lock).  `start` and `shutdown`
// are serialised with each other.  Everything before a successful
// `enqueueJob` happens-before the job runs; a job's effects happen-before
// the next job of its queue and before `drainQueue` returns 0.
//
//   kemmt::MultiQueueThreadPool queues(&threadPool);
//   queues.start();
//   int id = queues.createQueue();  queues.enqueueJob(id, [] { step(); });

#include <kemmt_threadpool.h>

#include <kemcc_objectcatalog.h>
#include <kemcc_objectpool.h>
#include <kemcc_objectpoolfunctors.h>

#include <kyrmt_mutex.h>
#include <kyrmt_qlock.h>
#include <kyrmt_readerwritermutex.h>

#include <atomic>
#include <functional>

namespace kyrma { class Allocator; }

namespace kemmt {

// The state of one queue; pooled and reused by kemmt::MultiQueueThreadPool.
struct MultiQueueThreadPool_QueueContext {
    typedef std::function<void()> Job;

    // An empty queue whose jobs are stored on `basicAllocator`.
    typedef MultiQueueThreadPool_QueueContext Self;

    explicit MultiQueueThreadPool_QueueContext(
                                 kyrma::Allocator *basicAllocator = nullptr);
    MultiQueueThreadPool_QueueContext(const Self &) = delete;
    Self &operator=(const Self &) = delete;

    // Empties the queue, zeroes the counters and drops the processing job.
    void reset();

    JobQueue             d_jobs;           // front first, under d_lock
    std::atomic<int>     d_pending;        // enqueued, not yet finished
    std::atomic<int>     d_numEnqueued;    // accepted jobs
    std::atomic<int>     d_numDequeued;    // jobs taken for running
    kyrmt::QLock         d_lock;
    Job                  d_processingJob;  // what the thread pool runs
};

class MultiQueueThreadPool {
  public:
    typedef std::function<void()> Job;

    // A stopped pool with no queues over `threadPool` (not owned), its
    // contexts and catalog on `basicAllocator` (null: the default).
    explicit MultiQueueThreadPool(ThreadPool       *threadPool,
                                  kyrma::Allocator *basicAllocator = nullptr);
    MultiQueueThreadPool(const MultiQueueThreadPool &) = delete;
    MultiQueueThreadPool &operator=(const MultiQueueThreadPool &) = delete;

    // `shutdown`.
    ~MultiQueueThreadPool();

    // Starts accepting jobs (again, after a `shutdown`).  Returns 0.
    int start();

    // Creates a queue and returns its id (never 0), before or after
    // `start`; -1 when the catalog is full (2^23 queues).
    int createQueue();

    // Appends `job` (not empty) to queue `id` and returns 0.  Returns 1,
    // with nothing stored and `job` left with the caller, when the pool is
    // not started, the thread pool is disabled, or `id` is unknown or
    // stale.  Every call, accepted or refused, counts in
    // `numJobsEnqueued`.
    int enqueueJob(int id, Job &&job);
    int enqueueJob(int id, const Job &job);

    // Waits, yielding the processor, until every job enqueued on queue `id`
    // so far has finished; 0 then, -1 at once for an unknown or stale id.
    int drainQueue(int id);

    // Stops accepting jobs, waits until every queue has run all its jobs,
    // then deletes every queue (their ids become invalid).
    void shutdown();

    // Calls of `enqueueJob`, accepted or refused (wraps at 2^31).
    int numJobsEnqueued() const
    {
        return d_numEnqueued.load(std::memory_order_relaxed);
    }

    // Queue jobs started, over all queues.
    int numJobsExecuted() const
    {
        return d_numExecuted.load(std::memory_order_relaxed);
    }

    // Queues that have their processing job in the thread pool.
    int numActiveQueues() const
    {
        return d_numActiveQueues.load(std::memory_order_relaxed);
    }

    // Queues that exist.
    int numQueues() const { return d_queues.length(); }

    // Jobs of queue `id` enqueued and not yet finished; -1 for an unknown
    // or stale id.
    int numPendingJobs(int id) const;

    bool isStarted() const;

    ThreadPool *threadPool() const { return d_threadPool_p; }

  private:
    typedef MultiQueueThreadPool_QueueContext Context;

    // Bytes between fields that different threads write at a high rate,
    // so that producers and workers do not take one cache line from each
    // other on every job: the counter the workers bump for every job, the
    // one every `enqueueJob` bumps, and the active-queue count, which
    // changes whenever a queue empties or gets its first job and must not
    // evict the state and the state lock that every `enqueueJob` reads.
    static const int k_SEPARATION = 64;

    // The processing job of `context`: runs its front job, then hands
    // itself back to the thread pool while jobs remain.
    void processQueue(Context *context);

    // Hands `context`'s processing job to the thread pool; true when it was
    // taken.  `onReturn`: as the last act of the running processing job,
    // queued when it returns (see ThreadPool::enqueueJobOnReturn).
    bool dispatch(Context *context, bool onReturn = false);

    kyrma::Allocator                                *d_allocator_p;
    ThreadPool                                      *d_threadPool_p;
    kemcc::ObjectPool<Context,
                      kemcc::ObjectPoolFunctors::DefaultCreator,
                      kemcc::ObjectPoolFunctors::Reset<Context> >
                                                     d_contextPool;
    kemcc::ObjectCatalog<Context *>                  d_queues;
    mutable kyrmt::ReaderWriterMutex                 d_stateLock;
    [[maybe_unused]] char d_activeSeparation[k_SEPARATION];
    std::atomic<int>                                 d_numActiveQueues;
    [[maybe_unused]] char d_stateSeparation[k_SEPARATION];
    int                                              d_state;  // 1 started
    kyrmt::Mutex                                     d_controlMutex;
    [[maybe_unused]] char d_executedSeparation[k_SEPARATION];
    std::atomic<int>                                 d_numExecuted;
    [[maybe_unused]] char d_enqueuedSeparation[k_SEPARATION];
    std::atomic<int>                                 d_numEnqueued;
    [[maybe_unused]] char d_endSeparation[k_SEPARATION];
};

}  // namespace kemmt

#endif
