/*
 * Checks the scaling arithmetic on calibrations built by hand, then the process-wide timer against
 * direct reads of CLOCK_MONOTONIC. The arithmetic tests compare with 128-bit results and read no
 * clock. The live tests place timer readings between two other readings, so order alone decides
 * the result and scheduling delays do no harm. They share the single calibration of their process,
 * so the race for the first call runs in a process of its own and reports through its exit code.
 */
#include <kyrs_highresolutiontimer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyrs::HighResolutionTimer;
using Calibration = kyrs::HighResolutionTimer::Calibration;

// Has the same clock and unit as the timer's raw ticks, so the two compare directly; values of
// `nanoseconds` have the start counter subtracted and compare only as spans.
std::int64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// floor(d * 10^9 / frequency), computed without overflow.
std::int64_t exactNanoseconds(std::int64_t d, std::int64_t frequency)
{
    // The product needs 128 bits: ten years at 2400000000 ticks a second is about 7.6e17 ticks, or
    // 7.6e26 once multiplied.
    const __int128 scaled = __int128(d) * 1000000000;
    __int128       result = scaled / frequency;
    // Integer division rounds toward zero, so a negative value with a remainder is one above its
    // floor. For d = -1 at 2400000000 the division gives 0 and the floor is -1.
    if (scaled % frequency != 0 && scaled < 0) {
        --result;
    }
    return std::int64_t(result);
}

TEST(HighResolutionTimerTest, CalibrationScalesTicksOfAnyFrequency)
{
    // 1000000000 takes the shortcut that returns the difference unscaled; the others go through
    // the split at 2^32. A frequency of 1 gives the largest quotient, 10^9 * 2^32, which still
    // fits in 63 bits.
    const std::int64_t frequencies[] = {
        1000000000,  // this system's counter
        10000000,    // 100-ns ticks
        3579545,     // a classic timer chip
        2400000000,  // a cycle counter
        1000000007,  // prime: every remainder is non-zero
        1,
    };
    constexpr std::int64_t k_TEN_YEARS = 10LL * 365 * 86400;
    for (std::int64_t frequency : frequencies) {
        // The values around 2^32 lie where the high half of the split changes from 0 to 1; the
        // last one makes the high half large, to show that its products do not overflow.
        const std::int64_t offsets[] = {
            0,
            1,
            999,
            (std::int64_t(1) << 32) - 1,
            std::int64_t(1) << 32,
            (std::int64_t(1) << 32) + 1,
            frequency,
            frequency * 86400 + 12345,
            frequency * k_TEN_YEARS + 987654321,
        };
        for (std::int64_t start : {std::int64_t(5000), std::int64_t(1) << 40}) {
            const Calibration c = Calibration::make(start, frequency);
            EXPECT_EQ(start, c.d_startCounter);
            EXPECT_EQ(frequency, c.d_frequency);
            EXPECT_EQ((1000000000LL << 32) / frequency, c.d_quotient);
            EXPECT_EQ((1000000000LL << 32) % frequency, c.d_remainder);

            // When the frequency divides, the remainder term is 0 and one rounded division is
            // left, so the result is exact. Otherwise two divisions round down separately and can
            // lose one nanosecond together: at 2400000000 with d = 2^32 + 1 the terms are
            // 1789569706 + 0 + 0, while the exact floor is 1789569707.
            const bool divides = (1000000000LL << 32) % frequency == 0;
            for (std::int64_t d : offsets) {
                const std::int64_t exact  = exactNanoseconds(d, frequency);
                const std::int64_t result = c.ticksToNanoseconds(start + d);
                if (divides) {
                    EXPECT_EQ(exact, result)
                        << "frequency " << frequency << " offset " << d;
                }
                else {
                    EXPECT_LE(exact - 1, result)
                        << "frequency " << frequency << " offset " << d;
                    EXPECT_GE(exact, result)
                        << "frequency " << frequency << " offset " << d;
                }
            }
            // Ticks before the start give negative nanoseconds.
            EXPECT_NEAR(double(exactNanoseconds(-frequency, frequency)),
                        double(c.ticksToNanoseconds(start - frequency)), 1.0)
                << "frequency " << frequency;
        }
    }
}

TEST(HighResolutionTimerTest, WithoutACounterTicksAreMilliseconds)
{
    const Calibration cases[] = {
        Calibration::make(0, 1000000000),  // no start counter
        Calibration::make(77, 0),          // no frequency: cannot scale
        Calibration::make(77, -5),
    };
    for (const Calibration &c : cases) {
        // A bad frequency also clears the start of 77, and a start of 0 is what selects the
        // millisecond branch.
        EXPECT_EQ(0, c.d_startCounter);
        EXPECT_EQ(0, c.d_quotient);
        EXPECT_EQ(0, c.d_remainder);
        EXPECT_EQ(1234000000, c.ticksToNanoseconds(1234));
        EXPECT_EQ(-5000000, c.ticksToNanoseconds(-5));
    }
}

