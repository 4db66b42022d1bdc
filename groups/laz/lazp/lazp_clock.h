#ifndef INCLUDED_LAZP_CLOCK
#define INCLUDED_LAZP_CLOCK

// The protocol of a clock: the host's time, or the system's where no host
// is asked.  Each query returns 0 and fills its output, or a non-zero
// status (output untouched) as the implementation states.
//
// Thread safety: as each implementation states.
//
//   std::int64_t milliseconds;
//   if (clock->nowAsEpochMilliseconds(&milliseconds) == 0) { stamp(ms); }

#include <cstdint>

namespace kemt {
class Datetime;
class DatetimeInterval;
}

namespace lazp {

class Clock {
  public:
    Clock() = default;
    Clock(const Clock &) = delete;
    Clock &operator=(const Clock &) = delete;

    virtual ~Clock();

    // The current time as a UTC datetime.
    virtual int nowAsDatetime(kemt::Datetime *result) = 0;

    // The current time as the interval since 1970-01-01 00:00 UTC.
    virtual int nowAsDatetimeInterval(kemt::DatetimeInterval *result) = 0;

    // The current time as milliseconds since 1970-01-01 00:00 UTC.
    virtual int nowAsEpochMilliseconds(std::int64_t *result) = 0;
};

}  // namespace lazp

#endif
