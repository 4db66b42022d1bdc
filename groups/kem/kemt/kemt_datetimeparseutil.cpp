/*
 * Reads dates and times from text by moving a cursor through small field readers: readNumber takes
 * digits, readTimeField adds width and range rules, and readTime strings the time fields together.
 * parseDatetime runs parseDate, checks the separator and runs parseTime on the rest. Each level
 * works on local variables and writes the caller's result only once everything has been accepted.
 * The cursor is handed back on failure as well, so each level passes on the position at which the
 * level below stopped.
 */
#include <kemt_datetimeparseutil.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_dateutil.h>
#include <kemt_time.h>

#include <kemb_numericparseutil.h>

#include <cstdint>

namespace kemt {
namespace {

using kemb::NumericParseUtil;

// Reads 1 to `maxDigits` decimal digits (value at most `maxValue`).
int readNumber(const char **endPos, int *value, const char *input,
               int maxValue, int maxDigits)
{
    // The callers' limits go no higher than 999999, so narrowing the 64-bit result to int loses
    // nothing.
    std::uint64_t result;
    if (0 != NumericParseUtil::parseUnsignedInteger(endPos, &result, input,
                                                    10, maxValue,
                                                    maxDigits)) {
        return 1;
    }
    *value = int(result);
    return 0;
}

// Reads a field of one or two digits (`exactlyTwo` demands two) whose
// value must stay below `limit`; when it does not, the cursor goes back
// onto the field.
int readTimeField(const char **endPos, int *value, const char *input,
                  int limit, bool exactlyTwo)
{
    // Two digits cannot exceed 99, so a value that is too large gets past this read and is judged
    // against limit below, where the cursor can be moved back.
    if (0 != readNumber(endPos, value, input, 99, 2)) {
        return 1;
    }
    if (exactlyTwo && *endPos - input != 2) {
        return 1;
    }
    // A value that fails here has two digits: the hour's limit of 25 is above any single digit,
    // and the other fields have already been held to two. Stepping back 2 therefore lands on the
    // start of the field.
    if (*value >= limit) {
        *endPos -= 2;
        return 1;
    }
    return 0;
}

// The time fields of `parseTime`, unvalidated beyond each field's range.
int readTime(const char **endPos,
             int         *hour,
             int         *minute,
             int         *second,
             int         *microseconds,
             const char  *input)
{
    const char *p;
    int         h, m;
    // Seconds and fraction are optional; these zeros stand when the text ends after the minutes.
    int         s  = 0;
    int         us = 0;
    // The limit of 25 lets hour 24 through; parseTime decides whether the other fields allow it.
    if (0 != readTimeField(&p, &h, input, 25, false)) {
        *endPos = p;
        return 1;
    }
    if (':' != *p) {
        *endPos = p;
        return 1;
    }
    if (0 != readTimeField(&p, &m, p + 1, 60, true)) {
        *endPos = p;
        return 1;
    }
    // Any other character ends the time successfully, so "12:34.5" yields 12:34 with the cursor on
    // '.'. Once ':' is seen, two digits of seconds are required.
    if (':' == *p) {
        if (0 != readTimeField(&p, &s, p + 1, 60, true)) {
            *endPos = p;
            return 1;
        }
        if ('.' == *p) {
            const char *fraction = p + 1;
            if (0 != readNumber(&p, &us, fraction, 999999, 6)) {
                *endPos = p;
                return 1;
            }
            // Scales the fraction by the digits read, leading zeros included: "5" is multiplied
            // five times to 500000, while "000001" stays 1.
            for (auto n = p - fraction; n < 6; ++n) {
                us *= 10;
            }
        }
    }
    *endPos       = p;
    *hour         = h;
    *minute       = m;
    *second       = s;
    *microseconds = us;
    return 0;
}

}  // namespace

int DatetimeParseUtil::parseDate(const char **endPos,
                                 Date        *result,
                                 const char  *input)
{
    const char *p;
    // The condition below stops at its first failing part, so p marks how far reading came:
    // "2016/13/01" stops after the month, at offset 7. Each '/' is tested before p + 1 is used, so
    // the cursor cannot step past the NUL.
    int         year, month, day;
    // Each field is read to its full width and then range-checked, so
    // that "2016/01/32" fails rather than reading the day as 3.
    if (0 != readNumber(&p, &year, input, 9999, 4) || 0 == year
        || '/' != *p || 0 != readNumber(&p, &month, p + 1, 99, 2)
        || month < 1 || month > 12 || '/' != *p
        || 0 != readNumber(&p, &day, p + 1, 99, 2) || day < 1 || day > 31
        || !DateUtil::isValidYearMonthDay(year, month, day)) {
        *endPos = p;
        return 1;
    }
    *endPos = p;
    *result = Date(year, month, day);
    return 0;
}

int DatetimeParseUtil::parseTime(const char **endPos,
                                 Time        *result,
                                 const char  *input)
{
    int hour, minute, second, microseconds;
    if (0 != readTime(endPos, &hour, &minute, &second, &microseconds,
                      input)) {
        return 1;
    }
    // The cursor is already after the whole time here, so "24:01" fails at offset 5 and not back
    // on a field.
    if (24 == hour && (minute || second || microseconds)) {
        return 1;
    }
    Time time;  // 24:00:00.000000
    // Hour 24 keeps the default value; other times split the fraction, 123456 becoming 123
    // milliseconds and 456 microseconds.
    if (24 != hour) {
        time.setTime(hour, minute, second, microseconds / 1000,
                     microseconds % 1000);
    }
    *result = time;
    return 0;
}

int DatetimeParseUtil::parseDatetime(const char **endPos,
                                     Datetime    *result,
                                     const char  *input)
{
    const char *p;
    Date        date;
    Time        time;
    if (0 != parseDate(&p, &date, input)) {
        *endPos = p;
        return 1;
    }
    // The separator is checked before p + 1 is read, so a date at the end of the text fails on its
    // NUL.
    if (' ' != *p && '_' != *p) {
        *endPos = p;
        return 1;
    }
    if (0 != parseTime(&p, &time, p + 1)) {
        *endPos = p;
        return 1;
    }
    int year, month, day, hour, minute, second, millisecond, microsecond;
    date.getYearMonthDay(&year, &month, &day);
    time.getTime(&hour, &minute, &second, &millisecond, &microsecond);
    Datetime datetime;
    // Date and time were accepted separately; this call has the last word on the combination,
    // including hour 24.
    if (0 != datetime.setDatetimeIfValid(year, month, day, hour, minute,
                                         second, millisecond, microsecond)) {
        *endPos = p;
        return 1;
    }
    *endPos = p;
    *result = datetime;
    return 0;
}

}  // namespace kemt
