/*
 * Converts dates, times and zoned date-times to ISO 8601 text and back. The writers put fields at
 * fixed places and return the length written, so a zoned form appends its designator where the
 * local text ends. The value readers check a minimum length, pass a moving position through the
 * field readers, and leave date and time ranges, carries and UTC shifts to DateUtil and
 * Iso8601ValueUtil. Outputs are stored as the last step, so a failed parse leaves them untouched.
 * No state is kept between calls.
 */
#include <kemt_iso8601util.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_dateutil.h>
#include <kemt_iso8601valueutil.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <kyrs_assert.h>

#include <cstdint>

namespace kemt {
namespace {

// One day, 24 * 3600 * 1000000 microseconds, is already too large for a 32-bit int.
const std::int64_t k_ISO_MICROSECONDS_PER_DAY = 86400000000LL;

// 9999-12-31 23:59:59.999999 in microseconds since 0001-01-01 00:00.
const std::int64_t k_MAX_MICROSECONDS =
    std::int64_t(Date::k_MAX_SERIAL) * k_ISO_MICROSECONDS_PER_DAY - 1;

// Compares with the ASCII range, so the locale plays no part and a negative char is simply not a
// digit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

typedef Iso8601ValueUtil::TimeFields TimeFields;

// Fills the struct that Iso8601ValueUtil takes. The fields arrive without a range check, so they
// must go through makeTime or makeDatetime before they count as a time.
int readTimeFields(TimeFields  *fields,
                   const char **nextPos,
                   const char  *begin,
                   const char  *end)
{
    return Iso8601Util::parseTimeFields(&fields->hour, &fields->minute,
                                        &fields->second,
                                        &fields->millisecond,
                                        &fields->microsecond, &fields->leap,
                                        nextPos, begin, end);
}

// Reads what follows a value: nothing (offset 0) or one zone designator
// that ends the text.
int parseOptionalZone(int *offsetMinutes, const char *begin, const char *end)
{
    // This test comes first because parseZoneDesignator rejects an empty range.
    if (begin == end) {
        *offsetMinutes = 0;
        return 0;
    }
    const char *next;
    // parseZoneDesignator ignores what follows the designator, so comparing next with end is what
    // rejects trailing text: "Zx" is read as Z and then fails here. next is compared only after a
    // success has set it.
    if (0 != Iso8601Util::parseZoneDesignator(offsetMinutes, &next, begin,
                                              end)
        || next != end) {
        return -1;
    }
    return 0;
}

// Reads the text of a date with an optional zone designator.
int parseDateAndZone(Date       *date,
                     int        *offsetMinutes,
                     const char *input,
                     int         length)
{
    // parseDateFields asserts these ten characters and then reads without further bounds checks. A
    // negative length is turned away here too.
    if (length < 10) {
        return -1;
    }
    const char *end = input + length;
    const char *p;
    int         year, month, day, offset;
    // Each test relies on the one before it: the fields are set only when parseDateFields
    // succeeds, and Date is built only from a valid combination. 2021-02-29 has the right shape
    // but stops at isValidYearMonthDay.
    if (0 != Iso8601Util::parseDateFields(&year, &month, &day, &p, input,
                                          end)
        || !DateUtil::isValidYearMonthDay(year, month, day)
        || 0 != parseOptionalZone(&offset, p, end)) {
        return -1;
    }
    *date          = Date(year, month, day);
    *offsetMinutes = offset;
    return 0;
}

// Reads the text of a time with an optional zone designator.
int parseTimeAndZone(Time       *time,
                     int        *offsetMinutes,
                     const char *input,
                     int         length)
{
    // hh:mm:ss takes eight characters, the least that parseTimeFields accepts.
    if (length < 8) {
        return -1;
    }
    const char *end = input + length;
    const char *p;
    TimeFields  fields;
    int         offset;
    Time        local;
    // The zone is read before makeTime because the offset is part of the check: 24:00:00Z is
    // accepted, 24:00:00+01:00 is not. makeTime also receives the leap flag and a millisecond
    // count that may be 1000, and has to carry both.
    if (0 != readTimeFields(&fields, &p, input, end)
        || 0 != parseOptionalZone(&offset, p, end)
        || 0 != Iso8601ValueUtil::makeTime(&local, fields, offset)) {
        return -1;
    }
    *time          = local;
    *offsetMinutes = offset;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Value writers

int Iso8601Util::generateDate(char *buffer, const Date &date)
{
    int year, month, day;
    date.getYearMonthDay(&year, &month, &day);
    // Padding the year to four digits, as in 0999, keeps the separators at indexes 4 and 7.
    writeDigits(buffer, year, 4);
    buffer[4] = '-';
    writeDigits(buffer + 5, month, 2);
    buffer[7] = '-';
    writeDigits(buffer + 8, day, 2);
    return 10;
}

int Iso8601Util::generateTime(char                       *buffer,
                              const Time                 &time,
                              const Iso8601Configuration &config)
{
    int hour, minute, second, millisecond, microsecond;
    time.getTime(&hour, &minute, &second, &millisecond, &microsecond);
    writeDigits(buffer, hour, 2);
    buffer[2] = ':';
    writeDigits(buffer + 3, minute, 2);
    buffer[5] = ':';
    writeDigits(buffer + 6, second, 2);

    int precision = config.fractionalSecondPrecision();
    if (0 == precision) {
        return 8;
    }
    // The value has no more than six fractional digits, so a larger setting is cut and the text
    // never exceeds 15 characters.
    if (precision > 6) {
        precision = 6;
    }
    // Joins both parts into one six-digit number, from which the loop drops the last 6 - precision
    // digits: 789 ms and 999 us give 789999, or 789 at precision 3. writeDigits restores leading
    // zeros.
    int fraction = millisecond * 1000 + microsecond;
    for (int i = precision; i < 6; ++i) {
        fraction /= 10;  // truncated, never rounded
    }
    buffer[8] = config.useCommaForDecimalSign() ? ',' : '.';
    writeDigits(buffer + 9, fraction, precision);
    return 9 + precision;
}

int Iso8601Util::generateDatetime(char                       *buffer,
                                  const Datetime             &datetime,
                                  const Iso8601Configuration &config)
{
    // The date fills indexes 0 to 9, so its returned length is not needed to place the T and the
    // time.
    generateDate(buffer, datetime.date());
    buffer[10] = 'T';
    return 11 + generateTime(buffer + 11, datetime.time(), config);
}

int Iso8601Util::generateDateTz(char                       *buffer,
                                const DateTz               &date,
                                const Iso8601Configuration &config)
{
    const int n = generateDate(buffer, date.localDate());
    return n + generateTimezoneOffset(buffer + n, date.offset(), config);
}

int Iso8601Util::generateTimeTz(char                       *buffer,
                                const TimeTz               &time,
                                const Iso8601Configuration &config)
{
    // The time part takes 8 or 10 to 15 characters depending on the precision, so the designator
    // must go where generateTime reports its end.
    const int n = generateTime(buffer, time.localTime(), config);
    return n + generateTimezoneOffset(buffer + n, time.offset(), config);
}

int Iso8601Util::generateDatetimeTz(char                       *buffer,
                                    const DatetimeTz           &datetime,
                                    const Iso8601Configuration &config)
{
    const int n = generateDatetime(buffer, datetime.localDatetime(), config);
    return n + generateTimezoneOffset(buffer + n, datetime.offset(), config);
}

void Iso8601Util::generateToString(std::string                *string,
                                   const DatetimeTz           &datetime,
                                   const Iso8601Configuration &config)
{
    // Makes room for the longest form, then cuts the string to the length returned. The writer
    // runs before the second resize because it is that call's argument.
    string->resize(k_MAX_STRLEN);
    string->resize(generateDatetimeTz(string->data(), datetime, config));
}

void Iso8601Util::generateToString(std::pmr::string           *string,
                                   const DatetimeTz           &datetime,
                                   const Iso8601Configuration &config)
{
    string->resize(k_MAX_STRLEN);
    string->resize(generateDatetimeTz(string->data(), datetime, config));
}

// ---------------------------------------------------------------------------
// Value readers

int Iso8601Util::parseDate(Date *result, const char *input, int length)
{
    int offset;
    // The offset is dropped without shifting the date, but a malformed designator still fails the
    // parse.
    return parseDateAndZone(result, &offset, input, length);
}

int Iso8601Util::parseDateTz(DateTz *result, const char *input, int length)
{
    Date date;
    int  offset;
    if (0 != parseDateAndZone(&date, &offset, input, length)) {
        return -1;
    }
    *result = DateTz(date, offset);
    return 0;
}

int Iso8601Util::parseTime(Time *result, const char *input, int length)
{
    Time time;
    int  offset;
    if (0 != parseTimeAndZone(&time, &offset, input, length)) {
        return -1;
    }
    // 01:00:00+02:00 becomes 23:00, and the result does not tell that the day changed.
    Iso8601ValueUtil::convertToUtc(&time, offset);
    *result = time;
    return 0;
}

int Iso8601Util::parseTimeTz(TimeTz *result, const char *input, int length)
{
    Time time;
    int  offset;
    if (0 != parseTimeAndZone(&time, &offset, input, length)) {
        return -1;
    }
    *result = TimeTz(time, offset);
    return 0;
}

int Iso8601Util::parseDatetimeTz(DatetimeTz *result,
                                 const char *input,
                                 int         length)
{
    // Ten characters of date, the T and eight of time. This keeps the read of *p at index 10
    // inside the input and gives parseTimeFields its eight characters from index 11.
    if (length < 19) {
        return -1;
    }
    const char *end = input + length;
    const char *p;
    int         year, month, day, offset;
    TimeFields  fields;
    if (0 != parseDateFields(&year, &month, &day, &p, input, end)
        || ('T' != *p && 't' != *p)
        || 0 != readTimeFields(&fields, &p, p + 1, end)
        || 0 != parseOptionalZone(&offset, p, end)) {
        return -1;
    }
    Datetime datetime;
    // Date and time are checked together because a carry can change the date: 2016-12-31T23:59:60
    // becomes 2017-01-01T00:00:00. A carry past k_MAX_MICROSECONDS fails.
    if (0 != Iso8601ValueUtil::makeDatetime(&datetime, year, month, day,
                                            fields, offset,
                                            k_MAX_MICROSECONDS)) {
        return -1;
    }
    *result = DatetimeTz(datetime, offset);
    return 0;
}

int Iso8601Util::parseDatetime(Datetime *result, const char *input, int length)
{
    DatetimeTz zoned;
    if (0 != parseDatetimeTz(&zoned, input, length)) {
        return -1;
    }
    Datetime datetime = zoned.localDatetime();
    // A local value in range can leave it when shifted: 0001-01-01T00:30:00+01:00 would fall
    // before year 1. The shift therefore works on a copy, and *result is set only after it
    // succeeds.
    if (0 != Iso8601ValueUtil::convertToUtc(&datetime, zoned.offset(),
                                            k_MAX_MICROSECONDS)) {
        return -1;
    }
    *result = datetime;
    return 0;
}

// ---------------------------------------------------------------------------
// Field writers

void Iso8601Util::writeDigits(char *buffer, int value, int numDigits)
{
    // Fills from the right with the lowest digit each time, so 7 in four places gives 0007 and
    // 123456 in three gives 456.
    for (int i = numDigits - 1; i >= 0; --i) {
        buffer[i] = char('0' + value % 10);
        value /= 10;
    }
}

int Iso8601Util::generateTimezoneOffset(char                       *buffer,
                                        int                         offsetMinutes,
                                        const Iso8601Configuration &config)
{
    if (0 == offsetMinutes && config.useZAbbreviationForUtc()) {
        buffer[0] = 'Z';
        return 1;
    }
    // The sign is split off first because / and % of a negative number would hand writeDigits
    // negative values. -330 becomes 330, written as 05 and 30.
    const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char     *p         = buffer;
    *p++ = offsetMinutes < 0 ? '-' : '+';
    writeDigits(p, magnitude / 60, 2);
    p += 2;
    if (!config.omitColonInZoneDesignator()) {
        *p++ = ':';
    }
    writeDigits(p, magnitude % 60, 2);
    p += 2;
    return int(p - buffer);
}

// ---------------------------------------------------------------------------
// Field readers

int Iso8601Util::parseFixedDigits(int         *value,
                                  const char **nextPos,
                                  const char  *begin,
                                  const char  *end)
{
    // Nine digits give at most 999999999, which fits a 32-bit int; a tenth could overflow result.
    KYRS_ASSERT(end - begin <= 9);

    int result = 0;
    for (const char *p = begin; p < end; ++p) {
        if (!isDigit(*p)) {
            return -1;
        }
        result = result * 10 + (*p - '0');
    }
    *value   = result;
    *nextPos = end;
    return 0;
}

int Iso8601Util::parseDateFields(int         *year,
                                 int         *month,
                                 int         *day,
                                 const char **nextPos,
                                 const char  *begin,
                                 const char  *end)
{
    KYRS_ASSERT(end - begin >= 10);
    (void)end;

    const char *p = begin;
    int         y, m, d;
    // Each call moves p to the separator that the next test reads. begin is passed by value, so p
    // can be both the input and the output of one call.
    if (0 != parseFixedDigits(&y, &p, p, p + 4) || '-' != *p
        || 0 != parseFixedDigits(&m, &p, p + 1, p + 3) || '-' != *p
        || 0 != parseFixedDigits(&d, &p, p + 1, p + 3)) {
        return -1;
    }
    *year    = y;
    *month   = m;
    *day     = d;
    *nextPos = p;
    return 0;
}

int Iso8601Util::parseFractionalSecond(int         *millisecond,
                                       int         *microsecond,
                                       const char **nextPos,
                                       const char  *begin,
                                       const char  *end)
{
    enum { k_MAX_DIGITS = 7 };  // units of 100 ns, rounded to microseconds

    const char *p     = begin;
    int         units = 0;
    int         count = 0;
    // Seven digits give at most 9999999, so units cannot overflow however long the fraction is.
    for (; p < end && isDigit(*p) && count < k_MAX_DIGITS; ++p, ++count) {
        units = units * 10 + (*p - '0');
    }
    if (0 == count) {
        return -1;
    }
    // Scales a short fraction to the same unit: "25" becomes 2500000, which is 250 ms.
    for (; count < k_MAX_DIGITS; ++count) {
        units *= 10;
    }
    // Further digits must still be consumed, or the caller would take them for the start of a zone
    // designator.
    while (p < end && isDigit(*p)) {
        ++p;
    }
    // Adding 5 before the division rounds half up: 1234565 gives 123457. 9999995 gives 1000000,
    // stored as 1000 ms, which the caller has to carry into the seconds.
    const int microseconds = (units + 5) / 10;  // 0 .. 1000000
    *millisecond = microseconds / 1000;
    *microsecond = microseconds % 1000;
    *nextPos     = p;
    return 0;
}

int Iso8601Util::parseTimeFields(int         *hour,
                                 int         *minute,
                                 int         *second,
                                 int         *millisecond,
                                 int         *microsecond,
                                 bool        *hasLeapSecond,
                                 const char **nextPos,
                                 const char  *begin,
                                 const char  *end)
{
    KYRS_ASSERT(end - begin >= 8);

    const char *p = begin;
    int         h, m, s;
    if (0 != parseFixedDigits(&h, &p, p, p + 2) || ':' != *p
        || 0 != parseFixedDigits(&m, &p, p + 1, p + 3) || ':' != *p
        || 0 != parseFixedDigits(&s, &p, p + 1, p + 3)) {
        return -1;
    }
    int ms = 0;
    int us = 0;
    // The seconds may end the input, so p is compared with end before it is read.
    if (p < end && ('.' == *p || ',' == *p)) {
        if (0 != parseFractionalSecond(&ms, &us, &p, p + 1, end)) {
            return -1;
        }
    }
    // Only 60 is folded into 59 and a flag; 61 is passed on unchanged for the caller's range
    // check.
    const bool leap = 60 == s;
    *hour          = h;
    *minute        = m;
    *second        = leap ? 59 : s;
    *millisecond   = ms;
    *microsecond   = us;
    *hasLeapSecond = leap;
    *nextPos       = p;
    return 0;
}

int Iso8601Util::parseZoneDesignator(int         *offsetMinutes,
                                     const char **nextPos,
                                     const char  *begin,
                                     const char  *end)
{
    if (begin >= end) {
        return -1;
    }
    const char sign = *begin;
    if ('Z' == sign || 'z' == sign) {
        *offsetMinutes = 0;
        *nextPos       = begin + 1;
        return 0;
    }
    // +hhmm is the shortest signed form. With five characters present, the hours and the character
    // after them can be read without another check.
    if (('+' != sign && '-' != sign) || end - begin < 5) {
        return -1;
    }
    const char *p = begin + 1;
    int         hours, minutes;
    if (0 != parseFixedDigits(&hours, &p, p, p + 2) || hours > 23) {
        return -1;
    }
    if (':' == *p) {
        ++p;
    }
    // A colon uses up one character, so the room for the minutes is checked again: "+01:0" passes
    // the length check above and fails here.
    if (end - p < 2 || 0 != parseFixedDigits(&minutes, &p, p, p + 2)
        || minutes > 59) {
        return -1;
    }
    // The sign covers hours and minutes together: -05:30 gives -(5 * 60 + 30) = -330.
    const int offset = hours * 60 + minutes;
    *offsetMinutes   = '-' == sign ? -offset : offset;
    *nextPos         = p;
    return 0;
}

}  // namespace kemt
