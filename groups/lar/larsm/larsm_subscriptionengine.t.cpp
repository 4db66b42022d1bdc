/*
 * Drives a subscription engine end to end over a fake link and checks what reaches the link, the
 * managers' handlers and the log. The test bodies run on the test thread, while event batches and
 * engine tasks run on the scheduler's thread, so the link and the receivers guard their records
 * with mutexes and offer waits of up to 20 seconds. Requests flow from a manager through the
 * engine into the link's list of sent messages; events flow back from a batch queued on the
 * adapter, through the engine, into a subscriber's list of batches. Tests stop or delay the
 * scheduler when several requests must be pending before any of them is processed.
 */
#include <larsm_subscriptionengine.h>

#include <larsm_dispatcheradapter.h>
#include <larsm_subscriptionmanager.h>
#include <larsm_vwapmodifier.h>

#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <kemmt_eventscheduler.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace larsm_subscriptionengine_test {
namespace {

typedef mefp::SubscriptionManager::Identities Identities;
typedef mefp::SubscriptionManager::Ids        Ids;
typedef mefp::SubscriptionManager::Events     Events;

// One step of manager id in a link id, since the low 54 bits (0 to 53) carry the subscriber's own
// id. 5 * k_BIT + 42 is subscription 42 of manager 5; for manager 0 both ids are the same number.
const std::int64_t k_BIT = std::int64_t(1) << 54;

// A link that records every request as (kind, ids, fields of the first)
// and lets a test deliver batches to its handler.
class RecordingLink : public mefp::SubscriptionManager {
  public:
    struct Sent {
        std::string               kind;
        std::vector<std::int64_t> ids;
        std::vector<std::string>  topics;
        std::vector<std::string>  fields;  // of every identity, in order
    };

    // Runs inside the first "SUBS" call (on the sender's thread).
    std::function<void()> onFirstSubscribe;

    void subscribe(const Identities &r) override { record("SUBS", r); }
    int  resubscribe(const Identities &r) override { record("RSUB", r); return 0; }
    int  cancel(const Ids &ids) override
    {
        // A cancel carries ids only, so topics and fields stay empty.
        Sent s{"CNCL", std::vector<std::int64_t>(ids.begin(), ids.end()), {}, {}};
        push(s);
        return 0;
    }
    // Recorded under a kind of its own, so a test that expects "CNCL" fails if the engine passes a
    // cancel-all straight to the link.
    int  cancelAll() override { push(Sent{"CNCA", {}, {}, {}}); return 0; }
    void setEventHandler(const EventHandler &h) override
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_handler = h;
    }

    // Delivers `events` as the link does, on the scheduler's thread.
    void deliver(larsm::DispatcherAdapter *adapter, const Events &events)
    {
        // The handler is copied out under the lock but called later without it, because it may
        // lead back into this link, whose mutex is not recursive.
        EventHandler handler;
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            handler = d_handler;
        }
        // The task can run after the caller's `events` is gone, so it owns copies of both the
        // batch and the handler.
        Events copy(events);
        adapter->dispatch([handler, copy] { handler(copy); });
    }

    std::vector<Sent> sent() const
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_sent;
    }
    bool waitForSent(std::size_t n) const
    {
        // Counts all messages since the link was made, not since the last wait, so successive
        // waits in one test use rising numbers. Returns false if `n` messages have not arrived
        // within 20 seconds.
        std::unique_lock<std::mutex> guard(d_mutex);
        return d_changed.wait_for(guard, std::chrono::seconds(20),
                                  [&] { return d_sent.size() >= n; });
    }

  private:
    void record(const char *kind, const Identities &r)
    {
        Sent s{kind, {}, {}, {}};
        for (const meft::SubscriptionIdentity &i : r) {
            s.ids.push_back(i.subscriptionId);
            s.topics.emplace_back(i.topic);
            for (const auto &f : i.fields) {
                s.fields.emplace_back(f);
            }
        }
        // Swapping with an empty function disarms the hook before it runs, so later "SUBS" calls,
        // including those the hook itself causes, do not run it again.
        std::function<void()> hook;
        if (std::string(kind) == "SUBS") {
            std::swap(hook, onFirstSubscribe);
        }
        // Runs before the message is recorded and without d_mutex held. Whatever the hook requests
        // is therefore made while the engine is still inside its first send.
        if (hook) {
            hook();
        }
        push(s);
    }
    void push(const Sent &s)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_sent.push_back(s);
        d_changed.notify_all();
    }

    mutable std::mutex              d_mutex;
    mutable std::condition_variable d_changed;
    std::vector<Sent>               d_sent;
    EventHandler                    d_handler;
};

