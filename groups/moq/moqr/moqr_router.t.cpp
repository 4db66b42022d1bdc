/*
 * Drives a subscription router against in-memory fakes of its neighbours and checks what it sends,
 * answers and keeps. The fixtures build the router from a configuration whose clock, dispenser and
 * model pool belong to the test, so time moves just when a test moves it and each request lands in
 * a list that can be counted. Tests subscribe, then either put a model live by hand or feed
 * publisher answers through the router's own entry points, and end by checking that records and
 * models went back. The allocation-failure tests repeat a call with the failure one allocation
 * later each time until the call succeeds. Fixtures extend each other, from plain subscriptions
 * through answers to crash isolation and recaps.
 */
#include <moqr_router.h>

#include <moqr_model.h>
#include <moqr_modelpool.h>

#include <moqip_publisher2.h>
#include <moqip_publisherdispenser.h>
#include <moqip_publisherdispenserpublisherproperties.h>
#include <moqip_subscriber2.h>
#include <moqit_fieldset.h>
#include <moqmsg_messagewriter.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_assert.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace moqr_router_test {
namespace {

using moqit::PublisherRequest;
using moqit::SubscriberResponse;

// A copy by value of what a test later checks, because the request itself is owned by the managed
// pointer passed to the fake and is gone once that call returns.
struct SentRequest {
    int           type;
    std::uint32_t requestId;
    std::uint64_t subscriptionId;
    int           distance;   // -1 absent
    std::string   model;
    std::size_t   numFields;
    std::uint32_t recapRequestId;
};

// Records requests and answers nothing. A test that wants an answer calls the router itself
// afterwards, so a publisher in these tests stays silent until told otherwise, which is also what
// the time-out tests rely on.
class FakePublisher : public moqip::Publisher2 {
  public:
    explicit FakePublisher(const char *name) : d_name(name) {}
    void processRequest(kyrma::ManagedPtr<PublisherRequest> r) override
    {
        // The optional distance is flattened to -1, and of the descriptor just the name is kept.
        // Two models that differ in tags alone, such as "a.g" with "#v" 1 and 2, therefore look
        // alike here and have to be told apart by `subscriptionId`, the router's model id.
        sent.push_back({r->type, r->requestId, r->subscriptionId, r->distance ? *r->distance : -1,
                        std::string(r->model.name.str()), r->fields.size(), r->recapRequestId});
    }
    const char *name() const override { return d_name; }
    bool        isBroker() const override { return broker; }
    // Counts over everything received since the list was last cleared. A test interested in one
    // step takes the count before it or clears `sent` first.
    int count(int type) const
    {
        int n = 0;
        for (const SentRequest &s : sent) {
            n += s.type == type;
        }
        return n;
    }

    std::vector<SentRequest> sent;
    bool                     broker = false;

  private:
    // Holds the pointer and not the text, so the name must outlive the fake; the fixtures pass
    // string literals.
    const char *d_name;
};

// Pending subscriptions with a high watermark; the low one is 0.
class FakeProperties : public moqip::PublisherDispenserPublisherProperties {
  public:
    FakeProperties(const char *pattern, int high) : d_pattern(pattern), d_high(high) {}
    bool addOutstanding() override
    {
        // Reports true from the addition that brings the count to `d_high` onwards, and remembers
        // that the mark was reached. With a high mark of 1 the first addition already returns
        // true; with the fixtures' 100 the small tests stay below it.
        if (++pending >= d_high) {
            d_reached = true;
            return true;
        }
        return false;
    }
    bool removeOutstanding() override
    {
        // True just for the removal that empties the count after the high mark had been reached.
        // With a mark of 1, one addition and one removal give true, and `d_reached` is cleared so
        // the next removal cannot report it again. Below the mark, for instance one pending of
        // 100, the fall to 0 returns false and no release is announced.
        --pending;
        if (d_reached && pending <= 0) {
            d_reached = false;
            return true;
        }
        return false;
    }
    const moxu::Symbol &pattern() const override { return d_pattern; }
    std::int32_t        distance() const override { return 0; }

    int pending = 0;

  private:
    moxu::Symbol d_pattern;
    int          d_high;
    bool         d_reached = false;
};

// Offers its publishers in order, skipping the excluded ones.
class FakeDispenser : public moqip::PublisherDispenser {
  public:
    std::int32_t dispensePublisher(moqip::PublisherDispenserRequest &r) override
    {
        // Noted before the search, so a request that finds no publisher counts too. Tests use the
        // length of `asked` to prove how often the router searched, including that it did not
        // search at all.
        asked.emplace_back(r.requestedModelName.str());
        for (auto &entry : offers) {
            // The first offer that the request does not exclude wins. With the offers pubA, pubB a
            // model goes to pubA, and to pubB once the request excludes pubA; when each offer is
            // excluded the result is 1 and the publisher stays unset.
            if (!r.excludedPublishers.count(entry.first)) {
                r.publisher  = entry.first;
                r.properties = entry.second;
                r.modelName  = r.requestedModelName;
                return 0;
            }
        }
        return 1;
    }

    // The order is part of the tests' expectations: the fixture puts pubA first. Tests clear,
    // shorten or replace the list to make a publisher unavailable, and restore it when the search
    // should succeed again.
    std::vector<std::pair<moqip::Publisher2 *, std::shared_ptr<FakeProperties>>> offers;
    std::vector<std::string>                                                     asked;
};

// One answer to a subscriber. `kind` records which callback delivered it and not what the response
// says about itself, so a test can tell a first answer from a later one.
struct Answer {
    int           kind;   // 1 subscribe response, 2 resubscribe response
    int           status;
    std::string   error;
    std::uint32_t requestId;
    std::uint32_t modelId;
};

// Keeps what reached a subscriber in the order it came. `events` and `eventFlags` grow together,
// so one index names the same event in both, and a test that clears one for another round must
// clear the other.
class FakeSubscriber : public moqip::Subscriber2 {
  public:
    explicit FakeSubscriber(const char *name) : d_name(name) {}
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> e) override
    {
        events.emplace_back(e->subscriptionId, int(e->type));
        eventFlags.push_back(e->flags);
    }
    void onSubscribeResponse(kyrma::ManagedPtr<const SubscriberResponse> r) override
    {
        answers.push_back({1, r->status, std::string(r->errorString), r->requestId, r->modelId});
    }
    void onResubscribeResponse(kyrma::ManagedPtr<const SubscriberResponse> r) override
    {
        answers.push_back({2, r->status, std::string(r->errorString), r->requestId, r->modelId});
    }
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>) override { ++updates; }
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    void onResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse> r) override
    {
        // The pair is the subscriber's own request id and its own subscription id, which shows
        // that the router translated the publisher's answer back into the subscriber's numbers.
        resolved.emplace_back(r->requestId, r->subscriptionId);
        resolvedModel = std::string(r->model.name.str());
    }
    const char *name() const override { return d_name; }

    std::vector<std::pair<std::uint32_t, std::uint64_t>> resolved;
    std::string                                          resolvedModel;
    std::vector<std::uint32_t>                           eventFlags;
    std::vector<std::pair<std::uint64_t, int>> events;
    std::vector<Answer>                        answers;
    int                                        updates = 0;

  private:
    const char *d_name;
};

// Hands out heap-allocated models and counts those not yet given back. `live` is therefore the
// number of models the router still owes, and the balance checks expect 0 once all is over.
class FakeModelPool : public moqr::ModelPool {
  public:
    FakeModelPool()
    {
        // Each model is made with this one context, so the member and recap records of the models
        // come from `infos` and `recaps`. A test can then see through `infos` whether every member
        // record was returned.
        context.subscriberInfoPool = &infos;
        context.recapInfoPool      = &recaps;
    }
    moqr::Model *getModel(const moqr::ModelKey &key, const moqit::ModelDescriptor &,
                          std::int64_t initial) override
    {
        auto *m         = new moqr::Model(&context);
        m->publisher    = key.publisher;
        m->modelId      = key.modelId;
        // The instance number grows by one with each model, the first being 101, so a model taken
        // as a replacement differs from the one it replaces even when publisher and model id are
        // the same.
        m->instance     = ++numbers;
        // The starting sequence id comes from the router's request for the model. Tests also write
        // this field directly to make a model look as though newer data had arrived.
        m->initialValue = initial;
        ++live;
        return m;
    }
    void releaseModel(moqr::Model *model) override
    {
        --live;
        delete model;
    }

    moqr::Model_SubscriberInfoPool infos;
    moqr::ModelRecapInfoPool       recaps;
    moqr::ModelConfig              context;
    int                            numbers = 100;
    int                            live    = 0;
};

// Collects the observer calls, the subscriber's id first and the router's second. The length of
// the list shows whether a subscription was announced and how often.
class FakeObserver : public moqr::RouterSubscriptionObserver {
  public:
    void onNewSubscription(moqip::Subscriber2 *, std::uint64_t id, std::int64_t routerId) override
    {
        seen.emplace_back(id, routerId);
    }
    std::vector<std::pair<std::uint64_t, std::int64_t>> seen;
};

// The router with the steps that stand in for a publisher's answer: the
// model goes live with a field map and its waiters are answered.
class TestRouter : public moqr::Router {
  public:
    using moqr::Router::Router;
    using moqr::Router::choosePublisher;
    using moqr::Router::minimumDistance;
    using moqr::Router::SequentialIdHash;

    // Puts a model live without a publisher's answer: it gives the model an object and a field
    // map, answers the waiters of its outstanding requests and drops those requests. It touches
    // the model alone, so the router's own map of request ids keeps its entries and group members
    // are not moved on; tests that need those effects answer through the router.
    void goLive(moqr::Router_ModelInfo *model, FakeModelPool *pool)
    {
        // An object already there is kept. A second call, after a RESUBSCRIBE for example, thus
        // answers the new waiters in the same object and leaves the earlier subscribers where they
        // are.
        if (!model->modelObject) {
            model->modelObject = pool->getModel({model->publisher, 7}, model->model, 42);
        }
        // The fields are numbered from 1: a is 1, b is 2, c is 3 and d is 4. A subscription to "b"
        // alone should hence end up with the field id 2, while a name such as "zz" is unknown to
        // the model.
        model->fieldMap = std::make_shared<moqit::FieldMap>();
        int id          = 1;
        for (const char *f : {"a", "b", "c", "d"}) {
            (*model->fieldMap)[moxu::Symbol(f)] = id++;
        }
        // The ids are gathered first and removed in a second loop, because removing an entry from
        // the map that is being walked would invalidate the walk.
        std::vector<std::uint32_t> done;
        for (const auto &entry : model->requests.requests()) {
            moqr::RequestMaintainer_RequestInfo *info = entry.second;
            // `subscriptions` and `waiterRequestIds` run in parallel: the subscription at index i
            // waits under the request id at index i, and is answered with that id.
            for (std::size_t i = 0; i < info->subscriptions.size(); ++i) {
                answerSubscription(info->subscriptions[i], info->waiterRequestIds[i], true);
            }
            done.push_back(entry.first);
        }
        for (std::uint32_t requestId : done) {
            model->requests.remove(requestId);
        }
    }
};

// Without `tag` the descriptor is the bare name; with one, the tag gets the value "1" unless told
// otherwise. Tags that begin with "#" are the hidden ones that put models into a group.
moqit::ModelDescriptor descriptor(const char *name, const char *tag = nullptr,
                                  const char *value = "1")
{
    moqit::ModelDescriptor d;
    d.name = moxu::Symbol(name);
    if (tag) {
        d.setTag(tag, value);
    }
    return d;
}

// The members are declared so that `router` comes last and is destroyed first: its destructor
// releases models into `models`, and its configuration refers to the dispenser and to the clock of
// this object. Moving it further up would let it outlive what it uses.
struct RouterTest : ::testing::Test {
    kivl_TestObserver              logs;
    kivl_LoggerManager             logging{&logs, levels()};
    FakeDispenser                  dispenser;
    FakeModelPool                  models;
    FakePublisher                  pubA{"pubA"};
    FakePublisher                  pubB{"pubB"};
    std::shared_ptr<FakeProperties> propsA = std::make_shared<FakeProperties>("a*", 100);
    std::shared_ptr<FakeProperties> propsB = std::make_shared<FakeProperties>("b*", 100);
    FakeSubscriber                 alice{"alice"};
    FakeSubscriber                 bob{"bob"};
    // Nanoseconds, read through the configuration's `clock` function. Time stands still unless a
    // test adds to it, so a limit can be checked one nanosecond before and exactly at its end.
    std::int64_t                   clock = 1'000;
    std::vector<std::string>       released;
    std::unique_ptr<TestRouter>    router;

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        // Information messages have to reach the test observer, since several tests count such
        // lines and not just warnings.
        c.setDefaultThresholdLevels(kivl_Severity::e_INFO, kivl_Severity::e_INFO, 0, 0);
        return c;
    }

    // The configuration of router `index` out of `n`. With the defaults 1 and 4 the first id is 1
    // + 20 * 4 = 81 and the stride 4, so ids run 81, 85, 89 and each leaves the remainder 1; 82
    // would belong to another router.
    moqr::RouterConfig config(int index = 1, int n = 4)
    {
        moqr::RouterConfig c;
        c.modelPool            = &models;
        c.publisherDispenser   = &dispenser;
        c.firstSubscriptionId  = index + 20 * n;
        c.subscriptionIdStride = n;
        c.firstRequestId       = index + 20 * n;
        c.requestIdStride      = n;
        // The lambda reads the member on each call and does not copy its value, so a test moves
        // the router's time by assigning to `clock`.
        c.clock                = [this] { return clock; };
        // Returns 0, which tells the router that the pattern was queued, and keeps the pattern so
        // that tests can check which load release was announced and how many times.
        c.patternCallback      = [this](const moxu::Symbol &p) {
            released.emplace_back(p.str());
            return 0;
        };
        return c;
    }

    void SetUp() override
    {
        // Fills the offers with pubA before pubB and makes a router on the default allocator.
        // Tests that need another configuration or allocator simply replace that router.
        dispenser.offers.emplace_back(&pubA, propsA);
        dispenser.offers.emplace_back(&pubB, propsB);
        router = std::make_unique<TestRouter>(config());
    }

    // Builds a request in which the distance, the sequence range and the recap id are left at
    // their defaults. The types used by the tests are 1 for subscribe, 2 for resubscribe, 4 for a
    // recap and 5 for a distance update. An absent distance means 0 in a subscribe but no distance
    // at all in an update.
    PublisherRequest request(int type, FakeSubscriber *s, std::uint64_t subscriptionId,
                             const moqit::ModelDescriptor &model,
                             std::vector<const char *> fields = {"a"},
                             std::uint32_t requestId = 500)
    {
        PublisherRequest r;
        r.type           = PublisherRequest::Type(type);
        r.subscriber     = s;
        r.subscriptionId = subscriptionId;
        r.model          = model;
        r.requestId      = requestId;
        for (const char *f : fields) {
            r.fields.insert(moxu::Symbol(f));
        }
        return r;
    }

    int subscribe(FakeSubscriber *s, std::uint64_t id, const moqit::ModelDescriptor &model,
                  std::vector<const char *> fields = {"a"}, std::uint32_t requestId = 500)
    {
        return router->subscribe(request(1, s, id, model, fields, requestId));
    }

    // Counts messages containing the text since the fixture began, across all routers a test made.
    // Where a message may have appeared earlier, tests compare with the count taken before the
    // step.
    int countLogs(const std::string &text) const
    {
        int n = 0;
        for (const std::string &m : logs.messages()) {
            n += m.find(text) != std::string::npos;
        }
        return n;
    }

    // Compares both the tables and the record pools with zero. A table may be empty while a record
    // was lost on the way out, which the counts of records in use would show. Publisher records
    // are not part of it, as they may stay until the publisher logs off.
    void expectBalanced()
    {
        EXPECT_EQ(0, router->numModels());
        EXPECT_EQ(0, router->numSubscriptions());
        EXPECT_EQ(0, router->numSubscribers());
        EXPECT_EQ(0, router->numModelRecordsInUse());
        EXPECT_EQ(0, router->numSubscriptionRecordsInUse());
        EXPECT_EQ(0, router->numSubscriberRecordsInUse());
        EXPECT_EQ(0, router->numGroupRecordsInUse());
        EXPECT_EQ(0, router->numRequestRecordsInUse());
        EXPECT_EQ(0, models.live);
    }
};

// ---- Records, ids and lifetime

TEST_F(RouterTest, IdsStartAtIndexPlusTwentyTimesNAndStepByN)
{
    // Models, subscriptions and requests each have a counter of their own, and all three start at
    // 81 here. That is why the single list 81, 85, 89 serves for the subscriptions' unique ids,
    // the models' ids and the request ids.
    FakeObserver observer;
    moqr::RouterConfig c = config(1, 4);
    c.subscriptionObserver = &observer;
    router = std::make_unique<TestRouter>(c);

    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    ASSERT_EQ(0, subscribe(&alice, 2, descriptor("a.y")));
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.z")));

    const std::vector<std::int64_t> expected = {81, 85, 89};
    EXPECT_EQ(81u, router->findSubscription(&alice, 1)->uniqueId);
    EXPECT_EQ(85u, router->findSubscription(&alice, 2)->uniqueId);
    EXPECT_EQ(89u, router->findSubscription(&bob, 1)->uniqueId);
    EXPECT_EQ(81u, router->findModel(descriptor("a.x"))->subscriptionId);
    EXPECT_EQ(85u, router->findModel(descriptor("a.y"))->subscriptionId);
    EXPECT_EQ(89u, router->findModel(descriptor("a.z"))->subscriptionId);
    ASSERT_EQ(3u, pubA.sent.size());
    // Each request carries the request id and, as its subscription id, the model's id at the
    // router; the numbers the subscribers chose (1, 2 and 1) do not go to the publisher. The
    // observer gets the router's id in the same order.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::uint32_t(expected[i]), pubA.sent[i].requestId);
        EXPECT_EQ(std::uint64_t(expected[i]), pubA.sent[i].subscriptionId);
        EXPECT_EQ(PublisherRequest::e_SUBSCRIBE, pubA.sent[i].type);
        EXPECT_EQ(std::int64_t(expected[i]), observer.seen[i].second);
    }
}

