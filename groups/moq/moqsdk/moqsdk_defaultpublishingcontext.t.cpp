#include <moqsdk_defaultpublishingcontext.h>

#include <moqsdk_sdkutil.h>
#include <moqsdk_testutil.h>

#include <moqmsg_headerutil.h>
#include <moqmsg_messagereader.h>

#include <kemt_date.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace moqsdk_defaultpublishingcontext_test {
namespace {

using moqsdk::DefaultPublishingContext;
using moqsdk::Model;
using moqsdk::RecapParameters;

struct DefaultPublishingContextTest : ::testing::Test {
    kivl_TestObserver                        observer;
    kivl_LoggerManager                       logging{&observer, levels()};
    kuwb::PooledBlobBufferFactory            factory{8192};
    moqit::RecordPool<moqit::SubscriberData> dataPool;
    moqsdk::TestSubscriber                   subscriber{"S"};
    moqsdk::TestClock                        clock;
    std::shared_ptr<Model>                   model;

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_INFO, kivl_Severity::e_INFO, 0, 0);
        return c;
    }

    void SetUp() override
    {
        ++moqsdk::SdkUtil::warningSuppressionCount;
        moqsdk::ModelParameters p;
        p.modelId           = 3;
        p.descriptor.name   = moxu::Symbol("m");
        p.fields            = {"price", "name"};
        p.groups            = {"g"};
        p.blobBufferFactory = &factory;
        p.messageVersion    = 1;
        p.dataPool          = &dataPool;
        p.clock             = clock.modelClock();
        model               = std::make_shared<Model>(std::move(p));
        model->setSubscriber(&subscriber);
    }

    void TearDown() override
    {
        model->setStopped();
        model.reset();
        --moqsdk::SdkUtil::warningSuppressionCount;
    }

    int count(const std::string &text) const
    {
        int n = 0;
        for (const std::string &m : observer.messages()) {
            n += m.find(text) != std::string::npos;
        }
        return n;
    }
};

std::string printed(const kuwb::Blob &blob)
{
    std::ostringstream s;
    moqmsg::HeaderUtil::printMessage(s, blob, 2);
    return s.str();
}

TEST_F(DefaultPublishingContextTest, UpdateCarriesRecordsValuesAndMarkers)
{
    {
        DefaultPublishingContext context(model);
        EXPECT_FALSE(context.isRecap());
        EXPECT_EQ(0, context.estimatedSize());   // not started
        const int price = context.fieldIndex("price");
        const int name  = context.fieldIndex("name");
        EXPECT_EQ(-1, context.fieldIndex("unknown"));
        EXPECT_GE(price, 0);
        EXPECT_GE(name, 0);
        context.setGroup(1);
        EXPECT_EQ(0, context.addRecord(std::string_view("IBM")));
        context.setDouble(price, 123.5);
        context.setString(name, "International");
        context.addMarker("marker", moqat::KeyValueDataProperty(std::int64_t(77)));
        EXPECT_GT(context.estimatedSize(), 0);
        EXPECT_EQ(0u, context.sequenceId());
    }
    const auto updates = subscriber.updates();
    ASSERT_EQ(1u, updates.size());
    moqmsg::MessageReader reader(updates[0].message);
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(1u, reader.updateHeader().sequenceId);
    EXPECT_GT(reader.commonHeader().optionsLength, 0);
    const std::string text = printed(updates[0].message);
    EXPECT_NE(std::string::npos, text.find("IBM")) << text;
    EXPECT_NE(std::string::npos, text.find("123.5")) << text;
    EXPECT_NE(std::string::npos, text.find("International")) << text;
    EXPECT_NE(std::string::npos, text.find("marker")) << text;
}

TEST_F(DefaultPublishingContextTest, PublishSendsEachMessageAndDestructionOnlyAnOpenOne)
{
    {
        DefaultPublishingContext context(model);
        const int price = context.fieldIndex("price");
        context.addRecord(std::int32_t(1));
        context.setInt(price, 1);
        context.publish();
        context.addRecord(std::int64_t(2));
        context.setInt(price, 2);
        context.publish();
        context.publish();   // nothing open: nothing sent
    }
    EXPECT_EQ(2, subscriber.numUpdates());
    {
        DefaultPublishingContext unused(model);   // wrote nothing
    }
    {
        DefaultPublishingContext context(model);
        context.fieldIndex("price");   // starts, but nothing in the message
    }
    EXPECT_EQ(2, subscriber.numUpdates());
    EXPECT_EQ(2u, model->sequenceId());
}

