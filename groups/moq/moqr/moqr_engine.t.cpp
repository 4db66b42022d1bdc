/*
 * Drives a moqr::Engine through its public faces with stub routers, models and a registry, and
 * checks where requests, answers, updates and log-offs end up. The fixture's config() wires the
 * stubs in. The engine's workers call the stubs, which count calls or keep sequences, while the
 * test thread polls those counts and the captured log through eventually(). Stub routers accept an
 * id by its remainder modulo the stride, which makes routing and broadcasting visible. Gates and
 * atomics hold a worker at a chosen point to test the order between the two pools. Later tests
 * swap in recording models, real models or real routers, and compare updates sent in queue slots
 * with updates sent in events.
 */
#include <moqr_engine.h>

#include <moqr_enginemodelrouter.h>
#include <moqr_modellimiter.h>

#include <moqip_publisherdispenser.h>
#include <moqmsg_messagewriter.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <moqip_publisherdispenserpublisherproperties.h>
#include <moqr_router.h>
#include <moqip_publisherregistry.h>
#include <moqit_recordpool.h>
#include <kemmt_eventscheduler.h>
#include <kemmt_threadpool.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrmt_threadattributes.h>
#include <moxu_machinestatemanager.h>
#include <moxst_statcontext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace moqr_engine_test {
namespace {

using moqit::PublisherRequest;
using moqr::Engine;
using moqr::Engine_Event;
using moqr::EngineConfig;

// Waits, with a generous limit, until `condition` holds.
template <class F>
bool eventually(F condition)
{
    // A steady clock keeps the limit right when the wall clock is changed. The limit is looked at
    // only after the condition has failed, so a condition that already holds returns true at once,
    // and a false return means about 20 seconds of failed checks.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        // Polling with a yield needs no notification from the code under test. The condition runs
        // over and over on the test thread, so it must be cheap and may only read state that is
        // atomic or locked.
        std::this_thread::yield();
    }
    return true;
}

// A one-shot gate a worker can be held at.
struct Gate {
    // The mutex guards the flag, and the flag is never set back: a worker that arrives after
    // release() passes without waiting, and one release lets through every waiter, present or
    // later.
    std::mutex              mutex;
    std::condition_variable cv;
    bool                    open = false;
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        // Notified with the lock held and after the flag is set, so a waiter either sees the flag
        // before it sleeps or is woken; no wake-up falls between the two.
        cv.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate makes spurious wake-ups harmless and returns at once when the gate is
        // already open.
        cv.wait(lock, [&] { return open; });
    }
};

// A publisher that drops its requests. It says it is no broker, which matters for models obtained
// under it: the engine asks its model limiter only for publishers that are not brokers.
struct TestPublisher : moqip::Publisher2 {
    explicit TestPublisher(const char *n) : d_name(n) {}
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest>) override {}
    const char *name() const override { return d_name; }
    bool isBroker() const override { return false; }
    // Only the pointer is kept, so the name must outlive the publisher; the tests pass string
    // literals.
    const char *d_name;
};

// Ignores what it is sent. The tests use its address as the identity that logs on, subscribes and
// logs off, and look for the effects in the routers instead.
struct TestSubscriber : moqip::Subscriber2 {
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    const char *name() const override { return "sub"; }
};

// Answers with results the test sets beforehand, so that the engine's translation of registry
// failures can be checked. The results are plain integers: set them before the engine call that
// should meet them.
struct TestRegistry : moqip::PublisherRegistry {
    std::int32_t registerPublisher(moqip::Publisher2 *, const moxu::Symbol &,
                                   const moqip::PublisherProperties &) override
    {
        // Counted even when the result is a failure; a count still at zero therefore proves that
        // the engine refused the registration before it asked the registry.
        ++registered;
        return registerResult;
    }
    std::int32_t updatePublisher(moqip::Publisher2 *, const moxu::Symbol &,
                                 const moqip::PublisherProperties &) override
    {
        return updateResult;
    }
    std::int32_t unregisterPublisher(moqip::Publisher2 *, const moxu::Symbol &) override
    {
        return unregisterResult;
    }
    void unregisterPublisherFromAll(moqip::Publisher2 *) override { ++unregisteredAll; }

    std::atomic<int> registered{0};
    std::atomic<int> unregisteredAll{0};
    int              registerResult   = 0;
    int              updateResult     = 0;
    int              unregisterResult = 0;
};

// Counts updates and recaps.
struct CountingModel : moqr::Model {
    int routeUpdate(const moqit::SubscriberData &) override
    {
        // Counted before the result is returned, so an update the model fails still shows in the
        // count.
        ++updates;
        return updateResult;
    }
    int routeRecap(const moqit::SubscriberData &) override
    {
        ++recaps;
        return 0;
    }
    void reset() override
    {
        // The base class clears its own state first; the count then tells that the model went back
        // to the pool, which happens when its last reference is released.
        moqr::Model::reset();
        ++resets;
    }
    std::atomic<int> updates{0};
    std::atomic<int> recaps{0};
    std::atomic<int> resets{0};
    // A plain integer: written by the test before it queues the update that is to return it. 0
    // means the model took the update, a negative value is an error.
    int              updateResult = 0;
};

// Declared ahead because the router keeps a pointer to the hooks; the one method that looks inside
// them is defined after the full type.
struct Hooks;

// A router that accepts the ids it issued (remainder = its index), records
// what it saw, and can be held on a subscribe response.
struct TestRouter : moqr::Router {
    TestRouter(const moqr::RouterConfig &c, Hooks *h) : config(c), hooks(h) {}

    // Router i starts its ids at a multiple of the stride plus i, so an id's remainder names its
    // issuer. With a stride of 4 and a first id of 82 the remainder is 2: id 94 is this router's
    // (94 % 4 = 2), id 81 is not. With a stride of 1 every id matches.
    bool mine(std::uint64_t id) const
    {
        return id % static_cast<std::uint64_t>(config.requestIdStride)
            == static_cast<std::uint64_t>(config.firstRequestId % config.requestIdStride);
    }
    // 0 accepts and 1 says "not mine". For a broadcast the engine counts the zeros, and reports an
    // event that no router or more than one router accepted.
    int answer(std::uint64_t id) const { return mine(id) ? 0 : 1; }

    int subscribe(const PublisherRequest &r) override
    {
        hit("subscribe");
        // A subscribe goes to one chosen queue, so no ownership check is needed here. Request id
        // 999 is the tests' way to ask for an error, 7, which is neither acceptance nor "not
        // mine".
        return r.requestId == 999 ? 7 : 0;
    }
    int resubscribe(const PublisherRequest &) override { hit("resubscribe"); return 0; }
    int unsubscribe(moqip::Subscriber2 *, std::uint64_t id) override
    {
        hit("unsubscribe");
        return answer(id);
    }
    int requestRecap(const PublisherRequest &r) override
    {
        hit("requestRecap");
        // Recap requests and subscription updates name an existing subscription, so ownership is
        // judged by the subscription id, while the answers further down are judged by the request
        // id they carry.
        return answer(r.subscriptionId);
    }
    int updateSubscription(const PublisherRequest &r) override
    {
        hit("updateSubscription");
        return answer(r.subscriptionId);
    }
    // Counted apart, so that a test can tell one batch around a whole chain from one batch for
    // each request.
    void setBatchMode(bool b) override { hit(b ? "batchOn" : "batchOff"); }
    int onSubscriptionEvent(const moqit::SubscriberEvent &e) override
    {
        hit("event");
        return answer(e.subscriptionId);
    }
    // Defined below, because it needs the members of the hooks.
    int onSubscribeResponse(const moqit::SubscriberResponse &r) override;
    int onResubscribeResponse(const moqit::SubscriberResponse &r) override
    {
        hit("resubscribeResponse");
        return answer(r.requestId);
    }
    int onResolveResponse(const moqit::ResolveResponse &r) override
    {
        hit("resolve");
        return answer(r.requestId);
    }
    int onRecap(const std::shared_ptr<const moqit::SubscriberData> &d) override
    {
        hit("recap");
        // A recap finds its router by the recap request id, not by its model id; the model id
        // matters only for the model queue it goes to afterwards.
        return answer(d->recapRequestId);
    }
    void onPublisherLogoff(moqip::Publisher2 *, bool graceful) override
    {
        hit(graceful ? "logoffGraceful" : "logoffAbrupt");
    }
    int subscriberLogoff(moqip::Subscriber2 *) override { hit("subscriberLogoff"); return 0; }
    void onNewPublisher(const moxu::Symbol &pattern) override
    {
        hit("newPublisher:" + std::string(pattern.str()));
    }
    // Answers "not mine" without leaving a count, so total() says nothing about cancellations.
    int cancelSubscription(std::int64_t) override { return 1; }
    void stopPublisherModels(moqip::Publisher2 *, const moxu::Symbol &p) override
    {
        hit("stop:" + std::string(p.str()));
    }
    void unblacklistPublisher(moqip::Publisher2 *) override { hit("unblacklist"); }
    int runIsolationMaintenance() override { hit("isolation"); return 0; }
    int checkResponseTimeouts() override { hit("timeouts"); return 0; }

    // Calls are recorded before a method decides on its answer, so a broadcast shows as one call
    // in every router, also in those that decline it.
    void hit(const std::string &name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A name seen for the first time gets a counter that starts at zero. The insertion changes
        // the map's structure, so atomic counters alone would not do without the lock.
        ++calls[name];
    }

    int count(const std::string &name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Looks the name up first, so that asking for a call that never came does not add an entry
        // for it.
        return calls.count(name) ? calls[name].load() : 0;
    }

    // A copy of what the engine passed to the factory. Tests check its ids and strides and also
    // call its callbacks, which lead back into the engine.
    moqr::RouterConfig                       config;
    Hooks                                   *hooks;
    std::mutex                               mutex;   // workers write, tests read
    std::map<std::string, std::atomic<int>>  calls;
};

// Switches and observations shared by the stub routers of one fixture. The test fills in the plain
// pointers before it queues the response that uses them; what a worker writes and the test polls
// is atomic.
struct Hooks {
    Gate                     *holdResponse = nullptr;   // held inside the response
    std::atomic<bool>         responseDone{false};
    TestPublisher            *publisher    = nullptr;
    std::vector<CountingModel *> models;
    std::mutex                modelsMutex;
    std::atomic<moqr::Model *> obtained{nullptr};
    moqr::Model              *lockInResponse = nullptr;   // locked inside the response
};

