/*
 * Publishes pointers through the setters of BrokerDefaults and checks what the getters, the
 * setters' return values and the following dispatcher make of them. The defaults belong to the
 * process and not to a test, so both tests publish null again before they end. The first test only
 * stores and compares pointers, while the second runs events through real dispatchers that write
 * to a log.
 */
#include <a_moqme_brokerdefaults.h>

#include <mefp_eventdispatcher.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using a_moqme::BrokerDefaults;

// The checks for null at the start hold only while nothing else in the process has published a
// default before.
TEST(BrokerDefaultsTest, NullUntilPublishedThenTheLastPublished)
{
    EXPECT_EQ(nullptr, BrokerDefaults::defaultNetworkInterface());
    EXPECT_EQ(nullptr, BrokerDefaults::defaultEventDispatcher());

    // These made-up addresses may only be stored and compared. No event may be dispatched while
    // the made-up dispatcher is published, since the following dispatcher would call through it.
    hudp::Interface       *network    = reinterpret_cast<hudp::Interface *>(0x100);
    hudp::Interface       *network2   = reinterpret_cast<hudp::Interface *>(0x200);
    mefp::EventDispatcher *dispatcher =
        reinterpret_cast<mefp::EventDispatcher *>(0x300);

    EXPECT_EQ(nullptr, BrokerDefaults::setDefaultNetworkInterface(network));
    EXPECT_EQ(network, BrokerDefaults::defaultNetworkInterface());
    EXPECT_EQ(nullptr, BrokerDefaults::defaultEventDispatcher())
        << "the two are independent";
    EXPECT_EQ(nullptr, BrokerDefaults::setDefaultEventDispatcher(dispatcher));
    EXPECT_EQ(dispatcher, BrokerDefaults::defaultEventDispatcher());
    EXPECT_EQ(network, BrokerDefaults::setDefaultNetworkInterface(network2));
    EXPECT_EQ(network2, BrokerDefaults::defaultNetworkInterface());

    // Another thread reads what this one published.
    std::atomic<hudp::Interface *> seen(nullptr);
    std::thread([&] { seen = BrokerDefaults::defaultNetworkInterface(); })
        .join();
    EXPECT_EQ(network2, seen.load());

    // Publishing null returns the last pointer and leaves the process as the next test needs it:
    // that one expects its first event to be dropped.
    EXPECT_EQ(network2, BrokerDefaults::setDefaultNetworkInterface(nullptr));
    EXPECT_EQ(dispatcher, BrokerDefaults::setDefaultEventDispatcher(nullptr));
    EXPECT_EQ(nullptr, BrokerDefaults::defaultNetworkInterface());
    EXPECT_EQ(nullptr, BrokerDefaults::defaultEventDispatcher());
}

// Runs what it is given at once, logging its own name first.
struct NamedDispatcher : mefp::EventDispatcher {
    // The log is not owned and must outlive the dispatcher.
    NamedDispatcher(std::vector<std::string> *log, std::string name)
    : log(log)
    , name(std::move(name))
    {
    }
    void dispatch(const Event &event) override
    {
        log->push_back(name);
        event();
    }
    std::vector<std::string> *log;
    std::string               name;
};

// One pointer, fetched once, is used throughout, so a change of target can only come from what is
// published.
TEST(BrokerDefaultsTest, ThePublishedDispatcherFollowsWhatIsPublishedAtEachEvent)
{
    mefp::EventDispatcher *following = BrokerDefaults::publishedEventDispatcher();
    ASSERT_NE(nullptr, following);
    EXPECT_EQ(following, BrokerDefaults::publishedEventDispatcher());

    std::vector<std::string> log;
    auto event = [&log] { log.push_back("event"); };
    following->dispatch(event);
    EXPECT_TRUE(log.empty()) << "dropped while none is published";

    NamedDispatcher first(&log, "first"), second(&log, "second");
    BrokerDefaults::setDefaultEventDispatcher(&first);
    following->dispatch(event);
    BrokerDefaults::setDefaultEventDispatcher(&second);
    following->dispatch(event);
    EXPECT_EQ(&second, BrokerDefaults::setDefaultEventDispatcher(nullptr));
    following->dispatch(event);
    // Of the four events dispatched so far the first and the last met no dispatcher, and each of
    // the two between left a name and an "event".
    EXPECT_EQ((std::vector<std::string>{"first", "event", "second", "event"}), log);

    // Hand-overs from another thread reach the one published then.
    BrokerDefaults::setDefaultEventDispatcher(&first);
    // The join comes before null is published; otherwise the event could arrive too late and be
    // dropped.
    std::thread([&] { following->dispatch(event); }).join();
    BrokerDefaults::setDefaultEventDispatcher(nullptr);
    EXPECT_EQ("first", log[4]);
    EXPECT_EQ(6u, log.size());
}

}  // close unnamed namespace
