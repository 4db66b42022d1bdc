/*
 * Runs a real Model against a recording subscriber, a hand-driven clock and a log observer, and
 * checks what comes out on those three sides. Updates go in through startUpdate, a writer and
 * publishUpdate; the tests then read the delivered messages back with a MessageReader, or compare
 * their bytes with those of a separately built writer. Throttling is judged by the sleeps the
 * clock counted, and warnings by searching the captured log text. A model has to be stopped before
 * it goes out of scope, otherwise its destructor adds a log message.
 */
#include <moqsdk_model.h>

#include <moqsdk_sdkutil.h>
#include <moqsdk_testutil.h>

#include <moqmsg_headerutil.h>
#include <moqmsg_messagereader.h>
#include <moqmsg_messagewriter.h>
#include <moqit_subscriberresponse.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace moqsdk_model_test {
namespace {

using moqsdk::Model;
typedef std::vector<std::string> Names;

// The models keep raw pointers to the factory, the pool and the subscriber, so these live in the
// fixture, which outlasts the models local to a test body. The observer stands before the logger
// manager because the manager is given its address and must be destroyed first.
struct ModelTest : ::testing::Test {
    kivl_TestObserver                        observer;
    kivl_LoggerManager                       logging{&observer, levels()};
    kuwb::PooledBlobBufferFactory            factory{8192};
    moqit::RecordPool<moqit::SubscriberData> dataPool;
    moqsdk::TestSubscriber                   subscriber{"S"};
    moqsdk::TestClock                        clock;
    moqsdk::TestSubscriber                   managerStandIn{"MM"};

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        // The thresholds are lowered to debug so that messages below warning level also reach the
        // observer, where count() looks for them.
        c.setDefaultThresholdLevels(kivl_Severity::e_DEBUG, kivl_Severity::e_DEBUG, 0, 0);
        return c;
    }

    // While this counter is above zero, a model destroyed without a script publisher does not log
    // the OUT_OF_ORDER_DESTRUCTION warning. No test here creates such a publisher, so without the
    // increment that warning would mix into the log checks. It is a process-wide counter, so
    // TearDown must take back exactly what was added.
    void SetUp() override { ++moqsdk::SdkUtil::warningSuppressionCount; }
    void TearDown() override { --moqsdk::SdkUtil::warningSuppressionCount; }

    // Builds a model with id 7 whose publisher, manager and validator stay null. The default
    // fields a and b get ids 1 and 2 in list order, as do the groups g1 and g2.
    std::shared_ptr<Model> makeModel(moqsdk::PublisherSettings settings = {},
                                     Names fields = {"a", "b"}, Names groups = {"g1", "g2"})
    {
        moqsdk::ModelParameters p;
        p.modelId = 7;
        p.descriptor.name = moxu::Symbol("m.x");
        p.fields = fields;
        p.groups = groups;
        p.blobBufferFactory = &factory;
        p.messageVersion = 1;
        p.settings = settings;
        p.dataPool = &dataPool;
        // Sleeping on this clock moves its time forward instead of blocking the thread, so a
        // throttled test covers many seconds at once.
        p.clock = clock.modelClock();
        auto model = std::make_shared<Model>(std::move(p));
        model->setSubscriber(&subscriber);
        return model;
    }

    // One update with one record carrying field a.
    static void publishOne(Model &model, int value = 1)
    {
        // Both pointers start empty, which makes startUpdate fill them with the model's current
        // table and ids.
        std::shared_ptr<const Model::FieldTable> table;
        std::shared_ptr<const Model::FieldIds>   ids;
        auto writer = model.startUpdate(&table, &ids);
        // A failed ASSERT leaves this helper but not the calling test, which goes on with one
        // update fewer.
        ASSERT_TRUE(writer);
        const int row = writer->addRecord("r");
        // The writer is addressed by the field's index, its position in the id list, not by its
        // id. at() throws if a has been removed from the model.
        writer->setInt32(row, table->at("a").index, value);
        model.publishUpdate(std::move(writer));
    }

    // Counts messages, not occurrences: a message holding the text twice adds one. The search
    // covers everything logged since the fixture was built or the observer was last cleared.
    int count(const std::string &text) const
    {
        int n = 0;
        for (const std::string &m : observer.messages()) {
            n += m.find(text) != std::string::npos;
        }
        return n;
    }
};