int TestRouter::onSubscribeResponse(const moqit::SubscriberResponse &r)
{
    // Counted before the ownership check and before any gate, so the count shows that the response
    // arrived, not that it was accepted or finished.
    hit("subscribeResponse");
    if (!mine(r.requestId)) {
        return 1;
    }
    if (r.status == moqit::SubscriberResponse::e_SUCCESS) {
        // Obtains the model before the router can be held, so a test may see the model exist while
        // the response is still being processed. This takes a reference that the test has to
        // release through the pool.
        hooks->obtained = config.modelPool->getModel({hooks->publisher, r.modelId},
                                                     moqit::ModelDescriptor(), 0);
    }
    if (hooks->holdResponse) {
        // Holds the subscription worker in the middle of the response, which keeps the model
        // queue's barrier closed for as long as the test wants.
        hooks->holdResponse->pass();
    }
    if (hooks->lockInResponse) {
        // Takes the model's lock and lets it go at once. If the model's worker waited at the
        // barrier with that lock held, this would block for good and the done flag below would
        // never be set.
        std::lock_guard<std::recursive_mutex> lock(hooks->lockInResponse->mutex());
    }
    // Set last, so a true value means that the hold and the lock are both behind the router.
    hooks->responseDone = true;
    return 0;
}

// The common ground of the tests. Engines are locals of the test bodies, so they end before any
// member here; the pools, registry, hooks and clock they point to therefore outlive them.
struct EngineTest : ::testing::Test {
    // Declared before the logger manager, which is built with its address and is destroyed before
    // it.
    kivl_TestObserver  observer;
    kivl_LoggerManager logging{&observer, levels()};
    // At most 16 threads. Each queue of a started engine needs one of its own, as the start
    // failures below show; the log-off test's engine alone has 4 + 3 = 7 queues.
    kemmt::ThreadPool  threads{kyrmt::ThreadAttributes(), 0, 16, INT_MAX};
    TestRegistry       registry;
    Hooks              hooks;
    TestPublisher      publisher{"pub"};
    TestSubscriber     subscriber;
    // The time the engine sees. It stands still until a test moves it, so throttling windows open
    // only on purpose.
    std::atomic<std::int64_t> clock{1};
    // Plain pointers in the order of creation, owned by the engines. They pile up over the engines
    // of one test and dangle once an engine is gone, so a test with several engines in turn must
    // skip or clear the old ones before it counts.
    std::vector<TestRouter *> routers;
    std::mutex                routersMutex;

    // Records come from pools and go back when the engine lets go of them. That makes the number
    // of free records a measure of what is still in flight.
    moqit::RecordPool<PublisherRequest>          requests;
    moqit::RecordPool<moqit::SubscriberResponse> responses;
    moqit::RecordPool<moqit::SubscriberData>     datas;
    moqit::RecordPool<moqit::ResolveResponse>    resolves;

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        // Lets messages from DEBUG up through to the observer, because the tests find notices as
        // well as warnings by their text.
        c.setDefaultThresholdLevels(kivl_Severity::e_DEBUG, kivl_Severity::e_DEBUG, 0, 0);
        return c;
    }

    EngineTest()
    {
        // The threads must run before an engine starts its queues on them.
        threads.start();
        // The stub routers obtain models under this publisher, the same one that response() and
        // data() name. With another key the updates would not find the model a router obtained.
        hooks.publisher = &publisher;
    }
    // Runs after the test body has destroyed its engines, so no queue still needs a thread.
    ~EngineTest() override { threads.stop(); }

    // A working configuration that a test changes before it builds the engine. The functions set
    // here capture the fixture, which must outlive the engine that copies them.
    EngineConfig config(int subscriptionQueues = 1, int modelQueues = 1)
    {
        EngineConfig c;
        c.threadPool            = &threads;
        c.numSubscriptionQueues = subscriptionQueues;
        c.numModelQueues        = modelQueues;
        c.publisherRegistry     = &registry;
        c.routerFactory = [this](const moqr::RouterConfig &rc, kyrma::Allocator *) {
            auto r = std::make_unique<TestRouter>(rc, &hooks);
            std::lock_guard<std::mutex> lock(routersMutex);
            // The pointer is noted before ownership moves to the engine. The routers are made
            // within start(), so the list is complete and stable once that returns.
            routers.push_back(r.get());
            return std::unique_ptr<moqr::Router>(std::move(r));
        };
        c.modelFactory = [this](const moqr::ModelConfig &, kyrma::Allocator *) {
            auto m = std::make_unique<CountingModel>();
            // Models are made on whichever thread asks for one, the test's or a subscription
            // worker's, hence the lock.
            std::lock_guard<std::mutex> lock(hooks.modelsMutex);
            hooks.models.push_back(m.get());
            return std::unique_ptr<moqr::Model>(std::move(m));
        };
        c.clock = [this] { return clock.load(); };
        return c;
    }

    // Sums one call's count over the routers noted so far. A broadcast to 4 queues gives 4, an
    // event for one router gives 1. It reads through the pointers, so none of them may belong to a
    // destroyed engine.
    int total(const std::string &name)
    {
        int n = 0;
        for (TestRouter *r : routers) {
            n += r->count(name);
        }
        return n;
    }

    int countMessages(const std::string &text)
    {
        int n = 0;
        for (const std::string &m : observer.messages()) {
            // Adds 1 for each message that contains the text, however often the text occurs in it.
            // Messages stay until the observer is cleared, so counts run on through a test.
            n += m.find(text) != std::string::npos;
        }
        return n;
    }

    // The record comes back not yet const and not yet queued, so a test can set ids, callbacks or
    // a following request before it moves the record into the engine.
    kyrma::ManagedPtr<PublisherRequest> request(PublisherRequest::Type type,
                                                std::uint64_t subscriptionId = 0)
    {
        auto r            = requests.getObject();
        r->type           = type;
        r->subscriber     = &subscriber;
        r->subscriptionId = subscriptionId;
        r->model.name     = moxu::Symbol("prices");
        return r;
    }

    // The request id leads to the subscription queue and the model id to the model queue. A
    // successful response touches both, a failed one only the first.
    kyrma::ManagedPtr<const moqit::SubscriberResponse> response(std::uint32_t requestId,
                                                                std::uint32_t modelId,
                                                                bool          success = true)
    {
        auto r       = responses.getObject();
        r->type      = moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE;
        r->status    = success ? moqit::SubscriberResponse::e_SUCCESS
                               : moqit::SubscriberResponse::e_ERROR_RETRYABLE;
        r->requestId = requestId;
        r->modelId   = modelId;
        r->publisher = &publisher;
        return kyrma::ManagedPtr<const moqit::SubscriberResponse>(std::move(r));
    }

    // Every update record handed to the engine has been let go of: its
    // processing is over, whether it went in an event or in a queue slot.
    bool updatesAllBack() const { return datas.numObjects() == datas.numAvailableObjects(); }

    // Serves for updates and for recaps: which one it is follows from the engine method it is
    // given to. The recap request id counts only for a recap, where it selects the router.
    kyrma::ManagedPtr<const moqit::SubscriberData> data(std::uint32_t modelId,
                                                        std::uint32_t recapRequestId = 0)
    {
        auto d            = datas.getObject();
        d->publisher      = &publisher;
        d->modelId        = modelId;
        d->recapRequestId = recapRequestId;
        return kyrma::ManagedPtr<const moqit::SubscriberData>(std::move(d));
    }
};

TEST_F(EngineTest, NameOfBothFaces)
{
    EngineConfig c = config();
    Engine       unnamed(c);
    // Engine inherits a name from both its subscriber and its publisher face; the casts check that
    // each face reaches the same override.
    EXPECT_STREQ("Engine", static_cast<moqip::Subscriber2 &>(unnamed).name());
    EXPECT_STREQ("Engine", static_cast<moqip::Publisher2 &>(unnamed).name());
    EXPECT_TRUE(unnamed.isBroker());
    // The engine copied its configuration when it was built, so this changes only the one made
    // next.
    c.name = "Broker 1";
    Engine named(c);
    EXPECT_STREQ("Broker 1", static_cast<moqip::Publisher2 &>(named).name());
}

TEST_F(EngineTest, StartBuildsRoutersWithIdsStridesAndSettings)
{
    Engine engine(config(4, 2));
    ASSERT_EQ(0, engine.start());
    // The first start succeeded, so the second is refused with its own code and must leave the
    // running queues alone; the checks below still find four routers.
    EXPECT_EQ(-15, engine.start()) << "no restart";
    ASSERT_EQ(4u, routers.size());
    EXPECT_EQ(4, engine.numPartitions());
    for (int i = 0; i < 4; ++i) {
        // A missing router falls back to the first one's configuration, so that for i above 0 the
        // id checks fail instead of the test crashing on a null pointer.
        const moqr::RouterConfig &rc = engine.router(i) == nullptr
                                           ? routers[0]->config
                                           : static_cast<TestRouter *>(engine.router(i))->config;
        // The first id is 20 times the number of partitions plus the index: 20 * 4 + 2 = 82 for
        // router 2. Since 80 is a multiple of 4, the remainder of an id is its router's index.
        EXPECT_EQ(i + 80, rc.firstSubscriptionId) << i;
        EXPECT_EQ(i + 80, rc.firstRequestId) << i;
        EXPECT_EQ(4, rc.subscriptionIdStride);
        EXPECT_EQ(4, rc.requestIdStride);
        EXPECT_EQ(2, rc.maxCrashesBeforeThrottling) << "the engine's thresholds win";
        EXPECT_EQ(5, rc.maxCrashesBeforeBlacklist);
        EXPECT_EQ(4, rc.maxPublisherDistance);
        EXPECT_FALSE(rc.patternQuestion(moxu::Symbol("a.*"))) << "no policy";
        // The routers read the same clock as the fixture, which still stands at its initial value.
        EXPECT_EQ(1, rc.clock());
        // The routers get the engine itself as their model pool, so a model that a router obtains
        // is found by the engine's own model workers.
        EXPECT_EQ(&engine.modelPool(), rc.modelPool);
        EXPECT_EQ("Sub. Router " + std::to_string(i),
                  std::string(engine.subscriptionPool().queueName(i)));
    }
    EXPECT_EQ("Model Router 1", std::string(engine.modelPoolQueues().queueName(1)));
    EXPECT_NE(nullptr, engine.modelPartition(1));
}

TEST_F(EngineTest, DefaultsGiveOneQueueEachAndTheFirstIdTwenty)
{
    Engine engine(config());
    ASSERT_EQ(0, engine.start());
    ASSERT_EQ(1u, routers.size());
    // The same rule with one partition: 20 * 1 + 0 = 20. With a stride of 1 that router owns every
    // id.
    EXPECT_EQ(20, routers[0]->config.firstRequestId);
    EXPECT_EQ(1, routers[0]->config.requestIdStride);
}

