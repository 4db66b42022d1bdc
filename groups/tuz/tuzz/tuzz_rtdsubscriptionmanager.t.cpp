#include <tuzz_rtdsubscriptionmanager.h>

#include <tuzz_rtdtestsupport.t.h>

#include <mefm_managedeventdispatcher.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tuzz::testsupport;
using Type = meft::SubscriptionEvent::EventType;

// The tests pass string literals, which outlive every Datum made from them.
kemd::Datum text(const char *value)
{
    return kemd::Datum::createStringRef(value, nullptr);
}

// Tests compare TRACE lines as well as warnings and errors, so levels that held back TRACE would
// make them fail.
kivl_LoggerManagerConfiguration logEverything()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, 255, 0, 0);
    return configuration;
}

// Log lines name listeners by address, and the text of a streamed pointer depends on the platform,
// so the expected text is built with a stream too.
std::string pointerText(const void *pointer)
{
    std::ostringstream stream;
    stream << pointer;
    return stream.str();
}

// Member order matters: destruction runs in reverse, so the manager goes first, while the queue
// under its dispatcher and the logger manager still exist. Moving `manager` above `queue` would
// turn that round.
struct V1Fixture {
    kivl_TestObserver        observer;
    kivl_LoggerManager       logging{&observer, logEverything()};
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    QueueDispatcher          queue;
    // Borrowed: the manager owns the service, so this pointer dangles once `manager` is reset.
    TestService             *service = nullptr;
    std::unique_ptr<tuzz::RtdSubscriptionManager> manager;

    V1Fixture()
    {
        auto owned = kyrma::ManagedPtrUtil::make<TestService>(nullptr, log);
        // Taken before the move below, which leaves `owned` empty.
        service    = owned.get();
        manager    = std::make_unique<tuzz::RtdSubscriptionManager>(
            std::move(owned),
            kyrma::ManagedPtrUtil::make<mefm::ManagedEventDispatcher>(nullptr,
                                                                      &queue),
            nullptr);
    }

    // Evaluates on the calling thread and returns what `evaluate` returns. With a null `result`
    // the value goes into a local and is dropped, for tests that care only about the connection
    // made.
    bool call(RecordingListener        *listener,
              std::vector<kemd::Datum>  arguments,
              kemd::ManagedDatum       *result = nullptr)
    {
        kemd::ManagedDatum local(nullptr);
        return manager->evaluate(result ? result : &local, arguments.data(),
                                 arguments.size(), listener);
    }

    // Hands the batch to the handler on a service thread, waits for that thread, then runs the
    // queued tasks here. On return the effects of the batch can be checked without further
    // waiting.
    void deliver(const mefp::SubscriptionManager::Events &events)
    {
        service->deliver(events);
        queue.run();
    }

    void start() { deliver(makeEvents({{Type::e_STARTED, 0, nullptr}})); }

    // Takes the whole key text, options included, not just the topic. Returns 0 when no such topic
    // is held, so tests that go on to use the id first assert that it is not 0.
    long long idOf(const char *keyText)
    {
        const tuzz::RtdTopicInfo *record = manager->findTopic(keyText);
        return record ? record->subscriptionId() : 0;
    }

    // The messages logged at `severity`.
    std::vector<std::string> logged(int severity)
    {
        std::vector<std::string> result;
        for (const auto &p : observer.publications()) {
            // The observer hears every category, so lines from other components are filtered out
            // here.
            if (p.severity == severity
                && p.category == "TUZZ.RTDSUBSCRIPTIONMANAGER") {
                result.push_back(p.message);
            }
        }
        return result;
    }
};

