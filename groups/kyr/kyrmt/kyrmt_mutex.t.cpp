#include <kyrmt_mutex.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(MutexTest, IsRecursiveAndExcludesOtherThreads)
{
    kyrmt::Mutex mutex;
    mutex.lock();
    EXPECT_EQ(0, mutex.tryLock());   // the holder may lock again

    int otherResult = -1;
    std::thread([&] { otherResult = mutex.tryLock(); }).join();
    EXPECT_NE(0, otherResult);

    mutex.unlock();
    std::thread([&] { otherResult = mutex.tryLock(); }).join();
    EXPECT_NE(0, otherResult);       // still held once

    mutex.unlock();
    std::thread([&] {
        otherResult = mutex.tryLock();
        if (otherResult == 0) {
            mutex.unlock();
        }
    }).join();
    EXPECT_EQ(0, otherResult);
}

TEST(MutexTest, LockGuardHoldsForItsScopeAndAcceptsNull)
{
    kyrmt::Mutex mutex;
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&mutex);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(20000, counter);
    kyrmt::LockGuard<kyrmt::Mutex> none(nullptr);
}

TEST(MutexTest, AnUnlockFromAThreadThatDoesNotHoldItLeavesItHeld)
{
    kyrmt::Mutex mutex;
    mutex.lock();
    std::thread([&] { mutex.unlock(); }).join();
    int otherResult = -1;
    std::thread([&] { otherResult = mutex.tryLock(); }).join();
    EXPECT_NE(0, otherResult);
    mutex.unlock();
    std::thread([&] {
        otherResult = mutex.tryLock();
        if (otherResult == 0) {
            mutex.unlock();
        }
    }).join();
    EXPECT_EQ(0, otherResult);
}

TEST(MutexTest, ThreadsAtNestedDepthsExcludeEachOtherAndSleepWhileHeld)
{
    // Threads take the mutex one to three deep, by lock and by try-lock,
    // and change two counters apart under it: any two holders at once
    // would lose updates or see the counters differ.  One holder sleeps
    // now and then, so that the others also block rather than spin.
    kyrmt::Mutex     mutex;
    long             a = 0, b = 0;
    std::atomic<int> torn{0};
    const int        k_THREADS = 4, k_ROUNDS = 20000;
    auto work = [&](int t) {
        for (int i = 0; i < k_ROUNDS; ++i) {
            const int depth = 1 + (i + t) % 3;
            int       taken = 0;
            for (int d = 0; d < depth; ++d) {
                if (d > 0 || (i % 5) != 0) {
                    mutex.lock();
                }
                else {
                    while (mutex.tryLock() != 0) {
                    }
                }
                ++taken;
            }
            torn += a != b;
            ++a;
            if (t == 0 && i % 2000 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++b;
            while (taken-- > 0) {
                mutex.unlock();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back(work, t);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(long(k_THREADS) * k_ROUNDS, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(0, mutex.tryLock());   // free again
    mutex.unlock();
}

}  // close unnamed namespace
