/*
 * Turns datetimes into second counts relative to 1970-01-01, and a clock interval back into a
 * datetime, by integer arithmetic on serial days and microseconds. Both second counts drop the
 * fraction, but convertToSeconds accepts dates before the epoch while convertToTimeT refuses them
 * with a nonzero return.
 */
#include <kemt_epochutil.h>

#include <kyrs_timeinterval.h>

namespace kemt {
namespace {

const std::int64_t k_MICROSECONDS_PER_DAY    = 86400000000LL;
const std::int64_t k_MICROSECONDS_PER_SECOND = 1000000;
const std::int64_t k_SECONDS_PER_DAY         = 86400;
const std::int64_t k_MAX_TIME_T              = 2147483647;

// Microseconds from 0001-01-01 00:00 to the epoch.
const std::int64_t k_EPOCH_MICROSECONDS =
    std::int64_t(EpochUtil::k_EPOCH_SERIAL - 1) * k_MICROSECONDS_PER_DAY;

}  // namespace

Datetime EpochUtil::epoch()
{
    return Datetime::fromSerialAndMicroseconds(k_EPOCH_SERIAL, 0);
}

std::int64_t EpochUtil::convertToSeconds(const Datetime &datetime)
{
    // The time of day of 24:00 counts as 00:00.
    const std::int64_t timeOfDay =
        datetime.microsecondsOfDay() % k_MICROSECONDS_PER_DAY;
    // The time of day is not negative, so dividing it rounds toward the earlier second even before
    // the epoch: 1969-12-31 23:59:59.5 gives -86400 + 86399 = -1.
    return std::int64_t(datetime.serialDate() - k_EPOCH_SERIAL)
               * k_SECONDS_PER_DAY
         + timeOfDay / k_MICROSECONDS_PER_SECOND;
}

int EpochUtil::convertToTimeT(std::int64_t *result, const Datetime &datetime)
{
    const std::int64_t sinceEpoch =
        datetime.microsecondsSinceEpoch() - k_EPOCH_MICROSECONDS;
    // Tested before dividing, because integer division truncates toward zero and would turn one
    // microsecond before the epoch into second 0.
    if (sinceEpoch < 0) {
        return 1;
    }
    const std::int64_t days    = sinceEpoch / k_MICROSECONDS_PER_DAY;
    const std::int64_t seconds =
        days * k_SECONDS_PER_DAY
        + sinceEpoch % k_MICROSECONDS_PER_DAY / k_MICROSECONDS_PER_SECOND;
    if (seconds > k_MAX_TIME_T) {
        return 1;
    }
    *result = seconds;
    return 0;
}

Datetime EpochUtil::convertFromTimeInterval(const kyrs::TimeInterval &interval)
{
    Datetime result = epoch();
    result.addMicroseconds(interval.seconds() * k_MICROSECONDS_PER_SECOND
                           + interval.nanoseconds() / 1000);
    return result;
}

}  // namespace kemt
