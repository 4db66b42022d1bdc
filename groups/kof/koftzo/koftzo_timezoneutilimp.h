#ifndef INCLUDED_KOFTZO_TIMEZONEUTILIMP
#define INCLUDED_KOFTZO_TIMEZONEUTILIMP

// Conversions between UTC and the local time of a named zone, over the
// zones of a `koftzo::ZoneinfoCache`.  Offsets come out in whole minutes
// (seconds truncated toward zero); instants are compared in whole seconds
// and results keep the input's microseconds.  An ambiguous local time is
// taken as its later occurrence; an invalid one (in a gap) moves forward by
// the size of the gap.  After the zone's last transition its rules hold.
//
// Thread-safe: any thread may call at any time (the cache locks inside).
//
//   kemt::DatetimeTz local;
//   int rc = koftzo::TimeZoneUtilImp::convertUtcToLocalTime(
//                              &local, "America/New_York", utc, &cache);

#include <koftzo_localtimevalidity.h>

namespace kemt {
class Datetime;
class DatetimeTz;
}

namespace koftzo {

class ZoneinfoCache;

struct TimeZoneUtilImp {
    // Returned when a result would fall outside 0001-01-01 .. 9999-12-31
    // (or a zone's offset exceeds a day); nothing is changed then.
    static constexpr int k_RESULT_OUT_OF_RANGE = -100;

    // Converts `utcTime` to the local time of `timeZoneId`.  Returns 0, the
    // cache's code when the zone is not available (logged at INFO), or
    // `k_RESULT_OUT_OF_RANGE`; on failure `*result` is unchanged.
    static int convertUtcToLocalTime(kemt::DatetimeTz     *result,
                                     const char           *timeZoneId,
                                     const kemt::Datetime &utcTime,
                                     ZoneinfoCache        *cache);

    // Resolves `localTime` in `timeZoneId` to a local time with its offset
    // and reports how often it occurs.  Codes as above; on failure neither
    // output changes.
    static int resolveLocalTime(kemt::DatetimeTz          *result,
                                LocalTimeValidity::Enum   *resultValidity,
                                const kemt::Datetime      &localTime,
                                const char                *timeZoneId,
                                ZoneinfoCache             *cache);
};

}  // namespace koftzo

#endif