// Reads the number from the message bytes, so it checks what a receiver would see rather than the
// model's own counter. The message must be an update, since a recap has a different header.
std::uint64_t sequenceOf(const moqit::SubscriberData &data)
{
    moqmsg::MessageReader reader(data.message);
    return reader.updateHeader().sequenceId;
}

std::string printed(const kuwb::Blob &blob)
{
    std::ostringstream s;
    moqmsg::HeaderUtil::printMessage(s, blob, 2);
    return s.str();
}

TEST_F(ModelTest, UpdateSequenceNumbersCountFromZeroOrOne)
{
    struct Case {
        bool          startAtOne;
        std::uint64_t first;
    };
    // The starting value is the number already used, so the first update carries one more: a start
    // at 0 sends 1 and 2, a start at 1 sends 2 and 3.
    for (const Case c : {Case{false, 1}, Case{true, 2}}) {
        // A subscriber of its own for each case keeps the first case's updates out of the second's
        // count. It is declared before the model, so it outlives the pointer the model holds.
        moqsdk::TestSubscriber local("L");
        moqsdk::PublisherSettings settings;
        settings.startAtOne = c.startAtOne;
        auto model = makeModel(settings);
        model->setSubscriber(&local);
        EXPECT_EQ(c.first - 1, model->sequenceId());
        publishOne(*model);
        publishOne(*model);
        const auto updates = local.updates();
        ASSERT_EQ(2u, updates.size());
        EXPECT_EQ(c.first, sequenceOf(updates[0]));
        EXPECT_EQ(c.first + 1, sequenceOf(updates[1]));
        EXPECT_EQ(moqit::SubscriberData::e_UPDATE, updates[0].type);
        EXPECT_EQ(7u, updates[0].modelId);
        // sequenceId() is the number of the last update sent, not of the next one.
        EXPECT_EQ(c.first + 1, model->sequenceId());
        model->setStopped();
    }
}

TEST_F(ModelTest, EveryUpdateIsWhatAFreshWriterWouldWrite)
{
    // Writers of delivered updates serve later ones: each update, through
    // field changes, two writers open at once, an update left empty and a
    // writer dropped unpublished, carries the bytes a writer made for it
    // alone writes, with the model's id and its own sequence id.
    moqsdk::PublisherSettings unlocked;
    // This thread opens a second writer while the first is still open. With locked writing the
    // second startUpdate would wait for the update lock that the thread itself holds.
    unlocked.unlockedWriting = true;
    auto model = makeModel(unlocked);
    std::vector<std::string> expected;
    // The content varies with the round in record key, value, string length and the deletion in
    // every third round, so anything left over from a writer's earlier use would show up as
    // differing bytes.
    auto write = [](moqmsg::MessageWriter *writer, const Model::FieldTable &table, int round) {
        const int row = writer->addRecord(round);
        writer->setInt32(row, table.at("a").index, round);
        if (table.count("c")) {
            writer->setString(row, table.at("c").index, std::string(std::size_t(round), 'c'));
        }
        if (round % 3 == 0) {
            writer->deleteRecord(round + 100);
        }
    };
    // Has to run just before the matching publishUpdate: it predicts the sequence number as the
    // current one plus one, and it appends to the expected list in publishing order.
    auto expect = [&](const Model::FieldIds &ids, const Model::FieldTable &table, int round) {
        moqmsg::MessageWriter fresh(&factory, 7, 0, 1);
        fresh.setFields(std::span<const int>(ids.data(), ids.size()));
        write(&fresh, table, round);
        // The model stamps the number when it publishes; this writer does not pass through a
        // model, so the number is set by hand.
        fresh.updateHeader().sequenceId = model->sequenceId() + 1;
        EXPECT_TRUE(fresh.finish());
        std::string bytes;
        kuwb::BlobUtil::copyToString(&bytes, fresh.message());
        expected.push_back(bytes);
    };
    // Twelve rounds send 15 updates, because rounds 3, 7 and 11 send two. Round 3, for example,
    // sends its second writer as update 3 and its own as update 4, so round 4 becomes update 5.
    for (int round = 1; round <= 12; ++round) {
        // From here the field list is a and c instead of a and b, so writers kept from rounds 1 to
        // 3 must take on a new list when they are used again.
        if (round == 4) {
            EXPECT_EQ(0, model->modifyFields({"c"}, {"b"}));
        }
        std::shared_ptr<const Model::FieldTable> table, otherTable;
        std::shared_ptr<const Model::FieldIds>   ids, otherIds;
        auto writer = model->startUpdate(&table, &ids);
        ASSERT_TRUE(writer);
        if (round % 4 == 2) {
            model->publishUpdate(model->startUpdate(&otherTable, &otherIds));   // empty: not sent
            // This writer is filled but destroyed at the end of the block without being published.
            // It must neither use up a sequence number nor leave its record in a later update.
            auto dropped = model->startUpdate(&otherTable, &otherIds);
            write(dropped.get(), *otherTable, 99);
        }
        if (round % 4 == 3) {
            // Another writer open beside this one, published first.
            auto other = model->startUpdate(&otherTable, &otherIds);
            write(other.get(), *otherTable, round + 50);
            expect(*otherIds, *otherTable, round + 50);
            // Started after `writer` but published before it, so it gets the lower number: numbers
            // follow the order of publishing, not of starting.
            model->publishUpdate(std::move(other));
        }
        write(writer.get(), *table, round);
        expect(*ids, *table, round);
        model->publishUpdate(std::move(writer));
    }
    const auto updates = subscriber.updates();
    // A fatal check, because the loop below indexes the expected list by the number of updates
    // received.
    ASSERT_EQ(expected.size(), updates.size());
    for (std::size_t i = 0; i < updates.size(); ++i) {
        std::string bytes;
        kuwb::BlobUtil::copyToString(&bytes, updates[i].message);
        EXPECT_EQ(expected[i], bytes) << "update " << i;
        EXPECT_EQ(i + 1, sequenceOf(updates[i])) << "update " << i;
    }
    model->setStopped();
}