TEST(HighResolutionTimerTest, RawTicksAreTheMonotonicCounterInNanoseconds)
{
    // Calibrating before the readings below ensures that the start counter is not later than
    // `ticks`.
    const Calibration c = HighResolutionTimer::calibration();
    EXPECT_NE(0, c.d_startCounter);
    EXPECT_EQ(1000000000, c.d_frequency);
    EXPECT_EQ(std::int64_t(1) << 32, c.d_quotient);
    EXPECT_EQ(0, c.d_remainder);

    const std::int64_t before = monotonicNanoseconds();
    const std::int64_t ticks  = HighResolutionTimer::rawTicks();
    const std::int64_t after  = monotonicNanoseconds();
    EXPECT_LE(before, ticks);
    EXPECT_LE(ticks, after);
    EXPECT_LE(c.d_startCounter, ticks);

    // Nanoseconds count from the calibration, exactly.
    EXPECT_EQ(ticks - c.d_startCounter,
              HighResolutionTimer::ticksToNanoseconds(ticks));

    // The one-step reading is the two-step one taken at its moment.
    for (int i = 0; i < 100; ++i) {
        // `nanoseconds` does its own subtraction instead of calling these two functions, so this
        // checks that both paths share one origin. Equal values are allowed, as neighbouring reads
        // can fall in the same nanosecond.
        const std::int64_t low = HighResolutionTimer::ticksToNanoseconds(
                                            HighResolutionTimer::rawTicks());
        const std::int64_t now  = HighResolutionTimer::nanoseconds();
        const std::int64_t high = HighResolutionTimer::ticksToNanoseconds(
                                            HighResolutionTimer::rawTicks());
        ASSERT_LE(low, now) << i;
        ASSERT_LE(now, high) << i;
    }
}

TEST(HighResolutionTimerTest, NanosecondsNeverDecreaseAndKeepRealTime)
{
    std::int64_t previous = HighResolutionTimer::nanoseconds();
    EXPECT_GE(previous, 0);
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t next = HighResolutionTimer::nanoseconds();
        ASSERT_LE(previous, next) << "reading " << i;
        previous = next;
    }

    // Over a 5 ms span the timer advances as the monotonic clock does.
    const std::int64_t timerStart = HighResolutionTimer::nanoseconds();
    // Read after `timerStart`, while the timer's end is read after the loop, so the timer's span
    // encloses the 5 ms and the lower bound needs no tolerance.
    const std::int64_t clockStart = monotonicNanoseconds();
    while (monotonicNanoseconds() - clockStart < 5000000) {
    }
    const std::int64_t timerSpan = HighResolutionTimer::nanoseconds()
                                 - timerStart;
    // Ends after the timer's span, so only the gap between the two start readings can make the
    // timer's span longer; the extra millisecond below allows for that gap.
    const std::int64_t clockSpan = monotonicNanoseconds() - clockStart;
    EXPECT_GE(timerSpan, 5000000);
    EXPECT_LE(timerSpan, clockSpan + 1000000);

    HighResolutionTimer::NanosecondsFunction source =
                                             &HighResolutionTimer::nanoseconds;
    EXPECT_LE(timerStart, source());
}

// Every thread that reaches the timer first must get the one calibration:
// two start counters would move the origin under readings already taken.
// Runs in a fresh process so that the calibration has not happened yet.
void calibrateFromManyThreadsAtOnce()
{
    constexpr int              k_THREADS = 8;
    std::atomic<int>           arrived(0);
    // Sized before the threads start and never resized; each thread writes only its own element,
    // and the joins make the values visible here, so no lock is needed.
    std::vector<std::int64_t>  starts(k_THREADS);
    std::vector<std::int64_t>  readings(k_THREADS);
    std::vector<std::thread>   threads;
    for (int i = 0; i < k_THREADS; ++i) {
        // `i` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            // A spinning gate: every thread is running when it opens, so
            // the first calls really meet.
            arrived.fetch_add(1);
            while (arrived.load() < k_THREADS) {
            }
            readings[i] = HighResolutionTimer::nanoseconds();
            starts[i]   = HighResolutionTimer::calibration().d_startCounter;
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Read after the joins, so no thread's reading may exceed it.
    const std::int64_t last = HighResolutionTimer::nanoseconds();
    bool               good = starts[0] != 0;
    for (int i = 0; i < k_THREADS; ++i) {
        good = good && starts[i] == starts[0] && readings[i] >= 0
            && readings[i] <= last;
    }
    // Ends the process at once with the verdict as its exit code, without running exit handlers or
    // static destructors.
    std::_Exit(good ? 0 : 1);
}

TEST(HighResolutionTimerDeathTest, ConcurrentFirstCallsShareOneCalibration)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // This style starts the test program anew for the child, so its calibration state is still
    // `e_NEEDED`; a plain fork would inherit a calibration already made here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(calibrateFromManyThreadsAtOnce(), testing::ExitedWithCode(0),
                "");
    // The flag is global to the process, so the earlier style is put back for other death tests.
    GTEST_FLAG_SET(death_test_style, style);
}

}  // close unnamed namespace
