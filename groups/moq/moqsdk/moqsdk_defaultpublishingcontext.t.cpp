/*
 * Publishes updates and recaps through contexts of a live model and checks the messages that reach
 * a subscriber. Most tests write inside an inner block, because the context's destructor is what
 * sends the open message, and read the subscriber after that block. Recap tests first register a
 * request with the model, then name its id when they create the context. The random test writes
 * the same steps to a fresh message writer and compares bytes, and the thread test checks field
 * ids while the field list changes. The fixture's model, factory, data pool and clock are shared
 * by its helpers and tests, and extra models are stopped by the tests that create them.
 */
#include <moqsdk_defaultpublishingcontext.h>

#include <moqsdk_sdkutil.h>
#include <moqsdk_testutil.h>

#include <moqmsg_headerutil.h>
#include <moqmsg_messagereader.h>
#include <moqmsg_messagewriter.h>

#include <kemt_date.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace moqsdk_defaultpublishingcontext_test {
namespace {

using moqsdk::DefaultPublishingContext;
using moqsdk::Model;
using moqsdk::RecapParameters;

// The model is given plain pointers to the factory, the data pool and the subscriber, so it is
// declared after them and is destroyed before them. In the same way `observer` comes before
// `logging`, which takes its address.
struct DefaultPublishingContextTest : ::testing::Test {
    kivl_TestObserver                        observer;
    kivl_LoggerManager                       logging{&observer, levels()};
    kuwb::PooledBlobBufferFactory            factory{8192};
    moqit::RecordPool<moqit::SubscriberData> dataPool;
    moqsdk::TestSubscriber                   subscriber{"S"};
    moqsdk::TestClock                        clock;
    std::shared_ptr<Model>                   model;

    // Static because it runs inside the initializer of `logging`, before the later members exist.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_INFO, kivl_Severity::e_INFO, 0, 0);
        return c;
    }

    void SetUp() override
    {
        // The count is shared by the whole process, so each increment needs the decrement in
        // `TearDown`; without it the raised value would carry over into later tests.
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
        // `p` is moved from here, so each parameter has to be set above this line.
        model               = std::make_shared<Model>(std::move(p));
        model->setSubscriber(&subscriber);
    }

    void TearDown() override
    {
        // Some tests have stopped the model already, so this may be the second call and must be
        // harmless.
        model->setStopped();
        model.reset();
        --moqsdk::SdkUtil::warningSuppressionCount;
    }

    // Gives the number of log messages that contain `text`, not the number of occurrences: a
    // message with the text twice adds 1.
    int count(const std::string &text) const
    {
        int n = 0;
        for (const std::string &m : observer.messages()) {
            n += m.find(text) != std::string::npos;
        }
        return n;
    }
};

// Renders a whole message as text so that a test can look for a value in it. A match shows that
// the value is somewhere in the message, not which record or field holds it.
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
        // Creating a context obtains no writer, so there is no message to measure yet.
        EXPECT_EQ(0, context.estimatedSize());   // not started
        const int price = context.fieldIndex("price");
        const int name  = context.fieldIndex("name");
        EXPECT_EQ(-1, context.fieldIndex("unknown"));
        EXPECT_GE(price, 0);
        EXPECT_GE(name, 0);
        context.setGroup(1);
        // The result is the row of the record in the open message, counted from 0. The setters
        // that follow take no row: they write to the record added last.
        EXPECT_EQ(0, context.addRecord(std::string_view("IBM")));
        context.setDouble(price, 123.5);
        context.setString(name, "International");
        context.addMarker("marker", moqat::KeyValueDataProperty(std::int64_t(77)));
        EXPECT_GT(context.estimatedSize(), 0);
        // An open update reports 0; its number comes with sending, and the delivered header below
        // holds 1.
        EXPECT_EQ(0u, context.sequenceId());
    }
    const auto updates = subscriber.updates();
    ASSERT_EQ(1u, updates.size());
    moqmsg::MessageReader reader(updates[0].message);
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(1u, reader.updateHeader().sequenceId);
    // The one marker added above is what gives this message its options part.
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
        // Closes the first message. The field index stays usable for the next one, but a record
        // has to be added again before a value can be set.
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
    // Still 2: neither the untouched context nor the one that merely looked up a field sent
    // anything. The sequence number is also 2, so an empty context uses up no number.
    EXPECT_EQ(2, subscriber.numUpdates());
    EXPECT_EQ(2u, model->sequenceId());
}

