#include <moxd_multifixedqueuethreadpool.h>

#include <moxd_monitoredfixedqueue.h>

#include <kemcc_fixedqueue.h>
#include <kemmt_eventscheduler.h>
#include <kemmt_threadpool.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>
#include <kyrmt_threadattributes.h>
#include <kyrs_systemtime.h>
#include <moxst_statcontext.h>
#include <moxu_atomicvalidator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

struct Ctx {
    int id = -1;
    void reset() { id = -1; }
};

typedef moxd::MultiFixedQueueThreadPool<moxd::MonitoredFixedQueue, Ctx> MonitoredPool;
typedef moxd::MultiFixedQueueThreadPool<kemcc::FixedQueue, Ctx>         PlainPool;

// Queues keep their indexes on lines of their own, so their type asks for
// more alignment than a plain block has: every queue made must sit at that
// alignment, and go back to its allocator whole.
template <class POOL>
void expectAlignedQueues()
{
    typedef typename POOL::Queue Queue;
    static_assert(alignof(Queue) >= 64);
    kyrma::TestAllocator          allocator;
    std::vector<Queue *>          queues;
    for (int i = 0; i < 16; ++i) {
        queues.push_back(POOL::newQueue(&allocator, 4, &allocator));
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(queues.back()) % alignof(Queue))
            << "queue " << i;
    }
    for (Queue *queue : queues) {
        POOL::deleteQueue(&allocator, queue);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

// A queue item is two words; only the probe reads as a probe, whatever
// time a stop item or an event carries.
TEST(MoxdMultiFixedQueueThreadPool, QueueItemsAreTwoWordsAndOnlyTheProbeIsOne)
{
    typedef MonitoredPool::Config::QueueItem Item;
    static_assert(sizeof(Item) == 16);
    static_assert(sizeof(PlainPool::Config::QueueItem) == 16);
    MonitoredPool::Event  event;
    MonitoredPool::Event *some = &event;
    const struct {
        Item        item;
        bool        probe;
        const char *what;
    } cases[] = {
        {Item(), false, "default: a stop item without statistics"},
        {Item{0, nullptr}, false, "stop item without statistics"},
        {Item{123456789, nullptr}, false, "stop item with a time"},
        {Item{-1, nullptr}, false, "stop item with a negative time"},
        {Item{INT64_MIN + 1, nullptr}, false, "stop item next to the probe's mark"},
        {Item{0, some}, false, "event without statistics"},
        {Item{987654321, some}, false, "event with a time"},
        {Item{Item::k_MONITOR_PROBE, some}, false, "event carrying the probe's mark"},
        {Item::monitorProbe(), true, "probe"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.probe, c.item.isMonitorEvent()) << c.what;
    }
    EXPECT_EQ(nullptr, Item::monitorProbe().event);
}

TEST(MoxdMultiFixedQueueThreadPool, QueuesAreMadeAtTheirTypesAlignmentAndGoBackWhole)
{
    expectAlignedQueues<MonitoredPool>();
    expectAlignedQueues<PlainPool>();
}

// Waits, with a generous limit, until `condition` holds.
bool waitFor(const std::function<bool()> &condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the processing callback saw, in order.
struct Call {
    int queue;
    int id;
    int type;
    bool operator==(const Call &) const = default;
};

struct Recorder {
    std::mutex        mutex;
    std::vector<Call> calls;
    std::atomic<int>  regular{0};
    std::atomic<int>  empties{0};
    std::atomic<int>  processed{0};

    void record(int queue, int id, int type)
    {
        if (type == 2) {
            ++empties;
            return;
        }
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(Call{queue, id, type});
        ++(type == 0 ? regular : processed);
    }

    std::vector<Call> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
};

template <class POOL>
typename POOL::Config makeConfig(int numQueues, Recorder *recorder, int capacity = 64,
                                 std::function<void(int, int)> extra = {})
{
    typedef typename POOL::Config Config;
    return Config(
        numQueues,
        [recorder, extra](int q, void *, typename POOL::Event *event, std::int64_t) {
            if (extra) {
                extra(q, event->type == 2 ? -1 : event->context.id);
            }
            recorder->record(q, event->type == 2 ? -1 : event->context.id, event->type);
        },
        [capacity](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *, int,
                   kyrma::Allocator *allocator) {
            return POOL::newQueue(allocator, capacity, allocator);
        });
}

template <class POOL>
int send(POOL &pool, int id, int queue = -1, bool inlineDrain = false)
{
    auto event                = pool.getEvent();
    event->context.id         = id;
    event->processInline      = inlineDrain;
    return queue < 0 ? pool.enqueueEvent(std::move(event))
                     : pool.enqueueEvent(std::move(event), queue);
}

struct Threads {
    Threads(int max) : pool(kyrmt::ThreadAttributes(), 0, max, 1000) { pool.start(); }
    ~Threads() { pool.stop(); }
    kemmt::ThreadPool pool;
};

// Runs the order-and-broadcast scenario on one pool kind and mode: 4 queues,
// 50 events per queue round robin, 3 broadcasts among them; every queue
// sees its own events in order and every broadcast exactly once, and the
// processed notice follows the mode.
template <class POOL>
void runOrderScenario(const char *mode, int notification)
{
    SCOPED_TRACE(::testing::Message() << mode << ", notification " << notification);
    const int k_QUEUES = 4, k_PER_QUEUE = 50;
    Recorder  recorder;
    Threads   threads(6);
    auto      config = makeConfig<POOL>(k_QUEUES, &recorder);
    const std::string m(mode);
    if (m != "inline") {
        config.threadPool       = &threads.pool;
        config.dedicatedThreads = m == "dedicated";
    }
    config.processedNotification = notification;
    POOL pool(config);
    ASSERT_EQ(0, pool.start());
    const bool drainInline = m == "inline";

    int id = 0;
    std::set<int> broadcasts;
    for (int i = 0; i < k_QUEUES * k_PER_QUEUE; ++i) {
        if (i % 70 == 35) {
            broadcasts.insert(id);
            ASSERT_EQ(0, send(pool, id++, -1, drainInline));
        }
        ASSERT_EQ(0, send(pool, id++, i % k_QUEUES, drainInline));
    }
    const int singles = k_QUEUES * k_PER_QUEUE;
    const int expectedRegular = singles + k_QUEUES * static_cast<int>(broadcasts.size());
    ASSERT_TRUE(waitFor([&] { return recorder.regular.load() == expectedRegular; }));
    const int expectedNotices = notification == 2   ? singles + int(broadcasts.size())
                                : notification == 1 ? int(broadcasts.size())
                                                    : 0;
    ASSERT_TRUE(waitFor([&] { return recorder.processed.load() == expectedNotices; }));
    ASSERT_TRUE(waitFor([&] { return pool.numAvailableEvents() == pool.numEvents(); }))
        << "every event back in the pool";
    // A drained queue reports itself empty on its next look; stopping first
    // could take that look away from a thread that has not yet come round.
    EXPECT_TRUE(waitFor([&] { return recorder.empties.load() > 0; }))
        << "a queue found empty says so";
    pool.stop();

    std::map<int, std::vector<int>> perQueue;
    std::map<int, int>              broadcastSeen, noticesSeen;
    std::map<int, int>              lastRegularOf;
    const std::vector<Call>         calls = recorder.take();
    for (std::size_t n = 0; n < calls.size(); ++n) {
        const Call &c = calls[n];
        if (c.type == 0) {
            perQueue[c.queue].push_back(c.id);
            ++broadcastSeen[c.id];
            lastRegularOf[c.id] = static_cast<int>(n);
        }
        else {
            ++noticesSeen[c.id];
            EXPECT_GT(static_cast<int>(n), lastRegularOf[c.id])
                << "the notice of " << c.id << " follows its last processing";
        }
    }
    for (auto &[q, ids] : perQueue) {
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "order on queue " << q;
        EXPECT_EQ(std::size_t(k_PER_QUEUE + broadcasts.size()), ids.size()) << q;
    }
    for (int b : broadcasts) {
        EXPECT_EQ(k_QUEUES, broadcastSeen[b]) << "broadcast " << b;
        const int notices = noticesSeen.count(b) ? noticesSeen.at(b) : 0;
        EXPECT_EQ(notification == 0 ? 0 : 1, notices) << "broadcast " << b;
    }
    for (auto &[eventId, count] : noticesSeen) {
        EXPECT_EQ(1, count) << eventId;
        EXPECT_TRUE(notification == 2 || broadcasts.count(eventId)) << eventId;
    }
}

TEST(MoxdMultiFixedQueueThreadPool, OrderBroadcastsAndNoticesInEveryModeAndQueue)
{
    for (const char *mode : {"dedicated", "shared", "inline"}) {
        for (int notification : {0, 1, 2}) {
            runOrderScenario<MonitoredPool>(mode, notification);
            runOrderScenario<PlainPool>(mode, notification);
        }
    }
}

TEST(MoxdMultiFixedQueueThreadPool, DedicatedStartNeedsAThreadPerQueue)
{
    Recorder recorder;
    {
        Threads three(3);
        auto    config = makeConfig<MonitoredPool>(4, &recorder);
        config.threadPool = &three.pool;
        MonitoredPool pool(config);
        EXPECT_EQ(-1, pool.start()) << "3 threads, 0 busy, 4 queues";
        EXPECT_FALSE(pool.isStarted());
        EXPECT_EQ(-1, send(pool, 1, 0)) << "still stopped";
    }
    Threads four(4);
    auto    config = makeConfig<MonitoredPool>(4, &recorder);
    config.threadPool = &four.pool;
    MonitoredPool pool(config);
    ASSERT_EQ(0, pool.start());
    EXPECT_EQ(-1, pool.start()) << "a running pool refuses a second start";
    ASSERT_EQ(0, send(pool, 7, 3));
    ASSERT_TRUE(waitFor([&] { return recorder.regular.load() == 1; }));
    pool.stop();
    EXPECT_EQ((std::vector<Call>{{3, 7, 0}}), recorder.take());
    EXPECT_EQ(0, four.pool.numActiveThreads()) << "stop gives every thread back";

    // Restartable, at once and again: the queues are made anew, and every
    // thread a stop has given back is free for the next start.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(0, pool.start()) << "round " << round;
        ASSERT_EQ(0, send(pool, 8, round % 4));
        pool.stop();
        EXPECT_EQ(0, four.pool.numActiveThreads()) << "round " << round;
    }
    EXPECT_EQ(21, recorder.regular.load()) << "stop processes what was queued";
}

TEST(MoxdMultiFixedQueueThreadPool, QueueNamesAndUserData)
{
    Recorder recorder;
    struct Row {
        const char *poolName;
        const char *creatorName;
        const char *expected;
    } rows[] = {
        {"Router", "", "Router Queue 1"},
        {"", "", "Queue 1"},
        {"Router", "Special", "Special"},
    };
    for (const Row &row : rows) {
        std::vector<void *> seen(2, nullptr);
        std::mutex          mutex;
        auto config = makeConfig<MonitoredPool>(2, &recorder);
        config.name = row.poolName;
        std::string creatorName(row.creatorName);
        config.queueCreator = [&](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *ret,
                                  int i, kyrma::Allocator *allocator) {
            ret->name     = creatorName;
            ret->userData = kyrma::ManagedPtrUtil::make<int>(allocator, 100 + i);
            return MonitoredPool::newQueue(allocator, 8, allocator);
        };
        config.processingCallback = [&](int q, void *userData, MonitoredPool::Event *e,
                                        std::int64_t) {
            if (e->type == 0) {
                std::lock_guard<std::mutex> guard(mutex);
                seen[q] = userData;
                EXPECT_EQ(100 + q, *static_cast<int *>(userData));
            }
        };
        MonitoredPool pool(config);
        ASSERT_EQ(0, pool.start());
        EXPECT_EQ(row.expected, std::string(pool.queueName(1))) << row.poolName;
        ASSERT_EQ(0, send(pool, 1));
        pool.stop();   // inline mode: stop drains
        EXPECT_NE(nullptr, seen[0]);
        EXPECT_NE(nullptr, seen[1]);
    }
}

TEST(MoxdMultiFixedQueueThreadPool, StoppedPoolsRefuseAndReturnTheEvent)
{
    Recorder recorder;
    Threads  threads(2);
    auto     config = makeConfig<MonitoredPool>(2, &recorder);
    config.threadPool       = &threads.pool;
    config.dedicatedThreads = false;
    MonitoredPool pool(config);
    EXPECT_EQ(-1, send(pool, 1, 0)) << "never started";
    ASSERT_EQ(0, pool.start());
    EXPECT_EQ(-1, send(pool, 2, 2)) << "index outside the queues";
    EXPECT_EQ(-1, pool.enqueueEvent(pool.getEvent(), -5));
    pool.stop();
    EXPECT_EQ(-1, send(pool, 3, 1)) << "after stop";
    EXPECT_EQ(-1, send(pool, 4));
    EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents());
    EXPECT_EQ(0, recorder.regular.load());
    pool.stop();   // a second stop does nothing
}

