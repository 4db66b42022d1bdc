/*
 * Drives a subscription manager with hand-fired timers and a shared store of last values, and
 * compares the events it delivers. Subscribing sets a timeout; firing it makes the manager look up
 * the stored values and call the event handler with one batch, while publishing calls the handler
 * at once. The fixture's handler copies each batch into plain records for the comparison.
 * Registering the handler itself delivers a STARTED batch, so tests that count later batches clear
 * the list first.
 */
#include <meji_testsubscriptionmanager.h>

#include <meft_subscriptionevent.h>

#include <mejp_timerservice.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testsubscriptionmanager_test {

typedef meji::TestSubscriptionManager Manager;

// Remembers every timer; the test fires them.
struct Timers : mejp::TimerService {
    struct Timer {
        int      instance;
        Callback callback;
        int      ms;
    };
    std::vector<Timer> timeouts;

    // The recorded timeout stays in place, so a test can still fire it.
    void cancel(int, int) override {}
    int  setInterval(int, const Callback &, int) override { return -1; }
    // The returned id is the new size, so ids run from 1 while fire takes an index from 0: the
    // first timeout has id 1 and is fired with fire(0).
    int  setTimeout(int instance, const Callback &callback, int ms) override
    {
        timeouts.push_back({instance, callback, ms});
        return int(timeouts.size());
    }
    void fire(std::size_t index) { timeouts.at(index).callback(); }
};

meft::SubscriptionIdentity identity(std::int64_t                    id,
                                    const char                     *topic,
                                    const std::vector<const char *> &fields)
{
    meft::SubscriptionIdentity result;
    result.subscriptionId = id;
    result.topic          = topic;
    for (const char *field : fields) {
        result.fields.emplace_back(field);
    }
    return result;
}

struct Seen {
    std::int64_t id;
    int          type;
    std::string  value;  // JSON
};

bool operator==(const Seen &a, const Seen &b)
{
    return a.id == b.id && a.type == b.type && a.value == b.value;
}

std::ostream &operator<<(std::ostream &s, const Seen &e)
{
    return s << e.id << "/" << e.type << "/" << e.value;
}

// The timers and the store are declared before the manager, whose initializer uses both;
// destruction runs in reverse order and so takes the manager first.
struct TestSubscriptionManagerTest : ::testing::Test {
    Timers                                  timers;
    std::shared_ptr<meji::TestLastValues>   store =
        std::make_shared<meji::TestLastValues>();
    std::shared_ptr<Manager>                manager =
        std::make_shared<Manager>(&timers, store);
    std::vector<std::vector<Seen>>          batches;

    void listen()
    {
        manager->setEventHandler([this](const Manager::Events &events) {
            std::vector<Seen> batch;
            for (const meft::SubscriptionEvent &e : events) {
                std::string text;
                kemd::DatumJsonUtil::encodeToString(&text, e.value());
                batch.push_back({e.subscriptionId(), e.eventType(), text});
            }
            batches.push_back(batch);
        });
    }

    // emplace adds the field only when it is absent and assign then sets the value either way, so
    // storing a field twice keeps the later integer.
    void store1(const char *topic, const char *field, int value)
    {
        (*store)[std::pmr::string(topic)].emplace(
            std::pmr::string(field), kemd::ManagedDatum());
        (*store)[std::pmr::string(topic)][std::pmr::string(field)].assign(
            kemd::Datum::createInteger(value));
    }
};

const int DATA    = meft::SubscriptionEvent::e_DATA;
const int STARTED = meft::SubscriptionEvent::e_STARTED;

TEST_F(TestSubscriptionManagerTest, EverySetCallbackSendsOneStarted)
{
    listen();
    listen();
    ASSERT_EQ(2u, batches.size());
    EXPECT_EQ((std::vector<Seen>{{0, STARTED, "null"}}), batches[1]);
}

