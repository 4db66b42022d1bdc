#include <sqeu_limiter.h>

#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kyrs::TimeInterval;

std::vector<std::string> g_violations;

void recordViolation(const char *text, const char *, int)
{
    g_violations.push_back(text);
}

TEST(LimiterTest, BucketsStartEmptyAndCountReservationsAgainstCapacity)
{
    const TimeInterval t0(100, 0);
    sqeu::Limiter      limiter(1000, 25600, 500, 12800, t0);
    EXPECT_EQ(1000u, limiter.messageBucket().drainRate());
    EXPECT_EQ(500u, limiter.messageBucket().capacity());
    EXPECT_EQ(25600u, limiter.byteBucket().drainRate());
    EXPECT_EQ(12800u, limiter.byteBucket().capacity());
    EXPECT_EQ(t0, limiter.messageBucket().lastUpdateTime());

    // Below both capacities: no wait.
    limiter.reserve(499, 100);
    EXPECT_EQ(TimeInterval(), limiter.timeToSubmit(t0));
    limiter.submit(499, 100);
    EXPECT_EQ(0u, limiter.messageBucket().unitsReserved());
    EXPECT_EQ(499u, limiter.messageBucket().unitsInBucket());
    EXPECT_EQ(100u, limiter.byteBucket().submittedUnits());

    // 500 messages held: one more than the capacity must drain, 1 ms.
    limiter.reserve(1, 100);
    EXPECT_EQ(TimeInterval(0, 1000000), limiter.timeToSubmit(t0));
    limiter.cancel(1, 100);
    EXPECT_EQ(0u, limiter.messageBucket().unitsReserved());
    EXPECT_EQ(TimeInterval(), limiter.timeToSubmit(t0));
}

TEST(LimiterTest, TheLaterOfTheTwoBucketsDecides)
{
    const TimeInterval t0(0, 0);
    sqeu::Limiter      limiter(1000, 1000, 10, 100, t0);
    // Messages: 10 held + 1 reserved at 1000/s -> 2 ms; bytes: 300 held +
    // 0 reserved over 100 at 1000/s -> 201 ms.
    limiter.reserve(10, 300);
    limiter.submit(10, 300);
    limiter.reserve(1, 0);
    EXPECT_EQ(TimeInterval(0, 201000000), limiter.timeToSubmit(t0));
    // Later on the bytes have drained and the messages too.
    EXPECT_EQ(TimeInterval(), limiter.timeToSubmit(TimeInterval(1, 0)));
}

TEST(LimiterTest, CancelNeverTakesReservationsBelowZero)
{
    sqeu::Limiter limiter(10, 10, 5, 5, TimeInterval());
    limiter.reserve(2, 3);
    limiter.cancel(7, 9);
    EXPECT_EQ(0u, limiter.messageBucket().unitsReserved());
    EXPECT_EQ(0u, limiter.byteBucket().unitsReserved());
    limiter.reserve(1, 1);
    EXPECT_EQ(1u, limiter.messageBucket().unitsReserved());
}

TEST(LimiterTest, ResetEmptiesBothBucketsWithTheNewLimits)
{
    sqeu::Limiter limiter(10, 10, 5, 5, TimeInterval());
    limiter.reserve(9, 9);
    limiter.submit(6, 6);
    ASSERT_NE(TimeInterval(), limiter.timeToSubmit(TimeInterval()));

    const TimeInterval t1(50, 0);
    limiter.reset(5500, 1000000, 550, 100000, t1);
    for (const kuqs_LeakyBucket &b :
         {limiter.messageBucket(), limiter.byteBucket()}) {
        EXPECT_EQ(0u, b.unitsReserved());
        EXPECT_EQ(0u, b.unitsInBucket());
        EXPECT_EQ(0u, b.submittedUnits());
        EXPECT_EQ(t1, b.lastUpdateTime());
        EXPECT_EQ(t1, b.statisticsCollectionStartTime());
    }
    EXPECT_EQ(5500u, limiter.messageBucket().drainRate());
    EXPECT_EQ(550u, limiter.messageBucket().capacity());
    EXPECT_EQ(1000000u, limiter.byteBucket().drainRate());
    EXPECT_EQ(100000u, limiter.byteBucket().capacity());
    EXPECT_EQ(TimeInterval(), limiter.timeToSubmit(t1));
}

TEST(LimiterTest, AbsentOrTinyRatesNeverTripTheBucketContracts)
{
    g_violations.clear();
    const kyrs::Assert::ViolationHandler previous =
        kyrs::Assert::setViolationHandler(&recordViolation);

    struct Case {
        std::int64_t messageRate, byteRate, messageCap, byteCap;
        bool         limitsMessages, limitsBytes;
        std::uint64_t messageCapacity, byteCapacity;
    };
    const Case cases[] = {
        // The broker's "no rate": -1 for both, a window of -0.1 s.
        {-1, -1, 0, 0, false, false, 1, 1},
        {0, 0, 0, 0, false, false, 1, 1},
        // Positive rates whose window holds no whole unit: capacity 1.
        {3, 7, 0, 0, true, true, 1, 1},
        {3, -1, 1, 0, true, false, 1, 1},
        {-5, 2000, -1, 1000, false, true, 1, 1000},
    };
    const TimeInterval t0(1, 0);
    for (const Case &c : cases) {
        sqeu::Limiter limiter(c.messageRate, c.byteRate, c.messageCap,
                              c.byteCap, t0);
        EXPECT_EQ(c.limitsMessages, limiter.limitsMessages());
        EXPECT_EQ(c.limitsBytes, limiter.limitsBytes());
        EXPECT_EQ(c.messageCapacity, limiter.messageBucket().capacity());
        EXPECT_EQ(c.byteCapacity, limiter.byteBucket().capacity());
        EXPECT_GT(limiter.messageBucket().drainRate(), 0u);

        // A bucket that does not limit never delays, however much is
        // poured in; a limiting one delays once full.
        limiter.reserve(1000, 1000000);
        limiter.submit(1000, 1000000);
        limiter.reserve(1, 1);
        const bool delays = limiter.timeToSubmit(t0) > TimeInterval();
        EXPECT_EQ(c.limitsMessages || c.limitsBytes, delays)
            << c.messageRate << " " << c.byteRate;

        limiter.reset(-1, -1, -1, -1, t0);
        limiter.reserve(1000, 1000);
        limiter.submit(1000, 1000);
        EXPECT_EQ(TimeInterval(), limiter.timeToSubmit(t0));
    }
    kyrs::Assert::setViolationHandler(previous);
    EXPECT_TRUE(g_violations.empty());
}

TEST(LimiterTest, AResetCanTurnLimitingOnAndOff)
{
    const TimeInterval t0(0, 0);
    sqeu::Limiter      limiter(-1, -1, -1, -1, t0);
    limiter.reset(1, 1, 1, 1, t0);
    EXPECT_TRUE(limiter.limitsMessages());
    limiter.reserve(2, 0);
    EXPECT_EQ(TimeInterval(2, 0), limiter.timeToSubmit(t0));
    limiter.reset(0, 0, 0, 0, t0);
    limiter.reserve(2, 0);
    EXPECT_EQ(TimeInterval(), limiter.timeToSubmit(t0));
}

}  // namespace