TEST_F(DefaultPublishingContextTest, ValuesBeforeAnyRecordWriteNothing)
{
    {
        DefaultPublishingContext context(model);
        const int price = context.fieldIndex("price");
        context.setInt(price, 5);
        context.setNull(price);
        context.setDate(price, kemt::Date(2024, 1, 2));
    }
    EXPECT_EQ(0, subscriber.numUpdates());
}

TEST_F(DefaultPublishingContextTest, DeletesAndDeleteAllAreSent)
{
    {
        DefaultPublishingContext context(model);
        context.deleteRecord(std::string_view("gone"));
        context.deleteRecord(std::int32_t(4));
        context.deleteRecord(std::int64_t(5));
    }
    {
        DefaultPublishingContext context(model);
        context.deleteAllRecords();
    }
    const auto updates = subscriber.updates();
    ASSERT_EQ(2u, updates.size());
    EXPECT_NE(std::string::npos, printed(updates[0].message).find("gone"));
    EXPECT_TRUE(moqmsg::MessageReader(updates[1].message).deleteAll());
}

TEST_F(DefaultPublishingContextTest, StoppedModelDropsWritesSilently)
{
    model->setStopped();
    {
        DefaultPublishingContext context(model);
        EXPECT_EQ(-1, context.fieldIndex("price"));
        EXPECT_EQ(0, context.addRecord(std::string_view("x")));
        context.publish();
    }
    EXPECT_EQ(0, subscriber.numUpdates());
}

TEST_F(DefaultPublishingContextTest, RecapFromZeroToOpenEndCoversOneToThePreparedSequence)
{
    for (int i = 0; i < 3; ++i) {
        DefaultPublishingContext context(model);
        context.addRecord(std::int32_t(i));
        context.setInt(context.fieldIndex("price"), i);
    }
    ASSERT_TRUE(model->addRecapRequest(11));
    {
        DefaultPublishingContext recap(RecapParameters{0, Model::k_OPEN_END, 11}, model);
        EXPECT_TRUE(recap.isValid());
        EXPECT_TRUE(recap.isRecap());
        DefaultPublishingContext later(model);   // an update after preparation
        later.addRecord(std::int32_t(9));
        later.setInt(later.fieldIndex("price"), 9);
        later.publish();
        recap.addRecord(std::int32_t(1));
        recap.setInt(recap.fieldIndex("price"), 1);
    }
    const auto recaps = subscriber.recaps();
    ASSERT_EQ(1u, recaps.size());
    const moqmsg::RecapHeader header = moqmsg::MessageReader(recaps[0].message).recapHeader();
    EXPECT_EQ(1u, header.beginSequenceId);
    EXPECT_EQ(3u, header.endSequenceId);
    EXPECT_TRUE(header.final);
    EXPECT_EQ(11u, header.requestId);
    EXPECT_EQ(11u, recaps[0].recapRequestId);
    EXPECT_FALSE(model->hasRecapRequest(11));
}

TEST_F(DefaultPublishingContextTest, UnwrittenRecapStillSendsAFinalEmptyPart)
{
    ASSERT_TRUE(model->addRecapRequest(12));
    {
        DefaultPublishingContext recap(RecapParameters{0, Model::k_OPEN_END, 12}, model);
    }
    ASSERT_EQ(1, subscriber.numRecaps());
    EXPECT_TRUE(moqmsg::MessageReader(subscriber.recaps()[0].message).recapHeader().final);
    EXPECT_EQ(1, count("[MOQ_SDK_WARNING] [RECAP_CONTEXT_UNUSED]"));
}