namespace contract {
// Kept at namespace level because the handler is a plain function and can capture nothing.
int failures = 0;
void count(const char *text, const char *, int)
{
    // Counts the one expression this test is about, so a violation of some other check does not
    // add to the number.
    if (std::string(text) == "d_maxCrashesBeforeThrottling <= d_maxCrashesBeforeBlacklist") {
        ++failures;
    }
}
}  // namespace contract

TEST_F(RouterTest, ThrottlingAfterBlacklistingFailsTheContractCheck)
{
#ifdef NDEBUG
    // With `NDEBUG` the check is not compiled in, so a router with the wrong limits would be built
    // without a call to the handler and the expected count of 1 could not be met.
    GTEST_SKIP() << "contract checks are compiled out";
#endif
    // The replacement handler counts and returns, so the construction with the wrong limits runs
    // on instead of ending the program. The previous handler is put back at the end because the
    // setting is global and later tests would otherwise miss their own violations.
    kyrs::Assert::ViolationHandler previous = kyrs::Assert::setViolationHandler(&contract::count);
    moqr::RouterConfig c = config();
    // The default limit for blacklisting is 6. Throttling at 6 is allowed, as the two may
    // coincide, and 7 is the first value that breaks the rule, so the count goes from 0 to 1.
    c.maxCrashesBeforeThrottling = 6;
    { TestRouter equal(c); }
    EXPECT_EQ(0, contract::failures);
    c.maxCrashesBeforeThrottling = 7;
    { TestRouter wrong(c); }
    EXPECT_EQ(1, contract::failures);
    kyrs::Assert::setViolationHandler(previous);
}

// Pins the defaults that other tests use without setting them: 3 and 6 crashes, the 500 ms
// throttle interval, 3600 s of crash memory, the 10 s window and the greatest distance of 4. An
// unset clock throws, so each router that reads the time needs one.
TEST_F(RouterTest, DefaultsFollowTheConfigurationOrder)
{
    moqr::RouterConfig c;
    EXPECT_EQ(3, c.maxCrashesBeforeThrottling);
    EXPECT_EQ(6, c.maxCrashesBeforeBlacklist);
    EXPECT_EQ(500, c.throttleIntervalMs);
    EXPECT_EQ(3600, c.blacklistSeconds);
    EXPECT_EQ(10, c.crashWindowSeconds);
    EXPECT_EQ(4, c.maxPublisherDistance);
    EXPECT_EQ(nullptr, c.subscriptionObserver);
    EXPECT_THROW(c.clock(), std::bad_function_call);
}

// Alice's subscription has the id 81. The ids 82 and 86 leave the remainder 2 when divided by 4,
// so this router cannot have issued them; the other calls name subscriptions it does not hold. All
// of them must return 1 without a request, an answer or a changed distance.
TEST_F(RouterTest, EventsWithAnotherRoutersIdsYieldOneAndChangeNothing)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    const std::size_t sent = pubA.sent.size();
    const auto        other = descriptor("a.x");

    EXPECT_EQ(1, router->cancelSubscription(82));
    EXPECT_EQ(1, router->unsubscribe(&alice, 2));
    EXPECT_EQ(1, router->unsubscribe(&bob, 1));
    EXPECT_EQ(1, router->resubscribe(request(2, &alice, 9, other)));
    PublisherRequest update = request(5, &bob, 1, other);
    update.distance         = 2;
    EXPECT_EQ(1, router->updateSubscription(update));
    moqit::SubscriberResponse response;
    response.requestId = 82;
    EXPECT_EQ(1, router->onSubscribeResponse(response));
    moqit::SubscriberEvent event;
    event.subscriptionId = 86;
    EXPECT_EQ(1, router->onSubscriptionEvent(event));

    EXPECT_EQ(sent, pubA.sent.size());
    EXPECT_TRUE(alice.answers.empty());
    EXPECT_EQ(1, router->numSubscriptions());
    EXPECT_EQ(0, router->findModel(descriptor("a.x"))->distance);
}

// No subscription is removed before the router goes, so the two live models can come back through
// its destructor alone.
TEST_F(RouterTest, DestroyingTheRouterReleasesEveryModel)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    ASSERT_EQ(0, subscribe(&alice, 2, descriptor("a.y")));
    router->goLive(router->findModel(descriptor("a.x")), &models);
    router->goLive(router->findModel(descriptor("a.y")), &models);
    EXPECT_EQ(2, models.live);
    router.reset();
    EXPECT_EQ(0, models.live);
}

// Storms of subscriptions while the router's allocator fails from its k-th
// request on, for every k until the storms get through: whatever was
// refused, the router stays sound.  The first storm meets a fresh router;
// the second, after three of the first were unsubscribed, tables with
// erased entries, and subscriptions that exist already.  After each, every
// subscription that went in is found where it should be; then every one can
// be unsubscribed, a storm goes in whole and the subscribers' log-offs leave
// nothing; no block stays in use and none is freed that the allocator did
// not give.  The storms grow the router's tables of models, subscriptions
// and subscribers and each subscriber's and model's own several times.
TEST_F(RouterTest, AFailedAllocationLeavesTheRouterSoundAndNoBlockLost)
{
    // Ids pick the subscriber by their remainder by 2 and the model by their remainder by 12. As
    // 12 is even, ids of one model share a subscriber: 1, 13, 25, 37 and 49 are all bob's on
    // "a.m1". Each model thus holds several subscriptions of one subscriber.
    const int       k_MODELS = 12;
    FakeSubscriber *const subscribers[] = {&alice, &bob};
    const auto modelOf = [&](std::uint64_t id) {
        return descriptor(("a.m" + std::to_string(id % k_MODELS)).c_str());
    };
    // Subscribes the ids from 1 upwards. An exception leaves the loop at the id that failed, so
    // the ones after it are not tried. An id that exists already is refused as a duplicate and
    // changes nothing, which makes the storm repeatable on a router that is partly filled.
    const auto storm = [&](TestRouter *r, std::uint64_t count) {
        for (std::uint64_t id = 1; id <= count; ++id) {
            r->subscribe(request(1, subscribers[id % 2], id, modelOf(id), {"a"},
                                 std::uint32_t(500 + id)));
        }
    };
    const auto tryStorm = [&](TestRouter *r, kyrma::TestAllocator *memory, int k,
                              std::uint64_t count) {
        // From here on the allocator grants k more requests and then fails. The limit is lifted
        // again with -1 before anything is checked, since the checks and the later steps must not
        // fail for lack of memory.
        memory->setAllocationLimit(k);
        bool threw = false;
        try {
            storm(r, count);
        }
        catch (const std::bad_alloc &) {
            threw = true;
        }
        memory->setAllocationLimit(-1);
        return threw;
    };
    // The subscriptions of ids up to `count` found, checked against every
    // index.
    const auto found = [&](const TestRouter &r, std::uint64_t count) {
        // Finds each subscription under the subscriber's id and then expects every other way to it
        // to agree: the router's id, the model by descriptor, the model by id and the model's own
        // set. A failure between two insertions would show as one index that lacks it.
        int n = 0;
        for (std::uint64_t id = 1; id <= count; ++id) {
            const moqr::Router_SubscriptionInfo *s = r.findSubscription(subscribers[id % 2], id);
            if (!s) {
                continue;
            }
            ++n;
            EXPECT_EQ(modelOf(id), s->modelInfo->model) << id;
            EXPECT_EQ(s, r.findSubscription(std::int64_t(s->uniqueId))) << id;
            EXPECT_EQ(s->modelInfo, r.findModel(modelOf(id))) << id;
            EXPECT_EQ(s->modelInfo, r.findModel(s->modelInfo->subscriptionId)) << id;
            EXPECT_TRUE(s->modelInfo->subscriptions.contains(
                const_cast<moqr::Router_SubscriptionInfo *>(s)))
                << id;
        }
        return n;
    };
    bool threw = true;
    // Each round uses a new router and fails one allocation later than the round before. The loop
    // ends with the first k at which neither storm throws, so no point of failure is skipped and
    // the number of allocations need not be known.
    for (int k = 0; threw; ++k) {
        kyrma::TestAllocator memory;
        {
            TestRouter r(config(), &memory);
            const bool firstThrew = tryStorm(&r, &memory, k, 54);
            const int  first      = found(r, 54);
            // Equality proves two things: each id found is counted, and the router holds no
            // subscription beyond those the storm could have made.
            ASSERT_EQ(first, r.numSubscriptions()) << k;
            ASSERT_TRUE(firstThrew || first == 54) << k;

            // 54 router ids in a row fill the table of them close to its
            // growth; three erased among them leave slots that still count
            // as used, so that it grows before it holds that many again.
            storm(&r, 54);
            // These leave three erased slots in the table and three ids that the second storm has
            // to make anew, next to the ids 55 to 60 it has not seen before.
            for (std::uint64_t id : {10, 20, 30}) {
                ASSERT_EQ(0, r.unsubscribe(subscribers[id % 2], id)) << k << " " << id;
            }
            const bool secondThrew = tryStorm(&r, &memory, k, 60);
            const int  second      = found(r, 60);
            ASSERT_EQ(second, r.numSubscriptions()) << k;
            ASSERT_TRUE(secondThrew || second == 60) << k;
            // Of the 54 subscriptions, 51 were there before the limited storm began. A failure may
            // keep new ones out but must not take one of these away.
            ASSERT_LE(54 - 3, second) << k;
            threw = firstThrew || secondThrew;

            // Covers all ids whether or not they went in. The result is ignored because an id that
            // failed in the storm yields 1 here.
            for (std::uint64_t id = 1; id <= 60; ++id) {
                r.unsubscribe(subscribers[id % 2], id);
            }
            ASSERT_EQ(0, r.numSubscriptions()) << k;
            ASSERT_EQ(0, r.numModels()) << k;
            ASSERT_EQ(0, r.numSubscriptionRecordsInUse()) << k;
            ASSERT_EQ(0, r.numModelRecordsInUse()) << k;

            // Shows that the router is still fully usable after the failures: 40 ids cover all 12
            // models and both subscribers, and the two log-offs must then empty it.
            storm(&r, 40);
            ASSERT_EQ(40, r.numSubscriptions()) << k;
            ASSERT_EQ(k_MODELS, r.numModels()) << k;
            ASSERT_EQ(2, r.numSubscribers()) << k;
            ASSERT_EQ(40, found(r, 40)) << k;
            for (FakeSubscriber *subscriber : subscribers) {
                ASSERT_EQ(0, r.subscriberLogoff(subscriber)) << k;
            }
            ASSERT_EQ(0, r.numSubscriptions()) << k;
            ASSERT_EQ(0, r.numModels()) << k;
            ASSERT_EQ(0, r.numSubscribers()) << k;
            ASSERT_EQ(0, r.numSubscriptionRecordsInUse()) << k;
            ASSERT_EQ(0, r.numSubscriberRecordsInUse()) << k;
            ASSERT_EQ(0, r.numModelRecordsInUse()) << k;
            ASSERT_EQ(0, r.numRequestRecordsInUse()) << k;
        }
        // Checked after the inner block, when the router has been destroyed. `memory` is declared
        // outside that block so that it is still there to take the last blocks back.
        EXPECT_EQ(0, memory.numBlocksInUse()) << k;
        EXPECT_EQ(0, memory.numMismatches()) << k;
    }
}

// The router's state as its observers show it, for the descriptors and
// subscriptions a test names: records, ids, distances, fields, requests and
// their waiters, publishers, groups and throttling.
std::string routerState(const TestRouter &r, const std::vector<moqit::ModelDescriptor> &models,
                        const std::vector<FakeSubscriber *> &subscribers,
                        const std::vector<FakePublisher *>  &publishers)
{
    // Writes names, ids and yes-or-no results of lookups, and no addresses. Two routers that went
    // through the same calls therefore give the same text although their records lie elsewhere,
    // and a difference can be read from the failure message.
    std::ostringstream out;
    out << "models " << r.numModels() << " subscriptions " << r.numSubscriptions()
        << " subscribers " << r.numSubscribers() << " groups " << r.numGroups() << " ids "
        << r.numRequestIds() << " records " << r.numModelRecordsInUse() << '/'
        << r.numSubscriptionRecordsInUse() << '/' << r.numSubscriberRecordsInUse() << '/'
        << r.numGroupRecordsInUse() << '/' << r.numRequestRecordsInUse() << '\n';
    for (const moqit::ModelDescriptor &d : models) {
        const moqr::Router_ModelInfo *m = r.findModel(d);
        out << d << ": ";
        if (!m) {
            out << "none\n";
            continue;
        }
        out << "id " << m->subscriptionId << " byId " << (r.findModel(m->subscriptionId) == m)
            << " distance " << m->distance << '/' << m->numAtDistance << " subscriptions "
            << m->subscriptions.size() << " publisher "
            << (m->publisher ? m->publisher->name() : "-") << " awaiting "
            << r.isAwaitingPublisher(m) << " throttled " << (m->throttleLevel != nullptr)
            << " crashes " << m->crashCount << " fields";
        for (const auto &entry : m->fieldCounts) {
            out << ' ' << entry.first.str() << '=' << entry.second;
        }
        out << " requests";
        for (const auto &entry : m->requests.requests()) {
            const moqr::RequestMaintainer_RequestInfo *info = entry.second;
            // The last number tells whether the router's request-ids map leads back to this model,
            // so an entry that was lost or points elsewhere changes the text. A request record
            // that has no request yet shows the type -1.
            out << ' ' << entry.first << ':' << (info->request ? int(info->request->type) : -1)
                << ':' << info->sent << ':' << (r.modelOfRequest(entry.first) == m) << '[';
            for (std::size_t i = 0; i < info->subscriptions.size(); ++i) {
                // The list of waiter ids may be shorter than that of the subscriptions; a missing
                // one is written as 0 and not read beyond the end.
                out << info->subscriptions[i]->uniqueId << '@'
                    << (i < info->waiterRequestIds.size() ? info->waiterRequestIds[i] : 0) << ' ';
            }
            out << ']';
        }
        if (m->group) {
            out << " group " << m->group->members.size() << " led by "
                << (m->group->leader ? m->group->leader->model : moqit::ModelDescriptor())
                << " found " << (r.findGroup(m->model) == m->group);
        }
        out << '\n';
    }
    for (FakeSubscriber *s : subscribers) {
        // Looks at the ids 1 to 4 alone, so a test that compares states has to choose its
        // subscription ids from these.
        for (std::uint64_t id = 1; id <= 4; ++id) {
            if (const moqr::Router_SubscriptionInfo *sub = r.findSubscription(s, id)) {
                out << s->name() << '/' << id << ": " << sub->uniqueId << ' '
                    << (r.findSubscription(std::int64_t(sub->uniqueId)) == sub) << ' '
                    << (sub->modelInfo ? sub->modelInfo->model : moqit::ModelDescriptor())
                    << " distance " << sub->distance << " fields " << sub->fields.size() << '\n';
            }
        }
    }
    for (FakePublisher *p : publishers) {
        const moqr::Router_PublisherInfo *info = r.publisherInfo(p);
        // Tells -1, a publisher without a record, from 0, a record that lists no model. A failed
        // call that left an empty record behind would be noticed by this difference.
        out << p->name() << " lists " << (info ? int(info->models.size()) : -1) << '\n';
    }
    return out.str();
}

// What the router's peers heard from the index `from` on: requests to each
// publisher, answers and events to each subscriber, and observer calls.
struct Heard {
    // Ordered by peer and not by time: publishers first, then subscribers, then the observer.
    // Equality therefore proves what each peer heard and in which order, but not how calls to
    // different peers interleaved.
    std::vector<std::string> lines;
    bool operator==(const Heard &) const = default;
};