TEST_F(EngineTest, StartFailuresAndRefusedConfigurations)
{
    // Each case changes just enough of a working configuration to meet one failure code. Thread
    // counts matter because every queue needs a thread: two queues with at most one thread cannot
    // start.
    struct Case {
        const char *what;
        int         maxThreads;
        int         subscriptionQueues;
        int         modelQueues;
        int         extra;
        bool        factories;
        int         expected;
    } cases[] = {
        {"too few threads for the subscription queues", 1, 2, 1, 0, true, -11},
        // No subscription queue, so that no thread of the first pool races
        // the model pool's count of free threads.
        {"enough for subscriptions only", 1, 0, 2, 0, true, -12},
        {"extra partitions have no queue", 8, 1, 1, 1, true, -13},
        {"no factories", 8, 1, 1, 0, false, -14},
    };
    for (const Case &c : cases) {
        kemmt::ThreadPool few(kyrmt::ThreadAttributes(), 0, c.maxThreads, INT_MAX);
        // A pool of its own for each case, since the fixture's 16 threads would hide the shortage.
        few.start();
        {
            EngineConfig ec                   = config(c.subscriptionQueues, c.modelQueues);
            ec.threadPool                     = &few;
            ec.numExtraSubscriptionPartitions = c.extra;
            if (!c.factories) {
                // One missing factory is enough for the refusal; the model factory stays in place.
                ec.routerFactory = nullptr;
            }
            // Built in an inner block, so the engine is gone before the pool it uses is stopped.
            Engine engine(ec);
            EXPECT_EQ(c.expected, engine.start()) << c.what;
            // A failed start leaves nothing running. For the model pool's failure this means that
            // the subscription pool, already started by then, has been stopped again.
            EXPECT_FALSE(engine.subscriptionPool().isStarted()) << c.what;
            EXPECT_FALSE(engine.modelPoolQueues().isStarted()) << c.what;
        }
        few.stop();
    }
    // Only the case with an extra partition logs this, so one message over the four cases is
    // right.
    EXPECT_EQ(1, countMessages("Extra subscription partitions have no queue"));
}

TEST_F(EngineTest, SubscribeFromAnUnknownSubscriberQueuesNothing)
{
    Engine engine(config());
    ASSERT_EQ(0, engine.start());
    // The subscriber is looked up on the calling thread, so the warning is there when the call
    // returns and can be counted without waiting.
    engine.processRequest(request(PublisherRequest::e_SUBSCRIBE));
    EXPECT_EQ(1, countMessages("attempted to subscribe to: "));
    engine.logonSubscriber(&subscriber);
    // A second log-on only warns. The subscriber stays logged on, as the accepted subscribe below
    // shows.
    engine.logonSubscriber(&subscriber);
    EXPECT_EQ(1, countMessages("Logged on subscriber attempted to logon: "));
    engine.processRequest(request(PublisherRequest::e_SUBSCRIBE));
    ASSERT_TRUE(eventually([&] { return total("subscribe") == 1; }));
}

TEST_F(EngineTest, SubscribeGoesToTheQueueOfTheVisibleHash)
{
    Engine engine(config(4, 1));
    ASSERT_EQ(0, engine.start());
    engine.logonSubscriber(&subscriber);
    const char *names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    std::vector<int> expected(4, 0);
    for (const char *n : names) {
        auto r        = request(PublisherRequest::e_SUBSCRIBE);
        r->model.name = moxu::Symbol(n);
        r->model.setTag("#hidden", n);   // ignored by the choice
        // The queue is the hash without hidden tags, modulo the number of queues: a hash of 10
        // gives queue 2 of 4. It is computed here because the next step moves the request away.
        expected[r->model.hashIgnoringHidden() % 4] += 1;
        engine.processRequest(std::move(r));
    }
    ASSERT_TRUE(eventually([&] { return total("subscribe") == 8; }));
    for (int i = 0; i < 4; ++i) {
        // Compares queue by queue; the total alone would be right even if the requests went to the
        // wrong routers.
        EXPECT_EQ(expected[i], static_cast<TestRouter *>(engine.router(i))->count("subscribe"))
            << i;
    }
}

TEST_F(EngineTest, BroadcastRequestsAreAcceptedByExactlyOneRouter)
{
    Engine engine(config(4, 1));
    ASSERT_EQ(0, engine.start());
    // The id is 4 * 30 + 2 = 122, and 122 % 4 = 2. All four routers are asked, router 2 accepts
    // and the other three decline, which is the normal outcome of a broadcast and must not be
    // reported.
    engine.processRequest(request(PublisherRequest::e_UNSUBSCRIBE, 4 * 30 + 2));
    ASSERT_TRUE(eventually([&] { return total("unsubscribe") == 4; }));
    // The subscriber never logged on, so the call warns and returns without queueing anything or
    // waiting for the workers.
    engine.logoffSubscriber(&subscriber);   // unknown: WARN, nothing waits
    EXPECT_EQ(1, countMessages("Logged off subscriber attempted to log off: "));
    EXPECT_EQ(0, countMessages("Event not processed by any Router."));
    EXPECT_EQ(0, countMessages("Event processed by multiple Routers."));
}

TEST_F(EngineTest, NotProcessedIsThrottledTenPerWindow)
{
    // Every router answers 1 to UPDATE_SUBSCRIPTION ids no router issued:
    // one queue with stride 1 would own every id, so use a model event.
    Engine engine(config(1, 1));
    ASSERT_EQ(0, engine.start());
    for (int i = 0; i < 12; ++i) {
        engine.onUpdate(data(5));   // no model 5 anywhere
    }
    // An update may travel in an event or in a queue slot, and a slot uses no event. Only free
    // events together with returned records show that all twelve updates are done.
    ASSERT_TRUE(eventually([&] {
        return engine.modelPoolQueues().numEvents()
                   == engine.modelPoolQueues().numAvailableEvents()
            && updatesAllBack();
    }));
    // Twelve misses in one window give ten notices; the other two are only counted.
    EXPECT_EQ(10, countMessages("Event not processed by any Router.[ Type = UPDATE"));
    // Moves the fixture's clock past the window. Without this step no further notice would appear,
    // however long the test waited.
    clock += 10000000000LL;   // the next window opens
    // The thirteenth miss is the first of the new window. It is logged as the eleventh notice,
    // along with a line saying that 12 - 10 = 2 were skipped.
    engine.onUpdate(data(5));
    ASSERT_TRUE(eventually([&] {
        return countMessages("Event not processed by any Router.") == 11;
    }));
    EXPECT_EQ(1, countMessages("THROTTLED_ACTION - resetting throttling counter "
                               "'d_notProcessedThrottle' (2 actions skiped)."));
}

TEST_F(EngineTest, ChainsRunInOrderInsideABatchAndStopAtTheFirstFailure)
{
    Engine engine(config());
    ASSERT_EQ(0, engine.start());
    engine.logonSubscriber(&subscriber);
    std::atomic<int> completions{0};
    auto first       = request(PublisherRequest::e_SUBSCRIBE);
    first->callback  = [&](const PublisherRequest &) { ++completions; };
    auto second      = request(PublisherRequest::e_SUBSCRIBE);
    second->requestId = 999;   // the test router fails it
    second->callback = [&](const PublisherRequest &) { ++completions; };
    auto third       = request(PublisherRequest::e_RESUBSCRIBE);
    // Linked from the tail forward, because each request is moved into the one before it and
    // cannot be changed through its old pointer afterwards.
    second->nextRequest = std::move(third);
    first->nextRequest  = std::move(second);
    engine.processRequest(std::move(first));
    // Both callbacks run, also that of the failed request: completion means that processing is
    // over, not that it succeeded. The third request has no callback and is not reached.
    ASSERT_TRUE(eventually([&] { return completions.load() == 2; }));
    TestRouter *r = routers[0];
    EXPECT_EQ(2, r->count("subscribe"));
    EXPECT_EQ(0, r->count("resubscribe")) << "the chain ends at the failure";
    // One pair around the whole chain, and the batch is closed although the chain broke off in the
    // middle.
    EXPECT_EQ(1, r->count("batchOn"));
    EXPECT_EQ(1, r->count("batchOff"));
    EXPECT_EQ(1, countMessages("Error processing event.  Ret: 7[ Type = PUBLISHER_REQUEST"));
    // The error was warned about but is not an acceptance, so the event ends with no accepting
    // router and is reported once more at completion. That comes after the callbacks, hence the
    // wait.
    ASSERT_TRUE(eventually([&] { return countMessages("Event not processed by any Router.") == 1; }));
}

TEST_F(EngineTest, AnswersGoBackToTheRouterThatIssuedTheirIds)
{
    Engine engine(config(4, 2));
    ASSERT_EQ(0, engine.start());
    // 80 + 4 * 3 + 2 = 94, and 94 % 4 = 2, so router 2. The response is a failure, so the router
    // obtains no model and no barrier goes to a model queue.
    engine.onSubscribeResponse(response(80 + 4 * 3 + 2, 9, false));
    auto resolve       = resolves.getObject();
    // 81 % 4 = 1, so router 1; the event's subscription id 83 below belongs to router 3.
    resolve->requestId = 81;
    engine.onResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse>(std::move(resolve)));
    moqit::SubscriberEvent ev;
    ev.subscriptionId = 83;
    engine.onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>(
        new moqit::SubscriberEvent(ev), nullptr));
    // The recap request id 80 belongs to router 0. The model id 4 plays no part in choosing the
    // router.
    engine.onRecap(data(4, 80));
    ASSERT_TRUE(eventually([&] {
        return total("subscribeResponse") == 1 && total("resolve") == 1
            && total("event") == 1 && total("recap") == 1;
    }));
    // The totals were 1 each, so finding each call at the expected router also proves that no
    // other router was asked.
    EXPECT_EQ(1, static_cast<TestRouter *>(engine.router(2))->count("subscribeResponse"));
    EXPECT_EQ(1, static_cast<TestRouter *>(engine.router(1))->count("resolve"));
    EXPECT_EQ(1, static_cast<TestRouter *>(engine.router(3))->count("event"));
    EXPECT_EQ(1, static_cast<TestRouter *>(engine.router(0))->count("recap"));
}

TEST_F(EngineTest, SyncHoldsTheModelQueueUntilTheRouterIsDone)
{
    // Declared before the engine so that it outlives the workers that wait at it.
    Gate gate;
    hooks.holdResponse = &gate;
    Engine engine(config(1, 1));
    ASSERT_EQ(0, engine.start());
    // With one router any id is its own. The success status makes the router obtain model 7 and
    // makes the engine put a barrier on that model's queue.
    engine.onSubscribeResponse(response(20, 7));
    // The router has the model now and is held at the gate, so the response is under way but not
    // done.
    ASSERT_TRUE(eventually([&] { return hooks.obtained != nullptr; }));
    // The model exists but its queue waits behind the SYNC.
    engine.onUpdate(data(7));
    // That something does not happen can only be sampled: the yields give the model worker time to
    // deliver the update if the barrier did not hold it.
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield();
    }
    auto *model = static_cast<CountingModel *>(hooks.obtained.load());
    EXPECT_EQ(0, model->updates.load());
    gate.release();
    ASSERT_TRUE(eventually([&] { return model->updates.load() == 1; }));
    // The update could pass only after the router had finished, so the flag must already be set
    // and needs no waiting.
    EXPECT_TRUE(hooks.responseDone.load());
    // Gives back the reference the stub router took while it handled the response.
    engine.modelPool().releaseModel(hooks.obtained.load());
}