TEST_F(DefaultPublishingContextTest, PublishedRecapPartIsFollowedByAnEmptyFinalPart)
{
    ASSERT_TRUE(model->addRecapRequest(13));
    {
        DefaultPublishingContext recap(RecapParameters{4, 8, 13}, model);
        recap.addRecord(std::int32_t(1));
        recap.setInt(recap.fieldIndex("price"), 1);
        recap.publish();
        EXPECT_EQ(4u, recap.beginSeqId());
        EXPECT_EQ(8u, recap.endSeqId());
        recap.setSequenceRange(1, 2);   // finished: ignored
        EXPECT_EQ(4u, recap.beginSeqId());
    }
    const auto recaps = subscriber.recaps();
    ASSERT_EQ(2u, recaps.size());
    const auto first  = moqmsg::MessageReader(recaps[0].message).recapHeader();
    const auto second = moqmsg::MessageReader(recaps[1].message).recapHeader();
    EXPECT_FALSE(first.final);
    EXPECT_EQ(4u, first.beginSequenceId);
    EXPECT_EQ(8u, first.endSequenceId);
    EXPECT_TRUE(second.final);
    EXPECT_EQ(0, count("RECAP_CONTEXT_UNUSED"));
}

TEST_F(DefaultPublishingContextTest, RecapForAnUnknownRequestSendsNothing)
{
    {
        DefaultPublishingContext recap(RecapParameters{0, Model::k_OPEN_END, 99}, model);
        EXPECT_FALSE(recap.isValid());
        recap.addRecord(std::int32_t(1));
    }
    EXPECT_EQ(0, subscriber.numRecaps());
}

TEST_F(DefaultPublishingContextTest, RecapOfAStoppedModelWarns)
{
    ASSERT_TRUE(model->addRecapRequest(14));
    {
        DefaultPublishingContext recap(RecapParameters{0, Model::k_OPEN_END, 14}, model);
        model->setStopped();
        recap.addRecord(std::int32_t(1));
    }
    EXPECT_EQ(0, subscriber.numRecaps());
    EXPECT_EQ(1, count("Recap being published for a stopped model"));
}

TEST_F(DefaultPublishingContextTest, SetSequenceRangeReachesTheRecapHeader)
{
    ASSERT_TRUE(model->addRecapRequest(15));
    {
        DefaultPublishingContext recap(RecapParameters{0, Model::k_OPEN_END, 15}, model);
        recap.addRecord(std::int32_t(1));
        recap.setSequenceRange(5, 6);
        EXPECT_EQ(5u, recap.beginSeqId());
    }
    const auto header = moqmsg::MessageReader(subscriber.recaps()[0].message).recapHeader();
    EXPECT_EQ(5u, header.beginSequenceId);
    EXPECT_EQ(6u, header.endSequenceId);
}

TEST_F(DefaultPublishingContextTest, UnlockedWritingLetsContextsOverlapOnOneThread)
{
    moqsdk::PublisherSettings settings;
    settings.unlockedWriting = true;
    moqsdk::ModelParameters p;
    p.modelId           = 4;
    p.descriptor.name   = moxu::Symbol("u");
    p.fields            = {"price"};
    p.blobBufferFactory = &factory;
    p.dataPool          = &dataPool;
    p.settings          = settings;
    p.clock             = clock.modelClock();
    auto unlocked       = std::make_shared<Model>(std::move(p));
    unlocked->setSubscriber(&subscriber);
    {
        // With the update lock held from the first write, the second
        // context would wait for the first forever.
        DefaultPublishingContext first(unlocked);
        first.addRecord(std::int32_t(1));
        first.setInt(first.fieldIndex("price"), 1);
        DefaultPublishingContext second(unlocked);
        second.addRecord(std::int32_t(2));
        second.setInt(second.fieldIndex("price"), 2);
    }
    const auto updates = subscriber.updates();
    ASSERT_EQ(2u, updates.size());
    EXPECT_EQ(1u, moqmsg::MessageReader(updates[0].message).updateHeader().sequenceId);
    EXPECT_EQ(2u, moqmsg::MessageReader(updates[1].message).updateHeader().sequenceId);
    unlocked->setStopped();
}

std::vector<std::string> g_violations;

void recordViolation(const char *text, const char *, int)
{
    g_violations.push_back(text);
}

TEST_F(DefaultPublishingContextTest, NullModelIsAContractViolation)
{
    g_violations.clear();
    const auto previous = kyrs::Assert::setViolationHandler(&recordViolation);
    {
        DefaultPublishingContext context(nullptr);
        context.addRecord(std::string_view("x"));
        context.publish();
    }
    kyrs::Assert::setViolationHandler(previous);
    EXPECT_EQ(std::vector<std::string>{"d_model_p"}, g_violations);
}

}  // namespace
}  // namespace moqsdk_defaultpublishingcontext_test
