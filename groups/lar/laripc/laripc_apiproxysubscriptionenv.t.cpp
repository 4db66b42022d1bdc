#include <laripc_apiproxysubscriptionenv.h>

#include <larsm_hudsubscriptionlink.h>
#include <larsm_subscriptiontest.t.h>

#include <lazp_subscriptionstats.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using larsm_subscriptiontest::identities;
using larsm_subscriptiontest::Received;
using larsm_subscriptiontest::Requests;
using larsm_subscriptiontest::Subman;

const std::int64_t k_BIT = std::int64_t(1) << 54;

class ApiproxySubscriptionEnvTest : public larsm_subscriptiontest::SubscriptionTest {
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