// A context that counts its own resets, and a resetter of the same
// signature as the default that is not the default.
struct CountedCtx {
    int                            id = -1;
    static inline std::atomic<int> resets{0};
    void reset()
    {
        ++resets;
        id = -1;
    }
};

std::atomic<int> g_functionResets{0};
std::vector<int> g_functionResetIds;

void resetByFunction(CountedCtx *context)
{
    ++g_functionResets;
    g_functionResetIds.push_back(context->id);
    context->id = -1;
}

// Every event that goes back to the pool is reset by the configured
// resetter and by that one only: the default (also through a copied
// configuration) calls the context's `reset`, a lambda or another function
// of the same signature replaces it.
TEST(MoxdMultiFixedQueueThreadPool, EventsGoBackThroughTheConfiguredResetterOnly)
{
    typedef moxd::MultiFixedQueueThreadPool<moxd::MonitoredFixedQueue, CountedCtx> Pool;
    enum Resetter { e_DEFAULT, e_COPIED_DEFAULT, e_LAMBDA, e_FUNCTION };
    const int k_EVENTS = 5;
    for (Resetter resetter : {e_DEFAULT, e_COPIED_DEFAULT, e_LAMBDA, e_FUNCTION}) {
        SCOPED_TRACE(::testing::Message() << "resetter " << int(resetter));
        std::vector<int> processed, lambdaIds;
        Pool::Config     config(
            2,
            [&processed](int, void *, Pool::Event *event, std::int64_t) {
                if (event->type == Pool::Event::e_REGULAR) {
                    processed.push_back(event->context.id);
                }
            },
            [](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *, int,
               kyrma::Allocator *allocator) { return Pool::newQueue(allocator, 16, allocator); });
        if (resetter == e_LAMBDA) {
            config.contextResetter = [&lambdaIds](CountedCtx *context) {
                lambdaIds.push_back(context->id);
                context->id = -1;
            };
        }
        else if (resetter == e_FUNCTION) {
            config.contextResetter = &resetByFunction;
        }
        kyrma::TestAllocator allocator;
        const Pool::Config   used = resetter == e_COPIED_DEFAULT
                                        ? Pool::Config(config, &allocator)
                                        : config;
        CountedCtx::resets = 0;
        g_functionResets   = 0;
        g_functionResetIds.clear();
        {
            Pool pool(used);
            ASSERT_EQ(0, pool.start());
            for (int id = 0; id < k_EVENTS; ++id) {
                auto event            = pool.getEvent();
                event->context.id     = 10 + id;
                event->processInline  = true;
                ASSERT_EQ(0, pool.enqueueEvent(std::move(event), id % 2));
            }
            pool.stop();
            EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents());
            // Reused events come back reset.
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(-1, pool.getEvent()->context.id);
            }
        }
        const std::vector<int> ids = {10, 11, 12, 13, 14};
        EXPECT_EQ(ids, processed);
        const bool byDefault = resetter == e_DEFAULT || resetter == e_COPIED_DEFAULT;
        EXPECT_EQ(byDefault ? k_EVENTS + 3 : 0, CountedCtx::resets.load());
        EXPECT_EQ(resetter == e_LAMBDA ? k_EVENTS + 3 : 0, int(lambdaIds.size()));
        EXPECT_EQ(resetter == e_FUNCTION ? k_EVENTS + 3 : 0, g_functionResets.load());
        const std::vector<int> &seen = resetter == e_LAMBDA ? lambdaIds : g_functionResetIds;
        if (!byDefault) {
            EXPECT_EQ(ids, std::vector<int>(seen.begin(), seen.begin() + k_EVENTS))
                << "each event reset as it goes back, with its context as filled";
        }
    }
}

TEST(MoxdMultiFixedQueueThreadPool, StopProcessesWhatWasQueuedFirst)
{
    // Dedicated: the callback is held while ten events pile up.
    Recorder                recorder;
    std::mutex              gateMutex;
    std::condition_variable gateCondition;
    bool                    open = false;
    Threads                 threads(1);
    auto config = makeConfig<MonitoredPool>(1, &recorder, 64, [&](int, int id) {
        if (id == 0) {
            std::unique_lock<std::mutex> lock(gateMutex);
            gateCondition.wait(lock, [&] { return open; });
        }
    });
    config.threadPool = &threads.pool;
    MonitoredPool pool(config);
    ASSERT_EQ(0, pool.start());
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(0, send(pool, i, 0));
    }
    std::thread stopper([&] { pool.stop(); });
    ASSERT_TRUE(waitFor([&] { return !pool.isStarted(); }));
    EXPECT_EQ(-1, send(pool, 99, 0)) << "refused once stop has begun";
    {
        std::lock_guard<std::mutex> guard(gateMutex);
        open = true;
    }
    gateCondition.notify_all();
    stopper.join();
    std::vector<Call> calls = recorder.take();
    ASSERT_EQ(10u, calls.size());
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(i, calls[i].id);
    }
    EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents());
}

// A producer thousands of events ahead of its consumers gives the core away
// now and then; that must neither lose nor reorder anything, in the modes
// with consumer threads, while the consumers are held and once they run.
TEST(MoxdMultiFixedQueueThreadPool, AProducerFarAheadOfItsConsumersLosesAndReordersNothing)
{
    const int k_QUEUES = 2, k_PER_QUEUE = 6000;
    for (bool dedicated : {true, false}) {
        SCOPED_TRACE(dedicated ? "dedicated" : "shared");
        Recorder                recorder;
        std::mutex              gateMutex;
        std::condition_variable gateCondition;
        bool                    open = false;
        Threads                 threads(k_QUEUES + 1);
        auto config = makeConfig<MonitoredPool>(k_QUEUES, &recorder, 2 * k_PER_QUEUE,
                                                [&](int, int id) {
            if (id < k_QUEUES) {
                std::unique_lock<std::mutex> lock(gateMutex);
                gateCondition.wait(lock, [&] { return open; });
            }
        });
        config.threadPool       = &threads.pool;
        config.dedicatedThreads = dedicated;
        MonitoredPool pool(config);
        ASSERT_EQ(0, pool.start());
        int id = 0;
        for (int i = 0; i < k_QUEUES * k_PER_QUEUE; ++i) {
            ASSERT_EQ(0, send(pool, id++, i % k_QUEUES));
            if (i == k_QUEUES * k_PER_QUEUE / 2) {
                std::lock_guard<std::mutex> guard(gateMutex);
                open = true;
                gateCondition.notify_all();
            }
        }
        ASSERT_TRUE(waitFor([&] { return recorder.regular.load() == id; }));
        // Queue q gets q, q + k_QUEUES, q + 2 k_QUEUES, ... in that order.
        std::vector<int> next;
        for (int q = 0; q < k_QUEUES; ++q) {
            next.push_back(q);
        }
        for (const Call &call : recorder.take()) {
            if (call.type != 0) {
                continue;
            }
            ASSERT_EQ(next.at(call.queue), call.id) << "queue " << call.queue;
            next[call.queue] += k_QUEUES;
        }
        for (int q = 0; q < k_QUEUES; ++q) {
            EXPECT_EQ(q + k_QUEUES * k_PER_QUEUE, next[q]) << "queue " << q;
        }
        pool.stop();
    }
}

TEST(MoxdMultiFixedQueueThreadPool, AnInvalidatedValidatorSkipsCallbacksNotAccounting)
{
    Recorder recorder;
    auto     config = makeConfig<PlainPool>(3, &recorder);
    config.processedNotification = 2;
    PlainPool pool(config);
    ASSERT_EQ(0, pool.start());
    auto validator = std::make_shared<moxu::AtomicValidator>();
    for (bool invalid : {false, true}) {
        if (invalid) {
            validator->invalidate();
        }
        auto event             = pool.getEvent();
        event->context.id      = invalid ? 2 : 1;
        event->validator       = validator;
        event->processInline   = true;
        ASSERT_EQ(0, pool.enqueueEvent(std::move(event)));
    }
    EXPECT_EQ((std::vector<Call>{{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {2, 1, 1}}), recorder.take());
    EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents()) << "the refused one went back too";
    EXPECT_EQ(1, validator.use_count()) << "events drop their validator";
    pool.stop();
}