// What one subscriber's handler received, in order.
struct Received {
    std::mutex                mutex;
    std::condition_variable   changed;
    // One inner vector per handler call, so tests can check where batches begin and end as well as
    // the order of events.
    std::vector<std::vector<std::pair<std::int64_t, int>>> batches;  // (id, type)

    mefp::SubscriptionManager::EventHandler handler()
    {
        // Captures `this`, so the object must outlive every call of the handler.
        return [this](const Events &events) {
            std::vector<std::pair<std::int64_t, int>> batch;
            for (const auto &e : events) {
                batch.emplace_back(e.subscriptionId(), e.eventType());
            }
            std::lock_guard<std::mutex> guard(mutex);
            batches.push_back(batch);
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t n)
    {
        // `n` is the total number of batches since construction; events within a batch are not
        // counted.
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return batches.size() >= n; });
    }
    std::vector<std::vector<std::pair<std::int64_t, int>>> copy()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return batches;
    }
};

meft::SubscriptionEvent event(std::int64_t id, int type)
{
    meft::SubscriptionEvent e;
    e.setSubscriptionId(id);
    e.setEventType(type);
    return e;
}

Events batch(std::initializer_list<std::pair<std::int64_t, int>> events)
{
    Events result;
    for (const auto &e : events) {
        result.push_back(event(e.first, e.second));
    }
    return result;
}

// Identities that differ only in id: the topic is fixed and each has the single field given, which
// lets a test tell by the field which of several requests was sent.
Identities identities(std::initializer_list<std::int64_t> ids, const char *field = "LAST")
{
    Identities result;
    for (const std::int64_t id : ids) {
        meft::SubscriptionIdentity i;
        i.subscriptionId = id;
        i.topic          = "IBM US Equity";
        i.fields.emplace_back(field);
        result.push_back(i);
    }
    return result;
}

const int k_STARTED     = meft::SubscriptionEvent::e_STARTED;
const int k_STARTFAILED = meft::SubscriptionEvent::e_STARTFAILED;
const int k_DATA        = meft::SubscriptionEvent::e_DATA;

class SubscriptionEngineTest : public testing::Test {
  protected:
    SubscriptionEngineTest()
    {
        // Tests count INFO messages as well as errors, so the thresholds are set low enough for
        // these to reach the observer.
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        d_logger = std::make_unique<kivl_LoggerManager>(&d_observer, c);
        // The scheduler is not started here. Each test starts it itself, which lets it queue
        // requests first and have them processed together.
        d_engine = larsm::SubscriptionEngine::create(&d_scheduler, &d_adapter, d_link);
    }
    ~SubscriptionEngineTest() override
    {
        // Queued tasks hold the engine weakly, so those that run after this find it gone. The
        // scheduler is stopped while the adapter and the link, which its tasks use, still exist.
        d_engine.reset();
        d_scheduler.stop();
    }

    // Runs everything queued so far on the scheduler thread and waits for
    // it: a marker queued last has run.
    void settle()
    {
        std::mutex              m;
        std::condition_variable c;
        bool                    done = false;
        // The queue is first-in first-out, so once the marker has run, every task queued before it
        // has run too. A pass waiting on its 60 ms timer is not in that queue and may still be
        // outstanding; tests that need its message use waitForSent. The scheduler must be started,
        // or the wait times out.
        d_adapter.dispatch([&] {
            std::lock_guard<std::mutex> g(m);
            done = true;
            c.notify_all();
        });
        // If the marker has already run, `done` is true and the wait returns at once, so no
        // wake-up can be missed.
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(c.wait_for(g, std::chrono::seconds(20), [&] { return done; }));
    }

    int logged(const std::string &text, int severity) const
    {
        int n = 0;
        for (const auto &p : d_observer.publications()) {
            // Adds 1 only when both the text and the severity match. Counts run from the start of
            // the test, so a later check of the same text includes earlier matches.
            n += p.message.find(text) != std::string::npos && p.severity == severity;
        }
        return n;
    }

    // Order matters: the logger uses the observer and the adapter uses the scheduler, and members
    // are destroyed in reverse, so the user goes before what it uses.
    kivl_TestObserver                          d_observer;
    std::unique_ptr<kivl_LoggerManager>        d_logger;
    kemmt::EventScheduler                      d_scheduler;
    larsm::DispatcherAdapter                   d_adapter{&d_scheduler};
    std::shared_ptr<RecordingLink>             d_link = std::make_shared<RecordingLink>();
    std::shared_ptr<larsm::SubscriptionEngine> d_engine;
};

