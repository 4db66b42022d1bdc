#include <kyrs_highresolutiontimer.h>

#include <atomic>
#include <sched.h>
#include <time.h>

namespace kyrs {
namespace {

constexpr std::int64_t k_NANOSECONDS_PER_SECOND = 1000000000;
constexpr std::int64_t k_SCALED_SECOND = k_NANOSECONDS_PER_SECOND << 32;

// The monotonic counter ticks in nanoseconds.
constexpr std::int64_t k_COUNTER_FREQUENCY = k_NANOSECONDS_PER_SECOND;

enum CalibrationState { e_DONE = 0, e_NEEDED = 1, e_RUNNING = 2 };

// Written once by the thread that calibrates, before it publishes `e_DONE`
// with release order; read only after `e_DONE` was seen with acquire order.
constinit std::atomic<int>               s_state{e_NEEDED};
constinit HighResolutionTimer::Calibration s_calibration{0, 0, 0, 0};

// Reads the counter; returns 0 (no counter) when it cannot be read.
std::int64_t readCounter() noexcept
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    return std::int64_t(now.tv_sec) * k_COUNTER_FREQUENCY + now.tv_nsec;
}

// The fallback tick source: the realtime clock in milliseconds.
std::int64_t timeOfDayMilliseconds() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // close unnamed namespace

HighResolutionTimer::Calibration
HighResolutionTimer::Calibration::make(std::int64_t startCounter,
                                       std::int64_t frequency) noexcept
{
    if (startCounter == 0 || frequency < 1) {
        // A counter without a usable frequency cannot be scaled: fall back
        // to milliseconds rather than divide by zero.
        return Calibration{frequency < 1 ? 0 : startCounter,
                           frequency < 1 ? 0 : frequency, 0, 0};
    }
    return Calibration{startCounter, frequency, k_SCALED_SECOND / frequency,
                       k_SCALED_SECOND % frequency};
}

std::int64_t HighResolutionTimer::Calibration::ticksToNanoseconds(
                                              std::int64_t ticks) const noexcept
{
    if (d_startCounter == 0 || d_frequency == 0) {
        return ticks * 1000000;
    }
    const std::int64_t d = ticks - d_startCounter;
    if (d_frequency == k_NANOSECONDS_PER_SECOND) {
        return d;  // the general form below gives the same, more slowly
    }
    const std::int64_t high = d >> 32;  // floor: d == high * 2^32 + low
    const std::int64_t low = d & 0xFFFFFFFF;
    return high * d_quotient + high * d_remainder / d_frequency
         + low * k_NANOSECONDS_PER_SECOND / d_frequency;
}

void HighResolutionTimer::calibrate() noexcept
{
    if (s_state.load(std::memory_order_acquire) == e_DONE) {
        return;
    }
    int expected = e_NEEDED;
    if (s_state.compare_exchange_strong(expected, e_RUNNING,
                                        std::memory_order_acquire)) {
        s_calibration = Calibration::make(readCounter(), k_COUNTER_FREQUENCY);
        s_state.store(e_DONE, std::memory_order_release);
        return;
    }
    // Another thread is calibrating: a start counter of its own would move
    // the origin under readings already taken, so wait for its result.
    while (s_state.load(std::memory_order_acquire) != e_DONE) {
        sched_yield();
    }
}

std::int64_t HighResolutionTimer::rawTicks() noexcept
{
    calibrate();
    return s_calibration.d_startCounter != 0 ? readCounter()
                                             : timeOfDayMilliseconds();
}

std::int64_t HighResolutionTimer::ticksToNanoseconds(
                                                std::int64_t rawTicks) noexcept
{
    calibrate();
    return s_calibration.ticksToNanoseconds(rawTicks);
}

std::int64_t HighResolutionTimer::nanoseconds() noexcept
{
    // `ticksToNanoseconds(rawTicks())` with one calibration check and, for
    // the monotonic clock's own nanoseconds, only the start subtracted.
    calibrate();
    const HighResolutionTimer::Calibration &c = s_calibration;
    if (c.d_startCounter == 0) {
        return c.ticksToNanoseconds(timeOfDayMilliseconds());
    }
    const std::int64_t ticks = readCounter();
    return c.d_frequency == k_NANOSECONDS_PER_SECOND ? ticks - c.d_startCounter
                                                     : c.ticksToNanoseconds(ticks);
}

HighResolutionTimer::Calibration HighResolutionTimer::calibration() noexcept
{
    calibrate();
    return s_calibration;
}

}  // namespace kyrs
