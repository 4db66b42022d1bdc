#include <lazp_subscriptionenv.h>

#include <lazp_subscriptionstats.h>

#include <gtest/gtest.h>

namespace {

TEST(SubscriptionEnvTest, CalledThroughTheProtocol)
{
    struct Env : lazp::SubscriptionEnv {
        int getStats(lazp::SubscriptionStats *stats) override
        {
            stats->managerCount = 2;
            stats->totalTicks   = 10;
            return 0;
        }
        std::shared_ptr<mefp::SubscriptionManager>
        createSubscriptionManager(std::string_view) override
        {
            return nullptr;
        }
    } env;
    lazp::SubscriptionEnv  &protocol = env;
    lazp::SubscriptionStats stats;
    EXPECT_EQ(0, protocol.getStats(&stats));
    EXPECT_EQ(2, stats.managerCount);
    EXPECT_EQ(10, stats.totalTicks);
    EXPECT_EQ(nullptr, protocol.createSubscriptionManager("none"));
}

}  // namespace
