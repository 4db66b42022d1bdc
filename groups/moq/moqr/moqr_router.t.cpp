#include <moqr_router.h>

#include <moqr_model.h>
#include <moqr_modelpool.h>

#include <moqip_publisher2.h>
#include <moqip_publisherdispenser.h>
#include <moqip_publisherdispenserpublisherproperties.h>
#include <moqip_subscriber2.h>
#include <moqit_fieldset.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace moqr_router_test {
namespace {

using moqit::PublisherRequest;
using moqit::SubscriberResponse;

struct SentRequest {
    int           type;
    std::uint32_t requestId;
    std::uint64_t subscriptionId;
    int           distance;   // -1 absent
    std::string   model;
    std::size_t   numFields;
};

class FakePublisher : public moqip::Publisher2 {
  public:
    explicit FakePublisher(const char *name) : d_name(name) {}
    void processRequest(kyrma::ManagedPtr<PublisherRequest> r) override
    {
        sent.push_back({r->type, r->requestId, r->subscriptionId, r->distance ? *r->distance : -1,
                        std::string(r->model.name.str()), r->fields.size()});
    }
    const char *name() const override { return d_name; }
    bool        isBroker() const override { return false; }
    int count(int type) const
    {
        int n = 0;
        for (const SentRequest &s : sent) {
            n += s.type == type;
        }
        return n;
    }

    std::vector<SentRequest> sent;

  private:
    const char *d_name;
};

// Pending subscriptions with a high watermark; the low one is 0.
class FakeProperties : public moqip::PublisherDispenserPublisherProperties {
  public:
    FakeProperties(const char *pattern, int high) : d_pattern(pattern), d_high(high) {}
    bool addOutstanding() override
    {
        if (++pending >= d_high) {
            d_reached = true;
            return true;
        }
        return false;
    }
    bool removeOutstanding() override
    {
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
        asked.emplace_back(r.requestedModelName.str());
        for (auto &entry : offers) {
            if (!r.excludedPublishers.count(entry.first)) {
                r.publisher  = entry.first;
                r.properties = entry.second;
                r.modelName  = r.requestedModelName;
                return 0;
            }
        }
        return 1;
    }

    std::vector<std::pair<moqip::Publisher2 *, std::shared_ptr<FakeProperties>>> offers;
    std::vector<std::string>                                                     asked;
};

struct Answer {
    int           kind;   // 1 subscribe response, 2 resubscribe response
    int           status;
    std::string   error;
    std::uint32_t requestId;
    std::uint32_t modelId;
};

class FakeSubscriber : public moqip::Subscriber2 {
  public:
    explicit FakeSubscriber(const char *name) : d_name(name) {}
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> e) override
    {
        events.emplace_back(e->subscriptionId, int(e->type));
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
    const char *name() const override { return d_name; }

    std::vector<std::pair<std::uint64_t, int>> events;
    std::vector<Answer>                        answers;
    int                                        updates = 0;

  private:
    const char *d_name;
};

class FakeModelPool : public moqr::ModelPool {
  public:
    FakeModelPool()
    {
        context.subscriberInfoPool = &infos;
        context.recapInfoPool      = &recaps;
    }
    moqr::Model *getModel(const moqr::ModelKey &key, const moqit::ModelDescriptor &,
                          std::int64_t initial) override
    {
        auto *m         = new moqr::Model(&context);
        m->publisher    = key.publisher;
        m->modelId      = key.modelId;
        m->instance     = ++numbers;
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

    void goLive(moqr::Router_ModelInfo *model, FakeModelPool *pool)
    {
        if (!model->modelObject) {
            model->modelObject = pool->getModel({model->publisher, 7}, model->model, 42);
        }
        model->fieldMap = std::make_shared<moqit::FieldMap>();
        int id          = 1;
        for (const char *f : {"a", "b", "c", "d"}) {
            (*model->fieldMap)[moxu::Symbol(f)] = id++;
        }
        std::vector<std::uint32_t> done;
        for (const auto &entry : model->requests.requests()) {
            moqr::RequestMaintainer_RequestInfo *info = entry.second;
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
    std::int64_t                   clock = 1'000;
    std::vector<std::string>       released;
    std::unique_ptr<TestRouter>    router;

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_INFO, kivl_Severity::e_INFO, 0, 0);
        return c;
    }

    moqr::RouterConfig config(int index = 1, int n = 4)
    {
        moqr::RouterConfig c;
        c.modelPool            = &models;
        c.publisherDispenser   = &dispenser;
        c.firstSubscriptionId  = index + 20 * n;
        c.subscriptionIdStride = n;
        c.firstRequestId       = index + 20 * n;
        c.requestIdStride      = n;
        c.clock                = [this] { return clock; };
        c.patternCallback      = [this](const moxu::Symbol &p) {
            released.emplace_back(p.str());
            return 0;
        };
        return c;
    }

    void SetUp() override
    {
        dispenser.offers.emplace_back(&pubA, propsA);
        dispenser.offers.emplace_back(&pubB, propsB);
        router = std::make_unique<TestRouter>(config());
    }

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

    int countLogs(const std::string &text) const
    {
        int n = 0;
        for (const std::string &m : logs.messages()) {
            n += m.find(text) != std::string::npos;
        }
        return n;
    }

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
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::uint32_t(expected[i]), pubA.sent[i].requestId);
        EXPECT_EQ(std::uint64_t(expected[i]), pubA.sent[i].subscriptionId);
        EXPECT_EQ(PublisherRequest::e_SUBSCRIBE, pubA.sent[i].type);
        EXPECT_EQ(std::int64_t(expected[i]), observer.seen[i].second);
    }
}

