#include <kemcc_asymmetricfence.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

struct Handshakes {
    int rounds     = 0;
    int bothMissed = 0;
};

// Rounds of the store-then-load handshake the fences exist for, in the way
// they now take: a thread that stores and then loads with the light fence
// between, and one that does the same with the heavy fence, both let go at
// once.  Counts the rounds in which both read the other's flag unset.  The
// rounds stop after a few seconds: where the three threads do not have a
// processor each (a single core, or a machine busy with other tests) a
// round costs time slices, and there the sides cannot run at once anyway.
Handshakes countBothMissed()
{
    const int        k_ROUNDS = 100000;
    const auto       budgetEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<int> word{0};
    std::atomic<int> lightFlag{0}, heavyFlag{0};
    std::atomic<int> round{-1};
    std::atomic<int> lastRound{k_ROUNDS};   // the round that only ends the sides
    std::atomic<int> lightSaw{-1}, heavySaw{-1};
    std::atomic<int> lightDone{-1}, heavyDone{-1};
    std::thread lightSide([&] {
        for (int r = 0;; ++r) {
            awaitValue(round, r);
            if (r == lastRound.load(std::memory_order_relaxed)) {
                return;
            }
            lightFlag.store(1, std::memory_order_relaxed);
            AsymmetricFence::light(&word);
            lightSaw.store(heavyFlag.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
            lightDone.store(r, std::memory_order_release);
        }
    });
    std::thread heavySide([&] {
        for (int r = 0;; ++r) {
            awaitValue(round, r);
            if (r == lastRound.load(std::memory_order_relaxed)) {
                return;
            }
            heavyFlag.store(1, std::memory_order_relaxed);
            AsymmetricFence::heavy(&word);
            heavySaw.store(lightFlag.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
            heavyDone.store(r, std::memory_order_release);
        }
    });
    Handshakes result;
    for (; result.rounds < k_ROUNDS && std::chrono::steady_clock::now() < budgetEnd;
         ++result.rounds) {
        const int r = result.rounds;
        lightFlag.store(0, std::memory_order_relaxed);
        heavyFlag.store(0, std::memory_order_relaxed);
        round.store(r, std::memory_order_release);
        awaitValue(lightDone, r);
        awaitValue(heavyDone, r);
        if (lightSaw.load(std::memory_order_relaxed) == 0
            && heavySaw.load(std::memory_order_relaxed) == 0) {
            ++result.bothMissed;
        }
    }
    lastRound.store(result.rounds, std::memory_order_relaxed);
    round.store(result.rounds, std::memory_order_release);   // the sides see it and end
    lightSide.join();
    heavySide.join();
    return result;
}

TEST(AsymmetricFenceTest, OneOfTwoSidesAlwaysSeesTheOther)
{
    AsymmetricFence::prepare();
    const bool expedited = AsymmetricFence::isExpedited();
    for (const bool readModifyWrite : {false, true}) {
        AsymmetricFence::forceReadModifyWrite(readModifyWrite);
        EXPECT_EQ(readModifyWrite ? false : expedited, AsymmetricFence::isExpedited());
        const Handshakes handshakes = countBothMissed();
        EXPECT_LT(0, handshakes.rounds);
        EXPECT_EQ(0, handshakes.bothMissed)
            << "expedited: " << AsymmetricFence::isExpedited() << ", of "
            << handshakes.rounds << " rounds";
    }
    AsymmetricFence::forceReadModifyWrite(false);
    EXPECT_EQ(expedited, AsymmetricFence::isExpedited());
}

}  // close unnamed namespace
