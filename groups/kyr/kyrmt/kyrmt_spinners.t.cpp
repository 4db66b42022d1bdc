/*
 * Checks the processor count against the affinity mask, then follows the count of live scopes,
 * first on one thread and then on four at once. The count is shared by the whole process, so
 * expectations are relative to its value at the start.
 */
#include <kyrmt_spinners.h>

#include <gtest/gtest.h>

#include <sched.h>

#include <memory>
#include <thread>
#include <vector>

namespace kyrmt_spinners_test {
namespace {

using kyrmt::Spinners;

TEST(SpinnersTest, ProcessorsAreTheAffinitySetAndOneForbidsSpinning)
{
    cpu_set_t set;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof set, &set));
    EXPECT_EQ(CPU_COUNT(&set), Spinners::numProcessors());
    EXPECT_EQ(CPU_COUNT(&set) > 1, Spinners::canSpin());
}

// Scopes count while they live, from any thread, and the lookers hold every
// processor exactly when there are as many as processors.
TEST(SpinnersTest, ScopesCountUntilTheyEndAndMayFillEveryProcessor)
{
    const int before = Spinners::numSpinners();   // 0 unless a test left one
    std::vector<std::unique_ptr<Spinners::Scope>> scopes;
    // With 4 processors and `before` 0, this checks at 0, 1, 2 and 3 lookers and leaves 4 scopes
    // alive.
    for (int i = before; i < Spinners::numProcessors(); ++i) {
        EXPECT_FALSE(Spinners::holdEveryProcessor()) << i << " lookers";
        scopes.push_back(std::make_unique<Spinners::Scope>());
        EXPECT_EQ(i + 1, Spinners::numSpinners());
    }
    EXPECT_TRUE(Spinners::holdEveryProcessor());
    {
        // The limit is a minimum, not an equality: 5 lookers on 4 processors still hold them all.
        const Spinners::Scope one_more;
        EXPECT_TRUE(Spinners::holdEveryProcessor());
    }
    scopes.pop_back();
    EXPECT_FALSE(Spinners::holdEveryProcessor());
    scopes.clear();
    EXPECT_EQ(before, Spinners::numSpinners());

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                const Spinners::Scope looking;
                // Other threads change the count meanwhile, so only this thread's own scope can be
                // relied on.
                EXPECT_LE(1, Spinners::numSpinners());
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(before, Spinners::numSpinners()) << "every scope undone";
}

}  // namespace
}  // namespace kyrmt_spinners_test
