/*
 * Holds the pool's template-independent half: per-queue names, statistics, idle-time accounting
 * and the stall monitor's state changes. The derived pool calls openStatistics and then setUpQueue
 * for each queue in its start, and resetQueue and closeStatistics when it stops. In between, a
 * drain reports each event through the count and idle methods, while the scheduler's tick drives
 * the monitor methods. Both sides meet in the QueueInfo entries of d_info, where atomics guard the
 * monitor state and a small spin lock guards the idle timestamp.
 */
#include <moxd_multifixedqueuethreadpool.h>

#include <moxst_statcontext.h>
#include <moxst_statvalueprinter.h>

#include <kemmt_threadpool.h>
#include <kivl_log.h>
#include <kyrs_highresolutiontimer.h>

#include <sstream>

KIVL_LOG_SET_CATEGORY("MOX.D.MFQTP");

namespace moxd {
namespace {

// An owned statistics context as a shared pointer, released the way the
// managed pointer would have released it.
std::shared_ptr<moxst::StatContext> toShared(kyrma::ManagedPtr<moxst::StatContext> context)
{
    auto released = context.release();
    // The pointer argument is ignored: the captured deleter already knows what to destroy.
    return std::shared_ptr<moxst::StatContext>(
        released.first, [deleter = released.second](moxst::StatContext *) {
            deleter(nullptr);
        });
}

std::shared_ptr<void> toShared(kyrma::ManagedPtr<void> object)
{
    // Null user data becomes an empty shared pointer, so no deleter is kept or run for it.
    if (!object) {
        return std::shared_ptr<void>();
    }
    auto released = object.release();
    return std::shared_ptr<void>(released.first,
                                 [deleter = released.second](void *) { deleter(nullptr); });
}

// Holds an atomic-exchange spin lock for its scope.
class SpinGuard {
  public:
    explicit SpinGuard(std::atomic<int> *lock) : d_lock_p(lock)
    {
        // The acquire here pairs with the release in the destructor, so a new holder sees
        // everything the previous one wrote.
        while (d_lock_p->exchange(1, std::memory_order_acquire) != 0) {
            kyrmt::ThreadUtil::yield();
        }
    }
    SpinGuard(const SpinGuard &)            = delete;
    SpinGuard &operator=(const SpinGuard &) = delete;
    ~SpinGuard() { d_lock_p->store(0, std::memory_order_release); }

