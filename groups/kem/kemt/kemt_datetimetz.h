#ifndef INCLUDED_KEMT_DATETIMETZ
#define INCLUDED_KEMT_DATETIMETZ

// A local datetime with its offset from UTC in minutes (positive east of
// UTC): how the system carries an instant together with the local reading
// of it.  The local datetime is stored in the current form (a legacy value
// is converted when it is stored).  Equality needs the same local datetime
// and the same offset: equal instants with different offsets differ.  The
// default is the default datetime (0001-01-01 24:00:00.000000), offset 0.
//
// Requires: for `utcDatetime`, a UTC result within 0001-01-01 ..
// 9999-12-31.  A plain value without allocation; copies may be used from
// any thread.
//
//   kemt::DatetimeTz local(kemt::Datetime(2020, 1, 1, 13, 45), 60);
//   kemt::Datetime utc = local.utcDatetime();   // 01JAN2020_12:45:00...
//   std::cout << local;        // 01JAN2020_13:45:00.000000+0100

#include <kemt_datetime.h>

#include <iosfwd>

namespace kemt {

class DatetimeTz {
  public:
    // The default datetime, offset 0.
    constexpr DatetimeTz() noexcept : d_localDatetime(), d_offset(0) {}

    // `localDatetime` at `offset` minutes from UTC.
    DatetimeTz(const Datetime &localDatetime, int offset)
    : d_localDatetime(localDatetime)
    , d_offset(offset)
    {
    }

    // Whether the pair makes a zoned datetime: the offset lies within
    // -1439..1439, and is 0 when the local time is the default 24:00.
    static bool isValid(const Datetime &localDatetime, int offset);

    void setDatetimeTz(const Datetime &localDatetime, int offset)
    {
        d_localDatetime = localDatetime;
        d_offset        = offset;
    }

    // The stored local datetime and the offset.
    const Datetime &localDatetime() const noexcept { return d_localDatetime; }
    int offset() const noexcept { return d_offset; }

    // The local datetime plus -offset minutes (arithmetic: a 24:00 local
    // time counts as 00:00 of its date).
    Datetime utcDatetime() const;

    // Writes the datetime and the offset (e.g.
    // 01JAN2020_13:45:00.000000+0100) with one insertion, so the stream's
    // width applies to the whole; indented unless `level` is negative, a
    // newline unless `spacesPerLevel` is negative; nothing to a failed
    // stream.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    friend bool operator==(const DatetimeTz &, const DatetimeTz &) = default;

  private:
    Datetime d_localDatetime;
    int      d_offset;
};

// Prints `value` on the current line (level 0, spacesPerLevel -1).
std::ostream &operator<<(std::ostream &stream, const DatetimeTz &value);

}  // namespace kemt

#endif
