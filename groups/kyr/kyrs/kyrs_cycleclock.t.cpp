#include <kyrs_cycleclock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using kyrs::CycleClock;
using kyrs::HighResolutionTimer;
using State = kyrs::CycleClock_State;

// A model machine: the counter runs `k_TICKS_PER_NS_NUM / k_TICKS_PER_NS_DEN`
// ticks a nanosecond, the timer tells the exact time of the counter's value
// plus `g_timerJump`, and a timer read lasts `g_readTicks` counter ticks.
constexpr std::int64_t k_TICKS_PER_NS_NUM = 5;
constexpr std::int64_t k_TICKS_PER_NS_DEN = 2;

std::int64_t g_ticks     = 0;   // the counter when the clock is stepped
std::int64_t g_readTicks = 0;
std::int64_t g_timerJump = 0;
int          g_timerReads = 0;

std::int64_t trueNanoseconds(std::int64_t ticks)
{
    return ticks * k_TICKS_PER_NS_DEN / k_TICKS_PER_NS_NUM;
}

// The timer is read in the middle of its read.
std::int64_t modelTimer()
{
    ++g_timerReads;
    return trueNanoseconds(g_ticks + g_readTicks / 2) + g_timerJump;
}

std::int64_t modelCounter() { return g_ticks + g_readTicks; }

constexpr std::int64_t k_REFRESH = 1 << 16;

std::int64_t stepAt(State *state, std::int64_t ticks)
{
    g_ticks = ticks;
    return state->step(ticks, &modelTimer, &modelCounter, k_REFRESH);
}

void resetModel()
{
    g_ticks = g_readTicks = g_timerJump = 0;
    g_timerReads = 0;
}

TEST(CycleClockTest, CarriedTimesFollowTheTimerAndReadItOncePerSpan)
{
    // Counter steps of every size around the span, timer reads of several
    // lengths up to the longest that anchors.
    const std::int64_t readLengths[] = {0, 1, 50, 333, State::k_QUICK_TICKS};
    for (std::int64_t readTicks : readLengths) {
        SCOPED_TRACE(readTicks);
        resetModel();
        g_readTicks = readTicks;
        std::mt19937_64 random(static_cast<std::uint64_t>(readTicks) + 7);
        State           state;
        std::int64_t    ticks = 1000003;
        std::int64_t    before = INT64_MIN;
        int             carried = 0;
        for (int i = 0; i < 20000; ++i) {
            const int kind = static_cast<int>(random() % 100);
            ticks += kind < 90 ? static_cast<std::int64_t>(random() % 200)
                   : kind < 99 ? static_cast<std::int64_t>(random() % (k_REFRESH * 2))
                               : static_cast<std::int64_t>(random() % (k_REFRESH * 50));
            const int          reads = g_timerReads;
            const std::int64_t value = stepAt(&state, ticks);
            carried += g_timerReads == reads;
            // A value read from the timer is of a moment within its read;
            // a carried one is exact but for rounding, as the anchors pin
            // the moment of the timer's read between two counter reads.
            EXPECT_GE(value, trueNanoseconds(ticks) - 3) << i;
            EXPECT_LE(value, trueNanoseconds(ticks + readTicks) + 3) << i;
            EXPECT_GE(value, before) << i;
            before = value;
            if (g_timerReads != reads) {
                ticks += readTicks;   // the read took its time
            }
        }
        // Small steps within a span are carried, without a timer read.
        EXPECT_GT(carried, 17500);
        EXPECT_NE(0u, state.scale);
    }
}

TEST(CycleClockTest, TheFirstTwoSpansReadTheTimerEveryTime)
{
    resetModel();
    State state;
    for (std::int64_t ticks = 10; ticks <= 10 + 2 * k_REFRESH; ticks += 100) {
        const int reads = g_timerReads;
        EXPECT_EQ(trueNanoseconds(ticks), stepAt(&state, ticks));
        EXPECT_EQ(reads + 1, g_timerReads);
        EXPECT_EQ(0u, state.scale);
    }
    // The first rate, measured over the first span, is now confirmed.
    stepAt(&state, 10 + 2 * k_REFRESH + 100);
    EXPECT_NE(0u, state.scale);
    const int          reads = g_timerReads;
    const std::int64_t at    = 10 + 2 * k_REFRESH + 1100;
    EXPECT_NEAR(double(trueNanoseconds(at)), double(stepAt(&state, at)), 2.0);
    EXPECT_EQ(reads, g_timerReads);
}

