#include <tuzz_v2rtdsubscriptionmanager.h>

#include <tuzz_rtdtestsupport.t.h>

#include <mefm_managedeventdispatcher.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tuzz::testsupport;
using tuzz::v2::RtdSubscriptionManager;
using Type = meft::SubscriptionEvent::EventType;

kemd::Datum str(const char *text)
{
    return kemd::Datum::createStringRef(text, nullptr);
}

struct V2Fixture {
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    QueueDispatcher          queue;
    TestService             *service = nullptr;
    std::unique_ptr<RtdSubscriptionManager> manager;

    V2Fixture()
    {
        auto owned = kyrma::ManagedPtrUtil::make<TestService>(nullptr, log);
        service    = owned.get();
        manager    = std::make_unique<RtdSubscriptionManager>(
            std::move(owned),
            kyrma::ManagedPtrUtil::make<mefm::ManagedEventDispatcher>(nullptr,
                                                                      &queue),
            nullptr);
    }

    bool call(RecordingListener               *listener,
              std::vector<kemd::Datum>          arguments,
              kemd::ManagedDatum               *result = nullptr)
    {
        kemd::ManagedDatum local(nullptr);
        return manager->evaluate(result ? result : &local, arguments.data(),
                                 arguments.size(), listener);
    }

    // Delivers `events` from the service's thread, then runs the queue.
    void deliver(const mefp::SubscriptionManager::Events &events)
    {
        service->deliver(events);
        queue.run();
    }

    void start()
    {
        deliver(makeEvents({{Type::e_STARTED, 0, nullptr}}));
    }

    long long idOf(const char *topic)
    {
        for (const auto &call : service->subscribes()) {
            for (const Sent &sent : call) {
                if (sent.topic == topic) {
                    return sent.id;
                }
            }
        }
        return 0;
    }
};

TEST(V2RtdSubscriptionManager, BadArgumentsGiveTheErrorAndDoNotConnect)
{
    RecordingListener listener;
    V2Fixture         f;
    const kemd::Datum number = kemd::Datum::createDouble(1);
    const std::vector<std::vector<kemd::Datum>> cases = {
        {str("T")}, {number, str("BID")}, {str("T"), number}, {}};
    for (const auto &arguments : cases) {
        kemd::ManagedDatum result(nullptr);
        EXPECT_FALSE(f.call(&listener, arguments, &result));
        ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
        EXPECT_EQ(1, result.datum().theError().code());
        EXPECT_EQ("MON - bad args", result.datum().theError().message());
    }
    EXPECT_EQ(0u, f.manager->numTopics());
    EXPECT_EQ(1u, f.manager->numListeners());     // known, connected to none

    // A connected listener called with bad arguments is disconnected.
    f.call(&listener, {str("T"), str("BID")});
    f.call(&listener, {str("T")});
    f.start();
    const auto *entry = f.manager->findTopic(f.idOf("T"));
    ASSERT_NE(nullptr, entry);
    EXPECT_TRUE(entry->fields().pairs().empty());
}

TEST(V2RtdSubscriptionManager, NothingIsSentBeforeStartThenOneSubscribe)
{
    RecordingListener  a, b;
    V2Fixture          f;
    kemd::ManagedDatum result(nullptr);
    result.adopt(kemd::Datum::createDouble(7));
    EXPECT_TRUE(f.call(&a, {str("T"), str("BID")}, &result));
    EXPECT_EQ(kemd::Datum::e_NIL, result.datum().type());
    EXPECT_TRUE(f.call(&b, {str("U"), str("ASK"), str("x")}));
    EXPECT_EQ(0u, f.queue.size());
    EXPECT_TRUE(f.service->subscribes().empty());

    // A batch without STARTED is dropped; [DATA, STARTED] only starts.
    const kemd::ManagedDatum data = json("{\"BID\": 1.5}");
    f.deliver(makeEvents({{Type::e_DATA, 1, &data.datum()}}));
    EXPECT_FALSE(f.manager->isStarted());
    f.deliver(makeEvents({{Type::e_DATA, 1, &data.datum()},
                          {Type::e_STARTED, 0, nullptr}}));
    EXPECT_TRUE(f.manager->isStarted());
    EXPECT_FALSE(f.manager->isDispatchPending());
    const auto calls = f.service->subscribes();
    ASSERT_EQ(1u, calls.size());
    const std::vector<Sent> expected = {Sent{"T", {}, {"BID"}, 0},
                                        Sent{"U", {"x"}, {"ASK"}, 0}};
    EXPECT_EQ(expected, calls[0]);               // key order
    EXPECT_TRUE(a.values.empty());
    EXPECT_TRUE(f.service->resubscribes().empty());
}

