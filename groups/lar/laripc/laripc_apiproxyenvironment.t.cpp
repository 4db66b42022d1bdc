/*
 * Runs the per-manager environment and the flags request against a simulated host. The first test
 * follows two managers from creation through start, subscription, delivery and release, checking
 * both the requests the host sees and the event batches the handlers get. The second feeds the
 * flags request good, malformed and cancelled answers. Work happens on other threads, so the tests
 * poll or wait with a time limit before they check a result.
 */
#include <laripc_apiproxyenvironment.h>

#include <larsm_subscriptiontest.t.h>

#include <ephb_simplerequester.h>

#include <lazp_subscriptionstats.h>

#include <ostrel_miscflags.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using larsm_subscriptiontest::identities;
using larsm_subscriptiontest::Received;
using larsm_subscriptiontest::Requests;
using larsm_subscriptiontest::Subman;

class ApiproxyEnvironmentTest : public larsm_subscriptiontest::SubscriptionTest {
};

// The steps build on each other: the host's request list only grows, so the indexes used below are
// 0 and 1 for the starts of q1 and q2, 2 for the subscription and 3 for the cancel-all.
TEST_F(ApiproxyEnvironmentTest, OneSessionPerManagerStartedWhenTheHostIsReady)
{
    laripc::ApiproxyEnvironment env(d_connector.networkInterface(), &d_factory);
    auto     q1 = env.createSubscriptionManager("q1");
    Received r1, r2;
    q1->setEventHandler(r1.handler());
    EXPECT_EQ(1, logged("creating subscription manager: q1", kivl_Severity::e_DEBUG));
    lazp::SubscriptionStats stats;
    // A new manager is not necessarily counted when `createSubscriptionManager` returns, so the
    // count is polled; the limit keeps a failure from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stats.managerCount != 1 && std::chrono::steady_clock::now() < deadline) {
        env.getStats(&stats);
        std::this_thread::yield();
    }
    EXPECT_EQ(1, stats.managerCount);
    EXPECT_TRUE(d_subman.requests().empty()) << "links wait for the host's ready notice";

    env.startLinks();
    ASSERT_TRUE(r1.waitFor(1));
    // Each received batch is a list of number pairs. The start event shows as {0, 1}, while an
    // event pushed with `Subman::event(5, 0, ...)` shows as {5, 0}.
    EXPECT_EQ((std::vector<std::pair<std::int64_t, int>>{{0, 1}}), r1.copy()[0]);
    // This manager is made after `startLinks`, so its link has to start without a second call.
    auto q2 = env.createSubscriptionManager("q2");
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ("q1", d_subman.requests()[0].sessionTag);
    EXPECT_EQ("q2", d_subman.requests()[1].sessionTag) << "started by its own set-up";
    // Whether the handler comes before or after the start answer, the
    // subscriber sees one start event (in the batch, or replayed).
    q2->setEventHandler(r2.handler());
    ASSERT_TRUE(r2.waitFor(1));
    ASSERT_EQ(0, d_subman.push("q2", {Subman::event(3, 0)}));
    ASSERT_TRUE(r2.waitFor(2));

    // Requests go out at once on the manager's own session, without
    // manager bits; cancel-all is "CNCA".
    q1->subscribe(identities(5, "VWAP"));
    q1->cancelAll();
    ASSERT_TRUE(waitForRequests(4));
    const Requests sent = d_subman.requests();
    EXPECT_EQ("SUBS", sent[2].msgtype);
    EXPECT_EQ("q1", sent[2].sessionTag);
    EXPECT_NE(std::string::npos, sent[2].json.find("\"subscriptionId\" : 5")) << sent[2].json;
    EXPECT_NE(std::string::npos, sent[2].json.find("//kvo/mktvwap/ticker/VWAP")) << sent[2].json;
    EXPECT_EQ("CNCA", sent[3].msgtype);
    ASSERT_EQ(0, d_subman.push("q1", {Subman::event(5, 0, "1.5")}));
    ASSERT_TRUE(r1.waitFor(2));
    EXPECT_EQ((std::vector<std::pair<std::int64_t, int>>{{5, 0}}), r1.copy()[1]);
    env.getStats(&stats);
    EXPECT_EQ(2, stats.managerCount);
    // The tick total stays at 0 in this environment even though both managers have received pushed
    // events by now.
    EXPECT_EQ(0, stats.totalTicks);

    // Dropping a ghost stops its link; the proxy goes.
    q1.reset();
    // Release is also completed on another thread, so the count is polled again, within what
    // remains of the same 20 seconds.
    while (stats.managerCount != 1 && std::chrono::steady_clock::now() < deadline) {
        env.getStats(&stats);
        std::this_thread::yield();
    }
    EXPECT_EQ(1, stats.managerCount);
    // The second manager saw just its own start and event 3; event 5, pushed to the session tagged
    // q1, did not reach it.
    EXPECT_EQ((std::vector<std::vector<std::pair<std::int64_t, int>>>{{{0, 1}}, {{3, 0}}}),
              r2.copy());

    // A manager this factory did not make is refused.
    env.startLink(q2.get());
    EXPECT_EQ(1, logged("not a subscription link of this environment", kivl_Severity::e_ERROR));
}

