#include <kemmt_threadpool.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_semaphore.h>
#include <kyrmt_threadutil.h>
#include <kyrmt_waitresult.h>
#include <kyrs_assert.h>
#include <kyrs_highresolutiontimer.h>
#include <kyrs_statictls.h>
#include <kyrs_systemtime.h>

#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif

namespace kemmt {

// The parking record of an idle worker, on that worker's stack.  Whoever
// hands it work sets the flag, signals and unlinks it; a worker whose wait
// timed out unlinks itself.
struct ThreadPool_IdleWaiter {
    kyrmt::Condition       d_condition{kyrs::SystemClockType::e_MONOTONIC};
    ThreadPool_IdleWaiter *d_next_p = nullptr;
    ThreadPool_IdleWaiter *d_prev_p = nullptr;
    std::atomic<int>       d_signaled{0};  // written under the lock
    bool                   d_blocked = false;  // in a wait on d_condition;
                                               // under the lock
};

namespace {

std::atomic<ThreadPool::CreateThreadFunction> s_createThread{
                                             &kyrmt::ThreadUtilImpl::create};

void joinAll(std::pmr::vector<kyrmt::ThreadUtilImpl::Handle> *threads)
{
    for (kyrmt::ThreadUtilImpl::Handle &handle : *threads) {
        kyrmt::ThreadUtilImpl::join(&handle);
    }
    threads->clear();
}

// Whether the calling thread may run on more than one processor.  A parked
// worker spins for a thread that runs elsewhere; confined to a single
// processor, that thread cannot run until the spinner gives it up (it is
// often the one that would hand the work over), so the spin only delays it.
bool mayRunElsewhere()
{
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return CPU_COUNT(&allowed) > 1;
    }
#endif
    return true;
}

// Tries a thread makes for the pool's lock, pausing twice as long after
// each failed one, before it blocks on it (31 pauses in all).  Longer
// spins lose more than they win once the machine has more runnable threads
// than cores: the holder may be the thread the spinners keep off a core.
const int k_LOCK_TRIES = 5;

// Takes `mutex`, the pool's lock.  What it guards is held for a few dozen
// instructions, so a thread that finds it taken retries for a while before
// it blocks: once a thread blocks, every unlock until it runs again is a
// call into the kernel, and the lock goes to a sleeping thread rather than
// a running one.  The growing pauses keep the waiters off the cache line
// the holder needs to release it.
void lockSpinning(kyrmt::Mutex *mutex)
{
    int pauses = 1;
    for (int i = 0; i < k_LOCK_TRIES; ++i) {
        if (mutex->tryLock() == 0) {
            return;
        }
        for (int k = 0; k < pauses; ++k) {
            kyrmt::ThreadUtil::pause();
        }
        pauses *= 2;
    }
    mutex->lock();
}

// The pool whose job this thread is running, and where that job's
// successor waits until it returns (see `enqueueJobOnReturn`).
KYRS_STATIC_TLS ThreadPool      *t_runningPool = nullptr;
KYRS_STATIC_TLS ThreadPool::Job *t_onReturn = nullptr;

// What the job this thread runs asked to be posted once the pool has its
// thread back (see `postOnReturn`).
KYRS_STATIC_TLS kyrmt::Semaphore *t_returned = nullptr;

// Holds the pool's lock, taken by `lockSpinning`, for a scope.
class SpinningLockGuard {
  public:
    explicit SpinningLockGuard(kyrmt::Mutex *mutex) : d_mutex_p(mutex)
    {
        lockSpinning(mutex);
    }
    SpinningLockGuard(const SpinningLockGuard &) = delete;
    SpinningLockGuard &operator=(const SpinningLockGuard &) = delete;
    ~SpinningLockGuard() { d_mutex_p->unlock(); }

  private:
    kyrmt::Mutex *d_mutex_p;
};

}  // close unnamed namespace

ThreadPool::ThreadPool(const kyrmt::ThreadAttributes &attributes,
                       int                            minThreads,
                       int                            maxThreads,
                       int                            maxIdleTimeMs,
                       kyrma::Allocator              *basicAllocator)
