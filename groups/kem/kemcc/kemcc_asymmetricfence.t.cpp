#include <kemcc_asymmetricfence.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using kemcc::AsymmetricFence;

// Spins until `value` holds `expected`, yielding now and then so that the
// test also ends on a single core.
void awaitValue(const std::atomic<int> &value, int expected)
{
    for (int spins = 0; value.load(std::memory_order_acquire) != expected;
         ++spins) {
        if (spins % 1024 == 1023) {
            std::this_thread::yield();
        }
    }
}

TEST(AsymmetricFenceTest, PrepareSettlesTheWayOnce)
{
    AsymmetricFence::prepare();
    std::atomic<int> word{0};
    const bool first = AsymmetricFence::isExpedited();
    AsymmetricFence::prepare();
    EXPECT_EQ(first, AsymmetricFence::isExpedited());
    // Both fences run in either way, and leave the word as it was.
    AsymmetricFence::light(&word);
    AsymmetricFence::heavy(&word);
    EXPECT_EQ(0, word.load());
}

// Rounds of the store-then-load handshake the fences exist for, in the way
// they now take: a thread that stores and then loads with the light fence
// between, and one that does the same with the heavy fence, both let go at
// once.  Returns the rounds in which both read the other's flag unset.
int countBothMissed()
{
    const int        k_ROUNDS = 100000;
    std::atomic<int> word{0};
    std::atomic<int> lightFlag{0}, heavyFlag{0};
    std::atomic<int> round{-1};
    std::atomic<int> lightSaw{-1}, heavySaw{-1};
    std::atomic<int> lightDone{-1}, heavyDone{-1};
    std::thread lightSide([&] {
        for (int r = 0; r < k_ROUNDS; ++r) {
            awaitValue(round, r);
            lightFlag.store(1, std::memory_order_relaxed);
            AsymmetricFence::light(&word);
            lightSaw.store(heavyFlag.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
            lightDone.store(r, std::memory_order_release);
        }
    });
    std::thread heavySide([&] {
        for (int r = 0; r < k_ROUNDS; ++r) {
            awaitValue(round, r);
            heavyFlag.store(1, std::memory_order_relaxed);
            AsymmetricFence::heavy(&word);
            heavySaw.store(lightFlag.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
            heavyDone.store(r, std::memory_order_release);
        }
    });
    int bothMissed = 0;
    for (int r = 0; r < k_ROUNDS; ++r) {
        lightFlag.store(0, std::memory_order_relaxed);
        heavyFlag.store(0, std::memory_order_relaxed);
        round.store(r, std::memory_order_release);
        awaitValue(lightDone, r);
        awaitValue(heavyDone, r);
        if (lightSaw.load(std::memory_order_relaxed) == 0
            && heavySaw.load(std::memory_order_relaxed) == 0) {
            ++bothMissed;
        }
    }
    lightSide.join();
    heavySide.join();
    return bothMissed;
}

// Either way, one side always sees the other.  Without the fences
// processors that buffer stores show both misses within a few thousand
// rounds.
TEST(AsymmetricFenceTest, OneOfTwoSidesAlwaysSeesTheOther)
{
    AsymmetricFence::prepare();
    const bool expedited = AsymmetricFence::isExpedited();
    for (const bool readModifyWrite : {false, true}) {
        AsymmetricFence::forceReadModifyWrite(readModifyWrite);
        EXPECT_EQ(readModifyWrite ? false : expedited, AsymmetricFence::isExpedited());
        EXPECT_EQ(0, countBothMissed()) << "expedited: " << AsymmetricFence::isExpedited();
    }
    AsymmetricFence::forceReadModifyWrite(false);
    EXPECT_EQ(expedited, AsymmetricFence::isExpedited());
}

}  // close unnamed namespace
