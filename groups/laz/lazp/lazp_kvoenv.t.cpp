#include <lazp_kvoenv.h>

#include <lazp_clock.h>

#include <gtest/gtest.h>

namespace {

// An environment with only a clock: the rest of its services are absent.
struct ClockOnlyEnv : lazp::KvoEnv {
    lazp::Clock *d_clock = nullptr;

    hudp::Interface *networkInterface() override { return nullptr; }
    lazp::Clock     *clock() override { return d_clock; }
    lazp::EnvInfo   *envInfo() override { return nullptr; }
    lazp::FileTransferService *fileTransferService() override
    {
        return nullptr;
    }
    lazca::CacheManager     *cacheManager() override { return nullptr; }
    lazp::AlarmService      *alarmService() override { return nullptr; }
    lazp::BundleLoader      *preloadedBundleLoader() override { return nullptr; }
    lazp::BundleLoader      *bundleLoader() override { return nullptr; }
    lazp::OBundles          *oBundles() override { return nullptr; }
    lazp::ProcessLauncher   *processLauncher() override { return nullptr; }
    lazmo::TerminalStatus   *terminalStatus() override { return nullptr; }
    lazmo::PublisherManager *publisherManager() override { return nullptr; }
    lazp::RefData           *refData() override { return nullptr; }
    lazp::SubscriptionEnv   *subscriptionEnv() override { return nullptr; }
    std::shared_ptr<mefp::SubscriptionManager>
    createSubscriptionManager(std::string_view) override
    {
        return nullptr;
    }
};

TEST(KvoEnvTest, CalledThroughTheProtocol)
{
    struct FixedClock : lazp::Clock {
        int nowAsDatetime(kemt::Datetime *) override { return 1; }
        int nowAsDatetimeInterval(kemt::DatetimeInterval *) override
        {
            return 1;
        }
        int nowAsEpochMilliseconds(std::int64_t *result) override
        {
            *result = 99;
            return 0;
        }
    } fixed;
    ClockOnlyEnv  env;
    env.d_clock = &fixed;
    lazp::KvoEnv &protocol = env;
    std::int64_t  now      = 0;
    ASSERT_NE(nullptr, protocol.clock());
    EXPECT_EQ(0, protocol.clock()->nowAsEpochMilliseconds(&now));
    EXPECT_EQ(99, now);
    EXPECT_EQ(nullptr, protocol.subscriptionEnv());
    EXPECT_EQ(nullptr, protocol.createSubscriptionManager("quotes"));
}

}  // namespace