// A subscribe whose later steps fail (the router's allocator fails from its
// k-th request on, for every k until the call goes through) is taken back
// whole when nothing of it went out yet: the router is as it was before the
// call, nobody heard of it, and the same call made again does just what it
// does on a router that never saw the failure.  The cases reach every step:
// the fields, the SUBSCRIBE or RESUBSCRIBE, the waits, the recap, the
// distance, the choice of a publisher (found, none, throttled), groups made
// and joined, a crash history's record, a batch.  A call that fails after it
// answered or asked someone keeps a sound subscription that leaves cleanly.
TEST_F(RouterTest, ASubscribeThatFailsPartWayIsTakenBackWhole)
{
    // One way a subscribe can go: `setup` brings the router into the state wanted, the next
    // members describe the call, and `mayKeep` says whether something can leave the router before
    // the call's last step. For such a case a failure may leave the subscription in place.
    struct Case {
        const char                              *name;
        std::function<void(RouterTest *, TestRouter *)> setup;
        // A pointer to a member and not to an object, so the table can name a subscriber as a
        // constant; it is joined with `this` when the call is built.
        FakeSubscriber RouterTest::*             subscriber;
        std::uint64_t                            id;
        moqit::ModelDescriptor                   model;
        std::vector<const char *>                fields;
        std::uint32_t                            recap;      // 0: none
        int                                      distance;   // -1: none
        bool                                     batch;
        bool                                     mayKeep;    // something goes out early
    };
    // Returns a setup that makes one subscription. The inner lambda copies all it uses, since it
    // is called long after the arguments here are gone. The request id 400 keeps these requests
    // apart from the 600 of the call under test.
    const auto sub = [](FakeSubscriber RouterTest::*s, std::uint64_t id, const char *name,
                        std::vector<const char *> fields = {"a"}) {
        return [=](RouterTest *t, TestRouter *r) {
            ASSERT_EQ(0, r->subscribe(t->request(1, &(t->*s), id, descriptor(name), fields, 400)));
        };
    };
    // Leaves a model record that has no subscription but a crash history: the count is written by
    // hand, and the unsubscribe then keeps the record. A count of 1 lies below the throttling
    // limit of 3, so a new subscription is offered at once; a count of 3 sends it to the throttle
    // queue.
    const auto crashed = [](int count) {
        return [=](RouterTest *t, TestRouter *r) {
            ASSERT_EQ(0, r->subscribe(t->request(1, &t->alice, 3, descriptor("a.c"))));
            r->findModel(descriptor("a.c"))->crashCount = count;
            r->findModel(descriptor("a.c"))->crashed    = true;
            ASSERT_EQ(0, r->unsubscribe(&t->alice, 3));
        };
    };
    const auto grouped = [](const char *value) {
        return [=](RouterTest *t, TestRouter *r) {
            ASSERT_EQ(0, r->subscribe(t->request(1, &t->alice, 3, descriptor("a.g", "#k", value))));
        };
    };
    const auto none = [](RouterTest *, TestRouter *) {};
    // Bob's model "a.y" already wants the fields a and b, so a later call with a and c widens the
    // combined set by c.
    const auto two  = [sub](RouterTest *t, TestRouter *r) {
        sub(&RouterTest::alice, 3, "a.x")(t, r);
        sub(&RouterTest::bob, 3, "a.y", {"a", "b"})(t, r);
    };
    // The list belongs to the fixture and not to the router, which is why the offers are put back
    // before each new setup.
    const auto noOffers = [](RouterTest *t, TestRouter *) { t->dispenser.offers.clear(); };
    const auto live     = [sub](RouterTest *t, TestRouter *r) {
        sub(&RouterTest::alice, 3, "a.x")(t, r);
        r->goLive(r->findModel(descriptor("a.x")), &t->models);
    };
    const std::vector<Case> cases = {
        {"new model", none, &RouterTest::alice, 1, descriptor("a.x"), {"a", "b"}, 900, 1, false, false},
        {"new model beside others", two, &RouterTest::alice, 1, descriptor("a.z"), {"a"}, 900, 0, false, false},
        // Its SUBSCRIBE goes before its recap request.
        {"new model, ranged recap", none, &RouterTest::alice, 1, descriptor("a.x"), {"a"}, 0, 2, false, true},
        {"new model, no publisher", noOffers, &RouterTest::bob, 1, descriptor("a.x"), {"a"}, 900, 0, false, false},
        {"new model in a batch", none, &RouterTest::alice, 1, descriptor("a.x"), {"a"}, 900, 0, true, false},
        {"crash history", crashed(1), &RouterTest::alice, 1, descriptor("a.c"), {"a"}, 900, 0, false, false},
        {"throttled crash history", crashed(3), &RouterTest::bob, 1, descriptor("a.c"), {"a"}, 0, 0, false, false},
        {"group made with a lead", sub(&RouterTest::alice, 3, "a.g"), &RouterTest::bob, 1,
         descriptor("a.g", "#k", "2"), {"a"}, 900, 0, false, false},
        {"group joined", grouped("1"), &RouterTest::bob, 1, descriptor("a.g", "#k", "2"), {"a"}, 900, 0, false, false},
        {"pending subscribe", sub(&RouterTest::alice, 3, "a.x"), &RouterTest::bob, 1, descriptor("a.x"), {"a"}, 900, 0, false, false},
        {"wider fields", two, &RouterTest::alice, 1, descriptor("a.y"), {"a", "c"}, 900, 0, false, true},
        {"live model", live, &RouterTest::bob, 1, descriptor("a.x"), {"a"}, 900, 0, false, true},
    };
    // Must name each descriptor that a setup or a call uses, or a leftover in an unnamed model
    // would escape the comparison of states.
    const std::vector<moqit::ModelDescriptor> named = {
        descriptor("a.x"), descriptor("a.y"), descriptor("a.z"), descriptor("a.c"),
        descriptor("a.g"), descriptor("a.g", "#k", "1"), descriptor("a.g", "#k", "2")};
    const std::vector<FakeSubscriber *> subscribers = {&alice, &bob};
    const std::vector<FakePublisher *>  publishers  = {&pubA, &pubB};
    const auto offers = dispenser.offers;

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built once and used for the reference run, the failing runs and the repeated call alike,
        // so any difference between them comes from the router.
        PublisherRequest call = request(1, &(this->*c.subscriber), c.id, c.model, c.fields, 600);
        if (c.recap) {
            call.recapRequestId = c.recap;
        }
        else {
            // A case whose `recap` is 0 asks for a ranged recap, sequence ids 3 to 9, under the id
            // 901. The other cases give just a recap id, without a range.
            call.beginSeqId     = 3;
            call.endSeqId       = 9;
            call.recapRequestId = 901;
        }
        if (c.distance >= 0) {
            call.distance = c.distance;
        }
        FakeObserver observer;
        // Every router of the case reports to the same observer; the calls of one router are told
        // apart by the index noted before it was used.
        moqr::RouterConfig withObserver = config();
        withObserver.subscriptionObserver = &observer;
        const auto heardSince = [&](const std::vector<std::size_t> &from) {
            Heard h;
            // `i` walks through the marks in the order in which `mark` lists them: both
            // publishers, then answers and events of alice, the same for bob, and last the
            // observer. A change to either order has to be made in both places.
            std::size_t i = 0;
            for (FakePublisher *p : publishers) {
                for (std::size_t j = from[i]; j < p->sent.size(); ++j) {
                    const SentRequest &s = p->sent[j];
                    h.lines.push_back(std::string(p->name()) + " " + std::to_string(s.type) + " "
                                      + std::to_string(s.requestId) + " "
                                      + std::to_string(s.subscriptionId) + " "
                                      + std::to_string(s.distance) + " " + s.model + " "
                                      + std::to_string(s.numFields) + " "
                                      + std::to_string(s.recapRequestId));
                }
                ++i;
            }
            for (FakeSubscriber *s : subscribers) {
                for (std::size_t j = from[i]; j < s->answers.size(); ++j) {
                    const Answer &a = s->answers[j];
                    h.lines.push_back(std::string(s->name()) + " answer " + std::to_string(a.kind)
                                      + " " + std::to_string(a.status) + " " + a.error + " "
                                      + std::to_string(a.requestId));
                }
                ++i;
                for (std::size_t j = from[i]; j < s->events.size(); ++j) {
                    h.lines.push_back(std::string(s->name()) + " event "
                                      + std::to_string(s->events[j].first) + " "
                                      + std::to_string(s->events[j].second));
                }
                ++i;
            }
            for (std::size_t j = from[i]; j < observer.seen.size(); ++j) {
                h.lines.push_back("observer " + std::to_string(observer.seen[j].first) + " "
                                  + std::to_string(observer.seen[j].second));
            }
            return h;
        };
        const auto mark = [&] {
            return std::vector<std::size_t>{pubA.sent.size(),     pubB.sent.size(),
                                            alice.answers.size(), alice.events.size(),
                                            bob.answers.size(),   bob.events.size(),
                                            observer.seen.size()};
        };
        // Batch mode is switched on after the setup, so the requests of the setup go out at once
        // and just the call under test is deferred.
        const auto begin = [&](TestRouter *r) {
            dispenser.offers = offers;
            c.setup(this, r);
            if (c.batch) {
                r->setBatchMode(true);
            }
        };
        const auto end = [&](TestRouter *r) {
            if (c.batch) {
                r->setBatchMode(false);
            }
        };

        // The call on a router that never fails.
        std::string expectedState;
        Heard       expectedHeard;
        int         idsLeft = 0;   // the live case's stand-in answer keeps one
        {
            // The reference uses the default allocator and so cannot run into the limit. Each
            // router numbers from 81 again, hence its state and messages can be compared literally
            // with those of the failing runs.
            TestRouter r(withObserver);
            begin(&r);
            const auto from = mark();
            ASSERT_EQ(0, r.subscribe(call));
            end(&r);
            expectedState = routerState(r, named, subscribers, publishers);
            expectedHeard = heardSince(from);
            // Logging off makes the router send UNSUBSCRIBE requests into the shared lists. That
            // is harmless because what was heard has been taken already and later runs set new
            // marks.
            for (FakeSubscriber *s : subscribers) {
                r.subscriberLogoff(s);
            }
            idsLeft = r.numRequestIds();
        }
        // Guards the comparisons below: if a case sent nothing even when it worked, an empty list
        // would prove nothing about a failed call.
        ASSERT_FALSE(expectedHeard.lines.empty());

        int  takenBack = 0;
        int  kept      = 0;
        bool threw     = true;
        for (int k = 0; threw; ++k) {
            SCOPED_TRACE(k);
            kyrma::TestAllocator memory;
            {
                TestRouter r(withObserver, &memory);
                begin(&r);
                const std::string before = routerState(r, named, subscribers, publishers);
                const auto        from   = mark();
                // The message count runs on through all cases and rounds, so the expected value is
                // one more than before this call.
                const int         logged = countLogs("Subscribe failed and was taken back");
                memory.setAllocationLimit(k);
                threw = false;
                try {
                    r.subscribe(call);
                }
                catch (const std::bad_alloc &) {
                    threw = true;
                }
                // Has to come before the state is read and the call repeated, as both may
                // allocate.
                memory.setAllocationLimit(-1);
                // The first k that lets the call through ends the case, after checking that a call
                // under a limit it did not reach behaves like the reference.
                if (!threw) {
                    end(&r);
                    EXPECT_EQ(expectedState, routerState(r, named, subscribers, publishers));
                    EXPECT_EQ(expectedHeard, heardSince(from));
                    break;
                }
                // What was heard decides which rule applies. As long as nobody heard anything the
                // call can be undone and must leave the earlier state, with one log line; after
                // the first message the peers already count on the subscription, so it has to
                // stay.
                if (heardSince(from).lines.empty()) {
                    ++takenBack;
                    EXPECT_EQ(before, routerState(r, named, subscribers, publishers));
                    EXPECT_EQ(logged + 1, countLogs("Subscribe failed and was taken back"));
                    const auto again = mark();
                    // The repeated call must give the same ids as the reference. That holds just
                    // if the failed one also put the counters back: had it used up 81, the model
                    // or request would now be numbered 85 and both the state and the messages
                    // would differ.
                    ASSERT_EQ(0, r.subscribe(call));
                    end(&r);
                    EXPECT_EQ(expectedState, routerState(r, named, subscribers, publishers));
                    EXPECT_EQ(expectedHeard, heardSince(again));
                }
                else {
                    // Answered or asked already: the subscription stands, whole.
                    ++kept;
                    EXPECT_TRUE(c.mayKeep);
                    // Ends the batch, if any, before the surviving subscription is looked up
                    // through each index in turn.
                    end(&r);
                    const moqr::Router_SubscriptionInfo *s =
                        r.findSubscription(call.subscriber, call.subscriptionId);
                    ASSERT_NE(nullptr, s);
                    ASSERT_EQ(s, r.findSubscription(std::int64_t(s->uniqueId)));
                    ASSERT_EQ(r.findModel(c.model), s->modelInfo);
                    EXPECT_TRUE(s->modelInfo->subscriptions.contains(
                        const_cast<moqr::Router_SubscriptionInfo *>(s)));
                }
                for (FakeSubscriber *s : subscribers) {
                    r.subscriberLogoff(s);
                }
                EXPECT_EQ(0, r.numSubscriptions());
                EXPECT_EQ(0, r.numSubscriptionRecordsInUse());
                EXPECT_EQ(0, r.numSubscriberRecordsInUse());
                EXPECT_EQ(0, r.numGroupRecordsInUse());
                // Usually 0. Where the setup put a model live by hand, the id of the request
                // answered that way stays in the router's map, so the failing run is compared with
                // the number found in the reference run.
                EXPECT_EQ(idsLeft, r.numRequestIds());
            }
            EXPECT_EQ(0, memory.numBlocksInUse());
            EXPECT_EQ(0, memory.numMismatches());
        }
        // At least one failure has to fall before the first output, which already k = 0 should
        // give; otherwise the limit did not reach the router and the case tested nothing.
        EXPECT_LT(0, takenBack);
        EXPECT_EQ(0, models.live);
        if (!c.mayKeep) {
            EXPECT_EQ(0, kept);
        }
    }
    dispenser.offers = offers;
}

// ---- Subscriber requests and answers

TEST_F(RouterTest, SecondSubscribeOfOneIdIsRefused)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    // The result is 0 although the subscribe is refused: the request was handled, and the refusal
    // goes to the subscriber as an answer under the new request's id 77. The subscription made
    // first stays with its model, and no model is made for "a.y".
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.y"), {"a"}, 77));
    ASSERT_EQ(1u, alice.answers.size());
    EXPECT_EQ(1, alice.answers[0].kind);
    EXPECT_EQ(2, alice.answers[0].status);
    EXPECT_EQ("Subscription exists", alice.answers[0].error);
    EXPECT_EQ(77u, alice.answers[0].requestId);
    EXPECT_EQ(1, router->numModels());
    EXPECT_EQ(descriptor("a.x"), router->findSubscription(&alice, 1)->modelInfo->model);
}

// Unlike a duplicate subscribe, this gives a result other than 0 in addition to the error answer.
// The answer comes as a resubscribe response, since that is what was asked for.
TEST_F(RouterTest, ResubscribeToAnotherModelIsUnsupported)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    EXPECT_EQ(2, router->resubscribe(request(2, &alice, 1, descriptor("a.y"), {"a"}, 78)));
    ASSERT_EQ(1u, alice.answers.size());
    EXPECT_EQ(2, alice.answers[0].kind);
    EXPECT_EQ(2, alice.answers[0].status);
    EXPECT_EQ("Unsupported operation", alice.answers[0].error);
    EXPECT_EQ(78u, alice.answers[0].requestId);
}

TEST_F(RouterTest, TwoSubscriptionsShareOneModelAndOneRequest)
{
    // The second subscribe joins the SUBSCRIBE that is still under way: same model, same fields,
    // so there is nothing new to ask. The publisher sees one request, and one pending subscription
    // is counted at it instead of two.
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x"), {"a"}, 10));
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x"), {"a"}, 11));
    EXPECT_EQ(1, router->numModels());
    ASSERT_EQ(1u, pubA.sent.size());
    EXPECT_EQ(1, pubA.sent[0].distance);   // minimum 0, sent plus one
    EXPECT_TRUE(pubB.sent.empty());
    EXPECT_EQ(1, propsA->pending);

    // Both wait for the one SUBSCRIBE and are answered with it.
    moqr::Router_ModelInfo *model = router->findModel(descriptor("a.x"));
    router->goLive(model, &models);
    // Each waiter gets its own request id back, 10 and 11, although the publisher was asked under
    // a single id of the router.
    ASSERT_EQ(1u, alice.answers.size());
    ASSERT_EQ(1u, bob.answers.size());
    EXPECT_EQ(10u, alice.answers[0].requestId);
    EXPECT_EQ(11u, bob.answers[0].requestId);
    EXPECT_EQ(0, bob.answers[0].status);
    EXPECT_EQ(std::uint32_t(model->modelObject->modelNumber()), bob.answers[0].modelId);
    EXPECT_EQ(2, model->modelObject->numSubscribers());
}

TEST_F(RouterTest, SubscriptionToAnAnsweredModelIsAnsweredAtOnce)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x"), {"a", "b"}));
    router->goLive(router->findModel(descriptor("a.x")), &models);
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x"), {"b"}, 12));
    ASSERT_EQ(1u, bob.answers.size());
    EXPECT_EQ(1, bob.answers[0].kind);
    EXPECT_EQ(0, bob.answers[0].status);
    EXPECT_EQ(std::vector<std::int32_t>({2}),
              std::vector<std::int32_t>(router->findSubscription(&bob, 1)->fieldIds.begin(),
                                        router->findSubscription(&bob, 1)->fieldIds.end()));
    EXPECT_EQ(1u, pubA.sent.size());   // nothing more asked of the publisher
}

TEST_F(RouterTest, WiderFieldsResubscribeAndAnswerOnlyTheNewSubscription)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x"), {"a"}));
    moqr::Router_ModelInfo *model = router->findModel(descriptor("a.x"));
    router->goLive(model, &models);
    ASSERT_EQ(1u, alice.answers.size());

    // Field a is known and c is new, so the combined set grows from one to two and the publisher
    // gets a RESUBSCRIBE with both. Bob cannot be answered before it, since the model has no id
    // for c yet.
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x"), {"a", "c"}, 13));
    ASSERT_EQ(2u, pubA.sent.size());
    EXPECT_EQ(PublisherRequest::e_RESUBSCRIBE, pubA.sent[1].type);
    EXPECT_EQ(2u, pubA.sent[1].numFields);
    EXPECT_TRUE(bob.answers.empty());   // waits for the RESUBSCRIBE

    // The second round answers the waiters of the outstanding RESUBSCRIBE. Alice was answered with
    // the first request and is not on that list, so her count stays at 1.
    router->goLive(model, &models);
    ASSERT_EQ(1u, bob.answers.size());
    EXPECT_EQ(13u, bob.answers[0].requestId);
    EXPECT_EQ(1u, alice.answers.size());   // the first hears nothing
}

