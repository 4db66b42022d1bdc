/*
 * Tests once-only execution from one thread, then from two in a forced order, then from six
 * released together. Latches arrange the meetings of threads, and results are compared after the
 * joins, so plain variables can carry them back to the test.
 */
#include <kyrmt_once.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

// Constant-initialised: usable before any constructor of the program runs.
constinit kyrmt::Once g_staticOnce;

TEST(OnceTest, FirstEnterRunsLaterEntersSkip)
{
    EXPECT_EQ(kyrmt::Once::e_NOT_ENTERED, g_staticOnce.state());
    kyrmt::Once once;
    {
        kyrmt::OnceGuard guard;
        ASSERT_TRUE(once.enter(&guard));
        EXPECT_TRUE(guard.isInProgress());
        EXPECT_EQ(kyrmt::Once::e_IN_PROGRESS, once.state());
    }
    // The guard's destructor alone moved the state on; nothing called leave.
    EXPECT_EQ(kyrmt::Once::e_DONE, once.state());
    kyrmt::OnceGuard again;
    EXPECT_FALSE(once.enter(&again));
    EXPECT_FALSE(again.isInProgress());
}

TEST(OnceTest, ExplicitLeaveEndsTheRunOnce)
{
    kyrmt::Once      once;
    kyrmt::OnceGuard guard;
    ASSERT_TRUE(once.enter(&guard));
    guard.leave();
    EXPECT_EQ(kyrmt::Once::e_DONE, once.state());
    EXPECT_FALSE(guard.isInProgress());
    // The first leave set the guard's own state to done and unlocked the queue lock, so neither
    // branch of leave applies now.
    guard.leave();  // nothing more to do

    kyrmt::OnceGuard other;
    EXPECT_FALSE(once.enter(&other));
}

TEST(OnceTest, SecondThreadWaitsForTheFirstAndSkips)
{
    kyrmt::Once      once;
    std::atomic<int> sequence{0};
    int              leftAt = 0, secondReturnedAt = 0;
    bool             firstResult = false, secondResult = true;
    std::latch       inProgress(1), release(1);

    std::thread first([&] {
        kyrmt::OnceGuard guard;
        firstResult = once.enter(&guard);
        inProgress.count_down();
        release.wait();
        // Numbered while the guard still holds the once, since the guard is destroyed only after
        // this statement. The second thread's enter can return only after that, so the numbers
        // must come out as 1 and 2.
        leftAt = ++sequence;
    });
    std::thread second([&] {
        inProgress.wait();
        kyrmt::OnceGuard guard;
        secondResult     = once.enter(&guard);
        secondReturnedAt = ++sequence;
    });
    inProgress.wait();
    release.count_down();
    first.join();
    second.join();
    EXPECT_TRUE(firstResult);
    EXPECT_FALSE(secondResult);
    EXPECT_LT(leftAt, secondReturnedAt);
}

TEST(OnceTest, ManyThreadsOneRuns)
{
    for (int round = 0; round < 20; ++round) {
        kyrmt::Once      once;
        std::atomic<int> runs{0}, doneSeen{0};
        // Deliberately not atomic: a thread told false must see 17 through the ordering that the
        // once itself provides.
        int              value = 0;  // written once, read by all after
        const int        k_THREADS = 6;
        std::latch       start(k_THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < k_THREADS; ++t) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                kyrmt::OnceGuard guard;
                if (once.enter(&guard)) {
                    ++runs;
                    value = 17;
                }
                else if (value == 17) {
                    ++doneSeen;
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(1, runs.load()) << "round " << round;
        // With six threads, one runs the code and the other five must each have read 17.
        EXPECT_EQ(k_THREADS - 1, doneSeen.load()) << "round " << round;
    }
}

}  // close unnamed namespace
