#ifndef INCLUDED_LAZMOC_SYSTEMCLOCK
#define INCLUDED_LAZMOC_SYSTEMCLOCK

// A clock that reads the system's realtime clock (through the installable
// current-time source `kemt::CurrentTime`) instead of asking the host.
//
// Thread safety: no state; every operation from any thread.
//
//   lazmoc::SystemClock clock;
//   int seconds, milliseconds;
//   clock.nowAsEpochSeconds(&seconds, &milliseconds);

#include <lazp_clock.h>

namespace lazmoc {

class SystemClock : public lazp::Clock {
  public:
    SystemClock() = default;
    ~SystemClock() override;

    // 1970-01-01T00:00:00 plus the current time; returns 0.
    int nowAsDatetime(kemt::Datetime *result) override;

    // The current time in whole milliseconds m, as m / 86400000 days and
    // (m mod 86400000) * 1000 microseconds; returns 0.
    int nowAsDatetimeInterval(kemt::DatetimeInterval *result) override;

    // Seconds * 1000 plus nanoseconds / 1000000 of the current time;
    // returns 0.
    int nowAsEpochMilliseconds(std::int64_t *result) override;

    // Writes 0 to `*third`, then `nowAsEpochSeconds`; returns 0 whatever
    // that returned.
    virtual int nowAsSecondsAndMilliseconds(int *seconds,
                                            int *milliseconds,
                                            int *third);

    // `nowAsEpochMilliseconds` (as overridden), split into seconds and the
    // milliseconds below them; a non-zero status from it is returned
    // unchanged with nothing stored.
    virtual int nowAsEpochSeconds(int *seconds, int *milliseconds);
};

}  // namespace lazmoc

#endif
