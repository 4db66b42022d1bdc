#include <laripc_apiproxysubscriptionenv.h>

#include <larsm_hudsubscriptionlink.h>

#include <lartcp_commsession.h>
#include <lartcp_tcpconnector2.h>
#include <lazp_connectoptions.h>
#include <lazp_subscriptionstats.h>

#include <ostrel_host.h>
#include <ostrel_subman.h>

#include <mefp_subscriptionmanager.h>
#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <nirssl_testcertificates.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ostrel::Subman;

typedef mefp::SubscriptionManager::Events Events;
typedef std::vector<Subman::Request>      Requests;

const std::int64_t k_BIT = std::int64_t(1) << 54;

struct Received {
    std::mutex                                             mutex;
    std::condition_variable                                changed;
    std::vector<std::vector<std::pair<std::int64_t, int>>> batches;

    mefp::SubscriptionManager::EventHandler handler()
    {
        return [this](const Events &events) {
            std::vector<std::pair<std::int64_t, int>> batch;
            for (const auto &e : events) batch.emplace_back(e.subscriptionId(), e.eventType());
            std::lock_guard<std::mutex> guard(mutex);
            batches.push_back(batch);
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(20),
                                [&] { return batches.size() >= n; });
    }
    std::vector<std::vector<std::pair<std::int64_t, int>>> copy()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return batches;
    }
};

mefp::SubscriptionManager::Identities identities(std::int64_t id, const char *field)
{
    mefp::SubscriptionManager::Identities result(1);
    result[0].subscriptionId = id;
    result[0].topic          = "IBM US Equity";
    result[0].fields.emplace_back(field);
    return result;
}

class ApiproxySubscriptionEnvTest : public testing::Test {
  protected:
    void SetUp() override
    {
        lartcp::CommSession::setNameResolver([](std::string *, std::uint32_t) { return -1; });
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        d_logger = std::make_unique<kivl_LoggerManager>(&d_observer, c);
        d_connector.setCaCertificates(nirssl::TestCertificates::shared().ca().certificate);
        lazp::ConnectOptions options;
        options.address      = kuqso_IPv4Address(htonl(0x7f000001), d_host.port());
        options.secure       = true;
        options.verifyServer = true;
        std::mutex              m;
        std::condition_variable changed;
        int                     up = -1;
        ASSERT_EQ(1, d_connector.start(
                         [&](bool ok) {
                             std::lock_guard<std::mutex> g(m);
                             up = ok;
                             changed.notify_all();
                         },
                         [] {}, &options));
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(20), [&] { return up != -1; }));
        ASSERT_EQ(1, up);
    }
    void TearDown() override { lartcp::CommSession::setNameResolver({}); }

    int logged(const std::string &text, int severity) const
    {
        int n = 0;
        for (const auto &p : d_observer.publications()) {
            n += p.message.find(text) != std::string::npos && p.severity == severity;
        }
        return n;
    }
    bool waitForRequests(std::size_t n)
    {
        return d_subman.waitForRequests([n](const Requests &r) { return r.size() >= n; });
    }

    kivl_TestObserver                   d_observer;
    std::unique_ptr<kivl_LoggerManager> d_logger;
    kuwb::PooledBlobBufferFactory       d_factory{4096};
    ostrel::Host                        d_host;
    Subman                              d_subman{&d_host};
    lartcp::TcpConnector2               d_connector;
};

TEST_F(ApiproxySubscriptionEnvTest, ManagersShareOneSessionAcrossLogins)
{
    laripc::ApiproxySubscriptionEnv env(d_connector.networkInterface(), &d_factory);
    EXPECT_EQ(44, env.link()->generation()) << "stopped once by the first engine's set-up";
    env.kvoapiready(false);
    EXPECT_EQ(0, logged("Recreating subscription engine", kivl_Severity::e_INFO))
        << "nothing to recreate before a session";

    auto     a = env.createSubscriptionManager("a");
    auto     b = env.createSubscriptionManager("b");
    Received ra, rb;
    a->setEventHandler(ra.handler());
    b->setEventHandler(rb.handler());
    env.kvoapiready(true);
    EXPECT_EQ(1, logged("kvoapiready: starting subscription session", kivl_Severity::e_INFO));
    ASSERT_TRUE(ra.waitFor(1));
    ASSERT_TRUE(rb.waitFor(1));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ("oldstyle", d_subman.requests()[0].sessionTag);

    // Manager b has id 1: its ids carry 1 in the top bits, both ways.
    b->subscribe(identities(5, "VWAP"));
    ASSERT_TRUE(waitForRequests(2));
    const Subman::Request subs = d_subman.requests()[1];
    EXPECT_EQ("SUBS", subs.msgtype);
    EXPECT_NE(std::string::npos, subs.json.find(std::to_string(k_BIT + 5))) << subs.json;
    EXPECT_NE(std::string::npos, subs.json.find("//kvo/mktvwap/ticker/VWAP")) << subs.json;
    ASSERT_EQ(0, d_subman.push("oldstyle", {Subman::event(k_BIT + 5, 0, "3.25"),
                                            Subman::event(7, 0)}));
    ASSERT_TRUE(rb.waitFor(2));
    ASSERT_TRUE(ra.waitFor(2));
    EXPECT_EQ((std::vector<std::pair<std::int64_t, int>>{{5, 0}}), rb.copy()[1]);
    EXPECT_EQ((std::vector<std::pair<std::int64_t, int>>{{7, 0}}), ra.copy()[1]);
    lazp::SubscriptionStats stats;
    EXPECT_EQ(0, env.getStats(&stats));
    EXPECT_EQ(2, stats.managerCount);
    EXPECT_EQ(1, stats.totalTicks);

    // Not ready: a new, empty engine; the old managers' ghosts do nothing.
    env.kvoapiready(false);
    env.kvoapiready(false);
    EXPECT_EQ(2, logged("Recreating subscription engine for next login", kivl_Severity::e_INFO));
    EXPECT_EQ(46, env.link()->generation());
    lazp::SubscriptionStats fresh;
    env.getStats(&fresh);
    EXPECT_EQ(0, fresh.managerCount);
    EXPECT_EQ(0, fresh.totalTicks);
    b->subscribe(identities(6, "LAST"));
    b.reset();

    // The next login: a new session, and a new manager gets id 0 again.
    auto     c = env.createSubscriptionManager("c");
    Received rc;
    c->setEventHandler(rc.handler());
    env.kvoapiready(true);
    ASSERT_TRUE(rc.waitFor(1));
    c->subscribe(identities(8, "LAST"));
    ASSERT_TRUE(waitForRequests(4));
    const Requests all = d_subman.requests();
    ASSERT_EQ(4u, all.size()) << "nothing of the old managers";
    EXPECT_EQ("STRT", all[2].msgtype);
    EXPECT_EQ("SUBS", all[3].msgtype);
    EXPECT_NE(std::string::npos, all[3].json.find("\"subscriptionId\" : 8")) << all[3].json;
    EXPECT_EQ(2u, ra.copy().size()) << "a got nothing after the re-login";
}

}  // namespace
