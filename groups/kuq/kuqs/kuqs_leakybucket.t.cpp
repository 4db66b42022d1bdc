/*
 * Checks the drain arithmetic of kuqs_LeakyBucket, first through its static functions and then
 * through whole buckets that are filled, queried and moved through time. Time is passed in as
 * TimeInterval values, so the expected numbers are exact and nothing here sleeps. The bucket tests
 * are sequences: an expectation depends on the submits, reservations and updates before it, and a
 * query on a full bucket can itself move the last update time. The contract test shares
 * g_violations with the handler it installs.
 */
#include <kuqs_leakybucket.h>

#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using kyrs::TimeInterval;

TEST(LeakyBucketTest, DrainedUnitsCarryFractionsBetweenCalls)
{
    // The carry is in billionths of a unit and is the value expected after the step. It is also
    // the input of the next step, so the order of steps matters.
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
    // At rate 3, half a second is 1.5 units: 1 is returned and 500000000 carried. The next half
    // second makes 1.5 + 0.5 = 2 with nothing left. At rate 2500000000, 2 s and 1 ns give
    // 5000000002.5 units, and one more nanosecond gives 2.5 + 0.5 = 3.
    const Case cases[] = {
        {3, {{1, 0, 3, 0}}, 1},
        {3, {{0, 500000000, 1, 500000000}, {0, 500000000, 2, 0}}, 2},
        {1000000001, {{0, 1, 1, 1}, {0, 1, 1, 2}}, 2},
        {1, {{0, 999999999, 0, 999999999}, {0, 1, 1, 0}}, 2},
        {0, {{5, 0, 0, 0}}, 1},
        {2500000000u, {{2, 1, 5000000002u, 500000000}, {0, 1, 3, 0}}, 2},
    };
    for (const Case &c : cases) {
        // Starts from zero for each case, but outside the step loop, so that the fraction passes
        // from step to step.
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
    // One interval drains 9602.186817559 units. Without the carry, 1000 calls would lose the
    // fractions, about 186 units; with it they must match a single call over 1.234567 s, in whole
    // units and in the remainder.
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
    // A nonzero carry shows that a negative interval leaves the fraction alone as well as
    // returning zero.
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
    // Three units at rate 2 take exactly 1.5 s, so the rounding direction makes no difference. One
    // unit at rate 3 takes 0.333... s, and rounding up adds one nanosecond. Zero units stay at
    // zero even when rounding up.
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
    // Zero units need no time even at rate zero; only a positive amount gives the endless wait
    // checked next.
    EXPECT_EQ(TimeInterval(),
              kuqs_LeakyBucket::calculateTimeInterval(0, 0, true));
    EXPECT_EQ(std::numeric_limits<std::int64_t>::max(),
              kuqs_LeakyBucket::calculateTimeInterval(5, 0, true).seconds());
}

constexpr std::uint64_t k_MAX = std::numeric_limits<std::uint64_t>::max();

// The interval expected where the exact answer has no upper bound or does not fit in signed 64-bit
// seconds.
const TimeInterval k_LARGEST(std::numeric_limits<std::int64_t>::max(), 999999999);

TEST(LeakyBucketTest, MaxUpdateIntervalKeepsTheDrainWithin64Bits)
{
    // The interval is the largest 64-bit value divided by the rate, rounded down to a nanosecond.
    // At rate 1 the quotient exceeds signed 64-bit seconds and is cut to k_LARGEST. At rate 2 it
    // ends in half a second, and at the largest rate one second is already the limit.
    const struct {
        std::uint64_t rate;
        TimeInterval  interval;
    } cases[] = {
        {0, k_LARGEST},  // never drains
        {1, k_LARGEST},
        {2, TimeInterval(9223372036854775807, 500000000)},
        {3, TimeInterval(6148914691236517205, 0)},
        {7, TimeInterval(2635249153387078802, 142857142)},
        {1000000000, TimeInterval(18446744073, 709551615)},
        {k_MAX, TimeInterval(1, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(c.interval, kuqs_LeakyBucket::calculateMaxUpdateInterval(c.rate));
    }

    kuqs_LeakyBucket bucket(1, 10, TimeInterval(5, 0));
    EXPECT_EQ(k_LARGEST, bucket.maxUpdateInterval());
    bucket.submit(4);
    bucket.setRateAndCapacity(7, 3);  // units stay, the interval follows the rate
    // Four units now stand in a bucket of capacity 3: lowering the capacity discards nothing.
    EXPECT_EQ(4u, bucket.unitsInBucket());
    EXPECT_EQ(3u, bucket.capacity());
    EXPECT_EQ(TimeInterval(2635249153387078802, 142857142), bucket.maxUpdateInterval());
}

TEST(LeakyBucketTest, UnitsDrainAtTheRateAndTheWaitIsRoundedUp)
{
    const TimeInterval t0(100, 0);
    kuqs_LeakyBucket   bucket(10, 5, t0);
    EXPECT_EQ(TimeInterval(), bucket.calculateTimeToSubmit(t0));
    EXPECT_FALSE(bucket.wouldOverflow(t0));

    bucket.submit(5);
    EXPECT_TRUE(bucket.wouldOverflow(t0));
    // The bucket is full, so one unit must drain first: 1 / 10 s is 100 ms.
    EXPECT_EQ(TimeInterval(0, 100000000), bucket.calculateTimeToSubmit(t0));

    // Half a unit drained is carried, not counted.
    bucket.updateState(t0 + TimeInterval(0, 50000000));
    EXPECT_EQ(5u, bucket.unitsInBucket());
    EXPECT_EQ(500000000u, bucket.fractionalUnitDrained());
    // Another 50 ms at 10 units/s adds the second half unit; with the carried half, one whole unit
    // leaves and the carry returns to zero.
    bucket.updateState(t0 + TimeInterval(0, 100000000));
    EXPECT_EQ(4u, bucket.unitsInBucket());
    EXPECT_EQ(0u, bucket.fractionalUnitDrained());
    EXPECT_FALSE(bucket.wouldOverflow(t0 + TimeInterval(0, 100000000)));

    // Below capacity the answer comes without draining.
    const TimeInterval later = t0 + TimeInterval(3, 0);
    EXPECT_EQ(TimeInterval(), bucket.calculateTimeToSubmit(later));
    EXPECT_EQ(t0 + TimeInterval(0, 100000000), bucket.lastUpdateTime());

    // At capacity a query drains first; draining stops at zero.
    bucket.submit(1);
    // The bucket holds 5 again, so this query updates the state. 2.9 s at 10 units/s would drain
    // 29 units, more than there are, and the count stops at zero.
    EXPECT_EQ(TimeInterval(), bucket.calculateTimeToSubmit(later));
    EXPECT_EQ(later, bucket.lastUpdateTime());
    EXPECT_EQ(0u, bucket.unitsInBucket());

    // Backlog of three units over capacity plus one: 0.4 s.
    bucket.submit(8);
    EXPECT_EQ(TimeInterval(0, 400000000), bucket.calculateTimeToSubmit(later));

    // In each case the bucket is exactly full, so the wait is the time to drain one unit. At
    // 2000000000 units/s that is half a nanosecond, which has to round up to 1 ns, or a caller
    // would be told to go while the bucket is still full.
    const struct {
        std::uint64_t rate;
        std::uint64_t capacity;
        TimeInterval  wait;
    } atCapacity[] = {
        {3, 3, TimeInterval(0, 333333334)},  // rounded up, not down
        {1, 1, TimeInterval(1, 0)},
        {2000000000, 1, TimeInterval(0, 1)},
        {k_MAX, 1, TimeInterval(0, 1)},      // never a zero wait
    };
    for (const auto &c : atCapacity) {
        SCOPED_TRACE(c.rate);
        kuqs_LeakyBucket full(c.rate, c.capacity, t0);
        full.submit(c.capacity);
        EXPECT_EQ(c.wait, full.calculateTimeToSubmit(t0));
    }
}

TEST(LeakyBucketTest, ReservedUnitsCountAgainstTheCapacityWithoutDraining)
{
    const TimeInterval t0(0, 0);
    kuqs_LeakyBucket   bucket(1, 4, t0);
    // Three reserved units and one more make 4, which still fits in the capacity of 4. After one
    // submit the sum would be 1 + 3 + 1 = 5.
    bucket.reserve(3);
    EXPECT_FALSE(bucket.wouldOverflow(t0));
    bucket.submit(1);
    EXPECT_TRUE(bucket.wouldOverflow(t0));
    EXPECT_EQ(TimeInterval(1, 0), bucket.calculateTimeToSubmit(t0));

    // Moves two units from the reservation into the bucket: 1 + 2 = 3 in the bucket and 1 still
    // reserved. They count as submitted here, not when they were reserved.
    bucket.submitReserved(2);
    EXPECT_EQ(1u, bucket.unitsReserved());
    EXPECT_EQ(3u, bucket.unitsInBucket());
    EXPECT_EQ(3u, bucket.submittedUnits());
    bucket.cancelReserved(5);  // more than reserved: none left
    EXPECT_EQ(0u, bucket.unitsReserved());

    // Two seconds at rate 1 leave 3 - 2 = 1 unit. The submitted total is not reduced by draining;
    // the update only records its value, so the later submit moves the total to 4 and leaves the
    // recorded 3.
    bucket.updateState(TimeInterval(2, 0));
    EXPECT_EQ(1u, bucket.unitsInBucket());
    EXPECT_EQ(3u, bucket.submittedUnitsAtLastUpdate());
    bucket.submit(1);
    EXPECT_EQ(4u, bucket.submittedUnits());
    EXPECT_EQ(3u, bucket.submittedUnitsAtLastUpdate());

    bucket.resetStatistics(TimeInterval(2, 0));
    EXPECT_EQ(0u, bucket.submittedUnits());
    EXPECT_EQ(TimeInterval(2, 0), bucket.statisticsCollectionStartTime());
}

TEST(LeakyBucketTest, OverflowAtTheTopOf64BitsWhateverTheCapacity)
{
    const TimeInterval t0(0, 0);
    kuqs_LeakyBucket   bucket(1, k_MAX, t0);
    bucket.submit(k_MAX - 1);
    // One more unit reaches exactly the largest value and fits. With one unit reserved as well,
    // the sum would pass 64 bits, and a wrapped sum of zero would look like an empty bucket.
    EXPECT_FALSE(bucket.wouldOverflow(t0));
    bucket.reserve(1);
    EXPECT_TRUE(bucket.wouldOverflow(t0));

    kuqs_LeakyBucket saturated(1, k_MAX, t0);
    saturated.submit(k_MAX);
    saturated.submit(5);  // saturates instead of wrapping to 4
    EXPECT_EQ(k_MAX, saturated.unitsInBucket());
    EXPECT_TRUE(saturated.wouldOverflow(t0));
    // The backlog is capacity minus capacity plus one, a single unit, so the wait is 1 s and not a
    // wrapped value.
    EXPECT_EQ(TimeInterval(1, 0), saturated.calculateTimeToSubmit(t0));
}

TEST(LeakyBucketTest, LongGapsEmptyTheBucketAndTimeGoingBackDrainsNothing)
{
    // 1,000,000,001 units/s: one nanosecond drains one unit and a carry.
    const TimeInterval t0(1000, 0);
    kuqs_LeakyBucket   bucket(1000000001, 1000, t0);
    bucket.submit(100);
    bucket.updateState(t0 + TimeInterval(0, 1));
    EXPECT_EQ(99u, bucket.unitsInBucket());
    EXPECT_EQ(1u, bucket.fractionalUnitDrained());

    // One nanosecond past the longest interval whose drain fits in 64 bits. The bucket has to be
    // emptied without relying on that product, and the fraction of 1 carried above must go too.
    const TimeInterval gap = bucket.maxUpdateInterval() + TimeInterval(0, 1);
    bucket.updateState(t0 + TimeInterval(0, 1) + gap);
    EXPECT_EQ(0u, bucket.unitsInBucket());
    EXPECT_EQ(0u, bucket.fractionalUnitDrained()) << "the carry goes with the units";
    EXPECT_EQ(t0 + TimeInterval(0, 1) + gap, bucket.lastUpdateTime());

    // The clock goes back: nothing drains; the statistics start follows
    // only when the new time precedes it.
    kuqs_LeakyBucket back(1, 10, t0);
    back.submit(5);
    // 500 s at rate 1 empty the bucket and put the last update at 1500, so that the times that
    // follow lie before it.
    back.updateState(TimeInterval(1500, 0));
    EXPECT_EQ(0u, back.unitsInBucket());
    back.submit(5);
    // 1200 is before the last update but after the statistics start of 1000, so the start stays.
    // 900 and 800 precede the start and pull it back with them.
    const struct {
        TimeInterval now;
        TimeInterval statisticsStart;
    } steps[] = {
        {TimeInterval(1200, 0), TimeInterval(1000, 0)},
        {TimeInterval(900, 0), TimeInterval(900, 0)},
        {TimeInterval(800, 0), TimeInterval(800, 0)},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.now.seconds());
        back.updateState(s.now);
        EXPECT_EQ(5u, back.unitsInBucket());
        EXPECT_EQ(s.now, back.lastUpdateTime());
        EXPECT_EQ(s.statisticsStart, back.statisticsCollectionStartTime());
    }
    // Counts from 800, the last time given: 3 units drain and 5 - 3 = 2 remain. Had the last
    // update stayed at 1500, nothing would drain here.
    back.updateState(TimeInterval(803, 0));  // drains again from the new time
    EXPECT_EQ(2u, back.unitsInBucket());
}

// Filled by recordViolation. It is at namespace scope because the handler is a plain function
// pointer and cannot carry state of its own.
std::vector<std::string> g_violations;

TEST(LeakyBucketTest, ResetEmptiesTheBucketAtTheGivenTimeAndKeepsTheRate)
{
    const TimeInterval t0(0, 0);
    kuqs_LeakyBucket   bucket(3, 4, t0);
    bucket.submit(4);
    bucket.reserve(2);
    // Drains 1.5 units, leaving 3 in the bucket, 2 reserved and half a unit carried, so that reset
    // has something to clear in each of these counters.
    bucket.updateState(TimeInterval(0, 500000000));  // carries half a unit
    ASSERT_NE(0u, bucket.fractionalUnitDrained());
    ASSERT_TRUE(bucket.wouldOverflow(TimeInterval(0, 500000000)));

    const TimeInterval t1(7, 0);
    bucket.reset(t1);
    EXPECT_EQ(0u, bucket.unitsReserved());
    EXPECT_EQ(0u, bucket.unitsInBucket());
    EXPECT_EQ(0u, bucket.fractionalUnitDrained());
    EXPECT_EQ(0u, bucket.submittedUnits());
    EXPECT_EQ(0u, bucket.submittedUnitsAtLastUpdate());
    EXPECT_EQ(t1, bucket.lastUpdateTime());
    EXPECT_EQ(t1, bucket.statisticsCollectionStartTime());
    EXPECT_EQ(3u, bucket.drainRate());
    EXPECT_EQ(4u, bucket.capacity());

    // Drains from the reset time on, not from the earlier history.
    bucket.submit(4);
    // A leftover carry would shorten this wait. From a clean start, one unit at rate 3 takes a
    // third of a second, rounded up.
    EXPECT_EQ(TimeInterval(0, 333333334), bucket.calculateTimeToSubmit(t1));
}

// Returns instead of ending the program, so the constructor can go on and report its second
// violation too.
void recordViolation(const char *text, const char *, int)
{
    g_violations.push_back(text);
}

TEST(LeakyBucketTest, ZeroRateOrCapacityIsAContractViolationAndNeverDivides)
{
    // Clears records of an earlier run, for instance when the tests are repeated in one process.
    g_violations.clear();
    kyrs::Assert::ViolationHandler previous = kyrs::Assert::setViolationHandler(&recordViolation);
    const TimeInterval t0(10, 0);
    kuqs_LeakyBucket   bucket(0, 0, t0);
    // The handler is process-wide, so it is put back before the expectations; later violations
    // must not land in g_violations.
    kyrs::Assert::setViolationHandler(previous);
    EXPECT_EQ((std::vector<std::string>{"0 < d_drainRate", "0 < d_capacity"}), g_violations);

    // A zero rate drains nothing and a full bucket waits forever.
    bucket.setRateAndCapacity(0, 2);
    EXPECT_EQ(k_LARGEST, bucket.maxUpdateInterval());
    bucket.submit(2);
    // A billion seconds at rate zero still drain nothing, so the bucket stays full and the wait is
    // the largest interval.
    const TimeInterval later = t0 + TimeInterval(1000000000, 0);
    EXPECT_EQ(k_LARGEST, bucket.calculateTimeToSubmit(later));
    EXPECT_EQ(2u, bucket.unitsInBucket());
    EXPECT_TRUE(bucket.wouldOverflow(later));

    // Restoring a rate drains from the last update on.
    bucket.setRateAndCapacity(1, 2);
    // Only the one second after `later` counts, leaving 2 - 1 = 1 unit. The queries above moved
    // the last update time on although nothing drained; otherwise the whole gap would now drain at
    // the new rate.
    bucket.updateState(later + TimeInterval(1, 0));
    EXPECT_EQ(1u, bucket.unitsInBucket());
}

}  // close unnamed namespace
