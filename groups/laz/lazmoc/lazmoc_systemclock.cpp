#include <lazmoc_systemclock.h>

#include <kemt_currenttime.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_epochutil.h>
#include <kyrs_timeinterval.h>

namespace lazmoc {

namespace {

const std::int64_t k_MILLISECONDS_PER_DAY = 86400000;

std::int64_t nowInMilliseconds()
{
    const kyrs::TimeInterval now = kemt::CurrentTime::now();
    return now.seconds() * 1000 + now.nanoseconds() / 1000000;
}

}  // namespace

SystemClock::~SystemClock() = default;

int SystemClock::nowAsDatetime(kemt::Datetime *result)
{
    *result = kemt::EpochUtil::convertFromTimeInterval(
        kemt::CurrentTime::now());
    return 0;
}

int SystemClock::nowAsDatetimeInterval(kemt::DatetimeInterval *result)
{
    const std::int64_t milliseconds = nowInMilliseconds();
    *result = kemt::DatetimeInterval(
        static_cast<int>(milliseconds / k_MILLISECONDS_PER_DAY), 0, 0, 0, 0,
        milliseconds % k_MILLISECONDS_PER_DAY * 1000);
    return 0;
}

int SystemClock::nowAsEpochMilliseconds(std::int64_t *result)
{
    *result = nowInMilliseconds();
    return 0;
}

int SystemClock::nowAsSecondsAndMilliseconds(int *seconds,
                                             int *milliseconds,
                                             int *third)
{
    *third = 0;
    nowAsEpochSeconds(seconds, milliseconds);
    return 0;
}

int SystemClock::nowAsEpochSeconds(int *seconds, int *milliseconds)
{
    std::int64_t total  = 0;
    const int    status = nowAsEpochMilliseconds(&total);
    if (status != 0) {
        return status;
    }
    *seconds      = static_cast<int>(total / 1000);
    *milliseconds = static_cast<int>(total % 1000);
    return 0;
}

}  // namespace lazmoc
