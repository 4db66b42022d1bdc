/*
 * Does day-and-microsecond arithmetic by splitting each input into whole days and a remainder
 * below one day, then handing both to setInterval, which carries the excess, aligns the signs and
 * stores the result. The setters, the unit adders and the compound operators all end there, so the
 * stored form and the 32-bit day limit are enforced in one place. The binary operators work on a
 * copy through the compound ones. Printing goes from operator<< through print to printToBuffer,
 * which relies on the two fields not having opposite signs.
 */
#include <kemt_datetimeinterval.h>

#include <kemb_printutil.h>
#include <kyrs_assert.h>

#include <cstdio>
#include <limits>
#include <ostream>

namespace kemt {

namespace {

// The units are signed, so quotients and remainders of negative counts keep their sign.
const std::int64_t k_US_PER_DAY    = DatetimeInterval::k_MICROSECONDS_PER_DAY;
const std::int64_t k_US_PER_HOUR   = 3600000000LL;
const std::int64_t k_US_PER_MINUTE = 60000000LL;
const std::int64_t k_US_PER_SECOND = 1000000LL;
const std::int64_t k_US_PER_MS     = 1000LL;

bool fitsInInt32(std::int64_t value)
{
    return std::numeric_limits<std::int32_t>::min() <= value
        && value <= std::numeric_limits<std::int32_t>::max();
}

}  // close unnamed namespace

DatetimeInterval::DatetimeInterval(int          days,
                                   std::int64_t hours,
                                   std::int64_t minutes,
                                   std::int64_t seconds,
                                   std::int64_t milliseconds,
                                   std::int64_t microseconds)
: d_days(0)
, d_microseconds(0)
{
    // The fields are zeroed first because setInterval returns without storing when the days do not
    // fit; the object then holds the zero interval.
    setIntervalFromParts(days, hours, minutes, seconds, milliseconds,
                         microseconds);
}

void DatetimeInterval::setInterval(std::int64_t days,
                                   std::int64_t microseconds)
{
    // Division truncates toward zero, so quotient and remainder share the sign of microseconds:
    // (5, -86400000001) becomes 4 days and -1.
    days += microseconds / k_US_PER_DAY;
    microseconds %= k_US_PER_DAY;
    // After the carry the remainder is below one day, so a single borrow is enough to align the
    // signs: (4, -1) becomes (3, 86399999999). With 0 days either sign of microseconds is already
    // normal.
    if (days > 0 && microseconds < 0) {
        --days;
        microseconds += k_US_PER_DAY;
    }
    else if (days < 0 && microseconds > 0) {
        ++days;
        microseconds -= k_US_PER_DAY;
    }
    // The check comes before both assignments, so a refused result leaves the old value whole.
    if (!fitsInInt32(days)) {
        KYRS_ASSERT(!"DatetimeInterval: days beyond 32 bits");
        return;
    }
    d_days         = std::int32_t(days);
    d_microseconds = microseconds;
}

void DatetimeInterval::setIntervalFromParts(int          days,
                                            std::int64_t hours,
                                            std::int64_t minutes,
                                            std::int64_t seconds,
                                            std::int64_t milliseconds,
                                            std::int64_t microseconds)
{
    // Each remainder is below one day in microseconds, so the sum of the
    // five stays far inside 64 bits; so does the sum of the whole days.
    const std::int64_t wholeDays = std::int64_t(days) + hours / 24
                                 + minutes / 1440 + seconds / 86400
                                 + milliseconds / 86400000
                                 + microseconds / k_US_PER_DAY;
    // The remainders may have mixed signs or add up to several days; setInterval settles both. For
    // 1 day and -25 hours, wholeDays is 0 and rest is -3600000000.
    const std::int64_t rest = hours % 24 * k_US_PER_HOUR
                            + minutes % 1440 * k_US_PER_MINUTE
                            + seconds % 86400 * k_US_PER_SECOND
                            + milliseconds % 86400000 * k_US_PER_MS
                            + microseconds % k_US_PER_DAY;
    setInterval(wholeDays, rest);
}

void DatetimeInterval::setTotalSeconds(std::int64_t seconds)
{
    const std::int64_t days = seconds / 86400;
    setInterval(days, (seconds - days * 86400) * k_US_PER_SECOND);
}

void DatetimeInterval::setTotalMilliseconds(std::int64_t milliseconds)
{
    setInterval(milliseconds / 86400000,
                milliseconds % 86400000 * k_US_PER_MS);
}

void DatetimeInterval::addDays(int days)
{
    // Widening before the addition keeps a sum beyond 32 bits intact for the range check in
    // setInterval.
    setInterval(std::int64_t(d_days) + days, d_microseconds);
}

void DatetimeInterval::addHours(std::int64_t hours)
{
    // Taking whole days out first keeps the product below one day, so the microsecond sum stays
    // below two days in size for any count of hours. The adders below work the same way.
    setInterval(d_days + hours / 24,
                d_microseconds + hours % 24 * k_US_PER_HOUR);
}

void DatetimeInterval::addMinutes(std::int64_t minutes)
{
    setInterval(d_days + minutes / 1440,
                d_microseconds + minutes % 1440 * k_US_PER_MINUTE);
}

void DatetimeInterval::addSeconds(std::int64_t seconds)
{
    setInterval(d_days + seconds / 86400,
                d_microseconds + seconds % 86400 * k_US_PER_SECOND);
}

void DatetimeInterval::addMilliseconds(std::int64_t milliseconds)
{
    setInterval(d_days + milliseconds / 86400000,
                d_microseconds + milliseconds % 86400000 * k_US_PER_MS);
}

void DatetimeInterval::addMicroseconds(std::int64_t microseconds)
{
    setInterval(d_days + microseconds / k_US_PER_DAY,
                d_microseconds + microseconds % k_US_PER_DAY);
}

DatetimeInterval &DatetimeInterval::operator+=(const DatetimeInterval &rhs)
{
    // Both sums are computed before setInterval stores anything, so rhs may be this same object.
    setInterval(std::int64_t(d_days) + rhs.d_days,
                d_microseconds + rhs.d_microseconds);
    return *this;
}

DatetimeInterval &DatetimeInterval::operator-=(const DatetimeInterval &rhs)
{
    setInterval(std::int64_t(d_days) - rhs.d_days,
                d_microseconds - rhs.d_microseconds);
    return *this;
}

int DatetimeInterval::printToBuffer(char *buffer, int size) const
{
    const char *sign = "";
    // A negative day count brings its own '-' through %d. With 0 days only the microseconds can
    // carry the sign, so (0, -1000000) prints as -0_00:00:01.000000.
    if (d_days >= 0) {
        sign = d_microseconds < 0 ? "-" : "+";
    }
    const std::int64_t us = d_microseconds < 0 ? -d_microseconds
                                               : d_microseconds;
    // A size of zero or less becomes 0, with which snprintf writes nothing but still returns the
    // full length.
    return std::snprintf(buffer, size > 0 ? std::size_t(size) : 0,
                         "%s%d_%02d:%02d:%02d.%06d", sign, d_days,
                         int(us / k_US_PER_HOUR),
                         int(us / k_US_PER_MINUTE % 60),
                         int(us / k_US_PER_SECOND % 60),
                         int(us % k_US_PER_SECOND));
}

std::ostream &DatetimeInterval::print(std::ostream &stream,
                                      int           level,
                                      int           spacesPerLevel) const
{
    if (!stream) {
        return stream;
    }
    // The longest text has 27 characters, so it fits with its terminating NUL.
    char buffer[32];
    printToBuffer(buffer, sizeof buffer);
    kemb::PrintUtil::indent(stream, level, spacesPerLevel);
    stream << buffer;
    kemb::PrintUtil::endLine(stream, spacesPerLevel);
    return stream;
}

DatetimeInterval operator+(const DatetimeInterval &lhs,
                           const DatetimeInterval &rhs)
{
    DatetimeInterval result(lhs);
    result += rhs;
    return result;
}

DatetimeInterval operator-(const DatetimeInterval &lhs,
                           const DatetimeInterval &rhs)
{
    DatetimeInterval result(lhs);
    result -= rhs;
    return result;
}

DatetimeInterval operator-(const DatetimeInterval &value)
{
    DatetimeInterval result;
    // The days are widened before negation because the smallest 32-bit value has no 32-bit
    // opposite; its negation, 2147483648, is then refused by setInterval.
    result.setInterval(-std::int64_t(value.days()), -value.microseconds());
    return result;
}

std::ostream &operator<<(std::ostream &stream,
                         const DatetimeInterval &interval)
{
    return interval.print(stream, 0, -1);
}

}  // namespace kemt
