#include <kyrmt_semaphore.h>

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <random>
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

// Posters that pause at random, some for longer than a waiter spins, so
// that waits end both in the spin and in the sleep, and a waiter may spin
// while another sleeps: every post ends exactly one wait, none is lost
// (the bounded wait reports a waiter asleep with a count posted), and no
// count is taken twice or left over (a spinning waiter taking the count a
// sleeper was woken for would leave the count off 0).
TEST(SemaphoreTest, WaitsEndingInTheSpinAndInTheSleepTakeEveryPostOnce)
{
    std::mt19937 seeds(5);
    for (int round = 0; round < 6; ++round) {
        const int posters = 1 + static_cast<int>(seeds() % 3);
        const int waiters = 1 + static_cast<int>(seeds() % 3);
        const int total   = posters * waiters * 60;
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << posters
                                        << " posters, " << waiters << " waiters");
        kyrmt::Semaphore         items;
        std::atomic<int>         taken{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < waiters; ++w) {
            threads.emplace_back([&] {
                for (int i = 0; i < total / waiters; ++i) {
                    items.wait();
                    ++taken;
                }
            });
        }
        for (int p = 0; p < posters; ++p) {
            const unsigned seed = seeds();
            threads.emplace_back([&, seed] {
                std::mt19937 random(seed);
                for (int i = 0; i < total / posters; ++i) {
                    const unsigned pause = random() % 8;
                    if (pause == 0) {
                        std::this_thread::sleep_for(std::chrono::microseconds(40 + random() % 80));
                    }
                    else if (pause == 1) {
                        std::this_thread::sleep_for(std::chrono::microseconds(random() % 10));
                    }
                    items.post();
                }
            });
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (taken.load() < total && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int missing = total - taken.load();
        EXPECT_EQ(0, missing) << "waits still asleep after every post";
        items.post(missing > 0 ? missing : 0);   // a failed round still ends
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(0, items.count());
        EXPECT_NE(0, items.tryWait());
    }
}

}  // close unnamed namespace
