/*
 * Checks that the sum stays exact when increments are undone by the same thread or by another one,
 * using the slot number that `increment` returned. With 12 threads over 8 slots, some threads may
 * share a slot.
 */
#include <kyrmt_spreadcounter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kyrmt_spreadcounter_test {
namespace {

using kyrmt::SpreadCounter;

TEST(SpreadCounterTest, TheSumCountsEveryThreadsIncrementsAndDecrements)
{
    SpreadCounter counter;
    EXPECT_TRUE(counter.isZero());
    // Left outstanding until the end, so later sums are 1 higher than the threads' own share.
    const int slot = counter.increment();
    EXPECT_EQ(1, counter.sum());
    EXPECT_FALSE(counter.isZero());

    // Many threads; half of the increments are taken back by another
    // thread, through the slot the increment named.
    const int k_THREADS = 12, k_EACH = 1000;
    std::vector<std::vector<int>> slots(k_THREADS);
    std::vector<std::thread>      threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_EACH; ++i) {
                const int s = counter.increment();
                if (i % 2) {
                    counter.decrement(s);
                }
                else {
                    // Each thread appends only to its own inner vector, and the outer one never
                    // grows, so no lock is needed.
                    slots[std::size_t(t)].push_back(s);
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // 1 + 12 * 1000 / 2 = 6001: only the even rounds are still counted.
    EXPECT_EQ(1 + k_THREADS * k_EACH / 2, counter.sum());
    std::thread([&] {
        for (const std::vector<int> &taken : slots) {
            for (int s : taken) {
                counter.decrement(s);
            }
        }
    }).join();
    EXPECT_EQ(1, counter.sum());
    counter.decrement(slot);
    EXPECT_TRUE(counter.isZero());
}

}  // close unnamed namespace
}  // close namespace kyrmt_spreadcounter_test
