/*
 * Calls the statistics service directly, with a fake environment that reports fixed numbers and a
 * fake request context that records what is sent. The service consumes the context it is given, so
 * the responses are kept in a vector owned by the test, which the context merely points to.
 */
#include <larsm_statsservice.h>

#include <lazp_subscriptionenv.h>
#include <lazp_subscriptionstats.h>

#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudt_message.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Its two numbers differ, so a mix-up of the fields would show in the JSON text.
struct FakeEnv : lazp::SubscriptionEnv {
    int getStats(lazp::SubscriptionStats *stats) override
    {
        EXPECT_EQ(0, stats->managerCount) << "asked with a zeroed record";
        EXPECT_EQ(0, stats->totalTicks);
        stats->managerCount = 3;
        stats->totalTicks   = 120;
        return 0;
    }
    std::shared_ptr<mefp::SubscriptionManager> createSubscriptionManager(std::string_view) override
    {
        return nullptr;
    }
};

// Records the responses sent through it.
struct Context : hudp::RequestContext {
    std::vector<std::pair<std::string, bool>> *responses;  // (content type + body, final)

    explicit Context(std::vector<std::pair<std::string, bool>> *r) : responses(r) {}
    void setCorrelator(const hudt::Correlator &) override {}
    // Flattens the message to one string, type, blank and body for each payload, so the test can
    // compare type and content at once: "application/json" followed by the document.
    void sendResponse(const hudt::Message &message, bool isFinal) override
    {
        std::string text;
        for (const auto &p : message.payload()) {
            std::string body;
            kuwb::BlobUtil::copyToString(&body, p.data());
            text += std::string(p.type()) + " " + body;
        }
        responses->emplace_back(text, isFinal);
    }
    void                                 close() override {}
    hudt::Correlator                     correlator() override { return hudt::Correlator(); }
    bool                                 isCanceled() override { return false; }
    std::shared_ptr<hudp::ServerSession> serverSession() override { return nullptr; }
};

kyrma::ManagedPtr<hudp::RequestContext> context(std::vector<std::pair<std::string, bool>> *r)
{
    return kyrma::ManagedPtrUtil::make<Context>(nullptr, r);
}

// Covers the living environment, the refused session and the expired environment in turn, with one
// service throughout.
TEST(StatsServiceTest, AnswersEveryRequestWithTheStatisticsWhileTheEnvironmentLives)
{
    kuwb::PooledBlobBufferFactory             factory(256);
    auto                                      env = std::make_shared<FakeEnv>();
    larsm::StatsService                       service(env, &factory);
    std::vector<std::pair<std::string, bool>> responses;

    hudt::Message anything;
    // The message is left empty, as the service does not look at it.
    EXPECT_EQ(0, service.handleRequest(context(&responses), "local://x.submanstats/", anything));
    ASSERT_EQ(1u, responses.size());
    EXPECT_EQ("application/json {\"totalTicks\":120,\"managerCount\":3}", responses[0].first);
    EXPECT_TRUE(responses[0].second) << "the final response";

    EXPECT_EQ(-1, service.openSession("local://x.submanstats/", nullptr));

    // `env` is the sole strong owner, so this destroys the environment and the service's weak
    // pointer can no longer be locked.
    env.reset();
    EXPECT_EQ(-1, service.handleRequest(context(&responses), "local://x.submanstats/", anything));
    EXPECT_EQ(1u, responses.size()) << "no answer once the environment is gone";
}

}  // namespace
