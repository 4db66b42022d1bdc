#include <kuqs_leakybucket.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using kyrs::TimeInterval;

TEST(LeakyBucketTest, DrainedUnitsCarryFractionsBetweenCalls)
{
    struct Step {
        std::int64_t  seconds;
        std::int64_t  nanos;
        std::uint64_t units;
        std::uint64_t carry;
    };
    struct Case {
        std::uint64_t rate;
        Step          steps[3];
        int           numSteps;
    };
    const Case cases[] = {
        {3, {{1, 0, 3, 0}}, 1},
        {3, {{0, 500000000, 1, 500000000}, {0, 500000000, 2, 0}}, 2},
        {1000000001, {{0, 1, 1, 1}, {0, 1, 1, 2}}, 2},
        {1, {{0, 999999999, 0, 999999999}, {0, 1, 1, 0}}, 2},
        {0, {{5, 0, 0, 0}}, 1},
        {2500000000u, {{2, 1, 5000000002u, 500000000}, {0, 1, 3, 0}}, 2},
    };
    for (const Case &c : cases) {
        std::uint64_t carry = 0;
        for (int i = 0; i < c.numSteps; ++i) {
            const Step &s = c.steps[i];
            EXPECT_EQ(s.units,
                      kuqs_LeakyBucket::calculateDrainedUnits(
                          &carry, TimeInterval(s.seconds, s.nanos), c.rate))
                << "rate " << c.rate << " step " << i;
            EXPECT_EQ(s.carry, carry) << "rate " << c.rate << " step " << i;
        }
    }
}

TEST(LeakyBucketTest, ManyShortIntervalsDrainAsOneLongOne)
{
    const std::uint64_t rate  = 7777777;
    std::uint64_t       carry = 0;
    std::uint64_t       total = 0;
    for (int i = 0; i < 1000; ++i) {
        total += kuqs_LeakyBucket::calculateDrainedUnits(
            &carry, TimeInterval(0, 1234567), rate);
    }
    std::uint64_t oneCarry = 0;
    EXPECT_EQ(kuqs_LeakyBucket::calculateDrainedUnits(
                  &oneCarry, TimeInterval(1, 234567000), rate),
              total);
    EXPECT_EQ(oneCarry, carry);
}

TEST(LeakyBucketTest, NegativeElapsedDrainsNothing)
{
    std::uint64_t carry = 42;
    EXPECT_EQ(0u, kuqs_LeakyBucket::calculateDrainedUnits(
                      &carry, TimeInterval(0, -5), 1000));
    EXPECT_EQ(42u, carry);
}

TEST(LeakyBucketTest, TimeIntervalSplitsSecondsAndRoundsNanoseconds)
{
    struct Case {
        std::uint64_t units;
        std::uint64_t rate;
        bool          roundUp;
        std::int64_t  seconds;
        int           nanos;
    };
    const Case cases[] = {
        {3, 2, true, 1, 500000000},
        {3, 2, false, 1, 500000000},
        {1, 3, true, 0, 333333334},
        {1, 3, false, 0, 333333333},
        {0, 3, true, 0, 0},
        {7, 7, true, 1, 0},
        {10, 3, false, 3, 333333333},
        {2, 3, true, 0, 666666667},
        {2, 3, false, 0, 666666666},
    };
    for (const Case &c : cases) {
        const TimeInterval t = kuqs_LeakyBucket::calculateTimeInterval(
            c.units, c.rate, c.roundUp);
        EXPECT_EQ(c.seconds, t.seconds()) << c.units << "/" << c.rate;
        EXPECT_EQ(c.nanos, t.nanoseconds()) << c.units << "/" << c.rate;
    }
}

TEST(LeakyBucketTest, ZeroRateNeverDrainsInsteadOfDividingByZero)
{
    EXPECT_EQ(TimeInterval(),
              kuqs_LeakyBucket::calculateTimeInterval(0, 0, true));
    EXPECT_EQ(std::numeric_limits<std::int64_t>::max(),
              kuqs_LeakyBucket::calculateTimeInterval(5, 0, true).seconds());
}

}  // close unnamed namespace
