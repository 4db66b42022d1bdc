#include <laripc_clock.h>

#include <laripc_testlink.t.h>
#include <lartcp_testlink.h>

#include <ostrel_clockservice.h>
#include <ostrel_host.h>

#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kivl_severity.h>

#include <winbase_clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using laripc::TestLog;
using laripc::TestSignal;

// Folds a failed reading into -1, so that a poll can wait for either a time or the loss of
// synchronisation with one comparison.
std::int64_t reading(laripc::Clock &clock)
{
    std::int64_t ms = -7;
    return clock.nowAsEpochMilliseconds(&ms) == 0 ? ms : -1;
}

// Time moves only through the manual clock.
class LaripcClock : public testing::Test {
  protected:
    // Set before the test body creates the service, so the first sample carries tick count 5000.
    void SetUp() override { winbase::TickClock::setManual(5000); }
    void TearDown() override { winbase::TickClock::useSystem(); }
};

const char k_DRIFT[] = "EPOCH TIME and TICK COUNT are off by more than 100msec";

TEST_F(LaripcClock, FollowsTheHostsSamplesAndWarnsOfDrift)
{
    TestLog               log;
    ostrel::Host         host;
    ostrel::ClockService service(host, 1000000);
    lartcp::TestLink     link(host.port());
    ASSERT_TRUE(link.isUp());
    // Declared after the link and so destroyed before it: the clock closes its session while the
    // link still exists.
    laripc::Clock clock(link.blobFactory());

    std::int64_t           ms = 0;
    kemt::Datetime         datetime;
    kemt::DatetimeInterval interval;
    EXPECT_EQ(-1, clock.nowAsEpochMilliseconds(&ms)) << "not synchronised";
    EXPECT_EQ(-1, clock.nowAsDatetime(&datetime));
    EXPECT_EQ(-1, clock.nowAsDatetimeInterval(&interval));
    EXPECT_EQ(-1, clock.start([] {})) << "not connected";

    clock.connect(link.networkInterface());
    std::atomic<int> started{0};
    ASSERT_EQ(0, clock.start([&] { ++started; }));
    ASSERT_TRUE(TestSignal::poll([&] { return started == 1; }));
    EXPECT_EQ(1000000, reading(clock)) << "the first sample (tick count 5000)";
    winbase::TickClock::advance(30);
    EXPECT_EQ(1000030, reading(clock));

    // Drift 100: no warning; drift 150: one.
    winbase::TickClock::advance(70);  // tick count 5100
    ASSERT_EQ(0, service.pushSample(1000200, 5100));
    // Extrapolation alone would give 1000100 here, so reading 1000200 proves that the sample was
    // applied. The drift is 200 - 100 = 100, and the warning needs more than 100.
    ASSERT_TRUE(TestSignal::poll([&] { return reading(clock) == 1000200; }));
    EXPECT_EQ(0, log.countExact(k_DRIFT, kivl_Severity::e_WARN));
    winbase::TickClock::advance(150);  // tick count 5250
    ASSERT_EQ(0, service.pushSample(1000500, 5250));
    // Without the sample the reading would be 1000200 + 150 = 1000350. The drift is 300 - 150 =
    // 150, hence the one warning.
    ASSERT_TRUE(TestSignal::poll([&] { return reading(clock) == 1000500; }));
    EXPECT_EQ(1, log.countExact(k_DRIFT, kivl_Severity::e_WARN));

    ASSERT_EQ(0, clock.nowAsDatetime(&datetime));
    // 1000500 ms is 1000.5 s, that is 16 minutes and 40.5 seconds after the epoch.
    EXPECT_EQ(kemt::Datetime(1970, 1, 1, 0, 16, 40, 500), datetime);
    ASSERT_EQ(0, clock.nowAsDatetimeInterval(&interval));
    EXPECT_EQ(kemt::DatetimeInterval(0, 0, 16, 40, 500), interval);

    // A time-zone update and an unreadable sample change nothing; the next
    // sample applies, and the started callback stays called once.  (The
    // three may be handled on different delivery threads.)
    ASSERT_EQ(0, service.pushTimeZone("Europe/Oslo"));
    ASSERT_EQ(0, service.pushJson("{\"updateType\": \"zero\"}"));
    winbase::TickClock::advance(100);  // tick count 5350
    ASSERT_EQ(0, service.pushSample(1000600, 5350));
    ASSERT_TRUE(TestSignal::poll([&] { return reading(clock) == 1000600; }));
    // The log is polled too, since the thread handling the bad sample may finish after the one
    // that applied the good sample.
    ASSERT_TRUE(TestSignal::poll(
        [&] { return log.countExact("error parsing response", kivl_Severity::e_ERROR) == 1; }));
    EXPECT_EQ(1, started.load());

    // The host closes the session: unsynchronised for good.
    ASSERT_EQ(0, service.closeSession());
    ASSERT_TRUE(TestSignal::poll([&] { return reading(clock) == -1; }));
    // No poll is needed: `onClosed` logs before it clears the epoch base, so the line is there
    // once a reading fails.
    EXPECT_EQ(1, log.countExact("Clock session got closed", kivl_Severity::e_ERROR));
    EXPECT_EQ(-1, clock.nowAsDatetime(&datetime));
}

TEST_F(LaripcClock, ElapsedTimeCrossesTheWrapOfTheTickCount)
{
    ostrel::Host         host;
    ostrel::ClockService service(host, 2000000);
    lartcp::TestLink     link(host.port());
    ASSERT_TRUE(link.isUp());
    laripc::Clock clock(link.blobFactory());
    clock.connect(link.networkInterface());
    std::atomic<int> started{0};
    clock.start([&] { ++started; });
    ASSERT_TRUE(TestSignal::poll([&] { return started == 1; }));

    // A sample taken 16 ms before the 32-bit tick count wraps, read 32 ms
    // later (tick count 16).
    winbase::TickClock::setManual(0xFFFFFFF0ULL);
    ASSERT_EQ(0, service.pushSample(3000000, 0xFFFFFFF0LL));
    ASSERT_TRUE(TestSignal::poll([&] { return reading(clock) == 3000000; }));
    winbase::TickClock::advance(0x20);
    EXPECT_EQ(0x10u, GetTickCount());
    // In unsigned 32-bit arithmetic 0x10 - 0xFFFFFFF0 is 0x20, the 32 ms that really passed. A
    // plain 64-bit difference would be hugely negative.
    EXPECT_EQ(3000000 + 0x20, reading(clock));
}

// The host's time is one millisecond past the last one a datetime reading accepts, so
// `nowAsDatetime` refuses it with 1, while the interval reading has no such limit.
TEST_F(LaripcClock, ReadingsOutsideTheDatetimeRange)
{
    ostrel::Host         host;
    ostrel::ClockService service(host, 253402300800000LL);  // 10000-01-01
    lartcp::TestLink     link(host.port());
    ASSERT_TRUE(link.isUp());
    laripc::Clock clock(link.blobFactory());
    clock.connect(link.networkInterface());
    std::atomic<int> started{0};
    clock.start([&] { ++started; });
    ASSERT_TRUE(TestSignal::poll([&] { return started == 1; }));
    kemt::Datetime datetime;
    EXPECT_EQ(1, clock.nowAsDatetime(&datetime));
    kemt::DatetimeInterval interval;
    EXPECT_EQ(0, clock.nowAsDatetimeInterval(&interval));
    // 253402300800000 / 86400000 is exactly 2932897, with no remainder.
    EXPECT_EQ(2932897, interval.days());
}

}  // namespace