: d_queue(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_drainCondition(kyrs::SystemClockType::e_REALTIME)
, d_attributes(attributes,
               kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_maxThreads(maxThreads)
, d_minThreads(minThreads)
, d_threadCount(0)
, d_createFailures(0)
, d_maxIdleTimeMs(maxIdleTimeMs)
, d_numActiveThreads(0)
, d_numWaitingThreads(0)
, d_discarding(false)
, d_stopped(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_numJoining(0)
, d_enabled(0)
, d_waiters_p(nullptr)
, d_lastResetTime(kyrs::HighResolutionTimer::nanoseconds())
, d_callbackTime(0)
{
    KYRS_ASSERT(0 <= minThreads);
    KYRS_ASSERT(minThreads <= maxThreads);
    KYRS_ASSERT(0 < maxThreads);
    KYRS_ASSERT(0 <= maxIdleTimeMs);
    // Joinable so that a stop can wait for its workers' threads to end, not
    // only to leave the pool: a thread still ending (its thread-local
    // destructors, the libraries' per-thread state) as the process exits
    // runs them against a process that is tearing down.
    d_attributes.setDetachedState(kyrmt::ThreadAttributes::e_CREATE_JOINABLE);
}

ThreadPool::~ThreadPool()
{
    shutdown();
}

ThreadPool::CreateThreadFunction
ThreadPool::setCreateThreadFunction(CreateThreadFunction function)
{
    return s_createThread.exchange(function ? function
                                            : &kyrmt::ThreadUtilImpl::create);
}

unsigned ThreadPool::workerEntry(void *pool)
{
    static_cast<ThreadPool *>(pool)->workerLoop();
    return 0;
}

int ThreadPool::startThread()
{
    kyrmt::ThreadUtilImpl::Handle handle;
    return s_createThread.load()(&handle, d_attributes, &workerEntry, this);
}

void ThreadPool::wakeOneWaiter()
{
    ThreadPool_IdleWaiter *waiter = d_waiters_p;
    if (!waiter) {
        return;
    }
    waiter->d_signaled.store(1, std::memory_order_release);
    if (waiter->d_blocked) {
        // A thread not (yet) waiting on its condition sees the flag before
        // it would wait: the signal would find nobody, and only cost the
        // condition's own lock, on a line of the parked thread's stack.
        waiter->d_condition.signal();
    }
    d_waiters_p = waiter->d_next_p;
    if (d_waiters_p) {
        d_waiters_p->d_prev_p = nullptr;
    }
    waiter->d_next_p = nullptr;
}

void ThreadPool::unlinkWaiter(ThreadPool_IdleWaiter *waiter)
{
    if (waiter->d_prev_p) {
        waiter->d_prev_p->d_next_p = waiter->d_next_p;
    }
    else {
        d_waiters_p = waiter->d_next_p;
    }
    if (waiter->d_next_p) {
        waiter->d_next_p->d_prev_p = waiter->d_prev_p;
    }
    waiter->d_next_p = nullptr;
    waiter->d_prev_p = nullptr;
}

int ThreadPool::start()
{
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        d_enabled.store(1, std::memory_order_release);
        while (d_threadCount < d_minThreads) {
            if (startThread() != 0) {
                ++d_createFailures;
                break;
            }
            ++d_threadCount;
        }
        if (d_threadCount >= d_minThreads) {
            return 0;
        }
    }
    shutdown();
    return -1;
}

int ThreadPool::enqueueJob(const Job &job)
{
    Job copy(job);
    return enqueueJob(std::move(copy));
}

int ThreadPool::enqueueJob(Job &&job)
{
    KYRS_ASSERT_OPT(job);
    if (!job) {
        return -1;  // an empty job would be taken for a stop marker
    }
    SpinningLockGuard guard(&d_mutex);
    if (!d_enabled.load(std::memory_order_relaxed)) {
        return -1;
    }
    d_queue.pushBack(std::move(job));
    wakeOneWaiter();
    if (growForQueuedWork() != 0 && d_threadCount == 0) {
        // Nobody would run it: give it back rather than keep a job the
        // caller believes refused (and may enqueue again).
        job = std::move(d_queue.back());
        d_queue.popBack();
        return -1;
    }
    return 0;
}

int ThreadPool::growForQueuedWork()
{
    if (static_cast<int>(d_queue.size()) + d_numActiveThreads <= d_threadCount
        || d_threadCount >= d_maxThreads) {
        return 0;
    }
    if (startThread() != 0) {
        ++d_createFailures;
        return -1;
    }
    ++d_threadCount;
    return 0;
}

int ThreadPool::enqueueJobOnReturn(const Job &job)
{
    if (t_runningPool != this || *t_onReturn) {
        return enqueueJob(job);
    }
    KYRS_ASSERT_OPT(job);
    if (!job || !isEnabled()) {
        return -1;
    }
    *t_onReturn = job;
    return 0;
}

void ThreadPool::postOnReturn(kyrmt::Semaphore *returned)
{
    if (t_runningPool != this) {
        returned->post();
        return;
    }
    KYRS_ASSERT(!t_returned);
    t_returned = returned;
}

void ThreadPool::releaseThread()
{
    --d_numActiveThreads;
    if (t_returned) {
        t_returned->post();
        t_returned = nullptr;
    }
}

bool ThreadPool::queueOnReturn(Job *job)
{
    if (!d_enabled.load(std::memory_order_relaxed)) {
        return false;
    }
    d_queue.pushBack(std::move(*job));
    *job = nullptr;
    if (d_queue.size() > 1) {
        // Others were queued before it: hand work on as `enqueueJob` would;
        // otherwise this thread takes it itself.
        wakeOneWaiter();
    }
    growForQueuedWork();  // a failure leaves this thread to run it
    return true;
}

void ThreadPool::addCallbackTime(std::int64_t start, std::int64_t end)
{
    std::int64_t total = d_callbackTime.load(std::memory_order_relaxed);
    for (;;) {
        const std::int64_t reset =
                            d_lastResetTime.load(std::memory_order_relaxed);
        const std::int64_t elapsed = start < reset ? end - reset
                                                   : end - start;
        if (d_callbackTime.compare_exchange_weak(total, total + elapsed,
                                                 std::memory_order_relaxed)) {
            return;
        }
    }
}

void ThreadPool::resetCallbackTime()
{
    d_lastResetTime.store(kyrs::HighResolutionTimer::nanoseconds(),
                          std::memory_order_relaxed);
    d_callbackTime.store(0, std::memory_order_relaxed);
}

bool ThreadPool::spinUntilSignaled(const ThreadPool_IdleWaiter &waiter)
{
    for (int i = 0; i < k_SPIN_ROUNDS; ++i) {
        if (waiter.d_signaled.load(std::memory_order_acquire)) {
            return true;
        }
        if (i % k_ROUNDS_PER_YIELD == k_ROUNDS_PER_YIELD - 1) {
            // The thread that will hand over work may be waiting for this
            // very processor (more runnable threads than processors): let
            // it run.  With nothing else to run the call returns at once.
            kyrmt::ThreadUtil::yield();
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            kyrmt::ThreadUtil::pause();
        }
    }
    return waiter.d_signaled.load(std::memory_order_acquire) != 0;
}

void ThreadPool::workerLoop()
{
    ThreadPool_IdleWaiter waiter;
    Job                   job;
    Job                   onReturn;
    // Looked at once: a worker keeps the processors it was started with
    // unless someone moves it, and a stale answer costs time, not a job.
    const bool            spins   = mayRunElsewhere();
    bool                  maySpin = spins;
    t_onReturn = &onReturn;
    lockSpinning(&d_mutex);
    for (;;) {
        while (d_queue.empty()) {
            if (d_numActiveThreads == 0) {
                d_drainCondition.broadcast();
            }
            waiter.d_signaled.store(0, std::memory_order_relaxed);
            waiter.d_prev_p = nullptr;
            waiter.d_next_p = d_waiters_p;
            if (d_waiters_p) {
                d_waiters_p->d_prev_p = &waiter;
            }
            d_waiters_p = &waiter;
            ++d_numWaitingThreads;
            if (maySpin) {
                // Once per idle spell, parked but awake: whoever hands this
                // thread work finds it before it sleeps, which spares the
                // sleep, the wake-up call and its latency under a stream of
                // short jobs.
                maySpin = false;
                d_mutex.unlock();
                spinUntilSignaled(waiter);
                lockSpinning(&d_mutex);
            }
            waiter.d_blocked = true;
            if (d_numActiveThreads < d_minThreads) {
                while (!waiter.d_signaled.load(std::memory_order_relaxed)) {
                    waiter.d_condition.wait(&d_mutex);
                }
            }
            else {
                kyrs::TimeInterval deadline =
                                     kyrs::SystemTime::nowMonotonicClock();
                deadline.addMilliseconds(d_maxIdleTimeMs);
                while (!waiter.d_signaled.load(std::memory_order_relaxed)) {
                    const int rc = waiter.d_condition.timedWait(&d_mutex,
                                                                deadline);
                    if (!waiter.d_signaled.load(std::memory_order_relaxed)
                        && (rc == kyrmt::WaitResult::e_TIMED_OUT
                            || kyrs::SystemTime::nowMonotonicClock()
                                                              >= deadline)) {
                        break;
                    }
                }
            }
            waiter.d_blocked = false;
            --d_numWaitingThreads;
            if (!waiter.d_signaled.load(std::memory_order_relaxed)) {
                unlinkWaiter(&waiter);
                // Work handed to another thread may be waiting: retire only
                // from an empty queue.
                if (d_threadCount > d_minThreads && d_queue.empty()) {
                    --d_threadCount;
                    d_mutex.unlock();
                    // Nobody waits for this one: it ends on its own.
                    kyrmt::ThreadUtilImpl::Handle self =
                                            kyrmt::ThreadUtilImpl::self();
                    kyrmt::ThreadUtilImpl::detach(&self);
                    return;
                }
            }
        }
        maySpin = spins;
        job = std::move(d_queue.front());
        d_queue.popFront();
        if (!job) {
            // A stop marker: the stop joins this thread.  Decrementing the
            // count is this thread's last touch of the pool.
            d_stopped.push_back(kyrmt::ThreadUtilImpl::self());
            if (--d_threadCount == 0) {
                d_drainCondition.broadcast();
            }
            d_mutex.unlock();
            return;
        }
        ++d_numActiveThreads;
        d_mutex.unlock();
        runJob(&job, &onReturn);
    }
}

void ThreadPool::runJob(Job *job, Job *onReturn)
{
    for (;;) {
        t_runningPool = this;
        const std::int64_t start = kyrs::HighResolutionTimer::nanoseconds();
        (*job)();
        addCallbackTime(start, kyrs::HighResolutionTimer::nanoseconds());
        t_runningPool = nullptr;
        *job = nullptr;  // what it captured goes without the lock held

        lockSpinning(&d_mutex);
        if (!*onReturn || queueOnReturn(onReturn)) {
            releaseThread();
            return;
        }
        // Disabled while the job ran, which accepted its successor: a stop
        // runs it, as if queued before the stop's markers; a shutdown drops
        // it with the rest of the queue.
        const bool discard = d_discarding;
        d_mutex.unlock();
        *job = std::move(*onReturn);
        *onReturn = nullptr;
        if (discard) {
            *job = nullptr;
            lockSpinning(&d_mutex);
            releaseThread();
            return;
        }
    }
}

void ThreadPool::stopThreads()
{
    for (int i = d_threadCount; i > 0; --i) {
        d_queue.pushBack(Job());
        wakeOneWaiter();
    }
    while (d_threadCount > 0) {
        d_drainCondition.wait(&d_mutex);
    }
    d_queue.clear();  // markers of a concurrent stop
}

void ThreadPool::stopAndJoin(bool discard)
{
    std::pmr::vector<kyrmt::ThreadUtilImpl::Handle> ended(
                                               d_stopped.get_allocator());
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    d_enabled.store(0, std::memory_order_release);
    d_discarding = discard;
    if (discard) {
        d_queue.clear();
    }
    stopThreads();
    if (!d_stopped.empty()) {
        ended.swap(d_stopped);
        ++d_numJoining;
        // Without the lock: an ending thread's thread-local destructors may
        // use the pool.
        d_mutex.unlock();
        joinAll(&ended);
        d_mutex.lock();
        --d_numJoining;
        d_drainCondition.broadcast();
    }
    // A concurrent stop may have taken the workers this one stopped.
    while (d_numJoining > 0) {
        d_drainCondition.wait(&d_mutex);
    }
}

void ThreadPool::stop()
{
    stopAndJoin(false);
}

void ThreadPool::shutdown()
{
    stopAndJoin(true);
}

int ThreadPool::numActiveThreads() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return d_numActiveThreads;
}

int ThreadPool::numWaitingThreads() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return d_numWaitingThreads;
}

int ThreadPool::numThreads() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return d_threadCount;
}

int ThreadPool::numPendingJobs() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return static_cast<int>(d_queue.size());
}

int ThreadPool::threadFailures() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return d_createFailures;
}

}  // namespace kemmt
