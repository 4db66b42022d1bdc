/*
 * Runs real watchdogs on their own threads, mostly with intervals of a few tens of milliseconds.
 * Callbacks from a small recorder append a number and a time under a mutex, and the test thread
 * waits on its condition variable for them to arrive. Lower time bounds sit a little below the
 * nominal sleeps and upper bounds are generous, so that scheduling delays do not decide the
 * result.
 */
#include <mefm_watchdog.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using kyrs::TimeInterval;
using mefm::Watchdog;
using Clock = std::chrono::steady_clock;

TimeInterval ms(int milliseconds)
{
    return TimeInterval(milliseconds / 1000,
                        (milliseconds % 1000) * 1000000LL);
}

// Records which stages fired, in order, and lets the test wait for them.
struct Log {
    std::mutex              mutex;
    std::condition_variable changed;
    std::vector<int>        fired;
    std::vector<Clock::time_point> times;

    Watchdog::Callback stage(int which, bool result = true)
    {
        // The closure holds a plain pointer to this Log, so the Log must outlive the watchdog's
        // thread; the tests declare it before the watchdog, whose destructor joins.
        return [this, which, result] {
            std::lock_guard<std::mutex> guard(mutex);
            fired.push_back(which);
            times.push_back(Clock::now());
            changed.notify_all();
            return result;
        };
    }

    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Twenty seconds is a limit, not an expected wait: a callback that never comes gives false
        // and a failed assertion instead of a hang.
        return changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return fired.size() >= count; });
    }

    std::vector<int> snapshot()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return fired;
    }
};

TEST(WatchdogTest, SliceRule)
{
    struct Case {
        TimeInterval delta;
        int          sliceMs;
    };
    // The slice does not grow steadily with the delta: 14 ms has q = 0 and gives 1, 15 ms has q =
    // 1 but is no multiple of 16 and gives 2, and 16 ms has q = 1 and stays at 1. The 1.5 ms case
    // is first rounded up to 2 ms.
    const Case cases[] = {
        {ms(1000), 67}, {ms(32), 2},   {ms(0), 1},
        {ms(15), 2},    {ms(16), 1},   {ms(30), 3},
        {ms(48), 3},    {ms(14), 1},   {TimeInterval(0, 1500000), 1},
        {TimeInterval(0, 31000001), 2},    // rounded up to 32 ms
        {ms(60000), 4000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ms(c.sliceMs), Watchdog::sliceFor(c.delta)) << c.delta;
    }
}

