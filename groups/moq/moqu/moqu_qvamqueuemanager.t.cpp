#include <moqu_qvamqueuemanager.h>

#include <moqu_threadutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrmt_threadattributes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moqu_qvamqueuemanager_test {
namespace {

const std::int64_t k_INTERVAL = 10000LL * 1000 * 1000;

struct QvamQueueManagerTest : ::testing::Test {
    kivl_TestObserver  observer;
    kivl_LoggerManager logging{&observer, levels()};
    std::int64_t       time = 3 * k_INTERVAL;

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }

    moqu::QvamQueueManager::Config config(int capacity)
    {
        moqu::QvamQueueManager::Config c;
        c.queueCapacity = capacity;
        c.clock         = [this] { return time; };
        return c;
    }

    // The manager's own records (ERROR drops and the throttle's INFO).
    std::vector<std::string> records() const
    {
        std::vector<std::string> result;
        for (const auto &p : observer.publications()) {
            if (p.category == "MOQU.QVAMQUEUEMANAGER") {
                EXPECT_EQ(kivl_Severity::e_ERROR, p.severity);
                result.push_back(p.message);
            }
            else if (p.message.rfind("THROTTLED_ACTION", 0) == 0) {
                result.push_back(p.message);
            }
        }
        return result;
    }
};

TEST_F(QvamQueueManagerTest, RunsQueuedRequestsInOrderOnThePoolThread)
{
    moqu::ThreadUtil               threads(kyrmt::ThreadAttributes(), 2, 2, 1000);
    moqu::QvamQueueManager::Config c = config(100);
    c.threadPool                     = &threads.parallelPool();
    moqu::QvamQueueManager manager(c);
    ASSERT_EQ(0, manager.start());

    std::mutex              mutex;
    std::condition_variable cv;
    std::vector<int>        ran;
    std::thread::id         ranOn;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(0, manager.enqueue([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(i);
            ranOn = std::this_thread::get_id();
            cv.notify_all();
        }));
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ran.size() == 20; }));
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(i, ran[i]);
    }
    EXPECT_NE(std::this_thread::get_id(), ranOn);
    manager.stop();
    EXPECT_TRUE(records().empty());
}

TEST_F(QvamQueueManagerTest, RefusesWhileNotStartedWithTheCode)
{
    moqu::QvamQueueManager manager(config(10));
    bool                   ran = false;
    EXPECT_EQ(-1, manager.enqueue([&] { ran = true; }));
    ASSERT_EQ(1u, records().size());
    EXPECT_EQ("Couldn't enqueue QVAM request.  Dropping.  Ret: -1", records()[0]);
    manager.start();
    manager.stop();
    EXPECT_FALSE(ran);
}

TEST_F(QvamQueueManagerTest, DropsOnAFullQueueWithThrottledErrors)
{
    // Without threads the one slot stays taken until `stop` runs it.
    moqu::QvamQueueManager manager(config(1));
    ASSERT_EQ(0, manager.start());
    int ran = 0;
    ASSERT_EQ(0, manager.enqueue([&] { ++ran; }));   // a success: not counted

    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(-1, manager.enqueue([&] { ++ran; }));
    }
    std::vector<std::string> logged = records();
    ASSERT_EQ(10u, logged.size());
    for (const std::string &m : logged) {
        EXPECT_EQ("Couldn't enqueue QVAM request.  Dropping.  Ret: -12", m);
    }

    time += k_INTERVAL;
    EXPECT_EQ(-1, manager.enqueue([&] { ++ran; }));
    logged = records();
    ASSERT_EQ(12u, logged.size());
    EXPECT_EQ("THROTTLED_ACTION - resetting throttling counter 'd_errorThrottle' "
              "(15 actions skiped).",
              logged[10]);
    EXPECT_EQ("Couldn't enqueue QVAM request.  Dropping.  Ret: -12", logged[11]);

    manager.stop();
    EXPECT_EQ(1, ran);
}

}  // namespace
}  // namespace moqu_qvamqueuemanager_test