TEST_F(ModelTest, EmptyUpdateIsNotSentAndKeepsTheSequence)
{
    auto model = makeModel();
    std::shared_ptr<const Model::FieldTable> table;
    std::shared_ptr<const Model::FieldIds>   ids;
    // The writer goes back without any record or option. Had this call kept the update lock, the
    // startUpdate inside the publishOne below would block forever.
    model->publishUpdate(model->startUpdate(&table, &ids));
    EXPECT_EQ(0, subscriber.numUpdates());
    EXPECT_EQ(0u, model->sequenceId());
    publishOne(*model);   // the update lock was released
    EXPECT_EQ(1, subscriber.numUpdates());
    model->setStopped();
}

TEST_F(ModelTest, StoppedModelGivesNoWriterAndDropsHandedBackOnes)
{
    auto model = makeModel();
    std::shared_ptr<const Model::FieldTable> table;
    std::shared_ptr<const Model::FieldIds>   ids;
    auto open = model->startUpdate(&table, &ids);
    // The record makes the update non-empty, so that it is the stop, and not the rule for empty
    // updates, that keeps it from being sent.
    open->addRecord("r");
    model->setStopped();
    model->publishUpdate(std::move(open));
    EXPECT_FALSE(model->startUpdate(&table, &ids));
    EXPECT_FALSE(model->startRecap(&table, &ids, 0, Model::k_OPEN_END, 1));
    EXPECT_EQ(0, subscriber.numUpdates());
    EXPECT_EQ(0u, model->sequenceId());
}

