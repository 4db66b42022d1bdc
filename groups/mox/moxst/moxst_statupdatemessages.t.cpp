/*
 * Drives producing and consuming context trees in one process, linked by plain message objects. A
 * producer's snapshot() rewrites its message in place; a consumer takes it in through its
 * constructor or applyUpdate() and shows the figures after its own snapshot(), so the tests keep
 * to that order before comparing. Rows live by their handles: once one is released, the next
 * snapshot flags the row deleted and cleanup() drops it from tree and message. Messages are
 * declared before the contexts that use them, and so are destroyed after them.
 */
#include <moxst_statupdatemessages.h>

#include <moxst_statcontext.h>
#include <moxst_statvalue.h>

#include <kyrs_highresolutiontimer.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using moxst::StatContext;
using moxst::StatContextConfiguration;
using moxst::StatContextUpdateMessage;
using moxst::StatValue;
using moxst::StatValueUpdateMessage;
typedef moxst::StatValueFunctions F;

// Value 0 is the continuous one and value 1 the discrete one in the tests below. The context keeps
// using the pointer, so the same message is rewritten at each snapshot.
StatContextConfiguration producerConfig(StatContextUpdateMessage *update)
{
    StatContextConfiguration config("prod");
    config.value("v", StatValue::e_CONTINUOUS, 4)
        .value("d", StatValue::e_DISCRETE, 4)
        .level(2)
        .isTable(true)
        .storeExpiredSubcontextValues(true)
        .updateToMaintain(update)
        .publishedValueFields(StatValueUpdateMessage::k_ALL);
    return config;
}

TEST(MoxstStatUpdateMessages, TheClockOffsetTurnsTimerReadingsIntoWallClockTime)
{
    const std::int64_t offset = moxst::StatUpdateClock::offset();
    // Timer readings on either side of the wall clock's: the wall time lies
    // between their conversions, however long this thread is held up
    // between the readings.
    const std::int64_t before = kyrs::HighResolutionTimer::nanoseconds();
    const kyrs::TimeInterval now = kyrs::SystemTime::nowRealtimeClock();
    const std::int64_t after = kyrs::HighResolutionTimer::nanoseconds();
    const std::int64_t wall = now.seconds() * 1000000000 + now.nanoseconds();
    // One second of slack each way absorbs the offset's dropped fraction of a millisecond and
    // clock adjustments. The checks are one-sided: a thread held up for 5 s between the first two
    // readings makes this difference about -5000000000, which still passes.
    EXPECT_LT(before + offset - wall, 1000000000LL);
    EXPECT_LT(wall - (after + offset), 1000000000LL);
    EXPECT_EQ(offset, moxst::StatUpdateClock::offset());
}

