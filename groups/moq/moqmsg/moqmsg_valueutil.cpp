/*
 * Packs calendar dates and times of day into the decimal integers that messages carry, unpacks
 * them again, and maps datum kinds to value types. The microsecond within the millisecond travels
 * apart from the packed time, so a full time takes both timeField and microsecondField, and toTime
 * joins the two. The unpacking functions test the split parts before they touch their target. No
 * state is kept between calls.
 */
#include <moqmsg_valueutil.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_time.h>

namespace moqmsg {

std::uint32_t ValueUtil::dateField(const kemt::Date &date)
{
    int year = 0, month = 0, day = 0;
    date.getYearMonthDay(&year, &month, &day);
    return std::uint32_t(year * 10000 + month * 100 + day);
}

std::uint32_t ValueUtil::timeField(const kemt::Time &time)
{
    const std::int64_t u = time.microsecondsFromMidnight();
    // Each unit is cut out of the microsecond count and moved to its decimal place: 23:59:59.999
    // gives 230000000 + 5900000 + 59000 + 999 = 235959999. The hour has no modulo, which is what
    // lets the end of the day come out as 24.
    return std::uint32_t(u / 3600000000LL * 10000000 + u / 60000000 % 60 * 100000
                         + u / 1000000 % 60 * 1000 + u / 1000 % 1000);
}

int ValueUtil::microsecondField(const kemt::Time &time)
{
    return int(time.microsecondsFromMidnight() % 1000);
}

int ValueUtil::toDate(kemt::Date *date, std::uint32_t field)
{
    const int year  = int(field / 10000);
    const int month = int(field / 100 % 100);
    const int day   = int(field % 100);
    // Field 101 splits into year 0, month 1, day 1 and is refused here, before the target is
    // written.
    if (!kemt::Date::isValidYearMonthDay(year, month, day)) {
        return -1;
    }
    date->setYearMonthDay(year, month, day);
    return 0;
}

int ValueUtil::toTime(kemt::Time *time, std::uint32_t field, int microsecond)
{
    const int hour        = int(field / 10000000);
    const int minute      = int(field / 100000 % 100);
    const int second      = int(field / 1000 % 100);
    const int millisecond = int(field % 1000);
    if (!kemt::Time::isValid(hour, minute, second, millisecond, microsecond)) {
        return -1;
    }
    time->setTime(hour, minute, second, millisecond, microsecond);
    return 0;
}

int ValueUtil::valueTypeOf(const kemd::Datum &datum)
{
    switch (datum.type()) {
      case kemd::Datum::e_NIL:               return ValueType::e_NIL;
      // Both integer widths share one type; a reader tells them apart by the content length.
      case kemd::Datum::e_INTEGER:           return ValueType::e_INTEGER;
      case kemd::Datum::e_INTEGER64:         return ValueType::e_INTEGER;
      case kemd::Datum::e_DOUBLE:            return ValueType::e_DOUBLE;
      case kemd::Datum::e_STRING:            return ValueType::e_STRING;
      case kemd::Datum::e_BOOLEAN:           return ValueType::e_BOOLEAN;
      case kemd::Datum::e_ERROR:             return ValueType::e_ERROR;
      case kemd::Datum::e_DATE:              return ValueType::e_DATE;
      case kemd::Datum::e_TIME:              return ValueType::e_TIME;
      case kemd::Datum::e_DATETIME:          return ValueType::e_DATETIME;
      case kemd::Datum::e_DATETIME_INTERVAL: return ValueType::e_DATETIME_INTERVAL;
      default:                               return -1;
    }
}

}  // namespace moqmsg
