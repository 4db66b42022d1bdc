#ifndef INCLUDED_MOXD_MULTIFIXEDQUEUETHREADPOOL
#define INCLUDED_MOXD_MULTIFIXEDQUEUETHREADPOOL

// A fixed number of bounded queues of pooled events, each drained by at most
// one thread at a time: events put into one queue are processed in the order
// they were queued, different queues in parallel.  Producers take an event
// with `getEvent`, fill its `context`, and enqueue it on one queue (usually
// chosen by hashing a key) or on all of them (a broadcast).  The single
// `processingCallback` of the configuration sees every event on the thread
// that drains its queue.
//
// Three ways of draining: dedicated (one long-running job per queue on the
// configured `kemmt::ThreadPool`), shared (jobs on one serial queue per fixed
// queue of a `kemmt::MultiQueueThreadPool` over that thread pool), and inline
// (no thread pool: a producer drains a queue itself when the event asks for
// it with `processInline`, and `stop` drains what is left).  A dedicated
// thread whose queue ran empty may keep looking for a while
// (`spinBeforeWait`) before it sleeps.  A dedicated or shared drain takes
// the events already written at its queue's front in one reservation (up to
// 16, counted out of a monitored queue at once) and hands them out one by
// one; an inline drain takes one at a time.  With `runEndNotification` the
// callback also hears when a drain has handed out all it took.  A queue's
// draining thread may hand itself a token instead of an event
// (`enqueueOwnCall`), called back in the queue's order.  A producer may
// put a payload of its own in a queue's slot instead of an event
// (`enqueuePayload`): nothing taken from the event pool, and the
// configuration's `payloadCallback` called directly in the queue's order.
//
// Optional services: per-queue statistics under a table `moxst::StatContext`
// whose first four values are, by position, the events in the queue, the
// time from enqueue to dequeue, the callback's duration and the time the
// queue spent empty (nanoseconds); a stall monitor that sends a probe
// through every queue each `monitorInterval` on the configured event
// scheduler and logs a queue whose probe did not come out within one period;
// delivery at an event's `releaseTime` through that scheduler; and a
// per-event `moxu::AtomicValidator` that suppresses the callbacks of events
// whose owner has gone away.  A CONTEXT with a `prefetch() const` member is
// asked, while its queue's thread works a few events before it, to bring
// what it points to into that core's cache (a hint).
//
// QUEUE is a queue template over the item type: `moxd::MonitoredFixedQueue`
// (whose fill-level bookkeeping is then kept) or `kemcc::FixedQueue`.  The
// configured `queueCreator` makes each queue at `start`, allocated from the
// allocator it is given (`newQueue` does that); `stop` destroys it there.
//
// Thread safety: `enqueueEvent` and `getEvent` from any thread; `start`,
// `stop` and `addStatContext` from one controlling thread.  The callback must
// not block forever (in dedicated mode it holds its queue's only thread) and
// must not call `stop`.  No allocation per event on the immediate path.
//
//   Config config(4, onEvent, makeQueue);
//   config.threadPool = &threads;
//   moxd::MultiFixedQueueThreadPool<moxd::MonitoredFixedQueue, Ctx> pool(config);
//   pool.start();
//   auto event = pool.getEvent();  event->context.key = k;
//   pool.enqueueEvent(std::move(event), hash(k) % 4);

#include <moxd_monitoredfixedqueue.h>

#include <kemcc_inprogresscounter.h>
#include <kemcc_objectpool.h>
#include <kemmt_eventscheduler.h>
#include <kemmt_multiqueuethreadpool.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_mutex.h>
#include <kyrmt_semaphore.h>
#include <kyrmt_threadutil.h>
#include <kyrs_highresolutiontimer.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>
#include <moxu_atomicvalidator.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kemmt {
class ThreadPool;
}
namespace moxst {
class StatContext;
}

namespace moxd {

// What a queue creator gives back besides the queue: the object that every
// callback of that queue receives as `userData` (kept per queue until
// `stop`), and the queue's name (empty: the default name).
struct MultiFixedQueueThreadPool_QueueCreatorRet {
    explicit MultiFixedQueueThreadPool_QueueCreatorRet(
                                       kyrma::Allocator *allocator = nullptr)
    : name(kyrma::DefaultAllocator::orDefault(allocator))
    {}

    kyrma::ManagedPtr<void> userData;
    std::pmr::string        name;
};

// A pooled event.  `context` is built once per pooled object by the
// configuration's `contextCreator` and reset by its `contextResetter`
// whenever the event goes back to the pool.
template <template <class> class QUEUE, class CONTEXT>
class MultiFixedQueueThreadPoolEvent {
  public:
    enum Type {
        e_REGULAR    = 0,
        e_PROCESSED  = 1,   // all its queues have processed it
        e_QUEUE_EMPTY = 2,  // the pool's own event: a queue was found empty
        e_RUN_END    = 3    // the pool's own event: a drain has no event in hand
    };

    MultiFixedQueueThreadPoolEvent() {}
    MultiFixedQueueThreadPoolEvent(const MultiFixedQueueThreadPoolEvent &) = delete;
    MultiFixedQueueThreadPoolEvent &
    operator=(const MultiFixedQueueThreadPoolEvent &) = delete;
    ~MultiFixedQueueThreadPoolEvent() { context.~CONTEXT(); }

    // Ordered by size, so that these fill 48 bytes rather than 64: with the
    // pool's slot header an event of two context lines takes three lines.
    int                                    type = e_REGULAR;
    std::atomic<int>                       pendingQueues{0};
    kyrs::TimeInterval                     releaseTime;   // absolute; zero: now
    std::shared_ptr<moxu::AtomicValidator> validator;
    int                                    statIndex = -1;
    bool                                   processInline = false;
    bool                                   broadcast = false;

    // Built in place by the context creator, after the rest of the event.
    union {
        CONTEXT context;
    };
};

template <template <class> class QUEUE, class CONTEXT>
class MultiFixedQueueThreadPoolConfig {
  public:
    typedef MultiFixedQueueThreadPoolEvent<QUEUE, CONTEXT> Event;

    // The element of every queue, 16 bytes: a full queue holds tens of
    // thousands, whose bytes count once they leave the caches.  A stop item
    // has a null event; a stall-monitor probe a null event and, as its
    // enqueue time, a value no timer reading takes.
    struct QueueItem {
        static constexpr std::int64_t k_MONITOR_PROBE = INT64_MIN;

        std::int64_t enqueueTime = 0;   // timer nanoseconds; 0 without statistics
        Event       *event       = nullptr;

        static QueueItem monitorProbe() { return QueueItem{k_MONITOR_PROBE, nullptr}; }
        bool isMonitorEvent() const { return !event && enqueueTime == k_MONITOR_PROBE; }

        // An own call (see `enqueueOwnCall`): its token where the time
        // would be, and as its event an address no event has.  Own calls
        // live in their drain's own batch only, never in the shared queue.
        static QueueItem ownCall(std::int64_t token) { return QueueItem{token, ownCallMark()}; }
        bool isOwnCall() const { return event == ownCallMark(); }

        // A payload (see `enqueuePayload`): its address with the low bit
        // set where the event would be, which no event, mark or null has,
        // and the producer's word where the time would be.
        static QueueItem payload(void *address, std::int64_t word)
        {
            return QueueItem{word,
                             reinterpret_cast<Event *>(reinterpret_cast<std::uintptr_t>(address)
                                                       | std::uintptr_t(1))};
        }
        bool isPayload() const
        {
            return (reinterpret_cast<std::uintptr_t>(event) & std::uintptr_t(1)) != 0;
        }
        void *payloadAddress() const
        {
            return reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(event)
                                            & ~std::uintptr_t(1));
        }
        std::int64_t payloadWord() const { return enqueueTime; }

      private:
        static Event *ownCallMark()
        {
            alignas(Event) static char s_mark;
            return reinterpret_cast<Event *>(&s_mark);
        }
    };

    typedef QUEUE<QueueItem> Queue;

