#ifndef INCLUDED_KEMT_EPOCHUTIL
#define INCLUDED_KEMT_EPOCHUTIL

// Conversions between datetimes and times counted from the Unix epoch,
// 1970-01-01 00:00:00 UTC: whole seconds, the 32-bit time_t range that
// outside formats and the C library's broken-down time conversions use,
// and the `kyrs::TimeInterval` of the system clocks.
//
// Requires: results within 0001-01-01 .. 9999-12-31 where a function
// returns a datetime.  All functions are reentrant.
//
//   kemt::Datetime now = kemt::EpochUtil::convertFromTimeInterval(
//                            kyrs::SystemTime::nowRealtimeClock());
//   std::int64_t seconds = kemt::EpochUtil::convertToSeconds(now);

#include <kemt_datetime.h>

#include <cstdint>

namespace kyrs {
class TimeInterval;
}

namespace kemt {

struct EpochUtil {
    // The serial day of 1970-01-01.
    static constexpr int k_EPOCH_SERIAL = 719165;

    // 1970-01-01 00:00:00.000000.
    static Datetime epoch();

    // Seconds from the epoch to the date, hour, minute and second of
    // `datetime` (negative before the epoch); the fraction is dropped and
    // 24:00 counts as 00:00 of the same date.
    static std::int64_t convertToSeconds(const Datetime &datetime);

    // Stores the whole seconds from the epoch to `datetime` (fraction
    // truncated) and returns 0; returns 1 with nothing stored when
    // `datetime` is before the epoch or the seconds exceed 2147483647
    // (after 2038-01-19 03:14:07.999999).
    static int convertToTimeT(std::int64_t *result, const Datetime &datetime);

    // The epoch plus `interval`, to the microsecond (nanoseconds truncated
    // toward zero).
    static Datetime convertFromTimeInterval(const kyrs::TimeInterval &interval);
};

}  // namespace kemt

#endif