TEST_F(SubscriptionEngineTest, ManagerIdsFreshFirstThenReleasedOldestFirst)
{
    d_scheduler.start();
    std::vector<std::shared_ptr<mefp::SubscriptionManager>> managers;
    for (int i = 0; i < 1024; ++i) {
        managers.push_back(d_engine->createManager("m" + std::to_string(i)));
        ASSERT_TRUE(managers.back()) << i;
    }
    // Ids 0 to 1023 are all taken by now. An id is taken during createManager itself, so the
    // refusal comes at once, without waiting for the scheduler thread.
    EXPECT_FALSE(d_engine->createManager("one too many"));
    EXPECT_EQ(1, logged("Subscription Manager maximum count exceeded", kivl_Severity::e_INFO));
    // Managers enter the table in tasks, so the count is complete only after these have run.
    settle();
    EXPECT_EQ(1024, d_engine->managerCount());

    // Ids show in the link's ids: close 7 then 3; the next two get 7, 3.
    managers[7].reset();
    managers[3].reset();
    settle();
    EXPECT_EQ(1022, d_engine->managerCount());
    auto a = d_engine->createManager("a");
    auto b = d_engine->createManager("b");
    ASSERT_TRUE(a && b);
    a->subscribe(identities({1}));
    // Waiting here keeps the two requests in separate messages; without it one pass could gather
    // both into a single "SUBS" and the second wait would fail.
    ASSERT_TRUE(d_link->waitForSent(1));
    b->subscribe(identities({1}));
    ASSERT_TRUE(d_link->waitForSent(2));
    EXPECT_EQ(std::vector<std::int64_t>{7 * k_BIT + 1}, d_link->sent()[0].ids);
    EXPECT_EQ(std::vector<std::int64_t>{3 * k_BIT + 1}, d_link->sent()[1].ids);
    EXPECT_EQ(1, logged("Closing Subman with id=7", kivl_Severity::e_INFO));
}

TEST_F(SubscriptionEngineTest, EveryManagerGetsExactlyOneStartEvent)
{
    d_scheduler.start();
    Received early, late, failedEarly;
    auto     m1 = d_engine->createManager("early");
    m1->setEventHandler(early.handler());
    // Makes sure the handler is attached before the answer arrives, so this manager takes the path
    // of one that waits for it.
    settle();
    EXPECT_TRUE(early.copy().empty()) << "no answer yet";

    // A batch of exactly one STARTED is the start answer, not a tick.
    d_link->deliver(&d_adapter, batch({{0, k_STARTED}}));
    ASSERT_TRUE(early.waitFor(1));
    EXPECT_EQ(0u, d_engine->totalTicks());
    EXPECT_EQ(1, logged("Got start event", kivl_Severity::e_INFO));

    auto m2 = d_engine->createManager("late");
    m2->setEventHandler(late.handler());
    // The answer came before this manager existed, so setting the handler is what delivers the
    // event.
    ASSERT_TRUE(late.waitFor(1));
    // A second handler, and a second answer, give nobody a second start.
    m2->setEventHandler(late.handler());
    d_link->deliver(&d_adapter, batch({{0, k_STARTED}}));
    settle();
    EXPECT_EQ((std::vector<std::vector<std::pair<std::int64_t, int>>>{{{0, k_STARTED}}}),
              early.copy());
    EXPECT_EQ(early.copy(), late.copy());

    // A failure reaches the managers still waiting; they wait no more.
    d_link->deliver(&d_adapter, batch({{0, k_STARTFAILED}}));
    // Its tasks are queued behind the failure, so the handler is attached after the failure was
    // handled. A failed answer is not replayed to later managers; this one stays waiting until the
    // next STARTED.
    auto m3 = d_engine->createManager("after failure");
    m3->setEventHandler(failedEarly.handler());
    settle();
    EXPECT_TRUE(failedEarly.copy().empty()) << "waits for the next answer";
    d_link->deliver(&d_adapter, batch({{0, k_STARTED}}));
    ASSERT_TRUE(failedEarly.waitFor(1));
    EXPECT_EQ(k_STARTED, failedEarly.copy()[0][0].second);
    EXPECT_EQ(1, logged("Got start failed event", kivl_Severity::e_ERROR));
}