    typedef std::function<void(int queueIndex, void *userData, Event *event,
                               std::int64_t enqueueTime)>
        ProcessingCallback;
    typedef std::function<void(void *address, kyrma::Allocator *allocator)>
        ContextCreator;
    typedef std::function<void(CONTEXT *context)> ContextResetter;
    typedef std::function<void(int queueIndex, void *userData, std::int64_t token)>
        OwnCallCallback;
    // A plain function, called with `payloadContext` and a run of `count`
    // payloads (at least one; `payloadAddress()` and `payloadWord()` of
    // each) that follow one another in the queue's order, to be handled in
    // that order: a payload is the hot path's hand-off, spared the function
    // object's indirection, and a run pays one call for what a drain took
    // out of its queue at once.  `deliver` false: the pool stops and the
    // payloads are only to be let go of, as an event left in a stopped
    // queue goes back to the pool without a callback.
    typedef void (*PayloadCallback)(void *context, int queueIndex, void *userData,
                                    const QueueItem *payloads, int count, bool deliver);
    typedef std::function<Queue *(MultiFixedQueueThreadPool_QueueCreatorRet *ret,
                                  int                                        queueIndex,
                                  kyrma::Allocator                          *allocator)>
        QueueCreator;

    MultiFixedQueueThreadPoolConfig(int                       numQueues,
                                    const ProcessingCallback &processingCallback,
                                    const QueueCreator       &queueCreator,
                                    kyrma::Allocator         *allocator = nullptr)
    : numQueues(numQueues)
    , processingCallback(processingCallback)
    , contextCreator(kemcc::ObjectPoolFunctors::DefaultConstruct<CONTEXT>())
    , contextResetter(&resetContext)
    , queueCreator(queueCreator)
    , name(kyrma::DefaultAllocator::orDefault(allocator))
    , monitorLogPrefix(kyrma::DefaultAllocator::orDefault(allocator))
    {}

    MultiFixedQueueThreadPoolConfig(const MultiFixedQueueThreadPoolConfig &original,
                                    kyrma::Allocator *allocator = nullptr)
    : numQueues(original.numQueues)
    , threadPool(original.threadPool)
    , eventScheduler(original.eventScheduler)
    , dedicatedThreads(original.dedicatedThreads)
    , processingCallback(original.processingCallback)
    , contextCreator(original.contextCreator)
    , contextResetter(original.contextResetter)
    , queueCreator(original.queueCreator)
    , statContext(original.statContext)
    , name(original.name, kyrma::DefaultAllocator::orDefault(allocator))
    , createStatSubcontext(original.createStatSubcontext)
    , processedNotification(original.processedNotification)
    , monitorLogPrefix(original.monitorLogPrefix,
                       kyrma::DefaultAllocator::orDefault(allocator))
    , monitorInterval(original.monitorInterval)
    , batchOwnPushes(original.batchOwnPushes)
    , spinBeforeWait(original.spinBeforeWait)
    , runEndNotification(original.runEndNotification)
    , ownCallCallback(original.ownCallCallback)
    , payloadCallback(original.payloadCallback)
    , payloadContext(original.payloadContext)
    {}

    MultiFixedQueueThreadPoolConfig &
    operator=(const MultiFixedQueueThreadPoolConfig &) = default;

    int                     numQueues;
    kemmt::ThreadPool      *threadPool     = nullptr;   // not owned
    kemmt::EventScheduler  *eventScheduler = nullptr;   // not owned
    bool                    dedicatedThreads = true;
    ProcessingCallback      processingCallback;
    ContextCreator          contextCreator;
    ContextResetter         contextResetter;
    QueueCreator            queueCreator;
    moxst::StatContext     *statContext = nullptr;      // not owned
    std::pmr::string        name;
    bool                    createStatSubcontext = true;
    int                     processedNotification = 0;  // 0 never, 1 broadcasts, 2 all
    std::pmr::string        monitorLogPrefix;
    kyrs::TimeInterval      monitorInterval;            // zero: no stall monitor
    // An event that a queue's draining thread (dedicated or shared mode)
    // queues on that same queue is kept in that thread's own batch, marked
    // to follow every element pushed so far: the order of a push at that
    // moment, without the shared queue's hand-off between threads.
    bool                    batchOwnPushes = false;
    // Nanoseconds a dedicated thread whose queue ran empty keeps looking
    // for the next event before it sleeps: an answer that comes back
    // within them costs no wake-up.  0: it sleeps at once.
    std::int64_t            spinBeforeWait = 0;
    // After the last of the events a drain took out of its queue at once
    // (or, inline, after every event) and before a drain ends, the callback
    // gets the pool's own event of type `e_RUN_END`: the moment to let go
    // of what the run's events held on to between them.
    bool                    runEndNotification = false;
    // Called on a queue's draining thread with each token that thread
    // queued on that queue by `enqueueOwnCall`, at the token's place in the
    // queue's order, as an event queued then would be processed.  Empty:
    // the pool takes no own calls.
    OwnCallCallback         ownCallCallback;
    // Called on a queue's draining thread with each payload queued by
    // `enqueuePayload`, at its place in the queue's order, and with
    // `payloadContext`.  Null: the pool takes no payloads.
    PayloadCallback         payloadCallback = nullptr;
    void                   *payloadContext  = nullptr;

    // The default `contextResetter`: the context's `reset()`, when it has
    // one.
    static void resetContext(CONTEXT *context)
    {
        if constexpr (requires { context->reset(); }) {
            context->reset();
        }
    }
};

// The part of the pool that does not depend on its parameters: per-queue
// names, statistics and idle-time bookkeeping, the stall monitor's state
// machine and records, and the start checks.
class MultiFixedQueueThreadPool_Base {
  public:
    MultiFixedQueueThreadPool_Base(const MultiFixedQueueThreadPool_Base &) = delete;
    MultiFixedQueueThreadPool_Base &
    operator=(const MultiFixedQueueThreadPool_Base &) = delete;

    // Creates, under every queue's statistics context, a child named `name`
    // and returns its index for events' `statIndex`; -1 when the queues keep
    // no statistics (or the pool is not started).
    int addStatContext(std::string_view name);

    bool isStarted() const { return d_started.load(); }
    int numQueues() const { return static_cast<int>(d_info.size()); }

    // Name of queue `index`, as set by the last `start`.
    std::string_view queueName(int index) const { return d_info[index].name; }

    // The stall monitor's state of queue `index`: 1 answered, 0 probe
    // pending, 2 stall reported.
    int monitorState(int index) const { return d_info[index].monitorState.load(); }

    // The pool's statistics context (null without statistics).
    moxst::StatContext *statContext() const { return d_poolStatContext_p; }

  protected:
    enum Mode { e_DEDICATED, e_SHARED, e_INLINE };

    struct QueueInfo {
        typedef std::pmr::polymorphic_allocator<> allocator_type;

        explicit QueueInfo(const allocator_type &allocator = {})
        : name(allocator), categoryStatContexts(allocator)
        {}

        std::pmr::string                                   name;
        std::shared_ptr<void>                              userData;
        std::atomic<bool>                                  done{false};
        // Posted by the thread pool once a dedicated thread is back in it.
        kyrmt::Semaphore                                   threadReturned;
        std::atomic<int>                                   monitorState{1};
        kyrma::ManagedPtr<moxst::StatContext>              statContext;
        std::int64_t                                       idleSince = 0;
        std::atomic<int>                                   statLock{0};
        std::pmr::vector<std::shared_ptr<moxst::StatContext>> categoryStatContexts;
        std::optional<kyrmt::ThreadUtil::Handle>           threadHandle;
        std::optional<kyrmt::ThreadUtil::Id>               threadId;
        int                                                jobQueueId = 0;
        std::atomic<int>                                   pendingJobs{0};
    };

    MultiFixedQueueThreadPool_Base(int numQueues, kyrma::Allocator *allocator);
    ~MultiFixedQueueThreadPool_Base();

    // The timer's nanoseconds.
    static std::int64_t now();

    // True when `threadPool` can devote one thread to each of `numQueues`
    // queues (maximum minus busy threads).
    static bool canDedicate(kemmt::ThreadPool *threadPool, int numQueues);

    // Makes the pool's statistics context under `parent` (null: none).
    void openStatistics(moxst::StatContext *parent,
                        bool                createSubcontext,
                        std::string_view    poolName);

    // Drops the pool's statistics context.
    void closeStatistics();

