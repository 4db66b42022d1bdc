#include <lazmoc_systemclock.h>

#include <kemt_currenttime.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

namespace {

// The current time pinned by the test.
kyrs::TimeInterval g_now;
kyrs::TimeInterval pinnedNow() { return g_now; }

class SystemClockTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        d_previous = kemt::CurrentTime::setCurrentTimeCallback(&pinnedNow);
    }
    void TearDown() override
    {
        kemt::CurrentTime::setCurrentTimeCallback(d_previous);
    }
    static void pin(std::int64_t seconds, int nanoseconds)
    {
        g_now = kyrs::TimeInterval(seconds, nanoseconds);
    }

  private:
    kemt::CurrentTime::CurrentTimeCallback d_previous = nullptr;
};

TEST_F(SystemClockTest, SecondsAndMillisecondsOfThePinnedTime)
{
    pin(1, 234567891);  // 1970-01-01T00:00:01.234567891
    lazmoc::SystemClock clock;
    std::int64_t        milliseconds = 0;
    EXPECT_EQ(0, clock.nowAsEpochMilliseconds(&milliseconds));
    EXPECT_EQ(1234, milliseconds);

    int seconds = -1, millis = -1, third = -1;
    EXPECT_EQ(0, clock.nowAsEpochSeconds(&seconds, &millis));
    EXPECT_EQ(1, seconds);
    EXPECT_EQ(234, millis);
    seconds = millis = -1;
    EXPECT_EQ(0, clock.nowAsSecondsAndMilliseconds(&seconds, &millis, &third));
    EXPECT_EQ(1, seconds);
    EXPECT_EQ(234, millis);
    EXPECT_EQ(0, third);
}

TEST_F(SystemClockTest, IntervalDropsBelowTheMillisecond)
{
    pin(3 * 86400 + 5, 678999999);
    lazmoc::SystemClock    clock;
    kemt::DatetimeInterval interval;
    EXPECT_EQ(0, clock.nowAsDatetimeInterval(&interval));
    EXPECT_EQ(3, interval.days());
    EXPECT_EQ(5678000, interval.microseconds());
}

TEST_F(SystemClockTest, DatetimeIsTheEpochPlusNow)
{
    pin(1577836800 + 3661, 5000000);  // 2020-01-01T01:01:01.005
    lazmoc::SystemClock clock;
    kemt::Datetime      now;
    EXPECT_EQ(0, clock.nowAsDatetime(&now));
    EXPECT_EQ(kemt::Datetime(2020, 1, 1, 1, 1, 1, 5), now);
}

TEST_F(SystemClockTest, SecondsGoThroughTheOverridableMilliseconds)
{
    // A derived clock whose milliseconds fail or are fixed: the seconds
    // forms follow it.
    struct FixedClock : lazmoc::SystemClock {
        int          status = 0;
        std::int64_t value  = 0;
        int nowAsEpochMilliseconds(std::int64_t *result) override
        {
            *result = value;
            return status;
        }
    } clock;
    clock.value = 987654321;
    int seconds = 0, millis = 0, third = 9;
    EXPECT_EQ(0, clock.nowAsEpochSeconds(&seconds, &millis));
    EXPECT_EQ(987654, seconds);
    EXPECT_EQ(321, millis);

    clock.status = 7;
    seconds = millis = -1;
    EXPECT_EQ(7, clock.nowAsEpochSeconds(&seconds, &millis));
    EXPECT_EQ(-1, seconds);
    EXPECT_EQ(0, clock.nowAsSecondsAndMilliseconds(&seconds, &millis, &third));
    EXPECT_EQ(0, third);
    EXPECT_EQ(-1, seconds);
}

}  // namespace
