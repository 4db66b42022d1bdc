#include <kyrs_systemtime.h>

#include <kyrs_assert.h>

namespace kyrs {
namespace {

constexpr std::int64_t k_TICKS_PER_SECOND = 10000000;  // 100-ns ticks
constexpr std::int64_t k_NANOSECONDS_PER_TICK = 100;

}  // close unnamed namespace

TimeInterval SystemTime::now(SystemClockType::Enum clockType)
{
    switch (clockType) {
      case SystemClockType::e_REALTIME:  return nowRealtimeClock();
      case SystemClockType::e_MONOTONIC: return nowMonotonicClock();
    }
    KYRS_ASSERT("Invalid clockType parameter value" && 0);
    return TimeInterval();
}

TimeInterval SystemTime::nowRealtimeClock()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);  // cannot fail for this clock

    // Work in 100-ns ticks since 1970, the resolution of the time layer.
    const std::int64_t ticks = std::int64_t(now.tv_sec) * k_TICKS_PER_SECOND
                             + now.tv_nsec / k_NANOSECONDS_PER_TICK;
    return TimeInterval(ticks / k_TICKS_PER_SECOND,
                        ticks % k_TICKS_PER_SECOND * k_NANOSECONDS_PER_TICK);
}

TimeInterval SystemTime::nowMonotonicClock()
{
    // The counter ticks in nanoseconds (frequency 10^9), so its reading is
    // the interval itself: no scaling, no rounding.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock
    return TimeInterval(now.tv_sec, now.tv_nsec);
}

std::uint32_t SystemTime::waitMillisecondsUntil(const TimeInterval &deadline,
                                                SystemClockType::Enum
                                                    clockType)
{
    const TimeInterval current = now(clockType);
    if (deadline <= current) {
        return 0;
    }
    return (deadline - current).totalMillisecondsClamped();
}

clockid_t SystemTime::posixClockId(SystemClockType::Enum clockType)
{
    switch (clockType) {
      case SystemClockType::e_REALTIME:  return CLOCK_REALTIME;
      case SystemClockType::e_MONOTONIC: return CLOCK_MONOTONIC;
    }
    KYRS_ASSERT(SystemClockType::isValid(clockType));
    return CLOCK_REALTIME;
}

}  // namespace kyrs
