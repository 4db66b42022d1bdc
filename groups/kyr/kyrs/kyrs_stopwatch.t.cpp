/*
 * Checks the stopwatch against real clocks by spinning for known amounts of wall or CPU time.
 * Lower bounds come from the length of the spin, and some upper bounds from timer readings taken
 * just outside the measured span. Exact comparisons are kept for stopped stopwatches and for
 * zeros, since a running reading changes between calls.
 */
#include <kyrs_stopwatch.h>

#include <kyrs_highresolutiontimer.h>
#include <kyrs_processtimes.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using kyrs::HighResolutionTimer;
using kyrs::ProcessTimes;
using kyrs::Stopwatch;

constexpr std::int64_t k_MILLISECOND = 1000000;  // ns

// Spins until the wall clock has advanced by `nanoseconds`.
void spinWall(std::int64_t nanoseconds)
{
    const std::int64_t start = HighResolutionTimer::nanoseconds();
    while (HighResolutionTimer::nanoseconds() - start < nanoseconds) {
    }
}

// Spins until the process has used `nanoseconds` more user CPU time.
void spinCpu(std::int64_t nanoseconds)
{
    // Waits on CPU time and not on the wall clock, which also advances while the process is not
    // scheduled.
    const std::int64_t start = ProcessTimes::user();
    // Volatile keeps the compiler from removing the loop that burns the time.
    volatile std::uint64_t sink = 0;
    while (ProcessTimes::user() - start < nanoseconds) {
        // The additions between queries supply user time; the queries themselves also spend time
        // in the kernel.
        for (int i = 0; i < 10000; ++i) {
            sink = sink + i;
        }
    }
}

TEST(StopwatchTest, NewStopwatchIsStoppedAndEmpty)
{
    const Stopwatch stopwatch;
    EXPECT_FALSE(stopwatch.isRunning());
    EXPECT_EQ(0.0, stopwatch.elapsedTime());
    // -1 cannot be a correct result here, so a value left unwritten would fail the checks.
    double system = -1, user = -1, wall = -1;
    stopwatch.accumulatedTimes(&system, &user, &wall);
    EXPECT_EQ(0.0, system);
    EXPECT_EQ(0.0, user);
    EXPECT_EQ(0.0, wall);
    stopwatch.accumulatedTimes(nullptr, nullptr, nullptr);  // allowed
}

TEST(StopwatchTest, StoppedReadingIsStableAndRunningReadingGrows)
{
    Stopwatch          stopwatch;
    // `before` and `after` enclose the whole span, which gives the upper bound for the stopped
    // reading.
    const std::int64_t before = HighResolutionTimer::nanoseconds();
    stopwatch.start();
    EXPECT_TRUE(stopwatch.isRunning());
    spinWall(2 * k_MILLISECOND);
    const double running1 = stopwatch.elapsedTime();
    spinWall(k_MILLISECOND);
    const double running2 = stopwatch.elapsedTime();
    EXPECT_GE(running1, 0.002);
    EXPECT_GE(running2, running1 + 0.001);

    stopwatch.stop();
    const std::int64_t after = HighResolutionTimer::nanoseconds();
    EXPECT_FALSE(stopwatch.isRunning());
    const double stopped = stopwatch.elapsedTime();
    EXPECT_GE(stopped, running2);
    EXPECT_LE(stopped, double(after - before) / 1e9);
    spinWall(k_MILLISECOND);
    // Exact equality holds because a stopped reading converts the same stored integer each time.
    EXPECT_EQ(stopped, stopwatch.elapsedTime());
    EXPECT_EQ(stopped, stopwatch.elapsedTime());

    stopwatch.stop();  // stopping again changes nothing
    EXPECT_EQ(stopped, stopwatch.elapsedTime());
}

TEST(StopwatchTest, SpansAccumulateAndStartWhileRunningIsIgnored)
{
    Stopwatch stopwatch;
    stopwatch.start();
    spinWall(2 * k_MILLISECOND);
    stopwatch.stop();
    const double first = stopwatch.elapsedTime();
    EXPECT_GE(first, 0.002);

    spinWall(5 * k_MILLISECOND);  // between spans: not measured
    // Read after the 5 ms gap, so the upper bound below would fail if the gap were counted.
    const std::int64_t before = HighResolutionTimer::nanoseconds();
    stopwatch.start();
    spinWall(k_MILLISECOND);
    stopwatch.start();  // ignored: must not restart the span
    spinWall(2 * k_MILLISECOND);
    stopwatch.stop();
    const std::int64_t after = HighResolutionTimer::nanoseconds();
    const double       second = stopwatch.elapsedTime() - first;

    EXPECT_GE(second, 0.003);  // a restarted span would be about 0.002
    EXPECT_LE(second, double(after - before) / 1e9);  // the gap is not in it
}