TEST(V2RtdSubscriptionManager, FieldCallsAfterStartAreBatchedAndSorted)
{
    RecordingListener a, b, c, d;
    V2Fixture         f;
    f.call(&a, {str("T"), str("BID")});
    f.start();

    // Three calls in one turn: one posted task, T once, V new.
    f.call(&b, {str("T"), str("ASK")});
    f.call(&c, {str("T"), str("BID")});
    f.call(&d, {str("V"), str("LAST")});
    EXPECT_EQ(1u, f.queue.size());
    EXPECT_EQ(2u, f.manager->numQueued());
    f.queue.run();
    const auto resubscribes = f.service->resubscribes();
    ASSERT_EQ(1u, resubscribes.size());
    EXPECT_EQ((std::vector<Sent>{Sent{"T", {}, {"ASK", "BID"}, 0}}),
              resubscribes[0]);
    const auto subscribes = f.service->subscribes();
    ASSERT_EQ(2u, subscribes.size());
    EXPECT_EQ((std::vector<Sent>{Sent{"V", {}, {"LAST"}, 0}}), subscribes[1]);

    // A field the topic has still sends it again, unchanged.
    f.call(&c, {str("T"), str("BID")});
    f.queue.run();
    ASSERT_EQ(2u, f.service->resubscribes().size());
    EXPECT_EQ((std::vector<Sent>{Sent{"T", {}, {"ASK", "BID"}, 0}}),
              f.service->resubscribes()[1]);
}

TEST(V2RtdSubscriptionManager, OptionsAreReadInOrder)
{
    struct Case {
        std::vector<const char *> options;
        std::vector<std::string>  expected;
    };
    const std::vector<Case> cases = {
        {{"a", "b"}, {"a", "b"}},
        {{"b", "a"}, {"b", "a"}},
        {{"  x"}, {"  x"}},
        {{"   "}, {}},
        {{""}, {}},
        {{"{not json"}, {}},
        {{" [1]"}, {" [1]"}},
        {{" {\"options\": [\"x\", 1, \"y\"], \"other\": 2}"}, {"x", "y"}},
        {{"{\"options\": \"x\"}", "z"}, {"z"}},
        {{"[\"a\"]"}, {"[\"a\"]"}},
        {{"{\"options\": [\"b\"]}", "a"}, {"b", "a"}},
    };
    for (const Case &c : cases) {
        RecordingListener        listener;
        V2Fixture                f;
        std::vector<kemd::Datum> arguments = {str("T"), str("F")};
        for (const char *option : c.options) {
            arguments.push_back(str(option));
        }
        arguments.push_back(kemd::Datum::createDouble(3));   // ignored
        EXPECT_TRUE(f.call(&listener, arguments));
        f.start();
        ASSERT_EQ(1u, f.service->subscribes().size());
        EXPECT_EQ(c.expected, f.service->subscribes()[0][0].options)
            << c.options.size();
    }

    // Two orders are two topics.
    RecordingListener a, b;
    V2Fixture         f;
    f.call(&a, {str("T"), str("F"), str("a"), str("b")});
    f.call(&b, {str("T"), str("F"), str("b"), str("a")});
    EXPECT_EQ(2u, f.manager->numTopics());
}

