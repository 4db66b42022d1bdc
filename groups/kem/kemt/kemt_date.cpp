/*
 * Converts between year, month and day and the serial day that a date holds. Each conversion first
 * asks whether the year or serial lies in the cached table and otherwise falls back to the
 * calendar rules, so both paths must agree at the table's borders. The checked setters validate
 * before they write, the getters derive all three fields anew from the serial on every call, and
 * printing tests the serial first because an unchecked setter can leave one outside the calendar.
 */
#include <kemt_date.h>

#include <kemt_calendarutil.h>
#include <kemt_serialdatecache.h>

#include <kemb_printutil.h>
#include <kyrs_assert.h>

#include <cstdio>
#include <ostream>

namespace kemt {

namespace {

// Slot 0 holds the text for a bad month, so a valid month number indexes the table directly. Four
// chars leave room for the NUL.
const char k_MONTH_ABBREVIATIONS[13][4] = {
    "???", "JAN", "FEB", "MAR", "APR", "MAY", "JUN",
    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The cached table for 1980..2040, the rules elsewhere.  (These three are
// `kemt::DateUtil`'s conversions, which sits above this component.)
bool isValidYmd(int year, int month, int day)
{
    // The month is tested before the table lookup, which therefore only sees 1..12. The upper
    // limit of the day needs year and month and is tested below.
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    if (SerialDateCache::isCachedYear(year)) {
        return day <= SerialDateCache::daysInMonth(year, month);
    }
    return CalendarUtil::isValidYearMonthDay(year, month, day);
}

int ymdToSerial(int year, int month, int day)
{
    if (SerialDateCache::isCachedYear(year)) {
        // The table gives the serial of the day before the first of the month: 722816 for January
        // 1980, so day 1 yields 722817.
        return SerialDateCache::monthStart(year, month) + day;
    }
    return CalendarUtil::ymdToSerial(year, month, day);
}

void serialToYmd(int *year, int *month, int *day, int serial)
{
    if (SerialDateCache::isCachedSerial(serial)) {
        const SerialDateCache::Ymd &entry = SerialDateCache::ymd(serial);
        *year  = entry.year;
        *month = entry.month;
        *day   = entry.day;
        return;
    }
    CalendarUtil::serialToYmd(year, month, day, serial);
}

bool isValidSerial(int serial)
{
    return Date::k_MIN_SERIAL <= serial && serial <= Date::k_MAX_SERIAL;
}

}  // close unnamed namespace

Date::Date(int year, int month, int day)
: d_serialDate(k_MIN_SERIAL)
{
    setYearMonthDay(year, month, day);
}

bool Date::isValidYearMonthDay(int year, int month, int day)
{
    return isValidYmd(year, month, day);
}

bool Date::isValidYearDay(int year, int dayOfYear)
{
    if (year < 1 || year > 9999 || dayOfYear < 1) {
        return false;
    }
    // The length of a year is the distance between two year starts, which also covers 1752: 639907
    // - 639552 = 355. For year 9999 this asks for the days before year 10000.
    return dayOfYear <= CalendarUtil::numDaysBeforeYear(year + 1)
                            - CalendarUtil::numDaysBeforeYear(year);
}

const char *Date::monthAbbreviation(int month)
{
    return k_MONTH_ABBREVIATIONS[1 <= month && month <= 12 ? month : 0];
}

void Date::setYearMonthDay(int year, int month, int day)
{
    KYRS_ASSERT(isValidYmd(year, month, day));
    d_serialDate = ymdToSerial(year, month, day);
}

int Date::setYearMonthDayIfValid(int year, int month, int day)
{
    if (!isValidYmd(year, month, day)) {
        return -1;
    }
    d_serialDate = ymdToSerial(year, month, day);
    return 0;
}

int Date::setYearDayIfValid(int year, int dayOfYear)
{
    if (!isValidYearDay(year, dayOfYear)) {
        return -1;
    }
    // Days of the year count from 1, so January 1 is one past the days before the year.
    d_serialDate = CalendarUtil::numDaysBeforeYear(year) + dayOfYear;
    return 0;
}

void Date::getYearMonthDay(int *year, int *month, int *day) const
{
    KYRS_ASSERT(isValidSerial(d_serialDate));
    serialToYmd(year, month, day, d_serialDate);
}

int Date::year() const
{
    int year, month, day;
    getYearMonthDay(&year, &month, &day);
    return year;
}

int Date::month() const
{
    int year, month, day;
    getYearMonthDay(&year, &month, &day);
    return month;
}

int Date::day() const
{
    int year, month, day;
    getYearMonthDay(&year, &month, &day);
    return day;
}

int Date::dayOfYear() const
{
    return d_serialDate - CalendarUtil::numDaysBeforeYear(year());
}

int Date::printToBuffer(char *buffer, int size) const
{
    // A negative size must not reach the unsigned conversion, where it would become huge. With 0,
    // snprintf writes nothing and still returns the full length.
    const std::size_t n = size > 0 ? std::size_t(size) : 0;
    if (!isValidSerial(d_serialDate)) {
        return std::snprintf(buffer, n, "*BAD*DATE:%p->d_serialDate=%d",
                             static_cast<const void *>(this), d_serialDate);
    }
    int year, month, day;
    serialToYmd(&year, &month, &day, d_serialDate);
    return std::snprintf(buffer, n, "%02d%s%04d", day,
                         monthAbbreviation(month), year);
}

std::ostream &Date::print(std::ostream &stream,
                          int           level,
                          int           spacesPerLevel) const
{
    if (!stream) {
        return stream;
    }
    char buffer[128];
    printToBuffer(buffer, sizeof buffer);
    kemb::PrintUtil::indent(stream, level, spacesPerLevel);
    stream << buffer;
    kemb::PrintUtil::endLine(stream, spacesPerLevel);
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const Date &date)
{
    return date.print(stream, 0, -1);
}

}  // namespace kemt
