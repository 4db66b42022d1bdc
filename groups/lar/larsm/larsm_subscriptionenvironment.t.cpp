/*
 * Checks the environment, its proxies and its ghosts against a fake dispatcher, link factory and
 * links, all on one thread. Dispatched work waits in a queue until a test calls runAll, so a test
 * can look at the state before and after the dispatcher's turn. Requests flow from the ghost to a
 * FakeLink, which records them as text; events flow back when a test calls the handler the link
 * was given. Log records are counted too, since they carry the proxy ids.
 */
#include <larsm_subscriptionenvironment.h>

#include <larsm_subscriptionlinkfactory.h>
#include <larsm_subscriptionmanagerproxy.h>
#include <larsm_vwapmodifier.h>

#include <lazp_subscriptionstats.h>

#include <mefp_eventdispatcher.h>
#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace larsm_subscriptionenvironment_test {
namespace {

typedef mefp::SubscriptionManager::Identities Identities;
typedef mefp::SubscriptionManager::Ids        Ids;
typedef mefp::SubscriptionManager::Events     Events;

// Runs dispatched events when the test says so, in order.
struct ManualDispatcher : mefp::EventDispatcher {
    std::deque<Event> events;
    void dispatch(const Event &event) override { events.push_back(event); }
    void runAll()
    {
        while (!events.empty()) {
            // Copied and popped before it runs: an event may dispatch more, and those join the
            // queue and run in this same loop.
            Event e = events.front();
            events.pop_front();
            e();
        }
    }
};

// A link that records its requests and whose handler the test calls.
struct FakeLink : mefp::SubscriptionManager {
    std::string              tag;
    std::vector<std::string> sent;  // "SUBS <fields>", "CNCL <ids>", "CNCA", ...
    EventHandler             handler;
    int                      starts = 0;
    int                      stops  = 0;

    // Field names are recorded, but neither ids nor topics, so an empty request leaves the bare
    // word SUBS.
    void subscribe(const Identities &r) override { sent.push_back("SUBS" + fields(r)); }
    int  resubscribe(const Identities &r) override
    {
        sent.push_back("RSUB" + fields(r));
        return 0;
    }
    int cancel(const Ids &ids) override
    {
        std::string s = "CNCL";
        for (auto id : ids) s += " " + std::to_string(id);
        sent.push_back(s);
        return 0;
    }
    int  cancelAll() override { sent.push_back("CNCA"); return 0; }
    void setEventHandler(const EventHandler &h) override { handler = h; }

    static std::string fields(const Identities &r)
    {
        std::string s;
        for (const auto &i : r)
            for (const auto &f : i.fields) s += " " + std::string(f);
        return s;
    }
};

// Keeps a reference to each link it made, in order of creation, so links[0] can still be read
// after its proxy is gone, unless the test clears the list.
struct FakeFactory : larsm::SubscriptionLinkFactory {
    std::vector<std::shared_ptr<FakeLink>> links;

    std::shared_ptr<mefp::SubscriptionManager> createLink(std::string_view tag) override
    {
        links.push_back(std::make_shared<FakeLink>());
        links.back()->tag = std::string(tag);
        return links.back();
    }
    void startLink(mefp::SubscriptionManager *link) override
    {
        ++static_cast<FakeLink *>(link)->starts;
    }
    void stopLink(mefp::SubscriptionManager *link) override
    {
        ++static_cast<FakeLink *>(link)->stops;
    }
};

meft::SubscriptionEvent event(std::int64_t id, int type)
{
    meft::SubscriptionEvent e;
    e.setSubscriptionId(id);
    e.setEventType(type);
    return e;
}

// The types of every event a handler received, batch by batch.
struct Received {
    std::vector<std::vector<int>> batches;
    mefp::SubscriptionManager::EventHandler handler()
    {
        // Captures this, so the Received must outlive calls to the handler; handlers made from one
        // Received add to the same batches.
        return [this](const Events &events) {
            std::vector<int> b;
            for (const auto &e : events) b.push_back(e.eventType());
            batches.push_back(b);
        };
    }
};

class SubscriptionEnvironmentTest : public testing::Test {
  protected:
    SubscriptionEnvironmentTest()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        d_logger = std::make_unique<kivl_LoggerManager>(&d_observer, c);
    }
    int logged(const std::string &text, int severity) const
    {
        int n = 0;
        // Matches a part of the message but the exact severity. "stopping proxy 1" would match
        // proxy 10 too, but no test here makes more than three.
        for (const auto &p : d_observer.publications()) {
            n += p.message.find(text) != std::string::npos && p.severity == severity;
        }
        return n;
    }

