/*
 * Checks the clock readings, the deadline conversion and the POSIX conversions against the live
 * system clocks. A reading is bracketed by two direct clock_gettime calls and compared as one
 * nanosecond count, which tests epoch and granularity without a fake clock. Deadline cases start
 * from a fresh reading and accept a range of results, since time passes before the wait is
 * computed. The invalid clock value is tried in a child process that reports through stderr and
 * its exit code.
 */
#include <kyrs_systemtime.h>

#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kyrs::SystemClockType;
using kyrs::SystemTime;
using kyrs::TimeInterval;

// Widens the seconds before multiplying, so the product is formed in 64 bits whatever the width of
// time_t. A signed 64-bit nanosecond count reaches about 292 years from the epoch, enough for
// present-day readings.
std::int64_t toNanoseconds(const timespec &time)
{
    return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::int64_t toNanoseconds(const TimeInterval &time)
{
    return time.seconds() * 1000000000 + time.nanoseconds();
}

timespec readPosixClock(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now;
}

// Reads `read` between two readings of the POSIX clock `clock` and checks
// that it lies between them; `resolution` is the reading's granularity.
template <class Read>
void expectOnPosixTimeline(clockid_t clock, Read read,
                           std::int64_t resolution, const char *what)
{
    const std::int64_t before = toNanoseconds(readPosixClock(clock));
    const TimeInterval value  = read();
    const std::int64_t after  = toNanoseconds(readPosixClock(clock));

    // The lower bound is rounded down to the resolution because the reading is truncated: with a
    // resolution of 100, a clock at 1234 and then 1250 gives 1200, which is below 1234 but not
    // below 1200. The upper bound needs no rounding, as truncation only lowers a reading.
    EXPECT_LE(before / resolution * resolution, toNanoseconds(value)) << what;
    EXPECT_LE(toNanoseconds(value), after) << what;
    EXPECT_EQ(0, value.nanoseconds() % resolution) << what;
    EXPECT_GE(value.nanoseconds(), 0) << what;  // both clocks are past 1970
    EXPECT_LT(value.nanoseconds(), 1000000000) << what;
}

TEST(SystemTimeTest, RealtimeClockIsUtcSince1970In100NanosecondSteps)
{
    expectOnPosixTimeline(CLOCK_REALTIME, &SystemTime::nowRealtimeClock, 100,
                          "nowRealtimeClock");
    expectOnPosixTimeline(
        CLOCK_REALTIME,
        [] { return SystemTime::now(SystemClockType::e_REALTIME); }, 100,
        "now(REALTIME)");
    // 2020-01-01: guards against a wrong epoch (1601 or the boot time).
    EXPECT_GT(SystemTime::nowRealtimeClock().seconds(), 1577836800);
}

TEST(SystemTimeTest, MonotonicClockIsTheMonotonicCounterInNanoseconds)
{
    expectOnPosixTimeline(CLOCK_MONOTONIC, &SystemTime::nowMonotonicClock, 1,
                          "nowMonotonicClock");
    expectOnPosixTimeline(
        CLOCK_MONOTONIC,
        [] { return SystemTime::now(SystemClockType::e_MONOTONIC); }, 1,
        "now(MONOTONIC)");

    TimeInterval previous = SystemTime::nowMonotonicClock();
    for (int i = 0; i < 1000; ++i) {
        const TimeInterval next = SystemTime::nowMonotonicClock();
        // Equal neighbours are allowed, since two quick calls may read the same nanosecond; ASSERT
        // stops at the first backward step.
        ASSERT_LE(previous, next) << "reading " << i;
        previous = next;
    }
}

// Runs as the body of a death test and never returns: the exit code says whether the result was
// the zero interval, while the violation text and the result go to stderr, the stream EXPECT_EXIT
// matches.
void readInvalidClock()
{
    const kyrs::ViolationRecorder  violations;
    const TimeInterval             result =
        SystemTime::now(static_cast<SystemClockType::Enum>(2));
    const std::vector<std::string> texts = violations.texts();
    std::fprintf(stderr, "violation: %s\nresult: %lld %d\n",
                 texts.empty() ? "" : texts.back().c_str(),
                 (long long)result.seconds(), result.nanoseconds());
    std::_Exit(result == TimeInterval() ? 0 : 1);
}

// In a child process: the violation count is process-wide.
TEST(SystemTimeDeathTest, InvalidClockTypeIsAContractViolationAndGivesZero)
{
#ifndef NDEBUG
    EXPECT_EXIT(readInvalidClock(), testing::ExitedWithCode(0),
                "violation: \"Invalid clockType parameter value\" && 0\n"
                "result: 0 0");
#else
    // With NDEBUG only the result is matched, so an empty violation text passes as well.
    EXPECT_EXIT(readInvalidClock(), testing::ExitedWithCode(0),
                "result: 0 0");
#endif
}

TEST(SystemTimeTest, WaitMillisecondsUntilConvertsADeadlineOfEachClock)
{
    constexpr std::int64_t k_DAY = 86400;
    // 49 days are 4,233,600,000 ms and still fit in 32 bits, while 50 days are 4,320,000,000 ms,
    // above 4,294,967,295, and clamp. Finite waits may come out up to 100 ms short, the allowance
    // for time spent between the two clock readings.
    const struct {
        const char   *name;
        std::int64_t  seconds;      // deadline = now + (seconds, nanos)
        std::int64_t  nanoseconds;
        std::uint32_t lowest;       // the clock moves between the readings
        std::uint32_t highest;
    } cases[] = {
        {"one second ago", -1, 0, 0, 0},
        {"now", 0, 0, 0, 0},
        {"under a millisecond ahead", 0, 300000, 0, 0},
        {"ten seconds ahead", 10, 0, 9900, 10000},
        {"ten and a half seconds ahead", 10, 500000000, 10400, 10500},
        {"49 days ahead", 49 * k_DAY, 0, 4233600000u - 100, 4233600000u},
        {"50 days ahead waits forever", 50 * k_DAY, 0, 0xFFFFFFFFu,
         0xFFFFFFFFu},
        {"2^32 seconds ahead", std::int64_t(1) << 32, 0, 0xFFFFFFFFu,
         0xFFFFFFFFu},
    };
    for (SystemClockType::Enum clock :
         {SystemClockType::e_REALTIME, SystemClockType::e_MONOTONIC}) {
        for (const auto &c : cases) {
            TimeInterval deadline = SystemTime::now(clock);
            deadline.addInterval(c.seconds, c.nanoseconds);
            const std::uint32_t wait =
                SystemTime::waitMillisecondsUntil(deadline, clock);
            EXPECT_LE(c.lowest, wait)
                << c.name << " on " << SystemClockType::name(clock);
            EXPECT_GE(c.highest, wait)
                << c.name << " on " << SystemClockType::name(clock);
        }
        EXPECT_EQ(0u, SystemTime::waitMillisecondsUntil(TimeInterval(), clock))
            << "the epoch on " << SystemClockType::name(clock);
    }
}

TEST(SystemTimeTest, PosixClockIdsAndTimespecs)
{
    EXPECT_EQ(CLOCK_REALTIME,
              SystemTime::posixClockId(SystemClockType::e_REALTIME));
    EXPECT_EQ(CLOCK_MONOTONIC,
              SystemTime::posixClockId(SystemClockType::e_MONOTONIC));

    // A timespec needs non-negative nanoseconds, so a negative fraction borrows a second: (-1,
    // -500000000) is -1.5 s and becomes -2 s plus 500000000 ns.
    const struct {
        TimeInterval value;
        long long    seconds;
        long         nanoseconds;
    } cases[] = {
        {TimeInterval(3, 5), 3, 5},
        {TimeInterval(0, 0), 0, 0},
        {TimeInterval(0, -1), -1, 999999999},
        {TimeInterval(-1, -500000000), -2, 500000000},
        {TimeInterval(-7, 0), -7, 0},
    };
    for (const auto &c : cases) {
        const timespec result = SystemTime::toTimespec(c.value);
        EXPECT_EQ(c.seconds, result.tv_sec) << c.value;
        EXPECT_EQ(c.nanoseconds, result.tv_nsec) << c.value;
    }
}

}  // close unnamed namespace