// A model whose updates can be held at a gate, and which checks that no
// other thread is inside its lock while it routes.
struct GuardedModel : moqr::Model {
    int routeUpdate(const moqit::SubscriberData &) override
    {
        // Only the first update waits: the count is still zero then. Later ones find it above zero
        // and run through, and the open gate would let them pass in any case.
        if (gate && updates.load() == 0) {
            gate->pass();
        }
        // The other thread raises this number only while it holds the model's lock. A value other
        // than zero here means that an update ran while someone else was inside.
        overlaps += othersInside->load() != 0;
        ++updates;
        return 0;
    }
    int routeRecap(const moqit::SubscriberData &) override { return 0; }

    Gate             *gate = nullptr;
    std::atomic<int> *othersInside = nullptr;
    std::atomic<int>  updates{0};
    std::atomic<int>  overlaps{0};
};

// A model worker keeps a model locked over a run of its updates: another
// thread that takes the model's lock meanwhile still never overlaps an
// update, every update arrives, and once they are done the lock is free;
// updates followed at once by a barrier whose router side takes the same
// lock let it go before the barrier waits for that side.
TEST_F(EngineTest, AModelLockedOverARunOfUpdatesIsFreeAfterItAndBeforeABarrier)
{
    Gate             gate;
    std::atomic<int> inside{0};
    // Set by the factory to the last model made. The test asks for one key only, so it stays the
    // same object.
    GuardedModel    *made = nullptr;
    EngineConfig     c    = config(1, 1);
    c.modelFactory = [&](const moqr::ModelConfig &, kyrma::Allocator *) {
        auto m          = std::make_unique<GuardedModel>();
        m->gate         = &gate;
        m->othersInside = &inside;
        made            = m.get();
        return std::unique_ptr<moqr::Model>(std::move(m));
    };
    Engine engine(c);
    ASSERT_EQ(0, engine.start());
    // Taken by the test itself, before any update, so that the updates find a model. The router's
    // response later takes a second reference to it.
    moqr::Model *model = engine.modelPool().getModel({&publisher, 7}, moqit::ModelDescriptor(), 0);
    ASSERT_EQ(made, model);

    // The first update waits at the gate while more queue behind it, then
    // a subscribe response for the same model, whose router side waits at
    // its own gate before it takes the model's lock: the barrier comes
    // right after the updates, in the run of the last of them.
    for (int i = 0; i < 41; ++i) {
        // 41 updates: the first is held in its delivery and the other 40 queue up behind it, so
        // the worker has a run of them to deliver under one lock.
        engine.onUpdate(data(7));
    }
    Gate routerGate;
    hooks.holdResponse   = &routerGate;
    // The order in the router is gate first, then lock. That lets the test see the updates done
    // before the router asks for the model's lock.
    hooks.lockInResponse = model;
    engine.onSubscribeResponse(response(20, 7));
    // Lets the first update go only after the barrier is queued behind the others; otherwise the
    // worker might finish the run before the barrier is there.
    gate.release();
    // Every update done: the worker waits at the barrier for the router.
    ASSERT_TRUE(eventually([&] { return made->updates.load() == 41; }));
    routerGate.release();
    ASSERT_TRUE(eventually([&] { return hooks.responseDone.load(); }))
        << "the barrier waited with the model locked";

    // Another thread in and out of the lock while updates stream.
    std::atomic<bool> streaming{true};
    std::thread       other([&] {
        // Keeps entering and leaving the lock. The yield while inside makes it likely that the
        // worker runs meanwhile, so that a missing lock would be noticed.
        while (streaming.load()) {
            std::lock_guard<std::recursive_mutex> lock(model->mutex());
            ++inside;
            std::this_thread::yield();
            --inside;
        }
    });
    // Enough updates that runs and the other thread's visits alternate many times. 41 + 5000 =
    // 5041 arrivals also prove that none was lost to the contention.
    for (int i = 0; i < 5000; ++i) {
        engine.onUpdate(data(7));
    }
    ASSERT_TRUE(eventually([&] { return made->updates.load() == 41 + 5000; }));
    // Cleared and joined before the overlaps are read and before the lock is tried below, so that
    // only the worker could still hold the lock.
    streaming = false;
    other.join();
    EXPECT_EQ(0, made->overlaps.load());
    ASSERT_TRUE(eventually([&] {
        // The lock is recursive, so the attempt means something only because this thread does not
        // hold it already. It is undone at once, and a failed attempt is simply repeated by the
        // polling.
        if (!model->mutex().try_lock()) {
            return false;
        }
        model->mutex().unlock();
        return true;
    })) << "the worker let the model go once its updates were done";
    // Two releases of one model: the reference taken by the router for its response, and the one
    // the test took at the beginning.
    engine.modelPool().releaseModel(hooks.obtained.load());
    engine.modelPool().releaseModel(model);
}

TEST_F(EngineTest, AFailedResponseHasNoSync)
{
    Engine engine(config(1, 1));
    ASSERT_EQ(0, engine.start());
    // A failed response makes no model, so the test obtains one itself for the update to reach.
    moqr::Model *model =
        engine.modelPool().getModel({&publisher, 7}, moqit::ModelDescriptor(), 0);
    Gate gate;
    hooks.holdResponse = &gate;
    engine.onSubscribeResponse(response(20, 7, false));
    engine.onUpdate(data(7));
    // The update passes while the router is still held.
    ASSERT_TRUE(eventually(
        [&] { return static_cast<CountingModel *>(model)->updates.load() == 1; }));
    // The router is still at the gate although the update has been delivered, which proves that
    // the model queue did not wait for it.
    EXPECT_FALSE(hooks.responseDone.load());
    // The worker has to be let go before the engine is destroyed, since the destruction has to end
    // that worker.
    gate.release();
    engine.modelPool().releaseModel(model);
}

TEST_F(EngineTest, RecapsReachTheRouterThenTheModel)
{
    Engine engine(config(2, 2));
    ASSERT_EQ(0, engine.start());
    moqr::Model *model =
        engine.modelPool().getModel({&publisher, 3}, moqit::ModelDescriptor(), 0);
    // Router ids start at 40 and 41 with a stride of 2, so request 41 belongs to router 1. Model 3
    // lies on model queue 3 % 2 = 1.
    engine.onRecap(data(3, 41));
    // The recap reaches the model after its router, so once the model has counted it the router's
    // count can be read without waiting.
    ASSERT_TRUE(eventually(
        [&] { return static_cast<CountingModel *>(model)->recaps.load() == 1; }));
    EXPECT_EQ(1, static_cast<TestRouter *>(engine.router(1))->count("recap"));
    engine.modelPool().releaseModel(model);
}

TEST_F(EngineTest, ModelErrorsAreWarnedAndNotCounted)
{
    Engine engine(config(1, 1));
    ASSERT_EQ(0, engine.start());
    auto *model = static_cast<CountingModel *>(
        engine.modelPool().getModel({&publisher, 3}, moqit::ModelDescriptor(), 0));
    model->updateResult = -4;
    engine.onUpdate(data(3));
    // Waits for the later of the two messages. The error warning is written while the update is
    // processed and this notice at completion, so the warning can then be counted directly.
    ASSERT_TRUE(eventually([&] { return countMessages("Event not processed by any Router.") == 1; }));
    EXPECT_EQ(1, countMessages("Error processing event.  Ret: -4[ Type = UPDATE Publisher = \"pub\""));
    engine.modelPool().releaseModel(model);
}

// Every event is completed exactly once, after its processing, whether the
// pools keep statistics or not, on workers and inline: a request's callback
// runs once, an update no model takes or that fails is reported once (the
// failure's warning first), and nothing is reported of updates a model
// took or of broadcasts.
TEST_F(EngineTest, EachEventIsCompletedOnceAfterItsProcessing)
{
    // With statistics, completion is a call of its own; without them it is part of the processing
    // call. Workers and inline processing take different ways into both, hence all four
    // combinations.
    const std::tuple<bool, bool> cases[] = {
        {false, true}, {true, true}, {false, false}, {true, false}};
    for (const auto &[statistics, onWorkers] : cases) {
        SCOPED_TRACE(std::string(statistics ? "statistics" : "no statistics")
                     + (onWorkers ? ", on workers" : ", inline"));
        // Messages of the case before would otherwise count in this one.
        observer.clear();
        moxst::StatContextConfiguration tableConfig("engine");
        tableConfig.value("inQueue", moxst::StatValue::e_CONTINUOUS, 2)
            .value("queueTime", moxst::StatValue::e_DISCRETE, 2)
            .value("processTime", moxst::StatValue::e_DISCRETE, 2)
            .value("idleTime", moxst::StatValue::e_DISCRETE, 2)
            .isTable(true);
        // Declared before the engine, which only refers to it and so must end first.
        moxst::StatContext table(tableConfig);
        EngineConfig       c = config(1, 2);
        c.useThreadPool      = onWorkers;
        c.statContext        = statistics ? &table : nullptr;
        Engine engine(c);
        ASSERT_EQ(0, engine.start());
        EXPECT_EQ(statistics, engine.modelPoolQueues().statContext() != nullptr);
        EXPECT_EQ(statistics, engine.subscriptionPool().statContext() != nullptr);
        engine.logonSubscriber(&subscriber);
        // Model 3 lies on queue 3 % 2 = 1 and model 4 on queue 0, so the failing and the accepting
        // updates run on different queues.
        auto *failing = static_cast<CountingModel *>(
            engine.modelPool().getModel({&publisher, 3}, moqit::ModelDescriptor(), 0));
        auto *taking = static_cast<CountingModel *>(
            engine.modelPool().getModel({&publisher, 4}, moqit::ModelDescriptor(), 0));
        failing->updateResult = -4;

        engine.onUpdate(data(3));
        ASSERT_TRUE(eventually([&] {
            return countMessages("Event not processed by any Router.") == 1;
        }));
        // One copy for both searches, so that the two positions belong to the same sequence and
        // can be compared.
        const std::vector<std::string> first = observer.messages();
        const auto warned = std::find_if(first.begin(), first.end(), [](const std::string &m) {
            return m.find("Error processing event.  Ret: -4") != std::string::npos;
        });
        const auto reported = std::find_if(first.begin(), first.end(), [](const std::string &m) {
            return m.find("Event not processed by any Router.") != std::string::npos;
        });
        ASSERT_NE(first.end(), warned);
        // The warning must come first: completion, which writes the notice, may not overtake the
        // processing of its own event.
        EXPECT_LT(warned - first.begin(), reported - first.begin());

        std::atomic<int> completions{0};
        auto subscribe      = request(PublisherRequest::e_SUBSCRIBE);
        subscribe->callback = [&](const PublisherRequest &) { ++completions; };
        engine.processRequest(std::move(subscribe));
        for (int u = 0; u < 3; ++u) {
            engine.onUpdate(data(4));
        }
        engine.onUpdate(data(5));   // no model 5 anywhere
        engine.onUpdate(data(6));   // nor 6, on the other model queue
        // A broadcast on the subscription pool, accepted by its router; it must add neither a
        // notice nor a message about several routers.
        EXPECT_EQ(0, engine.unblacklist(&publisher));
        // Callbacks and counts alone would not show the end of completion. Free events in both
        // pools and returned records do, so a second completion would have been logged by now.
        ASSERT_TRUE(eventually([&] {
            return completions.load() == 1 && taking->updates.load() == 3
                && engine.modelPoolQueues().numEvents()
                       == engine.modelPoolQueues().numAvailableEvents()
                && engine.subscriptionPool().numEvents()
                       == engine.subscriptionPool().numAvailableEvents()
                && updatesAllBack();
        }));
        EXPECT_EQ(1, completions.load());
        // Three notices: the update that failed in model 3, and the updates to models 5 and 6,
        // which nobody holds. The updates that model 4 took give none.
        EXPECT_EQ(3, countMessages("Event not processed by any Router."));
        EXPECT_EQ(3, countMessages("Event not processed by any Router.[ Type = UPDATE"));
        EXPECT_EQ(1, countMessages("Error processing event."));
        EXPECT_EQ(0, countMessages("Event processed by multiple Routers."));
        engine.modelPool().releaseModel(failing);
        engine.modelPool().releaseModel(taking);
    }
}

