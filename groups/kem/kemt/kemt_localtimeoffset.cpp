#include <kemt_localtimeoffset.h>

#include <kemt_datetime.h>
#include <kemt_epochutil.h>

#include <atomic>
#include <ctime>

namespace kemt {
namespace {

// Atomic only so that a replacement during a test is not a data race.
std::atomic<LocalTimeOffset::LocalTimeOffsetCallback> s_callback{
    &LocalTimeOffset::defaultLocalTimeOffset};

const std::int64_t k_OFFSET_SECONDS_PER_DAY         = 86400;
const std::int64_t k_OFFSET_MICROSECONDS_PER_SECOND = 1000000;

// Sets `*result` to the broken-down time `fields`; a second of 60 or more
// counts as 59 plus one second when `carryLeapSecond`.  Returns 0, or -1
// when the fields make no datetime.
int toDatetime(Datetime *result, const std::tm &fields, bool carryLeapSecond)
{
    const bool leap   = carryLeapSecond && fields.tm_sec >= 60;
    Datetime   value;
    if (0 != value.setDatetimeIfValid(fields.tm_year + 1900,
                                      fields.tm_mon + 1, fields.tm_mday,
                                      fields.tm_hour, fields.tm_min,
                                      leap ? 59 : fields.tm_sec, 0, 0)) {
        return -1;
    }
    if (leap) {
        value.addMicroseconds(k_OFFSET_MICROSECONDS_PER_SECOND);
    }
    *result = value;
    return 0;
}

// Local minus UTC in seconds at `utcDatetime`, or 0 when the C library
// cannot break the instant down or the result makes no datetime.
std::int64_t offsetSeconds(const Datetime &utcDatetime, bool carryLeapSecond)
{
    // Whole seconds since the epoch: the 64-bit time_t covers every
    // datetime, so there is no need for the 32-bit range of
    // `EpochUtil::convertToTimeT`, within which this gives the same value.
    const std::time_t seconds = EpochUtil::convertToSeconds(utcDatetime);
    std::tm           local;
    std::tm           utc;
    Datetime          localDatetime;
    Datetime          utcFields;
    if (!localtime_r(&seconds, &local) || !gmtime_r(&seconds, &utc)
        || 0 != toDatetime(&localDatetime, local, carryLeapSecond)
        || 0 != toDatetime(&utcFields, utc, carryLeapSecond)) {
        return 0;
    }
    const DatetimeInterval difference = localDatetime - utcFields;
    return difference.days() * k_OFFSET_SECONDS_PER_DAY
         + difference.microseconds() / k_OFFSET_MICROSECONDS_PER_SECOND;
}

}  // namespace

kyrs::TimeInterval LocalTimeOffset::localTimeOffset(const Datetime &utcDatetime)
{
    return s_callback.load(std::memory_order_relaxed)(utcDatetime);
}

DatetimeInterval
LocalTimeOffset::localTimeOffsetInterval(const Datetime &utcDatetime)
{
    const kyrs::TimeInterval offset = localTimeOffset(utcDatetime);
    DatetimeInterval         result;
    result.setTotalMilliseconds(offset.seconds() * 1000
                                + offset.nanoseconds() / 1000000);
    return result;
}

kyrs::TimeInterval
LocalTimeOffset::defaultLocalTimeOffset(const Datetime &utcDatetime)
{
    return kyrs::TimeInterval(offsetSeconds(utcDatetime, true), 0);
}

int LocalTimeOffset::localTimeOffsetSeconds(const Datetime &utcDatetime)
{
    return int(offsetSeconds(utcDatetime, false));
}

LocalTimeOffset::LocalTimeOffsetCallback
LocalTimeOffset::localTimeOffsetCallback()
{
    return s_callback.load(std::memory_order_relaxed);
}

LocalTimeOffset::LocalTimeOffsetCallback
LocalTimeOffset::setLocalTimeOffsetCallback(LocalTimeOffsetCallback callback)
{
    return s_callback.exchange(callback ? callback : &defaultLocalTimeOffset,
                               std::memory_order_relaxed);
}

}  // namespace kemt
