/*
 * Turns a 64-bit count of 100-nanosecond ticks since 1601 into calendar fields with integer
 * arithmetic alone. FileTimeToSystemTime joins the two halves, checks the range, splits the count
 * into whole days and the milliseconds of the last day, and has civilFromDays work out the date
 * from the days moved to the 1970 epoch. The checks come before the first write, so a refused call
 * leaves the output as it was.
 */
#include <winbase_filetime.h>

#include <winbase_lasterror.h>

#include <cstdint>

namespace {

constexpr std::uint64_t k_TICKS_PER_MILLISECOND = 10000;
constexpr std::uint64_t k_TICKS_PER_DAY         = 864000000000ULL;

// 1601-01-01 is 134774 days before 1970-01-01.
constexpr std::int64_t k_DAYS_1601_TO_1970 = 134774;

// The civil date of `days` since 1970-01-01 (proleptic Gregorian).
void civilFromDays(std::int64_t days, std::int64_t *year, unsigned *month, unsigned *day)
{
    // Moves day 0 to 0000-03-01: with years that start in March the leap day comes last. For
    // `days` = 0, 719468 gives era 4, doe 135080, yoe 369 and doy 306, hence mp 10, which is
    // January 1, and 1600 + 369 + 1 = 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned     doe = unsigned(days - era * 146097);
    const unsigned     yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned     doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned     mp  = (5 * doy + 2) / 153;
    *day                   = doy - (153 * mp + 2) / 5 + 1;
    *month                 = mp < 10 ? mp + 3 : mp - 9;
    *year                  = std::int64_t(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // close unnamed namespace

BOOL FileTimeToSystemTime(const FILETIME *lpFileTime, LPSYSTEMTIME lpSystemTime)
{
    if (!lpFileTime || !lpSystemTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint64_t ticks =
        (std::uint64_t(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
    if (ticks >= (std::uint64_t(1) << 63)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::int64_t  days         = std::int64_t(ticks / k_TICKS_PER_DAY);
    const std::uint64_t milliseconds = (ticks % k_TICKS_PER_DAY) / k_TICKS_PER_MILLISECOND;
    std::int64_t        year         = 0;
    unsigned            month        = 0;
    unsigned            day          = 0;
    civilFromDays(days - k_DAYS_1601_TO_1970, &year, &month, &day);

    lpSystemTime->wYear         = WORD(year);
    lpSystemTime->wMonth        = WORD(month);
    // Counted from 1601: 1970-01-01 is day 134774, and 134775 % 7 is 4, a Thursday.
    lpSystemTime->wDayOfWeek    = WORD((days + 1) % 7);  // 1601-01-01 was a Monday
    lpSystemTime->wDay          = WORD(day);
    lpSystemTime->wHour         = WORD(milliseconds / 3600000);
    lpSystemTime->wMinute       = WORD(milliseconds / 60000 % 60);
    lpSystemTime->wSecond       = WORD(milliseconds / 1000 % 60);
    lpSystemTime->wMilliseconds = WORD(milliseconds % 1000);
    return TRUE;
}