TEST_F(ModelTest, RecapRequestTableTracksContextsAndTheFinalPart)
{
    auto model = makeModel();
    EXPECT_FALSE(model->addRecapRequest(Model::k_NO_REQUEST));
    EXPECT_TRUE(model->addRecapRequest(5));
    // Id 5 is still pending, and adding it again must not reset the request already recorded.
    EXPECT_FALSE(model->addRecapRequest(5));
    EXPECT_TRUE(model->hasRecapRequest(5));
    std::uint64_t end = 0;
    EXPECT_FALSE(model->prepareRecap(6, &end));
    EXPECT_FALSE(model->prepareRecap(Model::k_NO_REQUEST, &end));
    publishOne(*model);
    publishOne(*model);
    // The first context closes the open range at the current number, 2. The third update below
    // moves the model to 3, yet the second context still gets 2, so both contexts cover the same
    // range.
    EXPECT_TRUE(model->prepareRecap(5, &end));
    EXPECT_EQ(2u, end);   // the open end became the current sequence number
    publishOne(*model);
    EXPECT_TRUE(model->prepareRecap(5, &end));
    EXPECT_EQ(2u, end);   // fixed once

    std::shared_ptr<const Model::FieldTable> table;
    std::shared_ptr<const Model::FieldIds>   ids;
    // Two contexts: the first final part does not end the request.
    model->publishRecap(model->startRecap(&table, &ids, 1, 2, 5), true, 5, false);
    // prepareRecap ran twice, so two contexts are outstanding and this first final part brings
    // them down to one.
    EXPECT_TRUE(model->hasRecapRequest(5));
    model->publishRecap(model->startRecap(&table, &ids, 1, 2, 5), true, 5, true);
    EXPECT_FALSE(model->hasRecapRequest(5));
    const auto recaps = subscriber.recaps();
    ASSERT_EQ(2u, recaps.size());
    // The part was published with `final` true but goes out with false: the flag in the message
    // marks the end of the whole request, not of one context.
    EXPECT_FALSE(moqmsg::MessageReader(recaps[0].message).recapHeader().final);
    EXPECT_TRUE(moqmsg::MessageReader(recaps[1].message).recapHeader().final);
    EXPECT_EQ(5u, recaps[1].recapRequestId);
    EXPECT_EQ(moqit::SubscriberData::e_RECAP, recaps[1].type);
    EXPECT_EQ(3u, model->sequenceId());   // recaps do not count
    EXPECT_EQ(0, count("RECAP_CONTEXT_UNUSED"));   // one of the two wrote
    model->setStopped();
}

TEST_F(ModelTest, RecapRequestNobodyWroteLogsTheUnusedWarning)
{
    auto model = makeModel();
    model->addRecapRequest(9);
    std::uint64_t end;
    model->prepareRecap(9, &end);
    std::shared_ptr<const Model::FieldTable> table;
    std::shared_ptr<const Model::FieldIds>   ids;
    // The only context ends with `written` false, so the request closes without a context having
    // written, which is what brings the warning. The range from 1 to 0 is empty because no update
    // was published.
    model->publishRecap(model->startRecap(&table, &ids, 1, 0, 9), true, 9, false);
    EXPECT_EQ(1, count("[MOQ_SDK_WARNING] [RECAP_CONTEXT_UNUSED] RecapPublishingContext "
                       "destroyed without being used."));
    EXPECT_EQ(1, subscriber.numRecaps());   // an empty part is still delivered
    model->setStopped();
}

TEST_F(ModelTest, ModifyFieldsIsAllOrNothingAndNeverReusesIds)
{
    auto model = makeModel();
    const auto ids = [&] {
        std::map<std::string, std::int32_t> map;
        model->fieldMap(&map);
        return map;
    };
    // The result is a sorted map, so the comparisons do not depend on the order of the model's own
    // table.
    EXPECT_EQ((std::map<std::string, std::int32_t>{{"a", 1}, {"b", 2}}), ids());

    // A bad remove beside a good add changes nothing.
    EXPECT_NE(0, model->modifyFields({"c"}, {"zz"}));
    EXPECT_EQ((std::map<std::string, std::int32_t>{{"a", 1}, {"b", 2}}), ids());
    EXPECT_EQ(1, count("Couldn't modify model fields.  AddFields: [c], RemoveFields: [zz], "
                       "BadAddFields: [], BadRemoveFields: [zz]"));
    EXPECT_NE(0, model->modifyFields({"a"}, {}));   // already there

    // The same name in both lists cancels: nothing happens, nothing logged.
    observer.clear();
    // q is not a field, so removing it alone would fail. That this succeeds shows the names are
    // cancelled before they are checked.
    EXPECT_EQ(0, model->modifyFields({"q"}, {"q"}));
    EXPECT_EQ(0, observer.numPublications());

    // c gets 3, the next id after a and b, so neither the failed attempt nor the cancelled q used
    // one up. The 2 of b is retired, and b returns below as 4.
    EXPECT_EQ(0, model->modifyFields({"c"}, {"b"}));
    EXPECT_EQ((std::map<std::string, std::int32_t>{{"a", 1}, {"c", 3}}), ids());
    EXPECT_EQ(0, model->modifyFields({"b"}, {}));
    EXPECT_EQ((std::map<std::string, std::int32_t>{{"a", 1}, {"b", 4}, {"c", 3}}), ids());

    // Indexes are 0..n-1 and name the ids' positions in the writer's list.
    std::shared_ptr<const Model::FieldTable> table;
    std::shared_ptr<const Model::FieldIds>   fieldIds;
    // The ids are now 1, 3 and 4 while the indexes run from 0 to 2, so code that mixed up the two
    // could not pass the checks below.
    auto writer = model->startUpdate(&table, &fieldIds);
    std::set<int> indexes;
    for (const auto &[name, info] : *table) {
        indexes.insert(info.index);
        EXPECT_EQ(info.id, (*fieldIds)[info.index]) << name;
    }
    EXPECT_EQ((std::set<int>{0, 1, 2}), indexes);
    // Nothing was written, so nothing is sent; the call is needed to release the update lock taken
    // by startUpdate.
    model->publishUpdate(std::move(writer));
    model->setStopped();
    EXPECT_EQ(0, model->modifyFields({"zz"}, {"yy"}));   // stopped: nothing checked
}