// Each accepted update counts its one router exactly once, on workers and
// inline, beside broadcasts that several queues count at once.
TEST_F(EngineTest, AcceptedUpdatesAreCountedOnceBesideBroadcasts)
{
    // One and three model queues, with workers and inline. More queues mean that more workers
    // count their updates at the same moment.
    const std::tuple<int, bool> cases[] = {{1, true}, {3, true}, {1, false}, {3, false}};
    for (const auto &[modelQueues, onWorkers] : cases) {
        SCOPED_TRACE(std::to_string(modelQueues) + (onWorkers ? " on workers" : " inline"));
        EngineConfig c  = config(2, modelQueues);
        c.useThreadPool = onWorkers;
        // The list still holds the pointers of earlier cases, whose engines are destroyed.
        // Counting starts behind them, so total() must not be used here.
        const std::size_t ownRouters = routers.size();   // earlier cases' are gone
        Engine            engine(c);
        ASSERT_EQ(0, engine.start());
        auto unblacklisted = [&] {
            int n = 0;
            for (std::size_t r = ownRouters; r < routers.size(); ++r) {
                n += routers[r]->count("unblacklist");
            }
            return n;
        };
        std::vector<CountingModel *> models;
        for (std::uint32_t id = 0; id < 6; ++id) {
            models.push_back(static_cast<CountingModel *>(
                engine.modelPool().getModel({&publisher, id}, moqit::ModelDescriptor(), 0)));
        }
        engine.logonPublisher(&publisher);
        for (int u = 0; u < 300; ++u) {
            // As 7 % 6 = 1, the model id is u % 6: the updates go round the six models, and each
            // gets 300 / 6 = 50.
            engine.onUpdate(data(static_cast<std::uint32_t>(u * 7 % 6)));
            // True for u = 99, 199 and 299. Three broadcasts to two routers give the 6 calls
            // awaited below.
            if (u % 100 == 99) {
                EXPECT_EQ(0, engine.unblacklist(&publisher));   // to every router
            }
        }
        ASSERT_TRUE(eventually([&] {
            int n = 0;
            for (CountingModel *m : models) {
                n += m->updates.load();
            }
            return n == 300 && unblacklisted() == 6;
        }));
        // The log-off returns only when every queue has processed it, behind everything queued
        // earlier. Messages about the updates would thus be in the log before the next checks
        // look.
        engine.logoffPublisher(&publisher);   // every queue of both pools
        EXPECT_EQ(0, countMessages("Event not processed by any Router."));
        EXPECT_EQ(0, countMessages("Event processed by multiple Routers."));
        EXPECT_EQ(0, countMessages("Error processing event."));
        for (CountingModel *m : models) {
            EXPECT_EQ(50, m->updates.load());
            engine.modelPool().releaseModel(m);
        }
    }
}

TEST_F(EngineTest, PublisherLogoffWaitsForEveryQueueOfBothPools)
{
    Engine engine(config(4, 3));
    ASSERT_EQ(0, engine.start());
    // An unknown publisher is refused before anything is queued. The registry is not told either:
    // its count is 1 after the first real log-off.
    engine.logoffPublisher(&publisher);   // unknown
    EXPECT_EQ(1, countMessages("Logged off publisher attempted to log off: "));
    engine.logonPublisher(&publisher);
    engine.logonPublisher(&publisher);
    EXPECT_EQ(1, countMessages("Logged on publisher attempted to logon: "));
    engine.logoffPublisher(&publisher);   // one argument: graceful
    // Read without polling on purpose: the log-off has to wait until all four subscription queues
    // have processed it.
    EXPECT_EQ(4, total("logoffGraceful")) << "done before the call returned";
    EXPECT_EQ(1, registry.unregisteredAll.load());
    engine.logonPublisher(&publisher);
    engine.logoffPublisher(&publisher, false);
    EXPECT_EQ(4, total("logoffAbrupt"));
    // All four routers and the three model queues accept a log-off. For this kind of event that is
    // expected and must not be reported as several routers taking one event.
    EXPECT_EQ(0, countMessages("Event processed by multiple Routers."));
    EXPECT_EQ(0, countMessages("Event not processed by any Router."));
    EXPECT_EQ(2, countMessages("Publisher logged off: "));

    engine.logonSubscriber(&subscriber);
    engine.logoffSubscriber(&subscriber);
    // The same promise for subscribers: the four calls are there as soon as the log-off returns.
    EXPECT_EQ(4, total("subscriberLogoff"));
    EXPECT_EQ(1, countMessages("Subscriber logged off: "));
}

TEST_F(EngineTest, CallsOnAnEngineWithoutQueuesAreRefused)
{
    // No queues, and never started. Each call must come back without choosing a queue that does
    // not exist, and the log-off must not wait for a worker that will never run.
    Engine engine(config(0, 0));
    engine.logonSubscriber(&subscriber);
    engine.processRequest(request(PublisherRequest::e_SUBSCRIBE));
    engine.onUpdate(data(3));
    engine.onSubscribeResponse(response(20, 3));
    engine.onRecap(data(3, 20));
    engine.logoffSubscriber(&subscriber);
    EXPECT_EQ(0, total("subscribe"));
}

TEST_F(EngineTest, LogoffBeforeStartDoesNotWait)
{
    Engine engine(config(2, 2));
    engine.logonPublisher(&publisher);
    // With no pool running nobody would acknowledge the log-off. A wait here would never end, so
    // simply reaching the next line is the main check.
    engine.logoffPublisher(&publisher);   // no pool runs: must return
    engine.logonSubscriber(&subscriber);
    engine.logoffSubscriber(&subscriber);
    EXPECT_EQ(1, countMessages("Publisher logged off: "));
}

TEST_F(EngineTest, InlineEnginesProcessOnTheCallingThread)
{
    EngineConfig c   = config(2, 2);
    // Without the thread pool the caller drains the queues itself, so the effects can be checked
    // directly after each call.
    c.useThreadPool  = false;
    Engine engine(c);
    ASSERT_EQ(0, engine.start());
    engine.logonPublisher(&publisher);
    engine.logoffPublisher(&publisher);
    EXPECT_EQ(2, total("logoffGraceful"));
    // 41 % 2 = 1, so router 1 accepts it. Both routers are asked, which gives a count of 2.
    engine.processRequest(request(PublisherRequest::e_UNSUBSCRIBE, 41));
    EXPECT_EQ(2, total("unsubscribe")) << "already delivered";
}

TEST_F(EngineTest, RegistrationForwardsAndBroadcastsNewPublisher)
{
    Engine                     engine(config(3, 1));
    moqip::PublisherProperties properties;
    properties.priority = 5;
    ASSERT_EQ(0, engine.start());
    // Not logged on yet: refused with -1 and a warning, and the registry's count of zero shows
    // that it was not asked.
    EXPECT_EQ(-1, engine.registerPublisher(&publisher, moxu::Symbol("q.*"), properties));
    EXPECT_EQ(1, countMessages("attempted to register for: q.* with options: [ Priority = 5 "
                               "Load = \"NULL\" PublisherDistance = \"NULL\" DataCenter = "
                               "UNSPECIFIED Machine = \"UNKNOWN\" ]"));
    EXPECT_EQ(0, registry.registered.load());

    engine.logonPublisher(&publisher);
    EXPECT_EQ(0, engine.registerPublisher(&publisher, moxu::Symbol("q.*"), properties));
    EXPECT_EQ(1, countMessages("Registering publisher: pub for: q.* with options: "));
    // The registration itself is done when the call returns, but the news goes through the three
    // subscription queues, so it has to be awaited.
    ASSERT_TRUE(eventually([&] { return total("newPublisher:q.*") == 3; }));

    // The registry's 4 shows up only in the warning; the caller gets the engine's own code 38. In
    // the same way an unregistration that fails with 2 gives 18, while an update of the properties
    // passes the registry's 3 through unchanged.
    registry.registerResult = 4;
    EXPECT_EQ(38, engine.registerPublisher(&publisher, moxu::Symbol("r.*"), properties));
    EXPECT_EQ(1, countMessages(" failed.  Ret: 4"));
    registry.unregisterResult = 2;
    EXPECT_EQ(18, engine.unregisterPublisher(&publisher, moxu::Symbol("r.*")));
    registry.updateResult = 3;
    EXPECT_EQ(3, engine.updatePublisher(&publisher, moxu::Symbol("r.*"), properties));
    engine.unregisterPublisherFromAll(&publisher);
    EXPECT_EQ(1, countMessages("Unregistering publisher: pubfrom all models."));
    EXPECT_EQ(1, registry.unregisteredAll.load());
    // After the log-off the publisher is unknown again, so both ways to unregister are refused;
    // the one without a result can only warn.
    engine.logoffPublisher(&publisher);
    EXPECT_EQ(-1, engine.unregisterPublisher(&publisher, moxu::Symbol("r.*")));
    engine.unregisterPublisherFromAll(&publisher);
    EXPECT_EQ(1, countMessages("attempted to unregister from all models"));
}

TEST_F(EngineTest, UnblacklistAndWorkerPatternCallbackBroadcast)
{
    Engine engine(config(2, 1));
    EXPECT_EQ(-1, engine.unblacklist(&publisher)) << "not running";
    ASSERT_EQ(0, engine.start());
    EXPECT_EQ(0, engine.unblacklist(&publisher));
    // Calls the function the engine gave its router. It queues the pattern to both routers, so the
    // two counts have to be awaited.
    EXPECT_EQ(0, routers[0]->config.patternCallback(moxu::Symbol("x.*")));
    ASSERT_TRUE(eventually([&] {
        return total("unblacklist") == 2 && total("newPublisher:x.*") == 2;
    }));
    EXPECT_EQ(2, countMessages("Unblacklist Publisher: pub")) << "logged even when refused";
}

