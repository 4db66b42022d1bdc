#ifndef INCLUDED_KEMT_TIMETZ
#define INCLUDED_KEMT_TIMETZ

// A local time of day with its offset from UTC in minutes (positive east of
// UTC).  The local time is stored in the current form (a legacy time is
// converted when it is stored).  Equality needs the same local time and the
// same offset: equal instants with different offsets differ.  The default
// is 24:00:00.000000 with offset 0.
//
// Requires nothing of the offset.  A plain value without allocation; copies
// may be used from any thread.
//
//   kemt::TimeTz time(kemt::Time(13, 45), -330);
//   kemt::Time utc = time.utcTime();        // 19:15:00.000000
//   std::cout << time;                      // 13:45:00.000000-0530

#include <kemt_time.h>

#include <iosfwd>

namespace kemt {

class TimeTz {
  public:
    // 24:00:00.000000, offset 0.
    constexpr TimeTz() noexcept : d_localTime(), d_offset(0) {}

    // `localTime` at `offset` minutes from UTC.
    TimeTz(const Time &localTime, int offset)
    : d_localTime(localTime)
    , d_offset(offset)
    {
    }

    void setTimeTz(const Time &localTime, int offset)
    {
        d_localTime = localTime;
        d_offset    = offset;
    }

    const Time &localTime() const noexcept { return d_localTime; }
    int offset() const noexcept { return d_offset; }

    // The local time moved by -offset minutes, wrapping within the day
    // (the carried days are dropped; 24:00 counts as 00:00).
    Time utcTime() const;

    // Writes the time and the offset (e.g. 13:45:00.000000-0530) with one
    // insertion, so the stream's width applies to the whole; indented
    // unless `level` is negative, a newline unless `spacesPerLevel` is
    // negative; nothing to a failed stream.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    friend bool operator==(const TimeTz &, const TimeTz &) = default;

  private:
    Time d_localTime;
    int  d_offset;
};

// Prints `value` on the current line (level 0, spacesPerLevel -1).
std::ostream &operator<<(std::ostream &stream, const TimeTz &value);

}  // namespace kemt

#endif
