/*
 * Converts between UTC and a zone's local time using the transitions held by the zone cache. Both
 * conversions fetch the zone, pick the transition in force, and do their arithmetic on
 * microseconds since 0001-01-01, so that range errors are found before a datetime is built. Going
 * from UTC needs one look-up; going from local time must also examine the neighbouring
 * transitions, since the local time may occur twice or not at all. Outputs are written as the last
 * step, after every check has passed.
 */
#include <koftzo_timezoneutilimp.h>

#include <koftzo_zoneinfo.h>
#include <koftzo_zoneinfocache.h>

#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_epochutil.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <algorithm>
#include <cstdint>

namespace koftzo {
namespace {

const std::int64_t k_US_PER_SECOND = 1000000;
const std::int64_t k_US_PER_MINUTE = 60 * k_US_PER_SECOND;
const std::int64_t k_US_PER_DAY    = 86400 * k_US_PER_SECOND;
// Exclusive upper bound: the first microsecond that no longer fits.
const std::int64_t k_US_END        = 3652061 * k_US_PER_DAY;  // 10000-01-01
// One minute less than a day, 24 * 60 - 1, in either direction.
const int          k_MAX_MINUTES   = 1439;

// On failure `*rc` holds the cache's code, which the callers return unchanged.
const Zoneinfo *fetchZone(int *rc, const char *id, ZoneinfoCache *cache)
{
    const Zoneinfo *zone = cache->getZoneinfo(rc, id);
    if (!zone) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_INFO, __FILE_NAME__,
                                __LINE__,
                                "No data found for time zone '%s' (rc = %d).",
                                id, *rc);
    }
    return zone;
}

// Whole minutes of a descriptor's offset, truncated toward zero.
int offsetMinutes(const ZoneinfoTransition &transition)
{
    // Integer division drops the seconds: -17762 seconds gives -296 minutes, not -297.
    return transition.descriptor().utcOffset() / 60;
}

// Seconds since 1970 of a count of microseconds since 0001-01-01 (>= 0).
std::int64_t epochSeconds(std::int64_t microseconds)
{
    static const std::int64_t first =
                   kemt::EpochUtil::convertToSeconds(kemt::Datetime(1, 1, 1));
    // The division rounds down only for counts that are not negative, which `addMinutes` has
    // ensured before this is called.
    return first + microseconds / k_US_PER_SECOND;
}

// Adds `minutes` to `microseconds` (since 0001-01-01) into `*sum`; false
// when the result leaves the datetime range or the offset is not a valid
// zone offset.  Checked before any datetime arithmetic, which would treat
// a result out of range as a contract violation.
bool addMinutes(std::int64_t *sum, std::int64_t microseconds, int minutes)
{
    if (minutes < -k_MAX_MINUTES || minutes > k_MAX_MINUTES) {
        return false;                                                 // RETURN
    }
    *sum = microseconds + minutes * k_US_PER_MINUTE;
    // `*sum` is already written when this is false, so callers must not use it then.
    return *sum >= 0 && *sum < k_US_END;
}

kemt::Datetime fromMicroseconds(std::int64_t microseconds)
{
    // Day serials start at 1: count 0 is day 1 at midnight, and 86400000000 is day 2 at midnight.
    return kemt::Datetime::fromSerialAndMicroseconds(
                                   int(microseconds / k_US_PER_DAY) + 1,
                                   microseconds % k_US_PER_DAY);
}

int outOfRange(const char *id)
{
    kyrs::Log::logFormatted(kyrs::LogSeverity::e_INFO, __FILE_NAME__,
                            __LINE__,
                            "Converted time is outside 0001-01-01 .. "
                            "9999-12-31 in time zone '%s'.", id);
    return TimeZoneUtilImp::k_RESULT_OUT_OF_RANGE;
}

}  // close unnamed namespace

int TimeZoneUtilImp::convertUtcToLocalTime(kemt::DatetimeTz     *result,
                                           const char           *timeZoneId,
                                           const kemt::Datetime &utcTime,
                                           ZoneinfoCache        *cache)
{
    int rc = 0;
    const Zoneinfo *zone = fetchZone(&rc, timeZoneId, cache);
    if (!zone) {
        return rc;                                                    // RETURN
    }
    const int minutes = offsetMinutes(zone->findTransitionForUtcTime(utcTime));
    std::int64_t local;
    if (!addMinutes(&local, utcTime.microsecondsSinceEpoch(), minutes)) {
        return outOfRange(timeZoneId);                                // RETURN
    }
    result->setDatetimeTz(fromMicroseconds(local), minutes);
    return 0;
}