    // Names queue `index` and, with statistics, gives it its context.
    void setUpQueue(int                       index,
                    std::string_view          poolName,
                    std::string_view          creatorName,
                    kyrma::ManagedPtr<void> &&userData);

    // Forgets what `setUpQueue` and the processing gave queue `index`.
    void resetQueue(int index);

    // The context an event of category `statIndex` on queue `index` is
    // counted in; null without statistics.
    moxst::StatContext *statContextFor(int index, int statIndex) const
    {
        const QueueInfo &info = d_info[index];
        if (!info.statContext) {
            return nullptr;
        }
        if (statIndex >= 0
            && statIndex < static_cast<int>(info.categoryStatContexts.size())) {
            return info.categoryStatContexts[statIndex].get();
        }
        return info.statContext.get();
    }

    // Statistics of one event: queued (value 0 by `delta`); dequeued (its
    // wait to value 1, value 0 by -1; returns now); processed (the time
    // since `start` to value 2).
    static void countQueued(moxst::StatContext *context, int delta);
    static std::int64_t countDequeued(moxst::StatContext *context,
                                      std::int64_t        enqueueTime);
    static void countProcessed(moxst::StatContext *context, std::int64_t start);

    // Idle-time bookkeeping of queue `index` (with statistics only).
    void idleBegins(int index);
    void idleEnds(int index);

    // Stall-monitor tick for queue `index`: true when a probe is to be
    // pushed now (the state went from 1 to 0); logs a stall once.
    bool monitorProbeDue(int index);

    // The probe of the tick could not be pushed (`rc`): logs it and lets
    // the next tick try again.
    void monitorProbeRefused(int index, int rc);

    // A probe came out of queue `index`.
    void monitorProbeAnswered(int index);

    // Logs an enqueue on an index outside the queues.
    void logBadQueueIndex(int index) const;

    // Logs a thread pool that refused the job of queue `index`.
    void logJobRefused(int index) const;

    // Logs a push that failed on a disabled queue.
    void logPushFailed(int index) const;

    // The pool's monitor period and log prefix, set by the derived pool.
    void setMonitor(const kyrs::TimeInterval &interval, std::string_view prefix);

    // The queue whose events the calling thread is processing, when the
    // pool batches that thread's own pushes to it (null: none).
    static inline thread_local const void *s_drainedQueue = nullptr;

    kyrma::Allocator                    *d_allocator_p;
    std::pmr::vector<QueueInfo>          d_info;
    std::atomic<bool>                    d_started{false};
    // Producers between their check of `d_started` and their push: every
    // enqueue changes it, only `stop` waits on it, so its entries take no
    // locked instruction and `stop` pays for the handshake.
    kemcc::InProgressCounter             d_enqueuesInProgress;
    kyrma::ManagedPtr<moxst::StatContext> d_ownedStatContext;
    moxst::StatContext                  *d_poolStatContext_p = nullptr;

  private:
    kyrs::TimeInterval d_monitorInterval;
    std::pmr::string   d_monitorLogPrefix;
};

// The operations the pool needs of a queue, for a monitored and a plain
// fixed queue alike.
struct MultiFixedQueueThreadPool_QueueOps {
    // The underlying fixed queue.
    template <class Q>
    static auto &fixed(Q &queue)
    {
        if constexpr (requires { queue.queue; }) {
            return queue.queue;
        }
        else {
            return queue;
        }
    }

    template <class Q>
    static void pushed(Q &queue)
    {
        if constexpr (requires { queue.pushed(); }) {
            queue.pushed();
        }
    }

    template <class Q>
    static void popped(Q &queue, unsigned int count = 1)
    {
        if constexpr (requires { queue.popped(count); }) {
            queue.popped(count);
        }
    }

    // An element the queue's draining thread keeps outside the queue: see
    // `MonitoredFixedQueueMonitor::addOwn` (counted in before the queue's
    // length is read), `ownPushed`, `dropOwn` and `ownPopped`.
    template <class Q>
    static void addOwn(Q &queue)
    {
        if constexpr (requires { queue.addOwn(); }) {
            queue.addOwn();
        }
    }

    template <class Q>
    static void ownPushed(Q &queue, int queueLength)
    {
        if constexpr (requires { queue.ownPushed(queueLength); }) {
            queue.ownPushed(queueLength);
        }
    }

    template <class Q>
    static void dropOwn(Q &queue)
    {
        if constexpr (requires { queue.dropOwn(); }) {
            queue.dropOwn();
        }
    }

    template <class Q>
    static void ownPopped(Q &queue)
    {
        if constexpr (requires { queue.ownPopped(); }) {
            queue.ownPopped();
        }
    }

    template <class Q>
    static void refused(Q &queue)
    {
        if constexpr (requires { queue.refused(); }) {
            queue.refused();
        }
    }

    // Pushes `item`, blocking while the queue is full (after a monitored
    // queue has raised its FULL state): 0, or non-zero when disabled.
    template <class Q, class ITEM>
    static int push(Q &queue, const ITEM &item)
    {
        if (queue.tryPushBack(item) == 0) {
            return 0;
        }
        if (fixed(queue).pushBack(item) != 0) {
            return -1;
        }
        pushed(queue);
        return 0;
    }
};

template <template <class> class QUEUE, class CONTEXT>
class MultiFixedQueueThreadPool : public MultiFixedQueueThreadPool_Base {
  public:
    typedef MultiFixedQueueThreadPoolConfig<QUEUE, CONTEXT> Config;
    typedef typename Config::Event                          Event;
    typedef typename Config::QueueItem                      QueueItem;
    typedef typename Config::Queue                          Queue;
    typedef kyrma::ManagedPtr<Event>                        EventPtr;

    // A stopped pool on a copy of `config`; nothing runs yet.
    explicit MultiFixedQueueThreadPool(const Config     &config,
                                       kyrma::Allocator *allocator = nullptr);

    // Stops the pool when it still runs.
    ~MultiFixedQueueThreadPool();

    // Creates the queues and starts draining them: 0, or -1 (the pool stays
    // stopped, its queues destroyed) when it already runs or when dedicated
    // threads are asked for and the thread pool cannot devote one thread to
    // every queue.
    int start();

    // Stops the stall monitor, cancels deliveries not yet released (their
    // events go back to the pool without a callback), processes what was
    // queued, and destroys the queues.  Nothing when not started.
    void stop();

    // An event from the pool; dropping the pointer returns it.
    EventPtr getEvent()
    {
        return EventPtr(d_eventPool.getObject(), this, &returnEvent);
    }

    // Queues `event` on queue `queueIndex` (0 .. numQueues-1), or on every
    // queue: 0, or -1 when the pool is not started or the index is outside
    // the queues (the event goes back to the pool).
    int enqueueEvent(EventPtr event, int queueIndex)
    {
        if (queueIndex < 0 || queueIndex >= numQueues()) {
            logBadQueueIndex(queueIndex);
            return -1;   // `event` goes back as it is dropped
        }
        return enqueue(event.release().first, queueIndex);
    }
    int enqueueEvent(EventPtr event) { return enqueue(event.release().first, -1); }

    // As `enqueueEvent`, for the pool's own workers, which must never wait
    // on a queue they may be draining: an event is queued now or not at
    // all, and `releaseTime` is ignored.  0; -12 when a target queue was
    // full (a broadcast still reaches the queues that had room); -1 when
    // the pool is not started or the index is outside the queues.
    int tryEnqueueEvent(EventPtr event, int queueIndex)
    {
        if (queueIndex < 0 || queueIndex >= numQueues()) {
            logBadQueueIndex(queueIndex);
            return -1;
        }
        return tryDeliver(event.release().first, queueIndex);
    }
    int tryEnqueueEvent(EventPtr event) { return tryDeliver(event.release().first, -1); }

    // From the thread draining queue `queueIndex` with its own pushes
    // batched (`batchOwnPushes`): queues `token` for `ownCallCallback`,
    // after every element pushed so far, as `enqueueEvent` would queue an
    // event there (counted in the queue's fill level and capacity alike),
    // but without an event: nothing taken from the pool, no context filled
    // and reset, no processing callback.  For what a queue hands itself,
    // whose data the caller keeps.  0; 1 when the call cannot be taken (not
    // that thread, no callback, or the queue keeps statistics): queue an
    // event instead; -1 when the pool is not started or the queue refuses
    // pushes (the token is never called back).
    int enqueueOwnCall(int queueIndex, std::int64_t token);

