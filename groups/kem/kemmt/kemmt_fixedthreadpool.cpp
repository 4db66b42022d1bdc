/*
 * Runs queued jobs on a fixed set of workers that start and stop in step. Workers line up at a
 * generation-counted gate; start() and stop() settle d_control before opening it, so a worker that
 * passes learns its next step by loading that state. While running, workers pop jobs and sleep on
 * a semaphore when the queue is empty. start(), stop() and shutdown() hold d_controlMutex
 * throughout, while d_gateMutex guards the gate's generation and headcount.
 */
#include <kemmt_fixedthreadpool.h>

#include <kyrmt_lockguard.h>
#include <kyrs_assert.h>

#include <utility>

namespace kemmt {
namespace {

const int k_REFUSED = -1;   // the result for an empty job

kyrmt::ThreadAttributes joinable(const kyrmt::ThreadAttributes &attributes,
                                 kyrma::Allocator              *allocator)
{
    kyrmt::ThreadAttributes result(attributes, allocator);
    result.setDetachedState(kyrmt::ThreadAttributes::e_CREATE_JOINABLE);
    return result;
}

}  // close unnamed namespace

FixedThreadPool::FixedThreadPool(int               numThreads,
                                 int               queueCapacity,
                                 kyrma::Allocator *basicAllocator)
: FixedThreadPool(kyrmt::ThreadAttributes(), numThreads, queueCapacity,
                  basicAllocator)
{
}

FixedThreadPool::FixedThreadPool(
                             const kyrmt::ThreadAttributes &threadAttributes,
                             int                            numThreads,
                             int                            queueCapacity,
                             kyrma::Allocator              *basicAllocator)
: d_queue(queueCapacity, basicAllocator)
, d_queueSemaphore(0)
, d_numWaitingThreads(0)
, d_control(e_STOPPED)
, d_gateGeneration(0)
, d_numThreadsAtGate(0)
, d_threadGroup(basicAllocator)
, d_threadAttributes(joinable(threadAttributes, basicAllocator))
, d_numThreads(numThreads)
{
    KYRS_ASSERT(0 < numThreads);
    // Closed from the outset, so a push before start() is refused instead of leaving a job that no
    // worker is there to run.
    d_queue.disable();
}

FixedThreadPool::~FixedThreadPool()
{
    shutdown();
}

void FixedThreadPool::openGate()
{
    kyrmt::LockGuard<kyrmt::Mutex> gate(&d_gateMutex);
    ++d_gateGeneration;
    // The count restarts with each generation, so stop() counts only workers that have come back,
    // not those that lined up for start().
    d_numThreadsAtGate = 0;
    d_gateCondition.broadcast();
}

void FixedThreadPool::wakeWaitingWorkers()
{
    // Callers store the new d_control first. A worker raises the count before it rechecks
    // d_control, so either it is counted here or it sees the change and does not sleep.
    const int waiting = d_numWaitingThreads.load(std::memory_order_seq_cst);
    if (waiting > 0) {
        d_queueSemaphore.post(waiting);
    }
}

int FixedThreadPool::start()
{
    kyrmt::LockGuard<kyrmt::Mutex> control(&d_controlMutex);
    if (d_control.load(std::memory_order_acquire) != e_STOPPED) {
        return 0;
    }

    int generation;
    {
        kyrmt::LockGuard<kyrmt::Mutex> gate(&d_gateMutex);
        generation = d_gateGeneration;
    }
    // A worker remembers the generation of the gate it was made for: one
    // that starts after the gate was opened for it passes at once.
    auto abandon = [this] {
        openGate();   // the workers made so far see "stopped" and end
        d_threadGroup.joinThreads();
        // A worker that first reaches the gate after openGate() still adds itself to the count.
        // Left there, it would let the next start() stop waiting too early.
        kyrmt::LockGuard<kyrmt::Mutex> gate(&d_gateMutex);
        d_numThreadsAtGate = 0;
    };
    const int missing = d_numThreads - d_threadGroup.numThreads();
    for (int i = 0; i < missing; ++i) {
        int rc;
        try {
            rc = d_threadGroup.addThread(
                         [this, generation] { workerThread(generation); },
                         d_threadAttributes);
        }
        catch (...) {
            abandon();
            throw;
        }
        if (rc != 0) {
            abandon();
            return -1;
        }
    }

    {
        kyrmt::LockGuard<kyrmt::Mutex> gate(&d_gateMutex);
        while (d_numThreadsAtGate < d_numThreads) {
            d_threadsReadyCondition.wait(&d_gateMutex);
        }
    }
    // The gate opens last because a worker released while d_control still said e_STOPPED would
    // return at once.
    d_queue.enable();
    d_control.store(e_RUNNING, std::memory_order_seq_cst);
    openGate();
    return 0;
}

void FixedThreadPool::stop()
{
    kyrmt::LockGuard<kyrmt::Mutex> control(&d_controlMutex);
    if (d_control.load(std::memory_order_acquire) != e_RUNNING) {
        return;
    }
    // Closing the queue before draining keeps a job from being accepted after the workers have
    // found the queue empty and gone back to the gate.
    d_queue.disable();
    d_control.store(e_DRAINING, std::memory_order_seq_cst);
    wakeWaitingWorkers();
    {
        // Every worker comes back to the gate once the queue is drained.
        kyrmt::LockGuard<kyrmt::Mutex> gate(&d_gateMutex);
        while (d_numThreadsAtGate < d_numThreads) {
            d_threadsReadyCondition.wait(&d_gateMutex);
        }
    }
    d_control.store(e_STOPPED, std::memory_order_seq_cst);
    openGate();
    d_threadGroup.joinThreads();
}

void FixedThreadPool::shutdown()
{
    kyrmt::LockGuard<kyrmt::Mutex> control(&d_controlMutex);
    if (d_control.load(std::memory_order_acquire) != e_RUNNING) {
        return;
    }
    d_queue.disable();
    d_control.store(e_STOPPED, std::memory_order_seq_cst);
    wakeWaitingWorkers();
    // Jobs that no worker has taken are destroyed on the calling thread; the join then waits only
    // for jobs already taken.
    d_queue.removeAll();
    d_threadGroup.joinThreads();
}

void FixedThreadPool::workerThread(int generation)
{
    for (;;) {
        {
            kyrmt::LockGuard<kyrmt::Mutex> gate(&d_gateMutex);
            ++d_numThreadsAtGate;
            d_threadsReadyCondition.signal();
            // A worker made at generation 4 that gets here after the gate moved on to 5 does not
            // wait.
            while (d_gateGeneration == generation) {
                d_gateCondition.wait(&d_gateMutex);
            }
            generation = d_gateGeneration;
        }
        int control = d_control.load(std::memory_order_seq_cst);
        if (control == e_RUNNING) {
            processJobs();
            // processJobs() returns only after the state has left e_RUNNING, so the value loaded
            // above is stale.
            control = d_control.load(std::memory_order_seq_cst);
        }
        if (control == e_DRAINING) {
            drainJobs();
            continue;   // back to the gate
        }
        if (control == e_STOPPED) {
            return;
        }
    }
}

void FixedThreadPool::processJobs()
{
    while (d_control.load(std::memory_order_seq_cst) == e_RUNNING) {
        Job job;
        if (d_queue.tryPopFront(&job) == 0) {
            job();
            continue;   // the job is destroyed here, on this thread
        }
        // The count goes up before the recheck: the other way round, a push in between could see
        // zero, post nothing and leave this worker asleep beside a queued job. A leftover post
        // merely ends a later wait early, and the loop tries the queue again.
        d_numWaitingThreads.fetch_add(1, std::memory_order_seq_cst);
        if (d_control.load(std::memory_order_seq_cst) == e_RUNNING
            && d_queue.length() < 1) {
            d_queueSemaphore.wait();
        }
        d_numWaitingThreads.fetch_sub(1, std::memory_order_seq_cst);
    }
}

void FixedThreadPool::drainJobs()
{
    while (d_control.load(std::memory_order_seq_cst) == e_DRAINING) {
        Job job;
        if (d_queue.tryPopFront(&job) != 0) {
            return;
        }
        job();
    }
}

int FixedThreadPool::afterPush(int rc)
{
    // A failed push posts nothing and its code goes back unchanged, for example 1 from
    // tryPushBack() on a full queue.
    if (rc == 0 && d_numWaitingThreads.load(std::memory_order_seq_cst) != 0) {
        d_queueSemaphore.post();
    }
    return rc;
}

int FixedThreadPool::enqueueJob(const Job &job)
{
    KYRS_ASSERT(job);
    return job ? afterPush(d_queue.pushBack(job)) : k_REFUSED;
}

int FixedThreadPool::enqueueJob(Job &&job)
{
    KYRS_ASSERT(job);
    return job ? afterPush(d_queue.pushBack(std::move(job))) : k_REFUSED;
}

int FixedThreadPool::tryEnqueueJob(const Job &job)
{
    KYRS_ASSERT(job);
    return job ? afterPush(d_queue.tryPushBack(job)) : k_REFUSED;
}

int FixedThreadPool::tryEnqueueJob(Job &&job)
{
    KYRS_ASSERT(job);
    return job ? afterPush(d_queue.tryPushBack(std::move(job))) : k_REFUSED;
}

}  // namespace kemmt