TEST(V2RtdSubscriptionManager, EventsReachTheFieldListenersInPairOrder)
{
    RecordingListener a, b, other;
    std::shared_ptr<CallLog> order = std::make_shared<CallLog>();
    RecordingListener first(order, "first"), second(order, "second");
    V2Fixture         f;
    f.call(&first, {str("T"), str("BID")});
    f.call(&second, {str("T"), str("BID")});
    f.call(&other, {str("T"), str("ASK")});
    f.start();
    const long long id = f.idOf("T");

    const kemd::ManagedDatum tick = json("{\"BID\": 2.5, \"NOPE\": 1}");
    const kemd::ManagedDatum list = json("[1, 2]");
    f.deliver(makeEvents({{Type::e_DATA, id, &tick.datum()},
                          {Type::e_DATA, id + 8, &tick.datum()},
                          {Type::e_DATA, id, &list.datum()},
                          {Type::e_TERMINATED, id, nullptr}}));
    EXPECT_EQ(std::vector<double>{2.5}, first.doubles());
    EXPECT_EQ(std::vector<double>{2.5}, second.doubles());
    EXPECT_TRUE(other.values.empty());
    // Both told, the lower address first.
    const std::vector<std::string> told = order->snapshot();
    ASSERT_EQ(2u, told.size());
    EXPECT_EQ(&first < &second ? "first told" : "second told", told[0]);

    // A new formula on the field reads the stored value.
    kemd::ManagedDatum result(nullptr);
    f.call(&a, {str("T"), str("BID")}, &result);
    ASSERT_EQ(kemd::Datum::e_DOUBLE, result.datum().type());
    EXPECT_EQ(2.5, result.datum().theDouble());

    // A listener evaluated again is moved: the old entry keeps its field.
    f.call(&first, {str("U"), str("BID")});
    f.queue.run();
    const kemd::ManagedDatum next = json("{\"BID\": 3}");
    f.deliver(makeEvents({{Type::e_DATA, id, &next.datum()}}));
    EXPECT_EQ((std::vector<double>{2.5}), first.doubles());
    EXPECT_EQ((std::vector<double>{2.5, 3}), second.doubles());
    EXPECT_EQ(0, f.manager->findTopic(id)->fields().find("ASK"));
    EXPECT_EQ(1, f.manager->findTopic(id)->fields().find("BID"));

    // A removed listener is told nothing; an unknown one is ignored.
    f.manager->removeListener(&second);
    f.manager->removeListener(&b);
    f.deliver(makeEvents({{Type::e_DATA, id, &next.datum()}}));
    EXPECT_EQ(2u, second.values.size());
}

TEST(V2RtdSubscriptionManager, EndOfTickCountsEveryEventPerListener)
{
    RecordingListener  field, tick1, tick2;
    V2Fixture          f;
    kemd::ManagedDatum result(nullptr);
    f.call(&field, {str("T"), str("BID")});
    EXPECT_TRUE(f.call(&tick1, {str("T"), str("ignored"),
                                str("{\"endOfTick\": true}")},
                       &result));
    ASSERT_EQ(kemd::Datum::e_DOUBLE, result.datum().type());
    EXPECT_EQ(0.0, result.datum().theDouble());
    EXPECT_EQ(1u, f.manager->numTopics());
    EXPECT_EQ(0u, f.queue.size());
    f.start();
    EXPECT_EQ((std::vector<std::string>{"BID"}),
              f.service->subscribes()[0][0].fields);
    const long long id = f.idOf("T");

    const kemd::ManagedDatum data = json("{\"BID\": 1}");
    f.deliver(makeEvents({{Type::e_DATA, id, &data.datum()},
                          {Type::e_DATA, id, &data.datum()}}));
    EXPECT_EQ((std::vector<double>{1, 2}), tick1.doubles());
    EXPECT_EQ(0u, f.queue.size());              // end-of-tick sends nothing

    // A second end-of-tick listener: each event counts twice.
    f.call(&tick2, {str("T"), str("x"), str("{\"endOfTick\": true}")},
           &result);
    EXPECT_EQ(2.0, result.datum().theDouble());
    f.deliver(makeEvents({{Type::e_DATA, id, &data.datum()}}));
    const std::vector<double> both = {tick1.doubles().back(),
                                      tick2.doubles().back()};
    EXPECT_EQ(3.0, std::min(both[0], both[1]));
    EXPECT_EQ(4.0, std::max(both[0], both[1]));

    // "endOfTick": false is an ordinary field call.
    RecordingListener plain;
    f.call(&plain, {str("T"), str("ASK"), str("{\"endOfTick\": false}")});
    f.queue.run();
    ASSERT_EQ(1u, f.service->resubscribes().size());
}