TEST(MoxdMultiFixedQueueThreadPool, DelayedDeliveriesWaitForTheirTimeAndStopCancelsThem)
{
    kemmt::EventScheduler scheduler;
    ASSERT_EQ(0, scheduler.start());
    Recorder recorder;
    Threads  threads(2);
    auto     config = makeConfig<MonitoredPool>(2, &recorder);
    config.threadPool = &threads.pool;
    config.eventScheduler = &scheduler;
    MonitoredPool pool(config);
    ASSERT_EQ(0, pool.start());

    const auto sendAt = [&](int id, kyrs::TimeInterval at) {
        auto event            = pool.getEvent();
        event->context.id     = id;
        event->releaseTime    = at;
        return pool.enqueueEvent(std::move(event), 0);
    };
    kyrs::TimeInterval soon = kyrs::SystemTime::nowRealtimeClock();
    soon.addMilliseconds(30);
    kyrs::TimeInterval late = kyrs::SystemTime::nowRealtimeClock();
    late.addSeconds(3600);
    ASSERT_EQ(0, sendAt(1, soon));
    ASSERT_EQ(0, sendAt(2, late));
    ASSERT_EQ(0, send(pool, 3, 0));
    ASSERT_TRUE(waitFor([&] { return recorder.regular.load() == 2; }));
    EXPECT_GE(kyrs::SystemTime::nowRealtimeClock(), soon);
    EXPECT_EQ((std::vector<Call>{{0, 3, 0}, {0, 1, 0}}), recorder.take());
    EXPECT_EQ(1, scheduler.numEvents()) << "the late one waits";

    pool.stop();
    EXPECT_EQ(0, scheduler.numEvents()) << "stop cancels it";
    EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents()) << "and returns its event";
    EXPECT_EQ(2, recorder.regular.load());
    scheduler.stop();

    // Without a scheduler the release time is ignored.
    Recorder recorder2;
    auto     config2 = makeConfig<MonitoredPool>(1, &recorder2);
    MonitoredPool direct(config2);
    ASSERT_EQ(0, direct.start());
    auto event          = direct.getEvent();
    event->releaseTime  = late;
    event->processInline = true;
    ASSERT_EQ(0, direct.enqueueEvent(std::move(event), 0));
    EXPECT_EQ(1, recorder2.regular.load());
}

// A delayed delivery that finds no memory to be kept for `stop`: the
// enqueue throws, the event goes back to the pool, nothing is scheduled,
// and `stop` (which waits for the enqueues in progress) returns.
TEST(MoxdMultiFixedQueueThreadPool, ADelayedDeliveryThatFindsNoMemoryThrowsAndReturnsItsEvent)
{
    kemmt::EventScheduler scheduler;
    ASSERT_EQ(0, scheduler.start());
    kyrma::TestAllocator ta;
    Recorder             recorder;
    Threads              threads(2);
    auto                 config = makeConfig<MonitoredPool>(1, &recorder);
    config.threadPool     = &threads.pool;
    config.eventScheduler = &scheduler;
    {
        MonitoredPool pool(config, &ta);
        ASSERT_EQ(0, pool.start());
        auto event        = pool.getEvent();
        event->context.id = 1;
        event->releaseTime = kyrs::SystemTime::nowRealtimeClock();
        event->releaseTime.addSeconds(3600);
        ta.setAllocationLimit(0);
        EXPECT_THROW(pool.enqueueEvent(std::move(event), 0), std::bad_alloc);
        ta.setAllocationLimit(-1);
        EXPECT_EQ(0, scheduler.numEvents());
        EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents());
        ASSERT_EQ(0, send(pool, 2, 0));
        pool.stop();
        EXPECT_EQ((std::vector<Call>{{0, 2, 0}}), recorder.take());
        EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents());
    }
    scheduler.stop();
    EXPECT_EQ(0, ta.numBlocksInUse());
}

std::int64_t latest(const moxst::StatContext &context, int index)
{
    return context.value(moxst::StatContext::e_DIRECT_VALUE, index)
        .entry(moxst::StatValue_SnapshotLocation{0, 0})
        .value;
}

const moxst::StatValue::Entry &entry(const moxst::StatContext &context, int index)
{
    return context.value(moxst::StatContext::e_DIRECT_VALUE, index)
        .entry(moxst::StatValue_SnapshotLocation{0, 0});
}

TEST(MoxdMultiFixedQueueThreadPool, StatisticsByPositionPerQueueAndCategory)
{
    moxst::StatContextConfiguration tableConfig("pools");
    tableConfig.value("inQueue", moxst::StatValue::e_CONTINUOUS, 2)
        .value("queueTime", moxst::StatValue::e_DISCRETE, 2)
        .value("processTime", moxst::StatValue::e_DISCRETE, 2)
        .value("idleTime", moxst::StatValue::e_DISCRETE, 2)
        .isTable(true);
    moxst::StatContext table(tableConfig);

    Recorder recorder;
    // Event 5 is held until the test has seen the queue count it.
    std::atomic<bool> release{false};
    Threads threads(2);
    auto config = makeConfig<MonitoredPool>(2, &recorder, 64, [&](int, int id) {
        if (id == 5) {
            while (!release.load()) {
                std::this_thread::yield();
            }
        }
    });
    config.threadPool  = &threads.pool;
    config.statContext = &table;
    config.name        = "Router";
    MonitoredPool pool(config);
    ASSERT_EQ(0, pool.start());
    const int category = pool.addStatContext("Special");
    EXPECT_EQ(0, category);
    EXPECT_EQ(1, pool.addStatContext("Other"));

    ASSERT_EQ(0, send(pool, 5, 0));
    ASSERT_EQ(0, send(pool, 6, 0));
    ASSERT_EQ(0, send(pool, 7, 0));
    auto special       = pool.getEvent();
    special->context.id = 8;
    special->statIndex = category;
    ASSERT_EQ(0, pool.enqueueEvent(std::move(special), 0));

    table.snapshot(1);
    moxst::StatContext *router = table.getSubcontext("Router");
    ASSERT_NE(nullptr, router);
    table.snapshot(2);
    moxst::StatContext *q0 = router->getSubcontext("Router Queue 0");
    moxst::StatContext *q1 = router->getSubcontext("Router Queue 1");
    ASSERT_NE(nullptr, q0);
    ASSERT_NE(nullptr, q1);
    moxst::StatContext *cat = q0->getSubcontext("Special");
    ASSERT_NE(nullptr, cat);
    EXPECT_GE(latest(*q0, 0), 2) << "at most the held event has left the queue";
    EXPECT_EQ(1, latest(*cat, 0));

    release.store(true);
    ASSERT_TRUE(waitFor([&] { return recorder.regular.load() == 4; }));
    ASSERT_TRUE(waitFor([&] { return pool.numAvailableEvents() == pool.numEvents(); }));
    table.snapshot(3);
    EXPECT_EQ(0, latest(*q0, 0)) << "all dequeued";
    EXPECT_EQ(0, latest(*cat, 0));
    const moxst::StatValue::Entry &waited = entry(*q0, 1);
    EXPECT_EQ(3, waited.increments) << "three regular events counted in the queue";
    EXPECT_GE(waited.min, 0);
    EXPECT_EQ(3, entry(*q0, 2).increments) << "three callbacks timed";
    EXPECT_EQ(1, entry(*cat, 2).increments) << "the category's own";
    EXPECT_GT(entry(*q0, 2).max, 0);
    EXPECT_GE(entry(*q1, 3).increments, 1) << "the idle queue reports at the snapshot";
    EXPECT_GT(entry(*q1, 3).max, 0);
    pool.stop();
}

// The stall monitor's records in "MOX.D.MFQTP".
std::vector<kivl_TestObserver::Publication> monitorRecords(const kivl_TestObserver &observer)
{
    std::vector<kivl_TestObserver::Publication> mine;
    for (const auto &p : observer.publications()) {
        if (p.category == "MOX.D.MFQTP") {
            mine.push_back(p);
        }
    }
    return mine;
}

TEST(MoxdMultiFixedQueueThreadPool, StalledQueueIsReportedOnceAndItsRecovery)
{
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration logConfig;
    logConfig.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
    kivl_LoggerManager manager(&observer, logConfig);

    kemmt::EventScheduler scheduler;
    ASSERT_EQ(0, scheduler.start());
    Recorder                recorder;
    std::mutex              gateMutex;
    std::condition_variable gateCondition;
    bool                    open = false;
    Threads                 threads(2);
    auto config = makeConfig<MonitoredPool>(2, &recorder, 64, [&](int, int id) {
        if (id == 1) {
            std::unique_lock<std::mutex> lock(gateMutex);
            gateCondition.wait(lock, [&] { return open; });
        }
    });
    config.threadPool       = &threads.pool;
    config.eventScheduler   = &scheduler;
    config.monitorInterval  = kyrs::TimeInterval(0, 40000999);   // cut to 40001 us
    config.monitorLogPrefix = "[WYB ERROR]";
    config.name             = "R";
    MonitoredPool pool(config);
    // Whatever assertion ends the test early, the held callback is let go
    // before the pool's destructor waits for its queue.
    struct OpenGate {
        std::mutex              &d_mutex;
        std::condition_variable &d_condition;
        bool                    &d_open;
        ~OpenGate()
        {
            {
                std::lock_guard<std::mutex> guard(d_mutex);
                d_open = true;
            }
            d_condition.notify_all();
        }
    } openGate{gateMutex, gateCondition, open};
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, send(pool, 1, 0));

    // Only queue 0's records count: on a loaded machine the healthy queue 1
    // can miss a 40 ms probe too, which is the monitor doing its job.
    const auto queue0Records = [&observer] {
        std::vector<kivl_TestObserver::Publication> mine;
        for (const auto &p : monitorRecords(observer)) {
            if (p.message.find("'R Queue 0'") != std::string::npos) {
                mine.push_back(p);
            }
        }
        return mine;
    };
    const std::string stallText =
        "[WYB ERROR] Queue 'R Queue 0' hasn't processed an event enqueued 40.00 ms ago.";
    ASSERT_TRUE(waitFor([&] { return !queue0Records().empty(); }));
    EXPECT_EQ(2, pool.monitorState(0));
    // Queue 1 answers every probe and then finds itself empty: its empty
    // notices count the ticks.  Three more periods pass without a record.
    const int ticks = recorder.empties.load();
    ASSERT_TRUE(waitFor([&] { return recorder.empties.load() >= ticks + 3; }));
    {
        const auto records = queue0Records();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(stallText, records[0].message);
        EXPECT_EQ(kivl_Severity::e_ERROR, records[0].severity);
    }
    EXPECT_EQ(0, recorder.regular.load()) << "probes never reach the callback";

    {
        std::lock_guard<std::mutex> guard(gateMutex);
        open = true;
    }
    gateCondition.notify_all();
    ASSERT_TRUE(waitFor([&] { return queue0Records().size() == 2; }));
    const auto records = queue0Records();
    EXPECT_EQ("Queue 'R Queue 0' is back to work", records[1].message);
    EXPECT_EQ(kivl_Severity::e_INFO, records[1].severity);
    // Normal probing again: a few more ticks, nothing more logged.
    const int again = recorder.empties.load();
    ASSERT_TRUE(waitFor([&] { return recorder.empties.load() >= again + 4; }));
    EXPECT_EQ(2u, queue0Records().size());
    EXPECT_EQ(1, recorder.regular.load());
    pool.stop();
    EXPECT_EQ(1, pool.monitorState(0)) << "stop resets the state";
    scheduler.stop();
}