TEST(MoxstStatUpdateMessages, EntriesCarryTheConfigurationOnceAndThenOnlyChanges)
{
    StatContextUpdateMessage update;
    // Construction alone fills in the id, the created flag, the configuration and a record per
    // value; the checks before the first addSubcontext() need no snapshot.
    StatContext              producer(producerConfig(&update));
    EXPECT_EQ(producer.uniqueId(), update.id);
    EXPECT_EQ(1u, update.flags);
    ASSERT_TRUE(update.configuration.has_value());
    EXPECT_EQ(3u, update.configuration->flags);  // table, stores expired values
    EXPECT_EQ("prod", std::get<std::string>(update.configuration->choice));
    ASSERT_EQ(2u, update.configuration->values.size());
    EXPECT_EQ("d", update.configuration->values[1].name);
    EXPECT_EQ(1, update.configuration->values[1].type);
    EXPECT_EQ((std::vector<int>{4, 2}), update.configuration->values[1].historySizes);
    EXPECT_EQ(2u, update.directValues.size());
    EXPECT_EQ(2u, update.expiredValues.size());

    auto a = producer.addSubcontext(StatContextConfiguration("a"));
    auto n = producer.addSubcontext(StatContextConfiguration(std::int64_t(77)));
    a->adjustValue(0, 5);
    producer.snapshot(1000);
    EXPECT_EQ(1000 + moxst::StatUpdateClock::offset(), update.timeStamp);
    EXPECT_EQ(1u, update.flags);  // until the root's second snapshot
    ASSERT_EQ(2u, update.subcontexts.size());
    // The test does not rely on the list order, so it finds the entry by id. It does rely on the
    // list keeping its two entries in place across the snapshots; after cleanup() it indexes
    // afresh.
    const StatContextUpdateMessage *entryA = &update.subcontexts[0];
    if (entryA->id != a->uniqueId()) {
        entryA = &update.subcontexts[1];
    }
    ASSERT_EQ(a->uniqueId(), entryA->id);
    EXPECT_EQ(1u, entryA->flags);
    ASSERT_TRUE(entryA->configuration.has_value());
    EXPECT_EQ("a", std::get<std::string>(entryA->configuration->choice));
    EXPECT_TRUE(entryA->expiredValues.empty());  // "a" keeps no expired values
    // Every selected field on the first snapshot: continuous values have no
    // events and sum, discrete ones no value, increments and decrements.
    // (The period went from 0 to 5: min 0, max 5.)
    EXPECT_EQ(0x1CFu, entryA->directValues[0].fieldMask());
    EXPECT_EQ((std::vector<std::int64_t>{0, 5, 0, 5, 5, 1, 0}),
              std::vector<std::int64_t>(entryA->directValues[0].fields().begin(),
                                        entryA->directValues[0].fields().end()));
    // Bits 0 to 5 are the extremes, events and sum, sent in full although nothing was reported.
    EXPECT_EQ(0x3Fu, entryA->directValues[1].fieldMask());
    const StatContextUpdateMessage &entryN =
        &update.subcontexts[0] == entryA ? update.subcontexts[1] : update.subcontexts[0];
    EXPECT_EQ(77, std::get<std::int64_t>(entryN.configuration->choice));

    producer.snapshot(2000);  // no update: only a's min moves up to 5
    // The first snapshot restarted the period at the current value 5, so this one records min 5
    // where the last had 0, while max, value and counts repeat.
    EXPECT_EQ(1u << StatValueUpdateMessage::e_MIN, entryA->directValues[0].fieldMask());
    EXPECT_EQ(1u, entryA->directValues[0].fields().size());
    EXPECT_EQ(0u, entryN.directValues[0].fieldMask());
    producer.snapshot(2500);  // nothing changed
    EXPECT_EQ(0u, update.flags);
    EXPECT_FALSE(update.configuration.has_value());
    for (const auto &entry : update.subcontexts) {
        EXPECT_EQ(0u, entry.flags);
        EXPECT_FALSE(entry.configuration.has_value());
        for (const auto &value : entry.directValues) {
            EXPECT_EQ(0u, value.fieldMask());
            EXPECT_TRUE(value.fields().empty());
        }
    }

    a->adjustValue(0, 2);
    producer.snapshot(3000);
    // max 7, value 7, increments 2 changed; min (5) and decrements did not.
    EXPECT_EQ((1u << 3) | (1u << 6) | (1u << 7), entryA->directValues[0].fieldMask());
    EXPECT_EQ((std::vector<std::int64_t>{7, 7, 2}),
              std::vector<std::int64_t>(entryA->directValues[0].fields().begin(),
                                        entryA->directValues[0].fields().end()));

    // The row leaves in two steps: the next snapshot flags its entry, and the entry stays in the
    // list until cleanup(), so that a consumer can still read the flag.
    a.reset();
    producer.snapshot(4000);
    EXPECT_EQ(2u, entryA->flags);
    producer.cleanup();
    ASSERT_EQ(1u, update.subcontexts.size());
    EXPECT_EQ(n->uniqueId(), update.subcontexts[0].id);

    producer.clearSubcontexts();
    EXPECT_TRUE(update.subcontexts.empty());
}

// The latest level-0 value and increments of every context, by name.
std::map<std::string, std::pair<std::int64_t, std::int64_t>> state(const StatContext &root)
{
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> result;
    const StatValue &total = root.value(StatContext::e_TOTAL_VALUE, 0);
    // {0, 0} is level 0, index 0, the latest snapshot, so a figure applied but not yet snapshotted
    // does not show here.
    result["<total>"] = {F::value(total, {0, 0}), F::increments(total, {0, 0})};
    root.forEachSubcontext([&result](StatContext &child) {
        const StatValue &v = child.value(StatContext::e_DIRECT_VALUE, 0);
        result[std::string(child.name())] = {F::value(v, {0, 0}), F::increments(v, {0, 0})};
    });
    return result;
}

