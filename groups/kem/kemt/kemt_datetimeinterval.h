#ifndef INCLUDED_KEMT_DATETIMEINTERVAL
#define INCLUDED_KEMT_DATETIMEINTERVAL

// A signed span between two datetimes or times: whole days (signed 32-bit)
// and microseconds (signed 64-bit).  The value is always normalised:
// |microseconds| < 86400000000 and the microseconds have the sign of the
// days (either may be 0), so (1, -1) is stored as (0, 86399999999).  Every
// mutator restores that form; equality and ordering therefore compare
// days, then microseconds.  The default value is 0.
//
// Requires: results whose days fit in 32 bits (a contract check catches the
// others).  A plain value without allocation: copies may be used from any
// thread.
//
//   kemt::DatetimeInterval interval(1, 2, 3, 4, 0, 5);  // 1 day 02:03:04
//   interval.addSeconds(-86400);                         // 0 days 02:03:04
//   std::cout << interval;               // +0_02:03:04.000005

#include <compare>
#include <cstdint>
#include <iosfwd>

namespace kemt {

class DatetimeInterval {
  public:
    static constexpr std::int64_t k_MICROSECONDS_PER_DAY = 86400000000LL;

    // The zero interval.
    constexpr DatetimeInterval() noexcept : d_days(0), d_microseconds(0) {}

    // The exact sum of the parts (see `setIntervalFromParts`).
    explicit DatetimeInterval(int          days,
                              std::int64_t hours        = 0,
                              std::int64_t minutes      = 0,
                              std::int64_t seconds      = 0,
                              std::int64_t milliseconds = 0,
                              std::int64_t microseconds = 0);

    // The interval of `days` and `microseconds` stored as they are, which
    // must already be normalised (|microseconds| < 86400000000, of the sign
    // of the days): the builder for packed forms that hold the two fields.
    static constexpr DatetimeInterval fromDaysAndMicroseconds(
                                      int          days,
                                      std::int64_t microseconds) noexcept
    {
        DatetimeInterval result;
        result.d_days         = days;
        result.d_microseconds = microseconds;
        return result;
    }

    // Sets the interval to `days` plus `microseconds` (any size and sign)
    // and normalises it; the resulting days must fit in 32 bits.
    void setInterval(std::int64_t days, std::int64_t microseconds);

    // Sets the interval to the exact sum of the parts, which may have any
    // size and sign: the whole days of each part are taken out first, so no
    // intermediate product overflows.  The days must fit in 32 bits.
    void setIntervalFromParts(int          days,
                              std::int64_t hours,
                              std::int64_t minutes      = 0,
                              std::int64_t seconds      = 0,
                              std::int64_t milliseconds = 0,
                              std::int64_t microseconds = 0);

    // Sets the interval to `seconds`.
    void setTotalSeconds(std::int64_t seconds);

    // Sets the interval to `milliseconds`.
    void setTotalMilliseconds(std::int64_t milliseconds);

    // Add a signed count of the unit and normalise; the days must stay
    // within 32 bits.
    void addDays(int days);
    void addHours(std::int64_t hours);
    void addMinutes(std::int64_t minutes);
    void addSeconds(std::int64_t seconds);
    void addMilliseconds(std::int64_t milliseconds);
    void addMicroseconds(std::int64_t microseconds);

    DatetimeInterval &operator+=(const DatetimeInterval &rhs);
    DatetimeInterval &operator-=(const DatetimeInterval &rhs);

    // The two stored fields: whole days, and the microseconds besides them
    // (|microseconds| < 86400000000, of the sign of the days).
    int days() const noexcept { return d_days; }
    std::int64_t microseconds() const noexcept { return d_microseconds; }

    // The parts of the microseconds field, each with its sign: hours
    // (-23..23), minutes and seconds (-59..59), milliseconds (-999..999).
    int hours() const noexcept
    {
        return int(d_microseconds / 3600000000LL);
    }
    int minutes() const noexcept
    {
        return int(d_microseconds / 60000000 % 60);
    }
    int seconds() const noexcept
    {
        return int(d_microseconds / 1000000 % 60);
    }
    int milliseconds() const noexcept
    {
        return int(d_microseconds / 1000 % 1000);
    }

    // The whole interval in milliseconds, the sub-millisecond rest
    // truncated toward zero (never overflows).
    std::int64_t totalMilliseconds() const noexcept
    {
        return d_days * 86400000LL + d_microseconds / 1000;
    }

    // The whole interval in seconds, fraction included.  The whole seconds
    // (truncated toward zero) are summed in 64-bit integers and converted
    // once, so they stay exact below 2^53; only the fraction, added apart
    // with the sign of the interval, carries a rounding error.
    double inSeconds() const noexcept
    {
        const std::int64_t whole = d_microseconds / 1000000;
        const std::int64_t rest  = d_microseconds % 1000000;
        return double(d_days * 86400LL + whole) + double(rest) / 1000000.0;
    }

    // Writes the interval as a sign ('+' or '-', only when the days are
    // not negative: a negative day count carries its own '-'), the days,
    // '_' and the time of the microseconds field as hh:mm:ss.ffffff in
    // absolute values, e.g. +1_02:03:04.000005, -0_00:00:01.000000,
    // -3_01:00:00.000000.  Stores at most `size` bytes (NUL-terminated when
    // `size` > 0) and returns the length of the complete text (at most 27).
    int printToBuffer(char *buffer, int size) const;

    // Writes the text of `printToBuffer` by the print convention (indented
    // unless `level` is negative, a newline unless `spacesPerLevel` is
    // negative); nothing to a stream in a failed state.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    friend bool operator==(const DatetimeInterval &,
                           const DatetimeInterval &) noexcept = default;
    friend auto operator<=>(const DatetimeInterval &,
                            const DatetimeInterval &) noexcept = default;

  private:
    std::int32_t d_days;
    std::int64_t d_microseconds;
};

// The sum, the difference and the negation, normalised.
DatetimeInterval operator+(const DatetimeInterval &lhs,
                           const DatetimeInterval &rhs);
DatetimeInterval operator-(const DatetimeInterval &lhs,
                           const DatetimeInterval &rhs);
DatetimeInterval operator-(const DatetimeInterval &value);

// Prints `interval` on the current line (level 0, spacesPerLevel -1).
std::ostream &operator<<(std::ostream &stream,
                         const DatetimeInterval &interval);

}  // namespace kemt

#endif
