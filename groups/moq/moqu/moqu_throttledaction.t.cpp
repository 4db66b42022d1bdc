/*
 * Checks the throttle's counting and its reset report by passing explicit times to `allow`, so no
 * test waits for real time. The fixture routes log records to an observer, and `resets` picks out
 * the throttle's own reports, checking their severity on the way. The tests cover the skipped
 * count, a silent reset, and threads reaching an interval's end together.
 */
#include <moqu_throttledaction.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace moqu_throttledaction_test {
namespace {

// Ten seconds in nanoseconds; the LL keeps the product in 64 bits, since 10^10 overflows a 32-bit
// int.
const std::int64_t k_INTERVAL = 10000LL * 1000 * 1000;

struct ThrottledActionTest : ::testing::Test {
    kivl_TestObserver  observer;
    // Declared after `observer`, so it is destroyed first and never outlives the observer it
    // points to.
    kivl_LoggerManager logging{&observer, levels()};

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }

    std::vector<std::string> resets() const
    {
        std::vector<std::string> result;
        for (const auto &p : observer.publications()) {
            if (p.message.rfind("THROTTLED_ACTION", 0) == 0) {
                EXPECT_EQ(kivl_Severity::e_INFO, p.severity);
                result.push_back(p.message);
            }
        }
        return result;
    }
};

int countAllowed(moqu::ThrottledAction &throttle, int n, std::int64_t now)
{
    int allowed = 0;
    for (int i = 0; i < n; ++i) {
        allowed += throttle.allow(now) ? 1 : 0;
    }
    return allowed;
}

TEST_F(ThrottledActionTest, AllowsTheMaximumPerIntervalAndReportsTheSkippedOnReset)
{
    moqu::ThrottledAction throttle("d_errorThrottle", k_INTERVAL, 10);
    // At least one interval past the initial last-reset time of 0, so the first call resets; the
    // count is still 0, so nothing is logged.
    const std::int64_t    t0 = 5 * k_INTERVAL;

    EXPECT_EQ(10, countAllowed(throttle, 25, t0));
    EXPECT_EQ(0, countAllowed(throttle, 3, t0 + k_INTERVAL - 1));   // still inside
    EXPECT_TRUE(resets().empty());

    EXPECT_TRUE(throttle.allow(t0 + k_INTERVAL));
    ASSERT_EQ(1u, resets().size());
    // Refused calls count too: 25 + 3 = 28 actions, less the maximum of 10, gives 18.
    EXPECT_EQ("THROTTLED_ACTION - resetting throttling counter 'd_errorThrottle' "
              "(18 actions skiped).",
              resets()[0]);
}

TEST_F(ThrottledActionTest, AResetWithoutSkippedActionsIsSilent)
{
    moqu::ThrottledAction throttle("t", k_INTERVAL, 10);
    EXPECT_EQ(10, countAllowed(throttle, 10, k_INTERVAL));
    // The first call finds a count of exactly 10, not above the maximum, so its reset logs
    // nothing.
    EXPECT_EQ(10, countAllowed(throttle, 12, 2 * k_INTERVAL));
    EXPECT_TRUE(resets().empty());
}

TEST_F(ThrottledActionTest, ThreadsCrossingTheBoundaryTogetherResetOnce)
{
    moqu::ThrottledAction throttle("d_errorThrottle", k_INTERVAL, 10);
    EXPECT_EQ(10, countAllowed(throttle, 25, k_INTERVAL));

    std::atomic<int>         allowed{0};
    std::atomic<bool>        go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // Holds the early threads until all eight exist, so that they contend for the reset.
            while (!go.load()) {
            }
            allowed += throttle.allow(2 * k_INTERVAL) ? 1 : 0;
        });
    }
    go = true;
    for (auto &t : threads) {
        t.join();
    }
    ASSERT_EQ(1u, resets().size());
    EXPECT_NE(std::string::npos, resets()[0].find("(15 actions skiped)"));
    EXPECT_EQ(8, allowed.load());   // a second reset would have lost or added counts
    // The eight threads used 8 of the new interval's 10, which leaves 2.
    EXPECT_EQ(2, countAllowed(throttle, 5, 2 * k_INTERVAL));
}

}  // namespace
}  // namespace moqu_throttledaction_test