namespace contract {
int failures = 0;
void count(const char *text, const char *, int)
{
    if (std::string(text) == "d_maxCrashesBeforeThrottling <= d_maxCrashesBeforeBlacklist") {
        ++failures;
    }
}
}  // namespace contract

TEST_F(RouterTest, ThrottlingAfterBlacklistingFailsTheContractCheck)
{
#ifdef NDEBUG
    GTEST_SKIP() << "contract checks are compiled out";
#endif
    kyrs::Assert::ViolationHandler previous = kyrs::Assert::setViolationHandler(&contract::count);
    moqr::RouterConfig c = config();
    c.maxCrashesBeforeThrottling = 6;
    { TestRouter equal(c); }
    EXPECT_EQ(0, contract::failures);
    c.maxCrashesBeforeThrottling = 7;
    { TestRouter wrong(c); }
    EXPECT_EQ(1, contract::failures);
    kyrs::Assert::setViolationHandler(previous);
}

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

// ---- Subscriber requests and answers

TEST_F(RouterTest, SecondSubscribeOfOneIdIsRefused)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.y"), {"a"}, 77));
    ASSERT_EQ(1u, alice.answers.size());
    EXPECT_EQ(1, alice.answers[0].kind);
    EXPECT_EQ(2, alice.answers[0].status);
    EXPECT_EQ("Subscription exists", alice.answers[0].error);
    EXPECT_EQ(77u, alice.answers[0].requestId);
    EXPECT_EQ(1, router->numModels());
    EXPECT_EQ(descriptor("a.x"), router->findSubscription(&alice, 1)->modelInfo->model);
}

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

    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x"), {"a", "c"}, 13));
    ASSERT_EQ(2u, pubA.sent.size());
    EXPECT_EQ(PublisherRequest::e_RESUBSCRIBE, pubA.sent[1].type);
    EXPECT_EQ(2u, pubA.sent[1].numFields);
    EXPECT_TRUE(bob.answers.empty());   // waits for the RESUBSCRIBE

    router->goLive(model, &models);
    ASSERT_EQ(1u, bob.answers.size());
    EXPECT_EQ(13u, bob.answers[0].requestId);
    EXPECT_EQ(1u, alice.answers.size());   // the first hears nothing
}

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
    EXPECT_EQ(kept, router->findModel(descriptor("a.x")));
    EXPECT_EQ(85u, kept->subscriptionId);   // a fresh router model id
}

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
    EXPECT_EQ(1, router->numModelRecordsInUse());
    EXPECT_EQ(0, models.live);
}

TEST_F(RouterTest, SubscriberLogoffAndCancelRemoveSubscriptions)
{
    ASSERT_EQ(0, subscribe(&alice, 1, descriptor("a.x")));
    ASSERT_EQ(0, subscribe(&alice, 2, descriptor("a.y")));
    ASSERT_EQ(0, subscribe(&bob, 1, descriptor("a.x")));
    EXPECT_EQ(0, router->subscriberLogoff(&alice));
    EXPECT_EQ(1, router->numSubscribers());
    EXPECT_EQ(1, router->numModels());
    EXPECT_EQ(1, pubA.count(PublisherRequest::e_UNSUBSCRIBE));   // a.y only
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
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order);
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
        ASSERT_EQ(0, router->updateSubscription(none));
        EXPECT_EQ(3, model->distance);
        EXPECT_EQ(PublisherRequest::e_UPDATE_SUBSCRIPTION, pubA.sent.back().type);
        EXPECT_EQ(4, pubA.sent.back().distance);
        router->subscriberLogoff(&alice);
        router->subscriberLogoff(&bob);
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
    EXPECT_EQ(nullptr, router->findSubscription(&alice, 2)->modelSubscriber);
    ASSERT_EQ(0, router->unsubscribe(&alice, 2));
    expectBalanced();
    EXPECT_EQ(models.infos.numObjects(), models.infos.numAvailableObjects());
}

// ---- Publisher choice and requests to publishers

TEST_F(RouterTest, DistanceAboveTheMaximumIsNeverOffered)
{
    PublisherRequest far = request(1, &alice, 1, descriptor("a.x"));
    far.distance         = 5;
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
    EXPECT_EQ(3, pubA.sent[0].distance);
}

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
        ASSERT_EQ(0, subscribe(&alice, std::uint64_t(name[3] + name[2]), descriptor(name)));
    }
    dispenser.asked.clear();
    router->onNewPublisher(moxu::Symbol("abc*"));
    std::sort(dispenser.asked.begin(), dispenser.asked.end());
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

    clock += 10'000'000'000LL - 1;
    EXPECT_EQ(0, router->checkResponseTimeouts());
    EXPECT_EQ(&pubA, model->publisher);
    EXPECT_EQ(0, countLogs("[SUBSCRIPTION RESPONSE TIMEOUT]"));

    clock += 1;
    EXPECT_EQ(0, router->checkResponseTimeouts());
    EXPECT_EQ(1, countLogs("[SUBSCRIPTION RESPONSE TIMEOUT] Subscription timeout for [a.x"));
    EXPECT_EQ(&pubB, model->publisher);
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
    EXPECT_NE(first, o->group);
    EXPECT_EQ(o, o->group->leader);
    EXPECT_EQ(2, router->numGroups());
    router->subscriberLogoff(&alice);
    expectBalanced();
}

TEST_F(RouterTest, HighWatermarkStillSendsAndLowOneReleasesTheLoadOnce)
{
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
        rtr += p.category == "MOQ.R.RTR";
    }
    EXPECT_GT(rtr, 0);
}

}  // namespace
}  // namespace moqr_router_test