TEST(RtdSubscriptionManager, KeyTextSortsOptionsAndSplitsBack)
{
    struct Case {
        const char               *topic;
        std::vector<std::string>  options;
        const char               *keyText;
        const char               *splitTopic;
        std::vector<std::string>  splitOptions;
    };
    // Options are sorted, so {"b", "a"} and {"a", "b"} give the same key text. The text does not
    // always split back to its input: topic "a::::b" without options comes back as topic "a" with
    // option "b".
    const std::vector<Case> cases = {
        {"T", {}, "T", "T", {}},
        {"T", {"b", "a"}, "T::::a::::b", "T", {"a", "b"}},
        {"a::::b", {}, "a::::b", "a", {"b"}},
        {"T", {"x::::"}, "T::::x::::", "T", {"x", ""}},
        {"", {"a"}, "::::a", "", {"a"}},
        // A ':' before a separator joins it: the split is a character off.
        {"T:", {"x"}, "T:::::x", "T", {":x"}},
    };
    for (const Case &c : cases) {
        std::pmr::vector<std::pmr::string> options(c.options.begin(),
                                                   c.options.end());
        std::pmr::string keyText;
        tuzz::RtdSubscriptionManager::makeKeyText(&keyText, c.topic, &options);
        EXPECT_EQ(c.keyText, keyText);
        std::pmr::string                   topic;
        std::pmr::vector<std::pmr::string> split;
        // For "T:::::x" the first "::::" begins right after "T", which leaves ":x" as the option.
        tuzz::RtdSubscriptionManager::splitKeyText(&topic, &split, keyText);
        EXPECT_EQ(c.splitTopic, topic);
        EXPECT_EQ(c.splitOptions,
                  std::vector<std::string>(split.begin(), split.end()));
    }
}

TEST(RtdSubscriptionManager, BadArgumentsAndBadJson)
{
    RecordingListener  listener;
    V1Fixture          f;
    kemd::ManagedDatum result(nullptr);
    // A topic without a field is too short an argument list: the call fails and the error is
    // returned as the result datum.
    EXPECT_FALSE(f.call(&listener, {text("T")}, &result));
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(1, result.datum().theError().code());
    EXPECT_EQ("MON - bad args", result.datum().theError().message());
    // The count is right here, but the field is not a string.
    EXPECT_FALSE(f.call(&listener, {text("T"), kemd::Datum::createInteger(1)}));
    // Neither failed call may leave a trace: the listener stays unconnected and no topic is
    // created.
    EXPECT_TRUE(f.manager->isFree(&listener));
    EXPECT_EQ(0u, f.manager->numTopics());

    // Bad JSON warns and evaluation goes on; options sorted.
    EXPECT_TRUE(f.call(&listener, {text("T"), text("F"), text("{bad"),
                                   text("b"), text(" {\"options\":[\"a\"]}"),
                                   text("[1")}));
    EXPECT_EQ(std::vector<std::string>{"JSON option badly formed"},
              f.logged(kivl_Severity::e_WARN));
    // Of the four trailing arguments, "{bad" gives the one warning and adds nothing to the key.
    // The object with a leading space is still read as JSON and yields "a". "[1" does not open
    // with a brace, so it counts as a plain option, without a warning, and sorts before "a".
    EXPECT_NE(nullptr, f.manager->findTopic("T::::[1::::a::::b"));
    EXPECT_FALSE(f.manager->isFree(&listener));
}

