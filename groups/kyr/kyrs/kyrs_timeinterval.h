#ifndef INCLUDED_KYRS_TIMEINTERVAL
#define INCLUDED_KYRS_TIMEINTERVAL

// A signed span of time in whole seconds (64 bits) and nanoseconds (32 bits),
// the one type in which every timeout, deadline and clock reading of the
// system is expressed.  An absolute time is an interval since the epoch of
// its clock (see kyrs_systemtime.h).
//
// The value is always normalised: |nanoseconds| < 1,000,000,000, and the
// nanoseconds never have the sign opposite to non-zero seconds.  So -1.5 s is
// (-1, -500000000) and -0.5 s is (0, -500000000).  Every mutator restores
// that form.  Comparison orders by seconds, then nanoseconds.
//
// Requires: arithmetic results fit in 64-bit seconds; the behaviour is
// undefined otherwise.  A plain value: any thread may use its own copies;
// one object shared between threads needs outside synchronisation.
//
//   kyrs::TimeInterval timeout;
//   timeout.setFromSeconds(2.5);                       // (2, 500000000)
//   std::uint32_t ms = timeout.totalMillisecondsClamped();  // 2500

#include <compare>
#include <cstdint>
#include <iosfwd>

namespace kyrs {

class TimeInterval {
  public:
    static constexpr std::int64_t k_NANOSECONDS_PER_SECOND      = 1000000000;
    static constexpr std::int64_t k_NANOSECONDS_PER_MILLISECOND = 1000000;
    static constexpr std::int64_t k_MILLISECONDS_PER_SECOND     = 1000;

    // What `totalMillisecondsClamped` gives for a span too long for 32 bits:
    // the wait that never times out.
    static constexpr std::uint32_t k_INFINITE_MILLISECONDS = 0xFFFFFFFFu;

    // The zero interval.
    constexpr TimeInterval() noexcept : d_seconds(0), d_nanoseconds(0) {}

    // The interval of `seconds` plus `nanoseconds`, normalised; the
    // nanoseconds may be of any size and sign (2.5e9 adds 2 seconds).
    constexpr explicit TimeInterval(std::int64_t seconds,
                                    std::int64_t nanoseconds = 0) noexcept
    : d_seconds(0), d_nanoseconds(0)
    {
        setInterval(seconds, nanoseconds);
    }

    // Sets the value to `seconds` plus `nanoseconds` and normalises it:
    // (1, -1) becomes (0, 999999999), (0, 2500000000) becomes
    // (2, 500000000).
    constexpr void setInterval(std::int64_t seconds,
                               std::int64_t nanoseconds) noexcept
    {
        normalise(seconds, nanoseconds);
    }

    // Adds `seconds` and `nanoseconds` (any size and sign) and normalises.
    constexpr void addInterval(std::int64_t seconds,
                               std::int64_t nanoseconds) noexcept
    {
        normalise(d_seconds + seconds, d_nanoseconds + nanoseconds);
    }

    // Adds whole seconds and repairs the sign of the nanoseconds:
    // (0, -500000000) plus 1 second is (0, 500000000).
    constexpr void addSeconds(std::int64_t seconds) noexcept
    {
        normalise(d_seconds + seconds, d_nanoseconds);
    }

    // Adds `milliseconds / 1000` seconds and `(milliseconds % 1000)`
    // milliseconds (both truncated toward zero) and normalises.
    constexpr void addMilliseconds(std::int64_t milliseconds) noexcept
    {
        addInterval(milliseconds / k_MILLISECONDS_PER_SECOND,
                    milliseconds % k_MILLISECONDS_PER_SECOND
                        * k_NANOSECONDS_PER_MILLISECOND);
    }

    // Sets the value from a number of seconds: the whole seconds truncated
    // toward zero, the fraction rounded to the nearest nanosecond with
    // halves away from zero; a fraction that rounds to a whole second moves
    // the seconds one step away from zero (1.9999999999 gives (2, 0)).
    // A NaN gives the zero interval; a value beyond the 64-bit range of
    // seconds gives the largest interval of its sign.
    void setFromSeconds(double seconds) noexcept;

    constexpr TimeInterval &operator+=(const TimeInterval &other) noexcept
    {
        addInterval(other.d_seconds, other.d_nanoseconds);
        return *this;
    }

    constexpr TimeInterval &operator-=(const TimeInterval &other) noexcept
    {
        normalise(d_seconds - other.d_seconds,
                  std::int64_t(d_nanoseconds) - other.d_nanoseconds);
        return *this;
    }

    constexpr std::int64_t seconds() const noexcept { return d_seconds; }
    constexpr int nanoseconds() const noexcept { return d_nanoseconds; }

    // The value in seconds as a double (precision is lost beyond 2^53 ns).
    constexpr double totalSeconds() const noexcept
    {
        return double(d_seconds)
             + double(d_nanoseconds) / double(k_NANOSECONDS_PER_SECOND);
    }

    // The value as whole milliseconds (truncated) for a wait that takes a
    // 32-bit millisecond count: 0 for a negative or zero interval, and
    // `k_INFINITE_MILLISECONDS` when the count does not fit in 32 bits.
    std::uint32_t totalMillisecondsClamped() const noexcept;

    // Writes "(<seconds>, <nanoseconds>)" to `stream`; returns `stream`.
    std::ostream &print(std::ostream &stream) const;

    friend constexpr bool operator==(const TimeInterval &,
                                     const TimeInterval &) = default;
    friend constexpr std::strong_ordering
    operator<=>(const TimeInterval &, const TimeInterval &) = default;

  private:
    constexpr void normalise(std::int64_t seconds,
                             std::int64_t nanoseconds) noexcept
    {
        if (nanoseconds <= -k_NANOSECONDS_PER_SECOND
            || nanoseconds >= k_NANOSECONDS_PER_SECOND) {
            seconds += nanoseconds / k_NANOSECONDS_PER_SECOND;
            nanoseconds %= k_NANOSECONDS_PER_SECOND;
        }
        if (seconds > 0 && nanoseconds < 0) {
            --seconds;
            nanoseconds += k_NANOSECONDS_PER_SECOND;
        }
        else if (seconds < 0 && nanoseconds > 0) {
            ++seconds;
            nanoseconds -= k_NANOSECONDS_PER_SECOND;
        }
        d_seconds     = seconds;
        d_nanoseconds = static_cast<int>(nanoseconds);
    }

    // Declaration order is the comparison order.
    std::int64_t d_seconds;
    int          d_nanoseconds;
};

constexpr TimeInterval operator+(TimeInterval lhs,
                                 const TimeInterval &rhs) noexcept
{
    return lhs += rhs;
}

constexpr TimeInterval operator-(TimeInterval lhs,
                                 const TimeInterval &rhs) noexcept
{
    return lhs -= rhs;
}

// Same as `interval.print(stream)`.
std::ostream &operator<<(std::ostream &stream, const TimeInterval &interval);

}  // namespace kyrs

#endif