TEST(V2RtdSubscriptionManager, ObserverHearsEachStepFirst)
{
    RecordingListener a, b;
    V2Fixture         f;
    f.manager->setObserver(
        kyrma::ManagedPtrUtil::make<RecordingObserver>(nullptr, f.log));
    f.call(&a, {str("T"), str("BID")});
    f.start();
    f.call(&a, {str("T"), str("ASK")});
    f.call(&b, {str("V"), str("ASK")});
    f.queue.run();
    const kemd::ManagedDatum data = json("{\"BID\": 1}");
    f.deliver(makeEvents({{Type::e_DATA, f.idOf("T"), &data.datum()},
                          {Type::e_DATA, 5, nullptr}}));
    EXPECT_EQ((std::vector<std::string>{"onStart", "onSubscribe", "subscribe",
                                        "onSubscribe", "subscribe",
                                        "onResubscribe", "resubscribe",
                                        "onEvents 2"}),
              f.log->snapshot());
}

TEST(V2RtdSubscriptionManager, DestructionCancelsThenTellsEveryListener)
{
    std::shared_ptr<CallLog> log;
    RecordingListener        a, b, c;
    {
        V2Fixture f;
        log = f.log;
        a   = RecordingListener(log, "a");
        f.call(&a, {str("T"), str("BID")});
        f.manager->addListener(&b);
        f.call(&c, {str("T")});
        f.start();
        f.call(&a, {str("T"), str("ASK")});     // leaves a task queued
        EXPECT_EQ(1u, f.queue.size());
        f.manager.reset();
        f.queue.run();                          // dropped, not run

    }
    const std::vector<std::string> calls = log->snapshot();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{"cancelAll", "service destroyed",
                                        "a gone"}),
              std::vector<std::string>(calls.end() - 3, calls.end()));
    EXPECT_EQ(0, std::count(calls.begin(), calls.end(), "resubscribe"));
    EXPECT_EQ(1, a.numGone);
    EXPECT_EQ(1, b.numGone);
    EXPECT_EQ(1, c.numGone);
}

TEST(V2RtdSubscriptionManager, ListsAreInternedAndShared)
{
    RecordingListener a, b, c;
    V2Fixture         f;
    f.call(&a, {str("T"), str("BID"), str("x")});
    f.call(&b, {str("U"), str("BID"), str("x")});
    f.call(&c, {str("V"), str("BID")});
    // {}, ["x"], ["BID"]
    EXPECT_EQ(3u, f.manager->pool().size());
    const char       *bid[] = {"BID"};
    std::string_view  views[] = {bid[0]};
    EXPECT_EQ(3, f.manager->pool().numReferences(tuzz::StringList(views, 1)));
}

TEST(V2RtdSubscriptionManager, EventsFromManyServiceThreads)
{
    // Batches delivered from several threads at once: each is copied on
    // its own thread and applied on the test thread.
    RecordingListener tick;
    V2Fixture         f;
    f.call(&tick, {str("T"), str("x"), str("{\"endOfTick\": true}")});
    f.start();
    const auto *entry = f.manager->findTopic(f.idOf("T"));
    ASSERT_NE(nullptr, entry);
    const long long          id   = entry->subscriptionId();
    const kemd::ManagedDatum data = json("{\"BID\": 1}");
    const auto events = makeEvents({{Type::e_DATA, id, &data.datum()}});
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&f, &events] {
            for (int j = 0; j < 25; ++j) {
                f.service->deliver(events);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    f.queue.run();
    ASSERT_EQ(100u, tick.values.size());
    EXPECT_EQ(100.0, tick.doubles().back());
}

}  // close unnamed namespace