    // Queues `payload` (an address aligned to at least two bytes) with
    // `word` on queue `queueIndex` in a slot of its own, in the order an
    // event queued now would take, waiting for room as `enqueueEvent` does;
    // `payloadCallback` gets both on the queue's draining thread instead of
    // an event.  For a producer whose events would carry one record and no
    // release time, validator or statistics.  0: queued, the pool hands the
    // payload to the callback (also when it stops); 1: not taken, nothing
    // logged (no callback, an index outside the queues, or the queue keeps
    // statistics): queue an event instead; -1: refused (the pool is not
    // started, or the push failed, logged as for an event): the caller
    // keeps the payload.  `drainInline` as an event's `processInline`.
    int enqueuePayload(int queueIndex, void *payload, std::int64_t word, bool drainInline);

    // The stall monitor's tick: one probe through every queue that answered
    // the last one, one error for a queue that did not.
    void monitorQueues();

    // Allocates a queue from `allocator` the way `stop` destroys it.  The
    // queues keep their indexes on lines of their own (`alignas(64)`), more
    // than a plain block's alignment: the block is asked for with the
    // queue's.
    template <class... ARGS>
    static Queue *newQueue(kyrma::Allocator *allocator, ARGS &&...arguments)
    {
        std::pmr::memory_resource *a = kyrma::DefaultAllocator::orDefault(allocator);
        void *memory = a->allocate(sizeof(Queue), alignof(Queue));
        try {
            return ::new (memory) Queue(std::forward<ARGS>(arguments)...);
        }
        catch (...) {
            a->deallocate(memory, sizeof(Queue), alignof(Queue));
            throw;
        }
    }

    // Destroys `queue`, made by `newQueue` from `allocator`.
    static void deleteQueue(kyrma::Allocator *allocator, Queue *queue)
    {
        std::pmr::memory_resource *a = kyrma::DefaultAllocator::orDefault(allocator);
        queue->~Queue();
        a->deallocate(queue, sizeof(Queue), alignof(Queue));
    }

    // Events made so far, and free in the pool.
    int numEvents() const { return d_eventPool.numObjects(); }
    int numAvailableEvents() const { return d_eventPool.numAvailableObjects(); }

  private:
    typedef MultiFixedQueueThreadPool_QueueOps Ops;

    struct EventResetter {
        MultiFixedQueueThreadPool *d_pool_p;
        void operator()(Event *event) const { d_pool_p->resetEvent(event); }
    };

    typedef kemcc::ObjectPool<Event, kemcc::ObjectPoolFunctors::DefaultCreator,
                              EventResetter>
        EventPool;

    struct Delivery {
        kemmt::EventScheduler::Handle handle;
        Event                        *event;
    };

    // An element a queue's draining thread queued itself, to be taken once
    // `after` elements have come out of the shared queue.
    struct OwnItem {
        std::uint64_t after;
        QueueItem     item;
    };

    // What only a queue's one draining thread at a time touches: the
    // elements it queued itself, in order from `head` on (see
    // `batchOwnPushes`); the elements it took from the shared queue in one
    // reservation and has not handed out yet, in order from `takenHead` to
    // `takenEnd`; and the count of shared elements handed out.  On a line
    // of its own, apart from the other queues' drains.
    struct alignas(64) OwnBatch {
        static constexpr int k_TAKE = 16;

        explicit OwnBatch(kyrma::Allocator *allocator)
        : items(allocator)
        {}

        int taken() const { return takenEnd - takenHead; }
        // Whether an own element waits and its place in the queue's order
        // has come: it goes before any further shared element.
        bool ownDue() const { return head != items.size() && items[head].after <= sharedPops; }

        std::pmr::vector<OwnItem> items;
        std::size_t               head       = 0;
        std::uint64_t             sharedPops = 0;
        int                       takenHead  = 0;
        int                       takenEnd   = 0;
        QueueItem                 takenItems[k_TAKE];
    };

    // Brings into this core's cache, while an event is processed, the
    // event a few places behind it in the shared queue, and what the
    // context of a nearer one points to (a CONTEXT with `prefetch() const`
    // says): when a queue runs behind, its events were written long ago (or
    // on another core) and would otherwise be waited for one after the
    // other.  A queue found short is looked at again only some elements
    // later, so that a consumer keeping pace with its producers does not
    // keep reading the cells they are writing.
    class LookAhead {
      public:
        explicit LookAhead(bool enabled)
        : d_wait(enabled ? 0 : -1)
        {}

        // `peek(d)` is the element `d` places behind the next one to come,
        // when it is written, else null.
        template <class PEEK>
        void prefetch(const PEEK &peek)
        {
            if (d_wait != 0) {
                d_wait -= d_wait > 0;
                return;
            }
            const QueueItem *far = peek(k_DISTANCE);
            if (!far) {
                d_wait = k_BACK_OFF;
                return;
            }
            if (far->isPayload()) {
                // Its record is written again as it is let go of.
                kyrmt::ThreadUtil::prefetchForWrite(far->payloadAddress());
            }
            else if (const char *event = reinterpret_cast<const char *>(far->event)) {
                // Written again when it goes back to the pool.
                for (std::size_t at = 0; at < sizeof(Event) && at < k_LINES * 64; at += 64) {
                    kyrmt::ThreadUtil::prefetchForWrite(event + at);
                }
            }
            // Nearer, the event itself has arrived: what its context points to.
            if constexpr (requires(const CONTEXT &c) { c.prefetch(); }) {
                const QueueItem *near = peek(k_DISTANCE / 2);
                if (near && near->event && !near->isPayload()) {
                    near->event->context.prefetch();
                }
            }
        }

      private:
        static constexpr unsigned int k_DISTANCE = 4;
        static constexpr int          k_BACK_OFF = 32;
        static constexpr std::size_t  k_LINES    = 5;

        int d_wait;   // -1: never; otherwise elements until the next look
    };

    // Marks the calling thread, for its scope, as the one draining `queue`.
    class DrainingMark {
      public:
        explicit DrainingMark(const void *queue)
        : d_previous(s_drainedQueue)
        {
            s_drainedQueue = queue;
        }
        DrainingMark(const DrainingMark &)            = delete;
        DrainingMark &operator=(const DrainingMark &) = delete;
        ~DrainingMark() { s_drainedQueue = d_previous; }

      private:
        const void *d_previous;
    };

    static void returnEvent(void *event, void *pool)
    {
        static_cast<MultiFixedQueueThreadPool *>(pool)->releaseEvent(
                                                   static_cast<Event *>(event));
    }

    void buildEvent(void *address, kyrma::Allocator *allocator)
    {
        Event *event = ::new (address) Event();
        d_config.contextCreator(&event->context, allocator);
    }

    // Whether `resetter` is the configuration's default, which the pool
    // then calls directly rather than through the function object.
    static bool isDefaultResetter(const typename Config::ContextResetter &resetter)
    {
        typedef void (*Function)(CONTEXT *);
        const Function *target = resetter.template target<Function>();
        return target && *target == &Config::resetContext;
    }

    void resetEvent(Event *event)
    {
        event->releaseTime   = kyrs::TimeInterval();
        event->type          = Event::e_REGULAR;
        if (d_defaultResetter) {
            Config::resetContext(&event->context);
        }
        else {
            d_config.contextResetter(&event->context);
        }
        event->processInline = false;
        event->validator.reset();
        event->statIndex     = -1;
    }

    void releaseEvent(Event *event) { d_eventPool.releaseObject(event); }

    // One queue of `event` is done with it; the last one returns it.
    void queueDone(Event *event)
    {
        if (event->pendingQueues.fetch_sub(1) == 1) {
            releaseEvent(event);
        }
    }

    // An enqueue counted in progress while it lives, so that `stop` waits
    // for it: it ends by a return or by a throw (no memory for a queue's
    // own pushes), whose count left behind kept `stop` waiting for good.
    class EnqueueInProgress {
      public:
        explicit EnqueueInProgress(kemcc::InProgressCounter *counter)
        : d_counter_p(counter), d_slot(counter->enter())
        {}
        EnqueueInProgress(const EnqueueInProgress &)            = delete;
        EnqueueInProgress &operator=(const EnqueueInProgress &) = delete;
        ~EnqueueInProgress() { d_counter_p->leave(d_slot); }

