/*
 * Turns time and date fields into values, rejecting combinations that make none, and then shifts
 * local values to UTC. Both make functions first apply the same hour-24 check, then build the
 * value at second 59 or below and add a leap second or rounded-up fraction afterwards. Times of
 * day wrap at midnight, while date-times move to the next day and are held to the caller's
 * maximum. The offset only takes part in the hour-24 check while a value is made; the shift itself
 * is a separate step.
 */
#include <kemt_iso8601valueutil.h>

#include <kemt_datetime.h>
#include <kemt_time.h>

namespace kemt {
namespace {

const std::int64_t k_MICROSECONDS_PER_MINUTE = 60000000LL;

// Hour 24 stands for the end of the day only with nothing after it.
bool isBadEndOfDay(const Iso8601ValueUtil::TimeFields &fields,
                   int                                 offsetMinutes)
{
    return 24 == fields.hour
        && (fields.minute || fields.second || fields.leap
            || fields.hasFraction() || offsetMinutes);
}

}  // namespace

int Iso8601ValueUtil::makeTime(Time             *result,
                               const TimeFields &fields,
                               int               offsetMinutes)
{
    if (isBadEndOfDay(fields, offsetMinutes)) {
        return -1;
    }
    if (24 == fields.hour) {
        *result = Time();
        return 0;
    }
    if (fields.hour > 23 || fields.minute > 59 || fields.second > 59) {
        return -1;
    }
    // A leap second at 23:59 starts as 23:59:59 and wraps to 00:00:00 once the second is added.
    Time time(fields.hour, fields.minute, fields.second);
    if (fields.leap) {
        time.addSeconds(1);
    }
    if (fields.hasFraction()) {
        time.addMilliseconds(fields.millisecond);
        time.addMicroseconds(fields.microsecond);
    }
    *result = time;
    return 0;
}

int Iso8601ValueUtil::makeDatetime(Datetime         *result,
                                   int               year,
                                   int               month,
                                   int               day,
                                   const TimeFields &fields,
                                   int               offsetMinutes,
                                   std::int64_t      maxMicroseconds)
{
    if (isBadEndOfDay(fields, offsetMinutes)) {
        return -1;
    }
    // A leap second together with 1000 milliseconds carries 2000000, so 23:59:59 becomes 00:00:01
    // on the next day.
    std::int64_t carry       = 0;  // microseconds
    int          millisecond = fields.millisecond;
    if (fields.leap) {
        carry += 1000000;
    }
    if (1000 == millisecond) {
        carry += 1000000;
        millisecond = 0;
    }
    Datetime datetime;
    if (0 != datetime.setDatetimeIfValid(year, month, day, fields.hour,
                                         fields.minute, fields.second,
                                         millisecond, fields.microsecond)) {
        return -1;
    }
    if (carry) {
        // Subtracting the carry from the limit tests the sum before `datetime` is changed.
        if (datetime.microsecondsSinceEpoch() > maxMicroseconds - carry) {
            return -1;
        }
        datetime.addMicroseconds(carry);
    }
    *result = datetime;
    return 0;
}

void Iso8601ValueUtil::convertToUtc(Time *time, int offsetMinutes)
{
    if (offsetMinutes) {
        time->addMinutes(-offsetMinutes);
    }
}

int Iso8601ValueUtil::convertToUtc(Datetime    *datetime,
                                   int          offsetMinutes,
                                   std::int64_t maxMicroseconds)
{
    if (offsetMinutes) {
        // The constant is 64 bits wide, so the product is too: 840 minutes give 50400000000
        // microseconds. At +60 minutes, 0001-01-01 00:30 gives a negative value and is refused.
        const std::int64_t utc = datetime->microsecondsSinceEpoch()
                               - offsetMinutes * k_MICROSECONDS_PER_MINUTE;
        if (utc < 0 || utc > maxMicroseconds) {
            return -1;
        }
        datetime->addMinutes(-offsetMinutes);
    }
    return 0;
}

}  // namespace kemt
