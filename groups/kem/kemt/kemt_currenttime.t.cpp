/*
 * Replaces the process-wide clock and local-offset callbacks with functions that return preset
 * values, so that the expected datetimes are exact. The fixture installs both before each of its
 * tests and puts the earlier ones back afterwards. The two tests without the fixture rely on that,
 * since they expect to find the realtime clock installed.
 */
#include <kemt_currenttime.h>

#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_epochutil.h>
#include <kemt_localtimeoffset.h>

#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

namespace {

using kemt::CurrentTime;
using kemt::Datetime;
using kemt::DatetimeTz;
using kemt::LocalTimeOffset;

// The clock callback is a plain function pointer and can capture nothing, so the fakes take their
// results from these variables.
kyrs::TimeInterval s_now;
kyrs::TimeInterval s_offset;
Datetime           s_askedFor;

kyrs::TimeInterval fixedNow() { return s_now; }

kyrs::TimeInterval fixedOffset(const Datetime &utc)
{
    // Kept so that a test can check which datetime the offset was looked up for.
    s_askedFor = utc;
    return s_offset;
}

// Installs the fixed clock and offset for the test and restores the
// callbacks afterwards.
class CurrentTimeTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // What each setter returns is kept for TearDown to reinstall.
        d_clock  = CurrentTime::setCurrentTimeCallback(&fixedNow);
        d_offset = LocalTimeOffset::setLocalTimeOffsetCallback(&fixedOffset);
    }

    void TearDown() override
    {
        CurrentTime::setCurrentTimeCallback(d_clock);
        LocalTimeOffset::setLocalTimeOffsetCallback(d_offset);
    }

  private:
    CurrentTime::CurrentTimeCallback         d_clock;
    LocalTimeOffset::LocalTimeOffsetCallback d_offset;
};

TEST_F(CurrentTimeTest, UtcReadsTheCallbackToTheMicrosecond)
{
    s_now = kyrs::TimeInterval(1234567890, 123456789);
    EXPECT_EQ(s_now, CurrentTime::now());
    // Of the 123456789 nanoseconds, 123 milliseconds and 456 microseconds remain; the last 789
    // nanoseconds are dropped.
    EXPECT_EQ(Datetime(2009, 2, 13, 23, 31, 30, 123, 456), CurrentTime::utc());
}

TEST_F(CurrentTimeTest, LocalAddsTheWholeSecondsOfTheOffset)
{
    s_now    = kyrs::TimeInterval(1234567890, 0);
    s_offset = kyrs::TimeInterval(3600, 999999999);   // nanoseconds ignored
    EXPECT_EQ(Datetime(2009, 2, 14, 0, 31, 30), CurrentTime::local());
    // The lookup receives the UTC datetime, not the shifted one.
    EXPECT_EQ(Datetime(2009, 2, 13, 23, 31, 30), s_askedFor);

    s_offset = kyrs::TimeInterval(-5 * 3600 - 1800, 0);
    EXPECT_EQ(Datetime(2009, 2, 13, 18, 1, 30), CurrentTime::local());
}

TEST_F(CurrentTimeTest, AsDatetimeTzTruncatesTheOffsetToMinutes)
{
    s_now = kyrs::TimeInterval(1234567890, 0);
    // The datetime moves by the full seconds while the stored offset is cut toward zero: -90
    // seconds moves it back 90 seconds but is recorded as -1 minute, and -30 as 0.
    struct { std::int64_t offsetSeconds; Datetime local; int minutes; }
        cases[] = {
        {0, Datetime(2009, 2, 13, 23, 31, 30), 0},
        {19800, Datetime(2009, 2, 14, 5, 1, 30), 330},
        {-90, Datetime(2009, 2, 13, 23, 30, 0), -1},
        {-30, Datetime(2009, 2, 13, 23, 31, 0), 0},
    };
    for (const auto &c : cases) {
        s_offset = kyrs::TimeInterval(c.offsetSeconds, 0);
        EXPECT_EQ(DatetimeTz(c.local, c.minutes), CurrentTime::asDatetimeTz())
            << c.offsetSeconds;
    }
}

TEST(CurrentTimeRealClockTest, DefaultCallbackIsTheRealtimeClock)
{
    EXPECT_EQ(&kyrs::SystemTime::nowRealtimeClock,
              CurrentTime::currentTimeCallback());
    // Readings on both sides bound the one under test; equality is allowed because they may fall
    // within the same microsecond.
    const kyrs::TimeInterval before = kyrs::SystemTime::nowRealtimeClock();
    const Datetime           utc    = CurrentTime::utc();
    const kyrs::TimeInterval after  = kyrs::SystemTime::nowRealtimeClock();
    EXPECT_LE(kemt::EpochUtil::convertFromTimeInterval(before), utc);
    EXPECT_LE(utc, kemt::EpochUtil::convertFromTimeInterval(after));
}

TEST(CurrentTimeRealClockTest, NullRestoresTheDefault)
{
    const auto previous = CurrentTime::setCurrentTimeCallback(&fixedNow);
    EXPECT_EQ(&kyrs::SystemTime::nowRealtimeClock, previous);
    // The call returns the callback it replaces, and the null itself is not stored. This also
    // leaves the default clock in place for later tests.
    EXPECT_EQ(&fixedNow, CurrentTime::setCurrentTimeCallback(nullptr));
    EXPECT_EQ(&kyrs::SystemTime::nowRealtimeClock,
              CurrentTime::currentTimeCallback());
}

}  // namespace
