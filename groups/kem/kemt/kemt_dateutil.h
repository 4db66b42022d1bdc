#ifndef INCLUDED_KEMT_DATEUTIL
#define INCLUDED_KEMT_DATEUTIL

// The calendar operations that the date values and their callers use:
// validation, conversion between (year, month, day) and serial days, and
// weekday and month arithmetic.  The years 1980 to 2040 are answered from
// the constant tables of `kemt::SerialDateCache`, every other year by the
// rules of `kemt::CalendarUtil`; both give the same results.
//
// Dates are serial days (1 = 0001-01-01 .. 3652061 = 9999-12-31) in the
// calendar of `kemt::CalendarUtil` (Julian up to 1752-09-02, Gregorian from
// 1752-09-14).  Days of the week are 1 (Sunday) to 7 (Saturday).
//
// Requires what each function states; arithmetic that leaves 0001-01-01 ..
// 9999-12-31 is outside the contract.  Pure functions, callable from any
// thread.
//
//   int serial = kemt::DateUtil::ymdToSerial(2000, 1, 31);
//   serial = kemt::DateUtil::addMonths(serial, 1);                // 02-29
//   int friday = kemt::DateUtil::nextDayOfWeekInclusive(6, serial);
//
// Each operation on a serial day has an overload on `kemt::Date` with the
// same contract.

#include <kemt_calendarutil.h>
#include <kemt_date.h>
#include <kemt_serialdatecache.h>

namespace kemt {

struct DateUtil {
    // Whether the date exists (as `kemt::CalendarUtil::isValidYearMonthDay`).
    static bool isValidYearMonthDay(int year, int month, int day)
    {
        if (month < 1 || month > 12 || day < 1) {
            return false;
        }
        if (SerialDateCache::isCachedYear(year)) {
            return day <= SerialDateCache::daysInMonth(year, month);
        }
        return CalendarUtil::isValidYearMonthDay(year, month, day);
    }

    // The serial day of a valid date; no validation.
    static int ymdToSerial(int year, int month, int day)
    {
        if (SerialDateCache::isCachedYear(year)) {
            return SerialDateCache::monthStart(year, month) + day;
        }
        return CalendarUtil::ymdToSerial(year, month, day);
    }

    // The date of `serial`, 1..3652061.
    static void serialToYmd(int *year, int *month, int *day, int serial)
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

    // Whether the fields make a datetime: a valid date and a time with hour
    // 0..23, minute 0..59, second 0..59, millisecond and microsecond
    // 0..999, or exactly 24:00:00.000000.
    static bool isValidDatetimeFields(int year,
                                      int month,
                                      int day,
                                      int hour,
                                      int minute,
                                      int second,
                                      int millisecond,
                                      int microsecond);

    // The day of the week of `serial` (1 Sunday .. 7 Saturday).
    static int dayOfWeek(int serial) { return CalendarUtil::dayOfWeek(serial); }

    // The date `numMonths` months after (before, when negative) `serial`:
    // the same day of the month, or the last day of the target month when
    // that is shorter (September 1752 counts as 30 days; a result inside
    // its missing days is outside the contract).  A result outside the
    // years 1..9999 fails a contract check and gives 0, which is no date.
    static int addMonths(int serial, int numMonths);

    // The first date after `serial` that falls on `dayOfWeek` (1 to 7 days
    // later).
    static int nextDayOfWeek(int dayOfWeek, int serial);

    // `serial` itself when it falls on `dayOfWeek`, else the next such date.
    static int nextDayOfWeekInclusive(int dayOfWeek, int serial);

    // The last date before `serial` that falls on `dayOfWeek` (1 to 7 days
    // earlier).
    static int previousDayOfWeek(int dayOfWeek, int serial);

    // `serial` itself when it falls on `dayOfWeek`, else the previous such
    // date.
    static int previousDayOfWeekInclusive(int dayOfWeek, int serial);

    // The last date of the month that falls on `dayOfWeek`.
    static int lastDayOfWeekInMonth(int year, int month, int dayOfWeek);

    // The `n`-th date of the month that falls on `dayOfWeek`: counted from
    // the start of the month for n > 0, from its end for n < 0 (-1 is the
    // last).  Returns 0, which is no date, for n = 0 and when that date
    // would fall outside the month.
    static int nthDayOfWeekInMonth(int year, int month, int dayOfWeek, int n);

    // The same operations on `kemt::Date` values.  `addMonths` gives the
    // date of serial 0, which is no date, where the serial form gives 0.
    static int dayOfWeek(const Date &date) { return date.dayOfWeek(); }
    static Date addMonths(const Date &date, int numMonths)
    {
        return Date::fromSerialDate(addMonths(date.serialDate(), numMonths));
    }
    static Date nextDayOfWeek(int dayOfWeek, const Date &date)
    {
        return Date::fromSerialDate(
                               nextDayOfWeek(dayOfWeek, date.serialDate()));
    }
    static Date nextDayOfWeekInclusive(int dayOfWeek, const Date &date)
    {
        return Date::fromSerialDate(
                      nextDayOfWeekInclusive(dayOfWeek, date.serialDate()));
    }
    static Date previousDayOfWeek(int dayOfWeek, const Date &date)
    {
        return Date::fromSerialDate(
                           previousDayOfWeek(dayOfWeek, date.serialDate()));
    }
    static Date previousDayOfWeekInclusive(int dayOfWeek, const Date &date)
    {
        return Date::fromSerialDate(
                  previousDayOfWeekInclusive(dayOfWeek, date.serialDate()));
    }
};

}  // namespace kemt

#endif