TEST_F(ModelTest, OpenWritersKeepTheFieldTableTheyStartedWith)
{
    auto model = makeModel();
    std::shared_ptr<const Model::FieldTable> table;
    std::shared_ptr<const Model::FieldIds>   ids;
    moqsdk::PublisherSettings unlocked;
    unlocked.unlockedWriting = true;
    auto other  = makeModel(unlocked);
    auto writer = other->startUpdate(&table, &ids);
    // Puts a new table in place of the old one. The pointer in `table` keeps the old one alive, so
    // the indexes the open writer works with stay valid.
    other->modifyFields({"c"}, {"a"});
    EXPECT_EQ(1u, table->count("a"));
    EXPECT_EQ(0u, other->fieldTable()->count("a"));
    EXPECT_EQ(1u, other->fieldTable()->count("c"));
    other->publishUpdate(std::move(writer));
    other->setStopped();
    model->setStopped();
}

TEST_F(ModelTest, GroupIdsFollowTheNamesWithUnknownsSkippedOrMinusOne)
{
    auto model = makeModel({}, {}, {"g1", "g2"});
    std::vector<int> ids;
    model->groupIds(&ids, {"g2", "nope", "g1"}, false);
    EXPECT_EQ((std::vector<int>{2, 1}), ids);
    // The result vector is replaced, not appended to: it still held two ids from the call above
    // and ends up with three.
    model->groupIds(&ids, {"g2", "nope", "g1"}, true);
    EXPECT_EQ((std::vector<int>{2, -1, 1}), ids);
    EXPECT_NE(0, model->modifyGroups({"g3"}, {"missing"}));
    EXPECT_EQ(1, count("Couldn't modify model groups.  AddGroups: [g3], RemoveGroups: [missing], "
                       "BadAddGroups: [], BadRemoveGroups: [missing]"));
    // g3 can be added now only because the failed call above did not add it; it would otherwise
    // count as already there.
    EXPECT_EQ(0, model->modifyGroups({"g3"}, {"g1"}));
    model->groupIds(&ids, {"g1", "g2", "g3"}, true);
    EXPECT_EQ((std::vector<int>{-1, 2, 3}), ids);
    model->setStopped();
}

TEST_F(ModelTest, FieldMapFillsAResponseWithSymbols)
{
    auto model = makeModel();
    moqit::SubscriberResponse response;
    model->fieldMap(&response);
    // Fatal, because the lines below dereference the map.
    ASSERT_TRUE(response.fieldMap);
    EXPECT_EQ(2u, response.fieldMap->size());
    EXPECT_EQ(1, response.fieldMap->at(moxu::Symbol("a")));
    EXPECT_EQ(2, response.fieldMap->at(moxu::Symbol("b")));
    model->setStopped();
}

