#include <mejmoq_testbroker.h>

#include <mejmoq_brokermanager.h>

#include <tukb_indexedtable.h>
#include <tukx_slottabletransformer.h>

#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>
#include <moxu_symbol.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using mejmoq::MoqTestBroker;
using mejmoq::MoqTestModel;

class TestBrokerTest : public ::testing::Test {
  protected:
    TestBrokerTest() : prices(&allocator), quotes(&allocator)
    {
        prices.name = moxu::Symbol("prices");
        quotes.name = moxu::Symbol("quotes");
    }

    std::shared_ptr<MoqTestModel> makeModel(const moqit::ModelDescriptor &descriptor)
    {
        return std::make_shared<MoqTestModel>(descriptor, std::vector<std::string>{"bid"},
                                              &allocator);
    }

    int subscribe(MoqTestBroker *broker, tukx::SlotTableTransformer *slot,
                  const moqit::ModelDescriptor &descriptor,
                  const a_moqme::TableSubscriptionManager::Names &names = {"Bid"})
    {
        return broker->tableSubscriptionManager()->subscribe(slot, descriptor, {"bid"}, names,
                                                             true, false, {}, {});
    }

    kyrma::TestAllocator   allocator;
    moqit::ModelDescriptor prices;
    moqit::ModelDescriptor quotes;
};

TEST_F(TestBrokerTest, BrokerSlotsYieldItselfNoModelNameManagerAndIgnorePublishers)
{
    MoqTestBroker broker(&allocator);
    EXPECT_EQ(static_cast<a_moqme::TableSubscriptionManager *>(&broker),
              broker.tableSubscriptionManager());
    EXPECT_EQ(nullptr, broker.modelNameManager());
    broker.registerPublisher("prices", nullptr, moqsdk::PublisherSettings());
    broker.unregisterPublisher("prices", nullptr);
    broker.unregisterModel(std::string("prices"));
    broker.stop();
}

TEST_F(TestBrokerTest, SubscribeChecksLengthsThenDuplicatesThenTheModel)
{
    MoqTestBroker broker(&allocator);
    tukx::SlotTableTransformer slot(&allocator);
    EXPECT_EQ(-3, subscribe(&broker, &slot, prices));
    EXPECT_EQ(nullptr, broker.subscribedModel(&slot));
    const auto model = makeModel(prices);
    broker.registerModel(model);
    EXPECT_EQ(-1, subscribe(&broker, &slot, prices, {"Bid", "Extra"}));
    EXPECT_EQ(0, subscribe(&broker, &slot, prices));
    EXPECT_EQ(model.get(), broker.subscribedModel(&slot));
    EXPECT_EQ(1, model->subscriptionCount());
    EXPECT_EQ(-1, subscribe(&broker, &slot, prices, {"Bid", "Extra"}));
    EXPECT_EQ(-2, subscribe(&broker, &slot, prices));
    EXPECT_EQ(0, broker.unsubscribe(&slot));
    EXPECT_EQ(0, model->subscriptionCount());
    EXPECT_EQ(-1, broker.unsubscribe(&slot));
}

TEST_F(TestBrokerTest, ResubscribeChecksSubscriptionThenModelThenLengths)
{
    MoqTestBroker broker(&allocator);
    tukb::IndexedTable table(tukp::ColumnId("key", &allocator), &allocator);
    a_moqme::TableSubscriptionManager *manager = broker.tableSubscriptionManager();
    const auto first  = makeModel(prices);
    const auto second = makeModel(quotes);
    broker.registerModel(first);
    broker.registerModel(second);
    EXPECT_EQ(-1, manager->resubscribe(&table, prices, {"bid"}, {"Bid", "x"}, true, false));
    ASSERT_EQ(0, manager->subscribe(&table, prices, {"bid"}, {"Bid"}, true, false, {}, {}));
    moqit::ModelDescriptor none(&allocator);
    none.name = moxu::Symbol("none");
    EXPECT_EQ(-2, manager->resubscribe(&table, none, {"bid"}, {"Bid", "x"}, true, false));
    EXPECT_EQ(-3, manager->resubscribe(&table, prices, {"bid"}, {"Bid", "x"}, true, false));

    // The same model: changed in place.
    EXPECT_EQ(0, manager->resubscribe(&table, prices, {"bid"}, {"Price"}, true, false));
    EXPECT_EQ("Price", table.columnInfo(1).name);
    EXPECT_EQ(1, first->subscriptionCount());

    // Another model: the table moves.
    EXPECT_EQ(0, manager->resubscribe(&table, quotes, {"bid"}, {"Bid"}, true, false));
    EXPECT_EQ(second.get(), broker.subscribedModel(&table));
    EXPECT_EQ(0, first->subscriptionCount());
    EXPECT_EQ(1, second->subscriptionCount());
    EXPECT_EQ(0, manager->unsubscribe(&table));
    EXPECT_EQ(-1, manager->unsubscribe(&table));
}