      private:
        kemcc::InProgressCounter *d_counter_p;
        int                       d_slot;
    };

    // The `count` queues of a broadcast from the one whose push threw on
    // never see `event`: each is done with it.
    [[gnu::cold]] void missedQueues(Event *event, int count)
    {
        for (int i = 0; i < count; ++i) {
            queueDone(event);
        }
    }

    int enqueue(Event *event, int queueIndex);
    int deliver(Event *event, int queueIndex);
    int tryDeliver(Event *event, int queueIndex);
    bool tryPushEvent(int queueIndex, Event *event, bool drainInline);
    void scheduleDelivery(Event *event, int queueIndex);
    void cancelDeliveries();
    void pushEvent(int queueIndex, Event *event, bool drainInline);

    // Pushes `item` on queue `queueIndex` and wakes its drain: 0, or
    // non-zero (logged) when the queue refuses it.
    int pushItem(int queueIndex, const QueueItem &item, moxst::StatContext *stats,
                 bool drainInline);

    // Whether the calling thread drains queue `queueIndex` with its own
    // pushes batched.
    bool isOwnQueue(int queueIndex) const
    {
        return s_drainedQueue != nullptr && s_drainedQueue == d_queues[queueIndex];
    }

    // Queues `item` on the queue the calling thread drains, after the
    // elements pushed so far: 0; 1 when the queue holds its capacity (the
    // state goes to FULL, and with `overFull` the item is queued all the
    // same, since waiting for room would wait for this thread); -1 when
    // pushing is disabled.
    int pushOwn(int queueIndex, const QueueItem &item, bool overFull);

    // The next element of queue `queueIndex` for its draining thread,
    // counted out of the queue: 0, or 1 when the queue is empty.
    int popNext(int queueIndex, QueueItem *item);

    // The next of the shared elements that `batch`, the drain of `queue`,
    // took out and has not handed out yet; when there is none, first takes
    // what the shared queue holds at its front, at most `limit` elements
    // (and counts them out): 0, or 1 when the shared queue is empty.
    int takeShared(Queue &queue, OwnBatch &batch, std::uint64_t limit, QueueItem *item);

    // The shared element `distance` places behind the next one that the
    // drain of queue `queueIndex` hands out, when it is written, else null.
    const QueueItem *peekShared(int queueIndex, unsigned int distance) const;

    // With `spinBeforeWait`, looks for the next event of the dedicated
    // queue `queueIndex` that long: true when it took one into `*item`.
    bool spinForNext(int queueIndex, QueueItem *item);

    // Starts the drain of queue `queueIndex` when its mode needs that (a
    // dedicated thread waits in its pop).
    void wake(int queueIndex, bool drainInline)
    {
        if (d_mode != e_DEDICATED) {
            startDrain(queueIndex, drainInline);
        }
    }
    void startDrain(int queueIndex, bool drainInline);

    // Gives the core away now and then while `queueIndex` holds many
    // events (see the definition).
    void yieldWhenFarAhead(int queueIndex);
    void processQueue(int queueIndex, Mode mode);

    // With `runEndNotification`, tells the callback of queue `queueIndex`
    // that its run has ended, when the drain has nothing taken in hand or
    // `drainEnds`.
    void endRun(int queueIndex, bool drainEnds);
    void processEvent(int queueIndex, const QueueItem &item);

    // Hands `item`, a payload of queue `queueIndex`, to the payload
    // callback with the payloads that follow it among the elements the
    // drain took out at once, up to the next element of another kind or
    // the next own element due: in one run, or one by one when the drain
    // batches its own pushes (a push from the callback then counts the
    // queue's elements exactly as between two events).
    void processPayloads(int queueIndex, QueueItem item, LookAhead &ahead);
    void stopQueue(int queueIndex, Mode mode);
    void destroyQueues(int count);

    Config                                         d_config;
    bool                                           d_defaultResetter;
    Mode                                           d_mode;
    EventPool                                      d_eventPool;
    std::unique_ptr<Event, void (*)(Event *)>      d_emptyEvent;
    std::unique_ptr<Event, void (*)(Event *)>      d_runEndEvent;
    std::pmr::vector<Queue *>                      d_queues;
    std::pmr::vector<OwnBatch>                     d_batches;
    std::unique_ptr<kemmt::MultiQueueThreadPool>   d_multiQueuePool;
    kemmt::EventScheduler::RecurringHandle         d_monitorHandle;
    kyrmt::Mutex                                   d_deliveryMutex;
    std::uint64_t                                  d_nextDelivery = 0;
    std::pmr::map<std::uint64_t, Delivery>         d_deliveries;
};

// ---------------------------------------------------------------------------

template <template <class> class QUEUE, class CONTEXT>
MultiFixedQueueThreadPool<QUEUE, CONTEXT>::MultiFixedQueueThreadPool(
                                                 const Config     &config,
                                                 kyrma::Allocator *allocator)
: MultiFixedQueueThreadPool_Base(config.numQueues, allocator)
, d_config(config, d_allocator_p)
, d_defaultResetter(isDefaultResetter(d_config.contextResetter))
, d_mode(config.threadPool == nullptr ? e_INLINE
         : config.dedicatedThreads    ? e_DEDICATED
                                      : e_SHARED)
, d_eventPool(
      [this](void *address, kyrma::Allocator *a) { buildEvent(address, a); },
      EventResetter{this}, -1, d_allocator_p)
, d_emptyEvent(nullptr, [](Event *event) { delete event; })
, d_runEndEvent(nullptr, [](Event *event) { delete event; })
, d_queues(static_cast<std::size_t>(config.numQueues), nullptr, d_allocator_p)
, d_batches(d_allocator_p)
, d_deliveries(d_allocator_p)
{
    d_batches.reserve(static_cast<std::size_t>(config.numQueues));
    for (int i = 0; i < config.numQueues; ++i) {
        d_batches.emplace_back(d_allocator_p);
    }
    if (!d_config.threadPool) {
        d_config.dedicatedThreads = false;
    }
    setMonitor(d_config.monitorInterval, d_config.monitorLogPrefix);
    // The pool's own events, made once and handed to the callback as they
    // are.
    const auto ownEvent = [this](typename Event::Type type) {
        std::unique_ptr<Event> event(new Event());
        d_config.contextCreator(&event->context, d_allocator_p);
        event->type = type;
        return event.release();
    };
    d_emptyEvent.reset(ownEvent(Event::e_QUEUE_EMPTY));
    d_runEndEvent.reset(ownEvent(Event::e_RUN_END));
}

template <template <class> class QUEUE, class CONTEXT>
MultiFixedQueueThreadPool<QUEUE, CONTEXT>::~MultiFixedQueueThreadPool()
{
    // A running pool's threads, deliveries and monitor all point back here.
    stop();
}

template <template <class> class QUEUE, class CONTEXT>
int MultiFixedQueueThreadPool<QUEUE, CONTEXT>::start()
{
    if (d_started.load()) {
        return -1;
    }
    openStatistics(d_config.statContext, d_config.createStatSubcontext,
                   d_config.name);
    const int n = numQueues();
    for (int i = 0; i < n; ++i) {
        MultiFixedQueueThreadPool_QueueCreatorRet ret(d_allocator_p);
        try {
            d_queues[i] = d_config.queueCreator(&ret, i, d_allocator_p);
        }
        catch (...) {
            destroyQueues(i);
            closeStatistics();
            throw;
        }
        setUpQueue(i, d_config.name, ret.name, std::move(ret.userData));
    }

    if (d_mode == e_DEDICATED) {
        if (!canDedicate(d_config.threadPool, n)) {
            destroyQueues(n);
            closeStatistics();
            return -1;
        }
        for (int i = 0; i < n; ++i) {
            if (d_config.threadPool->enqueueJob(
                          [this, i] { processQueue(i, e_DEDICATED); }) != 0) {
                // The queues that got their thread stop as usual; the others
                // are drained where they are.
                logJobRefused(i);
                for (int j = 0; j < n; ++j) {
                    stopQueue(j, j < i ? e_DEDICATED : e_INLINE);
                }
                closeStatistics();
                return -1;
            }
        }
    }
    else if (d_mode == e_SHARED) {
        d_multiQueuePool.reset(
                 new kemmt::MultiQueueThreadPool(d_config.threadPool, d_allocator_p));
        d_multiQueuePool->start();
        for (int i = 0; i < n; ++i) {
            d_info[i].jobQueueId = d_multiQueuePool->createQueue();
        }
    }

    if (d_config.eventScheduler && d_config.monitorInterval != kyrs::TimeInterval()) {
        // A start time of now: the first tick runs at once.
        d_config.eventScheduler->scheduleRecurringEvent(
            &d_monitorHandle, d_config.monitorInterval, [this] { monitorQueues(); },
            kyrs::SystemTime::nowRealtimeClock());
    }
    d_started.store(true);
    return 0;
}