TEST(WatchdogTest, StagesFireInIntervalOrderThenNothingMore)
{
    // Declared outside the block, so that the count at the end is taken after the watchdog and its
    // stages are gone.
    kyrma::TestAllocator ta;
    {
        Log      log;
        Watchdog dog(&ta);
        // Ids follow the order of adding while firing follows the interval, so the stage with id 1
        // fires first.
        EXPECT_EQ(0, dog.addStage(log.stage(2), ms(96)));
        EXPECT_EQ(1, dog.addStage(log.stage(1), ms(32)));
        const auto started = Clock::now();
        ASSERT_EQ(0, dog.start());
        ASSERT_TRUE(log.waitFor(2));
        EXPECT_EQ((std::vector<int>{1, 2}), log.snapshot());
        // Slices of 2 and 4 ms put the callbacks nominally at 15 * 2 = 30 ms and 30 + 15 * 4 = 90
        // ms; both bounds lie slightly below.
        EXPECT_GE(log.times[0] - started, std::chrono::milliseconds(25));
        EXPECT_GE(log.times[1] - started, std::chrono::milliseconds(80));

        // After the last stage the count goes on in 1-second steps only:
        // one step at once, then one per whole second since it fired (this
        // thread may wake from its sleep late).
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(2u, log.snapshot().size());
        const int  ticks = dog.ticks();
        const auto since = Clock::now() - log.times[1];
        EXPECT_LE(ticks,
                  33 + std::chrono::duration_cast<std::chrono::seconds>(since).count());
        dog.stop();
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(WatchdogTest, PingRestartsFromTheFirstStage)
{
    Log      log;
    Watchdog dog;
    dog.addStage(log.stage(0), ms(32));
    dog.addStage(log.stage(1), ms(20000));
    ASSERT_EQ(0, dog.start());
    ASSERT_TRUE(log.waitFor(1));
    dog.ping();  // without it stage 0 would not fire again
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ((std::vector<int>{0, 0}), log.snapshot());
    dog.stop();
}

TEST(WatchdogTest, PauseFreezesTheCountAndResumeContinuesIt)
{
    Log      log;
    Watchdog dog;
    dog.addStage(log.stage(0), ms(32));
    // The start leaves this flag alone. Without the pause the callback would come after about 30
    // ms, well inside the 120 ms slept below.
    dog.pause();
    ASSERT_EQ(0, dog.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_TRUE(log.snapshot().empty());
    EXPECT_EQ(0, dog.ticks());
    dog.resume();
    ASSERT_TRUE(log.waitFor(1));
    dog.stop();
}

TEST(WatchdogTest, SetStageIntervalResetsTheCountEvenForAnUnknownId)
{
    Log      log;
    Watchdog dog;
    dog.addStage(log.stage(0), ms(20000));  // slices of 1334 ms
    dog.addStage(log.stage(1), ms(20001));
    dog.setStageInterval(1, ms(10));        // re-sorted: now the first stage
    // Found by its id: stage 0 now stands second in the firing order.
    EXPECT_EQ(ms(20000), dog.firstStageInterval());
    ASSERT_EQ(0, dog.start());
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ((std::vector<int>{1}), log.snapshot());

    // Ticks now come every 1334 ms; pause to hold them, then reset.
    dog.pause();
    const int before = dog.ticks();
    // The callback runs on the tick that makes the counter 16, so once it has been logged the
    // count cannot be lower.
    EXPECT_GE(before, 16);
    dog.setStageInterval(42, ms(5));
    EXPECT_LE(dog.ticks(), 1);  // at most one tick already under way
    dog.stop();
}

TEST(WatchdogTest, FirstStageIntervalIsStageZeros)
{
    Log      log;
    Watchdog dog;
    EXPECT_EQ(TimeInterval(), dog.firstStageInterval());
    dog.addStage(log.stage(0), ms(5000));
    dog.addStage(log.stage(1), ms(1000));
    EXPECT_EQ(ms(5000), dog.firstStageInterval());
    dog.removeStage(7);  // unknown: nothing
    EXPECT_EQ(ms(5000), dog.firstStageInterval());
    dog.removeStage(0);
    EXPECT_EQ(TimeInterval(), dog.firstStageInterval());
    EXPECT_EQ(2, dog.addStage(log.stage(2), ms(1)));
    EXPECT_THROW(dog.addStage(Watchdog::Callback(), ms(1)),
                 std::bad_function_call);
}

TEST(WatchdogTest, FalseFromACallbackEndsTheThreadAndStopStillJoins)
{
    kyrma::TestAllocator ta;
    {
        Log      log;
        Watchdog dog(&ta);
        dog.addStage(log.stage(0, false), ms(32));
        dog.addStage(log.stage(1), ms(64));
        ASSERT_EQ(0, dog.start());
        ASSERT_TRUE(log.waitFor(1));
        // Stage 1 would be due about 30 ms after stage 0, so 150 ms is ample time for it to show
        // up if the thread were still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ((std::vector<int>{0}), log.snapshot());
        EXPECT_EQ(-1, dog.start());  // not joined yet: still counts as started
        dog.stop();
        EXPECT_EQ(0, dog.start());   // a stopped watchdog starts again
        dog.stop();
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(WatchdogTest, RemovingARunningStageKeepsItAliveUntilItReturns)
{
    kyrma::TestAllocator    ta;
    std::mutex              mutex;
    std::condition_variable cv;
    bool                    entered = false, release = false, done = false;
    {
        Watchdog dog(&ta);
        const int id = dog.addStage(
            [&] {
                std::unique_lock<std::mutex> lock(mutex);
                entered = true;
                cv.notify_all();
                // Keeps the callback running while the test removes its stage; waiting gives up
                // the mutex, so the test can get in to set release.
                cv.wait(lock, [&] { return release; });
                done = true;
                return true;
            },
            ms(32));
        ASSERT_EQ(0, dog.start());
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return entered; }));
        }
        // Returns although the callback is still running, because the thread calls it without
        // holding the spin lock.
        dog.removeStage(id);
        EXPECT_EQ(TimeInterval(), dog.firstStageInterval());
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
            cv.notify_all();
        }
        // Joins the thread, so done can be read afterwards without the mutex.
        dog.stop();
        EXPECT_TRUE(done);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(WatchdogTest, StopDoesNotWaitOutALongSlice)
{
    Log      log;
    Watchdog dog;
    dog.addStage(log.stage(0), TimeInterval(600));  // slices of 40 s
    ASSERT_EQ(0, dog.start());
    // Gives the thread time to enter its first 40 s sleep, the one that stop has to cut short.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before = Clock::now();
    dog.stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
}

// A stop requested from inside a callback (the owner's thread may be the
// one the callback waits for) ends the thread without joining it; the
// later `stop` joins at once.
TEST(WatchdogTest, RequestStopEndsTheThreadWithoutJoining)
{
    Log      log;
    Watchdog dog;
    std::atomic<int> calls(0);
    dog.addStage([&] {
        ++calls;
        dog.requestStop();
        // True would keep the thread going, so it is the stop flag alone that ends it.
        return true;
    }, ms(20));
    dog.addStage(log.stage(1), TimeInterval(600));
    ASSERT_EQ(0, dog.start());
    for (int i = 0; i < 2000 && calls == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(1, calls.load());
    const auto before = Clock::now();
    dog.stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    EXPECT_TRUE(log.snapshot().empty());
}

}  // close unnamed namespace