// Which callback a subscriber gets depends on whether its subscription was answered before: the
// first answer is a subscribe response, later ones are resubscribe responses.
TEST_F(RouterTest, SecondAnswerOfASubscriptionIsAResubscribeResponse)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x"), {"a"}));
    moqr::Router_ModelInfo *model = router->findModel(descriptor("a.x"));
    router->goLive(model, &models);
    ASSERT_EQ(0, router->resubscribe(request(2, &alice, 1, descriptor("a.x"), {"a", "b"}, 14)));
    EXPECT_EQ(PublisherRequest::e_RESUBSCRIBE, pubA.sent.back().type);
    router->goLive(model, &models);
    ASSERT_EQ(2u, alice.answers.size());
    EXPECT_EQ(1, alice.answers[0].kind);
    EXPECT_EQ(2, alice.answers[1].kind);
    EXPECT_EQ(14u, alice.answers[1].requestId);
}

// Bob is the last who wants b, so with him the combined set shrinks to one field and the publisher
// is told by a RESUBSCRIBE. Alice's leaving ends the model and sends the single UNSUBSCRIBE. A
// further unsubscribe finds nothing and yields 1.
TEST_F(RouterTest, LastUnsubscribeSendsOneUnsubscribeAndReturnsTheRecords)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x"), {"a"}));
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x"), {"a", "b"}));
    router->goLive(router->findModel(descriptor("a.x")), &models);

    ASSERT_EQ(0, router->unsubscribe(&bob, 1));   // fields narrow: RESUBSCRIBE
    EXPECT_EQ(PublisherRequest::e_RESUBSCRIBE, pubA.sent.back().type);
    EXPECT_EQ(1u, pubA.sent.back().numFields);
    ASSERT_EQ(0, router->unsubscribe(&alice, 1));
    EXPECT_EQ(1, pubA.count(PublisherRequest::e_UNSUBSCRIBE));
    EXPECT_EQ(PublisherRequest::e_UNSUBSCRIBE, pubA.sent.back().type);
    expectBalanced();
    EXPECT_EQ(1, router->unsubscribe(&alice, 1));
}

// Writes the crash count directly in place of real crashes. Such a record must survive its last
// subscription, or unsubscribing and subscribing again would wipe the history that crash isolation
// depends on.
TEST_F(RouterTest, LastUnsubscribeKeepsAModelWithACrashHistory)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    router->findModel(descriptor("a.x"))->crashCount = 2;
    router->findModel(descriptor("a.x"))->crashed    = true;
    ASSERT_EQ(0, router->unsubscribe(&alice, 1));
    moqr::Router_ModelInfo *kept = router->findModel(descriptor("a.x"));
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(2, kept->crashCount);
    EXPECT_TRUE(kept->subscriptions.empty());
    EXPECT_EQ(0, router->numSubscriptions());

    ASSERT_EQ(0, subscribe(&alice, 2, descriptor("a.x")));
    // The same record is used again but under a new id: 81 was the model's first, 85 is the next.
    // Messages still under way for the old id therefore cannot be mistaken for the new
    // subscription.
    EXPECT_EQ(kept, router->findModel(descriptor("a.x")));
    EXPECT_EQ(85u, kept->subscriptionId);   // a fresh router model id
}

// In a batch the old model is retired and the new one waits, so nothing is sent until the end.
// Then the UNSUBSCRIBE of id 81 must come before the SUBSCRIBE of id 85, as both concern the same
// descriptor at the same publisher.
TEST_F(RouterTest, BatchSendsUnsubscribeAtItsEnd)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    router->goLive(router->findModel(descriptor("a.x")), &models);
    pubA.sent.clear();

    router->setBatchMode(true);
    ASSERT_EQ(0, router->unsubscribe(&alice, 1));
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    EXPECT_TRUE(pubA.sent.empty());
    router->setBatchMode(true);   // same mode: nothing
    router->setBatchMode(false);

    ASSERT_EQ(2u, pubA.sent.size());
    EXPECT_EQ(PublisherRequest::e_UNSUBSCRIBE, pubA.sent[0].type);
    EXPECT_EQ(81u, pubA.sent[0].subscriptionId);
    EXPECT_EQ(PublisherRequest::e_SUBSCRIBE, pubA.sent[1].type);
    EXPECT_EQ(85u, pubA.sent[1].subscriptionId);
    // One record is left, that of the new model; the retired one went back when the batch ended.
    // No model object is alive, since the old one was released and the new SUBSCRIBE has no answer
    // yet.
    EXPECT_EQ(1, router->numModelRecordsInUse());
    EXPECT_EQ(0, models.live);
}

TEST_F(RouterTest, SubscriberLogoffAndCancelRemoveSubscriptions)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    ASSERT_EQ(0, subscribe(&alice, 2, descriptor("a.y")));
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x")));
    // Bob still holds "a.x", so alice's log-off ends "a.y" alone and just that one is
    // unsubscribed.
    EXPECT_EQ(0, router->subscriberLogoff(&alice));
    EXPECT_EQ(1, router->numSubscribers());
    EXPECT_EQ(1, router->numModels());
    EXPECT_EQ(1, pubA.count(PublisherRequest::e_UNSUBSCRIBE));   // a.y only
    // A subscriber the router does not know is no error here: the result is 0, unlike unsubscribe
    // and cancel, which yield 1 for an id they do not hold.
    EXPECT_EQ(0, router->subscriberLogoff(&alice));

    const auto id = std::int64_t(router->findSubscription(&bob, 1)->uniqueId);
    EXPECT_EQ(0, router->cancelSubscription(id));
    EXPECT_EQ(1, router->cancelSubscription(id));
    expectBalanced();
}

// The minimum distance ignores subscriptions without one, whatever the
// order of the set.
TEST_F(RouterTest, MinimumDistanceSkipsSubscriptionsWithoutDistanceInEitherOrder)
{
    // Both orders are tried because the set of subscriptions has no order a test could rely on.
    // One subscription has distance 1 and one 3, and each order lets a different subscriber hold
    // the smaller one.
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order);
        // Starts over with a new router. It also appends the two publishers to the offers again,
        // which changes nothing, as the dispenser takes the first match and that is still pubA.
        SetUp();
        pubA.sent.clear();
        const auto d = descriptor("a.x");
        PublisherRequest first = request(1, &alice, 1, d);
        first.distance         = order == 0 ? 1 : 3;
        PublisherRequest second = request(1, &bob, 1, d);
        second.distance         = order == 0 ? 3 : 1;
        ASSERT_EQ(0, router->subscribe(first));
        ASSERT_EQ(0, router->subscribe(second));
        moqr::Router_ModelInfo *model = router->findModel(d);
        EXPECT_EQ(1, model->distance);

        // The subscription at 1 gives up its distance.
        PublisherRequest none = request(5, order == 0 ? &alice : &bob, 1, d);
        // An update without a distance sets -1, which counts as none and must not be taken for the
        // smallest value. The minimum of -1 and 3 is therefore 3, and the publisher is sent 3 + 1
        // = 4.
        ASSERT_EQ(0, router->updateSubscription(none));
        EXPECT_EQ(3, model->distance);
        EXPECT_EQ(PublisherRequest::e_UPDATE_SUBSCRIPTION, pubA.sent.back().type);
        EXPECT_EQ(4, pubA.sent.back().distance);
        router->subscriberLogoff(&alice);
        router->subscriberLogoff(&bob);
    }
}

// The router's ids hash by their number of steps from the first: every id
// of a run gets a hash of its own, and ids in one aligned group of 16
// numbers share one group of 16 slots, whatever the step (odd, a power of
// two, or both).
TEST_F(RouterTest, OwnIdsHashByTheirNumberOfSteps)
{
    for (int first : {0, 1, 81, -7, 1 << 30}) {
        // The steps include powers of two, odd numbers and products of both, since a hash of the
        // bare id would behave differently for each.
        for (int stride : {1, 2, 3, 4, 12, 7, 64, 96, 1000003}) {
            SCOPED_TRACE(testing::Message() << first << " + k * " << stride);
            const TestRouter::SequentialIdHash hash{first, stride};
            std::set<std::size_t>              seen;
            // A 64-bit counter makes the product 64 bits wide: 4999 steps of 1000003 do not fit
            // into 32. The 5000 numbers reach into the fifth run of 1024, so the part of the hash
            // that turns the low bits of each run is exercised too.
            for (std::int64_t k = 0; k < 5000; ++k) {
                const std::size_t h = hash(first + k * stride);
                EXPECT_TRUE(seen.insert(h).second);
                // The number of steps gives the low seven bits of the hash, and the slot lies
                // above them. For k = 5 the slot is 5 and the hash 5 * 128 + 5 = 645.
                EXPECT_EQ(std::size_t(k & 0x7f), h & 0x7f);
                // Shifting by 11 drops the seven bits and the lowest four of the slot, which
                // leaves the group of 16. For k = 5 that is 645 >> 11 = 0, the same as for k = 0,
                // the first number of its aligned group.
                EXPECT_EQ(hash(first + (k & ~std::int64_t(15)) * stride) >> 11, h >> 11);
            }
        }
    }
}

// Random subscriptions, distance changes, unsubscriptions, cancellations
// and logoffs against a plain account of them: after every step each
// subscription is found under both of its ids, the record counts agree,
// and each model's distance and the number of subscriptions at it are
// what a full search of its subscriptions finds (the router keeps them
// as it goes); every UPDATE_SUBSCRIPTION that one request sends carries
// that distance plus one.
// Two id layouts: steps of four from 81, and steps of one from 0.
TEST_F(RouterTest, RandomStormKeepsDistancesAndIdsAsAFullSearchFindsThem)
{
    // What the test expects of one subscription, kept apart from the router's own records. A
    // distance of -1 stands for none.
    struct Held {
        int           model;
        std::int32_t  distance;
        std::uint64_t uniqueId;
    };
    FakeSubscriber *const subscribers[] = {&alice, &bob};
    for (int layout = 0; layout < 2; ++layout) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << "layout " << layout << " seed " << seed);
            // The second layout has index 0 and one router, which gives the first id 0 + 20 * 1 =
            // 20 and a stride of 1, so there every id from 20 on belongs to this router.
            moqr::RouterConfig c = layout == 0 ? config(1, 4) : config(0, 1);
            router               = std::make_unique<TestRouter>(c);
            pubA.sent.clear();
            std::mt19937 random(seed);
            // Takes the generator's output directly. The seed is shown in the trace, so a failing
            // run can be repeated from it.
            auto         pick = [&random](int n) { return int(random() % unsigned(n)); };
            std::map<std::pair<FakeSubscriber *, std::uint64_t>, Held> held;
            // Predicts the next id the router will give. It moves on just when a subscription is
            // really made, so a refused duplicate that used up an id would be found at the next
            // subscribe.
            std::int64_t nextUnique = c.firstSubscriptionId;
            const int    numModels  = 1 + pick(5);
            auto model = [](int m) { return descriptor(("a.m" + std::to_string(m)).c_str()); };
            // A distance as a request gives it: none, or 0 to 6 (the
            // maximum is 4).
            auto distanceOf = [&pick]() { return pick(8) - 1; };
            for (int step = 0; step < 1500; ++step) {
                FakeSubscriber     *s   = subscribers[pick(2)];
                const std::uint64_t id  = std::uint64_t(pick(40));
                // Twenty outcomes share out the steps: 0 to 8 subscribe, 9 to 13 change a
                // distance, 14 to 17 unsubscribe, 18 cancels if the subscription exists, and 19
                // logs the subscriber off one time in ten. Other draws do nothing, but the checks
                // below still run.
                const int           op  = pick(20);
                const std::size_t   out = pubA.sent.size();
                auto at = held.find({s, id});
                if (op < 9) {
                    PublisherRequest r = request(1, s, id, model(pick(numModels)),
                                                 pick(2) ? std::vector<const char *>{"a"}
                                                         : std::vector<const char *>{"a", "b"});
                    const int d = distanceOf();
                    if (d >= 0) {
                        r.distance = d;
                    }
                    ASSERT_EQ(0, router->subscribe(r));
                    if (at == held.end()) {
                        // Reads the model's number back from its name: the characters after "a.m",
                        // so "a.m3" gives 3.
                        const int m = std::stoi(std::string(r.model.name.str()).substr(3));
                        // A subscribe without a distance counts as distance 0. The update further
                        // down differs: there the missing distance is kept as -1.
                        held[{s, id}] = {m, d >= 0 ? d : 0, std::uint64_t(nextUnique)};
                        nextUnique += c.subscriptionIdStride;
                    }
                }
                else if (op < 14) {
                    // The model in the request is "a.m0" whatever the subscription belongs to,
                    // because the router finds it by the subscriber and the id.
                    PublisherRequest r = request(5, s, id, model(0));
                    const int        d = distanceOf();
                    if (d >= 0) {
                        r.distance = d;
                    }
                    EXPECT_EQ(at == held.end() ? 1 : 0, router->updateSubscription(r));
                    if (at != held.end()) {
                        at->second.distance = d;
                    }
                }
                else if (op < 18) {
                    EXPECT_EQ(at == held.end() ? 1 : 0, router->unsubscribe(s, id));
                    if (at != held.end()) {
                        held.erase(at);
                    }
                }
                else if (op < 19 && at != held.end()) {
                    ASSERT_EQ(0, router->cancelSubscription(std::int64_t(at->second.uniqueId)));
                    // The same id a second time must yield 1, which shows that the entry has left
                    // the table of router ids together with the subscription.
                    EXPECT_EQ(1, router->cancelSubscription(std::int64_t(at->second.uniqueId)));
                    held.erase(at);
                }
                else if (op == 19 && pick(10) == 0) {
                    ASSERT_EQ(0, router->subscriberLogoff(s));
                    for (auto h = held.begin(); h != held.end();) {
                        h = h->first.first == s ? held.erase(h) : std::next(h);
                    }
                }

                // Ids the router never issued, or no longer holds.
                EXPECT_EQ(nullptr, router->findSubscription(std::int64_t(nextUnique)));
                // Negative ids lie below the first one. They are never issued, and the lookup must
                // not turn their negative distance from the first id into a slot that seems to
                // match.
                EXPECT_EQ(nullptr, router->findSubscription(std::int64_t(-1 - pick(1000))));
                if (c.subscriptionIdStride > 1) {
                    // With a stride of 4 the id 82 lies between two of this router's ids and must
                    // be unknown even when 81 and 85 are held.
                    EXPECT_EQ(nullptr,
                              router->findSubscription(std::int64_t(c.firstSubscriptionId + 1)));
                }

                ASSERT_EQ(int(held.size()), router->numSubscriptions());
                ASSERT_EQ(int(held.size()), router->numSubscriptionRecordsInUse());
                std::map<int, std::vector<std::int32_t>> distances;
                for (const auto &entry : held) {
                    moqr::Router_SubscriptionInfo *sub =
                        router->findSubscription(entry.first.first, entry.first.second);
                    ASSERT_NE(nullptr, sub);
                    EXPECT_EQ(entry.second.uniqueId, sub->uniqueId);
                    EXPECT_EQ(sub, router->findSubscription(std::int64_t(entry.second.uniqueId)));
                    EXPECT_EQ(entry.second.distance, sub->distance);
                    distances[entry.second.model].push_back(entry.second.distance);
                }
                // No publisher refuses or crashes here, so no model is kept for its history and
                // the number of models equals the number of different models held.
                ASSERT_EQ(int(distances.size()), router->numModels());
                for (const auto &entry : distances) {
                    const moqr::Router_ModelInfo *info = router->findModel(model(entry.first));
                    ASSERT_NE(nullptr, info);
                    // The slow search over all distances, ignoring -1. The router instead updates
                    // its minimum and the count at it with each change, and both must come out the
                    // same.
                    std::int32_t minimum = -1;
                    for (std::int32_t d : entry.second) {
                        if (d >= 0 && (minimum < 0 || d < minimum)) {
                            minimum = d;
                        }
                    }
                    const auto count =
                        std::count(entry.second.begin(), entry.second.end(), minimum);
                    EXPECT_EQ(minimum, info->distance);
                    EXPECT_EQ(minimum, TestRouter::minimumDistance(*info));
                    // With no distance at all the minimum is -1, and the count must be 0 and not
                    // the number of subscriptions that have -1.
                    EXPECT_EQ(minimum < 0 ? 0 : int(count), info->numAtDistance);
                }
                // A logoff sends one for each subscription as it leaves.
                for (std::size_t i = op == 19 ? pubA.sent.size() : out; i < pubA.sent.size(); ++i) {
                    const SentRequest &sent = pubA.sent[i];
                    if (sent.type != PublisherRequest::e_UPDATE_SUBSCRIPTION) {
                        continue;
                    }
                    const moqr::Router_ModelInfo *info =
                        router->findModel(std::uint64_t(sent.subscriptionId));
                    ASSERT_NE(nullptr, info);
                    EXPECT_EQ(info->distance + 1, sent.distance);
                }
            }
            for (FakeSubscriber *s : subscribers) {
                ASSERT_EQ(0, router->subscriberLogoff(s));
            }
            expectBalanced();
        }
    }
}

