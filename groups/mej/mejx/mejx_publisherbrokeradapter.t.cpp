/*
 * Tests the broker adapter and the observer factory in three steps: forwarding against a broker
 * that logs its calls, installation against the real registry, and publishing with a real model
 * and table. The last test follows one row from table to subscriber, first through a live observer
 * and then through a recap.
 */
#include <mejx_publisherbrokeradapter.h>

#include <a_moqme_broker.h>
#include <a_moqme_tablesubscriptionmanager.h>

#include <moqmsg_headers.h>
#include <moqmsg_headerutil.h>
#include <moqsdk_model.h>
#include <moqsdk_modelnamemanager.h>
#include <moqsdk_sdkutil.h>
#include <moqsdk_testutil.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_columntype.h>

#include <kemd_datum.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mejx_publisherbrokeradapter_test {
namespace {

typedef std::vector<std::string> Lines;

// Logs each forwarded call as a line of text, so a test can compare both the arguments and the
// order in one assertion.
class RecordingBroker : public a_moqme::Broker {
  public:
    void registerPublisher(const std::string                        &name,
                           std::shared_ptr<moqsdk::PublisherWrapper> publisher,
                           const moqsdk::PublisherSettings          &options) override
    {
        // An unset priority is logged as -1. With priority 4 and a publisher the line reads
        // "register app.a 4 with".
        calls.push_back("register " + name + " " + std::to_string(options.priority.value_or(-1))
                        + (publisher ? " with" : " without"));
    }
    void unregisterPublisher(const std::string &name,
                             std::shared_ptr<moqsdk::PublisherWrapper>) override
    {
        calls.push_back("unregister " + name);
    }
    void unregisterModel(const std::string &name) override { calls.push_back("remove " + name); }
    a_moqme::TableSubscriptionManager *tableSubscriptionManager() override { return nullptr; }
    moqsdk::ModelNameManager *modelNameManager() override
    {
        calls.push_back("manager");
        // Null on purpose for `forciblyStopModel`: the logged "manager" shows that the adapter
        // asked, and the test passes only if it then copes with getting nothing.
        return nullptr;
    }
    Lines calls;
};

TEST(PublisherBrokerAdapterTest, SeamCallsReachTheBroker)
{
    RecordingBroker               broker;
    mejx::PublisherBrokerAdapter  adapter(&broker);
    auto                          wrapper = std::make_shared<moqsdk::TestPublisher>();
    moqsdk::PublisherSettings     settings;
    settings.priority = 4;
    adapter.registerPublisher("app.a", wrapper, settings);
    adapter.unregisterPublisher("app.a", wrapper);
    adapter.removeName("app.b");
    adapter.forciblyStopModel(moqit::ModelDescriptor(), true);
    EXPECT_EQ(Lines({"register app.a 4 with", "unregister app.a", "remove app.b", "manager"}),
              broker.calls);
}

TEST(PublisherBrokerAdapterTest, InstallPointsTheSeamsAtTheRegistryAndTheObservers)
{
    mejx::PublisherBrokerAdapter::install();
    a_moqme::BrokerOptions options;
    options.setMachineOverride("adapter-test");
    // The seam returns the interface type, so the cast also proves that the provider handed out
    // this adapter class.
    auto *broker = dynamic_cast<mejx::PublisherBrokerAdapter *>(mejx::PublisherSeams::broker(options));
    ASSERT_NE(nullptr, broker);
    EXPECT_EQ(a_moqme::BrokerUtil::getOrCreateBroker(options), broker->broker());
    EXPECT_EQ(broker, mejx::PublisherSeams::broker(options)) << "one adapter per broker";
    EXPECT_NE(nullptr, dynamic_cast<mejx::PublishingObserverFactory *>(
                           mejx::PublisherSeams::observerFactory()));
    // The seams are process-wide state; resetting them keeps later tests in the same process from
    // picking up this provider and factory.
    mejx::PublisherSeams::setBrokerProvider(nullptr);
    mejx::PublisherSeams::setObserverFactory(nullptr);
}

TEST(PublishingObserverFactoryTest, ObserversPublishAndARecapFinishes)
{
    ++moqsdk::SdkUtil::warningSuppressionCount;
    // The model is given plain pointers to the buffers and the pool, so these locals are declared
    // before it and are destroyed after it.
    kuwb::PooledBlobBufferFactory            buffers(8192);
    moqit::RecordPool<moqit::SubscriberData> pool;
    moqsdk::TestSubscriber                   subscriber("S");
    moqsdk::TestClock                        clock;
    moqsdk::ModelParameters                  p;
    p.modelId           = 3;
    p.descriptor.name   = moxu::Symbol("app.t");
    p.fields            = {"px"};
    p.blobBufferFactory = &buffers;
    p.messageVersion    = 1;
    p.dataPool          = &pool;
    p.clock             = clock.modelClock();
    auto model          = std::make_shared<moqsdk::Model>(std::move(p));
    model->setSubscriber(&subscriber);

    auto table = std::make_shared<tukb::BasicTable>();
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("px", tukp::ColumnType::e_ANY)};
    // Two columns and one row, in which `id` is 1 and `px` is still unset when the live observer
    // is created.
    table->insertCols(0, columns, 2);
    table->appendRows(1);
    table->setValue(0, 0, kemd::Datum::createInteger(1));

    mejx::PublishingObserverFactory factory;
    auto live = factory.createLive(table, model, "id", {{5, "px"}}, &buffers, nullptr);
    ASSERT_TRUE(live);
    EXPECT_FALSE(live->isFinished());
    // The row that already exists is published while the observer is being created, before any
    // change to the table. Setting `px` to 9 then brings the count from 1 to 2.
    EXPECT_EQ(1u, subscriber.updates().size());
    table->setValue(0, 1, kemd::Datum::createInteger(9));
    EXPECT_EQ(2u, subscriber.updates().size());

    // The model has to know request 8 before the recap is created, and `range.requestId` carries
    // the same number.
    ASSERT_TRUE(model->addRecapRequest(8));
    mejx::PublisherRecapRange range;
    range.requestId = 8;
    // The callback returns false from the start, yet the recap of this single row must still
    // complete. It does so inside `createRecap`, as the check right after it shows.
    auto recap = factory.createRecap(table, model, range, [] { return false; }, "id",
                                     {{5, "px"}}, &buffers, nullptr);
    EXPECT_TRUE(recap->isFinished());
    // Stops the test if there is no recap, because the header is read from element 0 below.
    ASSERT_EQ(1u, subscriber.recaps().size());
    moqmsg::RecapHeader header;
    ASSERT_EQ(0, moqmsg::HeaderUtil::loadRecapHeader(&header, subscriber.recaps()[0].message));
    // The one recap message must also be marked as the last, so a subscriber knows that nothing
    // more follows for this request.
    EXPECT_TRUE(header.final);
    // Both observers are released while the table and the model still exist, and before the model
    // is stopped.
    live.reset();
    recap.reset();
    model->setStopped();
    --moqsdk::SdkUtil::warningSuppressionCount;
}

}  // namespace
}  // namespace mejx_publisherbrokeradapter_test