TEST_F(ModelTest, DataRateLimitsNeedBothDataRatesForTheByteLimiter)
{
    struct Case {
        int  messages, sustained, peak;
        bool bytes, count;
    };
    const Case cases[] = {
        {0, 0, 0, false, false}, {0, 1, 0, false, false}, {0, 0, 1, false, false},
        {0, 1, 1, true, false},  {3, 0, 0, false, true},  {3, 2, 4, true, true},
    };
    auto model = makeModel();
    for (const Case &c : cases) {
        // One model runs through the whole table, so a call must also remove a limiter set by an
        // earlier one: the byte limiter from 0, 1, 1 has to be gone after 3, 0, 0.
        model->setDataRateLimits(c.messages, c.sustained, c.peak);
        EXPECT_EQ(c.bytes, model->hasByteLimiter()) << c.messages << c.sustained << c.peak;
        EXPECT_EQ(c.count, model->hasMessageLimiter()) << c.messages << c.sustained << c.peak;
    }
    // The last case left both limiters in place; zeros take them out again before publishing
    // starts.
    model->setDataRateLimits(0, 0, 0);
    for (int i = 0; i < 50; ++i) {
        publishOne(*model, i);
    }
    EXPECT_EQ(0, clock.numSleeps());   // no limits, no throttling
    EXPECT_EQ(50, subscriber.numUpdates());
    model->setStopped();
}

TEST_F(ModelTest, MessageRateOneThrottlesAFastPublisherBySleeping)
{
    auto model = makeModel();
    model->setDataRateLimits(1, 0, 0);
    const std::int64_t start = clock.nanos();
    int                firstSleep = -1;
    for (int i = 0; i < 20; ++i) {
        // The sleep count before and after a publish shows whether that update had to wait.
        // firstSleep keeps the index of the first that did, so 4 means the fifth message.
        const int before = clock.numSleeps();
        publishOne(*model, i);
        if (firstSleep < 0 && clock.numSleeps() > before) {
            firstSleep = i;
        }
    }
    EXPECT_EQ(20, subscriber.numUpdates());
    // Bursts of 2 per second over 2 seconds go at once; after that the
    // publisher waits.
    EXPECT_EQ(4, firstSleep);
    // 20 messages at a sustained 1 per second with room for 10: at least 10 s.
    const std::int64_t elapsedMs = (clock.nanos() - start) / 1000000;
    // Four messages go at once, then about one every 500 ms. After roughly 6 s, 16 have gone and
    // the sustained allowance of 10 is used up, so the last four follow a second apart and end
    // near 10 s. The lower bound leaves 100 ms for rounding.
    EXPECT_GE(elapsedMs, 9900);
    EXPECT_LE(elapsedMs, 20000);
    // The clock moves only when the model sleeps, so the elapsed time must equal the sum of the
    // sleeps.
    EXPECT_EQ(elapsedMs, clock.sleptMilliseconds());
    model->setStopped();
}

TEST_F(ModelTest, ByteRatesAreKibibytesPerSecondWithAFiveSecondPeakWindow)
{
    auto model = makeModel();
    // The peak rate is set below the sustained one so that the 5 KiB bucket fills long before the
    // 40 KiB one and decides when the first sleep comes.
    model->setDataRateLimits(0, 4, 1);   // sustained 4 KiB/s (40 KiB), peak 1 KiB/s (5 KiB)
    std::int64_t sentBeforeSleep = 0;
    std::int64_t lastLength      = 0;
    // Ends at the first sleep; the limit of 1000 keeps the test finite if throttling does not set
    // in.
    for (int i = 0; i < 1000 && clock.numSleeps() == 0; ++i) {
        publishOne(*model, i);
        const auto updates = subscriber.updates();
        lastLength         = updates.back().message.length();
        // The update that had to wait is delivered too, but it is not counted as sent before the
        // sleep. Its length still serves as the margin below.
        if (clock.numSleeps() == 0) {
            sentBeforeSleep += lastLength;
        }
    }
    ASSERT_EQ(1, clock.numSleeps());
    // The time stands still: messages go until the peak bucket holds its
    // 5 KiB (the last one may overfill it), then the publisher waits.
    EXPECT_GE(sentBeforeSleep, 5 * 1024);
    // Were messages 100 bytes long, 51 would make 5100, still under 5120, so a 52nd would go and
    // the total of 5200 would stay below 5220.
    EXPECT_LT(sentBeforeSleep, 5 * 1024 + lastLength);
    model->setStopped();
}

