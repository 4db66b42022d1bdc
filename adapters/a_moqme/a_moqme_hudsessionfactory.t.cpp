/*
 * Tests the session factory creator alone and then under a running broker. The last test builds a
 * router, an event manager and an in-process interface, lets a second session factory play the
 * serving side, and publishes the interface for the broker to find. Sessions and registrations
 * arrive asynchronously, so the test polls for them, and it takes the parts down in the reverse
 * order of their set-up.
 */
#include <a_moqme_hudsessionfactory.h>

#include <a_moqme_broker.h>
#include <a_moqme_brokerdefaults.h>

#include <moqhud_sessionfactory.h>
#include <moqsdk_testutil.h>
#include <moqtcp_testsupport.t.h>

#include <wybhud_interfacecore.h>
#include <wybr_routermanager.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuqmt_tcptimereventmanager.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

namespace a_moqme_hudsessionfactory_test {
namespace {

// Polls every 2 ms and gives up after about 20 seconds. The condition is tested before the clock,
// so one that already holds succeeds without a sleep.
template <class PREDICATE>
bool waitUntil(PREDICATE predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The engine's lock is held for the whole search, because registrations may be added from another
// thread meanwhile.
bool registered(moqtcp_test::RecordingEngine &engine, const std::string &name)
{
    std::lock_guard<std::mutex> guard(engine.lock);
    for (const auto &r : engine.registrations) {
        if (r.pattern == name) {
            return true;
        }
    }
    return false;
}

TEST(HudSessionFactoryTest, WithoutANetworkInterfaceThereIsNoFactory)
{
    // The refusal is logged as an error, so a logger manager is set up first.
    kivl_TestObserver                  observer;
    kivl_LoggerManager                 logging(&observer, kivl_LoggerManagerConfiguration());
    a_moqme::QuintarBroker_SessionFactoryConfig config;
    EXPECT_EQ(nullptr, a_moqme::HudSessionFactoryUtil::create(config, nullptr));
}

TEST(HudSessionFactoryTest, TheInstalledCreatorIsTheBrokersDefault)
{
    // The creator found before is put back at the end, so that other tests do not inherit this
    // one.
    const auto previous = a_moqme::HudSessionFactoryUtil::install();
    EXPECT_TRUE(static_cast<bool>(a_moqme::QuintarBroker::defaultSessionFactoryCreator()));
    a_moqme::QuintarBroker::setDefaultSessionFactoryCreator(previous);
}

// The broker over real sessions: a stand-in Ostrel serves "local://moq" on
// the in-process network; the broker's registrations reach its engine.
TEST(HudSessionFactoryTest, TheBrokerRunsOverSessionsOnTheInProcessNetwork)
{
    kivl_TestObserver observer;
    kivl_LoggerManagerConfiguration logConfig;
    logConfig.setDefaultThresholdLevels(kivl_Severity::e_WARN, kivl_Severity::e_WARN, 0, 0);
    kivl_LoggerManager logging(&observer, logConfig);

    // The factory is declared before all that holds its address and is therefore destroyed after
    // them.
    kuwb::PooledBlobBufferFactory factory(256);
    wybr::RouterManagerConfig     routerConfig;
    routerConfig.blobBufferFactory       = &factory;
    routerConfig.routing.numQueues       = 1;
    routerConfig.routing.timeoutsEnabled = false;
    wybr::RouterManager router(routerConfig);
    ASSERT_EQ(0, router.start());
    kuqmt_TcpTimerEventManager events;
    ASSERT_EQ(0, events.enable());
    {
        // The core hands its jobs to the event manager, which must stay enabled for as long as the
        // core lives; the inner block ends the core before the manager is disabled.
        wybhud::InterfaceCore core(&factory, &router,
                                   [&](const std::function<void()> &job) { events.execute(job); });

        moqtcp_test::RecordingEngine ostrelEngine;
        moqhud::SessionFactoryConfig ostrelConfig;
        ostrelConfig.networkInterface     = &core;
        ostrelConfig.url                  = "local://moq";
        ostrelConfig.sessionConfig.engine = &ostrelEngine;
        ostrelConfig.features.name        = "ostrel";
        ostrelConfig.features.task        = "ostrel.exe";
        ostrelConfig.features.isBroker    = true;
        ostrelConfig.features.protocolVersion = 1;
        ostrelConfig.blobBufferFactory    = &factory;
        moqhud::SessionFactory ostrel(ostrelConfig);
        ASSERT_EQ(0, ostrel.start(""));

        // The broker reads the default interface when it sets up its sessions, so it has to be
        // published before the first registration.
        hudp::Interface *previous = a_moqme::BrokerDefaults::setDefaultNetworkInterface(&core);
        {
            a_moqme::QuintarBroker broker(a_moqme::BrokerOptions(), &a_moqme::HudSessionFactoryUtil::create);
            broker.start();
            // The first registration sets up the sessions.
            broker.registerPublisher("app.prices", std::make_shared<moqsdk::TestPublisher>(), {});
            // This must be an ASSERT, since the next check reads the first served session.
            ASSERT_TRUE(waitUntil([&] { return ostrel.numServedSessions() == 1; }));
            EXPECT_EQ("quintar.exe(" + std::to_string(::getpid()) + ")",
                      ostrel.servedSessions()[0]->peerDescription());
            // A served session does not yet mean that the registration has arrived, so it gets a
            // wait of its own.
            EXPECT_TRUE(waitUntil([&] { return registered(ostrelEngine, "app.prices"); }));

            broker.stop();
            // The serving side must see the session go while it is still running itself.
            EXPECT_TRUE(waitUntil([&] { return ostrel.numServedSessions() == 0; }));
        }
        a_moqme::BrokerDefaults::setDefaultNetworkInterface(previous);
        ostrel.stop();
    }
    events.disable();
    router.stop();
}

}  // namespace
}  // namespace a_moqme_hudsessionfactory_test