TEST_F(EngineTest, MachineStatesBroadcastUpPatternsAndStopDownOnes)
{
    // Answers "stop" for one pattern and leaves the action as the engine set it for others, so the
    // test sees the engine's default beside an explicit choice.
    struct Policy : moqr::EngineInactiveMachinePolicy {
        int actionFor(int *action, std::string_view pattern) override
        {
            if (pattern == "down.*") {
                *action = e_STOP_MODELS;
            }
            return 0;
        }
        // Says yes to every pattern, the opposite of what routers get without a policy; the check
        // on pattern "a" thereby shows that the policy was asked.
        int question(bool *result, std::string_view) override
        {
            *result = true;
            return 0;
        }
    } policy;
    // Like the policy, declared before the engine, which holds only a pointer to it.
    moxu::MachineStateManager machines("local", [](std::string_view) { return 0; });
    EngineConfig              c = config(2, 1);
    c.machineStateManager       = &machines;
    c.inactiveMachinePolicy     = &policy;
    c.machineStateObserverPriority = 7;
    Engine engine(c);
    ASSERT_EQ(0, engine.start());
    EXPECT_EQ(7, engine.machineStateObserver().priority());
    EXPECT_TRUE(routers[0]->config.patternQuestion(moxu::Symbol("a")));

    engine.logonPublisher(&publisher);
    moqip::PublisherProperties properties;
    // Naming a machine is what ties the publisher to that machine's state. The engine then
    // observes the entry from the first registration on.
    properties.machine = std::make_shared<const std::string>("box");
    ASSERT_EQ(0, engine.registerPublisher(&publisher, moxu::Symbol("down.*"), properties));
    ASSERT_EQ(0, engine.registerPublisher(&publisher, moxu::Symbol("keep.*"), properties));
    auto state = machines.getMachineState("box");
    std::pmr::vector<void *> cookies;
    state->cookiesOf(&cookies, &engine.machineStateObserver());
    // Two patterns but one cookie: it stands for the publisher, whose patterns the engine looks up
    // itself when the state changes.
    ASSERT_EQ(1u, cookies.size());

    state->setState(2);
    // The test plays the manager and hands the cookies over itself. State 2 is reported as DOWN in
    // the log.
    engine.machineStateObserver().machineStateChanged(cookies);
    // One stop for each of the two routers, and only for the pattern the policy singled out.
    ASSERT_TRUE(eventually([&] { return total("stop:down.*") == 2; }));
    EXPECT_EQ(0, total("stop:keep.*"));
    EXPECT_EQ(1, countMessages("Handling Machine State events for publishers: pub(DOWN) "));

    state->setState(1);
    engine.machineStateObserver().machineStateChanged(cookies);
    // The count runs on from the registration: 2 routers told then, and 2 told again now that the
    // machine is up, which makes 4.
    ASSERT_TRUE(eventually([&] { return total("newPublisher:keep.*") == 4; }));
    engine.logoffPublisher(&publisher);
    // The vector still holds the publisher's cookie from before, so finding it empty proves that
    // the call replaced the contents and found no observer.
    state->cookiesOf(&cookies, &engine.machineStateObserver());
    EXPECT_TRUE(cookies.empty()) << "log-off stops observing";
}

TEST_F(EngineTest, SchedulerTicksReachEveryRouter)
{
    {
        Engine quiet(config(2, 1));
        ASSERT_EQ(0, quiet.start());
        quiet.logonSubscriber(&subscriber);
        // The log-off passes through every queue and waits, so a tick queued before it would have
        // been counted when it returns.
        quiet.logoffSubscriber(&subscriber);   // a barrier through every queue
        EXPECT_EQ(0, total("isolation")) << "no scheduler, no ticks";
    }
    // The first engine is destroyed and its routers with it; total() would otherwise read through
    // their old pointers.
    routers.clear();
    kemmt::EventScheduler scheduler;
    scheduler.start();
    EngineConfig c = config(2, 1);
    c.scheduler    = &scheduler;
    {
        Engine engine(c);
        ASSERT_EQ(0, engine.start());
        // Ticks recur, so at least two is the right test: more may have arrived by the time the
        // counts are read.
        ASSERT_TRUE(eventually([&] { return total("isolation") >= 2; }));
    }
    // Stopped only after the engine is gone, so the engine is destroyed while its recurring ticks
    // are still being scheduled.
    scheduler.stop();
}

// ---- model partitions

TEST_F(EngineTest, PartitionsShareModelsPerKey)
{
    Engine engine(config(1, 2));
    ASSERT_EQ(0, engine.start());
    TestPublisher other("other");
    moqr::ModelPool &pool = engine.modelPool();
    moqit::ModelDescriptor d;
    d.name = moxu::Symbol("prices");
    d.setTag("ticker", "IBM");
    moqr::Model *a = pool.getModel({&publisher, 4}, d, 17);
    // The same publisher and model id give the same object and one more reference. The initial
    // value 0 passed here is ignored; the 17 of the first call stays.
    moqr::Model *b = pool.getModel({&publisher, 4}, d, 0);
    moqr::Model *c = pool.getModel({&other, 4}, d, 0);
    moqr::Model *e = pool.getModel({&publisher, 5}, d, 0);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c) << "another publisher, same id";
    // Instance numbers run through the whole engine, not through a partition: a gets 1, c gets 2,
    // and e gets 3 although it lies in the other partition.
    EXPECT_EQ(1, a->instance);
    EXPECT_EQ(2, c->instance);
    EXPECT_EQ(17, a->initialValue.load());
    EXPECT_EQ(std::string("prices"), std::string(a->name.str()));
    EXPECT_EQ(1u, a->parameters.size());
    // Model ids choose the partition: 4 % 2 = 0 and 5 % 2 = 1. The two publishers' models with id
    // 4 are separate entries in one partition.
    EXPECT_EQ(2, engine.modelPartition(0)->numModels()) << "ids 4 and 4";
    EXPECT_EQ(1, engine.modelPartition(1)->numModels()) << "id 5";

    // Two gets need two releases; the first only lowers the count.
    pool.releaseModel(a);
    EXPECT_EQ(2, engine.modelPartition(0)->numModels()) << "still referenced";
    pool.releaseModel(b);
    EXPECT_EQ(1, engine.modelPartition(0)->numModels());
    // The object may still be read after its last release because the partition keeps it for
    // reuse. It was reset once, on the way back.
    EXPECT_EQ(1, static_cast<CountingModel *>(a)->resets.load());
    moqr::Model *again = pool.getModel({&publisher, 4}, d, 0);
    EXPECT_EQ(a, again) << "pooled object reused";
    // The object is the old one but the model is new: instances 1 to 3 were given out above, so
    // this one is number 4.
    EXPECT_EQ(4, again->instance) << "a new instance number";
    pool.releaseModel(again);
    pool.releaseModel(c);
    pool.releaseModel(e);
    // The entry went with the release before. The second call finds none, and must neither count
    // below zero nor put the object back twice.
    pool.releaseModel(e);   // no entry: ignored
}

TEST_F(EngineTest, OneModelQueueHoldsEveryModel)
{
    Engine engine(config(1, 1));
    ASSERT_EQ(0, engine.start());
    std::vector<moqr::Model *> held;
    for (std::uint32_t id = 0; id < 5; ++id) {
        held.push_back(engine.modelPool().getModel({&publisher, id}, moqit::ModelDescriptor(), 0));
    }
    // With a single queue the ids 0 to 4 all have remainder 0 and share the one partition.
    EXPECT_EQ(5, engine.modelPartition(0)->numModels());
    // Held models at destruction go back to the pool unconditionally.
}

TEST_F(EngineTest, HooksSeeEveryNewAndReleasedModel)
{
    struct Observer : moqr::EngineModelObserver {
        void modelCreated(int instance, std::int32_t sessionId, std::shared_ptr<void> *first,
                          std::shared_ptr<void> *) override
        {
            created.push_back(instance);
            // The session must arrive as -1 for a model taken by publisher and model id alone, so
            // it starts at another value here.
            session = sessionId;
            *first  = std::make_shared<int>(instance);
        }
        void modelReleased(int instance) override { released.push_back(instance); }
        std::vector<int> created, released;
        std::int32_t     session = 0;
    } observerHook;
    struct Limiter : moqr::EngineModelLimiter {
        std::shared_ptr<moqr::ModelLimiter_Handle> handleFor(const moqit::ModelDescriptor &) override
        {
            // Counts how often a handle was asked for, because one of the two models made below
            // must not need one.
            ++asked;
            return std::make_shared<moqr::ModelLimiter_Handle>();
        }
        int asked = 0;
    } limiter;
    EngineConfig c  = config();
    c.modelObserver = &observerHook;
    c.modelLimiter  = &limiter;
    Engine engine(c);
    ASSERT_EQ(0, engine.start());
    moqr::Model *m = engine.modelPool().getModel({&publisher, 1}, moqit::ModelDescriptor(), 0);
    EXPECT_TRUE(m->limiterHandle());
    EXPECT_TRUE(m->observerObjects[0]);
    EXPECT_EQ(-1, observerHook.session);
    // An engine is itself a publisher and calls itself a broker, so it can serve as the key of a
    // second model.
    Engine broker(config());   // a broker publisher gets no limiter
    ASSERT_EQ(0, broker.start());
    moqr::Model *viaBroker = engine.modelPool().getModel({&broker, 2}, moqit::ModelDescriptor(), 0);
    // Two models were made but only the first, under a plain publisher, asked for a limiter
    // handle. The observer further down still hears of both.
    EXPECT_EQ(1, limiter.asked);
    engine.modelPool().releaseModel(m);
    engine.modelPool().releaseModel(viaBroker);
    EXPECT_EQ((std::vector<int>{1, 2}), observerHook.created);
    EXPECT_EQ((std::vector<int>{1, 2}), observerHook.released);
}

// The engine's configured statistics reach the models it makes, and its
// model workers count published updates into them.
TEST_F(EngineTest, ModelsCountTheirUpdatesIntoTheConfiguredStatistics)
{
    // Hands the same counter to any model. One instance counts bytes and the other messages, which
    // shows that the engine does not mix up the two providers.
    struct Counters : moqr::EngineModelCounterProvider {
        moqr::Model::Counter counterFor(const moqit::ModelDescriptor &) override
        {
            return counter;
        }
        moqr::Model::Counter counter = std::make_shared<std::atomic<std::int64_t>>(0);
    } bytes, messages;
    struct Rates : moqr::EngineRateStatisticProvider {
        std::shared_ptr<void> statisticFor(const moqit::ModelDescriptor &) override
        {
            return statistic;
        }
        // Opaque to the engine, which only passes it on to the observer. The value 7 is multiplied
        // into the reported length, so the sum comes out right only if this very object arrives.
        std::shared_ptr<void> statistic = std::make_shared<int>(7);
    } rates;
    struct Observer : moqr::ModelDataRateObserver {
        void update(std::int64_t length, const std::shared_ptr<void> &s) override
        {
            reported += length * *static_cast<int *>(s.get());
        }
        void recap(std::int64_t, const std::shared_ptr<void> &) override {}
        std::atomic<std::int64_t> reported{0};
    } observerHook;
    kuwb::PooledBlobBufferFactory buffers(256);
    EngineConfig c           = config(1, 2);
    c.blobBufferFactory      = &buffers;
    // The library's own model instead of the counting stub, since the counting of traffic is what
    // is under test.
    c.modelFactory           = moqr::Model::factory();
    c.byteCounterProvider    = &bytes;
    c.messageCounterProvider = &messages;
    c.rateStatisticProvider  = &rates;
    c.dataRateObserver       = &observerHook;
    Engine engine(c);
    ASSERT_EQ(0, engine.start());
    moqr::Model *model =
        engine.modelPool().getModel({&publisher, 3}, moqit::ModelDescriptor(), 0);

    moqmsg::MessageWriter w(&buffers, 3, 0, 1);
    w.setInt32(w.addRecord("IBM"), w.fieldIndex(1), 1);
    ASSERT_TRUE(w.finish());
    const std::int64_t length = w.message().length();
    for (int i = 0; i < 2; ++i) {
        auto d     = datas.getObject();
        d->type    = moqit::SubscriberData::e_UPDATE;
        d->publisher = &publisher;
        d->modelId = 3;
        // Both records carry the same message, so the byte count has to be exactly twice its
        // length.
        d->message = w.message();
        engine.onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>(std::move(d)));
    }
    // A model counts an update's traffic before it tells the rate
    // observer, both on the worker's thread: wait for the last of them.
    ASSERT_TRUE(eventually([&] {
        return messages.counter->load() == 2
               && observerHook.reported.load() == 2 * length * 7;
    }));
    EXPECT_EQ(2 * length, bytes.counter->load());
    EXPECT_EQ(2 * length * 7, observerHook.reported.load());
    engine.modelPool().releaseModel(model);
}