TEST(RtdSubscriptionManager, StartSubscribesOnceAndFieldCallsQueue)
{
    RecordingListener a, b, c, d, e;
    V1Fixture         f;
    // Before the start, calls only register topics and fields, so the queue stays empty. The first
    // two calls differ just in option order and share one topic, hence two topics for three calls.
    f.call(&a, {text("T"), text("BID"), text("b"), text("a")});
    f.call(&b, {text("T"), text("BID"), text("a"), text("b")});   // same topic
    f.call(&c, {text("a::::b"), text("F")});
    EXPECT_EQ(2u, f.manager->numTopics());
    EXPECT_EQ(0u, f.queue.size());

    // Two STARTED batches before the first start ran: one subscribe.
    f.service->deliver(makeEvents({{Type::e_STARTED, 0, nullptr}}));
    f.service->deliver(makeEvents({{Type::e_DATA, 0, nullptr},
                                   {Type::e_STARTED, 0, nullptr}}));
    f.queue.run();
    EXPECT_TRUE(f.manager->isStarted());
    auto subscribes = f.service->subscribes();
    ASSERT_EQ(1u, subscribes.size());
    // The start sends both topics in a single call. Both sides are sorted because the order of
    // topics within the call is not part of the contract tested here.
    EXPECT_EQ(sorted({Sent{"T", {"a", "b"}, {"BID"}, 0},
                      Sent{"a", {"b"}, {"F"}, 0}}),
              sorted(subscribes[0]));

    // A field the topic has: no call.  A new field: one re-subscription.
    f.call(&d, {text("T"), text("BID"), text("a"), text("b")});
    EXPECT_EQ(0u, f.queue.size());
    f.call(&d, {text("T"), text("ASK"), text("a"), text("b")});
    f.call(&e, {text("T"), text("LAST"), text("a"), text("b")});
    // LAST arrives while the call for ASK is still queued and joins it instead of queuing another.
    EXPECT_EQ(1u, f.queue.size());
    EXPECT_TRUE(f.manager->isDispatchPending());
    f.queue.run();
    EXPECT_FALSE(f.manager->isDispatchPending());
    auto resubscribes = f.service->resubscribes();
    ASSERT_EQ(1u, resubscribes.size());
    ASSERT_EQ(1u, resubscribes[0].size());
    // The re-subscription carries the full field set, with BID included, not just the additions.
    // The fields are sorted to keep the check free of their order.
    std::vector<std::string> fields = resubscribes[0][0].fields;
    std::sort(fields.begin(), fields.end());
    EXPECT_EQ((std::vector<std::string>{"ASK", "BID", "LAST"}), fields);

    // A new topic after start: a subscription.
    f.call(&e, {text("V"), text("BID")});
    f.queue.run();
    subscribes = f.service->subscribes();
    ASSERT_EQ(2u, subscribes.size());
    // The 0 is a filler: `Sent` leaves the id out of its comparisons.
    EXPECT_EQ((std::vector<Sent>{Sent{"V", {}, {"BID"}, 0}}), subscribes[1]);
    EXPECT_EQ(1u, f.service->resubscribes().size());
}

TEST(RtdSubscriptionManager, EndOfTickTopicWithoutFieldsCountsAsNew)
{
    RecordingListener  tick, field;
    V1Fixture          f;
    kemd::ManagedDatum result(nullptr);
    f.start();
    // An end-of-tick call creates the topic but asks for no field, so there is nothing to
    // subscribe to and the queue stays empty.
    EXPECT_TRUE(f.call(&tick, {text("T"), text("x"),
                               text("{\"endOfTick\": true}")},
                       &result));
    EXPECT_EQ(0.0, result.datum().theDouble());
    EXPECT_EQ(0u, f.queue.size());
    // The first real field makes the topic go out as a subscription, although the manager already
    // held it.
    f.call(&field, {text("T"), text("BID")});
    f.queue.run();
    const auto subscribes = f.service->subscribes();
    ASSERT_EQ(1u, subscribes.size());
    EXPECT_EQ((std::vector<Sent>{Sent{"T", {}, {"BID"}, 0}}), subscribes[0]);
    EXPECT_TRUE(f.service->resubscribes().empty());
}