// The model keeps one member per subscriber; two subscriptions of one
// subscriber whose fields the model does not know share it.
TEST_F(RouterTest, TwoSubscriptionsOfOneSubscriberWithoutKnownFieldsLeaveCleanly)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x"), {"zz"}));
    ASSERT_EQ(0, subscribe(&alice, 2, descriptor("a.x"), {"zz"}));
    moqr::Router_ModelInfo *model = router->findModel(descriptor("a.x"));
    router->goLive(model, &models);
    ASSERT_EQ(2u, alice.answers.size());
    ASSERT_EQ(0, router->unsubscribe(&alice, 1));
    // With the first to leave the shared member is gone, so the second subscription must no longer
    // point to it. Otherwise its own unsubscribe would go through a record already returned.
    EXPECT_EQ(nullptr, router->findSubscription(&alice, 2)->modelSubscriber);
    ASSERT_EQ(0, router->unsubscribe(&alice, 2));
    expectBalanced();
    // Every member record is back in the pool, which the router's own counters would not show.
    EXPECT_EQ(models.infos.numObjects(), models.infos.numAvailableObjects());
}

// ---- Publisher choice and requests to publishers

TEST_F(RouterTest, DistanceAboveTheMaximumIsNeverOffered)
{
    PublisherRequest far = request(1, &alice, 1, descriptor("a.x"));
    far.distance         = 5;
    // The greatest distance is 4, so at 5 the dispenser is not even asked, while the subscriber
    // still learns that there is no publisher.
    ASSERT_EQ(0, router->subscribe(far));
    EXPECT_TRUE(dispenser.asked.empty());
    EXPECT_TRUE(pubA.sent.empty());
    ASSERT_EQ(1u, alice.events.size());
    EXPECT_EQ(1u, alice.events[0].first);
    EXPECT_EQ(moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND, alice.events[0].second);

    // Coming within reach asks a publisher.
    PublisherRequest near = request(5, &alice, 1, descriptor("a.x"));
    near.distance         = 2;
    ASSERT_EQ(0, router->updateSubscription(near));
    ASSERT_EQ(1u, pubA.sent.size());
    // The new minimum 2 is sent as 3, the distance as seen from the publisher.
    EXPECT_EQ(3, pubA.sent[0].distance);
}

// Bob gets an event of his own, but the router asks the dispenser just once for the two
// subscriptions, as the model is already known to be waiting. The second question comes with the
// new publisher and, since it fails again, must not repeat the event to either.
TEST_F(RouterTest, PublisherNotFoundIsSentOncePerSubscription)
{
    dispenser.offers.clear();
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x")));
    EXPECT_EQ(1u, alice.events.size());
    EXPECT_EQ(1u, bob.events.size());
    EXPECT_TRUE(router->isAwaitingPublisher(router->findModel(descriptor("a.x"))));

    router->onNewPublisher(moxu::Symbol("a*"));   // still no publisher
    EXPECT_EQ(2u, dispenser.asked.size());
    EXPECT_EQ(1u, alice.events.size());
    EXPECT_EQ(1u, bob.events.size());

    dispenser.offers.emplace_back(&pubB, propsB);
    router->onNewPublisher(moxu::Symbol("a*"));
    ASSERT_EQ(1u, pubB.sent.size());
    EXPECT_FALSE(router->isAwaitingPublisher(router->findModel(descriptor("a.x"))));
}

TEST_F(RouterTest, PatternsMatchLongerNamesWithTheirPrefix)
{
    dispenser.offers.clear();
    for (const char *name : {"abcd", "abc.x", "abc", "abd"}) {
        // Makes a different id of each name from its third and fourth characters: "abcd" gives 100
        // + 99 = 199, "abc.x" 145, "abc" 99 and "abd" 100. For the three-letter names the fourth
        // character is the terminating zero.
        ASSERT_EQ(0, subscribe(&alice, std::uint64_t(name[3] + name[2]), descriptor(name)));
    }
    dispenser.asked.clear();
    router->onNewPublisher(moxu::Symbol("abc*"));
    // Sorted because the waiting models are held in an unordered set, so the order in which they
    // are asked for is not fixed.
    std::sort(dispenser.asked.begin(), dispenser.asked.end());
    // "abc*" stands for names longer than "abc", so "abc" itself is not searched; the pattern
    // without a star below matches exactly that one.
    EXPECT_EQ(std::vector<std::string>({"abc.x", "abcd"}), dispenser.asked);

    dispenser.asked.clear();
    router->onNewPublisher(moxu::Symbol("abc"));
    EXPECT_EQ(std::vector<std::string>({"abc"}), dispenser.asked);

    dispenser.asked.clear();
    router->onNewPublisher(moxu::Symbol(""));
    EXPECT_TRUE(dispenser.asked.empty());
}

TEST_F(RouterTest, SilentPublisherTimesOutAfterTenSeconds)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    moqr::Router_ModelInfo *model = router->findModel(descriptor("a.x"));
    ASSERT_EQ(&pubA, model->publisher);

    // The limit is inclusive: one nanosecond short of ten seconds the publisher is kept, and at
    // exactly ten seconds it is passed over.
    clock += 10'000'000'000LL - 1;
    EXPECT_EQ(0, router->checkResponseTimeouts());
    EXPECT_EQ(&pubA, model->publisher);
    EXPECT_EQ(0, countLogs("[SUBSCRIPTION RESPONSE TIMEOUT]"));

    clock += 1;
    EXPECT_EQ(0, router->checkResponseTimeouts());
    EXPECT_EQ(1, countLogs("[SUBSCRIPTION RESPONSE TIMEOUT] Subscription timeout for [a.x"));
    EXPECT_EQ(&pubB, model->publisher);
    // pubA moves to the asked publishers and not to the excluded ones. It has refused nothing and
    // may still answer, but the search does not return to it while it is on that list.
    EXPECT_EQ(1u, model->previousPublishers.count(&pubA));
    ASSERT_EQ(1u, pubB.sent.size());
    EXPECT_EQ(PublisherRequest::e_SUBSCRIBE, pubB.sent[0].type);

    // Both silent: nobody left to ask, and the subscription hears of it.
    clock += 10'000'000'000LL;
    router->checkResponseTimeouts();
    EXPECT_EQ(nullptr, model->publisher);
    EXPECT_EQ(2u, model->previousPublishers.size());
    EXPECT_EQ(1u, alice.events.size());

    // The last unsubscribe tells both asked publishers.
    ASSERT_EQ(0, router->unsubscribe(&alice, 1));
    // Either publisher may have taken the subscription on without having answered yet, so both
    // have to be told when the model goes.
    EXPECT_EQ(1, pubA.count(PublisherRequest::e_UNSUBSCRIBE));
    EXPECT_EQ(1, pubB.count(PublisherRequest::e_UNSUBSCRIBE));
    expectBalanced();
}

TEST_F(RouterTest, GroupMembersShareTheLeadsPublisherOnceItIsLive)
{
    const auto lead   = descriptor("a.g", "#v", "1");
    const auto member = descriptor("a.g", "#v", "2");
    ASSERT_EQ(0, subscribe(&alice, 1, lead));
    ASSERT_EQ(0, subscribe(&alice, 2, member));
    EXPECT_EQ(1, router->numGroups());
    moqr::Router_ModelGroupInfo *group = router->findGroup(member);
    ASSERT_NE(nullptr, group);
    moqr::Router_ModelInfo *l = router->findModel(lead);
    moqr::Router_ModelInfo *m = router->findModel(member);
    EXPECT_EQ(l, group->leader);
    EXPECT_EQ(2u, group->members.size());
    EXPECT_EQ(1u, pubA.sent.size());   // the member waits for the lead
    EXPECT_EQ(nullptr, m->publisher);
    EXPECT_TRUE(alice.events.empty());

    router->goLive(l, &models);
    EXPECT_TRUE(router->choosePublisher(m, true));
    EXPECT_EQ(&pubA, m->publisher);
    ASSERT_EQ(2u, pubA.sent.size());
    EXPECT_EQ(std::uint64_t(m->subscriptionId), pubA.sent[1].subscriptionId);
    EXPECT_EQ(1u, dispenser.asked.size());

    router->subscriberLogoff(&alice);
    expectBalanced();
}

TEST_F(RouterTest, GroupJoinsAnExistingModelOfTheVisibleDescriptorAsLead)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.g")));
    ASSERT_EQ(0, subscribe(&alice, 2, descriptor("a.g", "#v")));
    ASSERT_EQ(0, subscribe(&alice, 3, descriptor("a.g", "#v", "2")));
    // No model has the value "9", yet the group is found, because the lookup ignores hidden tags.
    // The model without any tag has the same visible descriptor and leads the group, being there
    // before the tagged ones.
    moqr::Router_ModelGroupInfo *group = router->findGroup(descriptor("a.g", "#v", "9"));
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(router->findModel(descriptor("a.g")), group->leader);
    EXPECT_EQ(3u, group->members.size());
    EXPECT_EQ(1, router->numGroups());
    // Only visible parameters make a different group.
    EXPECT_EQ(nullptr, router->findGroup(descriptor("a.g", "v")));
}

// The group descriptor drops one-letter parameters too, so the lead found
// by it may not compare equal to the group's key; the group still goes.
TEST_F(RouterTest, GroupWithALeadOutsideItsKeyIsReleasedWithItsLastMember)
{
    moqit::ModelDescriptor member = descriptor("m.x", "#tag", "7");
    member.setTag("v", "1");
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("m.x", "v", "1")));
    ASSERT_EQ(0, subscribe(&alice, 4, descriptor("m.x")));
    ASSERT_EQ(0, subscribe(&alice, 3, member));
    ASSERT_EQ(1, router->numGroups());
    // The tagged member and the plain lead leave one after the other, and the group must go with
    // the second of them, although bob's model with the visible tag v is still there.
    ASSERT_EQ(0, router->unsubscribe(&alice, 3));
    ASSERT_EQ(0, router->unsubscribe(&alice, 4));
    EXPECT_EQ(0, router->numGroups());
    EXPECT_EQ(0, router->numGroupRecordsInUse());
    ASSERT_EQ(0, router->unsubscribe(&bob, 1));
    expectBalanced();
}

// The group descriptor of a model with a one-letter parameter can name a
// model that already belongs to another group; it stays there.
TEST_F(RouterTest, ModelInAGroupIsNotTakenByAnother)
{
    moqit::ModelDescriptor other = descriptor("m.x", "#tag", "7");
    other.setTag("v", "1");
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("m.x", "#tag", "1")));
    ASSERT_EQ(0, subscribe(&alice, 2, descriptor("m.x")));
    moqr::Router_ModelInfo      *plain = router->findModel(descriptor("m.x"));
    moqr::Router_ModelGroupInfo *first = plain->group;
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(0, subscribe(&alice, 3, other));
    EXPECT_EQ(first, plain->group);
    moqr::Router_ModelInfo *o = router->findModel(other);
    ASSERT_NE(nullptr, o->group);
    // The new model needs a group too but cannot take over the plain one, so it starts a second
    // group and leads it itself.
    EXPECT_NE(first, o->group);
    EXPECT_EQ(o, o->group->leader);
    EXPECT_EQ(2, router->numGroups());
    router->subscriberLogoff(&alice);
    expectBalanced();
}

TEST_F(RouterTest, HighWatermarkStillSendsAndLowOneReleasesTheLoadOnce)
{
    // With a high mark of 1 the first pending subscription already reaches it. The request is sent
    // nevertheless; the mark matters when the count falls back to 0, which announces the pattern
    // "a*" exactly once.
    auto tight            = std::make_shared<FakeProperties>("a*", 1);
    dispenser.offers[0].second = tight;
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    EXPECT_EQ(1u, pubA.sent.size());
    EXPECT_EQ(1, tight->pending);
    ASSERT_EQ(0, router->unsubscribe(&alice, 1));
    EXPECT_EQ(0, tight->pending);
    EXPECT_EQ(std::vector<std::string>({"a*"}), released);
}

TEST_F(RouterTest, EveryEventIsRecordedByTheRouterLogger)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    int rtr = 0;
    for (const auto &p : logs.publications()) {
        // Looks for the router logger's own category, so messages from other parts of the program
        // cannot satisfy the test.
        rtr += p.category == "MOQ.R.RTR";
    }
    EXPECT_GT(rtr, 0);
}

// ---- Publisher answers

// The answers and events a publisher sends back, built for the tests.
struct AnswerTest : RouterTest {
    static constexpr std::int64_t k_S = 1'000'000'000LL;

    // An answer as pubA or pubB would give it, passed through the router's entry point. It names
    // model 7 and the field a, and lists the group ids out of order to show that the router sorts
    // them. Status 0 accepts, 1 refuses but allows another try, and 2 refuses for good.
    int respond(FakePublisher *p, std::uint32_t requestId, int status = 0,
                const char *error = "", std::uint64_t sequenceId = 42)
    {
        moqit::SubscriberResponse r;
        r.type        = SubscriberResponse::e_SUBSCRIBE_RESPONSE;
        r.status      = SubscriberResponse::Status(status);
        r.publisher   = p;
        r.requestId   = requestId;
        r.modelId     = 7;
        r.sequenceId  = sequenceId;
        r.errorString = error;
        r.fieldMap    = std::make_shared<moqit::FieldMap>();
        (*r.fieldMap)[moxu::Symbol("a")] = 1;
        r.groupIds = {5, 2};
        return router->onSubscribeResponse(r);
    }

    int event(FakePublisher *p, const moqit::ModelDescriptor &d, int type, std::uint32_t flags)
    {
        moqit::SubscriberEvent e;
        e.publisher      = p;
        // The model must still be known to the router, since its id is read from the record found
        // here. Tests use type 1 for a publisher that has no such model and 2 for a publisher that
        // is lost.
        e.subscriptionId = router->findModel(d)->subscriptionId;
        e.type           = moqit::SubscriberEventType::Value(type);
        e.flags          = flags;
        return router->onSubscriptionEvent(e);
    }

    // The newest request of the type, whichever model it was for. When several models were
    // subscribed, that is the last one made and not necessarily the one a test names first.
    std::uint32_t lastId(const FakePublisher &p, int type = PublisherRequest::e_SUBSCRIBE) const
    {
        for (auto at = p.sent.rbegin(); at != p.sent.rend(); ++at) {
            if (at->type == type) {
                return at->requestId;
            }
        }
        ADD_FAILURE() << "no request of type " << type;
        return 0;
    }

    // Alice subscribes to "a.x" and pubA accepts.
    moqr::Router_ModelInfo *live()
    {
        // Uses the non-fatal checks, because the fatal ones of the test library return without a
        // value and are not allowed in a function that returns one.
        EXPECT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
        EXPECT_EQ(0, respond(&pubA, lastId(pubA)));
        return router->findModel(descriptor("a.x"));
    }

    // Brings the router to rest in an order that leaves nothing to hold a record: first the
    // subscriptions go, then the clock passes the 3600 s for which crashes are remembered and the
    // maintenance drops that history, and last both publishers log off, which clears their
    // refusals.
    void endAll()
    {
        router->subscriberLogoff(&alice);
        router->subscriberLogoff(&bob);
        clock += 7200 * k_S;
        router->runIsolationMaintenance();
        router->onPublisherLogoff(&pubA, true);
        router->onPublisherLogoff(&pubB, true);
    }
};

