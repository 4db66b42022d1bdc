#ifndef INCLUDED_KEMT_DATETIME
#define INCLUDED_KEMT_DATETIME

// A date and a time of day with microsecond resolution in one unsigned
// 64-bit word, the form that datums, tables and codecs store:
//
//   bit 63       marker of the current form
//   bits 37..62  serial day - 1 (26 bits; the calendar of `kemt::Date`)
//   bits 0..36   microseconds of the day, 0 .. 86400000000 (37 bits)
//
// 86400000000 microseconds is 24:00:00.000000.  The default value is
// 0001-01-01 at 24:00:00.000000.  Comparison orders the words (date, then
// time; 24:00 of a day sorts after 23:59:59.999999 of that day and differs
// from its 00:00).  Arithmetic works on microseconds since 0001-01-01
// 00:00, where 24:00 counts as 00:00 of the same date, so every result of
// arithmetic has a time below 24:00.
//
// Legacy form: with the marker clear, the low 32 bits are the serial day
// and the high 32 bits the milliseconds of the day (both signed), as older
// code stored them.  Such a word enters only through `fromRepresentation`;
// every read converts it, counting the conversion in a process-wide counter
// that reports to the low-level log at the 1st, 2nd, 4th, 8th ... read (or
// hands every read to an installed `LegacyReadHandler` instead).  A
// copy, an assignment and every modification store the current form.
//
// Requires: dates within 0001-01-01 .. 9999-12-31 and arithmetic that stays
// inside them (a contract check catches a result outside, which leaves the
// value unchanged); the unchecked setters get valid fields.  Thread safety:
// a plain value; the legacy counter is atomic.
//
//   kemt::Datetime when(2020, 1, 1, 13, 45);
//   when.addMinutes(30);
//   std::cout << when;                       // 01JAN2020_14:15:00.000000

#include <kemt_date.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <compare>
#include <cstdint>
#include <iosfwd>

namespace kemt {

class Datetime {
  public:
    static constexpr std::uint64_t k_MARKER    = std::uint64_t(1) << 63;
    static constexpr int           k_DAY_SHIFT = 37;
    static constexpr std::uint64_t k_DAY_MASK  = (std::uint64_t(1) << 26) - 1;
    static constexpr std::uint64_t k_TIME_MASK = (std::uint64_t(1) << 37) - 1;
    static constexpr std::int64_t  k_MICROSECONDS_PER_DAY = 86400000000LL;

    // 0001-01-01 at 24:00:00.000000.
    constexpr Datetime() noexcept
    : d_value(k_MARKER | std::uint64_t(k_MICROSECONDS_PER_DAY))
    {
    }

    // `date` at `time` (see `setDatetime`).
    Datetime(const Date &date, const Time &time);

    // The datetime of the fields; requires a valid date and time (see
    // `setDatetime`).
    Datetime(int year,
             int month,
             int day,
             int hour        = 0,
             int minute      = 0,
             int second      = 0,
             int millisecond = 0,
             int microsecond = 0);

    // A copy, stored in the current form (a legacy original is converted
    // and counted).
    Datetime(const Datetime &original) noexcept
    : d_value(original.checkedRepresentation())
    {
    }

    Datetime &operator=(const Datetime &rhs) noexcept
    {
        d_value = rhs.checkedRepresentation();
        return *this;
    }

    // A datetime holding the word `representation` as it is: current form
    // (marker set) or legacy form.  Initialising a variable from the
    // result keeps the word (no copy is made); copying it converts.
    static constexpr Datetime fromRepresentation(
                                    std::uint64_t representation) noexcept
    {
        return Datetime(RawTag(), representation);
    }

    // The datetime of serial day `serialDate` (1..3652061) and
    // `microsecondsOfDay` (0 .. 86400000000) packed as they are: the
    // builder for packed forms that store the two fields.
    static constexpr Datetime fromSerialAndMicroseconds(
                                 int          serialDate,
                                 std::int64_t microsecondsOfDay) noexcept
    {
        return Datetime(RawTag(), pack(serialDate, microsecondsOfDay));
    }

