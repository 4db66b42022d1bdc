/*
 * Tests the queue lock for its scope handling, its mutual exclusion and its first-come order. The
 * order test reads the lock's tail to know when a thread has really queued, which makes the
 * arrival order certain without timed sleeps.
 */
#include <kyrmt_qlock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

// Constant-initialised: usable before any constructor of the program runs.
constinit kyrmt::QLock g_staticLock;

TEST(QLockTest, StaticLockStartsUnlockedAndGuardsAScope)
{
    EXPECT_FALSE(g_staticLock.isLocked());
    {
        kyrmt::QLockGuard guard(&g_staticLock);
        EXPECT_TRUE(guard.isLocked());
        EXPECT_TRUE(g_staticLock.isLocked());
        EXPECT_TRUE(g_staticLock.isLastInLine(&guard));
        // After this early unlock the guard no longer counts as locked; the lock call below makes
        // the destructor responsible again.
        guard.unlock();
        EXPECT_FALSE(guard.isLocked());
        EXPECT_FALSE(g_staticLock.isLocked());
        guard.lock();  // a guard may lock again after unlocking
        EXPECT_TRUE(g_staticLock.isLocked());
    }
    EXPECT_FALSE(g_staticLock.isLocked());

    kyrmt::QLockGuard later;
    later.setLock(&g_staticLock);
    EXPECT_FALSE(later.isLocked());
    // With false the guard only remembers the lock, so the lock stays free and the destructor has
    // nothing to release.
    kyrmt::QLockGuard unlocked(&g_staticLock, false);
    EXPECT_FALSE(g_staticLock.isLocked());
}

TEST(QLockTest, ExcludesOtherThreads)
{
    kyrmt::QLock lock;
    long         counter = 0;  // plain: the lock alone protects it
    const int    k_THREADS = 4, k_EACH = 5000;
    std::vector<std::thread> threads;
    std::latch               start(k_THREADS);
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < k_EACH; ++i) {
                kyrmt::QLockGuard guard(&lock);
                ++counter;
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Four threads add 5000 each, so anything below 20000 means two of them overlapped.
    EXPECT_EQ(long(k_THREADS) * k_EACH, counter);
    EXPECT_FALSE(lock.isLocked());
}

TEST(QLockTest, WaitersAreServedInTheOrderTheyQueued)
{
    const int    k_WAITERS = 6;
    kyrmt::QLock lock;
    std::vector<int>                        order;  // under the lock
    std::atomic<const kyrmt::QLockGuard *>  queued[k_WAITERS] = {};
    std::vector<std::thread>                threads;

    // Held until all six have queued, so that none can be served early.
    kyrmt::QLockGuard holder(&lock);
    for (int i = 0; i < k_WAITERS; ++i) {
        threads.emplace_back([&, i] {
            kyrmt::QLockGuard guard(&lock, false);
            // Published before locking, so the pointer alone does not prove that the thread has
            // queued; the loop below also needs it to be the tail.
            queued[i] = &guard;
            guard.lock();
            order.push_back(i);
        });
        // Let waiter i take its place before the next one comes.
        const kyrmt::QLockGuard *guard;
        while (!(guard = queued[i].load()) || !lock.isLastInLine(guard)) {
            sched_yield();
        }
    }
    holder.unlock();
    for (std::thread &thread : threads) {
        thread.join();
    }
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(expected, order);
}

}  // close unnamed namespace
