/*
 * Checks the offsets from UTC that the C library's zone rules give, and the process-wide callback
 * through which they are read. Tests that depend on a zone set TZ first and then compare offsets
 * at fixed UTC instants. TZ and the callback are both shared by the whole process, so the fixture
 * puts TZ back after each test, and the test that swaps the callback reinstalls the previous one
 * itself.
 */
#include <kemt_localtimeoffset.h>

#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using kemt::Datetime;
using kemt::DatetimeInterval;
using kemt::LocalTimeOffset;

// Runs each test in the zone it names and restores the process's TZ.
class LocalTimeOffsetTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The value is copied because later setenv calls can invalidate the pointer that getenv
        // returns. An unset TZ leaves `d_saved` empty, which differs from a TZ set to an empty
        // string.
        if (const char *tz = std::getenv("TZ")) {
            d_saved = tz;
        }
    }

    void TearDown() override
    {
        if (d_saved) {
            setenv("TZ", d_saved->c_str(), 1);
        }
        else {
            unsetenv("TZ");
        }
        tzset();
    }

    static void useZone(const char *zone)
    {
        setenv("TZ", zone, 1);
        // localtime_r need not reread TZ by itself, so tzset must follow each change.
        tzset();
    }

    static std::int64_t offsetSeconds(const Datetime &utc)
    {
        const kyrs::TimeInterval offset =
            LocalTimeOffset::defaultLocalTimeOffset(utc);
        // The default callback yields whole seconds, so each use of this helper also checks that
        // no nanoseconds appear.
        EXPECT_EQ(0, offset.nanoseconds());
        return offset.seconds();
    }

  private:
    std::optional<std::string> d_saved;
};

TEST_F(LocalTimeOffsetTest, FollowsTheZoneRules)
{
    useZone("America/New_York");
    EXPECT_EQ(-5 * 3600, offsetSeconds(Datetime(2020, 1, 15, 12, 0)));
    EXPECT_EQ(-4 * 3600, offsetSeconds(Datetime(2020, 7, 15, 12, 0)));
    // Daylight saving time began at 2020-03-08 07:00:00 UTC.
    EXPECT_EQ(-5 * 3600, offsetSeconds(Datetime(2020, 3, 8, 6, 59, 59)));
    EXPECT_EQ(-4 * 3600, offsetSeconds(Datetime(2020, 3, 8, 7, 0, 0)));
    EXPECT_EQ(-5 * 3600, offsetSeconds(Datetime(1970, 1, 1, 0, 0)));
    // This is second 2147483647 since 1970, the last that a signed 32-bit count can hold.
    EXPECT_EQ(-5 * 3600, offsetSeconds(Datetime(2038, 1, 19, 3, 14, 7)));

    useZone("Asia/Kolkata");
    EXPECT_EQ(5 * 3600 + 1800, offsetSeconds(Datetime(2020, 1, 15, 12, 0)));

    useZone("UTC");
    EXPECT_EQ(0, offsetSeconds(Datetime(2020, 1, 15, 12, 0)));

    useZone("Pacific/Kiritimati");
    EXPECT_EQ(14 * 3600, offsetSeconds(Datetime(2020, 1, 15, 12, 0)));
}

TEST_F(LocalTimeOffsetTest, ServesInstantsOutsideTheThirtyTwoBitRange)
{
    useZone("America/New_York");
    // Instants before 1970 have negative second counts.
    EXPECT_EQ(-5 * 3600, offsetSeconds(Datetime(1960, 1, 15, 12, 0)));
    EXPECT_EQ(-4 * 3600, offsetSeconds(Datetime(2100, 7, 15, 12, 0)));
    EXPECT_EQ(-5 * 3600, offsetSeconds(Datetime(9999, 12, 31, 12, 0)));
    // New York is behind UTC, so the local time here falls before year 1.
    offsetSeconds(Datetime(1, 1, 1, 0, 0));  // any value, but no failure
}

TEST_F(LocalTimeOffsetTest, SecondsFormAndInstalledCallback)
{
    useZone("Europe/Berlin");
    const Datetime summer(2021, 6, 1, 12, 0);
    EXPECT_EQ(7200, LocalTimeOffset::localTimeOffsetSeconds(summer));
    // This holds only while every test that replaces the callback restores it.
    EXPECT_EQ(&LocalTimeOffset::defaultLocalTimeOffset,
              LocalTimeOffset::localTimeOffsetCallback());
    EXPECT_EQ(kyrs::TimeInterval(7200, 0),
              LocalTimeOffset::localTimeOffset(summer));

    DatetimeInterval expected;
    expected.setTotalSeconds(7200);
    EXPECT_EQ(expected, LocalTimeOffset::localTimeOffsetInterval(summer));
}

kyrs::TimeInterval fractionalOffset(const Datetime &)
{
    return kyrs::TimeInterval(-3600, -2500000);  // -1 h - 2.5 ms
}

TEST_F(LocalTimeOffsetTest, IntervalKeepsMillisecondsOfTheCallback)
{
    const auto previous =
        LocalTimeOffset::setLocalTimeOffsetCallback(&fractionalOffset);
    DatetimeInterval expected;
    // -3600 * 1000 + -2500000 / 1000000 is -3600000 - 2, as integer division drops the half
    // millisecond towards zero.
    expected.setTotalMilliseconds(-3600002);
    EXPECT_EQ(expected, LocalTimeOffset::localTimeOffsetInterval(
                            Datetime(2020, 1, 1, 0, 0)));
    // One call both restores the callback and confirms which one was installed. The EXPECT checks
    // above do not end the test, so a mismatch there still reaches this line.
    EXPECT_EQ(&fractionalOffset,
              LocalTimeOffset::setLocalTimeOffsetCallback(previous));
    EXPECT_EQ(previous, LocalTimeOffset::localTimeOffsetCallback());
}

}  // namespace
