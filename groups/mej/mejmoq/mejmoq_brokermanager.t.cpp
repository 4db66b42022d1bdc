#include <mejmoq_brokermanager.h>

#include <a_moqme_broker.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

// A broker that only counts its own destruction.
class FakeBroker : public a_moqme::Broker {
  public:
    explicit FakeBroker(int *destroyed = nullptr) : d_destroyed_p(destroyed) {}
    ~FakeBroker() override
    {
        if (d_destroyed_p) {
            ++*d_destroyed_p;
        }
    }
    void registerPublisher(const std::string &,
                           std::shared_ptr<moqsdk::PublisherWrapper>,
                           const moqsdk::PublisherSettings &) override
    {
    }
    void unregisterModel(const std::string &) override {}
    a_moqme::TableSubscriptionManager *tableSubscriptionManager() override
    {
        return nullptr;
    }
    moqsdk::ModelNameManager *modelNameManager() override { return nullptr; }

  private:
    int *d_destroyed_p;
};

a_moqme::BrokerOptions options(const char *machine, const char *zone)
{
    a_moqme::BrokerOptions o;
    o.setMachineOverride(machine);
    o.setZoneId(zone);
    return o;
}

// A registry of fake brokers, one per options value, counting requests.
class BrokerManagerTest : public ::testing::Test {
  protected:
    BrokerManagerTest()
    : d_manager([this](const a_moqme::BrokerOptions &o) -> a_moqme::Broker * {
        ++d_requests;
        if (d_refuse) {
            return nullptr;
        }
        std::unique_ptr<FakeBroker> &slot =
            d_registry[std::string(o.machineOverride()) + "|"
                       + std::string(o.zoneId())];
        if (!slot) {
            slot = std::make_unique<FakeBroker>();
        }
        return slot.get();
    })
    {
    }

    std::map<std::string, std::unique_ptr<FakeBroker>> d_registry;
    int                                                d_requests = 0;
    bool                                               d_refuse   = false;
    mejmoq::MoqBrokerManager                           d_manager;
};