TEST(RtdSubscriptionManager, EventsNotifyAndNonMapsLogAnError)
{
    RecordingListener a, b, tick1, tick2;
    V1Fixture         f;
    f.call(&a, {text("T"), text("BID")});
    f.call(&b, {text("T"), text("BID")});
    f.call(&tick1, {text("T"), text("x"), text("{\"endOfTick\": true}")});
    f.call(&tick2, {text("T"), text("x"), text("{\"endOfTick\": true}")});
    // Data that arrives before the start is ignored: this event has no value, yet logs no error.
    f.deliver(makeEvents({{Type::e_DATA, 1, nullptr}}));    // before start
    EXPECT_TRUE(f.logged(kivl_Severity::e_ERROR).empty());
    f.start();
    const long long id = f.idOf("T");
    ASSERT_NE(0, id);

    const kemd::ManagedDatum data = json("{\"BID\": 4, \"ASK\": 1}");
    // The three rows cover a normal map, an event without a value for a known id, and a map for an
    // id that belongs to no topic. Only the second logs an error; the third reaches no listener.
    f.deliver(makeEvents({{Type::e_DATA, id, &data.datum()},
                          {Type::e_TERMINATED, id, nullptr},
                          {Type::e_DATA, id + 16, &data.datum()}}));
    EXPECT_EQ(std::vector<double>{4}, a.doubles());
    EXPECT_EQ(std::vector<double>{4}, b.doubles());
    // The end-of-tick count belongs to the topic and rises once per listener told, so one event
    // gives 1 to the first listener and 2 to the second.
    EXPECT_EQ(std::vector<double>{1}, tick1.doubles());
    EXPECT_EQ(std::vector<double>{2}, tick2.doubles());
    EXPECT_EQ((std::vector<std::string>{
                  "Received non-aggregate ticker for subscription id: "
                  + std::to_string(id)}),
              f.logged(kivl_Severity::e_ERROR));

    // The trace lines of a call and of an event.
    const std::vector<std::string> trace = f.logged(kivl_Severity::e_TRACE);
    // Searches the copy of the trace taken above; lines logged later need a fresh call to
    // `logged`, as for `after` below.
    const auto has = [&trace](const std::string &line) {
        return std::find(trace.begin(), trace.end(), line) != trace.end();
    };
    EXPECT_TRUE(has("Connecting listener: " + pointerText(&a) + " to: T.BID"));
    EXPECT_TRUE(has("New topic: T, field: BID, id: " + std::to_string(id)));
    EXPECT_TRUE(has("(end-of-tick)"));
    EXPECT_TRUE(has("Notifying listener: " + pointerText(&a)
                    + " for key: BID"));
    EXPECT_TRUE(has("Notifying end-of-tick listener: " + pointerText(&tick1)));
    // The expected text comes from the event's own stream operator, so it follows that format if
    // it changes.
    std::ostringstream event;
    event << makeEvents({{Type::e_TERMINATED, id, nullptr}})[0];
    EXPECT_TRUE(has("Received subscription event: " + event.str()));

    // Disconnect: not told again; the trace names the listener.
    f.manager->removeListener(&b);
    EXPECT_TRUE(has("Connecting listener: " + pointerText(&b) + " to: T.BID"));
    f.deliver(makeEvents({{Type::e_DATA, id, &data.datum()}}));
    EXPECT_EQ((std::vector<double>{4, 4}), a.doubles());
    EXPECT_EQ(std::vector<double>{4}, b.doubles());
    const auto after = f.logged(kivl_Severity::e_TRACE);
    EXPECT_NE(after.end(),
              std::find(after.begin(), after.end(),
                        "Disconnecting change listener: " + pointerText(&b)));
}

TEST(RtdSubscriptionManager, SubscribeTraceLines)
{
    RecordingListener a, b;
    V1Fixture         f;
    f.start();
    f.call(&a, {text("T"), text("BID")});
    f.call(&b, {text("T"), text("ASK")});
    const std::vector<std::string> trace = f.logged(kivl_Severity::e_TRACE);
    // The queue is not run here, so these lines come from the two calls alone. BID opens the topic
    // and queues the work; ASK finds it queued and adds only its own line.
    const std::vector<std::string> expected = {
        "Subscribing to: T, field: BID, is new? 1", "Queuing subscription",
        "Dispatching subscription call",
        "Subscribing to: T, field: ASK, is new? 0"};
    std::vector<std::string> seen;
    for (const std::string &line : trace) {
        if (line.rfind("Subscribing", 0) == 0 || line.rfind("Queuing", 0) == 0
            || line.rfind("Dispatching", 0) == 0) {
            seen.push_back(line);
        }
    }
    EXPECT_EQ(expected, seen);           // ASK rides on the queued subscribe
}