template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::stop()
{
    if (!d_started.exchange(false)) {
        return;
    }
    if (d_config.eventScheduler) {
        d_config.eventScheduler->cancelRecurringEventAndWait(&d_monitorHandle);
    }
    // Producers between their check of `started` and their push finish first,
    // so that every scheduled delivery is known below.
    d_enqueuesInProgress.waitUntilIdle();
    cancelDeliveries();
    for (int i = 0; i < numQueues(); ++i) {
        stopQueue(i, d_mode);
    }
    if (d_multiQueuePool) {
        d_multiQueuePool->shutdown();
        d_multiQueuePool.reset();
    }
    closeStatistics();
}

template <template <class> class QUEUE, class CONTEXT>
int MultiFixedQueueThreadPool<QUEUE, CONTEXT>::enqueue(Event *event, int queueIndex)
{
    if (!d_started.load()) {
        releaseEvent(event);
        return -1;
    }
    if (event->releaseTime != kyrs::TimeInterval() && d_config.eventScheduler) {
        const EnqueueInProgress counted(&d_enqueuesInProgress);
        if (!d_started.load()) {
            releaseEvent(event);
            return -1;
        }
        try {
            scheduleDelivery(event, queueIndex);
        }
        catch (...) {
            // Not scheduled: nothing will deliver it.
            releaseEvent(event);
            throw;
        }
        return 0;
    }
    return deliver(event, queueIndex);
}

template <template <class> class QUEUE, class CONTEXT>
int MultiFixedQueueThreadPool<QUEUE, CONTEXT>::deliver(Event *event, int queueIndex)
{
    const EnqueueInProgress counted(&d_enqueuesInProgress);
    if (!d_started.load()) {
        releaseEvent(event);
        return -1;
    }
    // Read before the first push: from then on the event may be processed
    // and back in the pool.
    const bool drainInline = event->processInline;
    if (queueIndex >= 0) {
        event->pendingQueues.store(1, std::memory_order_relaxed);   // published by the push
        event->broadcast = false;
        try {
            pushEvent(queueIndex, event, drainInline);
        }
        catch (...) {
            queueDone(event);
            throw;
        }
    }
    else {
        const int n = numQueues();
        event->pendingQueues.store(n, std::memory_order_relaxed);
        event->broadcast = true;
        int i = 0;
        try {
            for (; i < n; ++i) {
                pushEvent(i, event, drainInline);
            }
        }
        catch (...) {
            missedQueues(event, n - i);
            throw;
        }
    }
    return 0;
}

template <template <class> class QUEUE, class CONTEXT>
int MultiFixedQueueThreadPool<QUEUE, CONTEXT>::tryDeliver(Event *event, int queueIndex)
{
    const EnqueueInProgress counted(&d_enqueuesInProgress);
    if (!d_started.load()) {
        releaseEvent(event);
        return -1;
    }
    const bool drainInline = event->processInline;
    bool       full        = false;
    if (queueIndex >= 0) {
        event->pendingQueues.store(1, std::memory_order_relaxed);   // published by the push
        event->broadcast = false;
        try {
            full = !tryPushEvent(queueIndex, event, drainInline);
        }
        catch (...) {
            queueDone(event);
            throw;
        }
    }
    else {
        const int n = numQueues();
        event->pendingQueues.store(n, std::memory_order_relaxed);
        event->broadcast = true;
        int i = 0;
        try {
            for (; i < n; ++i) {
                if (!tryPushEvent(i, event, drainInline)) {
                    full = true;
                }
            }
        }
        catch (...) {
            missedQueues(event, n - i);
            throw;
        }
    }
    return full ? -12 : 0;
}

template <template <class> class QUEUE, class CONTEXT>
bool MultiFixedQueueThreadPool<QUEUE, CONTEXT>::tryPushEvent(int    queueIndex,
                                                             Event *event,
                                                             bool   drainInline)
{
    moxst::StatContext *stats = statContextFor(queueIndex, event->statIndex);
    const QueueItem     item{stats ? now() : 0, event};
    const int           rc = isOwnQueue(queueIndex) ? pushOwn(queueIndex, item, false)
                                                    : d_queues[queueIndex]->tryPushBack(item);
    if (rc != 0) {
        // This queue will never see the event: account for it here.
        queueDone(event);
        return false;
    }
    if (stats) {
        countQueued(stats, 1);
    }
    wake(queueIndex, drainInline);
    return true;
}

template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::pushEvent(int    queueIndex,
                                                          Event *event,
                                                          bool   drainInline)
{
    moxst::StatContext *stats = statContextFor(queueIndex, event->statIndex);
    if (pushItem(queueIndex, QueueItem{stats ? now() : 0, event}, stats, drainInline) != 0) {
        queueDone(event);
    }
}

template <template <class> class QUEUE, class CONTEXT>
int MultiFixedQueueThreadPool<QUEUE, CONTEXT>::pushItem(int                 queueIndex,
                                                        const QueueItem    &item,
                                                        moxst::StatContext *stats,
                                                        bool                drainInline)
{
    const bool own = isOwnQueue(queueIndex);
    const int  rc  = own ? pushOwn(queueIndex, item, true) : Ops::push(*d_queues[queueIndex], item);
    if (rc != 0) {
        logPushFailed(queueIndex);
        return rc;
    }
    if (stats) {
        countQueued(stats, 1);
    }
    wake(queueIndex, drainInline);
    if (d_mode != e_INLINE && !own) {
        yieldWhenFarAhead(queueIndex);
    }
    return 0;
}

template <template <class> class QUEUE, class CONTEXT>
int MultiFixedQueueThreadPool<QUEUE, CONTEXT>::enqueuePayload(int          queueIndex,
                                                              void        *payload,
                                                              std::int64_t word,
                                                              bool         drainInline)
{
    // Queues keep statistics exactly when the pool does.
    if (!d_config.payloadCallback || queueIndex < 0
        || queueIndex >= static_cast<int>(d_queues.size()) || d_poolStatContext_p) {
        return 1;
    }
    // As `deliver`: a push that saw the pool started comes before `stop`'s
    // stop item, so `stop` hands the payload over.
    const EnqueueInProgress counted(&d_enqueuesInProgress);
    int                     rc = -1;
    if (d_started.load()) {
        rc = pushItem(queueIndex, QueueItem::payload(payload, word), nullptr, drainInline) == 0
                 ? 0
                 : -1;
    }
    return rc;
}

template <template <class> class QUEUE, class CONTEXT>
int MultiFixedQueueThreadPool<QUEUE, CONTEXT>::pushOwn(int              queueIndex,
                                                       const QueueItem &item,
                                                       bool             overFull)
{
    Queue &queue = *d_queues[queueIndex];
    auto  &fixed = Ops::fixed(queue);
    // Counted in before the length is read: a producer's push that brings
    // the queue to a watermark with this item is then seen by one of the two.
    Ops::addOwn(queue);
    const int length = fixed.lengthWhenEnabled();
    if (length < 0) {
        // Counted in for a moment: only a push that landed before the
        // disable can see it, one too many, and can only raise; no pop
        // checks the fall meanwhile, this thread being the only consumer.
        Ops::dropOwn(queue);
        return -1;
    }
    // This thread is the only consumer, so the shared length counts exactly
    // the cells producers have reserved so far: the item goes after those,
    // where a push now would put it, without touching a cell.
    // Those it has taken out and not handed out yet come before the item too.
    OwnBatch           &batch  = d_batches[queueIndex];
    const std::uint64_t shared = static_cast<std::uint64_t>(length + batch.taken());
    if (shared + (batch.items.size() - batch.head)
        >= static_cast<std::uint64_t>(fixed.capacity())) {
        Ops::refused(queue);
        if (!overFull) {
            // FULL is raised first: the moment this item is counted in
            // can raise no state.
            Ops::dropOwn(queue);
            return 1;
        }
    }
    try {
        batch.items.push_back({batch.sharedPops + shared, item});
    }
    catch (...) {
        Ops::dropOwn(queue);
        throw;
    }
    Ops::ownPushed(queue, length);
    return 0;
}