    // The number of legacy-form reads so far in this process.
    static std::int64_t numLegacyReads();

    // Called for every legacy-form read (after it is counted) with the
    // place of the read, instead of the low-level log report: a program
    // with its own review facility reports these reads through it.
    typedef void (*LegacyReadHandler)(const char *fileName, int lineNumber);

    // Installs `handler` (null: the low-level log report again) and
    // returns the one it replaces.  Meant for start-up, before other
    // threads read datetimes; the handler itself may run on any thread.
    static LegacyReadHandler setLegacyReadHandler(LegacyReadHandler handler);

    // Sets the date through the calendar's cache or rules and the time to
    // the fields; requires a valid date and fields that make 0 .. 24:00
    // (contract checks, no validation).
    void setDatetime(int year,
                     int month,
                     int day,
                     int hour        = 0,
                     int minute      = 0,
                     int second      = 0,
                     int millisecond = 0,
                     int microsecond = 0);

    // Sets the datetime and returns 0 when
    // `kemt::DateUtil::isValidDatetimeFields` accepts the fields; otherwise
    // returns -1 and leaves the value unchanged.
    int setDatetimeIfValid(int year,
                           int month,
                           int day,
                           int hour        = 0,
                           int minute      = 0,
                           int second      = 0,
                           int millisecond = 0,
                           int microsecond = 0);

    // `date` at `time`; a time of hour 24 gives that date at 24:00.
    void setDatetime(const Date &date, const Time &time);

    // Serial day `serialDate` at the time of the fields (no validation;
    // the fields must make 0 .. 24:00).
    void setFromSerialAndTime(int serialDate,
                              int hour,
                              int minute      = 0,
                              int second      = 0,
                              int millisecond = 0,
                              int microsecond = 0);

    // Replaces the date and keeps the time of day, or the reverse.
    void setDate(const Date &date);
    void setTime(const Time &time);

    // Add to the datetime (see the class comment for 24:00); each requires
    // a result within 0001-01-01 00:00 .. 9999-12-31 23:59:59.999999.
    void addInterval(const DatetimeInterval &interval);
    void addMinutes(std::int64_t minutes);
    void addMilliseconds(std::int64_t milliseconds);
    void addMicroseconds(std::int64_t microseconds);

    // Adds the exact sum of the parts, of any size and sign: the whole
    // days of each part are carried separately, so nothing overflows.
    void addTime(std::int64_t hours,
                 std::int64_t minutes      = 0,
                 std::int64_t seconds      = 0,
                 std::int64_t milliseconds = 0,
                 std::int64_t microseconds = 0);

    // Moves the date `days` days and keeps the time of day (24:00
    // included); the date must stay within 1..3652061.
    void addDays(int days);

    Datetime &operator+=(const DatetimeInterval &interval)
    {
        addInterval(interval);
        return *this;
    }
    Datetime &operator-=(const DatetimeInterval &interval);

    // This datetime plus, or minus, `interval`, as a new value.
    Datetime plusInterval(const DatetimeInterval &interval) const;
    Datetime minusInterval(const DatetimeInterval &interval) const;

    // The word in the current form (the normalising read: a legacy word is
    // converted and counted).
    std::uint64_t checkedRepresentation() const
    {
        return (d_value & k_MARKER) ? d_value : convertLegacy(d_value);
    }

    // The stored word as it is (see `fromRepresentation`).
    std::uint64_t representation() const noexcept { return d_value; }

    // The serial day and the microseconds of the day (0 .. 86400000000).
    int serialDate() const
    {
        return int((checkedRepresentation() >> k_DAY_SHIFT) & k_DAY_MASK) + 1;
    }
    std::int64_t microsecondsOfDay() const
    {
        return std::int64_t(checkedRepresentation() & k_TIME_MASK);
    }