  private:
    std::atomic<int> *d_lock_p;
};

// Before a snapshot: reports the idle time so far of a queue that is idle
// and restarts its idle period at `now`, so that a long idle spell shows in
// every snapshot it spans.  A busy queue stays busy.
void accountIdle(std::atomic<int> *lock, std::int64_t *idleSince,
                 moxst::StatContext *context, std::int64_t now)
{
    SpinGuard guard(lock);
    // Zero means busy. With an idle period begun at 100, a snapshot at 150 reports 50 and restarts
    // it at 150; an event at 170 then adds 20, so the 70 in total are counted once.
    if (*idleSince > 0) {
        context->reportValue(3, now - *idleSince);
        *idleSince = now;
    }
}

}  // namespace

// The number of queues is fixed here, a negative one becoming zero. Entries must never move: they
// hold atomics, and statistics callbacks keep pointers into them.
MultiFixedQueueThreadPool_Base::MultiFixedQueueThreadPool_Base(int               numQueues,
                                                               kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_info(static_cast<std::size_t>(numQueues > 0 ? numQueues : 0), d_allocator_p)
, d_monitorLogPrefix(d_allocator_p)
{
}

MultiFixedQueueThreadPool_Base::~MultiFixedQueueThreadPool_Base() = default;

std::int64_t MultiFixedQueueThreadPool_Base::now()
{
    return kyrs::HighResolutionTimer::nanoseconds();
}

bool MultiFixedQueueThreadPool_Base::canDedicate(kemmt::ThreadPool *threadPool,
                                                 int                numQueues)
{
    // With 8 threads at most and 5 active, 3 queues can be served but 4 cannot.
    return threadPool->maxThreads() - threadPool->numActiveThreads() >= numQueues;
}

void MultiFixedQueueThreadPool_Base::openStatistics(moxst::StatContext *parent,
                                                    bool                createSubcontext,
                                                    std::string_view    poolName)
{
    if (!parent) {
        return;
    }
    kyrs::HighResolutionTimer::calibrate();
    if (createSubcontext) {
        d_ownedStatContext = parent->addSubcontext(
                                moxst::StatContextConfiguration(poolName, d_allocator_p));
        // Either way d_poolStatContext_p is the pointer to use; only a subcontext made here is
        // also owned.
        d_poolStatContext_p = d_ownedStatContext.get();
    }
    else {
        d_poolStatContext_p = parent;
    }
}

void MultiFixedQueueThreadPool_Base::closeStatistics()
{
    // Cleared first, as it may point into the context released next.
    d_poolStatContext_p = nullptr;
    d_ownedStatContext.reset();
}

void MultiFixedQueueThreadPool_Base::setUpQueue(int                       index,
                                                std::string_view          poolName,
                                                std::string_view          creatorName,
                                                kyrma::ManagedPtr<void> &&userData)
{
    QueueInfo &info = d_info[index];
    info.userData   = toShared(std::move(userData));
    if (!creatorName.empty()) {
        info.name = creatorName;
    }
    else {
        // Pool name "in" and index 2 give "in Queue 2"; without a pool name it is "Queue 2".
        info.name.clear();
        if (!poolName.empty()) {
            info.name.append(poolName).append(" ");
        }
        info.name.append("Queue ").append(std::to_string(index));
    }
    // resetQueue leaves this flag set from the previous run, and stopQueue waits on it, so a
    // restart has to clear it here.
    info.done.store(false);
    // A new queue counts as idle from the start. No lock is needed yet, since the context whose
    // callback shares this field is created below.
    info.idleSince = d_poolStatContext_p ? now() : 0;
    if (d_poolStatContext_p) {
        std::atomic<int> *lock      = &info.statLock;
        std::int64_t     *idleSince = &info.idleSince;
        moxst::StatContextConfiguration config(info.name, d_allocator_p);
        config.preSnapshotCallback([lock, idleSince](moxst::StatContext *context) {
            accountIdle(lock, idleSince, context, now());
        });
        info.statContext = d_poolStatContext_p->addSubcontext(config);
    }
}

void MultiFixedQueueThreadPool_Base::resetQueue(int index)
{
    QueueInfo &info = d_info[index];
    info.userData.reset();
    // The category contexts are children of statContext and are let go before it.
    info.categoryStatContexts.clear();
    info.statContext.reset();
    info.idleSince = 0;
    info.threadHandle.reset();
    info.threadId.reset();
    info.jobQueueId = 0;
    info.pendingJobs.store(0);
    // Back to "answered", so that the first tick after a restart sends a probe.
    info.monitorState.store(1);
}

int MultiFixedQueueThreadPool_Base::addStatContext(std::string_view name)
{
    // Queue 0 speaks for all: queues have contexts exactly when the pool does.
    if (d_info.empty() || !d_info[0].statContext) {
        return -1;
    }
    for (QueueInfo &info : d_info) {
        if (info.statContext) {
            info.categoryStatContexts.push_back(toShared(info.statContext->addSubcontext(
                               moxst::StatContextConfiguration(name, d_allocator_p))));
        }
    }
    // Every queue appends its child at the same position, so one index serves them all; the first
    // call after a start returns 0.
    return static_cast<int>(d_info[0].categoryStatContexts.size()) - 1;
}

void MultiFixedQueueThreadPool_Base::countQueued(moxst::StatContext *context, int delta)
{
    context->adjustValue(0, delta);
}

// The returned time is where waiting ends and processing begins. An event queued at 1000, dequeued
// at 1400 and finished at 1900 reports a wait of 400 and, through countProcessed, a duration of
// 500.
std::int64_t MultiFixedQueueThreadPool_Base::countDequeued(moxst::StatContext *context,
                                                           std::int64_t        enqueueTime)
{
    const std::int64_t start = now();
    context->reportValue(1, start - enqueueTime);
    context->adjustValue(0, -1);
    return start;
}

void MultiFixedQueueThreadPool_Base::countProcessed(moxst::StatContext *context,
                                                    std::int64_t        start)
{
    context->reportValue(2, now() - start);
}

void MultiFixedQueueThreadPool_Base::idleBegins(int index)
{
    QueueInfo &info = d_info[index];
    SpinGuard  guard(&info.statLock);
    info.idleSince = now();
}

void MultiFixedQueueThreadPool_Base::idleEnds(int index)
{
    QueueInfo         &info = d_info[index];
    const std::int64_t end  = now();
    SpinGuard          guard(&info.statLock);
    // The drain calls this for every element it takes, so an element that follows another without
    // a gap finds zero here and reports nothing.
    if (info.idleSince > 0) {
        info.statContext->reportValue(3, end - info.idleSince);
        info.idleSince = 0;
    }
}

void MultiFixedQueueThreadPool_Base::setMonitor(const kyrs::TimeInterval &interval,
                                                std::string_view          prefix)
{
    d_monitorInterval = interval;
    d_monitorLogPrefix.assign(prefix);
}

bool MultiFixedQueueThreadPool_Base::monitorProbeDue(int index)
{
    QueueInfo &info     = d_info[index];
    int        expected = 1;
    // On failure the exchange loads the actual state into `expected`. For a stuck queue, the first
    // tick goes from 1 to 0 and sends a probe, the second finds 0 and logs, and later ones find 2
    // and stay silent.
    if (info.monitorState.compare_exchange_strong(expected, 0)) {
        return true;
    }
    if (expected == 0) {
        // The period, cut to whole microseconds, as the statistics print it.
        const std::int64_t ns = (d_monitorInterval.seconds() * 1000000
                                 + d_monitorInterval.nanoseconds() / 1000)
                              * 1000;
        std::ostringstream period;
        moxst::StatValuePrinter::printTimeInterval(period, ns, 2);
        const std::string text = period.str();
        KIVL_LOGF_ERROR("%.*s Queue '%.*s' hasn't processed an event enqueued %s ago.",
                        static_cast<int>(d_monitorLogPrefix.size()),
                        d_monitorLogPrefix.data(), static_cast<int>(info.name.size()),
                        info.name.data(), text.c_str());
        // An exchange rather than a store: if the probe came out during the logging, the state is
        // already 1 and must stay so. A 2 written over it would wait for an answer that had
        // already come, and no further probe would be sent.
        info.monitorState.compare_exchange_strong(expected, 2);
    }
    return false;
}

void MultiFixedQueueThreadPool_Base::monitorProbeRefused(int index, int rc)
{
    QueueInfo &info = d_info[index];
    KIVL_LOGF_ERROR("%.*s Couldn't enqueue monitor event on queue '%.*s'.  Ret: %d",
                    static_cast<int>(d_monitorLogPrefix.size()), d_monitorLogPrefix.data(),
                    static_cast<int>(info.name.size()), info.name.data(), rc);
    // The probe never entered the queue, so nothing would answer it; left at 0, the state would be
    // logged as a stall on the next tick.
    info.monitorState.store(1);
}

void MultiFixedQueueThreadPool_Base::monitorProbeAnswered(int index)
{
    QueueInfo &info = d_info[index];
    // The previous state decides: 2 means a stall was logged and its end is worth a line, while 0
    // is a probe answered in time.
    if (info.monitorState.exchange(1) == 2) {
        KIVL_LOGF_INFO("Queue '%.*s' is back to work", static_cast<int>(info.name.size()),
                       info.name.data());
    }
}

void MultiFixedQueueThreadPool_Base::logBadQueueIndex(int index) const
{
    // Only the number can be printed, since an index outside the range has no entry in d_info.
    KIVL_LOGF_ERROR("Refused an event for queue %d of a pool of %d queues", index,
                    numQueues());
}

void MultiFixedQueueThreadPool_Base::logJobRefused(int index) const
{
    // Called while start is failing, before the queues are torn down and resetQueue runs.
    KIVL_LOGF_ERROR("The thread pool refused the job of queue '%.*s'",
                    static_cast<int>(d_info[index].name.size()), d_info[index].name.data());
}

void MultiFixedQueueThreadPool_Base::logPushFailed(int index) const
{
    // For an event queued with enqueueEvent this record is the only sign of the failed push: the
    // event returns to the pool and the call still yields 0.
    KIVL_LOGF_ERROR("Couldn't push an event on the disabled queue '%.*s'",
                    static_cast<int>(d_info[index].name.size()), d_info[index].name.data());
}

}  // namespace moxd