template <template <class> class QUEUE, class CONTEXT>
int MultiFixedQueueThreadPool<QUEUE, CONTEXT>::enqueueOwnCall(int queueIndex, std::int64_t token)
{
    if (!d_config.ownCallCallback || queueIndex < 0 || queueIndex >= numQueues()
        || !isOwnQueue(queueIndex) || d_info[queueIndex].statContext) {
        return 1;
    }
    // As `deliver`: a push that saw the pool started comes before `stop`'s
    // stop item.
    const EnqueueInProgress counted(&d_enqueuesInProgress);
    int                     rc = -1;
    if (d_started.load()) {
        rc = pushOwn(queueIndex, QueueItem::ownCall(token), true);
        if (rc != 0) {
            logPushFailed(queueIndex);
        }
        else {
            wake(queueIndex, false);
        }
    }
    return rc == 0 ? 0 : -1;
}

template <template <class> class QUEUE, class CONTEXT>
int MultiFixedQueueThreadPool<QUEUE, CONTEXT>::popNext(int queueIndex, QueueItem *item)
{
    Queue &queue = *d_queues[queueIndex];
    if (d_mode == e_INLINE) {
        // Inline drains may run on several producers at once: no drain
        // state of the queue is theirs alone.
        if (Ops::fixed(queue).tryPopFront(item) != 0) {
            return 1;
        }
        Ops::popped(queue);
        return 0;
    }
    OwnBatch &batch = d_batches[queueIndex];
    const bool own  = batch.head != batch.items.size();
    if (!batch.ownDue()) {
        // Shared elements are taken only up to the next own one.
        const std::uint64_t limit = own ? batch.items[batch.head].after - batch.sharedPops
                                        : std::uint64_t(OwnBatch::k_TAKE);
        if (takeShared(queue, batch, limit, item) == 0) {
            ++batch.sharedPops;
            return 0;
        }
        if (!own) {
            return 1;
        }
    }
    *item = batch.items[batch.head++].item;
    Ops::ownPopped(queue);
    if (batch.head == batch.items.size()) {
        batch.items.clear();
        batch.head = 0;
    }
    return 0;
}

template <template <class> class QUEUE, class CONTEXT>
int MultiFixedQueueThreadPool<QUEUE, CONTEXT>::takeShared(Queue        &queue,
                                                          OwnBatch     &batch,
                                                          std::uint64_t limit,
                                                          QueueItem    *item)
{
    if (batch.takenHead == batch.takenEnd) {
        // One reservation and one count for a run of elements, rather than
        // one of each for every element.
        const int most = limit < std::uint64_t(OwnBatch::k_TAKE) ? static_cast<int>(limit)
                                                                 : OwnBatch::k_TAKE;
        const int count = Ops::fixed(queue).tryPopFrontBatch(batch.takenItems, most);
        if (count == 0) {
            return 1;
        }
        Ops::popped(queue, static_cast<unsigned int>(count));
        batch.takenHead = 0;
        batch.takenEnd  = count;
    }
    *item = batch.takenItems[batch.takenHead++];
    return 0;
}

template <template <class> class QUEUE, class CONTEXT>
auto MultiFixedQueueThreadPool<QUEUE, CONTEXT>::peekShared(int          queueIndex,
                                                           unsigned int distance) const
    -> const QueueItem *
{
    const OwnBatch &batch = d_batches[queueIndex];
    const unsigned  taken = static_cast<unsigned>(batch.taken());
    if (distance < taken) {
        return &batch.takenItems[batch.takenHead + static_cast<int>(distance)];
    }
    return Ops::fixed(*d_queues[queueIndex]).peek(distance - taken);
}

template <template <class> class QUEUE, class CONTEXT>
bool MultiFixedQueueThreadPool<QUEUE, CONTEXT>::spinForNext(int queueIndex, QueueItem *item)
{
    const std::int64_t budget = d_config.spinBeforeWait;
    if (budget <= 0) {
        return false;
    }
    const std::int64_t end = kyrs::HighResolutionTimer::nanoseconds() + budget;
    const auto        &fixed = Ops::fixed(*d_queues[queueIndex]);
    for (;;) {
        // Only reads until an element is there: a producer then keeps the
        // queue's indexes in its cache while it pushes.
        for (int i = 0; i < 16; ++i) {
            if (fixed.length() > 0 && popNext(queueIndex, item) == 0) {
                return true;
            }
            for (int k = 0; k < 4; ++k) {
                kyrmt::ThreadUtil::pause();
            }
        }
        if (kyrs::HighResolutionTimer::nanoseconds() >= end) {
            return false;
        }
    }
}

template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::startDrain(int queueIndex, bool drainInline)
{
    QueueInfo &info = d_info[queueIndex];
    switch (d_mode) {
    case e_SHARED:
        if (info.pendingJobs.load() == 0) {
            ++info.pendingJobs;
            d_multiQueuePool->enqueueJob(info.jobQueueId, [this, queueIndex] {
                processQueue(queueIndex, e_SHARED);
            });
        }
        break;
    case e_INLINE:
        if (drainInline) {
            processQueue(queueIndex, e_INLINE);
        }
        break;
    case e_DEDICATED:
        break;
    }
}

// A producer far ahead of a queue's consumer lets it run now and then.
// With fewer cores than busy threads the consumer otherwise runs only when
// the producer's time slice ends, by which time tens of thousands of events
// and the records they carry have left the caches, and every one of them
// is read again from memory.  Looked at once every 64 pushes of a thread,
// so a producer whose consumer keeps up pays a counter.
template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::yieldWhenFarAhead(int queueIndex)
{
    static constexpr unsigned k_LOOK_EVERY = 64;
    static constexpr int      k_FAR_AHEAD  = 2048;
    thread_local unsigned     pushes       = 0;
    if ((++pushes & (k_LOOK_EVERY - 1)) == 0
        && Ops::fixed(*d_queues[queueIndex]).length() >= k_FAR_AHEAD) {
        kyrmt::ThreadUtil::yield();
    }
}

template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::processQueue(int queueIndex, Mode mode)
{
    QueueInfo &info  = d_info[queueIndex];
    Queue     &queue = *d_queues[queueIndex];
    if (mode == e_DEDICATED) {
        info.threadHandle = kyrmt::ThreadUtil::self();
        info.threadId     = kyrmt::ThreadUtil::selfId();
    }
    else if (mode == e_SHARED) {
        --info.pendingJobs;
    }
    const bool statistics = info.statContext.get() != nullptr;
    // An inline drain runs on whichever producer delivers: its pushes keep
    // to the shared queue.
    const DrainingMark mark(d_config.batchOwnPushes && mode != e_INLINE ? &queue : nullptr);
    // Only a dedicated or shared drain is the queue's one consumer, which a
    // look ahead requires (inline drains may run on several producers).
    LookAhead  ahead(mode != e_INLINE);
    QueueItem  item;
    for (;;) {
        if (popNext(queueIndex, &item) != 0) {
            d_config.processingCallback(queueIndex, info.userData.get(),
                                        d_emptyEvent.get(), 0);
            if (statistics) {
                idleBegins(queueIndex);
            }
            if (mode != e_DEDICATED) {
                return;
            }
            if (!spinForNext(queueIndex, &item)) {
                Ops::fixed(queue).popFront(&item);
                ++d_batches[queueIndex].sharedPops;
                Ops::popped(queue);
            }
        }
        if (statistics) {
            idleEnds(queueIndex);
        }
        if (item.isMonitorEvent()) {
            monitorProbeAnswered(queueIndex);
            endRun(queueIndex, false);
            continue;
        }
        if (item.isOwnCall()) {
            d_config.ownCallCallback(queueIndex, info.userData.get(), item.enqueueTime);
            endRun(queueIndex, false);
            continue;
        }
        if (item.isPayload()) {
            processPayloads(queueIndex, item, ahead);
            endRun(queueIndex, false);
            continue;
        }
        if (!item.event) {
            endRun(queueIndex, true);
            if (mode == e_DEDICATED) {
                d_config.threadPool->postOnReturn(&info.threadReturned);
            }
            info.done.store(true);
            return;
        }
        ahead.prefetch([this, queueIndex](unsigned int distance) {
            return peekShared(queueIndex, distance);
        });
        processEvent(queueIndex, item);
        endRun(queueIndex, false);
    }
}