namespace {

// Runs `action` the first time it is told.
struct ActingListener : RecordingListener {
    std::function<void()> action;
    void valueChanged(const kemd::Datum &value) override
    {
        RecordingListener::valueChanged(value);
        if (action) {
            std::function<void()> once = std::move(action);
            action                     = nullptr;
            once();
        }
    }
};

TEST(V2RtdSubscriptionManager, ListenersMayComeAndGoWhileTold)
{
    // Three listeners on BID, told in address order; the first one told
    // removes the last, adds a field before BID and connects a newcomer.
    ActingListener    l[3];
    RecordingListener newcomer;
    V2Fixture         f;
    for (ActingListener &listener : l) {
        f.call(&listener, {str("T"), str("BID")});
    }
    f.start();
    const long long id = f.idOf("T");
    ActingListener *first = &l[0], *last = &l[2];   // array order: addresses
    first->action = [&] {
        f.manager->removeListener(last);
        f.call(&newcomer, {str("T"), str("ASK")});
        f.call(&newcomer, {str("T"), str("BID")});
    };
    const kemd::ManagedDatum data = json("{\"BID\": 5}");
    f.deliver(makeEvents({{Type::e_DATA, id, &data.datum()}}));
    EXPECT_EQ(std::vector<double>{5}, l[0].doubles());
    EXPECT_EQ(std::vector<double>{5}, l[1].doubles());
    EXPECT_TRUE(l[2].values.empty());
    EXPECT_TRUE(newcomer.values.empty());          // not there at the start

    f.deliver(makeEvents({{Type::e_DATA, id, &data.datum()}}));
    EXPECT_EQ((std::vector<double>{5, 5}), l[1].doubles());
    EXPECT_EQ(std::vector<double>{5}, newcomer.doubles());
    EXPECT_TRUE(l[2].values.empty());
}

}  // close unnamed namespace

namespace {

TEST(V2RtdSubscriptionManager, MapsInAnyFieldOrderReachTheRightListeners)
{
    // Fields A, B (no listener left), C, D; maps name them in several
    // orders, with unknown keys between.
    RecordingListener a1, a2, b, c, d, tick;
    V2Fixture         f;
    f.call(&a1, {str("T"), str("A")});
    f.call(&a2, {str("T"), str("A")});
    f.call(&b, {str("T"), str("B")});
    f.call(&c, {str("T"), str("C")});
    f.call(&d, {str("T"), str("D")});
    f.call(&tick, {str("T"), str("x"), str("{\"endOfTick\": true}")});
    f.manager->removeListener(&b);
    f.start();
    const long long id = f.idOf("T");
    const char *maps[] = {
        "{\"A\": 1, \"B\": 2, \"C\": 3, \"D\": 4}",
        "{\"D\": 4, \"C\": 3, \"A\": 1}",
        "{\"Z\": 9, \"C\": 3, \"0\": 0, \"A\": 1, \"D\": 4}",
        "{\"A\": 1}",
    };
    for (const char *map : maps) {
        const kemd::ManagedDatum data = json(map);
        f.deliver(makeEvents({{Type::e_DATA, id, &data.datum()}}));
    }
    EXPECT_EQ((std::vector<double>{1, 1, 1, 1}), a1.doubles());
    EXPECT_EQ(a1.doubles(), a2.doubles());
    EXPECT_TRUE(b.values.empty());
    EXPECT_EQ((std::vector<double>{3, 3, 3}), c.doubles());
    EXPECT_EQ((std::vector<double>{4, 4, 4}), d.doubles());
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), tick.doubles());
}

}  // close unnamed namespace
