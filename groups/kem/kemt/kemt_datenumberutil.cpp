/*
 * Builds decimal numbers from the fields of a date or time by shifting each field left by powers
 * of ten.
 */
#include <kemt_datenumberutil.h>

#include <kemt_date.h>
#include <kemt_time.h>

#include <cstdint>

namespace kemt {

int DateNumberUtil::toYyyymmdd(const Date &date)
{
    int year, month, day;
    date.getYearMonthDay(&year, &month, &day);
    return (year * 100 + month) * 100 + day;
}

int DateNumberUtil::toHhmmssmmm(const Time &time)
{
    // 0 .. 86400000000; integer division truncates, so the microseconds
    // below the millisecond fall away.
    const std::int64_t micros = time.microsecondsFromMidnight();
    // The hour is not reduced modulo 24, so 24:00 keeps its 24.
    const std::int64_t hour   = micros / 3600000000LL;
    const std::int64_t minute = micros / 60000000 % 60;
    const std::int64_t second = micros / 1000000 % 60;
    const std::int64_t milli  = micros / 1000 % 1000;
    // The largest result, 240000000, fits in an int.
    return int(((hour * 100 + minute) * 100 + second) * 1000 + milli);
}

}  // namespace kemt