// Steps past a subscribe, each while the router's allocator fails from its
// k-th request on, for every k until the step goes through: resubscribes,
// answers (accepting, refusing), unsubscribes that end a model with a crash
// history (in and out of a batch), log-offs of subscribers and publishers
// and a new publisher.  Whatever failed, every index agrees with every
// other, no publisher's record names a record that went back to its pool,
// and ending everything returns every record and block.
TEST_F(AnswerTest, StepsThatFailPartWayLeaveTheRouterSound)
{
    // `setup` runs with unlimited memory and `step` under the limit. Both reach the router through
    // the fixture's member, so one table of functions serves every round although each round has a
    // new router.
    struct Case {
        const char           *name;
        std::function<void()> setup;
        std::function<void()> step;
    };
    // pubA's refusal is what keeps the record of "a.x" when alice leaves. The step then has to
    // keep that history, and this is where an allocation can fail.
    const auto refused = [this] {
        // pubA refuses a.x, which moves on to pubB: a history of refusals.
        ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x"), {"a"}, 500));
        ASSERT_EQ(0, respond(&pubA, lastId(pubA), 1, "busy"));
        ASSERT_EQ(0, subscribe(&bob, 2, descriptor("a.y")));
    };
    const auto two = [this] {
        PublisherRequest first = request(1, &alice, 1, descriptor("a.x"), {"a"}, 500);
        first.recapRequestId   = 501;
        ASSERT_EQ(0, router->subscribe(first));
        ASSERT_EQ(0, subscribe(&bob, 2, descriptor("a.x"), {"a", "b"}, 502));
        ASSERT_EQ(0, subscribe(&alice, 3, descriptor("a.y")));
    };
    // `lastId` gives the newest SUBSCRIBE, which is the one for "a.y" made last. That model is
    // accepted while the requests of "a.x" are still open, so the steps meet both kinds side by
    // side; the cases that answer after `two` likewise concern "a.y".
    const auto lives = [this, two] {
        two();
        ASSERT_EQ(0, respond(&pubA, lastId(pubA)));
    };
    const std::vector<Case> cases = {
        {"unsubscribe keeping a history", refused, [this] { router->unsubscribe(&alice, 1); }},
        {"the same in a batch", refused,
         [this] {
             // Covers the whole batch including its end, so the failure may strike while the
             // retired model's history is being moved or while the deferred requests go out.
             router->setBatchMode(true);
             router->unsubscribe(&alice, 1);
             ASSERT_EQ(0, subscribe(&bob, 3, descriptor("a.z")));
             router->setBatchMode(false);
         }},
        {"resubscribe wider", lives,
         [this] { router->resubscribe(request(2, &alice, 1, descriptor("a.x"), {"a", "c"}, 503)); }},
        {"acceptance", two, [this] { respond(&pubA, lastId(pubA)); }},
        {"refusal", two, [this] { respond(&pubA, lastId(pubA), 1, "busy"); }},
        {"final refusal", two, [this] { respond(&pubA, lastId(pubA), 2, "no such model"); }},
        {"subscriber logoff", lives, [this] { router->subscriberLogoff(&alice); }},
        {"unclean publisher logoff", lives, [this] {
             // pubA must not be offered again when it has logged off, so its models move on to
             // pubB or wait.
             dispenser.offers.erase(dispenser.offers.begin());
             router->onPublisherLogoff(&pubA, false);
         }},
        {"new publisher",
         [this] {
             dispenser.offers.clear();
             ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
             ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.y")));
         },
         [this] {
             dispenser.offers.emplace_back(&pubA, propsA);
             router->onNewPublisher(moxu::Symbol("a*"));
         }},
    };
    const std::vector<moqit::ModelDescriptor> named = {descriptor("a.x"), descriptor("a.y"),
                                                       descriptor("a.z")};
    const auto offers = dispenser.offers;
    // Checks the links between the router's tables in both directions. A fatal check in here ends
    // just this lambda, so the caller still goes on to end the round.
    const auto sound  = [&](const char *when) {
        SCOPED_TRACE(when);
        int found = 0;
        for (FakeSubscriber *s : {&alice, &bob}) {
            for (std::uint64_t id = 1; id <= 3; ++id) {
                const moqr::Router_SubscriptionInfo *sub = router->findSubscription(s, id);
                if (!sub) {
                    continue;
                }
                ++found;
                ASSERT_NE(nullptr, sub->modelInfo);
                EXPECT_EQ(sub, router->findSubscription(std::int64_t(sub->uniqueId)));
                EXPECT_EQ(sub->modelInfo, router->findModel(sub->modelInfo->model));
                EXPECT_EQ(sub->modelInfo, router->findModel(sub->modelInfo->subscriptionId));
                EXPECT_TRUE(sub->modelInfo->subscriptions.contains(
                    const_cast<moqr::Router_SubscriptionInfo *>(sub)));
            }
        }
        // The subscriptions found by name must be all there are; one more in the router would be
        // an entry that no subscriber can reach.
        EXPECT_EQ(found, router->numSubscriptions());
        for (const moqit::ModelDescriptor &d : named) {
            moqr::Router_ModelInfo *m = router->findModel(d);
            if (!m) {
                continue;
            }
            for (const moqr::Router_SubscriptionInfo *sub : m->subscriptions) {
                EXPECT_EQ(m, sub->modelInfo);
            }
            for (const auto &entry : m->requests.requests()) {
                EXPECT_EQ(m, router->modelOfRequest(entry.first)) << d << ' ' << entry.first;
            }
            // A publisher's log-off finds the models through its record. A model whose publisher
            // does not list it would keep pointing to a publisher that is gone, and the same holds
            // for refusals.
            if (m->publisher) {
                const moqr::Router_PublisherInfo *info = router->publisherInfo(m->publisher);
                ASSERT_NE(nullptr, info) << d;
                EXPECT_TRUE(info->models.count(m)) << d;
            }
            for (moqip::Publisher2 *p : m->excludedPublishers) {
                const moqr::Router_PublisherInfo *info = router->publisherInfo(p);
                ASSERT_NE(nullptr, info) << d;
                EXPECT_TRUE(info->models.count(m)) << d;
            }
        }
        for (FakePublisher *p : {&pubA, &pubB}) {
            if (const moqr::Router_PublisherInfo *info = router->publisherInfo(p)) {
                for (moqr::Router_ModelInfo *m : info->models) {
                    // A record back in its pool has lost its descriptor.
                    EXPECT_EQ(m, router->findModel(m->model)) << p->name();
                }
            }
        }
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool threw = true;
        int  k     = 0;
        for (; threw; ++k) {
            SCOPED_TRACE(k);
            kyrma::TestAllocator memory;
            dispenser.offers = offers;
            // The allocator belongs to this round, so the router is made on it after the old one
            // is gone and is reset below, before `memory` ends.
            router           = std::make_unique<TestRouter>(config(), &memory);
            c.setup();
            memory.setAllocationLimit(k);
            threw = false;
            try {
                c.step();
            }
            catch (const std::bad_alloc &) {
                threw = true;
            }
            memory.setAllocationLimit(-1);
            // A step that threw inside its batch left the mode on. Ending it here sends or retires
            // what was deferred, with memory available again; outside a batch the call does
            // nothing.
            router->setBatchMode(false);
            sound("after the step");
            // A step may have changed the offers, and ending the subscriptions can lead to a
            // search, so the full list is back in place before the end.
            dispenser.offers = offers;
            endAll();
            sound("after the end");
            EXPECT_EQ(0, router->numModels());
            EXPECT_EQ(0, router->numModelRecordsInUse());
            EXPECT_EQ(0, router->numSubscriptionRecordsInUse());
            EXPECT_EQ(0, router->numSubscriberRecordsInUse());
            EXPECT_EQ(0, router->numRequestRecordsInUse());
            EXPECT_EQ(0, router->numRequestIds());
            EXPECT_EQ(0, models.live);
            router.reset();
            EXPECT_EQ(0, memory.numBlocksInUse());
            EXPECT_EQ(0, memory.numMismatches());
        }
        // `k` is counted once more after the round that succeeds. A step that never failed leaves
        // it at 1, and one failure gives at least 2, so this proves that the limit hit the step.
        EXPECT_LT(1, k);
    }
    // The last round's router was reset, so the fixture gets a new one on the default allocator.
    router = std::make_unique<TestRouter>(config());
}

TEST_F(AnswerTest, AcceptanceMakesTheModelLiveAndAnswersItsWaiters)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x"), {"a"}, 500));
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x"), {"a"}, 600));
    EXPECT_EQ(1, propsA->pending);
    // Set between the subscribe and the answer, so that the time kept with the model is shown to
    // be that of the acceptance. Crash isolation measures its window from it.
    clock = 5'000;
    ASSERT_EQ(0, respond(&pubA, lastId(pubA)));

    moqr::Router_ModelInfo *m = router->findModel(descriptor("a.x"));
    ASSERT_NE(nullptr, m->modelObject);
    EXPECT_EQ(7, m->modelId);
    EXPECT_EQ(42u, m->sequenceId);
    EXPECT_EQ(5'000, m->subscribedTime);
    // The answer gave 5 and 2; the model keeps them in ascending order.
    EXPECT_EQ((std::vector<std::int32_t>{2, 5}), std::vector<std::int32_t>(m->groupIds.begin(),
                                                                            m->groupIds.end()));
    // The acceptance ends the pending subscription at the publisher and retires the request, whose
    // id leaves the router's map as well.
    EXPECT_EQ(0, propsA->pending);
    EXPECT_EQ(0, router->numRequestIds());
    ASSERT_EQ(1u, alice.answers.size());
    EXPECT_EQ(0, alice.answers[0].status);
    EXPECT_EQ(500u, alice.answers[0].requestId);
    ASSERT_EQ(1u, bob.answers.size());
    EXPECT_EQ(600u, bob.answers[0].requestId);
    endAll();
    expectBalanced();
}

// A storm of subscriptions to one model waits for its first answer; some
// leave again in a random order before it comes.  Each one still there is
// answered once, with its own request id, in the order the subscriber made
// them, and every record goes back at the end.
TEST_F(AnswerTest, AStormOfWaitersIsAnsweredInOrderWithTheirOwnIds)
{
    // A fixed seed, so a failure repeats with the same subscribers, request ids and order of
    // leaving.
    std::mt19937 rng(222);
    struct Made {
        FakeSubscriber *subscriber;
        std::uint64_t   id;
        std::uint32_t   requestId;
        bool            left = false;
    };
    std::vector<Made> made;
    for (int i = 0; i < 300; ++i) {
        FakeSubscriber     *s         = rng() % 2 ? &alice : &bob;
        // Request ids are drawn at random and need not grow or even differ. Answers in the order
        // of the ids, instead of the order of the subscribes, would thus be noticed.
        const std::uint32_t requestId = 1000 + std::uint32_t(rng() % 100000);
        ASSERT_EQ(0, subscribe(s, std::uint64_t(i + 1), descriptor("a.x"), {"a"}, requestId));
        made.push_back({s, std::uint64_t(i + 1), requestId});
    }
    EXPECT_EQ(1, propsA->pending);
    std::vector<std::size_t> order(made.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), rng);
    // A hundred of the 300 leave before the answer. Taking a waiter out of the middle must neither
    // change the order of the rest nor pair one with another's request id.
    for (std::size_t k = 0; k < order.size() / 3; ++k) {
        Made &m = made[order[k]];
        ASSERT_EQ(0, router->unsubscribe(m.subscriber, m.id));
        m.left = true;
    }
    ASSERT_EQ(0, respond(&pubA, lastId(pubA)));

    for (FakeSubscriber *s : {&alice, &bob}) {
        std::vector<std::uint32_t> expected;
        for (const Made &m : made) {
            if (m.subscriber == s && !m.left) {
                expected.push_back(m.requestId);
            }
        }
        std::vector<std::uint32_t> answered;
        for (const Answer &a : s->answers) {
            EXPECT_EQ(1, a.kind);
            EXPECT_EQ(0, a.status);
            answered.push_back(a.requestId);
        }
        // Comparing whole lists shows at once that nobody was left out, answered twice or answered
        // after leaving.
        EXPECT_EQ(expected, answered) << s->name();
    }
    endAll();
    expectBalanced();
}

TEST_F(AnswerTest, AnswersOfStrangersOrForUnknownRequestsChangeNothing)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    const std::uint32_t id = lastId(pubA);
    // The three kinds of mismatch have their own results: 3 for a publisher the model neither has
    // nor asked, and 1 for a request that does not exist, be it an unused id of this router (id +
    // 4) or one with another remainder (id + 1).
    EXPECT_EQ(3, respond(&pubB, id));                // neither current nor asked
    EXPECT_EQ(3, respond(&pubB, id, 2, "no"));
    EXPECT_EQ(1, respond(&pubA, id + 4));            // no such request
    EXPECT_EQ(1, respond(&pubA, id + 1));            // another router's id
    EXPECT_EQ(3, event(&pubB, descriptor("a.x"), 2, 0));
    moqit::ResolveResponse resolve;
    resolve.requestId = id;
    resolve.publisher = &pubB;
    EXPECT_EQ(3, router->onResolveResponse(resolve));
    moqit::SubscriberResponse again;
    again.publisher = &pubA;
    again.requestId = id;
    // Publisher and request are right here, but a resubscribe answer makes no sense for a model
    // that was never accepted, hence an error and not 1 or 3.
    EXPECT_EQ(2, router->onResubscribeResponse(again));   // the model is not live
    EXPECT_EQ(&pubA, router->findModel(descriptor("a.x"))->publisher);
    EXPECT_TRUE(alice.answers.empty());
    EXPECT_TRUE(alice.events.empty());
    EXPECT_TRUE(pubB.sent.empty());
    endAll();
    expectBalanced();
}

TEST_F(AnswerTest, RetryableErrorTriesAnotherPublisherNonRetryableRemovesTheModel)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x"), {"a"}, 500));
    // Status 1 excludes pubA for this model and moves on to pubB. Alice hears nothing, as her
    // request is still open and merely goes to another publisher.
    ASSERT_EQ(0, respond(&pubA, lastId(pubA), 1, "busy"));
    moqr::Router_ModelInfo *m = router->findModel(descriptor("a.x"));
    EXPECT_EQ(&pubB, m->publisher);
    EXPECT_EQ(1u, m->excludedPublishers.count(&pubA));
    EXPECT_EQ(0, propsA->pending);
    EXPECT_TRUE(alice.answers.empty());

    // Status 2 ends the search. The waiter gets the publisher's text under its own request id, and
    // the subscription is removed with the model.
    ASSERT_EQ(0, respond(&pubB, lastId(pubB), 2, "no such model"));
    ASSERT_EQ(1u, alice.answers.size());
    EXPECT_EQ(2, alice.answers[0].status);
    EXPECT_EQ("no such model", alice.answers[0].error);
    EXPECT_EQ(500u, alice.answers[0].requestId);
    // The refusing publisher needs no UNSUBSCRIBE.
    EXPECT_EQ(0, pubB.count(PublisherRequest::e_UNSUBSCRIBE));
    EXPECT_EQ(0, router->numSubscriptions());
    EXPECT_EQ(0, propsB->pending);
    // Both refusals are kept with the record until the publishers leave.
    m = router->findModel(descriptor("a.x"));
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(2u, m->excludedPublishers.size());
    endAll();
    expectBalanced();
}

// A broker stands for many publishers behind it, so its refusal is not held against it. The
// dispenser offers pubA again, which is why it receives a second SUBSCRIBE for the same model.
TEST_F(AnswerTest, BrokerErrorsNeverBlacklistTheBroker)
{
    pubA.broker = true;
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    ASSERT_EQ(0, respond(&pubA, lastId(pubA), 1, "busy"));
    EXPECT_TRUE(router->findModel(descriptor("a.x"))->excludedPublishers.empty());
    EXPECT_EQ(2, pubA.count(PublisherRequest::e_SUBSCRIBE));   // it may be asked again
    endAll();
    expectBalanced();
}

// A late refusal of a publisher passed over (it timed out and another one
// was asked) must not tear down what the current publisher serves.
TEST_F(AnswerTest, ErrorOfAnAskedPublisherOnlyTakesItOutOfTheAskedSet)
{
    for (int status : {1, 2}) {
        SCOPED_TRACE(status);
        ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x"), {"a"}, 500));
        const std::uint32_t id = lastId(pubA);
        // Exactly the response limit, so the check moves the model on to pubB and pubA becomes one
        // that was asked before.
        clock += 10 * k_S;
        router->checkResponseTimeouts();
        moqr::Router_ModelInfo *m = router->findModel(descriptor("a.x"));
        ASSERT_EQ(&pubB, m->publisher);
        ASSERT_EQ(1u, m->previousPublishers.count(&pubA));

        ASSERT_EQ(0, respond(&pubA, id, status, "late"));
        EXPECT_EQ(&pubB, m->publisher);
        EXPECT_EQ(0u, m->previousPublishers.count(&pubA));
        EXPECT_EQ(1, router->numSubscriptions());
        EXPECT_TRUE(alice.answers.empty());
        EXPECT_EQ(0, pubB.count(PublisherRequest::e_UNSUBSCRIBE));

        ASSERT_EQ(0, respond(&pubB, lastId(pubB)));
        ASSERT_EQ(1u, alice.answers.size());
        EXPECT_EQ(0, alice.answers[0].status);
        // The first late refusal took pubA off the list, and the request has since been answered,
        // so a further message about it finds no request and yields 1.
        EXPECT_EQ(1, respond(&pubA, id, status, "later"));   // answered already
        EXPECT_EQ(&pubB, m->publisher);

        endAll();
        expectBalanced();
        alice.answers.clear();
        pubA.sent.clear();
        pubB.sent.clear();
    }
}

// Both publishers have been asked when the first one accepts after all. It becomes the current one
// again, and pubB, whose answer is no longer wanted, gets an UNSUBSCRIBE, loses its pending mark
// and no longer lists the model.
TEST_F(AnswerTest, AcceptanceOfATimedOutPublisherUnsubscribesTheOneAskedAfterIt)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    const std::uint32_t id = lastId(pubA);
    clock += 10 * k_S;
    router->checkResponseTimeouts();
    ASSERT_EQ(1, propsB->pending);
    ASSERT_EQ(0, respond(&pubA, id));
    moqr::Router_ModelInfo *m = router->findModel(descriptor("a.x"));
    EXPECT_EQ(&pubA, m->publisher);
    EXPECT_TRUE(m->previousPublishers.empty());
    EXPECT_EQ(1, pubB.count(PublisherRequest::e_UNSUBSCRIBE));
    EXPECT_EQ(0u, router->publisherInfo(&pubB)->models.count(m));
    EXPECT_EQ(0, propsA->pending);
    EXPECT_EQ(0, propsB->pending);
    EXPECT_FALSE(router->isAwaitingPublisher(m));
    endAll();
    expectBalanced();
}

TEST_F(AnswerTest, SubscribeAnswerToALiveModelMovesItsSubscribersToTheNewModel)
{
    moqr::Router_ModelInfo *m = live();
    ASSERT_NE(nullptr, m);
    moqr::Model *first = m->modelObject;
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, first->subscriberInfo(&alice));
    // Bob's wider fields make a RESUBSCRIBE, which pubA answers as a
    // SUBSCRIBE: the model takes a new object while Alice, no waiter of
    // that request, stays subscribed.
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x"), {"a", "b"}, 600));
    // The answer comes with the sequence id 43 where the first had 42, so the check below can tell
    // the new object from the old.
    ASSERT_EQ(0, respond(&pubA, lastId(pubA, PublisherRequest::e_RESUBSCRIBE), 0, "", 43));
    ASSERT_NE(nullptr, m->modelObject);
    EXPECT_EQ(43, m->modelObject->lastSequenceId());
    // The old object has gone back to the pool. Both subscribers are members of the new one, and
    // alice's subscription points to her record there; a pointer into the old object would be used
    // when she leaves.
    EXPECT_EQ(1, models.live);
    EXPECT_EQ(2, m->modelObject->numSubscribers());
    const moqr::Model_SubscriberInfo *a = m->modelObject->subscriberInfo(&alice);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, router->findSubscription(&alice, 1)->modelSubscriber);
    EXPECT_EQ(std::vector<std::uint32_t>{1}, a->first.ids());
    ASSERT_NE(nullptr, m->modelObject->subscriberInfo(&bob));
    // Alice already has her answer and must not get another one just because the object behind her
    // subscription was exchanged.
    EXPECT_EQ(1u, alice.answers.size());
    EXPECT_EQ(1u, bob.answers.size());
    // Alice leaves through her record in the new object.
    EXPECT_EQ(0, router->subscriberLogoff(&alice));
    EXPECT_EQ(1, m->modelObject->numSubscribers());
    EXPECT_EQ(nullptr, m->modelObject->subscriberInfo(&alice));
    endAll();
    expectBalanced();
}

