/*
 * Runs real timers on the service's own thread and watches them through Probe, whose callbacks
 * count hits under a mutex and wake the waiting test. Where a test must show that something did
 * not happen, it sets a later timeout as a barrier, waits for it and then reads the count. In each
 * test the Probe is declared before the services that use it, so it is still there when their
 * threads stop.
 */
#include <mefm_vundtimerservice.h>

#include <kyrma_testallocator.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using mefm::VundTimerService;
using Clock = std::chrono::steady_clock;

// Counters the callbacks bump on the dispatcher thread; the test waits on
// them with a generous bound instead of sleeping.
struct Probe {
    std::mutex              mutex;
    std::condition_variable changed;
    // One counter for each value of which, so which must lie in 0 to 7; there is no range check.
    std::vector<int>        hits = std::vector<int>(8, 0);
    std::thread::id         thread;

    std::function<void()> bump(int which)
    {
        // The callback holds a bare pointer to the Probe, which must therefore outlive any service
        // that may still call it.
        return [this, which] {
            std::lock_guard<std::mutex> guard(mutex);
            ++hits[which];
            thread = std::this_thread::get_id();
            changed.notify_all();
        };
    }

    bool waitFor(int which, int atLeast)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before the first wait, so hits made earlier count as well; the
        // result is false only if the count is still short after 20 seconds.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return hits[which] >= atLeast;
        });
    }

    int count(int which)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return hits[which];
    }
};

TEST(VundTimerServiceTest, MillisecondsSplitIntoSecondsAndNanoseconds)
{
    struct Case {
        int          ms;
        std::int64_t seconds;
        int          nanos;
    };
    // Division truncates toward zero, so both parts carry the sign of the input: -1500 gives -1 s
    // and a rest of -500 ms, that is -500000000 ns.
    const Case cases[] = {
        {0, 0, 0},
        {1500, 1, 500000000},
        {999, 0, 999000000},
        {1000, 1, 0},
        {-1500, -1, -500000000},
        {INT_MAX, 2147483, 647000000},
        {INT_MIN, -2147483, -648000000},
    };
    for (const Case &c : cases) {
        const kyrs::TimeInterval t = VundTimerService::toInterval(c.ms);
        EXPECT_EQ(kyrs::TimeInterval(c.seconds, c.nanos), t) << c.ms;
    }
}

