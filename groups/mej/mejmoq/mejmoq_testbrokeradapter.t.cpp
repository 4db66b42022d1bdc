/*
 * Checks that a test broker adapter takes over the broker options it was made for and gives them
 * back. The tests stand in for subscription tables by asking one manager for handles and comparing
 * these with the adapter's broker. The registry callback yields null, so a handle that tests true
 * can come only from a test broker. The first and last tests give the adapter its own allocator,
 * to count the blocks it leaves.
 */
#include <mejmoq_testbrokeradapter.h>

#include <mejmoq_brokermanager.h>

#include <zukt_blueprint.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using mejmoq::MoqTestBrokerAdapter;

class TestBrokerAdapterTest : public ::testing::Test {
  protected:
    // The callback reads `registryBroker` at call time; no test sets it, so a fallback yields an
    // empty handle.
    TestBrokerAdapterTest()
    : manager([this](const a_moqme::BrokerOptions &) { return registryBroker; }, &allocator)
    , options(&allocator)
    {
        options.setMachineOverride("machine");
        options.setZoneId("zone");
    }

    // Declared before the manager and the options that use it, so it is destroyed after them.
    kyrma::TestAllocator     allocator;        // the manager's and the options'
    kyrma::TestAllocator     adapterAllocator;
    a_moqme::Broker         *registryBroker = nullptr;
    mejmoq::MoqBrokerManager manager;
    a_moqme::BrokerOptions   options;
};

TEST_F(TestBrokerAdapterTest, InstalledForItsOptionsUntilEveryHandleIsGone)
{
    auto adapter = std::make_unique<MoqTestBrokerAdapter>(nullptr, nullptr, &manager, options,
                                                          &adapterAllocator);
    ASSERT_NE(nullptr, adapter->testBroker());
    EXPECT_EQ(options, adapter->options());
    mejp::MoqBrokerHandle table = manager.brokerFor(options);
    EXPECT_EQ(adapter->testBroker().get(), table.get()) << "later requests get the test broker";

    // The same machine but no zone id: one differing part is enough to miss the installed broker.
    a_moqme::BrokerOptions other(&allocator);
    other.setMachineOverride("machine");
    EXPECT_FALSE(manager.brokerFor(other)) << "other options are not touched";

    adapter->dispose();
    EXPECT_EQ(nullptr, adapter->testBroker());
    adapter->dispose();  // once
    EXPECT_EQ(table.get(), manager.brokerFor(options).get())
        << "a table's handle keeps the test broker installed";
    table.reset();
    EXPECT_FALSE(manager.brokerFor(options)) << "then the options fall back to the registry";
    // The adapter keeps its copy of the options after `dispose`, so blocks are counted only once
    // it is destroyed.
    adapter.reset();
    EXPECT_EQ(0, adapterAllocator.numBlocksInUse());
}

TEST_F(TestBrokerAdapterTest, ASecondBrokerTakesThePlaceForLaterTablesOnly)
{
    MoqTestBrokerAdapter  first(nullptr, nullptr, &manager, options, &allocator);
    mejp::MoqBrokerHandle before = manager.brokerFor(options);
    MoqTestBrokerAdapter  second(nullptr, nullptr, &manager, options, &allocator);
    EXPECT_EQ(second.testBroker().get(), manager.brokerFor(options).get());
    EXPECT_EQ(first.testBroker().get(), before.get()) << "an earlier table keeps the first";
}

TEST_F(TestBrokerAdapterTest, WithoutAServiceNothingIsInstalledAndTheClassHasNoMember)
{
    {
        MoqTestBrokerAdapter adapter(nullptr, nullptr, nullptr, options, &adapterAllocator);
        EXPECT_NE(nullptr, adapter.testBroker());
        EXPECT_FALSE(manager.brokerFor(options));
    }
    EXPECT_EQ(0, adapterAllocator.numBlocksInUse()) << "destruction without dispose releases all";

    zukt::Blueprint blueprint;
    MoqTestBrokerAdapter::registerScriptMethods(&blueprint);
    EXPECT_EQ("MoqTestBroker", blueprint.name());
    EXPECT_TRUE(blueprint.entries().empty());
}

}  // close unnamed namespace