int TimeZoneUtilImp::resolveLocalTime(kemt::DatetimeTz        *result,
                                      LocalTimeValidity::Enum *resultValidity,
                                      const kemt::Datetime    &localTime,
                                      const char              *timeZoneId,
                                      ZoneinfoCache           *cache)
{
    int rc = 0;
    const Zoneinfo *zone = fetchZone(&rc, timeZoneId, cache);
    if (!zone) {
        return rc;                                                    // RETURN
    }
    typedef Zoneinfo::TransitionConstIterator Iterator;

    // The local time is read as if it were UTC to get a starting transition. In zones ahead of UTC
    // this can land one transition too late, in zones behind UTC one too early, so the neighbours
    // on both sides are checked below.
    const std::int64_t L = kemt::EpochUtil::convertToSeconds(localTime);
    const Iterator     C = zone->findTransitionIteratorForUtcTime(L);
    const std::int64_t oc = C->descriptor().utcOffset();

    LocalTimeValidity::Enum validity = LocalTimeValidity::e_UNIQUE;
    Iterator first  = C;
    Iterator second = C;
    bool     decided = false;

    if (C != zone->beginTransitions()) {
        const Iterator     P  = C - 1;
        const std::int64_t op = P->descriptor().utcOffset();
        // A transition at T ends the old local time at T plus the old offset and starts the new
        // one at T plus the new offset. Below the smaller sum the old offset holds, from the
        // larger one on the new offset does. Between them lies a gap if the offset grew, or an
        // overlap if it shrank. Equal offsets leave nothing between.
        if (L < C->utcTime() + std::min(op, oc)) {
            first = second = P;
            decided = true;
        }
        else if (L < C->utcTime() + std::max(op, oc)) {
            validity = op < oc ? LocalTimeValidity::e_INVALID
                               : LocalTimeValidity::e_AMBIGUOUS;
            first  = P;
            second = C;
            decided = true;
        }
    }
    // The same test against the next transition. Example: offsets -5 h then -4 h, change at 07:00
    // UTC, local time 02:30. The bounds are 02:00 and 03:00, so the time is invalid, with `first`
    // the old offset and `second` the new.
    if (!decided && C + 1 != zone->endTransitions()) {
        const Iterator     N  = C + 1;
        const std::int64_t on = N->descriptor().utcOffset();
        if (L >= N->utcTime() + std::max(oc, on)) {
            first = second = N;
        }
        else if (L >= N->utcTime() + std::min(oc, on)) {
            validity = oc < on ? LocalTimeValidity::e_INVALID
                               : LocalTimeValidity::e_AMBIGUOUS;
            first  = C;
            second = N;
        }
    }

    // Leave local time with the offset before a gap (so the time moves
    // forward by the gap) and with the later offset in an overlap.
    const int leaving = offsetMinutes(
              validity == LocalTimeValidity::e_INVALID ? *first : *second);
    // In that example the old offset gives 07:30 UTC, which is past the change, so -4 h applies
    // and the result is 03:30. In an overlap from -4 h to -5 h at 06:00 UTC, 01:30 leaves with -5
    // h, gives 06:30 UTC and stays 01:30.
    std::int64_t utc;
    if (!addMinutes(&utc, localTime.microsecondsSinceEpoch(), -leaving)) {
        return outOfRange(timeZoneId);                                // RETURN
    }
    // Compared again because offsets were cut to whole minutes: with -17762 seconds taken as -296
    // minutes, the instant comes out 2 seconds early and may fall just before the transition. For
    // a unique time both iterators are the same.
    const Iterator inForce = epochSeconds(utc) >= second->utcTime() ? second
                                                                    : first;
    const int minutes = offsetMinutes(*inForce);
    std::int64_t local;
    if (!addMinutes(&local, utc, minutes)) {
        return outOfRange(timeZoneId);                                // RETURN
    }
    // Both outputs are set together after the last possible failure, so an error leaves neither
    // changed.
    result->setDatetimeTz(fromMicroseconds(local), minutes);
    *resultValidity = validity;
    return 0;
}

}  // namespace koftzo