// Random updates over several models and queues, with models released and
// taken again between runs (their pooled objects then serve other keys):
// every update of a held model reaches that model once, in the order sent,
// and an update of a model nobody holds reaches no model.
TEST_F(EngineTest, RandomUpdatesReachTheModelOfTheirKeyOnceAndInOrder)
{
    struct Ledger {
        std::mutex                                                         mutex;
        std::map<std::pair<moqip::Publisher2 *, std::uint32_t>,
                 std::vector<std::uint32_t>>                               delivered;
        int                                                                misdelivered = 0;
        std::atomic<int>                                                   count{0};
    };
    struct RecordingModel : moqr::Model {
        int routeUpdate(const moqit::SubscriberData &d) override
        {
            {
                std::lock_guard<std::mutex> lock(ledger->mutex);
                // The tests here use the recap request id as a sequence number, which an update
                // does not need for routing.
                ledger->delivered[{d.publisher, d.modelId}].push_back(d.recapRequestId);
                // Compares the key in the update with the key the model holds now. A pooled object
                // that serves a new key but still gets the old key's updates would be counted
                // here.
                ledger->misdelivered += d.publisher != publisher || d.modelId != modelId;
            }
            // Raised after the entry is stored, with release order. A test that reads the count
            // with acquire order can then rely on the entries behind it.
            ledger->count.fetch_add(1, std::memory_order_release);
            return 0;
        }
        int     routeRecap(const moqit::SubscriberData &) override { return 0; }
        Ledger *ledger = nullptr;
    };

    // On the pool's workers, and inline, where one thread finds every
    // model and so finds again the one it found last.
    const std::tuple<int, bool> cases[] = {{1, true}, {4, true}, {1, false}, {4, false}};
    for (const auto &[modelQueues, onWorkers] : cases) {
        SCOPED_TRACE(std::to_string(modelQueues) + (onWorkers ? " on workers" : " inline"));
        // Declared before the engine, so the models that write to it are gone first.
        Ledger       ledger;
        EngineConfig c  = config(1, modelQueues);
        c.useThreadPool = onWorkers;
        c.modelFactory = [&ledger](const moqr::ModelConfig &, kyrma::Allocator *) {
            auto m    = std::make_unique<RecordingModel>();
            m->ledger = &ledger;
            return std::unique_ptr<moqr::Model>(std::move(m));
        };
        Engine engine(c);
        ASSERT_EQ(0, engine.start());
        TestPublisher other("other");
        // Ids 0..3 of `publisher` stay held: one run's last updates on
        // every queue, after which the run is done.  The others come and go.
        std::vector<std::pair<moqip::Publisher2 *, std::uint32_t>> keys;
        // The keys alternate between the two publishers: places 0 to 7 have ids 0 to 3 and places
        // 8 to 15 have ids 4 to 7. The models that come and go are drawn from the second half.
        for (std::uint32_t id = 0; id < 8; ++id) {
            keys.push_back({&publisher, id});
            keys.push_back({&other, id});
        }
        std::map<std::pair<moqip::Publisher2 *, std::uint32_t>, moqr::Model *> held;
        std::map<std::pair<moqip::Publisher2 *, std::uint32_t>, std::vector<std::uint32_t>>
            expected;
        auto take = [&](std::pair<moqip::Publisher2 *, std::uint32_t> key) {
            held[key] = engine.modelPool().getModel({key.first, key.second},
                                                    moqit::ModelDescriptor(), 0);
        };
        for (const auto &key : keys) {
            take(key);
        }
        std::uint32_t sequence = 0;
        int           sent     = 0;
        auto send = [&](std::pair<moqip::Publisher2 *, std::uint32_t> key) {
            auto d            = datas.getObject();
            d->type           = moqit::SubscriberData::e_UPDATE;
            d->publisher      = key.first;
            d->modelId        = key.second;
            d->recapRequestId = ++sequence;
            // Whether a delivery is expected is settled at sending time. That is sound because
            // models change hands only after the updates sent before have been processed.
            if (held.count(key)) {
                expected[key].push_back(sequence);
                ++sent;
            }
            engine.onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>(std::move(d)));
        };
        // A fixed seed for each number of queues, so a failing run can be repeated.
        std::mt19937 random(11 + modelQueues);
        for (int run = 0; run < 40; ++run) {
            const int updates = std::uniform_int_distribution<int>(1, 60)(random);
            for (int u = 0; u < updates; ++u) {
                send(keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(
                    random)]);
            }
            // With four queues, ids 0 to 3 put one update at the end of each. Queues keep their
            // order, so once these are delivered everything sent before them is done, including
            // updates that no model took.
            for (std::uint32_t id = 0; id < 4; ++id) {
                send({&publisher, id});
            }
            // At least: a delivery too many fails the checks at the end.
            auto settle = [&] {
                return eventually(
                    [&] { return ledger.count.load(std::memory_order_acquire) >= sent; });
            };
            ASSERT_TRUE(settle());
            // Between runs a model leaves or comes back (never ids 0..3 of
            // `publisher`), just after an update found it, and an update
            // follows at once.
            const auto &key =
                keys[std::uniform_int_distribution<std::size_t>(8, keys.size() - 1)(random)];
            auto found = held.find(key);
            if (found != held.end()) {
                // Makes the model just found the one that is released next. A partition that
                // remembers its last find must forget it at that moment, or the update sent
                // afterwards would reach a released model.
                send(key);
                ASSERT_TRUE(settle());
                engine.modelPool().releaseModel(found->second);
                held.erase(found);
            }
            else {
                take(key);
            }
            // Follows the change at once: after a release it must reach no model, after a new get
            // it must reach the model just taken.
            send(key);
        }
        for (std::uint32_t id = 0; id < 4; ++id) {
            send({&publisher, id});
        }
        ASSERT_TRUE(eventually(
            [&] { return ledger.count.load(std::memory_order_acquire) >= sent; }));
        {
            std::lock_guard<std::mutex> lock(ledger.mutex);
            // The waits accepted more than enough; here the count must be exact, so a double
            // delivery fails.
            EXPECT_EQ(sent, ledger.count.load());
            EXPECT_EQ(0, ledger.misdelivered);
            EXPECT_EQ(expected, ledger.delivered);
        }
        for (const auto &entry : held) {
            engine.modelPool().releaseModel(entry.second);
        }
    }
}