// The flags request's statuses, one callback per response.
TEST_F(ApiproxyEnvironmentTest, ConfigFlags)
{
    ephb::SimpleRequester requester(d_connector.networkInterface(), &d_factory);
    // The initial 99 is none of the statuses 0 to -3, so a callback that never ran cannot pass for
    // a result.
    struct Result {
        int                                status = 99;
        std::map<std::string, std::string> flags;
        int                                calls = 0;
    };
    std::mutex              m;
    std::condition_variable changed;
    // Sends one request and blocks until its callback has run, or 20 seconds have passed. `result`
    // is captured by value because the parameter ends with this call, while the requester may hold
    // the callback longer. The predicate on `calls` covers an answer that arrives before the wait
    // begins.
    auto ask = [&](Result *result) {
        laripc::requestConfigFlags(&requester, [&, result](int status, const auto &flags) {
            std::lock_guard<std::mutex> g(m);
            result->status = status;
            result->flags  = flags;
            ++result->calls;
            changed.notify_all();
        });
        std::unique_lock<std::mutex> g(m);
        return changed.wait_for(g, std::chrono::seconds(20), [&] { return result->calls > 0; });
    };

    Result ok;
    {
        ostrel::MiscFlags flags(&d_host);
        flags.set({{"WCFGMV.larsm.oldsubengine", "1"}, {"other", "x y"}});
        ASSERT_TRUE(ask(&ok));
    }
    EXPECT_EQ(0, ok.status);
    EXPECT_EQ((std::map<std::string, std::string>{{"WCFGMV.larsm.oldsubengine", "1"},
                                                   {"other", "x y"}}),
              ok.flags);
    bool sawNull = false;
    for (const ostrel::Message &message : d_host.received()) {
        sawNull |= message.url == "local://envinfo/miscflags" && message.firstPayload() == "null";
    }
    EXPECT_TRUE(sawNull) << "a null JSON payload";

    // One row for each way to fail: a map with a non-string value keeps the entries before it,
    // valid JSON that is no map gives -3 with nothing read, broken JSON gives -2, and a cancelled
    // request gives -1.
    const struct {
        const char                        *reply;  // null: the host cancels
        int                                status;
        std::map<std::string, std::string> flags;
    } cases[] = {
        {R"({"a": "x", "b": 1, "c": "y"})", -3, {{"a", "x"}}},
        {R"(["a"])", -3, {}},
        {"{not json", -2, {}},
        {nullptr, -1, {}},
    };
    for (const auto &c : cases) {
        // The handler refers to the loop's current row; `ask` waits for the answer, so the row is
        // still the right one when the handler uses it.
        d_host.serve("local://envinfo/miscflags", [&c](ostrel::Exchange &e) {
            if (c.reply) {
                e.respond({ostrel::Element::typed("application/json", c.reply)});
            }
            else {
                e.cancel(4);
            }
        });
        Result result;
        ASSERT_TRUE(ask(&result)) << (c.reply ? c.reply : "cancel");
        EXPECT_EQ(c.status, result.status) << (c.reply ? c.reply : "cancel");
        EXPECT_EQ(c.flags, result.flags) << (c.reply ? c.reply : "cancel");
        EXPECT_EQ(1, result.calls);
    }
}

}  // namespace
