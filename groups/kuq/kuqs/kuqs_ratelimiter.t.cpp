/*
 * Checks how kuqs_RateLimiter turns a rate and a window into a capacity, which of its two buckets
 * decides the answer, and what happens to the units when the limits change. Times are fixed values
 * handed to the limiter, so the waits can be compared exactly.
 */
#include <kuqs_ratelimiter.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using kyrs::TimeInterval;

TEST(RateLimiterTest, CapacityIsRateTimesWindowAndAtLeastOne)
{
    struct Case {
        std::uint64_t rate;
        TimeInterval  window;
        std::uint64_t capacity;
    };
    // In the last case the longest interval that fits in 64 bits is one second, so a window of two
    // takes the largest capacity instead of a wrapped product.
    const Case cases[] = {
        {1000, TimeInterval(10), 10000},
        {1000, TimeInterval(0, 1500000), 1},      // 1.5 units: whole units
        {1000, TimeInterval(0, 2500000), 2},
        {3, TimeInterval(0, 100000000), 1},       // 0.3 units: at least 1
        {5, TimeInterval(), 1},
        {std::numeric_limits<std::uint64_t>::max(), TimeInterval(2),
         std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.capacity, kuqs_RateLimiter::capacity(c.rate, c.window))
            << "rate " << c.rate << " window " << c.window.totalSeconds();
    }
}

TEST(RateLimiterTest, TheSmallerBucketLimitsAndBothDrain)
{
    const TimeInterval start(100);
    // Sustained: 10/s over 10 s holds 100; peak: 100/s over 0.05 s holds 5.
    kuqs_RateLimiter limiter(10, TimeInterval(10), 100, TimeInterval(0, 50000000),
                             start);
    EXPECT_EQ(100u, limiter.sustainedCapacity());
    EXPECT_EQ(5u, limiter.peakCapacity());

    // 4 + 1 units still fit in the peak bucket of 5; the fifth unit fills it while the sustained
    // bucket has room for 95 more.
    limiter.submit(4);
    EXPECT_FALSE(limiter.wouldExceedBandwidth(start));
    EXPECT_EQ(TimeInterval(), limiter.calculateTimeToSubmit(start));
    limiter.submit(1);
    EXPECT_TRUE(limiter.wouldExceedBandwidth(start));
    // The peak bucket drains one unit in 10 ms.
    EXPECT_EQ(TimeInterval(0, 10000000), limiter.calculateTimeToSubmit(start));

    TimeInterval later = start;
    later.addInterval(0, 10000000);
    EXPECT_FALSE(limiter.wouldExceedBandwidth(later));

    // Fill the sustained bucket through many peak windows: 100 units over
    // 1 s drains 10 of them, so the sustained bucket is the one that waits.
    kuqs_RateLimiter slow(10, TimeInterval(10), 1000000, TimeInterval(1), start);
    slow.submit(100);
    EXPECT_TRUE(slow.wouldExceedBandwidth(start));
    // The sustained bucket is full at 10 units/s, so one unit needs 100 ms. The peak bucket holds
    // 100 of 1000000 and adds no wait.
    EXPECT_EQ(TimeInterval(0, 100000000), slow.calculateTimeToSubmit(start));
}

TEST(RateLimiterTest, NewLimitsKeepTheUnitsInTheBuckets)
{
    const TimeInterval start(7);
    kuqs_RateLimiter   limiter(10, TimeInterval(1), 10, TimeInterval(1), start);
    limiter.submit(10);
    EXPECT_TRUE(limiter.wouldExceedBandwidth(start));
    // Both capacities were 10 and full. They become 20 and 30 with 10 units still inside, so there
    // is room at the same instant, without any draining.
    limiter.setRateLimits(20, TimeInterval(1), 30, TimeInterval(1));
    EXPECT_EQ(20u, limiter.sustainedRateLimit());
    EXPECT_EQ(30u, limiter.peakRateLimit());
    EXPECT_FALSE(limiter.wouldExceedBandwidth(start));
    limiter.submit(10);
    // 20 units fill the sustained bucket but not the peak one, so one full bucket is enough to
    // refuse.
    EXPECT_TRUE(limiter.wouldExceedBandwidth(start));
}

}  // namespace