TEST(StopwatchTest, ResetClearsAndStops)
{
    Stopwatch stopwatch;
    stopwatch.start(true);
    spinCpu(2 * k_MILLISECOND);
    stopwatch.stop();
    // Gives reset both cases at once: totals from a finished span and a second span still running.
    stopwatch.start(true);
    stopwatch.reset();

    EXPECT_FALSE(stopwatch.isRunning());
    EXPECT_EQ(0.0, stopwatch.elapsedTime());
    double system = -1, user = -1, wall = -1;
    stopwatch.accumulatedTimes(&system, &user, &wall);
    EXPECT_EQ(0.0, system);
    EXPECT_EQ(0.0, user);
    EXPECT_EQ(0.0, wall);

    stopwatch.start();  // usable again
    spinWall(k_MILLISECOND);
    stopwatch.stop();
    EXPECT_GE(stopwatch.elapsedTime(), 0.001);
}

TEST(StopwatchTest, CpuTimesAreCollectedOnlyWhenAsked)
{
    // Both stopwatches cover the same spin, so only the flag accounts for the difference in their
    // CPU times.
    Stopwatch withCpu;
    Stopwatch withoutCpu;
    withCpu.start(true);
    withoutCpu.start(false);
    spinCpu(20 * k_MILLISECOND);

    double runningUser = 0;
    withCpu.accumulatedTimes(nullptr, &runningUser, nullptr);
    // The spin uses 20 ms of user time; the bound leaves 1 ms of slack.
    EXPECT_GE(runningUser, 0.019);

    withCpu.stop();
    withoutCpu.stop();

    double system = -1, user = -1, wall = -1;
    withCpu.accumulatedTimes(&system, &user, &wall);
    EXPECT_GE(user, 0.019);
    EXPECT_GE(system, 0.0);
    // One thread cannot use more CPU than wall time (allow the clocks'
    // granularity).
    EXPECT_LE(user + system, wall + 0.002);
    EXPECT_EQ(wall, withCpu.elapsedTime());

    // Overwrites the values of the other stopwatch, so the zeros below are fresh results.
    withoutCpu.accumulatedTimes(&system, &user, &wall);
    EXPECT_EQ(0.0, system);
    EXPECT_EQ(0.0, user);
    // The wall time is measured without the flag too, and one thread needs at least 20 ms of it to
    // use 20 ms of CPU.
    EXPECT_GE(wall, 0.019);
}

}  // close unnamed namespace

namespace {

TEST(StopwatchTest, SingleReadersFollowTheCollectFlag)
{
    Stopwatch stopwatch;
    // The flag starts clear, so the CPU readers return 0 before any span.
    EXPECT_EQ(0.0, stopwatch.accumulatedSystemTime());
    EXPECT_EQ(0.0, stopwatch.accumulatedUserTime());
    EXPECT_EQ(0.0, stopwatch.accumulatedWallTime());

    stopwatch.start(true);
    spinCpu(5 * k_MILLISECOND);
    EXPECT_GT(stopwatch.accumulatedUserTime(), 0.0) << "the running span";
    stopwatch.stop();
    const double user = stopwatch.accumulatedUserTime();
    EXPECT_GE(user, 0.004);
    EXPECT_EQ(user, stopwatch.accumulatedUserTime());
    EXPECT_GE(stopwatch.accumulatedSystemTime(), 0.0);
    EXPECT_EQ(stopwatch.elapsedTime(), stopwatch.accumulatedWallTime());

    // A span without CPU times clears the flag: the CPU readers give 0 even
    // though CPU time was accumulated before.
    stopwatch.start(false);
    // CPU time is really spent here, so the zeros that follow come from the flag and not from an
    // idle process.
    spinCpu(2 * k_MILLISECOND);
    EXPECT_EQ(0.0, stopwatch.accumulatedUserTime());
    EXPECT_EQ(0.0, stopwatch.accumulatedSystemTime());
    stopwatch.stop();
    // Stopping does not change the flag, so the CPU readers stay at 0 until a span starts with
    // collection on.
    EXPECT_EQ(0.0, stopwatch.accumulatedUserTime());
    // The wall total covers both spans, whatever their flags.
    EXPECT_GT(stopwatch.accumulatedWallTime(), 0.0);
}

}  // namespace