TEST_F(DefaultPublishingContextTest, ValuesBeforeAnyRecordWriteNothing)
{
    {
        DefaultPublishingContext context(model);
        const int price = context.fieldIndex("price");
        // No record has been added, so `d_currentRecord` is still -1, `canSet` is false and the
        // value is dropped. The lookup above did obtain a writer, which shows that a writer alone
        // is not enough.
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
        // Three deletes, one for each kind of record id, collect in one message. With the separate
        // context for the delete of all records, that makes two updates.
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
        // The name is a known field, yet the result is -1, the same as for an unknown name.
        EXPECT_EQ(-1, context.fieldIndex("price"));
        // The result is 0, as for the first record of a running model, so a caller can't tell from
        // it that the record was dropped.
        EXPECT_EQ(0, context.addRecord(std::string_view("x")));
        context.publish();
    }
    EXPECT_EQ(0, subscriber.numUpdates());
}

TEST_F(DefaultPublishingContextTest, RecapFromZeroToOpenEndCoversOneToThePreparedSequence)
{
    // Each pass ends its context, which sends one update, so the model stands at sequence number 3
    // after the loop.
    for (int i = 0; i < 3; ++i) {
        DefaultPublishingContext context(model);
        context.addRecord(std::int32_t(i));
        context.setInt(context.fieldIndex("price"), i);
    }
    // The request must be registered before the context is created, since the constructor decides
    // then whether the recap is valid.
    ASSERT_TRUE(model->addRecapRequest(11));
    {
        // The open end is fixed here, at 3. The update sent below gets number 4 before the recap
        // writes anything, and the recap still covers 1 to 3.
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
    // Sending the final part ends the request, so the model no longer knows its id.
    EXPECT_FALSE(model->hasRecapRequest(11));
}

TEST_F(DefaultPublishingContextTest, UnwrittenRecapStillSendsAFinalEmptyPart)
{
    ASSERT_TRUE(model->addRecapRequest(12));
    {
        // Nothing is written, but the subscriber is still waiting for a final part; the destructor
        // sends an empty one and logs one warning about the unused context.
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
        // Neither bound is 0 or open, so both are used as given: 4 to 8.
        DefaultPublishingContext recap(RecapParameters{4, 8, 13}, model);
        recap.addRecord(std::int32_t(1));
        recap.setInt(recap.fieldIndex("price"), 1);
        // `publish` can't know whether more parts follow, so this part goes out as not final. The
        // destructor then adds an empty part marked final, which makes two messages for one
        // record.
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
    // A recap that published a part counts as used, so its empty last part brings no warning.
    EXPECT_EQ(0, count("RECAP_CONTEXT_UNUSED"));
}

TEST_F(DefaultPublishingContextTest, RecapForAnUnknownRequestSendsNothing)
{
    {
        // Request 99 was not registered with the model. The context can still be written to, but
        // it drops the record, and its destructor sends no final part either.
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
        // The model stops after the context was created and before the first write, which is when
        // a writer is asked for. The recap is lost, and one warning says so.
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
        // The range may still change after a record was written, as long as the part has not been
        // published. It replaces the 0 and the open end given at creation, and the header shows 5
        // to 6.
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
        // `second` is destroyed before `first`, so its message is sent first and takes number 1,
        // although `first` began writing earlier. Without the lock, numbers follow the order of
        // sending, not of the first write.
        second.setInt(second.fieldIndex("price"), 2);
    }
    const auto updates = subscriber.updates();
    ASSERT_EQ(2u, updates.size());
    EXPECT_EQ(1u, moqmsg::MessageReader(updates[0].message).updateHeader().sequenceId);
    EXPECT_EQ(2u, moqmsg::MessageReader(updates[1].message).updateHeader().sequenceId);
    // `TearDown` stops just the fixture's own model, so this one is stopped here.
    unlocked->setStopped();
}

// A subscriber that keeps each update's bytes and lets go of its message at
// once, as an engine does, so that the model's writers and their blocks
// come back for the next updates.
class BytesSubscriber : public moqip::Subscriber2 {
  public:
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
    {
        std::string bytes;
        // Copying to one string removes the division into buffers, so two messages with the same
        // bytes compare equal however their blobs are split.
        kuwb::BlobUtil::copyToString(&bytes, data->message);
        updates.push_back(bytes);
    }
    void        onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    const char *name() const override { return "Bytes"; }

    std::vector<std::string> updates;
};

// One step of a random update: a record, a value by field name, a group, a
// delete or a publish.
struct Step {
    enum Kind { e_RECORD, e_VALUE, e_GROUP, e_DELETE, e_PUBLISH } kind = e_RECORD;
    std::string  name;        // the field, or a string record id
    int          type  = 0;   // the value's kind
    // Used by several kinds of step: as the value, as an integer record id, as the id to delete
    // and, by its low three bits, as the group. Its parity also picks between an integer and a
    // string record id.
    std::int64_t number = 0;
    std::string  text;
};

// Makes 0 to 29 steps. `names` must not be empty, because `pick(0)` would divide by zero.
std::vector<Step> randomSteps(std::mt19937 *rng, const std::vector<std::string> &names)
{
    auto              pick = [rng](int n) { return int((*rng)() % std::uint32_t(n)); };
    std::vector<Step> steps;
    for (int n = pick(30); n > 0; --n) {
        Step step;
        const int roll = pick(20);
        // Of 20 equal rolls, 0 to 2 add a record, 3 to 16 set a value, 17 changes the group, 18
        // deletes and 19 publishes. A roll of 5, for example, sets a value.
        step.kind      = roll < 3 ? Step::e_RECORD : roll < 17 ? Step::e_VALUE
                       : roll < 18 ? Step::e_GROUP : roll < 19 ? Step::e_DELETE
                                                               : Step::e_PUBLISH;
        // Three times in four this is one of `names`; otherwise it is a run of 1 to 20 letters z.
        // Names from the test's pool end in a number, so such a run is an unknown field there.
        step.name   = pick(4) ? names[std::size_t(pick(int(names.size())))]
                              : std::string(std::size_t(1 + pick(20)), 'z');
        step.type   = pick(7);
        // The shift of 0 to 32 bits spreads the magnitudes from small to the full 64 bits, and a
        // large shift can reach the sign bit and give a negative number.
        step.number = std::int64_t((*rng)()) << pick(33);
        step.text.assign(std::size_t(pick(100)), char('a' + pick(26)));
        steps.push_back(step);
    }
    return steps;
}

// Sets a step's value through a publishing context.
void setValue(DefaultPublishingContext *context, int field, const Step &step)
{
    // Each case must convert the number just as the writer's overload below does, for example
    // cutting it to 32 bits for type 0. A difference would show up as unequal bytes.
    switch (step.type) {
      case 0: context->setInt(field, std::int32_t(step.number)); break;
      case 1: context->setInt64(field, step.number); break;
      case 2: context->setDouble(field, double(step.number) / 3); break;
      case 3: context->setString(field, step.text); break;
      case 4: context->setBoolean(field, step.number % 2 != 0); break;
      case 5: context->setNull(field); break;
      default: context->setInt(field, -1); break;
    }
}

// The same value through a writer of its own.
void setValue(moqmsg::MessageWriter *writer, int row, int field, const Step &step)
{
    // The writer is told the row with each value, whereas the context remembers its current record
    // itself.
    switch (step.type) {
      case 0: writer->setInt32(row, field, std::int32_t(step.number)); break;
      case 1: writer->setInt64(row, field, step.number); break;
      case 2: writer->setDouble(row, field, double(step.number) / 3); break;
      case 3: writer->setString(row, field, step.text); break;
      case 4: writer->setBool(row, field, step.number % 2 != 0); break;
      case 5: writer->setNull(row, field); break;
      default: writer->setInt32(row, field, -1); break;
    }
}

TEST(DefaultPublishingContextRandomTest, UpdatesCarryWhatAPlainWriterWritesForThem)
{
    // Random models (names of many lengths, field changes between updates,
    // both layouts, locked or unlocked writing) publish random updates
    // through contexts, whose fields are looked up in the model's index and
    // whose writers are reused; each update must be the bytes a fresh
    // writer writes, its fields found by walking the model's table.
    kivl_TestObserver                        observer;
    kivl_LoggerManagerConfiguration          levels;
    levels.setDefaultThresholdLevels(kivl_Severity::e_ERROR, kivl_Severity::e_ERROR, 0, 0);
    kivl_LoggerManager                       logging(&observer, levels);
    kuwb::PooledBlobBufferFactory            factory(256);
    moqit::RecordPool<moqit::SubscriberData> dataPool;
    struct Suppression {   // even when an assertion ends the test early
        Suppression() { ++moqsdk::SdkUtil::warningSuppressionCount; }
        ~Suppression() { --moqsdk::SdkUtil::warningSuppressionCount; }
    } suppression;
    // A fixed seed makes the random draws repeat from one execution to the next, so a failure can
    // be reproduced by its run and update numbers.
    std::mt19937 rng(5);
    auto         pick = [&rng](int n) { return int(rng() % std::uint32_t(n)); };
    std::vector<std::string> pool;
    for (int i = 0; i < 40; ++i) {
        // Two names in three get 1 to 8 letters and the rest 9 to 28. The number at the end keeps
        // them distinct even where the letters repeat: i = 0 and i = 26 both use the letter a.
        pool.push_back(std::string(std::size_t(pick(3) ? 1 + pick(8) : 9 + pick(20)),
                                   char('a' + i % 26))
                       + std::to_string(i));
    }
    for (int run = 0; run < 40; ++run) {
        moqsdk::ModelParameters p;
        p.modelId                  = std::uint32_t(1 + pick(1000));
        p.descriptor.name          = moxu::Symbol("m.random");
        p.blobBufferFactory        = &factory;
        p.messageVersion           = pick(2);
        p.dataPool                 = &dataPool;
        p.settings.unlockedWriting = pick(2) == 1;
        for (int n = pick(12); n > 0; --n) {
            p.fields.push_back(pool[std::size_t(pick(int(pool.size())))]);
        }
        // Copied now because `p` is moved into the model below, while the plain writers still need
        // both values.
        const int       version = p.messageVersion;
        const auto      modelId = p.modelId;
        BytesSubscriber subscriber;
        auto            model = std::make_shared<Model>(std::move(p));
        model->setSubscriber(&subscriber);
        std::vector<std::string> expected;
        for (int update = 0; update < 30; ++update) {
            if (pick(5) == 0) {
                std::vector<std::string> add, remove;
                for (int n = pick(4); n > 0; --n) {
                    (pick(2) ? add : remove).push_back(pool[std::size_t(pick(int(pool.size())))]);
                }
                // The result is not looked at: the table read next tells which fields the model
                // really has, whether or not it accepted the change. This happens before the
                // context is created, so the context and the plain writer start from the same
                // fields.
                model->modifyFields(add, remove);   // may refuse: the model says
            }
            // The plain numbering: the entries met by walking the table.
            const auto               table = model->fieldTable();
            std::vector<int>         ids(table->size(), -1);
            std::vector<std::string> order(table->size());
            // `index` is a field's position and `id` the number sent for it. The positions must
            // run from 0 to size - 1, since they index both vectors directly.
            for (const auto &[name, info] : *table) {
                order[std::size_t(info.index)] = name;
                ids[std::size_t(info.index)]   = info.id;
            }
            auto plainIndex = [&order](const std::string &name) {
                for (std::size_t i = 0; i < order.size(); ++i) {
                    if (order[i] == name) {
                        return int(i);
                    }
                }
                return -1;
            };
            std::unique_ptr<moqmsg::MessageWriter> plain;
            int                                    plainRow = -1;
            auto startPlain = [&] {
                plain = std::make_unique<moqmsg::MessageWriter>(&factory, modelId, 0, version);
                plain->setFields(std::span<const int>(ids.data(), ids.size()));
                // Rows belong to one message, so a new writer starts with no current record.
                plainRow = -1;
            };
            auto finishPlain = [&] {
                // Reads the model's number before the context sends, so this must run ahead of
                // each `publish` and of the context's destruction. With the model at 7 the message
                // gets 8; read after sending, it would get 9.
                plain->updateHeader().sequenceId = model->sequenceId() + 1;
                // False means that the message holds nothing to send. The context sends nothing in
                // that case either, so no update is expected.
                if (plain->finish()) {
                    std::string bytes;
                    kuwb::BlobUtil::copyToString(&bytes, plain->message());
                    expected.push_back(bytes);
                }
            };
            // A model without fields would leave `randomSteps` no names to pick from; the pool
            // stands in, and its names are then all unknown to the model.
            const std::vector<Step> steps = randomSteps(&rng, order.empty() ? pool : order);
            {
                DefaultPublishingContext context(model);
                startPlain();
                for (const Step &step : steps) {
                    switch (step.kind) {
                      case Step::e_RECORD:
                        if (step.number % 2) {
                            plainRow = plain->addRecord(int(std::int32_t(step.number)));
                            EXPECT_EQ(plainRow, context.addRecord(std::int32_t(step.number)));
                        }
                        else {
                            plainRow = plain->addRecord(std::string_view(step.name));
                            EXPECT_EQ(plainRow, context.addRecord(std::string_view(step.name)));
                        }
                        break;
                      case Step::e_VALUE: {
                        const int field = context.fieldIndex(step.name);
                        EXPECT_EQ(plainIndex(step.name), field) << step.name;
                        // The context would drop a value without a record by itself, but the plain
                        // writer needs a real row, so both are skipped to stay in step.
                        if (plainRow >= 0) {   // a record of this group
                            setValue(&context, field, step);
                            setValue(plain.get(), plainRow, plainIndex(step.name), step);
                        }
                      } break;
                      case Step::e_GROUP:
                        context.setGroup(std::int32_t(step.number & 7));
                        plain->setGroup(int(step.number & 7));
                        plainRow = -1;   // its records may have gone with the group
                        break;
                      case Step::e_DELETE:
                        // `plainRow` is left alone: values after a delete still go to the record
                        // added before it, in both writers.
                        context.deleteRecord(std::int64_t(step.number));
                        plain->deleteRecord(std::int64_t(step.number));
                        break;
                      case Step::e_PUBLISH:
                        finishPlain();
                        context.publish();
                        startPlain();
                        break;
                    }
                }
                // Still inside the block, because the context sends its open message at the
                // closing brace.
                finishPlain();
            }
            ASSERT_EQ(expected.size(), subscriber.updates.size()) << "run " << run;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                // `i` counts messages over the whole run, not passes of the update loop, since one
                // pass can publish several messages or none.
                ASSERT_EQ(expected[i], subscriber.updates[i]) << "run " << run << " update " << i;
            }
        }
        model->setStopped();
    }
}

TEST_F(DefaultPublishingContextTest, UpdatesOfTwoThreadsCarryTheFieldsOfTheirTime)
{
    // Two threads publish through contexts (unlocked writing, so that the
    // model's spare writers pass between them) while a third adds and
    // removes a field: every update is delivered and carries field a under
    // its one id, and b, when set, under an id the model gave it.
    moqsdk::ModelParameters p;
    p.modelId                  = 4;
    p.descriptor.name          = moxu::Symbol("m.threads");
    p.fields                   = {"a"};
    p.blobBufferFactory        = &factory;
    p.messageVersion           = 1;
    p.dataPool                 = &dataPool;
    p.clock                    = clock.modelClock();
    p.settings.unlockedWriting = true;
    auto shared                = std::make_shared<Model>(std::move(p));
    shared->setSubscriber(&subscriber);
    const int         k_UPDATES = 400;
    std::atomic<int>  lastB{0};
    std::atomic<bool> done{false};
    std::thread       changer([&] {
        for (int i = 0; !done; ++i) {
            if (i % 2 == 0) {
                shared->modifyFields({"b"}, {});
                std::map<std::string, std::int32_t> fields;
                shared->fieldMap(&fields);
                // Just this thread changes the fields, so the map read here shows the result of
                // its own addition. Each new id replaces the last, and the check at the end uses
                // the final one as the upper bound.
                lastB = fields["b"];
            }
            else {
                shared->modifyFields({}, {"b"});
            }
        }
    });
    auto publish = [&](int first) {
        for (int i = first; i < first + k_UPDATES; ++i) {
            DefaultPublishingContext context(shared);
            const int a = context.fieldIndex("a");
            // The result is -1 when b is absent at that moment. The value is set regardless, and
            // the message then carries a alone.
            const int b = context.fieldIndex("b");
            context.addRecord(std::int32_t(i));
            context.setInt(a, i);
            context.setInt(b, i);
        }
    };
    std::thread first(publish, 0);
    // The ranges 0 to 399 and 400 to 799 don't overlap, so each update has a record id of its own.
    std::thread second(publish, k_UPDATES);
    first.join();
    second.join();
    // Set after both publishers have ended, so that fields keep changing for as long as updates
    // are being written.
    done = true;
    changer.join();
    const auto updates = subscriber.updates();
    ASSERT_EQ(std::size_t(2 * k_UPDATES), updates.size());
    // 800 updates leave the model at 800, so the threads neither skipped a number nor used one up
    // without sending.
    EXPECT_EQ(std::uint64_t(2 * k_UPDATES), shared->sequenceId());
    for (const moqit::SubscriberData &update : updates) {
        moqmsg::MessageReader  reader(update.message);
        moqmsg::GroupIterator  group = reader.groups();
        int                    columns = 0;
        int                    withA   = 0;
        for (moqmsg::ColumnIterator column(group); column.isValid(); column.next()) {
            ++columns;
            if (column.fieldId() == 1) {
                ++withA;
            }
            else {
                EXPECT_GE(column.fieldId(), 2);   // one of b's ids
                // The changer has been joined, so `lastB` no longer moves while it serves as the
                // bound.
                EXPECT_LE(column.fieldId(), lastB.load());
            }
        }
        EXPECT_EQ(1, withA);
        EXPECT_LE(columns, 2);
    }
    shared->setStopped();
}

// At namespace scope because the violation handler is a plain function and can't capture a local.
std::vector<std::string> g_violations;

// Records the text of the failed check and returns, so the test goes on past the violation with
// the null model.
void recordViolation(const char *text, const char *, int)
{
    g_violations.push_back(text);
}

TEST_F(DefaultPublishingContextTest, NullModelIsAContractViolation)
{
    // The vector outlives a test, so entries from an earlier execution in the same process have to
    // go first.
    g_violations.clear();
    const auto previous = kyrs::Assert::setViolationHandler(&recordViolation);
    {
        DefaultPublishingContext context(nullptr);
        // With no model to ask, this write, the `publish` and the destructor must do nothing and
        // raise no further violation; the single entry expected below proves that.
        context.addRecord(std::string_view("x"));
        context.publish();
    }
    // The handler is global to the process and is put back after the block, so that the context's
    // destructor is still observed.
    kyrs::Assert::setViolationHandler(previous);
    EXPECT_EQ(std::vector<std::string>{"d_model_p"}, g_violations);
}

}  // namespace
}  // namespace moqsdk_defaultpublishingcontext_test
