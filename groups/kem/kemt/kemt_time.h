#ifndef INCLUDED_KEMT_TIME
#define INCLUDED_KEMT_TIME

// A time of day with microsecond resolution, held as one signed 64-bit
// word: bit 38 (the value 2^38) is the marker of the current form and the
// bits below it are the microseconds since midnight, 0 .. 86400000000.  The
// value 86400000000 is 24:00:00.000000, the default time, which arithmetic
// treats as 00:00 but equality does not.
//
// Legacy form: a word below 2^38 (signed) is milliseconds since midnight,
// as older code produced them.  Such a value enters only through
// `fromRepresentation`; every read converts it (microseconds =
// milliseconds * 1000) and counts the conversion in a process-wide counter,
// which reports to the low-level log at the 1st, 2nd, 4th, 8th ... read, so
// that the code that made it can be found.  A copy, an assignment and every
// modification store the current form.
//
// Requires: arithmetic arguments within the stated ranges; `setTime` gets
// fields that make 0 .. 24:00 (a contract check catches the others).
// Thread safety: a plain value; the legacy counter is atomic, so any thread
// may read any time.
//
//   kemt::Time time(23, 30);
//   int days = time.addMinutes(90);   // 01:00:00.000000, days == 1
//   std::cout << time;                // 01:00:00.000000

#include <kemt_datetimeinterval.h>

#include <compare>
#include <cstdint>
#include <iosfwd>

namespace kemt {

class Time {
  public:
    // The marker bit of the current form.
    static constexpr std::int64_t k_MARKER = std::int64_t(1) << 38;
    static constexpr std::int64_t k_MICROSECONDS_PER_DAY = 86400000000LL;

    // 24:00:00.000000.
    constexpr Time() noexcept : d_value(k_MARKER | k_MICROSECONDS_PER_DAY) {}

    // The time `hour`:`minute`:`second`.`millisecond``microsecond`; see
    // `setTime`.
    Time(int hour,
         int minute,
         int second      = 0,
         int millisecond = 0,
         int microsecond = 0);

    // A copy, stored in the current form (a legacy original is converted
    // and counted).
    Time(const Time &original) noexcept
    : d_value(k_MARKER | original.microsecondsFromMidnight())
    {
    }

    Time &operator=(const Time &rhs) noexcept
    {
        d_value = k_MARKER | rhs.microsecondsFromMidnight();
        return *this;
    }

    // A time holding the word `representation` as it is: a current-form
    // word (marker set) or a legacy millisecond count, as packed forms and
    // older code store them.  Initialising a variable from the result
    // keeps the word as it is (no copy is made); copying it converts.
    static constexpr Time fromRepresentation(
                                     std::int64_t representation) noexcept
    {
        return Time(RawTag(), representation);
    }

    // The time `microseconds` (0 .. 86400000000) after midnight.
    static constexpr Time fromMicrosecondsFromMidnight(
                                       std::int64_t microseconds) noexcept
    {
        return Time(RawTag(), k_MARKER | microseconds);
    }

    // Whether the fields make a time: hour 0..23, minute and second 0..59,
    // millisecond and microsecond 0..999, or exactly 24:00:00.000000.
    static bool isValid(int hour,
                        int minute,
                        int second      = 0,
                        int millisecond = 0,
                        int microsecond = 0);

    // The number of legacy-form reads so far in this process.
    static std::int64_t numLegacyReads();

    // Sets the time to (((hour * 3600 + minute * 60 + second) * 1000 +
    // millisecond) * 1000 + microsecond) microseconds after midnight; the
    // fields are not validated, but the sum must lie in 0 .. 86400000000.
    void setTime(int hour,
                 int minute,
                 int second      = 0,
                 int millisecond = 0,
                 int microsecond = 0);

    // Sets the time and returns 0 when `isValid` accepts the fields;
    // otherwise returns -1 and leaves the value unchanged.
    int setTimeIfValid(int hour,
                       int minute,
                       int second      = 0,
                       int millisecond = 0,
                       int microsecond = 0);

    // Move the time by `n` units, wrapping within the day (24:00 counts as
    // 00:00), and return the signed number of whole days carried: 23:30
    // plus 90 minutes is 01:00 with 1 day carried, 00:30 minus 60 minutes
    // is 23:30 with -1.  The result is always below 24:00.
    int addHours(int n);
    int addMinutes(int n);
    int addSeconds(int n);
    int addMilliseconds(int n);
    int addMicroseconds(std::int64_t n);

    // The microseconds since midnight, 0 .. 86400000000 (the normalising
    // read: a legacy value is converted and counted).
    std::int64_t microsecondsFromMidnight() const
    {
        return d_value >= k_MARKER ? d_value & ~k_MARKER
                                   : convertLegacy(d_value);
    }

    // The stored word as it is (see `fromRepresentation`).
    std::int64_t representation() const noexcept { return d_value; }

    // The fields: hour 0..24 (24 only for 24:00), minute and second 0..59,
    // millisecond and microsecond 0..999.
    int hour() const { return int(microsecondsFromMidnight() / 3600000000LL); }
    int minute() const
    {
        return int(microsecondsFromMidnight() / 60000000 % 60);
    }
    int second() const
    {
        return int(microsecondsFromMidnight() / 1000000 % 60);
    }
    int millisecond() const
    {
        return int(microsecondsFromMidnight() / 1000 % 1000);
    }
    int microsecond() const { return int(microsecondsFromMidnight() % 1000); }

    // Stores the fields into the non-null outputs.
    void getTime(int *hour,
                 int *minute      = nullptr,
                 int *second      = nullptr,
                 int *millisecond = nullptr,
                 int *microsecond = nullptr) const;

    // Writes the time as hh:mm:ss.ffffff (e.g. 13:45:00.000000, and
    // 24:00:00.000000 for the default) into `buffer` of `size` bytes,
    // NUL-terminated when `size` > 0 even when cut; returns 15.
    int printToBuffer(char *buffer, int size) const;

    // Writes the text of `printToBuffer` by the print convention (indented
    // unless `level` is negative, a newline unless `spacesPerLevel` is
    // negative); nothing to a stream in a failed state.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    // Equality and ordering by microseconds since midnight: 24:00 differs
    // from 00:00 and sorts after every other time.
    friend bool operator==(const Time &lhs, const Time &rhs)
    {
        return lhs.microsecondsFromMidnight() == rhs.microsecondsFromMidnight();
    }
    friend std::strong_ordering operator<=>(const Time &lhs, const Time &rhs)
    {
        return lhs.microsecondsFromMidnight()
           <=> rhs.microsecondsFromMidnight();
    }

  private:
    struct RawTag {};

    constexpr Time(RawTag, std::int64_t value) noexcept : d_value(value) {}

    // Counts and reports a legacy read; returns `value` * 1000.
    static std::int64_t convertLegacy(std::int64_t value);

    // The arithmetic behind the add functions: `n` units of
    // `microsecondsPerUnit`, `unitsPerDay` of them in a day.
    int addUnits(std::int64_t n,
                 std::int64_t unitsPerDay,
                 std::int64_t microsecondsPerUnit);

    std::int64_t d_value;
};

// The difference of the times of day (each taken modulo 24 hours, so that
// 24:00 counts as 00:00), always less than one day either way.
DatetimeInterval operator-(const Time &lhs, const Time &rhs);

// Prints `time` on the current line (level 0, spacesPerLevel -1).
std::ostream &operator<<(std::ostream &stream, const Time &time);

}  // namespace kemt

#endif