    // The order matters on destruction, which starts at the last member: the environment goes
    // before the factory and dispatcher it points to, and the logger manager before its observer.
    kivl_TestObserver                   d_observer;
    std::unique_ptr<kivl_LoggerManager> d_logger;
    ManualDispatcher                    d_dispatcher;
    FakeFactory                         d_factory;
    std::shared_ptr<larsm::SubscriptionEnvironment> d_env =
        std::make_shared<larsm::SubscriptionEnvironment>(
            &d_factory, &d_dispatcher,
            larsm::SubscriptionModifiers{
                larsm::VwapModifier::bind(std::make_shared<larsm::VwapModifier>())});
};

// Proxy 1 exists when links begin to run and proxy 2 is made afterwards; both must end with
// exactly one start.
TEST_F(SubscriptionEnvironmentTest, LinksStartOnceWhenLinksRun)
{
    auto before = d_env->createSubscriptionManager("before");
    d_dispatcher.runAll();
    ASSERT_EQ(1u, d_factory.links.size());
    EXPECT_EQ("before", d_factory.links[0]->tag);
    EXPECT_EQ(0, d_factory.links[0]->starts) << "not before the host is ready";

    d_env->startLinks();
    auto after = d_env->createSubscriptionManager("after");
    d_dispatcher.runAll();
    d_env->startLinks();
    EXPECT_EQ(1, d_factory.links[0]->starts);
    EXPECT_EQ(1, d_factory.links[1]->starts) << "started by its own set-up";

    lazp::SubscriptionStats stats;
    EXPECT_EQ(0, d_env->getStats(&stats));
    EXPECT_EQ(2, stats.managerCount);
    EXPECT_EQ(0, stats.totalTicks);

    // Dropping a ghost stops its link and forgets the proxy; ids go on.
    before.reset();
    // The release only queued the closer; the stop is counted once the queue runs.
    d_dispatcher.runAll();
    EXPECT_EQ(1, d_factory.links[0]->stops);
    d_env->getStats(&stats);
    EXPECT_EQ(1, stats.managerCount);
    // Only proxy 2 is live here, yet the new one gets id 3, not the freed 1.
    auto third = d_env->createSubscriptionManager("third");
    d_dispatcher.runAll();
    EXPECT_EQ(1, logged("starting proxy 1, tag=before", kivl_Severity::e_DEBUG));
    EXPECT_EQ(1, logged("starting proxy 2, tag=after", kivl_Severity::e_DEBUG));
    EXPECT_EQ(1, logged("starting proxy 3, tag=third", kivl_Severity::e_DEBUG));
    EXPECT_EQ(1, logged("stopping proxy 1", kivl_Severity::e_DEBUG));

    // Proxy 1 was forgotten above, so this logs the warning and the link's stop count stays at 1.
    d_env->stopProxy(1);
    EXPECT_EQ(1, logged("Dying proxy not found", kivl_Severity::e_WARN));
    EXPECT_EQ(1, d_factory.links[0]->stops);
}