TEST_F(AnswerTest, ResubscribeErrorBlacklistsAndNotifiesTheSubscribers)
{
    moqr::Router_ModelInfo *m = live();
    // The first round succeeds and shows the normal way: the waiter is answered under its own id
    // 510. The same response record is then used again with a new request id and an error status.
    ASSERT_EQ(0, router->resubscribe(request(2, &alice, 1, descriptor("a.x"), {"a", "b"}, 510)));
    moqit::SubscriberResponse r;
    r.type      = SubscriberResponse::e_RESUBSCRIBE_RESPONSE;
    r.publisher = &pubA;
    r.requestId = lastId(pubA, PublisherRequest::e_RESUBSCRIBE);
    r.status    = SubscriberResponse::e_SUCCESS;
    r.fieldMap  = std::make_shared<moqit::FieldMap>();
    ASSERT_EQ(0, router->onResubscribeResponse(r));
    ASSERT_EQ(2u, alice.answers.size());
    EXPECT_EQ(510u, alice.answers[1].requestId);

    ASSERT_EQ(0, router->resubscribe(request(2, &alice, 1, descriptor("a.x"), {"c"}, 520)));
    r.requestId = lastId(pubA, PublisherRequest::e_RESUBSCRIBE);
    // An error at this point loses a model that was live. The subscribers learn of it by a
    // PUBLISHER_LOST event, the subscriptions go, and the record stays because pubA is now
    // excluded for it.
    r.status    = SubscriberResponse::e_ERROR_NONRETRYABLE;
    ASSERT_EQ(0, router->onResubscribeResponse(r));
    ASSERT_EQ(1u, alice.events.size());
    EXPECT_EQ(moqit::SubscriberEventType::e_PUBLISHER_LOST, alice.events[0].second);
    EXPECT_EQ(0u, alice.eventFlags[0]);
    EXPECT_EQ(0, router->numSubscriptions());
    EXPECT_EQ(m, router->findModel(descriptor("a.x")));   // kept for the blacklisting
    EXPECT_EQ(1u, m->excludedPublishers.count(&pubA));
    endAll();
    expectBalanced();
}

TEST_F(AnswerTest, SubscriptionEventsByType)
{
    // PUBLISHER_NOT_FOUND from the current publisher: the next one is asked.
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    // Being told that there is no such model puts pubA on the list of asked publishers, without
    // excluding it, and the next one is asked at once.
    ASSERT_EQ(0, event(&pubA, descriptor("a.x"), 1, 0));
    moqr::Router_ModelInfo *m = router->findModel(descriptor("a.x"));
    EXPECT_EQ(&pubB, m->publisher);
    EXPECT_EQ(1u, m->previousPublishers.count(&pubA));
    EXPECT_EQ(1, pubB.count(PublisherRequest::e_SUBSCRIBE));
    ASSERT_EQ(0, respond(&pubB, lastId(pubB)));

    // Other types reach every subscription unchanged.
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x")));
    // A type the router does not act upon is handed to all subscriptions with its flags as they
    // came, and nothing is removed.
    ASSERT_EQ(0, event(&pubB, descriptor("a.x"), 9, 0x30));
    ASSERT_EQ(1u, alice.events.size());
    ASSERT_EQ(1u, bob.events.size());
    EXPECT_EQ(9, alice.events[0].second);
    EXPECT_EQ(0x30u, bob.eventFlags[0]);
    EXPECT_EQ(2, router->numSubscriptions());
    endAll();
    expectBalanced();
}

TEST_F(AnswerTest, PublisherLostDetachesOrBlacklistsAndNotifies)
{
    struct Case {
        std::uint32_t flags;
        bool          broker;
        bool          blacklisted;
    };
    // The publisher is excluded when the flags are 0 and it is no broker. With the lowest bit set,
    // as in 1 and 3, or with a broker, the model goes without a trace; the subscribers get the
    // event with the original flags in each case.
    for (const Case &c : {Case{0, false, true}, Case{1, false, false}, Case{0, true, false},
                          Case{3, false, false}}) {
        SCOPED_TRACE(c.flags);
        pubA.broker             = c.broker;
        moqr::Router_ModelInfo *m = live();
        ASSERT_EQ(0, event(&pubA, descriptor("a.x"), 2, c.flags));
        ASSERT_EQ(1u, alice.events.size());
        EXPECT_EQ(moqit::SubscriberEventType::e_PUBLISHER_LOST, alice.events[0].second);
        EXPECT_EQ(c.flags, alice.eventFlags[0]);
        EXPECT_EQ(0, router->numSubscriptions());
        EXPECT_EQ(0, models.live);
        moqr::Router_ModelInfo *kept = router->findModel(descriptor("a.x"));
        EXPECT_EQ(c.blacklisted, kept != nullptr);
        if (kept) {
            // The record found is the very one that was live, now without subscriptions and kept
            // for its refusal.
            EXPECT_EQ(m, kept);
            EXPECT_EQ(1u, kept->excludedPublishers.count(&pubA));
        }
        endAll();
        expectBalanced();
        alice.events.clear();
        alice.eventFlags.clear();
        alice.answers.clear();
    }
}

TEST_F(AnswerTest, LossFromAnEarlierAskedPublisherKeepsItsRefusalReachable)
{
    // pubA said it had no such model, pubB was asked next, and then pubA
    // reported the model lost: the record kept for pubA's refusal must
    // still be found through pubA, by its unblacklisting or its logoff.
    for (bool unblacklist : {true, false}) {
        SCOPED_TRACE(unblacklist);
        ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
        ASSERT_EQ(0, event(&pubA, descriptor("a.x"), 1, 0));
        // pubB is the current publisher when the loss is reported by pubA, so the step has to deal
        // with a publisher that the model has already left behind.
        ASSERT_EQ(&pubB, router->findModel(descriptor("a.x"))->publisher);
        ASSERT_EQ(0, event(&pubA, descriptor("a.x"), 2, 0));
        EXPECT_EQ(0, router->numSubscriptions());
        const moqr::Router_ModelInfo *kept = router->findModel(descriptor("a.x"));
        ASSERT_NE(nullptr, kept);
        EXPECT_EQ(1u, kept->excludedPublishers.count(&pubA));
        if (unblacklist) {
            router->unblacklistPublisher(&pubA);
            EXPECT_EQ(nullptr, router->findModel(descriptor("a.x")));
        }
        endAll();
        expectBalanced();
        alice.events.clear();
        alice.eventFlags.clear();
        alice.answers.clear();
    }
}

TEST_F(AnswerTest, LossCountsAsACrashOnlyWithoutDataWithinTheWindow)
{
    // `after` is the time between acceptance and loss, `lastSequenceId` the newest data the model
    // has seen, `flags` what remains of the value 4 in the event, and `crashes` the expected
    // count.
    struct Case {
        std::int64_t  after;
        std::int64_t  lastSequenceId;
        std::uint32_t flags;
        int           crashes;
    };
    const Case cases[] = {
        {5 * k_S, 42, 4, 1},    // no data within the window: a crash
        {12 * k_S, 42, 0, 0},   // past the 10 s window
        {1 * k_S, 43, 0, 0},    // an update newer than the accepted one
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after);
        moqr::Router_ModelInfo *m = live();
        // Stands for data that arrived since the acceptance at 42: with 42 there was none, with 43
        // there was an update.
        m->modelObject->initialValue = c.lastSequenceId;
        clock += c.after;
        // The event carries 4 and 1 together. The 1 keeps pubA from being excluded, so a record
        // found afterwards can be there just for its crash count; the 4 is what the router may
        // clear.
        ASSERT_EQ(0, event(&pubA, descriptor("a.x"), 2, 4 | 1));
        ASSERT_EQ(1u, alice.eventFlags.size());
        EXPECT_EQ(c.flags | 1, alice.eventFlags[0]);
        moqr::Router_ModelInfo *kept = router->findModel(descriptor("a.x"));
        EXPECT_EQ(c.crashes, kept ? kept->crashCount : 0);
        endAll();
        expectBalanced();
        alice.events.clear();
        alice.eventFlags.clear();
        alice.answers.clear();
    }
}

TEST_F(AnswerTest, LossOfAModelOutsideThePredicateIsNoCrashAndKeepsTheFlag)
{
    moqr::RouterConfig c = config();
    c.patternQuestion = [](const moxu::Symbol &) { return false; };
    router            = std::make_unique<TestRouter>(c);
    live();
    // A model that isolation does not cover is not examined, so no crash is counted and the flags
    // arrive unchanged as 4 + 1 = 5. In the test above they are cleared to 1 when the loss is
    // found to be no crash.
    ASSERT_EQ(0, event(&pubA, descriptor("a.x"), 2, 4 | 1));
    ASSERT_EQ(1u, alice.eventFlags.size());
    EXPECT_EQ(5u, alice.eventFlags[0]);
    EXPECT_EQ(nullptr, router->findModel(descriptor("a.x")));
    endAll();
    expectBalanced();
}

// Alice waits twice, on the SUBSCRIBE under 700 and on a recap under 900, and still gets a single
// answer with the smaller id. Bob gets his with 650.
TEST_F(AnswerTest, ResolveResponseAnswersEachWaiterOnceWithItsSmallestId)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x"), {"a"}, 700));
    ASSERT_EQ(0, subscribe(&bob, 3, descriptor("a.x"), {"a"}, 650));
    // Alice also waits on a recap under a larger id.
    PublisherRequest recap = request(4, &alice, 1, descriptor("a.x"), {"a"}, 900);
    ASSERT_EQ(0, router->requestRecap(recap));
    moqit::ResolveResponse r;
    r.requestId  = lastId(pubA);
    r.publisher  = &pubA;
    r.status     = moqit::ResolveResponse::e_ERROR_NON_RETRYABLE;
    r.model.name = moxu::Symbol("a.resolved");
    ASSERT_EQ(0, router->onResolveResponse(r));
    ASSERT_EQ(1u, alice.resolved.size());
    EXPECT_EQ(700u, alice.resolved[0].first);
    EXPECT_EQ(1u, alice.resolved[0].second);
    ASSERT_EQ(1u, bob.resolved.size());
    EXPECT_EQ(650u, bob.resolved[0].first);
    EXPECT_EQ(3u, bob.resolved[0].second);
    EXPECT_EQ("a.resolved", alice.resolvedModel);
    // A resolve answer that refuses for good ends the model with all its requests, so the recap
    // that was waiting is dropped as well and no request id remains.
    EXPECT_EQ(0, router->numSubscriptions());
    EXPECT_EQ(0, router->numRequestIds());
    EXPECT_EQ(0, propsA->pending);
    moqr::Router_ModelInfo *kept = router->findModel(descriptor("a.x"));
    ASSERT_NE(nullptr, kept);   // pubA refused it
    EXPECT_EQ(1u, kept->excludedPublishers.count(&pubA));
    endAll();
    expectBalanced();
}

TEST_F(AnswerTest, UncleanLogoffWhileAskedCountsACrashAndAsksAnother)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    // Without this the search would offer pubA again, as the dispenser knows nothing of the
    // log-off.
    dispenser.offers.erase(dispenser.offers.begin());   // pubA is gone
    router->onPublisherLogoff(&pubA, false);
    moqr::Router_ModelInfo *m = router->findModel(descriptor("a.x"));
    // A publisher that goes away uncleanly while it is being asked counts as a crash caused by the
    // model. The subscription itself goes on with pubB, so no event is sent.
    EXPECT_EQ(1, m->crashCount);
    EXPECT_TRUE(m->crashed);
    EXPECT_EQ(&pubB, m->publisher);
    EXPECT_EQ(nullptr, router->publisherInfo(&pubA));
    EXPECT_TRUE(alice.events.empty());
    endAll();
    expectBalanced();
}

TEST_F(AnswerTest, LogoffRemovesLiveModelsWithPublisherLost)
{
    struct Case {
        bool          graceful;
        std::int64_t  after;
        std::uint32_t flags;
    };
    // The event's flags tell how the publisher left: 0 for a graceful log-off, 4 for an unclean
    // one shortly after the acceptance, and 0 again once 12 s have passed, as that lies beyond the
    // 10 s window.
    for (const Case &c : {Case{true, 0, 0}, Case{false, 0, 4}, Case{false, 12 * k_S, 0}}) {
        SCOPED_TRACE(c.after);
        live();
        clock += c.after;
        router->onPublisherLogoff(&pubA, c.graceful);
        ASSERT_EQ(1u, alice.eventFlags.size());
        EXPECT_EQ(moqit::SubscriberEventType::e_PUBLISHER_LOST, alice.events[0].second);
        EXPECT_EQ(c.flags, alice.eventFlags[0]);
        EXPECT_EQ(nullptr, router->publisherInfo(&pubA));
        EXPECT_EQ(0, models.live);
        endAll();
        expectBalanced();
        alice.events.clear();
        alice.eventFlags.clear();
        alice.answers.clear();
    }
}

TEST_F(AnswerTest, StopForAPatternKeepsThePublishersRecord)
{
    live();
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("b.y")));
    ASSERT_EQ(&pubA, router->findModel(descriptor("b.y"))->publisher);
    // The publisher is still logged on and gets an UNSUBSCRIBE for "a.x". Its record has to stay,
    // for it still serves "b.y", which the pattern does not match.
    router->stopPublisherModels(&pubA, moxu::Symbol("a*"));
    EXPECT_EQ(1, pubA.count(PublisherRequest::e_UNSUBSCRIBE));
    EXPECT_EQ(1u, alice.events.size());
    EXPECT_TRUE(bob.events.empty());
    ASSERT_NE(nullptr, router->publisherInfo(&pubA));
    EXPECT_EQ(1u, router->publisherInfo(&pubA)->models.size());
    EXPECT_EQ(&pubA, router->findModel(descriptor("b.y"))->publisher);
    endAll();
    expectBalanced();
}

TEST_F(AnswerTest, UnblacklistSearchesAgainOrReleasesTheRecord)
{
    dispenser.offers.pop_back();   // only pubA
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    ASSERT_EQ(0, respond(&pubA, lastId(pubA), 1, "busy"));
    moqr::Router_ModelInfo *m = router->findModel(descriptor("a.x"));
    ASSERT_EQ(nullptr, m->publisher);
    ASSERT_EQ(1u, alice.events.size());   // PUBLISHER_NOT_FOUND
    // Lifting the exclusion makes pubA eligible again, and since alice is still waiting, it is
    // asked a second time right away.
    router->unblacklistPublisher(&pubA);
    EXPECT_EQ(&pubA, m->publisher);
    EXPECT_EQ(2, pubA.count(PublisherRequest::e_SUBSCRIBE));
    EXPECT_TRUE(m->excludedPublishers.empty());

    // Without subscriptions the record only held the blacklisting.
    ASSERT_EQ(0, respond(&pubA, lastId(pubA), 1, "busy"));
    // With the subscription gone, the refusal is the one reason left for the record, so the next
    // lifting must release it instead of starting a search.
    router->subscriberLogoff(&alice);
    ASSERT_NE(nullptr, router->findModel(descriptor("a.x")));
    router->unblacklistPublisher(&pubA);
    EXPECT_EQ(nullptr, router->findModel(descriptor("a.x")));
    endAll();
    expectBalanced();
}

TEST_F(AnswerTest, DistanceBeyondReachLetsThePublishersRecordsGoOfTheModel)
{
    PublisherRequest first = request(1, &alice, 1, descriptor("a.x"));
    first.distance         = 0;
    ASSERT_EQ(0, router->subscribe(first));
    moqr::Router_ModelInfo *m = router->findModel(descriptor("a.x"));
    clock += 10 * k_S;
    router->checkResponseTimeouts();   // pubA asked, pubB current
    ASSERT_EQ(&pubB, m->publisher);
    PublisherRequest far = request(5, &alice, 1, descriptor("a.x"));
    far.distance         = 9;
    // Distance 9 is beyond the greatest of 4, so the model gives up its publisher. The records of
    // both must let go of it, the current pubB and pubA that was asked before, because the
    // log-offs below go through those lists.
    ASSERT_EQ(0, router->updateSubscription(far));
    EXPECT_EQ(nullptr, m->publisher);
    EXPECT_EQ(0u, router->publisherInfo(&pubA)->models.count(m));
    EXPECT_EQ(0u, router->publisherInfo(&pubB)->models.count(m));
    // Logoffs after the model has gone find nothing of it.
    router->subscriberLogoff(&alice);
    router->onPublisherLogoff(&pubA, false);
    router->onPublisherLogoff(&pubB, true);
    expectBalanced();
}