TEST(MoxdMultiFixedQueueThreadPool, TicksByHandAFullQueueLogsTheRefusedProbeAtEveryTick)
{
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration logConfig;
    logConfig.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
    kivl_LoggerManager manager(&observer, logConfig);

    // Inline mode, ticks called by hand: nothing drains unless asked to.
    Recorder recorder;
    auto     config = makeConfig<MonitoredPool>(1, &recorder, 2);
    config.monitorInterval = kyrs::TimeInterval(0, 20000000);
    MonitoredPool pool(config);
    ASSERT_EQ(0, pool.start());

    pool.monitorQueues();
    EXPECT_EQ(0, pool.monitorState(0)) << "probe queued";
    EXPECT_TRUE(monitorRecords(observer).empty());
    pool.monitorQueues();
    EXPECT_EQ(2, pool.monitorState(0));
    pool.monitorQueues();
    EXPECT_EQ(2, pool.monitorState(0)) << "quiet while the stall lasts";
    ASSERT_EQ(1u, monitorRecords(observer).size());
    EXPECT_EQ(" Queue 'Queue 0' hasn't processed an event enqueued 20.00 ms ago.",
              monitorRecords(observer)[0].message)
        << "an empty prefix keeps the blank";

    ASSERT_EQ(0, send(pool, 1, 0, true));   // drains: the probe comes out
    EXPECT_EQ(1, pool.monitorState(0));
    ASSERT_EQ(2u, monitorRecords(observer).size());
    EXPECT_EQ("Queue 'Queue 0' is back to work", monitorRecords(observer)[1].message);

    ASSERT_EQ(0, send(pool, 2, 0));
    ASSERT_EQ(0, send(pool, 3, 0));   // full now
    for (int tick = 0; tick < 3; ++tick) {
        pool.monitorQueues();
        EXPECT_EQ(1, pool.monitorState(0)) << "tried again next tick";
    }
    const auto records = monitorRecords(observer);
    ASSERT_EQ(5u, records.size());
    for (std::size_t i = 2; i < records.size(); ++i) {
        EXPECT_EQ(" Couldn't enqueue monitor event on queue 'Queue 0'.  Ret: -1",
                  records[i].message);
        EXPECT_EQ(kivl_Severity::e_ERROR, records[i].severity);
    }
    pool.stop();   // drains the full queue first
    EXPECT_EQ(3, recorder.regular.load());
    EXPECT_EQ(0, recorder.processed.load()) << "probes are not events";
}

TEST(MoxdMultiFixedQueueThreadPool, NoMonitorWithoutIntervalOrScheduler)
{
    kemmt::EventScheduler scheduler;
    ASSERT_EQ(0, scheduler.start());
    Recorder recorder;
    auto     config = makeConfig<MonitoredPool>(1, &recorder);
    config.eventScheduler = &scheduler;   // interval zero
    MonitoredPool pool(config);
    ASSERT_EQ(0, pool.start());
    EXPECT_EQ(0, scheduler.numRecurringEvents());
    EXPECT_EQ(1, pool.monitorState(0));
    pool.stop();
    scheduler.stop();
}

TEST(MoxdMultiFixedQueueThreadPool, EnqueueRacingStopLosesNoEvent)
{
    for (bool dedicated : {true, false}) {
        SCOPED_TRACE(dedicated ? "dedicated" : "shared");
        Recorder recorder;
        Threads  threads(4);
        auto     config = makeConfig<MonitoredPool>(2, &recorder, 16);
        config.threadPool       = &threads.pool;
        config.dedicatedThreads = dedicated;
        MonitoredPool pool(config);
        ASSERT_EQ(0, pool.start());
        std::atomic<int> accepted{0};
        std::vector<std::thread> producers;
        for (int p = 0; p < 2; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < 2000; ++i) {
                    if (send(pool, i, (i + p) % 3 == 2 ? -1 : (i + p) % 2) == 0) {
                        ++accepted;
                    }
                }
            });
        }
        while (accepted.load() < 100) {
            std::this_thread::yield();
        }
        pool.stop();
        for (std::thread &t : producers) {
            t.join();
        }
        EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents()) << "none lost";
        EXPECT_GE(recorder.regular.load(), accepted.load());
    }
}

// Producers racing a stop at a random moment, in every mode, with waiting
// and non-waiting enqueues on single queues and broadcasts: every event an
// enqueue accepted reaches the callback exactly once, on each of its
// queues, before the stop returns, in its producer's order on that queue;
// every event goes back to the pool; no enqueue that starts once the stop
// has returned is accepted; nothing hangs.  (Inline, with several
// producers, their drains overlap and the order is not kept.)
TEST(MoxdMultiFixedQueueThreadPool, EveryAcceptedEventIsProcessedOnceInOrderWhenStopRaces)
{
    const int    k_QUEUES = 3, k_PER_PRODUCER = 1500, k_STRIDE = 100000;
    std::mt19937 seeds(17);
    for (int round = 0; round < 9; ++round) {
        const char *mode      = round % 3 == 0 ? "dedicated" : round % 3 == 1 ? "shared" : "inline";
        const int   producers = 1 + static_cast<int>(seeds() % 3);
        const int   stopAfter = static_cast<int>(seeds() % (producers * k_PER_PRODUCER / 2));
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << mode << ", "
                                          << producers << " producers, stop after "
                                          << stopAfter);
        Recorder recorder;
        Threads  threads(k_QUEUES + 1);
        auto     config = makeConfig<MonitoredPool>(k_QUEUES, &recorder, 32);
        const std::string m(mode);
        if (m != "inline") {
            config.threadPool       = &threads.pool;
            config.dedicatedThreads = m == "dedicated";
        }
        MonitoredPool pool(config);
        ASSERT_EQ(0, pool.start());
        const bool drainInline = m == "inline";

        // What each producer had accepted, by id: the queue (-1 for all).
        std::vector<std::map<int, int>> accepted(static_cast<std::size_t>(producers));
        std::atomic<int>                acceptedCount{0};
        std::atomic<bool>               stopped{false};
        std::atomic<int>                acceptedAfterStop{0};
        std::vector<std::thread>        workers;
        for (int p = 0; p < producers; ++p) {
            const unsigned seed = seeds();
            workers.emplace_back([&, p, seed] {
                std::mt19937 random(seed);
                for (int i = 0; i < k_PER_PRODUCER; ++i) {
                    const int  id     = p * k_STRIDE + i;
                    const int  choice = static_cast<int>(random() % 8);
                    const int  queue  = choice == 0 ? -1 : static_cast<int>(random() % k_QUEUES);
                    const bool wasStopped = stopped.load();
                    auto       event  = pool.getEvent();
                    event->context.id    = id;
                    event->processInline = drainInline;
                    int rc;
                    if (choice == 1 && queue >= 0) {
                        rc = pool.tryEnqueueEvent(std::move(event), queue);
                    }
                    else {
                        rc = queue < 0 ? pool.enqueueEvent(std::move(event))
                                       : pool.enqueueEvent(std::move(event), queue);
                    }
                    if (rc == 0) {
                        accepted[static_cast<std::size_t>(p)][id] = queue;
                        ++acceptedCount;
                        if (wasStopped) {
                            ++acceptedAfterStop;
                        }
                    }
                    if (random() % 32 == 0) {
                        std::this_thread::yield();
                    }
                }
            });
        }
        while (acceptedCount.load() < stopAfter) {
            std::this_thread::yield();
        }
        pool.stop();
        // An enqueue that passed its check of "started" before the stop
        // cleared it may still be accepted while the stop runs; none that
        // starts after it returned.
        stopped.store(true);
        const std::vector<Call> calls = recorder.take();
        for (std::thread &worker : workers) {
            worker.join();
        }
        EXPECT_EQ(0, acceptedAfterStop.load()) << "accepted once the stop had returned";
        EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents()) << "every event back";

        // Per queue and producer, the ids seen, in the order seen.
        std::map<std::pair<int, int>, std::vector<int>> seen;
        for (const Call &c : calls) {
            if (c.type == 0) {
                seen[{c.queue, c.id / k_STRIDE}].push_back(c.id);
            }
        }
        for (int p = 0; p < producers; ++p) {
            for (int q = 0; q < k_QUEUES; ++q) {
                std::vector<int> expected;
                for (const auto &[id, queue] : accepted[static_cast<std::size_t>(p)]) {
                    if (queue < 0 || queue == q) {
                        expected.push_back(id);   // a map: in the order sent
                    }
                }
                const auto found = seen.find({q, p});
                std::vector<int> got = found == seen.end() ? std::vector<int>()
                                                           : found->second;
                if (drainInline && producers > 1) {
                    // Inline drains run on every producer that delivers,
                    // several at once: each event once, in no set order.
                    std::sort(got.begin(), got.end());
                }
                EXPECT_EQ(expected, got) << "producer " << p << " on queue " << q;
            }
        }
    }
}

}  // namespace

namespace {

int trySend(MonitoredPool &pool, int id, int queue = -1)
{
    auto event        = pool.getEvent();
    event->context.id = id;
    return queue < 0 ? pool.tryEnqueueEvent(std::move(event))
                     : pool.tryEnqueueEvent(std::move(event), queue);
}

}  // namespace

TEST(MoxdMultiFixedQueueThreadPool, TryEnqueueNeverWaitsOnAFullQueue)
{
    // Inline mode without draining: queues fill up and stay full.
    Recorder recorder;
    auto     config = makeConfig<MonitoredPool>(2, &recorder, 2);
    config.processedNotification = 2;
    MonitoredPool pool(config);
    EXPECT_EQ(-1, trySend(pool, 1, 0)) << "not started";
    ASSERT_EQ(0, pool.start());
    EXPECT_EQ(-1, trySend(pool, 1, 7)) << "index outside the queues";

    ASSERT_EQ(0, trySend(pool, 1, 0));
    ASSERT_EQ(0, trySend(pool, 2, 0));
    EXPECT_EQ(-12, trySend(pool, 3, 0)) << "full: refused at once";

    // A broadcast reaches queue 1 only; queue 0 accounts for it at once.
    EXPECT_EQ(-12, trySend(pool, 4));
    pool.stop();
    const std::vector<Call> calls = recorder.take();
    const std::vector<Call> expected{{0, 1, 0}, {0, 1, 1}, {0, 2, 0}, {0, 2, 1},
                                     {1, 4, 0}, {1, 4, 1}};
    EXPECT_EQ(expected, calls);
    EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents()) << "every event went back";
}