TEST_F(TestSubscriptionManagerTest, InitialValuesHoldOnlyRequestedStoredFields)
{
    store1("T", "a", 1);
    store1("T", "b", 2);
    store1("U", "a", 9);
    listen();
    batches.clear();
    // Id 1 gets b but not z, which is not stored. Id 2 has no stored field and id 3 no stored
    // topic, so neither gets an event, not even an empty one.
    manager->subscribe({identity(1, "T", {"b", "z"}),
                        identity(2, "T", {"z"}), identity(3, "V", {"a"})});
    ASSERT_EQ(1u, timers.timeouts.size());
    EXPECT_EQ(0, timers.timeouts[0].instance);
    EXPECT_EQ(1, timers.timeouts[0].ms);
    EXPECT_TRUE(batches.empty());
    timers.fire(0);
    ASSERT_EQ(1u, batches.size());
    EXPECT_EQ((std::vector<Seen>{{1, DATA, R"({"b":2})"}}), batches[0]);
}

TEST_F(TestSubscriptionManagerTest, TwoSubscribesBeforeTheTimerGiveOneCall)
{
    store1("T", "a", 1);
    listen();
    batches.clear();
    manager->subscribe({identity(1, "T", {"a"})});
    manager->subscribe({identity(2, "T", {"a"}), identity(3, "T", {"a"})});
    manager->cancel({3});
    // The first timer delivers the pending ids of both subscribe calls in one batch; id 3 was
    // cancelled before and is missing from it.
    timers.fire(0);
    ASSERT_EQ(1u, batches.size());
    EXPECT_EQ((std::vector<Seen>{{1, DATA, R"({"a":1})"},
                                 {2, DATA, R"({"a":1})"}}),
              batches[0]);
    timers.fire(1);  // nothing pending
    EXPECT_EQ(1u, batches.size());
}

TEST_F(TestSubscriptionManagerTest, PendingIdsWaitForACallback)
{
    store1("T", "a", 1);
    manager->subscribe({identity(1, "T", {"a"})});
    timers.fire(0);  // no callback yet
    listen();
    batches.clear();
    // Even an empty subscribe sets a timer; when that fires, id 1, left pending by the first
    // firing, is delivered.
    manager->subscribe({});
    timers.fire(1);
    ASSERT_EQ(1u, batches.size());
    EXPECT_EQ(1, batches[0][0].id);
}

TEST_F(TestSubscriptionManagerTest, PublishSendsTheWholeMapToTheTopic)
{
    listen();
    manager->subscribe({identity(1, "T", {"a"}), identity(2, "U", {"a"}),
                        identity(3, "T", {})});
    batches.clear();
    kemd::ManagedDatum values;
    ASSERT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&values,
                                                       R"({"a":1,"q":2})"));
    // Publishing needs no timer and does not filter by field: id 1 asked just for a and id 3 for
    // nothing, yet both receive q as well.
    manager->publish("T", values.datum());
    ASSERT_EQ(1u, batches.size());
    EXPECT_EQ((std::vector<Seen>{{1, DATA, R"({"a":1,"q":2})"},
                                 {3, DATA, R"({"a":1,"q":2})"}}),
              batches[0]);
    manager->publish("X", values.datum());
    EXPECT_EQ(1u, batches.size());

    // Resubscribe overwrites the first live entry of the id.
    manager->resubscribe({identity(2, "T", {})});
    manager->resubscribe({identity(99, "T", {})});
    manager->publish("T", values.datum());
    ASSERT_EQ(2u, batches.size());
    // Ids 1, 2 and 3 are now on T; a fourth event would mean that the unknown id 99 had been
    // added.
    EXPECT_EQ(3u, batches[1].size());
    manager->cancelAll();
    manager->publish("T", values.datum());
    EXPECT_EQ(2u, batches.size());
}

TEST_F(TestSubscriptionManagerTest, ATimerOutlivingItsManagerTouchesNothing)
{
    listen();
    manager->subscribe({identity(1, "T", {"a"})});
    std::weak_ptr<Manager> weak = manager;
    manager.reset();
    // The pending timer callback must hold no strong reference, or the manager would live on here.
    EXPECT_TRUE(weak.expired());
    timers.fire(0);  // must not reach the destroyed manager
    // The store stays valid for a manager that outlives its filler.
    auto other = std::make_shared<Manager>(&timers, store);
    store.reset();
    kemd::ManagedDatum values;
    other->initialValues(&values, identity(1, "T", {"a"}));
    EXPECT_EQ(kemd::Datum::e_NIL, values.datum().type());
}

}  // namespace testsubscriptionmanager_test