TEST_F(ModelTest, ThrottleLogsOncePerSecondAndReportsWhatItSkipped)
{
    auto model = makeModel();
    model->setDataRateLimits(1, 0, 0);
    for (int i = 0; i < 7; ++i) {
        publishOne(*model, i);   // 4 free, then 500 ms apart
    }
    std::vector<std::string> throttleLog;
    for (const std::string &m : observer.messages()) {
        // The lower-case fragment matches both kinds of line: "being throttled" in the sleep
        // message and "throttling counter" in the reset message.
        if (m.find("throttl") != std::string::npos) {
            throttleLog.push_back(m);
        }
    }
    // The fifth message's sleep is logged. The sixth sleeps 500 ms later, within the same second,
    // and is skipped. The seventh comes a full second after the fifth, so the reset line reports
    // the one skipped and the sleep message follows.
    ASSERT_EQ(3u, throttleLog.size());
    EXPECT_EQ(0u, throttleLog[0].find("This publisher has either published too much or too "
                                      "often and is being throttled.  Sleeping for "));
    EXPECT_EQ("THROTTLED_ACTION - resetting throttling counter 'd_throttleThrottledAction' "
              "(1 actions skiped).",
              throttleLog[1]);
    EXPECT_EQ(0u, throttleLog[2].find("This publisher has either published too much"));
    model->setStopped();
}

TEST_F(ModelTest, MetadataTravelsAsAnUpdateOptionWithoutASequenceStep)
{
    auto model = makeModel();
    publishOne(*model);
    Model::Metadata metadata;
    metadata.emplace("source", moqat::KeyValueDataProperty("feed"));
    metadata.emplace("depth", moqat::KeyValueDataProperty(std::int32_t(10)));
    model->setMetadata(metadata);
    const auto updates = subscriber.updates();
    // The metadata arrives among the updates, as the second after the one published above.
    ASSERT_EQ(2u, updates.size());
    moqmsg::MessageReader reader(updates[1].message);
    ASSERT_TRUE(reader.isValid());
    EXPECT_GT(reader.commonHeader().optionsLength, 0);
    const std::string text = printed(updates[1].message);
    EXPECT_NE(std::string::npos, text.find("source")) << text;
    EXPECT_NE(std::string::npos, text.find("feed")) << text;
    // Still 1 from the single record update: the metadata message did not move the counter.
    EXPECT_EQ(1u, model->sequenceId());
    model->setStopped();
}

TEST_F(ModelTest, DestructionReportsAnUnstoppedModel)
{
    // The temporary pointer is the sole owner, so the model is destroyed at the end of this
    // statement and its message is there for the next line.
    makeModel()->setStopped();
    EXPECT_EQ(1, count("Model destroyed.  ModelId: 7"));
    makeModel();
    EXPECT_EQ(1, count("Model destroyed before being stopped.  ModelId: 7"));
    // The increment in SetUp holds this warning back, although neither model had a script
    // publisher.
    EXPECT_EQ(0, count("OUT_OF_ORDER_DESTRUCTION"));
}

TEST_F(ModelTest, DestructionWithoutAScriptPublisherLogsTheOrderWarningWithAStack)
{
    // Sets aside the increment from SetUp so that the warning can appear. The saved value goes
    // back straight after the model is gone, which keeps the decrement in TearDown balanced.
    const int saved = moqsdk::SdkUtil::warningSuppressionCount.exchange(0);
    makeModel()->setStopped();
    moqsdk::SdkUtil::warningSuppressionCount = saved;
    bool found = false;
    // Publications are used instead of plain messages because the severity is checked as well.
    for (const auto &p : observer.publications()) {
        // The text must stand at the very start of the message; the stack trace comes after it.
        if (p.message.find("[MOQ_SDK_WARNING] [OUT_OF_ORDER_DESTRUCTION] ModelHandle destroyed "
                           "after its moqa::Session.  All ModelHandles must be destroyed or "
                           "cleared before their moqa::Session is destroyed.")
            == 0) {
            found = true;
            EXPECT_EQ(kivl_Severity::e_ERROR, p.severity);
            EXPECT_NE(std::string::npos, p.message.find("\n  Stack:\n"));
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace moqsdk_model_test