namespace {

// One run of the own-push scenario on one pool kind and mode: every queue
// is held by its first event until the main thread has queued all seeds
// (some of them broadcasts); from then on each queue's own thread queues
// children of what it processes on its own queue, some with
// `tryEnqueueEvent`, as many as its own random numbers say.  Each queue's
// order is then fixed by its own pushes alone.
// With `ownCalls` (and `batch`), the children a queue's callback queues on
// its own queue by a plain enqueue are own calls instead of events, and an
// own call's callback does what an event's would.  An own call holds no
// event, so every event back in the pool does not mean the run is over:
// with `expectedCalls`, the run also waits until that many calls were
// recorded before it stops the pool (which refuses later own calls).
template <class POOL>
std::map<int, std::vector<int>> ownPushTrace(const char *mode,
                                             bool        batch,
                                             unsigned    seed,
                                             bool        ownCalls      = false,
                                             std::size_t expectedCalls = 0)
{
    const int        k_QUEUES = 3, k_SEEDS = 60, k_CHILDREN = 200;
    Recorder         recorder;
    Threads          threads(6);
    std::atomic<bool> gatesOpen{false};
    POOL             *poolPtr = nullptr;
    std::vector<std::mt19937> random;
    std::vector<int>          made(k_QUEUES, 0);
    for (int q = 0; q < k_QUEUES; ++q) {
        random.emplace_back(seed * 31 + static_cast<unsigned>(q));
    }
    const std::function<void(int, int)> extra = [&](int q, int id) {
        if (id < 0) {
            return;
        }
        if (id >= 900000) {   // a gate
            while (!gatesOpen.load()) {
                std::this_thread::yield();
            }
            return;
        }
        const int children = static_cast<int>(random[q]() % 3);
        for (int k = 0; k < children && made[q] < k_CHILDREN; ++k) {
            const int child = (q + 1) * 100000 + made[q]++;
            int       rc;
            if (random[q]() % 4 == 0) {
                auto event        = poolPtr->getEvent();
                event->context.id = child;
                rc                = poolPtr->tryEnqueueEvent(std::move(event), q);
            }
            else if (ownCalls) {
                rc = poolPtr->enqueueOwnCall(q, child);
            }
            else {
                auto event        = poolPtr->getEvent();
                event->context.id = child;
                rc                = poolPtr->enqueueEvent(std::move(event), q);
            }
            EXPECT_EQ(0, rc);
        }
    };
    auto config = makeConfig<POOL>(k_QUEUES, &recorder, 1024, extra);
    config.threadPool       = &threads.pool;
    config.dedicatedThreads = std::string(mode) == "dedicated";
    config.batchOwnPushes   = batch;
    if (ownCalls) {
        config.ownCallCallback = [&](int q, void *, std::int64_t token) {
            extra(q, static_cast<int>(token));
            recorder.record(q, static_cast<int>(token), 0);
        };
    }
    POOL pool(config);
    poolPtr = &pool;
    EXPECT_EQ(0, pool.start());
    for (int q = 0; q < k_QUEUES; ++q) {
        EXPECT_EQ(0, send(pool, 900000 + q, q));
    }
    std::mt19937 main(seed);
    for (int i = 0; i < k_SEEDS; ++i) {
        const int target = static_cast<int>(main() % (k_QUEUES + 1)) - 1;   // -1: all
        EXPECT_EQ(0, send(pool, i, target));
    }
    gatesOpen.store(true);
    EXPECT_TRUE(waitFor([&] {
        return recorder.take().size() >= expectedCalls
               && pool.numAvailableEvents() == pool.numEvents();
    }));
    pool.stop();
    std::map<int, std::vector<int>> perQueue;
    for (const Call &c : recorder.take()) {
        perQueue[c.queue].push_back(c.id);
    }
    return perQueue;
}

// A context that notes every look ahead at it.
struct LookedAtCtx {
    int                                    id = -1;
    std::shared_ptr<std::vector<int>>      looks;   // only the queue's thread writes
    void reset() { id = -1; }
    void prefetch() const { looks->push_back(id); }
};

// Runs a queue that is held until `count` events wait in it, then drained:
// the ids the look ahead saw, each at the moment it looked, and the order.
template <template <class> class QUEUE>
std::vector<int> lookAheadTrace(const char *mode, int count, std::vector<int> *order)
{
    typedef moxd::MultiFixedQueueThreadPool<QUEUE, LookedAtCtx> Pool;
    const std::string m(mode);
    auto              looks = std::make_shared<std::vector<int>>();
    std::mutex        mutex;
    std::condition_variable opened;
    bool              open = false;
    std::atomic<int>  done{0};
    typename Pool::Config config(
        1,
        [&](int, void *, typename Pool::Event *event, std::int64_t) {
            if (event->type != 0) {
                return;
            }
            if (event->context.id == 0) {
                std::unique_lock<std::mutex> lock(mutex);
                opened.wait(lock, [&] { return open; });
            }
            // What was looked at so far lies behind this event.
            looks->push_back(-1 - event->context.id);
            order->push_back(event->context.id);
            ++done;
        },
        [](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *, int, kyrma::Allocator *a) {
            return Pool::newQueue(a, 256, a);
        });
    config.contextCreator = [looks](void *address, kyrma::Allocator *) {
        (::new (address) LookedAtCtx())->looks = looks;
    };
    Threads threads(2);
    if (m != "inline") {
        config.threadPool       = &threads.pool;
        config.dedicatedThreads = m == "dedicated";
    }
    Pool pool(config);
    EXPECT_EQ(0, pool.start());
    for (int id = 0; id < count; ++id) {
        auto event        = pool.getEvent();
        event->context.id = id;
        EXPECT_EQ(0, pool.enqueueEvent(std::move(event), 0));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    opened.notify_all();
    if (m == "inline") {
        auto event           = pool.getEvent();
        event->context.id    = count;
        event->processInline = true;
        EXPECT_EQ(0, pool.enqueueEvent(std::move(event), 0));
    }
    EXPECT_TRUE(waitFor([&] { return done.load() >= count; }));
    pool.stop();
    return *looks;
}

TEST(MoxdMultiFixedQueueThreadPool, ALookAheadSeesOnlyEventsStillQueuedAndChangesNoOrder)
{
    // One queue held until 100 events wait in it.  A drain by the queue's
    // own thread looks at contexts ahead: each id it looks at runs later,
    // at least half of them are looked at while the backlog lasts, and the
    // order is that of the pushes.  An inline drain, which may run on
    // several producers at once, never looks.
    for (const char *mode : {"dedicated", "shared", "inline"}) {
        for (bool monitored : {true, false}) {
            SCOPED_TRACE(::testing::Message() << mode << (monitored ? ", monitored" : ", plain"));
            const int        count = 100;
            std::vector<int> order;
            const std::vector<int> looks =
                monitored ? lookAheadTrace<moxd::MonitoredFixedQueue>(mode, count, &order)
                          : lookAheadTrace<kemcc::FixedQueue>(mode, count, &order);
            std::vector<int> expected(std::string(mode) == "inline" ? count + 1 : count);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                expected[i] = static_cast<int>(i);
            }
            EXPECT_EQ(expected, order);
            // A look comes just before its event runs, at an event behind
            // the next one.
            int           last = -1;
            std::set<int> lookedAt;
            for (int entry : looks) {
                if (entry < 0) {
                    last = -1 - entry;
                    continue;
                }
                EXPECT_GT(entry, last + 1) << entry << " looked at, not ahead of what runs";
                lookedAt.insert(entry);
            }
            if (std::string(mode) == "inline") {
                EXPECT_TRUE(lookedAt.empty());
            }
            else {
                // The first look may find the queue short and wait some
                // elements before the next.
                EXPECT_GE(lookedAt.size(), std::size_t(count / 2));
            }
        }
    }
}

}  // namespace

TEST(MoxdMultiFixedQueueThreadPool, OwnPushesBatchedKeepTheOrderOfAPushAtThatMoment)
{
    // The plain path puts a queue's own pushes through its shared queue;
    // the batched one must give every queue the same order, event for event.
    for (const char *mode : {"dedicated", "shared"}) {
        for (unsigned seed : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(::testing::Message() << mode << ", seed " << seed);
            const auto plain = ownPushTrace<MonitoredPool>(mode, false, seed);
            EXPECT_EQ(plain, ownPushTrace<MonitoredPool>(mode, true, seed));
            EXPECT_EQ(plain, ownPushTrace<PlainPool>(mode, true, seed));
            std::size_t total = 0;
            for (const auto &entry : plain) {
                total += entry.second.size();
            }
            EXPECT_GT(total, std::size_t(3 * 60)) << "children were made";
        }
    }
}

TEST(MoxdMultiFixedQueueThreadPool, OwnCallsComeWhereTheirEventsWouldAndTakeNoEvent)
{
    // The children made as own calls instead of events: every queue sees
    // the same sequence as with events pushed through the shared queue.
    for (const char *mode : {"dedicated", "shared"}) {
        for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
            SCOPED_TRACE(::testing::Message() << mode << ", seed " << seed);
            const auto  plain = ownPushTrace<MonitoredPool>(mode, false, seed);
            std::size_t calls = 0;
            for (const auto &entry : plain) {
                calls += entry.second.size();
            }
            EXPECT_EQ(plain, ownPushTrace<MonitoredPool>(mode, true, seed, true, calls));
            EXPECT_EQ(plain, ownPushTrace<PlainPool>(mode, true, seed, true, calls));
        }
    }
}

TEST(MoxdMultiFixedQueueThreadPool, OwnCallsAreTakenOnlyFromTheQueuesOwnBatchingThread)
{
    // 1: not that thread, another queue's thread, no callback, statistics;
    // -1 once stop has begun (the token never comes back); 0 otherwise.
    moxst::StatContextConfiguration tableConfig("pools");
    tableConfig.value("inQueue", moxst::StatValue::e_CONTINUOUS, 2)
        .value("queueTime", moxst::StatValue::e_DISCRETE, 2)
        .value("processTime", moxst::StatValue::e_DISCRETE, 2)
        .value("idleTime", moxst::StatValue::e_DISCRETE, 2)
        .isTable(true);
    moxst::StatContext table(tableConfig);
    struct Case {
        const char *what;
        bool        batch, callback, statistics, duringStop;
        int         queue;   // the own call's queue, from queue 0's thread
        int         expected;
    };
    const Case cases[] = {
        {"own queue", true, true, false, false, 0, 0},
        {"another queue", true, true, false, false, 1, 1},
        {"an index outside the queues", true, true, false, false, 7, 1},
        {"pushes not batched", false, true, false, false, 0, 1},
        {"no callback", true, false, false, false, 0, 1},
        {"statistics", true, true, true, false, 0, 1},
        {"stop begun", true, true, false, true, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder          recorder;
        Threads           threads(2);
        MonitoredPool    *poolPtr = nullptr;
        std::atomic<int>  result{99};
        std::atomic<bool> stopBegun{false};
        std::vector<std::int64_t> tokens;   // the queue's threads only, then read after stop
        auto config = makeConfig<MonitoredPool>(2, &recorder, 64, [&](int, int id) {
            if (id != 0) {
                return;
            }
            if (c.duringStop) {
                while (!stopBegun.load()) {
                    std::this_thread::yield();
                }
            }
            result.store(poolPtr->enqueueOwnCall(c.queue, 42));
        });
        config.threadPool     = &threads.pool;
        config.batchOwnPushes = c.batch;
        if (c.callback) {
            config.ownCallCallback = [&](int q, void *, std::int64_t token) {
                tokens.push_back(token);
                recorder.record(q, static_cast<int>(token), 0);
            };
        }
        if (c.statistics) {
            config.statContext = &table;
        }
        MonitoredPool pool(config);
        poolPtr = &pool;
        ASSERT_EQ(0, pool.start());
        EXPECT_EQ(1, pool.enqueueOwnCall(0, 42)) << "from outside the queues";
        ASSERT_EQ(0, send(pool, 0, 0));
        if (c.duringStop) {
            std::thread stopper([&] { pool.stop(); });
            ASSERT_TRUE(waitFor([&] { return !pool.isStarted(); }));
            stopBegun.store(true);
            stopper.join();
        }
        else {
            ASSERT_TRUE(waitFor([&] { return result.load() != 99; }));
            ASSERT_TRUE(waitFor([&] { return pool.numAvailableEvents() == pool.numEvents(); }));
            pool.stop();
        }
        EXPECT_EQ(c.expected, result.load());
        EXPECT_EQ(c.expected == 0 ? std::vector<std::int64_t>{42} : std::vector<std::int64_t>{},
                  tokens);
        std::vector<int> ids;
        for (const Call &call : recorder.take()) {
            ids.push_back(call.id);
        }
        EXPECT_EQ(c.expected == 0 ? (std::vector<int>{0, 42}) : (std::vector<int>{0}), ids);
        EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents());
    }
}