template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::endRun(int queueIndex, bool drainEnds)
{
    if (d_config.runEndNotification && (drainEnds || d_batches[queueIndex].taken() == 0)) {
        d_config.processingCallback(queueIndex, d_info[queueIndex].userData.get(),
                                    d_runEndEvent.get(), 0);
    }
}

template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::processPayloads(int        queueIndex,
                                                                QueueItem  item,
                                                                LookAhead &ahead)
{
    // A run of one producer's payloads is the hot path: the payloads after
    // `item` are read straight out of the batch, which `popNext` would hand
    // out next (an inline drain takes none into it, so its runs stop at
    // one).  Each is counted out of the batch before the callback runs.
    OwnBatch                              &batch    = d_batches[queueIndex];
    void                                  *userData = d_info[queueIndex].userData.get();
    const typename Config::PayloadCallback callback = d_config.payloadCallback;
    void                                  *context  = d_config.payloadContext;
    QueueItem run[OwnBatch::k_TAKE + 1];
    for (;;) {
        run[0]    = item;
        int count = 1;
        if (!d_config.batchOwnPushes) {
            // No own element can be due: only another kind ends the run.
            const int head = batch.takenHead;
            int       end  = head;
            while (end != batch.takenEnd && batch.takenItems[end].isPayload()) {
                run[count++] = batch.takenItems[end++];
            }
            batch.takenHead = end;
            batch.sharedPops += static_cast<std::uint64_t>(end - head);
        }
        ahead.prefetch([this, queueIndex](unsigned int distance) {
            return peekShared(queueIndex, distance);
        });
        for (int k = 1; k < count; ++k) {
            // Written again as it is let go of.
            kyrmt::ThreadUtil::prefetchForWrite(run[k].payloadAddress());
        }
        callback(context, queueIndex, userData, run, count, true);
        if (batch.takenHead == batch.takenEnd || !batch.takenItems[batch.takenHead].isPayload()
            || batch.ownDue()) {
            return;
        }
        item = batch.takenItems[batch.takenHead++];
        ++batch.sharedPops;
    }
}

template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::processEvent(int              queueIndex,
                                                             const QueueItem &item)
{
    QueueInfo          &info  = d_info[queueIndex];
    Event              *event = item.event;
    moxst::StatContext *stats = info.statContext ? statContextFor(queueIndex, event->statIndex)
                                                 : nullptr;
    std::int64_t        start = 0;
    if (stats) {
        start = countDequeued(stats, item.enqueueTime);
    }
    // A copy: the last queue returns the event, which resets its validator.
    std::shared_ptr<moxu::AtomicValidator>    validator;
    std::optional<moxu::AtomicValidatorGuard> guard;
    if (event->validator) {
        validator = event->validator;
        guard.emplace(validator.get());
    }
    const bool call = !guard || guard->isValid();
    if (call) {
        d_config.processingCallback(queueIndex, info.userData.get(), event,
                                    item.enqueueTime);
    }
    if (stats) {
        countProcessed(stats, start);
    }
    // An event on one queue has no other queue to wait for: this is the
    // last one, and no other thread reads the count.
    if (!event->broadcast || event->pendingQueues.fetch_sub(1) == 1) {
        const int notify = d_config.processedNotification;
        if (notify == 2 || (notify == 1 && event->broadcast)) {
            event->type = Event::e_PROCESSED;
            if (call) {
                d_config.processingCallback(queueIndex, info.userData.get(), event,
                                            item.enqueueTime);
            }
        }
        releaseEvent(event);
    }
}

template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::monitorQueues()
{
    for (int i = 0; i < numQueues(); ++i) {
        if (monitorProbeDue(i)) {
            const QueueItem probe = QueueItem::monitorProbe();
            const int       rc = d_queues[i]->tryPushBack(probe);
            if (rc != 0) {
                monitorProbeRefused(i, rc);
            }
        }
    }
}

template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::scheduleDelivery(Event *event,
                                                                 int    queueIndex)
{
    kyrmt::LockGuard<kyrmt::Mutex> lock(&d_deliveryMutex);
    const std::uint64_t id       = d_nextDelivery++;
    Delivery           &delivery = d_deliveries[id];
    delivery.event               = event;
    try {
        d_config.eventScheduler->scheduleEvent(
            &delivery.handle, event->releaseTime, [this, id, event, queueIndex] {
                {
                    // Gone from the list: `stop` took it and waits for us.
                    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_deliveryMutex);
                    d_deliveries.erase(id);
                }
                deliver(event, queueIndex);
            });
    }
    catch (...) {
        // Never scheduled: `stop` must not wait for it.
        d_deliveries.erase(id);
        throw;
    }
}

template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::cancelDeliveries()
{
    std::pmr::map<std::uint64_t, Delivery> pending(d_allocator_p);
    {
        kyrmt::LockGuard<kyrmt::Mutex> lock(&d_deliveryMutex);
        pending.swap(d_deliveries);
    }
    for (auto &entry : pending) {
        Delivery &delivery = entry.second;
        if (d_config.eventScheduler->cancelEventAndWait(&delivery.handle)
            == kemmt::EventScheduler::e_CANCELLED) {
            releaseEvent(delivery.event);
        }
        // Otherwise it ran, or was running and has now returned its event.
    }
}

template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::stopQueue(int queueIndex, Mode mode)
{
    QueueInfo &info  = d_info[queueIndex];
    Queue     &queue = *d_queues[queueIndex];
    if (mode == e_INLINE) {
        // Nobody else drains this queue: make room for the stop item.
        processQueue(queueIndex, e_INLINE);
    }
    const QueueItem stopItem{info.statContext ? now() : 0, nullptr};
    Ops::push(queue, stopItem);
    Ops::fixed(queue).disable();
    if (mode == e_SHARED) {
        ++info.pendingJobs;
        d_multiQueuePool->enqueueJob(info.jobQueueId, [this, queueIndex] {
            processQueue(queueIndex, e_SHARED);
        });
    }
    else if (mode == e_INLINE) {
        processQueue(queueIndex, e_INLINE);
    }
    if (mode == e_DEDICATED) {
        // Until the thread pool counts the thread free again, so that a
        // `start` right after this `stop` finds every thread it gave.
        info.threadReturned.wait();
    }
    while (!info.done.load()) {
        kyrmt::ThreadUtil::yield();
    }
    if (mode == e_SHARED) {
        // Spare jobs queued behind the one that met the stop item still
        // look at the queue: let them find it empty before it goes.
        d_multiQueuePool->drainQueue(info.jobQueueId);
    }
    QueueItem left;
    while (popNext(queueIndex, &left) == 0) {
        if (left.isPayload()) {
            d_config.payloadCallback(d_config.payloadContext, queueIndex,
                                     info.userData.get(), &left, 1, false);
        }
        else if (left.event && !left.isOwnCall()) {
            queueDone(left.event);
        }
    }
    deleteQueue(d_allocator_p, &queue);
    d_queues[queueIndex] = nullptr;
    resetQueue(queueIndex);
}

template <template <class> class QUEUE, class CONTEXT>
void MultiFixedQueueThreadPool<QUEUE, CONTEXT>::destroyQueues(int count)
{
    for (int i = 0; i < count; ++i) {
        deleteQueue(d_allocator_p, d_queues[i]);
        d_queues[i] = nullptr;
        resetQueue(i);
    }
}

}  // namespace moxd

#endif
