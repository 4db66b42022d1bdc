/*
 * Runs serial job queues on a shared thread pool by keeping at most one processing job per queue
 * in it. enqueueJob stores a job and dispatches the queue when d_pending rises from 0;
 * processQueue runs one job and dispatches again until d_pending is back at 0. d_stateLock lets
 * many enqueuers read the state together, while shutdown takes it exclusively to close the door,
 * then waits for d_numActiveQueues to reach 0 before it deletes the queues.
 */
#include <kemmt_multiqueuethreadpool.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_threadutil.h>
#include <kyrs_assert.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <memory_resource>
#include <utility>
#include <vector>

namespace kemmt {
namespace {

// Adds 1 to a counter only ever changed under its queue's lock: a plain
// load and store, which spares the locked instruction (and its wait for
// the stores before it) on every job.
inline void bumpUnderLock(std::atomic<int> *counter)
{
    // Without the lock two threads could both load 5 and both store 6, losing a count.
    counter->store(counter->load(std::memory_order_relaxed) + 1,
                   std::memory_order_relaxed);
}

}  // close unnamed namespace

// -----------------------------------------------------------------------
// MultiQueueThreadPool_QueueContext

MultiQueueThreadPool_QueueContext::MultiQueueThreadPool_QueueContext(
                                             kyrma::Allocator *basicAllocator)
: d_jobs(basicAllocator)
, d_pending(0)
, d_numEnqueued(0)
, d_numDequeued(0)
{
}

void MultiQueueThreadPool_QueueContext::reset()
{
    d_jobs.clear();
    d_pending.store(0, std::memory_order_relaxed);
    d_numEnqueued.store(0, std::memory_order_relaxed);
    d_numDequeued.store(0, std::memory_order_relaxed);
    d_processingJob = nullptr;
}

// -----------------------------------------------------------------------
// MultiQueueThreadPool

MultiQueueThreadPool::MultiQueueThreadPool(ThreadPool       *threadPool,
                                           kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_threadPool_p(threadPool)
, d_contextPool(-1, d_allocator_p)
, d_queues(d_allocator_p)
, d_numActiveQueues(0)
, d_state(0)
, d_numExecuted(0)
, d_numEnqueued(0)
{
    KYRS_ASSERT(threadPool);
}

MultiQueueThreadPool::~MultiQueueThreadPool()
{
    shutdown();
}

int MultiQueueThreadPool::start()
{
    // Held by shutdown until its queues are deleted, so a start made meanwhile waits for that.
    // d_state is written only under this mutex, which is why it can be read here without
    // d_stateLock.
    kyrmt::LockGuard<kyrmt::Mutex> control(&d_controlMutex);
    if (d_state == 1) {
        return 0;
    }
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterMutex> guard(&d_stateLock);
    d_state = 1;
    return 0;
}

bool MultiQueueThreadPool::isStarted() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterMutex> guard(&d_stateLock);
    return d_state == 1;
}

int MultiQueueThreadPool::createQueue()
{
    Context *context = d_contextPool.getObject();
    // Set before the context enters the catalog, so an id that can be found has a processing job
    // to dispatch.
    context->d_processingJob = [this, context] { processQueue(context); };
    const int id = d_queues.add(context);
    if (id < 0) {
        d_contextPool.releaseObject(context);
    }
    return id;
}

int MultiQueueThreadPool::enqueueJob(int id, const Job &job)
{
    Job copy(job);
    return enqueueJob(id, std::move(copy));
}

int MultiQueueThreadPool::enqueueJob(int id, Job &&job)
{
    d_numEnqueued.fetch_add(1, std::memory_order_relaxed);
    KYRS_ASSERT(job);
    Context *context = nullptr;
    bool     refused = false;
    {
        // Held from the state check until the active count is raised. shutdown's write lock
        // therefore cannot fall between the two, and its wait covers each job accepted here.
        kyrmt::ReadLockGuard<kyrmt::ReaderWriterMutex> guard(&d_stateLock);
        if (d_state != 1 || !d_threadPool_p->isEnabled() || !job
            || d_queues.find(id, &context) != 0) {
            return 1;
        }
        {
            kyrmt::QLockGuard queueGuard(&context->d_lock);
            context->d_jobs.pushBack(std::move(job));
            bumpUnderLock(&context->d_numEnqueued);
        }
        // Counted after the push, so the processing job finds a job at the front. Only the caller
        // that sees 0 dispatches; one that sees 1 or more leaves its job to the processing job
        // already under way.
        if (context->d_pending.fetch_add(1, std::memory_order_acq_rel) == 0) {
            d_numActiveQueues.fetch_add(1, std::memory_order_relaxed);
            refused = !dispatch(context);
        }
    }
    if (refused) {
        // Outside the state lock: the queue's jobs may enqueue more.
        processQueue(context);
    }
    return 0;
}

bool MultiQueueThreadPool::dispatch(Context *context, bool onReturn)
{
    const int rc = onReturn
                 ? d_threadPool_p->enqueueJobOnReturn(context->d_processingJob)
                 : d_threadPool_p->enqueueJob(context->d_processingJob);
    if (rc == 0) {
        return true;
    }
    kyrs::Log::logFormatted(kyrs::LogSeverity::e_WARN, __FILE__, __LINE__,
                            "MultiQueueThreadPool: the thread pool refused a "
                            "queue's processing job; running the queue on "
                            "this thread");
    return false;
}

void MultiQueueThreadPool::processQueue(Context *context)
{
    Job job;
    for (;;) {
        {
            kyrmt::QLockGuard queueGuard(&context->d_lock);
            // Moved out so that the job runs without d_lock and may enqueue on its own queue.
            job = std::move(context->d_jobs.front());
            context->d_jobs.popFront();
            bumpUnderLock(&context->d_numDequeued);
        }
        d_numExecuted.fetch_add(1, std::memory_order_relaxed);
        job();
        // Destroys the captures before d_pending drops, so they are gone when drainQueue returns
        // 0.
        job = nullptr;
        // A result of 2 means one more job is counted, so the queue goes on. With 1 this run ends,
        // and a push counted later sees 0 and dispatches afresh. The active count drops last
        // because shutdown may release the context once it reads 0.
        if (context->d_pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // The queue is empty; from here on the context may be reused.
            d_numActiveQueues.fetch_sub(1, std::memory_order_release);
            return;
        }
        // Back to the end of the thread pool's queue as this processing
        // job returns, in the pass of the pool's lock its thread makes
        // then anyway.
        if (dispatch(context, true)) {
            return;
        }
    }
}

int MultiQueueThreadPool::drainQueue(int id)
{
    // The lock is dropped between passes so that shutdown can take it, and the id is looked up
    // afresh, giving -1 if the queue is deleted meanwhile. Jobs added during the wait prolong it,
    // as the loop ends only on a pending count of 0.
    for (;;) {
        int pending;
        {
            kyrmt::ReadLockGuard<kyrmt::ReaderWriterMutex> guard(&d_stateLock);
            Context *context;
            if (d_queues.find(id, &context) != 0) {
                return -1;
            }
            pending = context->d_pending.load(std::memory_order_acquire);
        }
        if (pending <= 0) {
            return 0;
        }
        kyrmt::ThreadUtil::yield();
    }
}

int MultiQueueThreadPool::numPendingJobs(int id) const
{
    Context *context;
    if (d_queues.find(id, &context) != 0) {
        return -1;
    }
    return context->d_pending.load(std::memory_order_acquire);
}

void MultiQueueThreadPool::shutdown()
{
    kyrmt::LockGuard<kyrmt::Mutex> control(&d_controlMutex);
    {
        kyrmt::WriteLockGuard<kyrmt::ReaderWriterMutex> guard(&d_stateLock);
        // The write lock is released before the wait below, so jobs still running can call
        // enqueueJob and get 1 back.
        d_state = 0;
    }
    while (d_numActiveQueues.load(std::memory_order_acquire) > 0) {
        kyrmt::ThreadUtil::yield();
    }
    std::pmr::vector<int> ids(d_allocator_p);
    // Ids are gathered first so that no queue is removed while the iterator walks the catalog.
    for (kemcc::ObjectCatalogIter<Context *> it(d_queues); it; ++it) {
        ids.push_back(it.handle());
    }
    for (int id : ids) {
        Context *context;
        if (d_queues.remove(id, &context) == 0) {
            d_contextPool.releaseObject(context);
        }
    }
}

}  // namespace kemmt