TEST(MoxdMultiFixedQueueThreadPool, OwnCallsCountTowardsTheFillLevelAndStopRefusesThem)
{
    // Capacity 4, high watermark 3: three own calls behind the event that
    // makes them raise the state as three events would, and their pops
    // bring it back.  Once stop has begun an own call is refused and never
    // comes.
    Recorder         recorder;
    Threads          threads(2);
    std::mutex       statesMutex;
    std::vector<int> states;
    MonitoredPool   *poolPtr = nullptr;
    std::vector<int> results;
    std::atomic<bool> stopping{false};
    MonitoredPool::Config config(
        1,
        [&](int q, void *, MonitoredPool::Event *event, std::int64_t) {
            const int id = event->type == 2 ? -1 : event->context.id;
            if (id == 0) {
                for (int k = 1; k <= 3; ++k) {
                    results.push_back(poolPtr->enqueueOwnCall(0, k));
                }
            }
            if (id == 1) {
                // Held until stop has begun.
                while (!stopping.load()) {
                    std::this_thread::yield();
                }
                results.push_back(poolPtr->enqueueOwnCall(0, 99));
            }
            recorder.record(q, id, event->type);
        },
        [&](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *, int, kyrma::Allocator *a) {
            auto *queue          = MonitoredPool::newQueue(a, 4, a);
            queue->highWatermark = 3;
            queue->lowWatermark  = 1;
            queue->stateCallback = [&](moxd::MonitoredFixedQueueState::Value s) {
                std::lock_guard<std::mutex> lock(statesMutex);
                states.push_back(s);
            };
            return queue;
        });
    config.threadPool      = &threads.pool;
    config.batchOwnPushes  = true;
    config.ownCallCallback = [&](int q, void *, std::int64_t token) {
        recorder.record(q, 100 + static_cast<int>(token), 0);
    };
    MonitoredPool pool(config);
    poolPtr = &pool;
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, send(pool, 0, 0));
    ASSERT_TRUE(waitFor([&] { return recorder.regular.load() == 4; }));
    {
        std::lock_guard<std::mutex> lock(statesMutex);
        EXPECT_EQ((std::vector<int>{moxd::MonitoredFixedQueueState::HIGH_WATERMARK,
                                    moxd::MonitoredFixedQueueState::LOW_WATERMARK}),
                  states);
    }
    ASSERT_EQ(0, send(pool, 1, 0));
    std::thread stopper([&] { pool.stop(); });
    ASSERT_TRUE(waitFor([&] { return !pool.isStarted(); }));
    stopping.store(true);
    stopper.join();
    EXPECT_EQ((std::vector<int>{0, 0, 0, -1}), results)
        << "the last one came after stop had begun";
    std::vector<int> order;
    for (const Call &c : recorder.take()) {
        order.push_back(c.id);
    }
    EXPECT_EQ((std::vector<int>{0, 101, 102, 103, 1}), order);
    EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents());
}

TEST(MoxdMultiFixedQueueThreadPool, OwnPushesBatchedInterleaveWithOtherProducersInOrder)
{
    // Another thread keeps pushing while the queue's thread pushes its own:
    // each producer's events come out in the order it pushed them, every
    // event once, and each own child after its parent.
    for (bool dedicated : {true, false}) {
        SCOPED_TRACE(dedicated ? "dedicated" : "shared");
        Recorder       recorder;
        Threads        threads(4);
        MonitoredPool *poolPtr = nullptr;
        auto config = makeConfig<MonitoredPool>(1, &recorder, 256, [&](int, int id) {
            if (id >= 0 && id < 1000) {
                for (int k = 0; k < 2; ++k) {
                    auto event        = poolPtr->getEvent();
                    event->context.id = 100000 + id * 2 + k;
                    EXPECT_EQ(0, poolPtr->enqueueEvent(std::move(event), 0));
                }
            }
        });
        config.threadPool       = &threads.pool;
        config.dedicatedThreads = dedicated;
        config.batchOwnPushes   = true;
        MonitoredPool pool(config);
        poolPtr = &pool;
        ASSERT_EQ(0, pool.start());
        std::thread producer([&] {
            for (int i = 0; i < 1000; ++i) {
                EXPECT_EQ(0, send(pool, i, 0));
            }
        });
        producer.join();
        ASSERT_TRUE(waitFor([&] { return pool.numAvailableEvents() == pool.numEvents(); }));
        pool.stop();
        std::vector<int>   outer;
        std::map<int, int> position;
        const std::vector<Call> calls = recorder.take();
        for (std::size_t n = 0; n < calls.size(); ++n) {
            EXPECT_TRUE(position.emplace(calls[n].id, static_cast<int>(n)).second)
                << "once: " << calls[n].id;
            if (calls[n].id < 1000) {
                outer.push_back(calls[n].id);
            }
        }
        EXPECT_EQ(std::size_t(1000 + 2000), calls.size());
        EXPECT_TRUE(std::is_sorted(outer.begin(), outer.end()));
        for (int id = 0; id < 1000; ++id) {
            const int first = position.at(100000 + id * 2), second = position.at(100001 + id * 2);
            EXPECT_LT(position.at(id), first) << id;
            EXPECT_LT(first, second) << id;
            if (id > 0) {
                EXPECT_LT(position.at(100001 + (id - 1) * 2), first) << "children in order";
            }
        }
    }
}

TEST(MoxdMultiFixedQueueThreadPool, OwnPushesBatchedCountTowardsCapacityAndWatermarks)
{
    // Capacity 4: the queue's own thread fills its queue; a fifth try is
    // refused with the FULL state, and a plain enqueue is taken all the
    // same (waiting for room would wait for this very thread).
    Recorder                 recorder;
    Threads                  threads(2);
    std::mutex               statesMutex;
    std::vector<int>         states;
    MonitoredPool           *poolPtr = nullptr;
    std::vector<int>         results;
    MonitoredPool::Config config(
        1,
        [&](int q, void *, MonitoredPool::Event *event, std::int64_t) {
            const int id = event->type == 2 ? -1 : event->context.id;
            if (id == 0) {
                for (int k = 1; k <= 5; ++k) {
                    auto child        = poolPtr->getEvent();
                    child->context.id = k;
                    results.push_back(poolPtr->tryEnqueueEvent(std::move(child), 0));
                }
                auto child        = poolPtr->getEvent();
                child->context.id = 6;
                results.push_back(poolPtr->enqueueEvent(std::move(child), 0));
            }
            recorder.record(q, id, event->type);
        },
        [&](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *, int, kyrma::Allocator *a) {
            auto *queue          = MonitoredPool::newQueue(a, 4, a);
            queue->highWatermark = 3;
            queue->lowWatermark  = 1;
            queue->stateCallback = [&](moxd::MonitoredFixedQueueState::Value s) {
                std::lock_guard<std::mutex> lock(statesMutex);
                states.push_back(s);
            };
            return queue;
        });
    config.threadPool     = &threads.pool;
    config.batchOwnPushes = true;
    MonitoredPool pool(config);
    poolPtr = &pool;
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, send(pool, 0, 0));
    ASSERT_TRUE(waitFor([&] { return recorder.regular.load() == 6; }));
    pool.stop();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, -12, 0}), results);
    std::vector<int> order;
    for (const Call &c : recorder.take()) {
        order.push_back(c.id);
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 6}), order);
    std::lock_guard<std::mutex> lock(statesMutex);
    EXPECT_EQ((std::vector<int>{moxd::MonitoredFixedQueueState::HIGH_WATERMARK,
                                moxd::MonitoredFixedQueueState::FULL,
                                moxd::MonitoredFixedQueueState::LOW_WATERMARK}),
              states);
    EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents());
}

namespace {

// Events from an outside producer, with pauses shorter and longer than the
// wait of `spin` nanoseconds, to 2 dedicated queues (or both); every third
// event makes two children on its queue from its callback.  What each queue
// processed, in order.
template <class POOL>
std::map<int, std::vector<int>> pausedProducerTrace(std::int64_t spin, unsigned seed)
{
    const int      k_QUEUES = 2, k_EVENTS = 240;
    Recorder       recorder;
    Threads        threads(k_QUEUES + 1);
    POOL          *poolPtr = nullptr;
    auto config = makeConfig<POOL>(k_QUEUES, &recorder, 256, [&](int q, int id) {
        if (id >= 0 && id < k_EVENTS && id % 3 == 0) {
            for (int k = 0; k < 2; ++k) {
                auto event        = poolPtr->getEvent();
                event->context.id = 100000 + id * 2 + k;
                EXPECT_EQ(0, poolPtr->enqueueEvent(std::move(event), q));
            }
        }
    });
    config.threadPool       = &threads.pool;
    config.dedicatedThreads = true;
    config.batchOwnPushes   = true;
    config.spinBeforeWait   = spin;
    POOL pool(config);
    poolPtr = &pool;
    EXPECT_EQ(0, pool.start());
    std::mt19937 random(seed);
    for (int i = 0; i < k_EVENTS; ++i) {
        const int target = static_cast<int>(random() % (k_QUEUES + 1)) - 1;   // -1: all
        EXPECT_EQ(0, send(pool, i, target));
        const unsigned pause = random() % 8;
        if (pause >= 7) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        else if (pause >= 5) {
            std::this_thread::sleep_for(std::chrono::microseconds(10));
        }
    }
    EXPECT_TRUE(waitFor([&] { return pool.numAvailableEvents() == pool.numEvents(); }));
    EXPECT_TRUE(waitFor([&] { return recorder.empties.load() > 0; }));
    pool.stop();
    std::map<int, std::vector<int>> perQueue;
    for (const Call &c : recorder.take()) {
        perQueue[c.queue].push_back(c.id);
    }
    return perQueue;
}

// The children of an event follow it on its queue, in order, before the
// next event's children; the producer's events keep its order.
void expectProducerAndChildOrder(const std::vector<int> &ids)
{
    std::vector<int> outer, children;
    for (int id : ids) {
        (id < 100000 ? outer : children).push_back(id);
    }
    EXPECT_TRUE(std::is_sorted(outer.begin(), outer.end()));
    EXPECT_TRUE(std::is_sorted(children.begin(), children.end()));
    std::map<int, std::size_t> position;
    for (std::size_t n = 0; n < ids.size(); ++n) {
        EXPECT_TRUE(position.emplace(ids[n], n).second) << "once: " << ids[n];
    }
    for (int child : children) {
        const int parent = (child - 100000) / 2;
        ASSERT_TRUE(position.count(parent)) << child;
        EXPECT_LT(position.at(parent), position.at(child)) << child;
    }
}

}  // namespace

