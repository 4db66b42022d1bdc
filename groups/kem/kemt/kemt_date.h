#ifndef INCLUDED_KEMT_DATE
#define INCLUDED_KEMT_DATE

// A calendar date held as one signed 32-bit serial day: 1 is 0001-01-01 and
// 3652061 is 9999-12-31, in the calendar of `kemt::CalendarUtil` (Julian up
// to 1752-09-02, Gregorian from 1752-09-14; the days between do not exist).
// The serial day is the whole value: it is what datums, tables and codecs
// store, and what comparison and arithmetic use.  The default date is
// 0001-01-01.
//
// Year, month and day are derived on demand, from the constant tables of
// `kemt::SerialDateCache` for 1980..2040 and by the rules elsewhere.
//
// Requires: arithmetic keeps the serial within 1..3652061, and the
// unchecked setters get valid dates (contract checks catch violations).
// A plain value without allocation: copies may be used from any thread.
//
//   kemt::Date date(2020, 1, 31);
//   date.addDays(30);                       // 2020-03-01
//   std::cout << date;                      // 01MAR2020

#include <compare>
#include <iosfwd>

namespace kemt {

class Date {
  public:
    static constexpr int k_MIN_SERIAL = 1;         // 0001-01-01
    static constexpr int k_MAX_SERIAL = 3652061;   // 9999-12-31

    // 0001-01-01.
    constexpr Date() noexcept : d_serialDate(k_MIN_SERIAL) {}

    // The date `year`-`month`-`day`; requires a valid date.
    Date(int year, int month, int day);

    // The date of serial day `serialDate` (1..3652061), as the datum and
    // other packed forms store it; no check.
    static constexpr Date fromSerialDate(int serialDate) noexcept
    {
        Date date;
        date.d_serialDate = serialDate;
        return date;
    }

    // Whether `year`-`month`-`day` exists (years 1..9999).
    static bool isValidYearMonthDay(int year, int month, int day);

    // Whether `dayOfYear` is a day of `year` (1..9999): 1..365, 1..366 in
    // leap years, 1..355 in 1752.
    static bool isValidYearDay(int year, int dayOfYear);

    // The three-letter upper-case abbreviation of `month` ("JAN" .. "DEC"),
    // or "???" outside 1..12.  Static storage.
    static const char *monthAbbreviation(int month);

    // Sets the date; requires a valid date.
    void setYearMonthDay(int year, int month, int day);

    // Sets the date and returns 0 when it exists; otherwise returns -1 and
    // leaves the value unchanged.
    int setYearMonthDayIfValid(int year, int month, int day);

    // Sets the date to day `dayOfYear` of `year` (January 1 is day 1) and
    // returns 0 when `isValidYearDay` accepts them; otherwise returns -1
    // and leaves the value unchanged.
    int setYearDayIfValid(int year, int dayOfYear);

    // Sets the serial day (1..3652061); no check.
    void setSerialDate(int serialDate) noexcept { d_serialDate = serialDate; }

    // Moves the date `numDays` days forward (`addDays`) or back
    // (`subtractDays`); the result must stay within 1..3652061.
    Date &addDays(int numDays) noexcept
    {
        d_serialDate += numDays;
        return *this;
    }
    Date &subtractDays(int numDays) noexcept
    {
        d_serialDate -= numDays;
        return *this;
    }

    Date &operator+=(int numDays) noexcept { return addDays(numDays); }
    Date &operator-=(int numDays) noexcept { return subtractDays(numDays); }
    Date &operator++() noexcept { return addDays(1); }
    Date &operator--() noexcept { return subtractDays(1); }

    // The serial day.
    int serialDate() const noexcept { return d_serialDate; }

    // Year, month, day and day of the year (1752-09-14 is day 247) of a
    // date within 1..3652061.
    void getYearMonthDay(int *year, int *month, int *day) const;
    int year() const;
    int month() const;
    int day() const;
    int dayOfYear() const;

    // 1 (Sunday) .. 7 (Saturday).
    int dayOfWeek() const noexcept
    {
        return (d_serialDate + 5) % 7 + 1;
    }

    // Writes the date as day (2 digits), month abbreviation and year (4
    // digits), e.g. 01JAN2020, by the print convention: indented by level *
    // |spacesPerLevel| spaces unless `level` is negative, followed by a
    // newline unless `spacesPerLevel` is negative.  A serial outside
    // 1..3652061 is written as "*BAD*DATE:<address>->d_serialDate=<serial>".
    // Writes nothing to a stream in a failed state.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    // Writes the text of `print` (without indentation or newline) into
    // `buffer` of `size` bytes, NUL-terminated when `size` > 0; returns the
    // length of the complete text.
    int printToBuffer(char *buffer, int size) const;

    friend bool operator==(const Date &, const Date &) noexcept = default;
    friend auto operator<=>(const Date &, const Date &) noexcept = default;

  private:
    int d_serialDate;
};

// `date` moved `numDays` days.
inline Date operator+(Date date, int numDays) noexcept
{
    return date.addDays(numDays);
}
inline Date operator+(int numDays, Date date) noexcept
{
    return date.addDays(numDays);
}
inline Date operator-(Date date, int numDays) noexcept
{
    return date.subtractDays(numDays);
}

// The number of days from `rhs` to `lhs`.
inline int operator-(const Date &lhs, const Date &rhs) noexcept
{
    return lhs.serialDate() - rhs.serialDate();
}

// Prints `date` on the current line (level 0, spacesPerLevel -1).
std::ostream &operator<<(std::ostream &stream, const Date &date);

}  // namespace kemt

#endif