TEST_F(SubscriptionEngineTest, EventsAreRoutedByManagerIdInArrivalOrder)
{
    d_scheduler.start();
    std::vector<std::shared_ptr<mefp::SubscriptionManager>> managers;
    Received                                                received[6];
    for (int i = 0; i < 6; ++i) {
        managers.push_back(d_engine->createManager("m"));
        managers.back()->setEventHandler(received[i].handler());
    }
    // Manager 5 gets 42 and 43 in one batch, with manager 2's event between them taken out;
    // manager 2 gets 1; id 9 has no manager and is logged. The last event has manager bits 0 and,
    // as the batch holds five events, is not a start answer.
    d_link->deliver(&d_adapter, batch({{5 * k_BIT + 42, k_DATA},
                                       {2 * k_BIT + 1, k_DATA},
                                       {5 * k_BIT + 43, 2},
                                       {9 * k_BIT + 1, k_DATA},
                                       {0, k_STARTED}}));
    d_link->deliver(&d_adapter, batch({{5 * k_BIT + 44, 4}}));
    ASSERT_TRUE(received[5].waitFor(2));
    settle();
    EXPECT_EQ((std::vector<std::vector<std::pair<std::int64_t, int>>>{
                  {{42, k_DATA}, {43, 2}}, {{44, 4}}}),
              received[5].copy());
    EXPECT_EQ((std::vector<std::vector<std::pair<std::int64_t, int>>>{{{1, k_DATA}}}),
              received[2].copy());
    EXPECT_EQ((std::vector<std::vector<std::pair<std::int64_t, int>>>{{{0, k_STARTED}}}),
              received[0].copy())
        << "a STARTED inside a longer batch is data for manager 0";
    // Ticks count batches, not events: six events came in two batches.
    EXPECT_EQ(2u, d_engine->totalTicks());
    EXPECT_EQ(1, logged("Subman not found for tick. subman id=9", kivl_Severity::e_WARN));

    // A closing manager's events are dropped without a word.
    d_scheduler.stop();
    d_link->deliver(&d_adapter, batch({{2 * k_BIT + 1, k_DATA}}));
    // With the scheduler stopped, the batch is queued ahead of the close. Dropping the ghost
    // already marks manager 2 as closing, so when the batch is split its event is discarded, and
    // the warning count stays at the 1 from id 9.
    managers[2].reset();
    d_scheduler.start();
    settle();
    EXPECT_EQ(1u, received[2].copy().size());
    EXPECT_EQ(1, logged("Subman not found for tick", kivl_Severity::e_WARN));
}

TEST_F(SubscriptionEngineTest, RequestsGroupIntoPassesAtLeastOnePassApart)
{
    d_scheduler.start();
    auto m = d_engine->createManager("m");
    // Requests that arrive while a pass is sending wait for the next pass.
    d_link->onFirstSubscribe = [&] {
        // Runs on the scheduler thread in the middle of the first send. Both requests miss that
        // pass and share the next, giving {1} and then {2, 3}.
        m->subscribe(identities({2}));
        m->subscribe(identities({3}));
    };
    m->subscribe(identities({1}));
    ASSERT_TRUE(d_link->waitForSent(2));
    const auto sent = d_link->sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(std::vector<std::int64_t>{1}, sent[0].ids) << "the first goes out at once";
    EXPECT_EQ((std::vector<std::int64_t>{2, 3}), sent[1].ids) << "the others in one message";
}

TEST_F(SubscriptionEngineTest, ClosingAManagerCancelsItsActiveSubscriptionsInOneMessage)
{
    d_scheduler.start();
    auto keep = d_engine->createManager("keep");
    auto m    = d_engine->createManager("closing");
    m->subscribe(identities({4, 5, 6}));
    // The subscription must have been sent before the manager closes, since only active
    // subscriptions are cancelled at the link.
    ASSERT_TRUE(d_link->waitForSent(1));
    m.reset();
    ASSERT_TRUE(d_link->waitForSent(2));
    settle();
    const auto sent = d_link->sent();
    const std::vector<std::string> kinds = [&] {
        std::vector<std::string> k;
        for (const auto &s : sent) k.push_back(s.kind);
        return k;
    }();
    ASSERT_EQ((std::vector<std::string>{"SUBS", "CNCL"}), kinds);
    // "keep" took id 0, so the closing manager has id 1 and its ids start at k_BIT.
    EXPECT_EQ((std::vector<std::int64_t>{k_BIT + 4, k_BIT + 5, k_BIT + 6}), sent[1].ids);
    EXPECT_EQ(1, d_engine->managerCount());
}