TEST_F(TestBrokerTest, ASubscribedTableKeepsItsModelAfterTheModelIsReplacedOrRemoved)
{
    MoqTestBroker broker(&allocator);
    const auto old = makeModel(prices);
    broker.registerModel(old);
    tukx::SlotTableTransformer before(&allocator), after(&allocator), late(&allocator);
    ASSERT_EQ(0, subscribe(&broker, &before, prices));
    const auto replacement = makeModel(prices);
    broker.registerModel(replacement);
    ASSERT_EQ(0, subscribe(&broker, &after, prices));
    EXPECT_EQ(old.get(), broker.subscribedModel(&before));
    EXPECT_EQ(replacement.get(), broker.subscribedModel(&after));

    broker.unregisterModel(prices);
    EXPECT_EQ(-3, subscribe(&broker, &late, prices));
    EXPECT_EQ(0, broker.unsubscribe(&after));
    EXPECT_EQ(0, replacement->subscriptionCount());
}

// A slot table fed through the broker shows what the model publishes.
TEST_F(TestBrokerTest, APublishedRecordReachesATableSubscribedThroughTheBroker)
{
    MoqTestBroker broker(&allocator);
    const auto model = makeModel(prices);
    broker.registerModel(model);
    tukx::SlotTableTransformer slot(&allocator);
    ASSERT_EQ(0, subscribe(&broker, &slot, prices));
    model->connect();
    kemd::DatumMapOwningKeysBuilder builder(0, 0, &allocator);
    builder.pushBack("bid", kemd::Datum::createInteger(42));
    const kemd::Datum values = builder.commit();
    model->publish(kemd::Datum::createInteger(1), values);
    kemd::Datum::destroy(values, &allocator);
    ASSERT_EQ(1, slot.numRows());
    kemd::ManagedDatum cell;
    slot.getValue(&cell, 0, slot.columnIndex("Bid"));
    EXPECT_EQ(42, cell.datum().theInteger());
    EXPECT_EQ(0, broker.unsubscribe(&slot));
    EXPECT_EQ(0, slot.numRows());   // detached
}

// Installed in a broker manager, the test broker serves the handles given
// for its options afterwards; handles given before keep their broker.
TEST_F(TestBrokerTest, InstalledInTheBrokerManagerItServesTablesOfItsOptions)
{
    a_moqme::Broker *registryBroker = nullptr;
    mejmoq::MoqBrokerManager manager(
        [&](const a_moqme::BrokerOptions &) { return registryBroker; }, &allocator);
    a_moqme::BrokerOptions options;
    options.setMachineOverride("machine");

    const auto broker = std::make_shared<MoqTestBroker>(&allocator);
    const auto model  = makeModel(prices);
    broker->registerModel(model);
    {
        mejp::MoqBrokerHandle installed = manager.setBroker(options, broker);
        mejp::MoqBrokerHandle handle    = manager.brokerFor(options);
        ASSERT_EQ(broker.get(), handle.get());
        tukx::SlotTableTransformer slot(&allocator);
        ASSERT_EQ(0, handle->tableSubscriptionManager()->subscribe(&slot, prices, {"bid"},
                                                                   {"Bid"}, true, true, {}, {}));
        kemd::DatumMapOwningKeysBuilder builder(0, 0, &allocator);
        builder.pushBack("bid", kemd::Datum::createInteger(5));
        const kemd::Datum values = builder.commit();
        model->publish(kemd::Datum::createInteger(1), values);
        kemd::Datum::destroy(values, &allocator);
        EXPECT_EQ(0, slot.numRows());   // not connected yet
        model->connect();
        EXPECT_EQ(1, slot.numRows());   // the recap
        EXPECT_EQ(0, handle->tableSubscriptionManager()->unsubscribe(&slot));
    }
    // Every handle released: the options fall back to the registry.
    EXPECT_FALSE(manager.brokerFor(options));
}

}  // close unnamed namespace