TEST(MoxstStatUpdateMessages, AConsumerTreeFollowsTheProducerInStep)
{
    StatContextUpdateMessage update;
    StatContext              producer(producerConfig(&update));
    std::map<std::string, kyrma::ManagedPtr<StatContext>> rows;
    for (const char *name : {"a", "b", "c", "d"}) {
        rows[name] = producer.addSubcontext(StatContextConfiguration(name));
    }
    rows["a"]->adjustValue(0, 1);
    rows["c"]->adjustValue(0, 30);
    std::int64_t time = 1000;
    producer.snapshot(time);

    StatContextConfiguration consumerConfig("cons");
    consumerConfig.value("v", StatValue::e_CONTINUOUS, 4)
        .value("d", StatValue::e_DISCRETE, 4)
        .isTable(true)
        .storeExpiredSubcontextValues(true)
        .updateToBuildFrom(&update);
    // The message already holds the producer's first snapshot, so the constructor builds the four
    // rows from it without a call to applyUpdate().
    StatContext consumer(consumerConfig);
    consumer.snapshot(time);  // the additions become visible
    EXPECT_EQ(4, consumer.numSubcontexts());
    EXPECT_EQ(state(producer), state(consumer));
    ASSERT_NE(nullptr, consumer.getSubcontext("c"));
    EXPECT_EQ(rows["c"]->uniqueId(), consumer.getSubcontext("c")->uniqueId());

    // A step removes first, then adds, then bumps, so a bump must name a row present after both.
    // The bumps of "d" come to 2 + 3 = 5, the figure checked at the end.
    const struct Step {
        const char *remove;  // release the handle of this row
        const char *add;     // add a row of this name
        const char *bump;    // adjust this row's value
        int         delta;
    } steps[] = {
        {nullptr, nullptr, "b", 4},
        {"a", nullptr, "d", 2},      // deleted in the middle of the list
        {nullptr, "e", "d", 3},      // the moved entry still gets its values
        {"c", nullptr, "e", -1},
        {nullptr, nullptr, nullptr, 0},
        {"e", "f", "b", 1},
    };
    for (const Step &step : steps) {
        if (step.remove) {
            rows.erase(step.remove);
        }
        if (step.add) {
            rows[step.add] = producer.addSubcontext(StatContextConfiguration(step.add));
        }
        if (step.bump) {
            // operator[] makes an empty handle for an absent name, so a step that bumped a removed
            // row would call through null.
            rows[step.bump]->adjustValue(0, step.delta);
            rows[step.bump]->reportValue(1, step.delta);
        }
        time += 1000;
        producer.snapshot(time);
        // The order matters: the producer's snapshot brings the message up to date, applying it
        // loads the consumer's live figures, and the consumer's snapshot moves those into the
        // history that state() reads.
        consumer.applyUpdate(update);
        consumer.snapshot(time);
        EXPECT_EQ(state(producer), state(consumer)) << time;
        EXPECT_EQ(producer.numSubcontexts(), consumer.numSubcontexts()) << time;
        // Cleanup waits until the departed rows have been compared, since it removes their entries
        // from the message. Afterwards the producer keeps just the rows whose handles are held.
        producer.cleanup();
        consumer.cleanup();
        EXPECT_EQ(int(rows.size()), producer.numSubcontexts());
        EXPECT_EQ(producer.numSubcontexts(), consumer.numSubcontexts()) << time;
        ASSERT_EQ(rows.size(), update.subcontexts.size());
        for (const auto &entry : update.subcontexts) {
            bool found = false;
            for (const auto &row : rows) {
                found = found || row.second->uniqueId() == entry.id;
            }
            EXPECT_TRUE(found) << entry.id;
        }
    }
    // The departed rows' values live on as expired values on both sides.
    EXPECT_TRUE(consumer.hasExpiredValues());
    EXPECT_EQ(F::value(producer.value(StatContext::e_EXPIRED_VALUE, 0), {0, 0}),
              F::value(consumer.value(StatContext::e_EXPIRED_VALUE, 0), {0, 0}));
    const StatContext *d = consumer.getSubcontext("d");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(5, F::value(d->value(StatContext::e_DIRECT_VALUE, 0), {0, 0}));
}

