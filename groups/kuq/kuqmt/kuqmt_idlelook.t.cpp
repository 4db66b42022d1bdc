#include <kuqmt_idlelook.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kuqmt_idlelook_test {
namespace {

// A fresh dispatcher looks at every idle wait while its looks find requests.
TEST(IdleLookTest, LooksFindingRequestsKeepEveryWaitLooking)
{
    kuqmt_IdleLook idle;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(idle.shouldLook()) << i;
        idle.lookEnded(true);
    }
    EXPECT_EQ(0, idle.toSkip());
}

// Empty looks in a row skip 1, 2, 4, ... waits, never more than the
// maximum; one find ends the skips after the next look.
TEST(IdleLookTest, EmptyLooksSkipTwiceAsManyWaitsUpToTheMaximum)
{
    kuqmt_IdleLook   idle;
    std::vector<int> skips;
    for (int empty = 0; empty < 10; ++empty) {
        ASSERT_TRUE(idle.shouldLook());
        idle.lookEnded(false);
        int skipped = 0;
        while (!idle.shouldLook()) {
            ++skipped;
        }
        skips.push_back(skipped);
        idle.lookEnded(false);   // the look that ended the skip found nothing
        while (!idle.shouldLook()) {
        }
        idle.lookEnded(true);    // and the next found a request
    }
    // Every skip followed a find: each starts again at one.
    EXPECT_EQ(std::vector<int>(10, 1), skips);

    kuqmt_IdleLook   fresh;
    std::vector<int> run;
    for (int empty = 0; empty < 10; ++empty) {
        ASSERT_TRUE(fresh.shouldLook());
        fresh.lookEnded(false);
        int skipped = 0;
        while (!fresh.shouldLook()) {
            ++skipped;
        }
        run.push_back(skipped);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 4, 8, 16, 32, 64, 64, 64, 64}), run);
}

// Against a plain model of the rule, over random outcomes: the same waits
// look, and a wait after a find always looks.
TEST(IdleLookTest, RandomOutcomesFollowThePlainRule)
{
    std::mt19937 random(12345);
    for (int trial = 0; trial < 50; ++trial) {
        kuqmt_IdleLook idle;
        int            modelSkip = 0, modelLast = 0;
        bool           lastFound = true;
        for (int wait = 0; wait < 400; ++wait) {
            bool modelLooks = true;
            if (modelSkip > 0) {
                --modelSkip;
                modelLooks = false;
            }
            ASSERT_EQ(modelLooks, idle.shouldLook()) << trial << " " << wait;
            if (!modelLooks) {
                ASSERT_FALSE(lastFound);
                continue;
            }
            const bool found = random() % 3 == 0;
            idle.lookEnded(found);
            if (found) {
                modelLast = 0;
            }
            else {
                modelLast = modelLast == 0 ? 1 : modelLast * 2;
                if (modelLast > kuqmt_IdleLook::k_MAX_SKIPPED) {
                    modelLast = kuqmt_IdleLook::k_MAX_SKIPPED;
                }
                modelSkip = modelLast;
            }
            lastFound = found;
            ASSERT_EQ(modelSkip, idle.toSkip());
        }
    }
}

}  // namespace
}  // namespace kuqmt_idlelook_test
