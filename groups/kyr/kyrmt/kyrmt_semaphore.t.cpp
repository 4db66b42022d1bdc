#include <kyrmt_semaphore.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>
#include <vector>

namespace {

TEST(SemaphoreTest, CountsPostsAndTries)
{
    kyrmt::Semaphore semaphore(2);
    EXPECT_EQ(2, semaphore.count());
    EXPECT_EQ(0, semaphore.tryWait());
    EXPECT_EQ(0, semaphore.tryWait());
    EXPECT_NE(0, semaphore.tryWait());
    semaphore.post(3);
    EXPECT_EQ(3, semaphore.count());
    semaphore.wait();
    semaphore.wait();
    EXPECT_EQ(0, semaphore.tryWait());
    EXPECT_NE(0, semaphore.tryWait());
    EXPECT_EQ(0, semaphore.count());
}

TEST(SemaphoreTest, WaiterSleepsUntilPosted)
{
    kyrmt::Semaphore semaphore;
    int              published = 0;
    bool             woke      = false;
    std::thread waiter([&] {
        semaphore.wait();
        woke = published == 42;  // the post publishes what came before it
    });
    while (semaphore.count() != -1) {  // the waiter has taken its place
        sched_yield();
    }
    published = 42;
    semaphore.post();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(0, semaphore.count());
}

TEST(SemaphoreTest, EveryPostIsTakenExactlyOnce)
{
    const int        k_THREADS = 4, k_EACH = 5000;
    kyrmt::Semaphore items;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < k_EACH; ++i) {
                items.wait();
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < k_EACH; ++i) {
                items.post();
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, items.count());
    EXPECT_NE(0, items.tryWait());
}

}  // close unnamed namespace