TEST(MoxstStatUpdateMessages, UnknownIdsAreSkippedWhole)
{
    StatContextUpdateMessage update;
    StatContext              producer(producerConfig(&update));
    auto row = producer.addSubcontext(StatContextConfiguration("a"));
    row->adjustValue(0, 3);
    producer.snapshot(1000);

    StatContextConfiguration config("cons");
    config.value("v", StatValue::e_CONTINUOUS, 4)
        .value("d", StatValue::e_DISCRETE, 4)
        .isTable(true)
        .updateToBuildFrom(&update);
    StatContext consumer(config);
    consumer.snapshot(1000);
    ASSERT_EQ(1, consumer.numSubcontexts());

    // Everything in this message hangs on an id that the consumer does not know, so the deletion
    // flag, the value and the nested creation must be dropped along with it: one row remains,
    // undeleted and still at 3.
    StatContextUpdateMessage stray;
    StatContextUpdateMessage &entry = stray.subcontexts.emplace_back();
    entry.id    = 999;
    entry.flags = StatContextUpdateMessage::e_CONTEXT_DELETED;
    entry.directValues.resize(2);
    entry.directValues[0].fieldMask() = 1u << StatValueUpdateMessage::e_VALUE;
    entry.directValues[0].fields().push_back(12345);
    entry.subcontexts.emplace_back().flags = StatContextUpdateMessage::e_CONTEXT_CREATED;
    consumer.applyUpdate(stray);
    consumer.snapshot(2000);
    EXPECT_EQ(1, consumer.numSubcontexts());
    const StatContext *a = consumer.getSubcontext("a");
    ASSERT_NE(nullptr, a);
    EXPECT_FALSE(a->isDeleted());
    EXPECT_EQ(3, F::value(a->value(StatContext::e_DIRECT_VALUE, 0), {0, 0}));

    // Shorter value lists apply only their common prefix.
    StatContextUpdateMessage shortList;
    StatContextUpdateMessage &known = shortList.subcontexts.emplace_back();
    // A known row is found by its id alone, without a created flag or configuration. One record
    // for two values updates value 0, and the 8 replaces the 3 rather than being added to it.
    known.id = a->uniqueId();
    known.directValues.resize(1);
    known.directValues[0].fieldMask() = 1u << StatValueUpdateMessage::e_VALUE;
    known.directValues[0].fields().push_back(8);
    consumer.applyUpdate(shortList);
    consumer.snapshot(3000);
    EXPECT_EQ(8, F::value(a->value(StatContext::e_DIRECT_VALUE, 0), {0, 0}));
}

TEST(MoxstStatUpdateMessages, ARelayBuildsFromOneUpdateAndMaintainsAnother)
{
    StatContextUpdateMessage update;
    StatContext              producer(producerConfig(&update));
    auto row = producer.addSubcontext(StatContextConfiguration("a"));
    row->adjustValue(0, 9);
    producer.snapshot(1000);

    StatContextUpdateMessage relayed;
    StatContextConfiguration config("relay");
    config.value("v", StatValue::e_CONTINUOUS, 4)
        .value("d", StatValue::e_DISCRETE, 4)
        .isTable(true)
        .updateToBuildFrom(&update)
        .updateToMaintain(&relayed)
        .publishedValueFields(StatValueUpdateMessage::k_ALL);
    StatContext relay(config);  // applies and snapshots once: "a" arrives
    ASSERT_EQ(1u, relayed.subcontexts.size());
    // The relay keeps the producer's id for the row, so a consumer further down can match it by
    // the same number.
    EXPECT_EQ(row->uniqueId(), relayed.subcontexts[0].id);
    ASSERT_TRUE(relayed.subcontexts[0].configuration.has_value());
    // Index 2 is the string alternative, after monostate and the integer id.
    ASSERT_EQ(2u, relayed.subcontexts[0].configuration->choice.index());
    EXPECT_EQ("a", std::get<std::string>(relayed.subcontexts[0].configuration->choice));
    ASSERT_FALSE(relayed.subcontexts[0].directValues[0].fields().empty());
    // In a first, full record the two absolute and two period extremes come before the value,
    // which puts it at position 4.
    EXPECT_EQ(9, relayed.subcontexts[0].directValues[0].fields()[4]);  // value

    relay.snapshot(2000);  // the second snapshot of "a" ends its added state
    EXPECT_EQ(0u, relayed.subcontexts[0].flags);
    EXPECT_FALSE(relayed.subcontexts[0].configuration.has_value());
}

}  // namespace