// A member that followed its lead to pubB is given pubA when both refuse
// the lead; pubB's record must let go of it, or the publishers' logoffs
// would return its record to the pool a second time.
TEST_F(AnswerTest, MemberMovedByItsLeadsRefusalsLeavesItsOldPublisher)
{
    const auto lead   = descriptor("a.g", "#v", "1");
    const auto member = descriptor("a.g", "#v", "2");
    ASSERT_EQ(0, subscribe(&alice, 1, lead));
    moqr::Router_ModelInfo *l = router->findModel(lead);
    ASSERT_EQ(0, respond(&pubA, lastId(pubA), 1, "busy"));
    ASSERT_EQ(&pubB, l->publisher);
    ASSERT_EQ(0, respond(&pubB, lastId(pubB)));
    // The lead is already live at pubB, so the member gets that publisher at once without a search
    // of its own.
    ASSERT_EQ(0, subscribe(&alice, 2, member));
    moqr::Router_ModelInfo *m = router->findModel(member);
    ASSERT_EQ(l, m->group->leader);
    ASSERT_EQ(&pubB, m->publisher);

    ASSERT_EQ(0, subscribe(&bob, 1, lead, {"a", "b"}, 600));
    ASSERT_EQ(0, respond(&pubB, lastId(pubB, PublisherRequest::e_RESUBSCRIBE), 1, "busy"));
    EXPECT_EQ(nullptr, l->publisher);
    // The lead is now excluded by both publishers, so the member takes over. It starts anew with
    // no refusal of its own, and the dispenser gives it the first offer, pubA.
    EXPECT_EQ(&pubA, m->publisher);
    EXPECT_EQ(m, l->group->leader);
    EXPECT_EQ(1u, router->publisherInfo(&pubA)->models.count(m));
    EXPECT_EQ(0u, router->publisherInfo(&pubB)->models.count(m));
    endAll();
    expectBalanced();
}

// The group descriptor of the tagged model is the plain "a.x", for which a record still exists.
// That record has no subscription and gets no publisher, so a group led by it would wait for ever;
// the tagged model has to lead instead.
TEST_F(AnswerTest, ARecordKeptForItsHistoryLeadsNoGroup)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    ASSERT_EQ(0, respond(&pubA, lastId(pubA), 2, "no"));
    moqr::Router_ModelInfo *kept = router->findModel(descriptor("a.x"));
    ASSERT_NE(nullptr, kept);
    ASSERT_TRUE(kept->subscriptions.empty());

    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x", "#t")));
    moqr::Router_ModelInfo *tagged = router->findModel(descriptor("a.x", "#t"));
    ASSERT_NE(nullptr, tagged->group);
    EXPECT_EQ(tagged, tagged->group->leader);
    EXPECT_EQ(nullptr, kept->group);
    EXPECT_EQ(nullptr, kept->publisher);
    // pubA refused the plain model and not this one, so it may be asked here.
    EXPECT_EQ(&pubA, tagged->publisher);
    endAll();
    expectBalanced();
}

TEST_F(AnswerTest, GroupLeadsAcceptanceOrRemovalMovesTheOtherMembersOn)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x", "#t", "1")));
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x", "#t", "2")));
    moqr::Router_ModelInfo *lead   = router->findModel(descriptor("a.x", "#t", "1"));
    moqr::Router_ModelInfo *member = router->findModel(descriptor("a.x", "#t", "2"));
    ASSERT_EQ(lead, lead->group->leader);
    ASSERT_EQ(nullptr, member->publisher);   // waits for the lead to go live

    // The lead is refused for good: the member leads and searches at once.
    ASSERT_EQ(0, respond(&pubA, lastId(pubA), 2, "no"));
    EXPECT_EQ(member, member->group->leader);
    EXPECT_EQ(&pubA, member->publisher);
    const std::uint32_t id = lastId(pubA);

    // A new member waits for the lead; the lead's acceptance moves it on.
    ASSERT_EQ(0, subscribe(&alice, 2, descriptor("a.x", "#t", "3")));
    moqr::Router_ModelInfo *third = router->findModel(descriptor("a.x", "#t", "3"));
    EXPECT_EQ(nullptr, third->publisher);
    ASSERT_EQ(0, respond(&pubA, id));
    EXPECT_EQ(&pubA, third->publisher);
    endAll();
    expectBalanced();
}

// ---- Crash isolation

struct IsolationTest : AnswerTest {
    // Read by the predicate on each call, so a test can take all models out of crash isolation in
    // the middle of a run.
    bool covered = true;

    void SetUp() override
    {
        // Fills the offers first; the router made there is then replaced by one that has the
        // predicate.
        AnswerTest::SetUp();
        moqr::RouterConfig c = config();
        c.patternQuestion = [this](const moxu::Symbol &) { return covered; };
        router            = std::make_unique<TestRouter>(c);
    }

    // pubA goes away uncleanly while it is asked for "a.x".
    void crash() { router->onPublisherLogoff(&pubA, false); }
};

TEST_F(IsolationTest, ThirdCrashThrottlesSixthBlacklists)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    // pubA stays in the offers, so after each of the first two crashes it is chosen again straight
    // away and can be lost once more. The third reaches the throttling limit, and from then on the
    // model has to wait for the maintenance.
    crash();
    crash();
    moqr::Router_ModelInfo *m = router->findModel(descriptor("a.x"));
    EXPECT_EQ(&pubA, m->publisher);
    crash();
    EXPECT_EQ(3, m->crashCount);
    EXPECT_EQ(nullptr, m->publisher);
    EXPECT_EQ(1, countLogs("has been enqueued on the throttle queue for level 3"));
    EXPECT_TRUE(alice.events.empty());   // throttled without PUBLISHER_NOT_FOUND

    const int before = pubA.count(PublisherRequest::e_SUBSCRIBE);
    ASSERT_EQ(0, router->runIsolationMaintenance());
    EXPECT_EQ(&pubA, m->publisher);
    EXPECT_EQ(before + 1, pubA.count(PublisherRequest::e_SUBSCRIBE));
    // Each round needs pubA to be asked again before it can crash again, so the clock moves by one
    // second and the maintenance releases the model from the queue. This brings the count to 5,
    // one short of blacklisting.
    for (int n = 4; n <= 5; ++n) {
        crash();
        clock += k_S;
        router->runIsolationMaintenance();
    }
    EXPECT_EQ(5, m->crashCount);
    // The ending " times." belongs to the blacklisting message, so its absence shows that five
    // crashes were not yet enough.
    EXPECT_EQ(0, countLogs(" times."));
    crash();
    EXPECT_TRUE(m->blacklisted);
    EXPECT_EQ(1, countLogs("[MOQ APP WP] Model '[a.x]' has been blacklisted because it crashed the "
                           "publisher 6 times."));
    const int warned = countLogs("Subscription received for blacklisted model [a.x]");
    // A blacklisted model is turned away with a warning and without a publisher, even though pubA
    // is on offer.
    router->choosePublisher(m, true);
    EXPECT_EQ(warned + 1, countLogs("Subscription received for blacklisted model [a.x]"));
    EXPECT_EQ(nullptr, m->publisher);

    // Forgiven once the predicate no longer covers it: searched at once.
    covered = false;
    router->runIsolationMaintenance();
    EXPECT_FALSE(m->blacklisted);
    EXPECT_EQ(0, m->crashCount);
    EXPECT_EQ(nullptr, m->throttleLevel);
    EXPECT_EQ(&pubA, m->publisher);
    endAll();
    expectBalanced();
}

TEST_F(IsolationTest, OneThrottledModelPerRunWithTheStepDoublingPerLevel)
{
    auto offers = dispenser.offers;
    dispenser.offers.clear();
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.y")));
    moqr::Router_ModelInfo *x = router->findModel(descriptor("a.x"));
    moqr::Router_ModelInfo *y = router->findModel(descriptor("a.y"));
    // The counts are set directly, so the models enter the queue at the levels 3 and 4 without the
    // crashes. There are no offers yet, which keeps both free of a publisher.
    x->crashCount = 3;
    y->crashCount = 4;
    router->choosePublisher(x, true);
    router->choosePublisher(y, true);
    router->choosePublisher(y, true);   // already queued: once only
    EXPECT_EQ(1, countLogs("for level 4"));
    dispenser.offers = offers;

    // Far beyond the time of the next release, so the first run takes a model at once, and takes
    // just one: x, from the lower level. The next release is due 500 ms later, which the two runs
    // below meet at one nanosecond before and exactly on time.
    clock = 100 * k_S;
    router->runIsolationMaintenance();
    EXPECT_EQ(&pubA, x->publisher);
    EXPECT_EQ(nullptr, y->publisher);
    clock += 499'999'999;
    router->runIsolationMaintenance();
    EXPECT_EQ(nullptr, y->publisher);
    clock += 1;
    router->runIsolationMaintenance();
    EXPECT_EQ(&pubA, y->publisher);

    // The level-4 entry is the second one: a step of 1 s.
    dispenser.offers.clear();
    ASSERT_EQ(0, subscribe(&bob, 2, descriptor("a.z")));
    moqr::Router_ModelInfo *z = router->findModel(descriptor("a.z"));
    ASSERT_EQ(nullptr, z->publisher);
    dispenser.offers = offers;
    // Releasing y, from the second level, set the longer step of twice 500 ms. The model z has to
    // wait that full second although its own level is the first.
    z->crashCount    = 3;
    router->choosePublisher(z, true);
    ASSERT_EQ(nullptr, z->publisher);
    clock += 999'999'999;
    router->runIsolationMaintenance();
    EXPECT_EQ(nullptr, z->publisher);
    clock += 1;
    router->runIsolationMaintenance();
    EXPECT_NE(nullptr, z->publisher);
    endAll();
    expectBalanced();
}

TEST_F(IsolationTest, EqualLimitsBlacklistAtTheFirstThrottlingCount)
{
    moqr::RouterConfig c = config();
    // When both limits are 3 the third crash blacklists at once, and the model must not enter the
    // throttle queue on the way. The single warning comes from the search that follows the crash.
    c.maxCrashesBeforeThrottling = 3;
    c.maxCrashesBeforeBlacklist  = 3;
    c.patternQuestion            = [this](const moxu::Symbol &) { return covered; };
    router                       = std::make_unique<TestRouter>(c);
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    crash();
    crash();
    crash();
    moqr::Router_ModelInfo *m = router->findModel(descriptor("a.x"));
    EXPECT_TRUE(m->blacklisted);
    EXPECT_EQ(0, countLogs("throttle queue"));
    EXPECT_EQ(1, countLogs("Subscription received for blacklisted model [a.x]"));
    covered = false;   // forgiven, so that the record can go
    endAll();
    expectBalanced();
}

TEST_F(IsolationTest, HistoryExpiresAfterTheCrashMemoryAndTheRecordGoes)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    crash();
    router->subscriberLogoff(&alice);
    ASSERT_NE(nullptr, router->findModel(descriptor("a.x")));
    // The memory lasts 3600 s. At 3599 s the record is still there, two seconds later, at 3601 s,
    // the history has expired and the record goes with it, as no subscription holds it.
    clock += 3599 * k_S;
    router->runIsolationMaintenance();
    ASSERT_NE(nullptr, router->findModel(descriptor("a.x")));
    clock += 2 * k_S;
    router->runIsolationMaintenance();
    EXPECT_EQ(nullptr, router->findModel(descriptor("a.x")));
    endAll();
    expectBalanced();
}

// ---- Recaps

struct RecapTest : AnswerTest {
    kuwb::PooledBlobBufferFactory factory{256};

    // Builds a complete recap message for model 7 with one record. The request id is written both
    // into the message and into the data around it, and `final` marks the last part, after which
    // the router may retire the request.
    int recap(FakePublisher *p, std::uint32_t requestId, bool final)
    {
        moqmsg::MessageWriter w(&factory, 7, 1, 9, requestId, 1);
        w.setGroup(2);
        const int row = w.addRecord("IBM");
        w.setInt32(row, w.fieldIndex(1), 10);
        w.recapHeader().final = final;
        EXPECT_TRUE(w.finish());
        auto data            = std::make_shared<moqit::SubscriberData>();
        data->type           = moqit::SubscriberData::e_RECAP;
        data->publisher      = p;
        data->modelId        = 7;
        data->recapRequestId = requestId;
        data->message        = w.message();
        return router->onRecap(data);
    }
};

TEST_F(RecapTest, EqualFullRecapsAreSharedUntilOld)
{
    live();
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x")));
    ASSERT_EQ(0, router->requestRecap(request(4, &alice, 1, descriptor("a.x"), {"a"}, 900)));
    ASSERT_EQ(0, router->requestRecap(request(4, &bob, 1, descriptor("a.x"), {"a"}, 901)));
    // Alice's and bob's recaps want the same fields and the whole range, so the second joins the
    // first and the publisher sees one request with two waiters.
    EXPECT_EQ(1, pubA.count(PublisherRequest::e_RECAP_REQUEST));
    const std::uint32_t shared = lastId(pubA, PublisherRequest::e_RECAP_REQUEST);
    const moqr::RequestMaintainer_RequestInfo *info =
        router->findModel(descriptor("a.x"))->requests.find(shared);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(2u, info->subscriptions.size());

    // Half a second past the age of 10 s at which a recap is too old to be joined. The older
    // request is marked and keeps its two waiters, and a new one is sent for 902.
    clock += 10'500'000'000LL;
    ASSERT_EQ(0, router->requestRecap(request(4, &bob, 1, descriptor("a.x"), {"a"}, 902)));
    EXPECT_EQ(1, countLogs("[OLD RECAP] Recap sent 10.50 s ago found.  Marking old.  ReqId:"
                           + std::to_string(shared)));
    EXPECT_EQ(2, pubA.count(PublisherRequest::e_RECAP_REQUEST));
    EXPECT_TRUE(info->old);

    // Both waiters are registered with the model; the final part retires it.
    EXPECT_EQ(0, recap(&pubA, shared, false));
    EXPECT_TRUE(info->registered);
    const moqr::ModelRecapInfo *waiting =
        router->findModel(descriptor("a.x"))->modelObject->recapInfo(shared);
    ASSERT_NE(nullptr, waiting);
    EXPECT_EQ(2, waiting->numMembers());
    EXPECT_EQ(0, recap(&pubA, shared, true));
    EXPECT_EQ(nullptr, router->modelOfRequest(shared));
    endAll();
    expectBalanced();
}

TEST_F(RecapTest, RangedRecapsAreNeverShared)
{
    live();
    PublisherRequest ranged = request(4, &alice, 1, descriptor("a.x"), {"a"}, 900);
    // A begin alone, the same again, and an end alone: each bounds the range, and each is sent by
    // itself. Sharing would give a waiter data cut to another's range, or to its own twice over.
    ranged.beginSeqId       = 10;
    ASSERT_EQ(0, router->requestRecap(ranged));
    ranged.requestId = 901;
    ASSERT_EQ(0, router->requestRecap(ranged));
    PublisherRequest full = request(4, &alice, 1, descriptor("a.x"), {"a"}, 902);
    full.endSeqId         = 50;
    ASSERT_EQ(0, router->requestRecap(full));
    EXPECT_EQ(3, pubA.count(PublisherRequest::e_RECAP_REQUEST));
    // Bob has no subscription here, so his request is not this router's and yields 1.
    EXPECT_EQ(1, router->requestRecap(request(4, &bob, 1, descriptor("a.x"))));
    endAll();
    expectBalanced();
}

TEST_F(RecapTest, RecapFailuresAreCoded)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    ASSERT_EQ(0, router->requestRecap(request(4, &alice, 1, descriptor("a.x"), {"a"}, 900)));
    // The recap was asked for after the SUBSCRIBE and has the larger id, so it is the last entry
    // of the map, which is ordered by id.
    const std::uint32_t id = router->findModel(descriptor("a.x"))->requests.requests().rbegin()->first;
    EXPECT_EQ(-1, recap(&pubA, id, true));   // not live yet
    EXPECT_EQ(3, recap(&pubB, id, true));
    EXPECT_EQ(1, recap(&pubA, id + 4, true));
    ASSERT_EQ(0, respond(&pubA, lastId(pubA)));
    // Publisher and request are right and the model is live by now, but no message was set, so the
    // failure comes from reading the recap itself.
    auto damaged            = std::make_shared<moqit::SubscriberData>();
    damaged->publisher      = &pubA;
    damaged->recapRequestId = id;
    const int rc            = router->onRecap(damaged);
    EXPECT_LT(rc, 0);
    // The last decimal digit of the result names the step that failed, and the rest carries
    // further detail. For -12 the expression gives -2 + 10 = 8 and then 8 - 10 = -2, and for a
    // plain -2 it gives -2 too.
    EXPECT_EQ(-2, ((rc % 10) + 10) % 10 - 10);
    endAll();
    expectBalanced();
}

TEST_F(RecapTest, NewPublisherGetsOneSubscribeNamingTheUnsentRecap)
{
    auto offers = dispenser.offers;
    dispenser.offers.clear();
    PublisherRequest first = request(1, &alice, 1, descriptor("a.x"), {"a"}, 500);
    first.recapRequestId   = 501;
    ASSERT_EQ(0, router->subscribe(first));
    moqr::Router_ModelInfo *m = router->findModel(descriptor("a.x"));
    // The SUBSCRIBE and the full recap are both held back while there is no publisher. When one
    // comes, the single SUBSCRIBE names the recap's id, so no separate recap request is needed.
    ASSERT_EQ(2u, m->requests.requests().size());
    const std::uint32_t recapId = m->requests.requests().rbegin()->first;

    dispenser.offers = offers;
    router->onNewPublisher(moxu::Symbol("a*"));
    ASSERT_EQ(1u, pubA.sent.size());
    EXPECT_EQ(PublisherRequest::e_SUBSCRIBE, pubA.sent[0].type);
    EXPECT_EQ(recapId, pubA.sent[0].recapRequestId);
    EXPECT_EQ(0, pubA.count(PublisherRequest::e_RECAP_REQUEST));

    // An accepted SUBSCRIBE with no data yet has no recap to wait for.
    ASSERT_EQ(0, respond(&pubA, lastId(pubA), 0, "", 0));
    EXPECT_EQ(0, router->numRequestIds());
    endAll();
    expectBalanced();
}

}  // namespace
}  // namespace moqr_router_test
