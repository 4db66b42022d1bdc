#include <kyrs_timeinterval.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace kyrs {

void TimeInterval::setFromSeconds(double seconds) noexcept
{
    // 2^63 is exact in a double; every double below it in magnitude
    // truncates to a representable int64.  Such large values have no
    // fraction, so the carry below cannot overflow.
    constexpr double k_LIMIT = 9223372036854775808.0;
    if (std::isnan(seconds)) {
        *this = TimeInterval();
        return;
    }
    if (seconds >= k_LIMIT) {
        d_seconds     = std::numeric_limits<std::int64_t>::max();
        d_nanoseconds = int(k_NANOSECONDS_PER_SECOND - 1);
        return;
    }
    if (seconds < -k_LIMIT) {
        d_seconds     = std::numeric_limits<std::int64_t>::min();
        d_nanoseconds = -int(k_NANOSECONDS_PER_SECOND - 1);
        return;
    }

    const double whole    = std::trunc(seconds);
    const double fraction = seconds - whole;  // exact, same sign as seconds
    std::int64_t wholeSeconds = static_cast<std::int64_t>(whole);

    // Round the magnitude so that halves go away from zero on both sides.
    std::int64_t nanos = static_cast<std::int64_t>(
        std::round(std::fabs(fraction) * double(k_NANOSECONDS_PER_SECOND)));
    if (nanos == k_NANOSECONDS_PER_SECOND) {
        nanos = 0;
        wholeSeconds += seconds < 0 ? -1 : 1;
    }
    normalise(wholeSeconds, fraction < 0 ? -nanos : nanos);
}

std::uint32_t TimeInterval::totalMillisecondsClamped() const noexcept
{
    // A negative interval (including (0, -n)) means the time has passed.
    if (d_seconds < 0 || d_nanoseconds < 0) {
        return 0;
    }
    if (d_seconds >= (std::int64_t(1) << 32)) {
        return k_INFINITE_MILLISECONDS;
    }
    const std::uint64_t total =
        std::uint64_t(d_seconds) * k_MILLISECONDS_PER_SECOND
        + std::uint64_t(d_nanoseconds / k_NANOSECONDS_PER_MILLISECOND);
    return total > k_INFINITE_MILLISECONDS ? k_INFINITE_MILLISECONDS
                                           : std::uint32_t(total);
}

std::ostream &TimeInterval::print(std::ostream &stream) const
{
    return stream << '(' << d_seconds << ", " << d_nanoseconds << ')';
}

std::ostream &operator<<(std::ostream &stream, const TimeInterval &interval)
{
    return interval.print(stream);
}

}  // namespace kyrs
