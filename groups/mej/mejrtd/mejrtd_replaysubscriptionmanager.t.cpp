/*
 * Tests the replay subscription manager by making live subscriptions, mapping recorded identities
 * onto them and checking which events reach the callback. The fixture records each callback call
 * as one batch of id and type pairs, so the number of calls can be checked as well as their
 * content. Where no delivery is needed, the tests read the mapping through `liveIdFor` and the
 * live count directly.
 */
#include <mejrtd_replaysubscriptionmanager.h>

#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

typedef mejrtd::RtdReplaySubscriptionManager Manager;
typedef std::pair<std::int64_t, int>         Seen;  // id, event type

meft::SubscriptionIdentity identity(std::int64_t                     id,
                                    const char                      *topic,
                                    const std::vector<const char *> &options)
{
    meft::SubscriptionIdentity result;
    result.subscriptionId = id;
    result.topic          = topic;
    for (const char *option : options) {
        result.options.emplace_back(option);
    }
    return result;
}

meft::SubscriptionEvent event(std::int64_t id, int type)
{
    meft::SubscriptionEvent result;
    result.setSubscriptionId(id);
    result.setEventType(type);
    return result;
}

// Plain `int` copies give the short names used in the expected lists and the same type as the
// second half of `Seen`.
const int DATA    = meft::SubscriptionEvent::e_DATA;
const int STARTED = meft::SubscriptionEvent::e_STARTED;

struct Fixture : ::testing::Test {
    Manager                        manager;
    std::vector<std::vector<Seen>> batches;

    // Must be called before anything is to be seen: until then the manager has no callback and
    // `batches` stays empty. The lambda captures the fixture, which outlives its manager's use of
    // it.
    void listen()
    {
        manager.setEventHandler([this](const Manager::Events &events) {
            std::vector<Seen> batch;
            for (const meft::SubscriptionEvent &e : events) {
                batch.emplace_back(e.subscriptionId(), e.eventType());
            }
            // Appended even when empty, so a call with no events differs from no call.
            batches.push_back(batch);
        });
    }

    void live(const Manager::Identities &identities)
    {
        manager.subscribe(identities);
    }

    // Clears earlier batches first, so the result belongs to this delivery only. The pair -99, -99
    // stands for "the callback was not called", which an empty result could not express.
    std::vector<Seen> deliver(const std::vector<meft::SubscriptionEvent> &in)
    {
        batches.clear();
        manager.deliverEvents(Manager::Events(in.begin(), in.end()));
        return batches.empty() ? std::vector<Seen>{{-99, -99}}
                               : batches.back();
    }
};

TEST_F(Fixture, NothingIsDeliveredOrKeptWithoutACallback)
{
    live({identity(10, "A", {})});
    // Mapping works without a callback, so the data event below has a live id to go to and is held
    // back only by the missing callback.
    manager.mapSubscriptions({identity(1, "A", {})});
    manager.start();
    manager.deliverEvents({event(1, DATA)});
    listen();
    EXPECT_TRUE(batches.empty());  // setting the callback delivers nothing
    manager.start();
    ASSERT_EQ(1u, batches.size());
    // `start` sets only the type, so the id seen is the 0 of a fresh event.
    EXPECT_EQ((std::vector<Seen>{{0, STARTED}}), batches[0]);
}

TEST_F(Fixture, EventsAreTranslatedStartedKeptUnmappedDropped)
{
    listen();
    live({identity(10, "A", {"x"}), identity(11, "B", {})});
    manager.mapSubscriptions({identity(1, "A", {"x"}), identity(2, "B", {})});
    // Recorded 1 becomes 10 and 2 becomes 11. The start notice keeps 7 although nothing maps it, 3
    // is dropped, and the order of the rest is kept.
    EXPECT_EQ((std::vector<Seen>{{10, DATA}, {7, STARTED}, {11, DATA}}),
              deliver({event(1, DATA), event(7, STARTED), event(3, DATA),
                       event(2, DATA)}));
    // Only unmapped events: still one call, with an empty list.
    EXPECT_EQ(std::vector<Seen>{}, deliver({event(3, DATA)}));
}

TEST_F(Fixture, MatchingTakesTheFirstLiveWithTheSameTopicAndOptions)
{
    listen();
    // 11 and 12 are equal in topic and options, so only list order decides between them. 10, 13
    // and 14 differ in one respect each: an extra option, no option, or a longer topic.
    live({identity(10, "A", {"x", "y"}), identity(11, "A", {"x"}),
          identity(12, "A", {"x"}), identity(13, "A", {}),
          identity(14, "AB", {"x"})});
    struct Case {
        const char               *topic;
        std::vector<const char *> options;
        std::int64_t              expected;  // -1: no mapping
    } cases[] = {
        {"A", {"x"}, 11},      {"A", {}, 13},   {"A", {"x", "y"}, 10},
        {"A", {"y", "x"}, -1}, {"a", {"x"}, -1}, {"AB", {"x"}, 14},
    };
    std::int64_t recorded = 100;
    for (const Case &c : cases) {
        // Each row gets a fresh recorded id, from 101 on. With a shared id, a row without a match
        // would still find the mapping of the row before.
        manager.mapSubscriptions({identity(++recorded, c.topic, c.options)});
        std::int64_t liveId = 0;
        EXPECT_EQ(c.expected != -1, manager.liveIdFor(&liveId, recorded))
            << c.topic;
        // Without a mapping `liveId` holds the recorded id, not -1, so it is compared only for
        // rows that match.
        if (c.expected != -1) {
            EXPECT_EQ(c.expected, liveId) << c.topic;
        }
    }
}

