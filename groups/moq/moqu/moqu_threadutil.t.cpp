#include <moqu_threadutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrmt_threadutil.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace moqu_threadutil_test {
namespace {

struct ThreadUtilTest : ::testing::Test {
    kivl_TestObserver  observer;
    kivl_LoggerManager logging{&observer, levels()};

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_INFO, kivl_Severity::e_INFO, 0, 0);
        return c;
    }
};

// Waits (bounded) until `done` says so; the callbacks notify.
struct Latch {
    std::mutex              mutex;
    std::condition_variable cv;
    int                     count = 0;

    void hit()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        cv.notify_all();
    }
    bool waitFor(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
};

TEST_F(ThreadUtilTest, LogsCreationBeforeStartingAnything)
{
    kyrmt::ThreadAttributes attributes;
    moqu::ThreadUtil        util(attributes, 2, 2, 30000);
    bool                    found = false;
    for (const std::string &m : observer.messages()) {
        if (m.rfind("Created ThreadUtil: ", 0) == 0) {
            found = true;
            EXPECT_NE(m.find(", min threads: 2, max threads: 2, max idle time: 30000, guard size: "),
                      std::string::npos) << m;
            EXPECT_NE(m.find(", stack size: "), std::string::npos) << m;
            EXPECT_NE(m.find(", scheduler: "), std::string::npos) << m;
            EXPECT_NE(m.find(", mq pool: "), std::string::npos) << m;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(2, util.parallelPool().minThreads());
    EXPECT_TRUE(util.mqPool().isStarted());
}

TEST_F(ThreadUtilTest, ZeroDelayRunsOnTheDispatcherEvenWithTheHandleDropped)
{
    moqu::ThreadUtil util(kyrmt::ThreadAttributes(), 2, 2, 30000);
    Latch            latch;
    std::thread::id  ranOn;
    util.scheduleEvent(0.0, [&] {
        ranOn = std::this_thread::get_id();
        latch.hit();
    });   // handle dropped at once
    ASSERT_TRUE(latch.waitFor(1));
    EXPECT_NE(std::this_thread::get_id(), ranOn);

    // Every callback runs on that one dispatcher thread.
    std::thread::id second;
    util.scheduleEvent(0.0, [&] {
        second = std::this_thread::get_id();
        latch.hit();
    });
    ASSERT_TRUE(latch.waitFor(2));
    EXPECT_EQ(ranOn, second);
}

TEST_F(ThreadUtilTest, HandleCancelsThroughTheScheduler)
{
    moqu::ThreadUtil  util(kyrmt::ThreadAttributes(), 1, 2, 30000);
    std::atomic<int>  runs{0};
    auto              handle = util.scheduleEvent(3600.0, [&] { ++runs; });
    EXPECT_EQ(kemmt::EventScheduler::e_CANCELLED, util.scheduler().cancelEvent(&handle));
    EXPECT_EQ(0, runs.load());
}

TEST_F(ThreadUtilTest, RecurringEventRepeatsUntilCancelled)
{
    moqu::ThreadUtil util(kyrmt::ThreadAttributes(), 2, 2, 30000);
    Latch            latch;
    auto             handle = util.scheduleRecurringEvent(0.005, [&] { latch.hit(); });
    ASSERT_TRUE(latch.waitFor(3));
    util.scheduler().cancelRecurringEventAndWait(&handle);
    int after;
    {
        std::lock_guard<std::mutex> lock(latch.mutex);
        after = latch.count;
    }
    // A cancelled recurring event is gone from the scheduler.
    EXPECT_EQ(0, util.scheduler().numRecurringEvents());
    EXPECT_GE(after, 3);
}

TEST_F(ThreadUtilTest, DestructionDropsPendingCallbacks)
{
    std::atomic<int> runs{0};
    {
        moqu::ThreadUtil util(kyrmt::ThreadAttributes(), 2, 2, 30000);
        util.scheduleEvent(3600.0, [&] { ++runs; });
        util.scheduleRecurringEvent(3600.0, [&] { ++runs; });
        EXPECT_EQ(1, util.scheduler().numEvents());
    }
    EXPECT_EQ(0, runs.load());
}

TEST_F(ThreadUtilTest, BadDelaysAreContractViolations)
{
    static int violations = 0;
    violations            = 0;
    auto previous = kyrs::Assert::setViolationHandler(
        [](const char *, const char *, int) { ++violations; });
    {
        moqu::ThreadUtil util(kyrmt::ThreadAttributes(), 1, 1, 30000);
        auto             h = util.scheduleEvent(-1.0, [] {});
        auto             r = util.scheduleRecurringEvent(0.0, [] {});
        (void)h;
        util.scheduler().cancelAllEvents();
        (void)r;
    }
    kyrs::Assert::setViolationHandler(previous);
    EXPECT_EQ(2, violations);
}

}  // namespace
}  // namespace moqu_threadutil_test