TEST(CycleClockTest, ASlowTimerReadGivesItsValueAndPinsNothing)
{
    resetModel();
    State state;
    stepAt(&state, 100);
    stepAt(&state, 100 + k_REFRESH);
    stepAt(&state, 100 + 2 * k_REFRESH);
    const State learnt = state;
    ASSERT_NE(0u, learnt.scale);

    // The thread lost its core inside the read: it gives the timer's value
    // and keeps anchor and rate, and reads the timer again next time.
    const std::int64_t slow = State::k_QUICK_TICKS + 1;
    g_readTicks            = slow;
    const std::int64_t at  = 100 + 4 * k_REFRESH;
    const std::int64_t got = stepAt(&state, at);
    EXPECT_EQ(trueNanoseconds(at + g_readTicks / 2), got);
    EXPECT_EQ(learnt.anchorTicks, state.anchorTicks);
    EXPECT_EQ(learnt.anchorNanoseconds, state.anchorNanoseconds);
    EXPECT_EQ(learnt.scale, state.scale);

    g_readTicks     = 0;
    const int reads = g_timerReads;
    const std::int64_t next = at + slow + 10;
    EXPECT_EQ(trueNanoseconds(next), stepAt(&state, next));
    EXPECT_EQ(reads + 1, g_timerReads);
    EXPECT_EQ(next, state.anchorTicks);
}

TEST(CycleClockTest, ACounterGoingBackOrATimerJumpIsLearntAfresh)
{
    struct Case {
        const char  *what;
        std::int64_t back;   // counter ticks the next step goes back
        std::int64_t jump;   // nanoseconds the timer jumps at the next read
        double       error;  // how far a carried value may be off afterwards
    };
    const Case cases[] = {
        {"counter back", 5000, 0, 3},
        {"timer ahead", 0, 1000000, 3},
        // Within a 64th of the rate: followed, so the next span's carried
        // values run faster by the jump over two spans, until the rate is
        // learnt again.
        {"timer a little ahead", 0, 100, 3 + 100 / 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        resetModel();
        State state;
        stepAt(&state, 100);
        stepAt(&state, 100 + k_REFRESH);
        const std::int64_t learntAt = 100 + 2 * k_REFRESH;
        stepAt(&state, learntAt);
        ASSERT_NE(0u, state.scale);
        const std::uint64_t rate   = state.scale;
        const std::int64_t  before = stepAt(&state, learntAt + 500);

        g_timerJump              = c.jump;
        const std::int64_t ticks = c.back ? learntAt - c.back : learntAt + 2 * k_REFRESH;
        const std::int64_t got   = stepAt(&state, ticks);
        EXPECT_GE(got, before);
        EXPECT_EQ(std::max(before, trueNanoseconds(ticks) + c.jump), got);
        if (c.jump == 100) {
            EXPECT_NE(0u, state.scale);   // a small change of rate is followed
            EXPECT_NE(rate, state.scale);
        }
        else {
            EXPECT_EQ(0u, state.scale);
        }
        // Afterwards the clock follows the timer again, from the new anchor
        // (a rate forgotten is used again once two spans agree on it).
        for (std::int64_t t = ticks + 1000; t < ticks + 4 * k_REFRESH; t += 977) {
            const std::int64_t value = stepAt(&state, t);
            EXPECT_GE(value, got);
            EXPECT_NEAR(double(std::max(got, trueNanoseconds(t) + c.jump)), double(value), c.error)
                << t;
        }
        EXPECT_NE(0u, state.scale);
    }
}

TEST(CycleClockTest, EachThreadsTimeNeverDecreasesAndStaysWithTheTimer)
{
    // The process's own clock, on several threads at once.  The bound is
    // far above the carried error (a microsecond or so) and far below a
    // rate that is wrong by a tenth over a span.
    constexpr std::int64_t k_BOUND = 200000;
    std::vector<std::thread> threads;
    std::vector<int>         failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            std::int64_t before = INT64_MIN;
            for (int i = 0; i < 200000; ++i) {
                const std::int64_t low   = HighResolutionTimer::nanoseconds();
                const std::int64_t value = CycleClock::nanoseconds();
                const std::int64_t high  = HighResolutionTimer::nanoseconds();
                if (value < before || value < low - k_BOUND || value > high + k_BOUND) {
                    ++failures[static_cast<std::size_t>(t)];
                }
                before = value;
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int failed : failures) {
        EXPECT_EQ(0, failed);
    }
}

TEST(CycleClockTest, TheCounterIsUsedOnlyWhereItKeepsTheSystemClock)
{
    bool  tsc  = false;
    FILE *file = std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource",
                            "r");
    if (file) {
        char name[32] = {};
        if (std::fgets(name, sizeof name, file)) {
            tsc = std::string(name) == "tsc\n";
        }
        std::fclose(file);
    }
    EXPECT_EQ(tsc && CycleClock::counterTicks() != 0, CycleClock::usesCounter());
}

}  // namespace