TEST(MoxdMultiFixedQueueThreadPool, WaitingBeforeSleepChangesNoEventNorOrder)
{
    // Against threads that sleep at once: a wait that always outlasts the
    // pauses, one that some pauses outlast, and one that gives up at once.
    const std::int64_t waits[] = {2000000000, 50000, 1};
    for (unsigned seed : {1u, 2u, 3u}) {
        const auto plain = pausedProducerTrace<MonitoredPool>(0, seed);
        ASSERT_EQ(2u, plain.size());
        for (const auto &[queue, ids] : plain) {
            SCOPED_TRACE(::testing::Message() << "plain, seed " << seed << ", queue " << queue);
            expectProducerAndChildOrder(ids);
        }
        for (std::int64_t wait : waits) {
            for (bool monitored : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "seed " << seed << ", wait " << wait
                                                  << (monitored ? ", monitored" : ", plain"));
                const auto trace = monitored ? pausedProducerTrace<MonitoredPool>(wait, seed)
                                             : pausedProducerTrace<PlainPool>(wait, seed);
                ASSERT_EQ(plain.size(), trace.size());
                for (const auto &[queue, ids] : trace) {
                    SCOPED_TRACE(::testing::Message() << "queue " << queue);
                    expectProducerAndChildOrder(ids);
                    std::vector<int> got = ids, want = plain.at(queue);
                    std::sort(got.begin(), got.end());
                    std::sort(want.begin(), want.end());
                    EXPECT_EQ(want, got);
                }
            }
        }
    }
}

TEST(MoxdMultiFixedQueueThreadPool, AThreadWaitingBeforeSleepTakesLaterEventsAndStops)
{
    // A wait of far longer than the test: the thread is still looking when
    // each later event and the stop arrive.
    Recorder recorder;
    Threads  threads(1);
    auto     config         = makeConfig<MonitoredPool>(1, &recorder);
    config.threadPool       = &threads.pool;
    config.spinBeforeWait   = 3600 * 1000000000LL;
    MonitoredPool pool(config);
    ASSERT_EQ(0, pool.start());
    for (int id = 0; id < 5; ++id) {
        ASSERT_EQ(0, send(pool, id, 0));
        ASSERT_TRUE(waitFor([&] { return recorder.regular.load() == id + 1; }));
        // Its drain's empty notice comes before the thread starts looking:
        // the next event then reaches a thread that is looking.
        ASSERT_TRUE(waitFor([&] { return recorder.empties.load() >= id + 1; }))
            << "each drain ends with its empty notice";
    }
    const auto before = std::chrono::steady_clock::now();
    pool.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    std::vector<int> order;
    for (const Call &c : recorder.take()) {
        order.push_back(c.id);
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), order);
    EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents());
}

namespace {

// A one-shot gate a drain can be held at.
struct Gate {
    std::mutex              mutex;
    std::condition_variable cv;
    bool                    open = false;
    void release()
    {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        cv.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> guard(mutex);
        cv.wait(guard, [&] { return open; });
    }
};

// What a drain reported, in order: an event's id, or -2 for a run's end
// and -1 for an empty queue.
struct RunTrace {
    std::mutex       mutex;
    std::vector<int> seen;

    void add(int entry)
    {
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back(entry);
    }
    std::vector<int> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return seen;
    }
    int count(int entry)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<int>(std::count(seen.begin(), seen.end(), entry));
    }
};

// Event 0 holds the drain while events 1..40 are queued behind it, then
// the drain goes on and the pool stops: the trace of one mode, pool kind
// and setting of the run-end notice.
template <class POOL>
std::vector<int> runEndTrace(const std::string &mode, bool notify)
{
    RunTrace trace;
    Gate     gate;
    Threads  threads(2);
    typename POOL::Config config(
        1,
        [&](int, void *, typename POOL::Event *event, std::int64_t) {
            const int type = event->type;
            if (type == POOL::Event::e_RUN_END || type == POOL::Event::e_QUEUE_EMPTY) {
                trace.add(type == POOL::Event::e_RUN_END ? -2 : -1);
                return;
            }
            if (type == POOL::Event::e_REGULAR) {
                trace.add(event->context.id);
                if (event->context.id == 0 && mode != "inline") {
                    gate.pass();
                }
            }
        },
        [](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *, int, kyrma::Allocator *a) {
            return POOL::newQueue(a, 64, a);
        });
    if (mode != "inline") {
        config.threadPool       = &threads.pool;
        config.dedicatedThreads = mode == "dedicated";
    }
    config.runEndNotification = notify;
    POOL pool(config);
    EXPECT_EQ(0, pool.start());
    const bool drainInline = mode == "inline";
    EXPECT_EQ(0, send(pool, 0, 0, drainInline));
    EXPECT_TRUE(waitFor([&] { return trace.count(0) == 1; }));
    for (int id = 1; id <= 40; ++id) {
        EXPECT_EQ(0, send(pool, id, 0, drainInline));
    }
    gate.release();
    EXPECT_TRUE(waitFor([&] {
        const std::vector<int> seen = trace.take();
        return std::count_if(seen.begin(), seen.end(), [](int e) { return e >= 0; }) == 41
            && seen.back() == -1;
    }));
    pool.stop();
    return trace.take();
}

TEST(MoxdMultiFixedQueueThreadPool, RunEndsFollowEachRunTakenAtOnceAndEndTheDrain)
{
    for (const char *mode : {"dedicated", "shared", "inline"}) {
        for (bool monitored : {true, false}) {
            SCOPED_TRACE(::testing::Message() << mode << (monitored ? ", monitored" : ", plain"));
            const std::vector<int> trace = monitored ? runEndTrace<MonitoredPool>(mode, true)
                                                     : runEndTrace<PlainPool>(mode, true);
            std::vector<int> events, runs;
            int              run = 0;
            for (std::size_t n = 0; n < trace.size(); ++n) {
                if (trace[n] >= 0) {
                    events.push_back(trace[n]);
                    ++run;
                    continue;
                }
                if (trace[n] == -2) {
                    if (run > 0) {
                        runs.push_back(run);
                    }
                    run = 0;
                }
                else {
                    EXPECT_EQ(0, run) << "a run ends before its queue is found empty, at " << n;
                }
            }
            EXPECT_EQ(0, run) << "the last run ended";
            std::vector<int> ids(41);
            for (int id = 0; id <= 40; ++id) {
                ids[static_cast<std::size_t>(id)] = id;
            }
            EXPECT_EQ(ids, events) << "every event once, in order";
            const std::vector<int> expected = std::string(mode) == "inline"
                                                  ? std::vector<int>(41, 1)
                                                  : std::vector<int>{1, 16, 16, 8};
            EXPECT_EQ(expected, runs) << "what was written at the front, 16 at most, at once";
            if (std::string(mode) != "inline") {
                // A shared queue's spare jobs may still find it empty after
                // the drain that met the stop, and tell so.
                const auto drainEnd = std::find(trace.rbegin(), trace.rend(), -2);
                ASSERT_NE(trace.rend(), drainEnd);
                EXPECT_TRUE(std::all_of(trace.rbegin(), drainEnd, [](int e) { return e == -1; }))
                    << "the drain that meets the stop ends its run";
            }
        }
        const std::vector<int> silent = runEndTrace<MonitoredPool>(mode, false);
        EXPECT_EQ(0, std::count(silent.begin(), silent.end(), -2)) << mode << ": not asked";
        EXPECT_EQ(41, std::count_if(silent.begin(), silent.end(), [](int e) { return e >= 0; }));
    }
}

// Payloads in queue slots: on random queues among events and broadcasts,
// each comes to the payload callback once, with its word, at the place an
// event queued at that moment would take, in every mode and queue kind;
// the pool takes none without a callback, on an index outside the queues
// or on a queue with statistics, and refuses them while stopped.
struct PayloadLog {
    Recorder               *recorder = nullptr;
    std::vector<int>       *values   = nullptr;
    std::atomic<int>        mismatched{0};
    std::atomic<int>        dropped{0};
    std::atomic<int>        longestRun{0};

    template <class ITEM>
    static void take(void *context, int queue, void *, const ITEM *payloads, int count,
                     bool deliver)
    {
        auto *self = static_cast<PayloadLog *>(context);
        // Only the queue's one drain calls at a time.
        if (count > self->longestRun.load()) {
            self->longestRun.store(count);
        }
        for (int k = 0; k < count; ++k) {
            const int id = static_cast<int>(payloads[k].payloadWord());
            self->mismatched += payloads[k].payloadAddress()
                                != &(*self->values)[static_cast<std::size_t>(id)];
            if (!deliver) {
                ++self->dropped;
                continue;
            }
            self->recorder->record(queue, id, 0);
        }
    }
};

// With `ownPushes`, the drain of an event whose id is a multiple of 7
// queues a payload on its own queue (batched): it comes after that event,
// once, and the main thread's elements keep their order around it.
template <class POOL>
void runPayloadScenario(const char *mode, unsigned seed, bool ownPushes = false)
{
    SCOPED_TRACE(::testing::Message() << mode << ", seed " << seed << ", own pushes "
                                      << ownPushes);
    const int    k_QUEUES = 3, k_ITEMS = 600;
    Recorder     recorder;
    Threads      threads(4);
    std::vector<int> values(2 * k_ITEMS);
    PayloadLog   log;
    log.recorder = &recorder;
    log.values   = &values;
    POOL        *target = nullptr;
    std::atomic<int> ownPushed{0};
    auto config  = makeConfig<POOL>(k_QUEUES, &recorder, 16, [&](int q, int id) {
        if (ownPushes && id >= 0 && id < k_ITEMS && id % 7 == 0) {
            const int own = k_ITEMS + id;
            if (target->enqueuePayload(q, &values[static_cast<std::size_t>(own)], own, false)
                == 0) {
                ++ownPushed;
            }
        }
    });
    const std::string m(mode);
    if (m != "inline") {
        config.threadPool       = &threads.pool;
        config.dedicatedThreads = m == "dedicated";
    }
    config.batchOwnPushes  = ownPushes;
    config.payloadCallback = &PayloadLog::take<typename POOL::QueueItem>;
    config.payloadContext  = &log;
    POOL pool(config);
    target = &pool;
    EXPECT_EQ(-1, pool.enqueuePayload(0, &values[0], 0, false)) << "not started";
    ASSERT_EQ(0, pool.start());
    EXPECT_EQ(1, pool.enqueuePayload(k_QUEUES, &values[0], 0, false));
    EXPECT_EQ(1, pool.enqueuePayload(-1, &values[0], 0, false));

    const bool       drainInline = m == "inline";
    std::mt19937     random(seed);
    std::map<int, std::vector<int>> expected;
    int              total = 0;
    for (int id = 0; id < k_ITEMS; ++id) {
        const int pick = std::uniform_int_distribution<int>(0, 9)(random);
        const int queue = std::uniform_int_distribution<int>(0, k_QUEUES - 1)(random);
        if (pick == 0) {
            ASSERT_EQ(0, send(pool, id, -1, drainInline));
            for (int q = 0; q < k_QUEUES; ++q) {
                expected[q].push_back(id);
            }
            total += k_QUEUES;
        }
        else if (pick < 4) {
            ASSERT_EQ(0, send(pool, id, queue, drainInline));
            expected[queue].push_back(id);
            ++total;
        }
        else {
            ASSERT_EQ(0, pool.enqueuePayload(queue, &values[static_cast<std::size_t>(id)], id,
                                             drainInline));
            expected[queue].push_back(id);
            ++total;
        }
    }
    ASSERT_TRUE(waitFor([&] {
        return recorder.regular.load() == total + ownPushed.load();
    }));
    pool.stop();
    EXPECT_EQ(-1, pool.enqueuePayload(0, &values[0], 0, false)) << "stopped";
    std::map<int, std::vector<int>> seen;
    for (const Call &c : recorder.take()) {
        if (c.id < k_ITEMS) {
            seen[c.queue].push_back(c.id);
            continue;
        }
        // An own payload: after its event on that queue, and only once.
        const std::vector<int> &before = seen[c.queue];
        EXPECT_NE(before.end(), std::find(before.begin(), before.end(), c.id - k_ITEMS))
            << "own payload " << c.id;
        seen[-1 - c.queue].push_back(c.id);
    }
    int owns = 0;
    for (int q = 0; q < k_QUEUES; ++q) {
        const std::vector<int> &list = seen[-1 - q];
        owns += static_cast<int>(list.size());
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        EXPECT_EQ(list.end(), std::adjacent_find(list.begin(), list.end()));
        seen.erase(-1 - q);
    }
    EXPECT_EQ(ownPushed.load(), owns);
    EXPECT_EQ(ownPushes, owns > 0);
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(0, log.mismatched.load());
    EXPECT_EQ(0, log.dropped.load());
    EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents());
}