// Updates in queue slots against updates in events, the plain hand-off:
// one random script run on both, several producers at once sending updates
// of random sizes to models that come and go between phases, some of which
// fail an update or refuse it, and at the end a shutdown while updates are
// still queued behind a model held in its delivery.  Both deliver the same
// updates to each model in each producer's order, warn of the same
// failures, report as many refusals, and give every record back.
TEST_F(EngineTest, UpdatesInQueueSlotsDeliverAsUpdatesInEvents)
{
    typedef std::pair<std::uint32_t, int> Delivery;   // sequence, bytes
    typedef std::tuple<moqip::Publisher2 *, std::uint32_t, std::uint32_t> Stream;
    struct Ledger {
        std::mutex                           mutex;
        std::map<Stream, std::vector<Delivery>> delivered;   // by key and producer
        std::atomic<int>                     count{0};
        // The worker sets holding when it is inside the held update and then spins until the test
        // sets open.
        std::atomic<bool>                    holding{false};
        std::atomic<bool>                    open{false};
    };
    // Lies far above the script's sequences, and its upper bits, 0xFFF, make it a producer of its
    // own in the ledger. It is divisible by 29, so the model also refuses it, the same in both
    // runs.
    static constexpr std::uint32_t k_HELD = 0xFFFFFFF0u;
    struct LedgerModel : moqr::Model {
        int routeUpdate(const moqit::SubscriberData &d) override
        {
            if (d.recapRequestId == k_HELD) {
                ledger->holding.store(true);
                while (!ledger->open.load()) {
                    std::this_thread::yield();
                }
            }
            {
                std::lock_guard<std::mutex> lock(ledger->mutex);
                // The bits above the lowest 20 name the producer. Order is promised only within
                // one producer, so each gets its own list for each key.
                ledger->delivered[{d.publisher, d.modelId, d.recapRequestId >> 20}].push_back(
                    {d.recapRequestId, d.message.length()});
            }
            ledger->count.fetch_add(1, std::memory_order_release);
            // Multiples of 23 fail with -7, other multiples of 29 are refused with 1, and the rest
            // are taken. 667 = 23 * 29 fails, since that test comes first. The result depends on
            // the sequence alone, so both runs meet the same ones.
            return d.recapRequestId % 23 == 0 ? -7 : d.recapRequestId % 29 == 0 ? 1 : 0;
        }
        int     routeRecap(const moqit::SubscriberData &) override { return 0; }
        Ledger *ledger = nullptr;
    };
    struct Outcome {
        std::map<Stream, std::vector<Delivery>> delivered;
        // A multiset, because the order of warnings from different queues is a matter of timing
        // while their number and text are not.
        std::multiset<std::string>              warnings;
        // Counts notices, which are throttled. The clock stands still in this test, so an engine
        // logs at most ten of them, and both runs meet the same limit.
        int                                     refusals = 0;
        bool operator==(const Outcome &) const = default;
    };
    struct Send {
        int           key;
        int           bytes;
        std::uint32_t sequence;
    };
    // The script: per phase, per producer, its updates; after each phase
    // the key whose model leaves or comes back.
    struct Phase {
        std::vector<std::vector<Send>> sends;
        int                            toggled;
    };
    kuwb::PooledBlobBufferFactory factory(64);
    TestPublisher                 other("other");
    std::vector<std::pair<moqip::Publisher2 *, std::uint32_t>> keys;
    // Twelve keys: even places belong to the first publisher with id place / 2, odd places to the
    // other one with the same id.
    for (std::uint32_t id = 0; id < 6; ++id) {
        keys.push_back({&publisher, id});
        keys.push_back({&other, id});
    }

    const auto run = [&](int modelQueues, bool onWorkers, bool inSlots,
                         const std::vector<Phase> &phases, Outcome *outcome) {
        Ledger       ledger;
        EngineConfig c        = config(1, modelQueues);
        c.useThreadPool       = onWorkers;
        c.updatesInQueueSlots = inSlots;
        c.modelFactory = [&ledger](const moqr::ModelConfig &, kyrma::Allocator *) {
            auto m    = std::make_unique<LedgerModel>();
            m->ledger = &ledger;
            return std::unique_ptr<moqr::Model>(std::move(m));
        };
        observer.clear();
        // Held by pointer so that another thread can destroy it at the end while a worker is still
        // held.
        auto engine = std::make_unique<Engine>(c);
        ASSERT_EQ(0, engine->start());
        std::vector<moqr::Model *> held(keys.size(), nullptr);
        const auto toggle = [&](int key) {
            if (held[key]) {
                engine->modelPool().releaseModel(held[key]);
                held[key] = nullptr;
            }
            else {
                held[key] = engine->modelPool().getModel({keys[key].first, keys[key].second},
                                                        moqit::ModelDescriptor(), 0);
            }
        };
        // Starts with the even keys held and the odd ones not, so updates with and without a model
        // occur from the first phase on.
        for (std::size_t key = 0; key < keys.size(); key += 2) {
            toggle(static_cast<int>(key));
        }
        const auto send = [&](const Send &s) {
            auto d            = datas.getObject();
            d->type           = moqit::SubscriberData::e_UPDATE;
            d->publisher      = keys[s.key].first;
            d->modelId        = keys[s.key].second;
            d->recapRequestId = s.sequence;
            if (s.bytes > 0) {
                // The record's own blob has no factory: it shares buffers.
                kuwb::Blob        message(&factory);
                const std::string bytes(static_cast<std::size_t>(s.bytes), 'u');
                kuwb::BlobUtil::appendBytes(&message, bytes.data(), s.bytes);
                kuwb::BlobUtil::append(&d->message, message);
            }
            engine->onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>(std::move(d)));
        };
        int expected = 0;
        for (const Phase &phase : phases) {
            for (const auto &list : phase.sends) {
                for (const Send &s : list) {
                    // Counted before the producers start. Models do not change within a phase, so
                    // whether a key is held is the same for the whole list.
                    expected += held[s.key] != nullptr;
                }
            }
            std::vector<std::thread> producers;
            for (const auto &list : phase.sends) {
                // One thread for each list: the order within a list is fixed, while the
                // interleaving of the lists is left to chance.
                producers.emplace_back([&send, &list] {
                    for (const Send &s : list) {
                        send(s);
                    }
                });
            }
            for (std::thread &t : producers) {
                t.join();
            }
            // Every record back too: an update to a model not held is
            // dropped without a count, and one still queued when the
            // model comes would be delivered or not by timing alone.
            ASSERT_TRUE(eventually([&] {
                return ledger.count.load(std::memory_order_acquire) >= expected
                    && updatesAllBack();
            }));
            // Done only when no update is in flight, so every update clearly falls before or after
            // the change.
            toggle(phase.toggled);
        }
        // Shut down with updates queued behind one held in its delivery
        // (on workers: inline, the producer itself would be held).
        if (onWorkers) {
            // Key 0 is never toggled, so its model is there in every run and the update is certain
            // to be delivered and held.
            send({0, 3, k_HELD});
            ASSERT_TRUE(eventually([&] { return ledger.holding.load(); }));
        }
        for (int n = 0; n < 40; ++n) {
            // Sequences from 7 << 20 on form a producer number that the script never uses. The
            // keys are 0, 2 and 4 in turn, and the sizes run from 0 to 39 bytes.
            send({2 * (n % 3), n, static_cast<std::uint32_t>((7u << 20) + n)});
        }
        // Destruction has to wait for the held worker, so it runs on a thread of its own; on this
        // one, nobody would be left to open the hold.
        std::thread stopper([&] { engine.reset(); });
        // Gives the destruction time to begin while the worker is still held, so that the shutdown
        // meets queued updates. The comparison does not depend on the exact moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ledger.open.store(true);
        stopper.join();
        std::lock_guard<std::mutex> lock(ledger.mutex);
        outcome->delivered = ledger.delivered;
        for (const std::string &m : observer.messages()) {
            if (m.find("Error processing event.") != std::string::npos) {
                outcome->warnings.insert(m);
            }
            outcome->refusals += m.find("Event not processed by any Router.") != std::string::npos;
        }
        // The engine is gone now, so a record still missing would have been lost with a queue and
        // not merely be late.
        EXPECT_TRUE(updatesAllBack()) << "every record back";
    };

    std::mt19937 random(2027);
    const std::tuple<int, bool> cases[] = {{1, true}, {4, true}, {3, true}, {1, false}, {4, false}};
    for (const auto &[modelQueues, onWorkers] : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::to_string(modelQueues) + (onWorkers ? " on workers" : " inline")
                         + ", round " + std::to_string(round));
            // Inline, producers drain their queues themselves, several at
            // once: only one producer's order is then the queue's.
            const int numProducers =
                onWorkers ? std::uniform_int_distribution<int>(1, 3)(random) : 1;
            std::vector<std::uint32_t> sent(static_cast<std::size_t>(numProducers), 0);
            std::vector<Phase> phases(std::uniform_int_distribution<std::size_t>(2, 6)(random));
            for (Phase &phase : phases) {
                phase.sends.resize(static_cast<std::size_t>(numProducers));
                for (int p = 0; p < numProducers; ++p) {
                    const int n = std::uniform_int_distribution<int>(0, 300)(random);
                    for (int u = 0; u < n; ++u) {
                        // Producer 2's third update gets (2 << 20) + 3 = 2097155. At most 6 phases
                        // of 300 updates make 1800 for one producer, far below 2^20, so the upper
                        // bits stay the producer's number.
                        const std::uint32_t sequence =
                            (static_cast<std::uint32_t>(p) << 20) + ++sent[p];
                        phase.sends[p].push_back(
                            {std::uniform_int_distribution<int>(0, int(keys.size()) - 1)(random),
                             std::uniform_int_distribution<int>(0, 200)(random), sequence});
                    }
                }
                // Starts at 1 so that key 0 keeps its model for the held update at the end.
                phase.toggled =
                    std::uniform_int_distribution<int>(1, int(keys.size()) - 1)(random);
            }
            Outcome plain, slots;
            // The same script runs twice, with only the way updates are queued changed, so a
            // difference in the outcome comes from that or from timing the test has ruled out.
            run(modelQueues, onWorkers, false, phases, &plain);
            run(modelQueues, onWorkers, true, phases, &slots);
            // Two empty results would be equal too; this makes sure that something was compared.
            EXPECT_FALSE(plain.delivered.empty());
            EXPECT_EQ(plain.delivered, slots.delivered);
            EXPECT_EQ(plain.warnings, slots.warnings);
            EXPECT_EQ(plain.refusals, slots.refusals);
        }
    }
}

// A publisher that keeps what the real routers ask of it.
struct RecordingPublisher : moqip::Publisher2 {
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> r) override
    {
        // Four routers call from their own workers, so the list needs the lock.
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(int(r->type), r->subscriptionId, r->requestId);
    }
    const char *name() const override { return "recording"; }
    bool        isBroker() const override { return false; }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
    std::mutex                                                   mutex;
    std::vector<std::tuple<int, std::uint64_t, std::uint32_t>>  seen;
};

// The least a dispenser can hand out with a publisher: one pattern that fits any name, at distance
// 0.
struct OneProperties : moqip::PublisherDispenserPublisherProperties {
    bool addOutstanding() override { return false; }
    bool removeOutstanding() override { return false; }
    const moxu::Symbol &pattern() const override { return key; }
    std::int32_t        distance() const override { return 0; }
    moxu::Symbol        key{"*"};
};

struct OneDispenser : moqip::PublisherDispenser {
    // Answers within the call, with the same publisher for every request and the model name left
    // as asked. The publisher must be set before the first subscribe arrives.
    std::int32_t dispensePublisher(moqip::PublisherDispenserRequest &r) override
    {
        r.publisher  = publisher;
        r.properties = std::make_shared<OneProperties>();
        r.modelName  = r.requestedModelName;
        return 0;
    }
    moqip::Publisher2 *publisher = nullptr;
};


// The engine over real routers: each model's SUBSCRIBE comes from the
// router its visible hash chooses, under that router's ids.
TEST_F(EngineTest, RealRoutersAskThePublisherUnderTheirOwnIds)
{
    RecordingPublisher recording;
    OneDispenser       dispenser;
    dispenser.publisher = &recording;
    EngineConfig c       = config(4, 1);
    // Real routers replace the stubs, so the fixture's list stays empty; what happened is read
    // from the publisher instead.
    c.routerFactory      = moqr::Router::factory();
    c.publisherDispenser = &dispenser;
    Engine engine(c);
    ASSERT_EQ(0, engine.start());
    engine.logonSubscriber(&subscriber);
    std::map<std::uint64_t, int> routerOf;   // router model id -> expected router
    const char *names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    std::uint64_t id = 0;
    std::vector<int> expected;
    for (const char *n : names) {
        // The subscriber's own ids are 1 to 8. The routers must not pass them on but use ids they
        // issued themselves.
        auto r        = request(PublisherRequest::e_SUBSCRIBE, ++id);
        r->model.name = moxu::Symbol(n);
        expected.push_back(int(r->model.hashIgnoringHidden() % 4));
        engine.processRequest(std::move(r));
    }
    // One request for each of the eight models. When the eighth is in, the workers have nothing
    // left to ask, so the list is read directly below.
    ASSERT_TRUE(eventually([&] { return recording.count() == 8; }));
    std::vector<int> perRouter(4, 0);
    for (const auto &[type, subscriptionId, requestId] : recording.seen) {
        EXPECT_EQ(int(PublisherRequest::e_SUBSCRIBE), type);
        // Both ids come from the same router, so their remainders agree even though the numbers
        // may differ.
        EXPECT_EQ(subscriptionId % 4, requestId % 4u);
        // With four partitions the first id is 20 * 4 = 80, which also tells the routers' ids from
        // the subscriber's 1 to 8.
        EXPECT_GE(subscriptionId, 80u);
        ++perRouter[subscriptionId % 4];
    }
    std::vector<int> wanted(4, 0);
    for (int e : expected) {
        ++wanted[e];
    }
    // Compares how many models each router asked for with how many the visible hash gave it, so a
    // model sent to the wrong queue shifts two of the counts.
    EXPECT_EQ(wanted, perRouter);
}

}  // namespace
}  // namespace moqr_engine_test
