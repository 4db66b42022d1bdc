#ifndef INCLUDED_KEMT_CALENDARUTIL
#define INCLUDED_KEMT_CALENDARUTIL

// The computing rules of the system's calendar: the Julian calendar up to
// Wednesday 1752-09-02 and the Gregorian calendar from Thursday 1752-09-14 on
// (the eleven days between do not exist).  Serial day 1 is 0001-01-01 and
// serial day 3652061 is 9999-12-31; years run from 1 to 9999.
//
// These rules hold for every year; `kemt::DateUtil` answers the years 1980
// to 2040 from constant tables built from them and is the entry most callers
// want.
//
// Requires the arguments each function states; performs no validation
// unless it says so.  Every function is pure, usable in constant
// expressions, and callable from any thread.
//
//   int serial = kemt::CalendarUtil::ymdToSerial(1752, 9, 14);   // 639799
//   int year, dayOfYear;
//   kemt::CalendarUtil::serialToYearDay(&year, &dayOfYear, serial);

namespace kemt {

struct CalendarUtil {
    static constexpr int k_MAX_SERIAL = 3652061;   // 9999-12-31

    // The day before 1752-09-14 and that day: the change-over.
    static constexpr int k_LAST_JULIAN_SERIAL    = 639798;   // 1752-09-02
    static constexpr int k_FIRST_GREGORIAN_SERIAL = 639799;  // 1752-09-14

    // Days before each month, cumulated: entry m is the number of days in
    // months 1..m (entry 0 is 0, entry 12 the length of the year).
    static constexpr int k_DAYS_THROUGH_MONTH_COMMON[13] = {
        0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
    static constexpr int k_DAYS_THROUGH_MONTH_LEAP[13] = {
        0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
    // 1752: a leap year whose September has 19 days.
    static constexpr int k_DAYS_THROUGH_MONTH_1752[13] = {
        0, 31, 60, 91, 121, 152, 182, 213, 244, 263, 294, 324, 355};

    // Days in each month (entry 0 is 0).
    static constexpr int k_DAYS_IN_MONTH_COMMON[13] = {
        0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    static constexpr int k_DAYS_IN_MONTH_LEAP[13] = {
        0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

    // Every fourth year up to 1752 (1700 is a leap year); the Gregorian
    // rule from 1753 on (1800 and 1900 are not, 2000 is).
    static constexpr bool isLeapYear(int year)
    {
        return year % 4 == 0
            && (year % 100 != 0 || year % 400 == 0 || year <= 1752);
    }

    // The number of days in the years 1 .. year - 1, which is the serial day
    // of December 31 of the previous year; requires 1 <= year <= 10000.
    static constexpr int numDaysBeforeYear(int year)
    {
        const int y = year - 1;
        int       n = y * 365 + y / 4;
        if (year > 1752) {
            n -= 11;
        }
        if (year > 1800) {
            n += (year - 1601) / 400 - (year - 1701) / 100;
        }
        return n;
    }

    // Whether the date exists: year 1..9999, month 1..12, day 1..days in
    // the month; the days 3..13 of September 1752 do not exist.
    static constexpr bool isValidYearMonthDay(int year, int month, int day)
    {
        if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) {
            return false;
        }
        const int *daysInMonth = isLeapYear(year) ? k_DAYS_IN_MONTH_LEAP
                                                  : k_DAYS_IN_MONTH_COMMON;
        if (day > daysInMonth[month]) {
            return false;
        }
        return !(year == 1752 && month == 9 && day > 2 && day < 14);
    }

    // The serial day of a date; no validation (requires a valid date).
    static constexpr int ymdToSerial(int year, int month, int day)
    {
        const int beforeMonth = k_DAYS_THROUGH_MONTH_COMMON[month - 1];
        if (year <= 1752) {
            int n = (year - 1) * 365 + (year - 1) / 4 + beforeMonth + day;
            if (month > 2 && year % 4 == 0) {
                ++n;
            }
            return n > k_LAST_JULIAN_SERIAL ? n - 11 : n;
        }
        const int k = year - 1601;
        int n = k * 365 + k / 4 - k / 100 + k / 400 + beforeMonth + day
              + 584390;
        if (month > 2 && isLeapYear(year)) {
            ++n;
        }
        return n;
    }

    // Splits `serial` (1..3652061) into its year and the day of that year
    // (1-based).  Inside 1752 the day of the year counts the days that
    // exist (1752-09-14 is day 247, 1752-12-31 day 355).
    static constexpr void serialToYearDay(int *year, int *dayOfYear, int serial)
    {
        if (serial < 639908) {              // before 1753-01-01: Julian
            const int cycles = (serial - 1) / 1461;
            const int r      = (serial - 1) % 1461;
            const int q      = r / 365;
            if (q == 4) {                   // day 1461 of a 4-year cycle
                *year      = 4 * cycles + 4;
                *dayOfYear = 366;
                return;
            }
            *year      = 4 * cycles + q + 1;
            *dayOfYear = r % 365 + 1;
            return;
        }
        // Gregorian cycles counted from 1601-01-01 (serial 584391).
        const int t    = serial - 584391;
        const int q400 = t / 146097, r400 = t % 146097;
        const int q100 = r400 / 36524, r100 = r400 % 36524;
        const int q4   = r100 / 1461, r4 = r100 % 1461;
        const int q1   = r4 / 365, r1 = r4 % 365;
        const int y    = 1601 + 400 * q400 + 100 * q100 + 4 * q4 + q1;
        if (r1 == 0 && (q1 == 4 || q100 == 4)) {
            // The last day of a leap year (of a 400-year cycle, too).
            *year      = y - 1;
            *dayOfYear = 366;
            return;
        }
        *year      = y;
        *dayOfYear = r1 + 1;
    }

    // The month and day of day `dayOfYear` (1-based, as `serialToYearDay`
    // counts it) of `year`.
    static constexpr void dayOfYearToMonthDay(int *month,
                                              int *day,
                                              int  year,
                                              int  dayOfYear)
    {
        const int *table = !isLeapYear(year) ? k_DAYS_THROUGH_MONTH_COMMON
                         : year == 1752      ? k_DAYS_THROUGH_MONTH_1752
                                             : k_DAYS_THROUGH_MONTH_LEAP;
        int m = 1;
        while (table[m] < dayOfYear) {
            ++m;
        }
        *month = m;
        *day   = dayOfYear - table[m - 1];
        if (year == 1752 && m == 9 && *day >= 3) {
            *day += 11;                     // 1752-09-03 is 09-14
        }
    }

    // The date of `serial` (1..3652061) by the rules alone.
    static constexpr void serialToYmd(int *year, int *month, int *day,
                                      int serial)
    {
        int dayOfYear = 0;
        serialToYearDay(year, &dayOfYear, serial);
        dayOfYearToMonthDay(month, day, *year, dayOfYear);
    }

    // The day of the week of `serial`: 1 is Sunday, 7 is Saturday
    // (0001-01-01 is a Saturday).
    static constexpr int dayOfWeek(int serial) { return (serial + 5) % 7 + 1; }
};

}  // namespace kemt

#endif
