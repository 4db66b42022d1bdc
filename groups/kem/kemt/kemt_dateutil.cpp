/*
 * Does the month and weekday arithmetic on serial days. Month steps go through year, month and day
 * and back, while weekday searches add or subtract a distance taken modulo 7. The searches within
 * a month start from its first or last day and reuse the inclusive weekday searches.
 */
#include <kemt_dateutil.h>

#include <kemt_time.h>

#include <kyrs_assert.h>

namespace kemt {

namespace {

// The last day of a month as month arithmetic counts it: the common-year
// table, plus 1 for February of a leap year.
int lastDayOfMonth(int year, int month)
{
    // The table is indexed by the month number itself, 1 to 12.
    int days = CalendarUtil::k_DAYS_IN_MONTH_COMMON[month];
    if (month == 2 && CalendarUtil::isLeapYear(year)) {
        ++days;
    }
    return days;
}

// x mod 7 in 0..6 for any sign of x.
int mod7(int x)
{
    // The % operator keeps the sign of x: -3 % 7 is -3, which becomes 4.
    const int r = x % 7;
    return r < 0 ? r + 7 : r;
}

}  // close unnamed namespace

bool DateUtil::isValidDatetimeFields(int year,
                                     int month,
                                     int day,
                                     int hour,
                                     int minute,
                                     int second,
                                     int millisecond,
                                     int microsecond)
{
    return isValidYearMonthDay(year, month, day)
        && Time::isValid(hour, minute, second, millisecond, microsecond);
}

int DateUtil::addMonths(int serial, int numMonths)
{
    int year = 0, month = 0, day = 0;
    serialToYmd(&year, &month, &day, serial);
    // Months are counted from January of year 0, in long long so that a large numMonths cannot
    // overflow. January 2000 plus 1 gives 24001, which splits into year 2000 and remainder 1,
    // February. Valid results run from 12 (January of year 1) to 119999 (December 9999).
    const long long t = static_cast<long long>(numMonths) + month
                      + 12LL * year - 1;
    if (t < 12 || t >= 12LL * 10000) {
        // Before year 1 or after 9999: there is no such date.
        KYRS_ASSERT(!"addMonths leaves the years 1..9999");
        // Reached when the failed check lets execution continue.
        return 0;
    }
    const int newMonth = int(t % 12) + 1;
    const int newYear  = int(t / 12);
    const int lastDay = lastDayOfMonth(newYear, newMonth);
    return ymdToSerial(newYear, newMonth, day < lastDay ? day : lastDay);
}

int DateUtil::nextDayOfWeek(int dayOfWeek, int serial)
{
    KYRS_ASSERT(1 <= dayOfWeek && dayOfWeek <= 7);
    // Taking 1 off before the modulo and adding it back gives 1..7 instead of 0..6, so a day
    // already on the wanted weekday moves a full week: mod7(-1) + 1 is 7.
    return serial + mod7(dayOfWeek - DateUtil::dayOfWeek(serial) - 1) + 1;
}

int DateUtil::nextDayOfWeekInclusive(int dayOfWeek, int serial)
{
    KYRS_ASSERT(1 <= dayOfWeek && dayOfWeek <= 7);
    return serial + mod7(dayOfWeek - DateUtil::dayOfWeek(serial));
}

int DateUtil::previousDayOfWeek(int dayOfWeek, int serial)
{
    KYRS_ASSERT(1 <= dayOfWeek && dayOfWeek <= 7);
    // Mirrors nextDayOfWeek with the difference reversed, so the step back is also 1..7 days.
    return serial - mod7(DateUtil::dayOfWeek(serial) - dayOfWeek - 1) - 1;
}

int DateUtil::previousDayOfWeekInclusive(int dayOfWeek, int serial)
{
    KYRS_ASSERT(1 <= dayOfWeek && dayOfWeek <= 7);
    return serial - mod7(DateUtil::dayOfWeek(serial) - dayOfWeek);
}

int DateUtil::lastDayOfWeekInMonth(int year, int month, int dayOfWeek)
{
    KYRS_ASSERT(1 <= month && month <= 12);
    return previousDayOfWeekInclusive(
        dayOfWeek, ymdToSerial(year, month, lastDayOfMonth(year, month)));
}

int DateUtil::nthDayOfWeekInMonth(int year, int month, int dayOfWeek, int n)
{
    KYRS_ASSERT(1 <= month && month <= 12);
    const int first = ymdToSerial(year, month, 1);
    const int last  = ymdToSerial(year, month, lastDayOfMonth(year, month));
    // Stays 0 when n is 0; that lies before any first day, so the range test below returns 0.
    int       result = 0;
    if (n > 0) {
        result = nextDayOfWeekInclusive(dayOfWeek, first) + 7 * (n - 1);
    }
    else if (n < 0) {
        // For n = -1 no week is taken off; -2 goes back one week from the last match.
        result = previousDayOfWeekInclusive(dayOfWeek, last) + 7 * (n + 1);
    }
    // n = 0, or a count that runs out of the month: there is no such day.
    return first <= result && result <= last ? result : 0;
}

}  // namespace kemt
