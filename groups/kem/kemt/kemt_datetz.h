#ifndef INCLUDED_KEMT_DATETZ
#define INCLUDED_KEMT_DATETZ

// A local date with its offset from UTC in minutes (positive east of UTC),
// as dates with a zone travel through ISO 8601 text and the codecs.
// Equality needs the same date and the same offset.  The default is
// 0001-01-01 with offset 0.
//
// Requires nothing of the offset.  A plain value without allocation, except
// that stream output composes the text on the stack; copies may be used
// from any thread.
//
//   kemt::DateTz date(kemt::Date(2020, 1, 1), 60);
//   std::cout << date;                     // 01JAN2020+0100

#include <kemt_date.h>

#include <iosfwd>

namespace kemt {

class DateTz {
  public:
    // 0001-01-01, offset 0.
    constexpr DateTz() noexcept : d_localDate(), d_offset(0) {}

    // `localDate` at `offset` minutes from UTC.
    constexpr DateTz(const Date &localDate, int offset) noexcept
    : d_localDate(localDate)
    , d_offset(offset)
    {
    }

    void setDateTz(const Date &localDate, int offset) noexcept
    {
        d_localDate = localDate;
        d_offset    = offset;
    }

    const Date &localDate() const noexcept { return d_localDate; }
    int offset() const noexcept { return d_offset; }

    // Writes the date and the offset (e.g. 01JAN2020+0100, -0530 for -330
    // minutes, +XX00 for 6000) with one insertion, so the stream's width
    // applies to the whole; indented unless `level` is negative, a newline
    // unless `spacesPerLevel` is negative; nothing to a failed stream.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    friend bool operator==(const DateTz &, const DateTz &) noexcept = default;

  private:
    Date d_localDate;
    int  d_offset;
};

// Prints `value` on the current line (level 0, spacesPerLevel -1).
std::ostream &operator<<(std::ostream &stream, const DateTz &value);

}  // namespace kemt

#endif