TEST(RtdSubscriptionManager, DestructionTellsEveryListenerWithoutCancelling)
{
    // The log and the listeners live outside the block so that they can be examined after the
    // fixture is gone.
    std::shared_ptr<CallLog> log;
    RecordingListener        a, tick, free;
    {
        V1Fixture f;
        log = f.log;
        f.manager->setObserver(
            kyrma::ManagedPtrUtil::make<RecordingObserver>(nullptr, f.log));
        f.call(&a, {text("T"), text("BID")});
        f.call(&tick, {text("T"), text("x"), text("{\"endOfTick\": true}")});
        // Connected to no topic, but known to the manager, so it must be told as well.
        f.manager->addListener(&free);
        f.start();
        f.call(&a, {text("U"), text("BID")});          // leaves a task queued
        f.manager.reset();
        // The task left for U must do nothing now that its manager is gone.
        f.queue.run();
    }
    const std::vector<std::string> calls = log->snapshot();
    // There is one subscribe, for T; none follows for U, and neither "cancel" nor "cancelAll"
    // appears.
    EXPECT_EQ((std::vector<std::string>{"onStart", "onSubscribe", "subscribe",
                                        "service destroyed"}),
              calls);
    // `a` listens to both T and U but is told once: `gone` goes out per listener, not per
    // connection.
    EXPECT_EQ(1, a.numGone);
    EXPECT_EQ(1, tick.numGone);
    EXPECT_EQ(1, free.numGone);
}

TEST(RtdSubscriptionManager, StartRacesWithServiceThreads)
{
    // STARTED and data batches from several service threads while the
    // test thread starts the manager: the started flag crosses threads.
    RecordingListener tick;
    V1Fixture         f;
    f.call(&tick, {text("T"), text("x"), text("{\"endOfTick\": true}")});
    // The id exists from the evaluation on, so the batches can name it before the manager has
    // started.
    const long long          id   = f.idOf("T");
    const kemd::ManagedDatum data = json("{\"BID\": 1}");
    // Shared by all threads without a lock, which works because it is built before they start and
    // only read afterwards.
    const auto events = makeEvents({{Type::e_STARTED, id, nullptr},
                                    {Type::e_DATA, id, &data.datum()}});
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&f, &events] {
            for (int j = 0; j < 20; ++j) {
                f.service->deliver(events);
            }
        });
    }
    for (int j = 0; j < 50; ++j) {
        f.queue.run();
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Batches may have arrived after the last pass of the loop above; with the threads joined,
    // this pass drains what remains.
    f.queue.run();
    EXPECT_TRUE(f.manager->isStarted());
    EXPECT_EQ(1u, f.service->subscribes().size());
    f.deliver(events);                  // after start: counted for sure
    // Every batch after start counts once; they end on a rising count.
    ASSERT_FALSE(tick.values.empty());
    // How many batches fall before the start depends on timing, so no fixed total is expected.
    // With one listener the count rises by 1 from 1, so the last value equals the number of
    // values; a lost or doubled count would break that.
    EXPECT_EQ(double(tick.values.size()), tick.doubles().back());
}

}  // close unnamed namespace

namespace {

TEST(RtdSubscriptionManager, ObserverHearsEachStepBeforeTheService)
{
    RecordingListener a, b;
    V1Fixture         f;
    f.manager->setObserver(
        kyrma::ManagedPtrUtil::make<RecordingObserver>(nullptr, f.log));
    f.call(&a, {text("T"), text("BID")});
    f.start();
    f.call(&a, {text("T"), text("ASK")});
    // T's new field is requested before topic V, yet the expected log has V's subscribe ahead of
    // T's resubscribe: new topics go out first.
    f.call(&b, {text("V"), text("ASK")});
    f.queue.run();
    const kemd::ManagedDatum data = json("{\"BID\": 1}");
    f.deliver(makeEvents({{Type::e_DATA, f.idOf("T"), &data.datum()},
                          {Type::e_DATA, 5, nullptr}}));
    // The STARTED batch appears as "onStart" alone, without an "onEvents" entry. The 2 is the size
    // of the whole later batch, including the row that has no value.
    EXPECT_EQ((std::vector<std::string>{"onStart", "onSubscribe", "subscribe",
                                        "onSubscribe", "subscribe",
                                        "onResubscribe", "resubscribe",
                                        "onEvents 2"}),
              f.log->snapshot());
}

}  // close unnamed namespace