TEST(MoxdMultiFixedQueueThreadPool, PayloadsTakeTheirEventsPlacesInEveryModeAndQueueKind)
{
    for (const char *mode : {"dedicated", "shared", "inline"}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            runPayloadScenario<MonitoredPool>(mode, seed);
            runPayloadScenario<PlainPool>(mode, seed);
            runPayloadScenario<MonitoredPool>(mode, seed, true);
        }
    }
}

// A payload a drain queues on its own queue (batched) while the producer's
// payloads arrive comes after those pushed before it and before those
// pushed after it, though the drain takes the producer's in runs.
TEST(MoxdMultiFixedQueueThreadPool, AnOwnPayloadComesAmongTheProducersWhereItWasPushed)
{
    for (const bool dedicated : {true, false}) {
        SCOPED_TRACE(dedicated ? "dedicated" : "shared");
        Recorder          recorder;
        Threads           threads(2);
        std::vector<int>  values(101);
        PayloadLog        log;
        log.recorder = &recorder;
        log.values   = &values;
        MonitoredPool    *target = nullptr;
        std::atomic<int>  pushed{0};
        std::atomic<bool> ownDone{false};
        auto config = makeConfig<MonitoredPool>(1, &recorder, 64, [&](int q, int id) {
            if (id == 0) {
                while (pushed.load() < 20) {
                    std::this_thread::yield();
                }
                EXPECT_EQ(0, target->enqueuePayload(q, &values[100], 100, false));
                ownDone.store(true);
                // Every payload queued before the drain takes any.
                while (pushed.load() < 40) {
                    std::this_thread::yield();
                }
            }
        });
        config.threadPool       = &threads.pool;
        config.dedicatedThreads = dedicated;
        config.batchOwnPushes   = true;
        config.payloadCallback  = &PayloadLog::take<MonitoredPool::QueueItem>;
        config.payloadContext   = &log;
        MonitoredPool pool(config);
        target = &pool;
        ASSERT_EQ(0, pool.start());
        ASSERT_EQ(0, send(pool, 0, 0));
        std::vector<int> expected{0};
        for (int id = 1; id <= 40; ++id) {
            if (id == 21) {
                ASSERT_TRUE(waitFor([&] { return ownDone.load(); }));
                expected.push_back(100);
            }
            ASSERT_EQ(0, pool.enqueuePayload(0, &values[static_cast<std::size_t>(id)], id,
                                             false));
            expected.push_back(id);
            ++pushed;
        }
        ASSERT_TRUE(waitFor([&] { return recorder.regular.load() == 42; }));
        pool.stop();
        std::vector<int> seen;
        for (const Call &c : recorder.take()) {
            seen.push_back(c.id);
        }
        EXPECT_EQ(expected, seen);
        EXPECT_EQ(0, log.mismatched.load());
    }
}

// Payloads queued while the drain is busy come to the callback in runs,
// of at most what a drain takes out at once and one more, each in the
// queue's order and ending before an event; a drain that batches its own
// pushes hands them out one by one.  Both queue kinds, both pool modes
// that take batches.
template <class POOL>
void runPayloadRuns(bool dedicated, bool ownPushes)
{
    SCOPED_TRACE(::testing::Message() << (dedicated ? "dedicated" : "shared")
                                      << ", own pushes " << ownPushes);
    const int         k_PAYLOADS = 200;
    Recorder          recorder;
    Threads           threads(2);
    std::vector<int>  values(k_PAYLOADS + 1);
    PayloadLog        log;
    log.recorder = &recorder;
    log.values   = &values;
    std::atomic<bool> release{false};
    auto config = makeConfig<POOL>(1, &recorder, 512, [&](int, int id) {
        if (id == 0) {
            while (!release.load()) {
                std::this_thread::yield();
            }
        }
    });
    config.threadPool       = &threads.pool;
    config.dedicatedThreads = dedicated;
    config.batchOwnPushes   = ownPushes;
    config.payloadCallback  = &PayloadLog::take<typename POOL::QueueItem>;
    config.payloadContext   = &log;
    POOL pool(config);
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, send(pool, 0, 0));
    std::vector<int> expected{0};
    for (int id = 1; id <= k_PAYLOADS; ++id) {
        if (id % 50 == 0) {
            ASSERT_EQ(0, send(pool, id, 0));
        }
        else {
            ASSERT_EQ(0, pool.enqueuePayload(0, &values[static_cast<std::size_t>(id)], id,
                                             false));
        }
        expected.push_back(id);
    }
    release.store(true);
    ASSERT_TRUE(waitFor([&] { return recorder.regular.load() == k_PAYLOADS + 1; }));
    pool.stop();
    std::vector<int> seen;
    for (const Call &c : recorder.take()) {
        seen.push_back(c.id);
    }
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(0, log.mismatched.load());
    if (ownPushes) {
        EXPECT_EQ(1, log.longestRun.load());
    }
    else {
        EXPECT_LT(1, log.longestRun.load());
        EXPECT_GE(17, log.longestRun.load());
    }
}

TEST(MoxdMultiFixedQueueThreadPool, PayloadsQueuedBehindABusyDrainComeInRunsInTheirOrder)
{
    for (const bool dedicated : {true, false}) {
        for (const bool ownPushes : {false, true}) {
            runPayloadRuns<MonitoredPool>(dedicated, ownPushes);
            runPayloadRuns<PlainPool>(dedicated, ownPushes);
        }
    }
}

TEST(MoxdMultiFixedQueueThreadPool, PayloadsAreNotTakenWithoutACallbackOrOnQueuesWithStatistics)
{
    moxst::StatContextConfiguration tableConfig("pools");
    tableConfig.value("inQueue", moxst::StatValue::e_CONTINUOUS, 2)
        .value("queueTime", moxst::StatValue::e_DISCRETE, 2)
        .value("processTime", moxst::StatValue::e_DISCRETE, 2)
        .value("idleTime", moxst::StatValue::e_DISCRETE, 2)
        .isTable(true);
    moxst::StatContext table(tableConfig);
    Recorder           recorder;
    std::vector<int>   values(1);
    PayloadLog         log;
    log.recorder = &recorder;
    log.values   = &values;

    const struct {
        bool callback;
        bool statistics;
        int  expected;
    } cases[] = {{false, false, 1}, {true, true, 1}, {false, true, 1}, {true, false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "callback " << c.callback << ", statistics "
                                          << c.statistics);
        auto config = makeConfig<MonitoredPool>(1, &recorder);
        if (c.callback) {
            config.payloadCallback = &PayloadLog::take<MonitoredPool::QueueItem>;
            config.payloadContext  = &log;
        }
        if (c.statistics) {
            config.statContext = &table;
        }
        MonitoredPool pool(config);
        ASSERT_EQ(0, pool.start());
        const int before = recorder.regular.load();
        EXPECT_EQ(c.expected, pool.enqueuePayload(0, &values[0], 0, true));
        pool.stop();
        EXPECT_EQ(before + (c.expected == 0 ? 1 : 0), recorder.regular.load());
    }
}

// A queue's thread pushing to its own queue when the pool's memory has run
// out: an own call, an event to that queue and a broadcast each throw; the
// broadcast still reaches the queue before it, neither the own call nor the
// event ever comes, every event goes back to the pool, a push once memory
// is back is taken, and `stop` (which waits for the enqueues in progress)
// returns.
TEST(MoxdMultiFixedQueueThreadPool, AnOwnPushThatFindsNoMemoryThrowsAndLeavesThePoolWhole)
{
    kyrma::TestAllocator ta;
    Recorder             recorder;
    Threads              threads(3);
    MonitoredPool       *poolPtr = nullptr;
    std::atomic<int>     stage{0};
    int                  threw      = 0;
    int                  afterwards = 99;
    auto config = makeConfig<MonitoredPool>(2, &recorder, 64, [&](int q, int id) {
        if (q != 1 || id != 0) {
            return;
        }
        auto single         = poolPtr->getEvent();
        single->context.id  = 5;
        auto everywhere     = poolPtr->getEvent();
        everywhere->context.id = 6;
        ta.setAllocationLimit(0);
        try {
            poolPtr->enqueueOwnCall(1, 7);
        }
        catch (const std::bad_alloc &) {
            ++threw;
        }
        try {
            poolPtr->enqueueEvent(std::move(single), 1);
        }
        catch (const std::bad_alloc &) {
            ++threw;
        }
        try {
            poolPtr->enqueueEvent(std::move(everywhere));
        }
        catch (const std::bad_alloc &) {
            ++threw;
        }
        ta.setAllocationLimit(-1);
        afterwards = poolPtr->enqueueOwnCall(1, 8);
        stage.store(1);
    });
    config.threadPool      = &threads.pool;
    config.batchOwnPushes  = true;
    config.ownCallCallback = [&](int q, void *, std::int64_t token) {
        recorder.record(q, 100 + static_cast<int>(token), 0);
    };
    {
        MonitoredPool pool(config, &ta);
        poolPtr = &pool;
        ASSERT_EQ(0, pool.start());
        ASSERT_EQ(0, send(pool, 0, 1));
        ASSERT_TRUE(waitFor([&] { return stage.load() == 1; }));
        pool.stop();
        EXPECT_EQ(3, threw);
        EXPECT_EQ(0, afterwards);
        std::vector<Call> calls = recorder.take();
        std::sort(calls.begin(), calls.end(), [](const Call &a, const Call &b) {
            return std::tie(a.queue, a.id) < std::tie(b.queue, b.id);
        });
        EXPECT_EQ((std::vector<Call>{{0, 6, 0}, {1, 0, 0}, {1, 108, 0}}), calls);
        EXPECT_EQ(pool.numEvents(), pool.numAvailableEvents());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