// The engine-based manager's pending requests, drained by passes run when
// the test starts the scheduler.
TEST_F(SubscriptionEngineTest, PendingRequestsOfTheEngineBasedManager)
{
    // Must come before createManager, because a manager copies the modifiers when it is made.
    d_engine->addModifier(larsm::VwapModifier::bind(std::make_shared<larsm::VwapModifier>()));
    auto m = d_engine->createManager("m");
    // The scheduler is not running yet, so all these requests are pending together and the first
    // pass sees only their net result: nothing for 7, and one "SUBS" for 8 with the field of the
    // last change, "BID".
    m->subscribe(identities({7}, "LAST"));
    m->cancel(Ids{7});                        // never sent: nothing goes out
    m->subscribe(identities({8}, "LAST"));
    m->subscribe(identities({8}, "VWAP"));    // replaces the pending one
    m->resubscribe(identities({8}, "BID"));   // still unsent: changes the SUBS
    m->subscribe(Identities());
    // Both ids fall outside the 54 bits left for a subscriber: one is negative, the other is the
    // first value that would spill into the manager bits. Each is logged separately, hence the
    // count of 2.
    m->subscribe(identities({-1, std::int64_t(1) << 54}));
    d_scheduler.start();
    ASSERT_TRUE(d_link->waitForSent(1));
    settle();
    auto sent = d_link->sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("SUBS", sent[0].kind);
    EXPECT_EQ(std::vector<std::int64_t>{8}, sent[0].ids);
    EXPECT_EQ(std::vector<std::string>{"BID"}, sent[0].fields);
    EXPECT_EQ(1, logged("subscriptions empty", kivl_Severity::e_ERROR));
    EXPECT_EQ(2, logged("subscription id out of range", kivl_Severity::e_ERROR));

    // Active now: a resubscription, then a cancel of it, still cancels.
    m->subscribe(identities({9}, "VWAP"));
    ASSERT_TRUE(d_link->waitForSent(2));
    // The modifier has rewritten the field before it reached the link.
    EXPECT_EQ(std::vector<std::string>{"//kvo/mktvwap/ticker/VWAP"}, d_link->sent()[1].fields);
    d_scheduler.stop();
    // Both requests are made while the scheduler is stopped, so they meet in one pass. The cancel
    // displaces the resubscription, but unlike 7 above, 8 is known to the link and a "CNCL" must
    // still go out.
    m->resubscribe(identities({8}));
    m->cancel(Ids{8});
    d_scheduler.start();
    ASSERT_TRUE(d_link->waitForSent(3));
    settle();
    sent = d_link->sent();
    ASSERT_EQ(3u, sent.size()) << "no RSUB";
    EXPECT_EQ("CNCL", sent[2].kind);
    EXPECT_EQ(std::vector<std::int64_t>{8}, sent[2].ids);

    // cancelAll cancels the active set, never "CNCA".
    m->cancelAll();
    ASSERT_TRUE(d_link->waitForSent(4));
    EXPECT_EQ("CNCL", d_link->sent()[3].kind);
    // 7 was never sent and 8 is already cancelled, which leaves 9 as the only active subscription.
    EXPECT_EQ(std::vector<std::int64_t>{9}, d_link->sent()[3].ids);
    m->cancelAll();
    settle();
    EXPECT_EQ(4u, d_link->sent().size()) << "the active set is empty now";
}

TEST_F(SubscriptionEngineTest, AStoppedEngineDoesNothingAndGhostsOutliveIt)
{
    d_scheduler.start();
    Received r;
    auto     m = d_engine->createManager("m");
    m->setEventHandler(r.handler());
    // Registers the manager and attaches its handler before the stop, so the silence checked below
    // is not due to a missing handler.
    settle();
    d_engine->stop();
    EXPECT_TRUE(d_engine->isStopped());
    // Stopping the engine also stopped the scheduler. Restarting it lets the tasks run, which
    // shows that the stopped flag, and not an idle thread, keeps them from acting.
    d_scheduler.start();
    m->subscribe(identities({1}));
    d_link->deliver(&d_adapter, batch({{0, k_STARTED}}));
    settle();
    EXPECT_TRUE(d_link->sent().empty());
    EXPECT_TRUE(r.copy().empty());
    d_engine.reset();
    m->subscribe(identities({1}));  // the manager went with the engine
    EXPECT_EQ(0, m->cancelAll());
    // Dropping a ghost normally asks the engine to close its manager; here it must cope with the
    // engine being gone.
    m.reset();
}

}  // namespace
}  // close namespace larsm_subscriptionengine_test
