/*
 * Splits an automation date into whole days and a time of day, and refuses in turn other types,
 * non-finite values and days outside the calendar.
 */
#include <nire_oledateutil.h>

#include <wincom_variant.h>

#include <cmath>

namespace nire {

kemt::Datetime OleDateUtil::toDatetime(const VARIANT &value)
{
    if (value.vt != VT_DATE) {
        return kemt::Datetime();
    }
    const double date = value.date;
    if (!std::isfinite(date)) {
        return kemt::Datetime();
    }
    static const int base = kemt::Date(1899, 12, 30).serialDate();
    double       whole;
    const double fraction = std::modf(date, &whole);

    // The range is checked on doubles, before anything can overflow.
    const double serial = base + whole;
    if (serial < kemt::Date::k_MIN_SERIAL
        || serial > kemt::Date::k_MAX_SERIAL) {
        return kemt::Datetime();
    }
    const std::int64_t msPerDay = 86400000;
    std::int64_t       ms =
        std::int64_t(std::floor(std::fabs(fraction) * double(msPerDay) + 0.5));
    int day = int(serial);
    if (ms >= msPerDay) {  // rounds up to the next midnight
        ms -= msPerDay;
        // Holds for negative dates too: -1.9999999999 has the whole part -1 and rounds to 86400000
        // ms, so the day moves up from -1 to 0, counted from the base day.
        ++day;
        if (day > kemt::Date::k_MAX_SERIAL) {
            return kemt::Datetime();
        }
    }
    // 18:00 is 64800000000 microseconds, too many for 32 bits.
    return kemt::Datetime::fromSerialAndMicroseconds(day, ms * 1000);
}

}  // namespace nire