TEST_F(SubscriptionEnvironmentTest, ProxyPassesRequestsStraightToItsLink)
{
    auto m = d_env->createSubscriptionManager("m");
    d_dispatcher.runAll();
    FakeLink &link = *d_factory.links[0];
    Identities r(1);
    r[0].subscriptionId = 3;
    r[0].topic          = "IBM US Equity";
    r[0].fields         = {"VWAP", "vwap", "LAST"};
    m->subscribe(r);
    // The first call worked on a copy: r still holds plain VWAP, and with this topic the modifier
    // leaves it so. Under the first topic only the exact upper-case VWAP got the prefix, not vwap.
    r[0].topic = "//blp/other";
    m->resubscribe(r);
    m->cancel(Ids{3, 4});
    m->cancelAll();
    m->subscribe(Identities());
    EXPECT_EQ((std::vector<std::string>{"SUBS //kvo/mktvwap/ticker/VWAP vwap LAST",
                                        "RSUB VWAP vwap LAST", "CNCL 3 4", "CNCA", "SUBS"}),
              link.sent)
        << "no manager bits, no batching; empty requests pass on";
}

TEST_F(SubscriptionEnvironmentTest, ExactlyOneStartEventInTheBatchOrReplayed)
{
    auto early = d_env->createSubscriptionManager("early");
    auto late  = d_env->createSubscriptionManager("late");
    d_dispatcher.runAll();
    Received e, l;
    early->setEventHandler(e.handler());
    d_dispatcher.runAll();

    // The host's start answers arrive before the late handler is set.
    d_factory.links[0]->handler(Events{event(0, 1), event(5, 0)});
    // No handler is set on this one yet: the batch itself is dropped and only the failed start is
    // remembered.
    d_factory.links[1]->handler(Events{event(0, 3)});
    d_factory.links[0]->handler(Events{event(0, 3)});  // never changes the state
    d_dispatcher.runAll();
    EXPECT_EQ((std::vector<std::vector<int>>{{1, 0}, {3}}), e.batches)
        << "in the batch, and no replay after";
    early->setEventHandler(e.handler());
    d_dispatcher.runAll();
    EXPECT_EQ(2u, e.batches.size());

    late->setEventHandler(l.handler());
    // Two calls queue two replays; the first marks the start as delivered and the second then
    // sends nothing.
    late->setEventHandler(l.handler());
    d_dispatcher.runAll();
    EXPECT_EQ((std::vector<std::vector<int>>{{3}}), l.batches) << "replayed once";
    EXPECT_EQ(1, logged("got start failed event", kivl_Severity::e_ERROR));
    EXPECT_EQ(1, logged("got start event", kivl_Severity::e_DEBUG));

    // After the ghost goes, nothing reaches the subscriber.
    FakeLink &link = *d_factory.links[1];
    late.reset();
    // The closer has not run yet, so the proxy is alive and receives this batch; it is dropped
    // because the release cleared the handler at once.
    link.handler(Events{event(1, 0)});
    EXPECT_EQ(1u, l.batches.size());
    d_dispatcher.runAll();
    EXPECT_EQ(1, link.stops);
}

TEST_F(SubscriptionEnvironmentTest, GhostsIgnoreCallsOnceTheirProxyIsGone)
{
    auto m = d_env->createSubscriptionManager("m");
    d_dispatcher.runAll();
    std::weak_ptr<FakeLink> link = d_factory.links[0];
    // With the factory's reference gone the proxy is the link's one owner, so the weak pointer
    // shows when the proxy dies.
    d_factory.links.clear();
    d_env.reset();  // releases the proxy and its link, sending nothing
    EXPECT_TRUE(link.expired());
    // From here each call on the ghost fails to lock its target: subscribe does nothing, cancel
    // returns 0 and the destructor notifies nobody.
    m->subscribe(Identities(1));
    EXPECT_EQ(0, m->cancel(Ids{1}));
    m->setEventHandler({});
    m.reset();
    d_dispatcher.runAll();
}

}  // namespace
}  // close namespace larsm_subscriptionenvironment_test
