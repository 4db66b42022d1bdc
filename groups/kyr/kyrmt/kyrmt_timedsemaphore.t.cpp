/*
 * Tests the counting, deadline and wake-up behaviour of the semaphore, running the deadline tests
 * on both the realtime and the monotonic clock. Only the wake-up test starts a second thread; the
 * others post and wait on one thread, so their counts are fully predictable.
 */
#include <kyrmt_timedsemaphore.h>

#include <kyrs_systemtime.h>

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace {

using kyrmt::TimedSemaphore;
using kyrmt::WaitResult;
using kyrs::SystemClockType;
using kyrs::SystemTime;
using kyrs::TimeInterval;

const SystemClockType::Enum k_CLOCKS[] = {SystemClockType::e_REALTIME,
                                          SystemClockType::e_MONOTONIC};

TEST(TimedSemaphoreTest, CountsPostsAndTries)
{
    // The count goes from 2 to 1 by tryWait and to 0 by wait, so the next try fails; post(2) then
    // allows exactly two more.
    TimedSemaphore semaphore(2, SystemClockType::e_MONOTONIC);
    EXPECT_EQ(SystemClockType::e_MONOTONIC, semaphore.clockType());
    EXPECT_EQ(0, semaphore.tryWait());
    semaphore.wait();
    EXPECT_NE(0, semaphore.tryWait());
    semaphore.post(2);
    EXPECT_EQ(0, semaphore.tryWait());
    EXPECT_EQ(0, semaphore.tryWait());
    EXPECT_NE(0, semaphore.tryWait());
    EXPECT_EQ(SystemClockType::e_REALTIME, TimedSemaphore().clockType());
}

TEST(TimedSemaphoreTest, PastDeadlineMakesOneTry)
{
    for (SystemClockType::Enum clock : k_CLOCKS) {
        TimedSemaphore semaphore(clock);
        const TimeInterval past = SystemTime::now(clock) - TimeInterval(1);
        EXPECT_EQ(WaitResult::e_TIMED_OUT, semaphore.timedWait(past))
            << SystemClockType::name(clock);
        EXPECT_EQ(WaitResult::e_TIMED_OUT,
                  semaphore.timedWait(TimeInterval()))  // the clock's epoch
            << SystemClockType::name(clock);
        // With a count available, the same past deadline now succeeds, which shows that the try
        // comes before giving up.
        semaphore.post();
        EXPECT_EQ(WaitResult::e_SUCCESS, semaphore.timedWait(past))
            << SystemClockType::name(clock);
    }
}

TEST(TimedSemaphoreTest, UnpostedWaitEndsAtTheDeadlineOfItsClock)
{
    for (SystemClockType::Enum clock : k_CLOCKS) {
        TimedSemaphore     semaphore(clock);
        const TimeInterval deadline =
            SystemTime::now(clock) + TimeInterval(0, 30000000);  // 30 ms
        EXPECT_EQ(WaitResult::e_TIMED_OUT, semaphore.timedWait(deadline))
            << SystemClockType::name(clock);
        // The wait is cut to whole milliseconds: at most 1 ms early.
        EXPECT_LE(deadline - TimeInterval(0, 1000000), SystemTime::now(clock))
            << SystemClockType::name(clock);
    }
}

TEST(TimedSemaphoreTest, PostWakesATimedWaiter)
{
    // The last wait is 100 days, or 8,640,000,000 ms, more than the 4,294,967,295 that 32 bits
    // hold.
    struct {
        SystemClockType::Enum clock;
        TimeInterval          wait;
    } const cases[] = {
        {SystemClockType::e_REALTIME, TimeInterval(60)},
        {SystemClockType::e_MONOTONIC, TimeInterval(60)},
        // Beyond 32 bits of milliseconds: a wait without time-out.
        {SystemClockType::e_MONOTONIC, TimeInterval(100LL * 24 * 3600)},
    };
    for (const auto &c : cases) {
        TimedSemaphore semaphore(c.clock);
        // No WaitResult has the value -2, so the check below also proves that the waiter stored
        // its result.
        int            result = -2;
        std::latch     started(1);
        std::thread    waiter([&] {
            started.count_down();
            result = semaphore.timedWait(SystemTime::now(c.clock) + c.wait);
        });
        // The latch shows that the thread runs, not that it already sleeps. Either order passes,
        // because a post made before the wait stays in the count.
        started.wait();
        semaphore.post();
        // Joining first makes it safe to read result here.
        waiter.join();
        EXPECT_EQ(WaitResult::e_SUCCESS, result) << c.wait;
        EXPECT_NE(0, semaphore.tryWait()) << "the post was taken";
    }
}

}  // close unnamed namespace