TEST(VundTimerServiceTest, TimeoutRunsOnceOnTheDispatcherThreadWithAnOddId)
{
    kyrma::TestAllocator ta;
    {
        Probe            probe;
        VundTimerService timers(&ta);
        const int        id = timers.setTimeout(probe.bump(0), 0);
        EXPECT_GE(id, 0);
        EXPECT_EQ(1, id % 2);
        ASSERT_TRUE(probe.waitFor(0, 1));
        // Read without the mutex: the one-shot callback wrote it before waitFor returned and does
        // not write it again.
        EXPECT_NE(std::this_thread::get_id(), probe.thread);

        // A later timeout acts as a barrier: the first did not run again.
        timers.setTimeout(probe.bump(1), 30);
        ASSERT_TRUE(probe.waitFor(1, 1));
        EXPECT_EQ(1, probe.count(0));
        timers.cancel(id);  // already fired: nothing happens
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(VundTimerServiceTest, IntervalFirstFiresOneIntervalLaterAndStopsOnCancel)
{
    Probe            probe;
    VundTimerService timers;
    // Taken before the timer is set, so the measured span covers the whole first interval; the
    // check below allows 5 ms less than the 60.
    const auto       requested = Clock::now();
    const int        id        = timers.setInterval(probe.bump(0), 60);
    EXPECT_GE(id, 0);
    EXPECT_EQ(0, id % 2);
    ASSERT_TRUE(probe.waitFor(0, 1));
    EXPECT_GE(Clock::now() - requested, std::chrono::milliseconds(55));
    ASSERT_TRUE(probe.waitFor(0, 3));

    timers.cancel(id);
    const int atCancel = probe.count(0);
    // 250 ms spans four intervals of 60 ms, time enough for a clock that was still running to
    // exceed the limit below.
    timers.setTimeout(probe.bump(1), 250);
    ASSERT_TRUE(probe.waitFor(1, 1));
    EXPECT_LE(probe.count(0), atCancel + 1);  // at most one already running
    timers.cancel(id);                        // twice: nothing happens
}

TEST(VundTimerServiceTest, CancelledTimeoutNeverRunsAndKindsStayApart)
{
    Probe            probe;
    VundTimerService timers;
    const int        shot  = timers.setTimeout(probe.bump(0), 80);
    const int        clock = timers.setInterval(probe.bump(1), 20);
    const int        other = timers.setTimeout(probe.bump(2), 40);
    EXPECT_EQ(1, other % 2);
    EXPECT_NE(shot, other);
    EXPECT_EQ(1, shot % 2);
    EXPECT_EQ(0, clock % 2);
    timers.cancel(shot);
    timers.cancel(-1);
    timers.cancel(-2);
    timers.cancel(INT_MIN);
    // The counter has given 1, 2 and 5 so far (n = 0, 1, 2), so none of these four ids is in the
    // table, and the lookup ends the call before the scheduler is asked.
    timers.cancel(INT_MAX);

    ASSERT_TRUE(probe.waitFor(2, 1));  // the other timeout still runs
    ASSERT_TRUE(probe.waitFor(1, 3));  // and so does the clock
    timers.cancel(clock);
    // Fires well after the 80 ms at which the cancelled timeout was due.
    timers.setTimeout(probe.bump(3), 200);
    ASSERT_TRUE(probe.waitFor(3, 1));
    EXPECT_EQ(0, probe.count(0));
}

TEST(VundTimerServiceTest, LiveTimersNeverShareAnIdAndStaleIdsCancelNothing)
{
    Probe            probe;
    VundTimerService timers;
    std::set<int>    ids;
    for (int i = 0; i < 500; ++i) {
        // Ten minutes, so none of these fires during the test. Pass i draws 4 * i + 1 here and 4 *
        // i + 2 for the interval, up to 1997 and 1998.
        const int a = timers.setTimeout(probe.bump(0), 600000);
        const int b = timers.setInterval(probe.bump(0), 600000);
        // The set also keeps the ids cancelled below, so an insertion would fail if one of them
        // were given out again.
        EXPECT_TRUE(ids.insert(a).second);
        EXPECT_TRUE(ids.insert(b).second);
        if (i % 2) {
            timers.cancel(a);
            timers.cancel(b);
        }
    }
    // An id cancelled long ago does not stop a timer made afterwards.
    const int stale = *ids.begin();
    // The counter stands at 1000 after the loop, so this timer gets 2 * 1000 + 1 = 2001.
    const int fresh = timers.setTimeout(probe.bump(1), 50);
    EXPECT_FALSE(ids.contains(fresh));
    timers.cancel(stale);
    ASSERT_TRUE(probe.waitFor(1, 1));
}

TEST(VundTimerServiceTest, ZeroIntervalIsClampedAndDoesNotStarveOthers)
{
    Probe            probe;
    VundTimerService timers;
    const int        spin = timers.setInterval(probe.bump(0), 0);
    // Counts in slot 0 like the one before, so the 4 hits awaited below are the sum of both
    // clocks.
    const int        neg  = timers.setInterval(probe.bump(0), -5);
    timers.setTimeout(probe.bump(1), 20);
    ASSERT_TRUE(probe.waitFor(1, 1));
    ASSERT_TRUE(probe.waitFor(0, 4));
    timers.cancel(spin);
    timers.cancel(neg);
}

TEST(VundTimerServiceTest, PendingTimersNeverFireAfterDestruction)
{
    kyrma::TestAllocator ta;
    Probe                probe;
    {
        VundTimerService timers(&ta);
        timers.setTimeout(probe.bump(0), 40);
        // Both timers are still pending when the block ends and the destructor stops their thread.
        timers.setInterval(probe.bump(0), 40);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    // A second service measures the time: its 150 ms go well past the 40 ms at which the first
    // one's timers were due.
    VundTimerService barrier;
    barrier.setTimeout(probe.bump(1), 150);
    ASSERT_TRUE(probe.waitFor(1, 1));
    EXPECT_EQ(0, probe.count(0));
}

}  // close unnamed namespace
