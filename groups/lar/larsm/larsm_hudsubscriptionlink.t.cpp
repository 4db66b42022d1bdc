#include <larsm_hudsubscriptionlink.h>

#include <larsm_dispatcheradapter.h>
#include <larsm_subscriptiontest.t.h>

#include <kemmt_eventscheduler.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using larsm_subscriptiontest::Received;
using larsm_subscriptiontest::Requests;
using larsm_subscriptiontest::Subman;

class HudSubscriptionLinkTest : public larsm_subscriptiontest::SubscriptionTest {
};

mefp::SubscriptionManager::Identities identities()
{
    return larsm_subscriptiontest::identities(5, "LAST_PRICE");
}

TEST_F(HudSubscriptionLinkTest, SessionRequestsAndEventsThroughTheStandInHost)
{
    Received r;
    {
        larsm::HudSubscriptionLink link("t1", d_connector.networkInterface(), &d_factory, nullptr);
        EXPECT_EQ(43, link.generation());
        EXPECT_EQ(197, link.nextRequest());
        link.setEventHandler(r.handler());
        // Has a handler but no session, so `prepare` refuses it before touching the counter; the
        // 198 after the start shows that it took no number.
        link.subscribe(identities());  // no session: dropped silently

        link.start();
        EXPECT_EQ(198, link.nextRequest()) << "the start message took 197";
        ASSERT_TRUE(r.waitFor(1));
        // The start answer is not an acknowledgement: it reaches the handler as a batch of one
        // event, recorded as id 0 with type 1.
        EXPECT_EQ((std::vector<std::pair<std::int64_t, int>>{{0, 1}}), r.copy()[0]);

        link.subscribe(identities());
        link.resubscribe(identities());
        EXPECT_EQ(0, link.cancel(mefp::SubscriptionManager::Ids{5, 1LL << 60}));
        EXPECT_EQ(0, link.cancelAll());
        // Four commands after the start: 198 + 4 = 202.
        EXPECT_EQ(202, link.nextRequest());
        ASSERT_TRUE(waitForRequests(5));
        const Requests sent = d_subman.requests();
        ASSERT_EQ(5u, sent.size());
        const char *kinds[] = {"STRT", "SUBS", "RSUB", "CNCL", "CNCA"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(kinds[i], sent[i].msgtype) << i << " " << sent[i].json;
            EXPECT_EQ("t1", sent[i].sessionTag) << i << ": all on the one session";
        }
        EXPECT_NE(std::string::npos, sent[1].json.find("\"LAST_PRICE\"")) << sent[1].json;
        // This is 1 << 60 in full digits, so a large id is neither rounded nor written with an
        // exponent.
        EXPECT_NE(std::string::npos, sent[3].json.find("1152921504606846976")) << sent[3].json;

        // Batches pushed on the session reach the handler, in order.
        ASSERT_EQ(0, d_subman.push("t1", {Subman::event(7, 0, "1.5"), Subman::event(8, 4)}));
        // Cannot be parsed, so the handler is not called; the batches around it land at indexes 1
        // and 2 with no gap.
        ASSERT_EQ(0, d_subman.pushBytes("t1", "not a document"));
        ASSERT_EQ(0, d_subman.push("t1", {Subman::event(9, 2)}));
        // Three counts the start answer along with the two readable batches.
        ASSERT_TRUE(r.waitFor(3));
        EXPECT_EQ((std::vector<std::pair<std::int64_t, int>>{{7, 0}, {8, 4}}), r.copy()[1]);
        EXPECT_EQ((std::vector<std::pair<std::int64_t, int>>{{9, 2}}), r.copy()[2]);
        EXPECT_EQ(1, logged("error parsing response message", kivl_Severity::e_ERROR));
        EXPECT_LE(5, logged("just an ACK to a command", kivl_Severity::e_TRACE))
            << "the host's answers to the five requests";

        // The host ends the session: nothing is sent any more.
        ASSERT_EQ(0, d_subman.closeSession("t1"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The close arrives on another thread, so the generation is polled; after 20 seconds the
        // check below reports the failure instead of the test hanging.
        while (link.generation() != 44 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_EQ(44, link.generation());
        link.subscribe(identities());
        EXPECT_EQ(202, link.nextRequest()) << "no session: nothing sent";
    }
    EXPECT_EQ(1, logged("session got closed from remote host", kivl_Severity::e_DEBUG));
}

TEST_F(HudSubscriptionLinkTest, StopDropsTheOldSessionsMessages)
{
    // Not started yet, so what the adapter is given stays queued. Both objects are declared
    // outside the block because the link must not outlive them.
    kemmt::EventScheduler    scheduler;
    larsm::DispatcherAdapter adapter(&scheduler);
    Received                 before, after;
    {
        larsm::HudSubscriptionLink link("t2", d_connector.networkInterface(), &d_factory,
                                        &adapter);
        link.setEventHandler(before.handler());
        link.start();
        link.start();  // a second session, a second "STRT", same generation
        ASSERT_TRUE(waitForRequests(2));
        EXPECT_NE(d_subman.requests()[0].sessionId, d_subman.requests()[1].sessionId);
        EXPECT_EQ(43, link.generation());

        // A batch waits in the dispatcher's queue while the scheduler is
        // stopped; the link stops before it is delivered.
        ASSERT_EQ(0, d_subman.push("t2", {Subman::event(1, 0)}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (adapter.numQueued() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(3, adapter.numQueued()) << "two start answers and the batch";
        link.stop();
        EXPECT_EQ(44, link.generation());
        scheduler.start();

        // The next session's messages arrive again.
        link.setEventHandler(after.handler());
        link.start();
        ASSERT_TRUE(after.waitFor(1));
        EXPECT_EQ((std::vector<std::pair<std::int64_t, int>>{{0, 1}}), after.copy()[0]);
        ASSERT_EQ(0, d_subman.push("t2", {Subman::event(2, 0)}));
        ASSERT_TRUE(after.waitFor(2));
        EXPECT_EQ((std::vector<std::pair<std::int64_t, int>>{{2, 0}}), after.copy()[1]);
        // Checked after two later batches have come through the running scheduler; right after
        // `stop` an empty record would prove nothing, as no queued task had run.
        EXPECT_TRUE(before.copy().empty()) << "nothing of the stopped session";
        // Stops the running of events before the link is destroyed at the end of the block.
        scheduler.stop();
    }
}

}  // namespace