TEST_F(BrokerManagerTest, EqualOptionsShareOneAdapterAndDifferentZonesDoNot)
{
    mejp::MoqBrokerHandle a = d_manager.brokerFor(options("m", "z1"));
    mejp::MoqBrokerHandle b = d_manager.brokerFor(options("m", "z1"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(1, d_requests) << "the second request is served by the cache";
    EXPECT_EQ(1u, d_manager.numEntries());

    mejp::MoqBrokerHandle c = d_manager.brokerFor(options("m", "z2"));
    EXPECT_NE(a.get(), c.get());
    EXPECT_EQ(2u, d_manager.numEntries());
    // Texts that concatenate alike are still different options.
    mejp::MoqBrokerHandle d = d_manager.brokerFor(options("mz", "1"));
    EXPECT_NE(a.get(), d.get());
    EXPECT_EQ(3u, d_manager.numEntries());
}

TEST_F(BrokerManagerTest, TheEntryLivesAsLongAsSomeHandle)
{
    mejp::MoqBrokerHandle a = d_manager.brokerFor(options("", "z"));
    mejp::MoqBrokerHandle b = d_manager.brokerFor(options("", "z"));
    a.reset();
    EXPECT_EQ(1u, d_manager.numEntries());
    b.reset();
    EXPECT_EQ(0u, d_manager.numEntries());
    mejp::MoqBrokerHandle c = d_manager.brokerFor(options("", "z"));
    EXPECT_TRUE(c);
    EXPECT_EQ(2, d_requests) << "a new adapter asks the registry again";
}

TEST_F(BrokerManagerTest, NoBrokerFromTheRegistryGivesAnEmptyHandleAndNoEntry)
{
    d_refuse = true;
    mejp::MoqBrokerHandle a = d_manager.brokerFor(options("m", ""));
    EXPECT_FALSE(a);
    EXPECT_EQ(0u, d_manager.numEntries());
    d_refuse = false;
    EXPECT_TRUE(d_manager.brokerFor(options("m", "")));
}

TEST_F(BrokerManagerTest, SetBrokerServesLaterRequestsAndOldHandlesKeepTheirs)
{
    const a_moqme::BrokerOptions o = options("m", "z");
    mejp::MoqBrokerHandle        before = d_manager.brokerFor(o);
    a_moqme::Broker             *registry = before.get();

    int  destroyed = 0;
    auto test      = std::make_shared<FakeBroker>(&destroyed);
    mejp::MoqBrokerHandle installed = d_manager.setBroker(o, test);
    EXPECT_EQ(test.get(), installed.get());
    EXPECT_EQ(test.get(), d_manager.brokerFor(o).get());
    EXPECT_EQ(registry, before.get());

    // The detached adapter's last handle leaves the new entry alone.
    before.reset();
    EXPECT_EQ(1u, d_manager.numEntries());
    EXPECT_EQ(test.get(), d_manager.brokerFor(o).get());

    // The adapter keeps the test broker alive while its handles exist.
    test.reset();
    EXPECT_EQ(0, destroyed);
    installed.reset();
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0u, d_manager.numEntries());
    EXPECT_EQ(registry, d_manager.brokerFor(o).get())
        << "with the substitute gone, the registry serves again";
}

TEST_F(BrokerManagerTest, SetBrokerWithoutEntryInsertsOne)
{
    const a_moqme::BrokerOptions o    = options("", "");
    auto                         test = std::make_shared<FakeBroker>();
    mejp::MoqBrokerHandle        h    = d_manager.setBroker(o, test);
    EXPECT_EQ(1u, d_manager.numEntries());
    EXPECT_EQ(0, d_requests);
    mejp::MoqBrokerHandle again = d_manager.brokerFor(o);
    EXPECT_EQ(test.get(), again.get());
    h.reset();
    again.reset();
    EXPECT_EQ(0u, d_manager.numEntries());
    EXPECT_NE(test.get(), d_manager.brokerFor(o).get());
    EXPECT_EQ(1, d_requests);
}

TEST_F(BrokerManagerTest, ClearEmptiesTheCacheAndKeepsGivenBrokersForTheirHandles)
{
    int  destroyed = 0;
    auto test      = std::make_shared<FakeBroker>(&destroyed);
    mejp::MoqBrokerHandle given    = d_manager.setBroker(options("t", ""), test);
    mejp::MoqBrokerHandle registry = d_manager.brokerFor(options("r", ""));
    test.reset();

    d_manager.clear();
    EXPECT_EQ(0u, d_manager.numEntries());
    EXPECT_EQ(0, destroyed) << "a live handle still points at the broker";
    ASSERT_TRUE(given);
    EXPECT_EQ(nullptr, given->tableSubscriptionManager());

    // New entries after clear, as on a new manager.
    mejp::MoqBrokerHandle fresh = d_manager.brokerFor(options("r", ""));
    EXPECT_EQ(registry.get(), fresh.get()) << "the registry keeps its broker";
    EXPECT_EQ(1u, d_manager.numEntries());

    // Releasing handles of detached adapters leaves the cache alone.
    registry.reset();
    given.reset();
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(1u, d_manager.numEntries());
}

TEST(BrokerManagerHandles, HandlesMayOutliveTheManager)
{
    int                   destroyed = 0;
    mejp::MoqBrokerHandle kept;
    {
        mejmoq::MoqBrokerManager manager(
            [](const a_moqme::BrokerOptions &) { return nullptr; });
        kept = manager.setBroker(options("", ""),
                                 std::make_shared<FakeBroker>(&destroyed));
    }
    EXPECT_EQ(0, destroyed);
    kept.reset();
    EXPECT_EQ(1, destroyed);
}

TEST(BrokerManagerRegistry, TheDefaultSourceIsTheProcessRegistry)
{
    mejmoq::MoqBrokerManager manager;
    a_moqme::BrokerOptions   o = options("", "mejmoq-test");
    mejp::MoqBrokerHandle    h = manager.brokerFor(o);
    EXPECT_EQ(a_moqme::BrokerUtil::getOrCreateBroker(o), h.get());
    manager.clear();
}

}  // namespace
