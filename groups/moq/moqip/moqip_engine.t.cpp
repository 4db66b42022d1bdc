#include <moqip_engine.h>

#include <moqip_publisherdispenser.h>
#include <moqip_publisherproperties.h>

#include <moqit_recordpool.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace moqip_engine_test {
namespace {

// A party that overrides only what it must.
class PlainEngine : public moqip::Engine {
  public:
    using moqip::Engine::logoffPublisher;

    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest>) override {}
    const char *name() const override { return "Engine"; }
    bool isBroker() const override { return true; }
    std::int32_t registerPublisher(moqip::Publisher2 *, const moxu::Symbol &,
                                   const moqip::PublisherProperties &) override
    {
        return 0;
    }
    std::int32_t updatePublisher(moqip::Publisher2 *, const moxu::Symbol &,
                                 const moqip::PublisherProperties &) override
    {
        return 0;
    }
    std::int32_t unregisterPublisher(moqip::Publisher2 *, const moxu::Symbol &) override
    {
        return 0;
    }
    void unregisterPublisherFromAll(moqip::Publisher2 *) override {}
    void logonPublisher(moqip::Publisher2 *) override {}
    void logonSubscriber(moqip::Subscriber2 *) override {}
    void logoffPublisher(moqip::Publisher2 *publisher, bool graceful) override
    {
        logoffs.emplace_back(publisher, graceful);
    }
    void logoffSubscriber(moqip::Subscriber2 *) override {}
    void unblacklistPublisher(moqip::Publisher2 *) override {}

    std::vector<std::pair<moqip::Publisher2 *, bool>> logoffs;
};

TEST(InterfacesTest, DefaultsOfTheOperationsThatAreNotPure)
{
    PlainEngine a;
    PlainEngine b;
    const moqip::Publisher2  &publisher  = a;
    const moqip::Subscriber2 &subscriber = a;
    EXPECT_EQ(-1, publisher.sessionId());
    EXPECT_EQ(nullptr, publisher.subscriber());
    EXPECT_EQ(nullptr, subscriber.publisher());
    EXPECT_STREQ("Engine", publisher.name());
    EXPECT_STREQ("Engine", subscriber.name());

    // Empty handles, one for all publishers and another for all subscribers.
    EXPECT_FALSE(publisher.publisherHandle());
    EXPECT_FALSE(subscriber.subscriberHandle());
    EXPECT_EQ(&publisher.publisherHandle(), &static_cast<moqip::Publisher2 &>(b).publisherHandle());
    EXPECT_EQ(&subscriber.subscriberHandle(),
              &static_cast<moqip::Subscriber2 &>(b).subscriberHandle());
    EXPECT_NE(static_cast<const void *>(&publisher.publisherHandle()),
              static_cast<const void *>(&subscriber.subscriberHandle()));
    EXPECT_EQ(&moqip::Publisher2::emptyHandle(), &publisher.publisherHandle());
}

TEST(InterfacesTest, AnUnhandledResolveResponseGoesBackToItsPool)
{
    moqit::RecordPool<moqit::ResolveResponse> pool;
    PlainEngine                               engine;
    kyrma::ManagedPtr<moqit::ResolveResponse> response = pool.getObject();
    response->requestId  = 4;
    response->model.name = moxu::Symbol("m");
    const int available  = pool.numAvailableObjects();
    static_cast<moqip::Subscriber2 &>(engine).onResolveResponse(std::move(response));
    EXPECT_EQ(available + 1, pool.numAvailableObjects());
    kyrma::ManagedPtr<moqit::ResolveResponse> again = pool.getObject();
    EXPECT_EQ(moqit::ResolveResponse::k_NO_ID, again->requestId);
    EXPECT_EQ(moxu::Symbol(), again->model.name);
}

TEST(InterfacesTest, LogoffWithoutAFlagIsGraceful)
{
    PlainEngine engine;
    PlainEngine other;
    engine.logoffPublisher(&other);
    engine.logoffPublisher(&other, false);
    ASSERT_EQ(2u, engine.logoffs.size());
    EXPECT_EQ(std::make_pair(static_cast<moqip::Publisher2 *>(&other), true), engine.logoffs[0]);
    EXPECT_FALSE(engine.logoffs[1].second);
}

TEST(InterfacesTest, RecordDefaults)
{
    const moqip::PublisherProperties properties;
    EXPECT_FALSE(properties.priority);
    EXPECT_FALSE(properties.load);
    EXPECT_FALSE(properties.publisherDistance);
    EXPECT_FALSE(properties.machine);
    ASSERT_TRUE(properties.dataCenter);
    EXPECT_EQ(0, *properties.dataCenter);
    EXPECT_FALSE(properties.excludedPatterns);
    EXPECT_FALSE(properties.outstandingSubscriptionWatermarks);

    const moqip::PublisherDispenserRequest request;
    EXPECT_EQ(nullptr, request.publisher);
    EXPECT_FALSE(request.properties);
    EXPECT_LT(request.maximumDistance, 0);
    EXPECT_TRUE(request.excludedPublishers.empty());
}

}  // namespace
}  // namespace moqip_engine_test
