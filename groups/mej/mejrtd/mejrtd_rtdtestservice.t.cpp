/*
 * Checks how published maps are stored, merged and delivered to subscription managers, and how
 * long managers and store live. The service is built without a service manager or dispatcher, so
 * the tests ask it for managers directly instead of going through an installed override. Each
 * environment owns one manager and records the data events it receives as text. Values published
 * before a subscription arrive through a timeout that the test runs by hand, whereas values
 * published afterwards arrive during the publish call itself.
 */
#include <mejrtd_rtdtestservice.h>

#include <meji_testsubscriptionmanager.h>

#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <mejp_timerservice.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rtdtestservice_test {

// Keeps timeout callbacks without ever running them, so a test decides when delayed delivery
// happens by calling an entry of `timeouts`. Ids are the list size after insertion, so the first
// is 1. Intervals are not kept, and cancelling removes nothing.
struct OneShotTimers : mejp::TimerService {
    std::vector<Callback> timeouts;
    void                  cancel(int, int) override {}
    int setInterval(int, const Callback &, int) override { return -1; }
    int setTimeout(int, const Callback &callback, int) override
    {
        timeouts.push_back(callback);
        return int(timeouts.size());
    }
};

kemd::ManagedDatum fromJson(const char *text)
{
    kemd::ManagedDatum result;
    // A non-fatal check is needed because the fatal gtest assertions return without a value, which
    // does not compile in a function returning one.
    EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&result, text));
    return result;
}

// An environment's end of a test manager: what its callback received, as
// JSON lines "id:value".
struct Environment {
    kyrma::ManagedPtr<mefp::SubscriptionManager> source;
    std::vector<std::string>                     seen;

    Environment(mejrtd::RtdTestService *service, int nodeId)
    : source(service->createSubscriptionManager(nodeId))
    {
        // The handler captures `this`, so an environment must stay at its address while its
        // manager can deliver; the test that ends one early holds it by pointer. Events other than
        // data are ignored.
        source->setEventHandler(
            [this](const mefp::SubscriptionManager::Events &events) {
                for (const meft::SubscriptionEvent &e : events) {
                    if (e.eventType() == meft::SubscriptionEvent::e_DATA) {
                        std::string text;
                        kemd::DatumJsonUtil::encodeToString(&text, e.value());
                        seen.push_back(std::to_string(e.subscriptionId()) +
                                       ":" + text);
                    }
                }
            });
    }

    // With an empty `fields` the tests expect the whole published map; otherwise the named fields.
    void subscribe(std::int64_t id, const char *topic,
                   const std::vector<const char *> &fields)
    {
        meft::SubscriptionIdentity identity;
        identity.subscriptionId = id;
        identity.topic          = topic;
        for (const char *field : fields) {
            identity.fields.emplace_back(field);
        }
        source->subscribe({identity});
    }
};

struct RtdTestServiceTest : ::testing::Test {
    // Declared before the service, which is given its address, and therefore destroyed after it.
    OneShotTimers          timers;
    mejrtd::RtdTestService service{nullptr, nullptr, &timers};
};

TEST_F(RtdTestServiceTest, PublicationsMergePerFieldForLaterSubscriptions)
{
    ASSERT_EQ(0, service.publish("T", fromJson(R"({"a":1})").datum()));
    ASSERT_EQ(0, service.publish("T", fromJson(R"({"b":2})").datum()));
    ASSERT_EQ(0, service.publish("T", fromJson(R"({"a":3})").datum()));
    EXPECT_EQ(2u, service.lastValues().at(std::pmr::string("T")).size());

    Environment environment(&service, 4);
    environment.subscribe(7, "T", {"a", "b"});
    // Subscribing to a topic with stored values queues one timeout, and nothing is delivered until
    // it runs. The three publications leave a=3 and b=2, which arrive as a single event.
    ASSERT_EQ(1u, timers.timeouts.size());
    timers.timeouts[0]();
    EXPECT_EQ(std::vector<std::string>{R"(7:{"a":3,"b":2})"},
              environment.seen);
}

TEST_F(RtdTestServiceTest, PublishReachesLiveManagersInNodeOrder)
{
    std::vector<std::string> order;
    // Node 9 is created before node 2, so the expected order 2, 9 can come only from the
    // registry's ordering by id, not from creation order.
    Environment              high(&service, 9);
    Environment              low(&service, 2);
    high.subscribe(1, "T", {});
    low.subscribe(1, "T", {});
    high.source->setEventHandler(
        [&order](const mefp::SubscriptionManager::Events &events) {
            if (events[0].eventType() == meft::SubscriptionEvent::e_DATA) {
                order.push_back("9");
            }
        });
    low.source->setEventHandler(
        [&order](const mefp::SubscriptionManager::Events &events) {
            if (events[0].eventType() == meft::SubscriptionEvent::e_DATA) {
                order.push_back("2");
            }
        });
    // An empty publication still reaches every manager.
    ASSERT_EQ(0, service.publish("T", fromJson("{}").datum()));
    EXPECT_EQ((std::vector<std::string>{"2", "9"}), order);

    // An array is refused before any manager is called, so the recorded order keeps its two
    // entries.
    EXPECT_NE(0, service.publish("T", fromJson("[1]").datum()));
    EXPECT_EQ(2u, order.size());
}

TEST_F(RtdTestServiceTest, DeadManagersLeaveTheRegistryAtTheNextPublish)
{
    auto gone = std::make_unique<Environment>(&service, 3);
    Environment kept(&service, 5);
    kept.subscribe(1, "T", {});
    // This destroys the only owner of node 3's manager, but its weak entry stays counted until a
    // publish walks the registry: 2 before, 1 after.
    gone.reset();
    EXPECT_EQ(2u, service.numRegistered());
    ASSERT_EQ(0, service.publish("T", fromJson(R"({"x":1})").datum()));
    EXPECT_EQ(1u, service.numRegistered());
    EXPECT_EQ(std::vector<std::string>{R"(1:{"x":1})"}, kept.seen);
}

TEST(RtdTestServiceLifetime, ManagersOutlivingTheServiceStillReadTheStore)
{
    OneShotTimers timers;
    auto service = std::make_unique<mejrtd::RtdTestService>(nullptr, nullptr,
                                                            &timers);
    ASSERT_EQ(0, service->publish("T", fromJson(R"({"a":1})").datum()));
    Environment environment(service.get(), 1);
    // The manager's own share of the store keeps a=1 readable once the service is gone. The test
    // builds the service itself, without the fixture, so that it can destroy it midway.
    service.reset();
    environment.subscribe(4, "T", {"a"});
    ASSERT_EQ(1u, timers.timeouts.size());
    timers.timeouts[0]();
    EXPECT_EQ(std::vector<std::string>{R"(4:{"a":1})"}, environment.seen);
}

}  // namespace rtdtestservice_test
