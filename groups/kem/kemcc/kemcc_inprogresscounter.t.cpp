#include <kemcc_inprogresscounter.h>

#include <kemcc_asymmetricfence.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using kemcc::InProgressCounter;

// Restores the fences' way after a test that forced the other one.
struct FenceWay {
    explicit FenceWay(bool readModifyWrite)
    {
        kemcc::AsymmetricFence::forceReadModifyWrite(readModifyWrite);
    }
    ~FenceWay() { kemcc::AsymmetricFence::forceReadModifyWrite(false); }
};

TEST(InProgressCounterTest, CountsNestedOperationsUntilTheyLeave)
{
    for (const bool readModifyWrite : {false, true}) {
        SCOPED_TRACE(readModifyWrite ? "read-modify-write fences" : "the usual fences");
        FenceWay          way(readModifyWrite);
        InProgressCounter counter;
        EXPECT_TRUE(counter.isIdle());
        const int outer = counter.enter();
        const int inner = counter.enter();
        EXPECT_FALSE(counter.isIdle());
        counter.leave(inner);
        EXPECT_FALSE(counter.isIdle());
        counter.leave(outer);
        EXPECT_TRUE(counter.isIdle());
        counter.waitUntilIdle();   // returns at once when nothing is counted
    }
}

// Threads that enter, look at a flag, and while it is open record an
// operation in memory of their own (plain writes) before they leave; a
// closer that shuts the flag at a random moment, waits until idle and
// then reads every record.  Nothing may be recorded after the wait
// returned (an operation that read the flag open before the close and was
// not counted), and the reads see every write made before a leave.  Some
// operations give up their processor between the look and the record, so
// that one left uncounted would be caught in the middle.  More
// threads than own a slot, so that the shared slots count too, in both of
// the fences' ways, with operations nested at random.
TEST(InProgressCounterTest, NoOperationThatSawTheFlagOpenOutlivesTheWait)
{
    std::mt19937 seeds(3);
    for (int round = 0; round < 6; ++round) {
        const bool readModifyWrite = round % 2 == 1;
        const int  threads = round < 4 ? 2 + static_cast<int>(seeds() % 5)
                                       : InProgressCounter::k_OWNED + 6;
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << threads
                                        << " threads, "
                                        << (readModifyWrite ? "read-modify-write" : "usual")
                                        << " fences");
        FenceWay                  way(readModifyWrite);
        InProgressCounter         counter;
        std::atomic<bool>         open{true};
        std::atomic<int>          started{0};
        std::vector<long>         records(static_cast<std::size_t>(threads) * 16, 0);
        std::vector<std::thread>  workers;
        for (int t = 0; t < threads; ++t) {
            const unsigned seed = seeds();
            workers.emplace_back([&, t, seed] {
                std::mt19937 random(seed);
                long        &mine = records[static_cast<std::size_t>(t) * 16];
                ++started;
                for (;;) {
                    const int  slot   = counter.enter();
                    const bool nested = random() % 4 == 0;
                    const int  inner  = nested ? counter.enter() : -1;
                    const bool isOpen = open.load();
                    if (isOpen) {
                        if (random() % 8 == 0) {
                            std::this_thread::yield();   // a longer operation
                        }
                        ++mine;
                    }
                    if (nested) {
                        counter.leave(inner);
                    }
                    counter.leave(slot);
                    if (!isOpen) {
                        return;
                    }
                    if (random() % 8 == 0) {
                        std::this_thread::yield();
                    }
                }
            });
        }
        while (started.load() < threads) {
            std::this_thread::yield();
        }
        const int pause = static_cast<int>(seeds() % 200);
        for (int i = 0; i < pause; ++i) {
            std::this_thread::yield();
        }
        open.store(false);
        counter.waitUntilIdle();
        std::vector<long> seen(static_cast<std::size_t>(threads));
        for (int t = 0; t < threads; ++t) {
            seen[t] = records[static_cast<std::size_t>(t) * 16];
        }
        for (std::thread &worker : workers) {
            worker.join();
        }
        for (int t = 0; t < threads; ++t) {
            EXPECT_EQ(seen[t], records[static_cast<std::size_t>(t) * 16])
                << "thread " << t << " recorded an operation after the wait";
        }
        EXPECT_TRUE(counter.isIdle());
    }
}

}  // close unnamed namespace
