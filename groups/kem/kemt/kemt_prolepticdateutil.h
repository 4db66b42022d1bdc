#ifndef INCLUDED_KEMT_PROLEPTICDATEUTIL
#define INCLUDED_KEMT_PROLEPTICDATEUTIL

// The proleptic Gregorian calendar, for dates that cross the codecs: the
// Gregorian rule for every year (no change-over; 1700 is a common year and
// 1752 has all its days), with serial day 1 = 0001-01-01 of that calendar,
// so that 1970-01-01 is 719163 and 1980-01-01 is 722815.
//
// These serial days are NOT those of `kemt::CalendarUtil`: from 1752-09-14
// on, the same civil date is 2 lower here.  Never mix the two numberings.
//
// Requires valid dates and serials 1..3652059 (9999-12-31); pure, callable
// from any thread.  1980 to 2040 are answered from a constant table.
//
//   int serial = kemt::ProlepticDateUtil::ymdToSerial(1970, 1, 1); // 719163
//   int y, m, d;
//   kemt::ProlepticDateUtil::serialToYmd(&y, &m, &d, serial);

namespace kemt {

struct ProlepticDateUtil {
    static constexpr int k_FIRST_CACHED_SERIAL = 722815;   // 1980-01-01
    static constexpr int k_LAST_CACHED_SERIAL  = 745095;   // 2040-12-31

    // Divisible by 4 and (not by 100, or by 400).
    static constexpr bool isLeapYear(int year)
    {
        return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    }

    // The serial day of a valid date; no validation.
    static int ymdToSerial(int year, int month, int day);

    // Splits `serial` into its year and its day of that year (1-based).
    static void serialToYearDay(int *year, int *dayOfYear, int serial);

    // The date of `serial`.
    static void serialToYmd(int *year, int *month, int *day, int serial);
};

}  // namespace kemt

#endif