TEST_F(Fixture, AnUnmatchedIdentityKeepsAnEarlierMapping)
{
    live({identity(10, "A", {})});
    manager.mapSubscriptions({identity(1, "A", {})});
    // No live subscription has topic "Z" yet, so recorded 1 stays at 10.
    manager.mapSubscriptions({identity(1, "Z", {})});
    std::int64_t liveId = 0;
    ASSERT_TRUE(manager.liveIdFor(&liveId, 1));
    EXPECT_EQ(10, liveId);
    // A later match overwrites it.
    live({identity(20, "Z", {})});
    manager.mapSubscriptions({identity(1, "Z", {})});
    ASSERT_TRUE(manager.liveIdFor(&liveId, 1));
    EXPECT_EQ(20, liveId);
}

TEST_F(Fixture, CancelRemovesTheMappingKeyedByTheIdNotTheOneValuedByIt)
{
    live({identity(5, "A", {}), identity(6, "B", {})});
    // Recorded 6 maps to live 5, recorded 9 to live 6.
    manager.mapSubscriptions({identity(6, "A", {}), identity(9, "B", {})});
    // 6 is both a live id and a recorded key here. Live 6 goes and so does the entry 6 -> 5, while
    // 9 -> 6 stays because 6 is only its value.
    manager.cancel({6});
    std::int64_t liveId = 0;
    EXPECT_FALSE(manager.liveIdFor(&liveId, 6));
    EXPECT_TRUE(manager.liveIdFor(&liveId, 9));
    EXPECT_EQ(6, liveId);
    // Live 5 is what remains.
    EXPECT_EQ(1u, manager.numLiveSubscriptions());

    manager.cancelAll();
    EXPECT_FALSE(manager.liveIdFor(&liveId, 9));
    EXPECT_EQ(0u, manager.numLiveSubscriptions());
}

TEST_F(Fixture, ResubscribeReplacesLiveEntriesOfTheId)
{
    live({identity(5, "A", {}), identity(6, "B", {})});
    // Maps recorded 5 to live 6, so the number 5 is a live id and a map key at once.
    manager.mapSubscriptions({identity(5, "B", {})});
    // Not live: appended, id map untouched.
    manager.resubscribe({identity(7, "C", {})});
    EXPECT_EQ(3u, manager.numLiveSubscriptions());
    std::int64_t liveId = 0;
    EXPECT_TRUE(manager.liveIdFor(&liveId, 5));

    // Live: replaced (moved to the end) and the key of its id dropped.
    manager.resubscribe({identity(5, "A2", {})});
    // Live 5 with topic "A" was removed before "A2" was appended, so the count stays at 3 and the
    // key 5 is gone.
    EXPECT_EQ(3u, manager.numLiveSubscriptions());
    EXPECT_FALSE(manager.liveIdFor(&liveId, 5));
    // Shows that the old topic went with the old entry: "A" finds nothing, while "A2" leads to 5.
    manager.mapSubscriptions({identity(40, "A", {}), identity(41, "A2", {})});
    EXPECT_FALSE(manager.liveIdFor(&liveId, 40));
    EXPECT_TRUE(manager.liveIdFor(&liveId, 41));
    EXPECT_EQ(5, liveId);
}

TEST_F(Fixture, EventValuesReachTheCallbackUnchanged)
{
    live({identity(10, "A", {})});
    manager.mapSubscriptions({identity(1, "A", {})});
    std::vector<meft::SubscriptionEvent> seen;
    manager.setEventHandler([&seen](const Manager::Events &events) {
        // Copied inside the callback, because the list passed in ends with the delivery.
        seen.assign(events.begin(), events.end());
    });
    meft::SubscriptionEvent in = event(1, DATA);
    in.setValue(kemd::Datum::createInteger(42));
    in.setInfo(kemd::Datum::createInteger(7));
    manager.deliverEvents({in});
    ASSERT_EQ(1u, seen.size());
    // Only the id is rewritten, from 1 to 10; value and info come through as set.
    EXPECT_EQ(10, seen[0].subscriptionId());
    EXPECT_EQ(42, seen[0].value().theInteger());
    EXPECT_EQ(7, seen[0].info().theInteger());
}

}  // namespace