    // The date, and the time of day with the same fields (24:00 included).
    Date date() const { return Date::fromSerialDate(serialDate()); }
    Time time() const
    {
        return Time::fromMicrosecondsFromMidnight(microsecondsOfDay());
    }

    int year() const { return date().year(); }
    int month() const { return date().month(); }
    int day() const { return date().day(); }

    // The fields of the time of day: hour 0..24 (24 only at 24:00), minute
    // and second 0..59, millisecond and microsecond 0..999.
    int hour() const { return int(microsecondsOfDay() / 3600000000LL); }
    int minute() const { return int(microsecondsOfDay() / 60000000 % 60); }
    int second() const { return int(microsecondsOfDay() / 1000000 % 60); }
    int millisecond() const { return int(microsecondsOfDay() / 1000 % 1000); }
    int microsecond() const { return int(microsecondsOfDay() % 1000); }

    // Stores the fields of the time of day into the non-null outputs.
    void getTime(int *hour,
                 int *minute      = nullptr,
                 int *second      = nullptr,
                 int *millisecond = nullptr,
                 int *microsecond = nullptr) const;

    // Microseconds since 0001-01-01 00:00:00, where 24:00 counts as 00:00
    // of the same date (so the default datetime gives 0).
    std::int64_t microsecondsSinceEpoch() const;

    // Writes the datetime as day, month abbreviation, year, '_' and the
    // time with six fraction digits, e.g. 01JAN2020_13:45:00.000000, into
    // `buffer` of `size` bytes, NUL-terminated when `size` > 0 even when
    // cut; returns 25 whether or not the text fitted.
    int printToBuffer(char *buffer, int size) const;

    // Writes the text of `printToBuffer` to `stream` (through a 128-byte
    // buffer); nothing to a stream in a failed state.
    std::ostream &printToStream(std::ostream &stream) const;

    // Writes the same text by the print convention (indented unless
    // `level` is negative, a newline unless `spacesPerLevel` is negative).
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    friend bool operator==(const Datetime &lhs, const Datetime &rhs)
    {
        return lhs.checkedRepresentation() == rhs.checkedRepresentation();
    }
    friend std::strong_ordering operator<=>(const Datetime &lhs,
                                            const Datetime &rhs)
    {
        return lhs.checkedRepresentation() <=> rhs.checkedRepresentation();
    }

  private:
    struct RawTag {};

    constexpr Datetime(RawTag, std::uint64_t value) noexcept : d_value(value)
    {
    }

    static constexpr std::uint64_t pack(int          serialDate,
                                        std::int64_t microsecondsOfDay)
    {
        return k_MARKER
             | (std::uint64_t(std::int64_t(serialDate) - 1) & k_DAY_MASK)
                   << k_DAY_SHIFT
             | (std::uint64_t(microsecondsOfDay) & k_TIME_MASK);
    }

    // Counts and reports a legacy read; returns the current form.
    static std::uint64_t convertLegacy(std::uint64_t value);

    // Sets the value to `microsecondsSinceEpoch` + `delta` microseconds, or
    // fails a contract check and changes nothing when that leaves the
    // years 1..9999 or overflows.
    void addToEpochMicroseconds(std::int64_t delta, bool overflowed);

    std::uint64_t d_value;
};

// The interval from `rhs` to `lhs` (by microseconds since the epoch).
DatetimeInterval operator-(const Datetime &lhs, const Datetime &rhs);

// `datetime` plus or minus `interval`.
Datetime operator+(const Datetime &datetime, const DatetimeInterval &interval);
Datetime operator+(const DatetimeInterval &interval, const Datetime &datetime);
Datetime operator-(const Datetime &datetime, const DatetimeInterval &interval);

// Prints `datetime` on the current line (level 0, spacesPerLevel -1).
std::ostream &operator<<(std::ostream &stream, const Datetime &datetime);

}  // namespace kemt

#endif
