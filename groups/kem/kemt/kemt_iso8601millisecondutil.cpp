/*
 * Writes and reads ISO 8601 text at millisecond precision. Writing delegates to Iso8601Util and
 * appends the zone at the length returned so far. Reading moves a cursor through small field
 * readers that return nonzero on the first mismatch; DateUtil or Iso8601ValueUtil then judges the
 * fields, and the caller's output is assigned once everything has succeeded. parseTime and
 * parseDatetime shift the value to UTC, while the Tz parsers keep the local value with its offset.
 */
#include <kemt_iso8601millisecondutil.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_dateutil.h>
#include <kemt_iso8601configuration.h>
#include <kemt_iso8601util.h>
#include <kemt_iso8601valueutil.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <cstdint>

namespace kemt {
namespace {

const std::int64_t k_MS_MICROSECONDS_PER_DAY = 86400000000LL;

// 9999-12-31 23:59:59.999 in microseconds since 0001-01-01 00:00.
const std::int64_t k_MS_MAX_MICROSECONDS =
    std::int64_t(Date::k_MAX_SERIAL) * k_MS_MICROSECONDS_PER_DAY - 1000;

const int k_MAX_DIGIT_RUN = 10;

bool isMsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a digit field of exactly `numDigits` digits at `*p`: the whole run
// of digits there (at most 10) must have that length.  Advances `*p`.
int readDigitField(int *value, const char **p, const char *end, int numDigits)
{
    const char *q = *p;
    // The bound lets an eleventh digit in, so an overlong run stops at 11 and fails the length
    // check below instead of passing for a run of 10.
    while (q < end && isMsDigit(*q) && q - *p <= k_MAX_DIGIT_RUN) {
        ++q;
    }
    // Comparing the whole run keeps extra digits from spilling into the next field: "02020" is
    // refused as a year rather than read as 0202. It also comes before the number is built, so
    // with fields of 2 or 4 digits the result stays at or below 9999.
    if (q - *p != numDigits) {
        return -1;  // too short, too long, or a run of more than 10
    }
    int result = 0;
    for (const char *r = *p; r < q; ++r) {
        result = result * 10 + (*r - '0');
    }
    *value = result;
    *p     = q;
    return 0;
}

// Reads `separator` at `*p`; advances `*p`.
int readSeparator(const char **p, const char *end, char separator)
{
    if (*p >= end || **p != separator) {
        return -1;
    }
    ++*p;
    return 0;
}

int readDateFields(int *year, int *month, int *day, const char **p,
                   const char *end)
{
    if (0 != readDigitField(year, p, end, 4) || 0 != readSeparator(p, end, '-')
        || 0 != readDigitField(month, p, end, 2)
        || 0 != readSeparator(p, end, '-')
        || 0 != readDigitField(day, p, end, 2)) {
        return -1;
    }
    return 0;
}

typedef Iso8601ValueUtil::TimeFields TimeFields;

// hh:mm:ss, optionally '.' and a fraction rounded to milliseconds.
int readMsTimeFields(TimeFields *fields, const char **p, const char *end)
{
    int second;
    if (0 != readDigitField(&fields->hour, p, end, 2)
        || 0 != readSeparator(p, end, ':')
        || 0 != readDigitField(&fields->minute, p, end, 2)
        || 0 != readSeparator(p, end, ':')
        || 0 != readDigitField(&second, p, end, 2)) {
        return -1;
    }
    // Second 60 is kept as 59 plus the leap flag, and the value helpers carry it: 23:59:60 becomes
    // 00:00:00. A second of 61 is not refused here but when makeTime builds the value.
    fields->leap        = 60 == second;
    fields->second      = fields->leap ? 59 : second;
    fields->millisecond = 0;
    fields->microsecond = 0;
    if (*p < end && '.' == **p) {
        const char *q     = *p + 1;
        int         value = 0;
        int         count = 0;
        // Digits past the fourth are consumed but not added, which keeps `value` at or below 9999
        // for a fraction of any length and leaves the cursor at the zone.
        for (; q < end && isMsDigit(*q); ++q, ++count) {
            if (count < 4) {
                value = value * 10 + (*q - '0');
            }
        }
        if (0 == count) {
            return -1;
        }
        // Scales short fractions to four digits: ".5" becomes 5000, which the rounding below turns
        // into 500.
        for (; count < 4; ++count) {
            value *= 10;
        }
        // Rounds half up on the fourth digit: 1235 gives 1240 / 10 = 124. From 9995 on the result
        // is 1000, one more than a millisecond field holds; makeTime and makeDatetime carry it
        // into the next second.
        fields->millisecond = (value + 5) / 10;
        *p                  = q;
    }
    return 0;
}

// "Z", "z", or +hh:mm / -hh:mm ending the text; nothing gives offset 0.
int readOptionalZone(int *offsetMinutes, const char *p, const char *end)
{
    if (p == end) {
        *offsetMinutes = 0;
        return 0;
    }
    if (('Z' == *p || 'z' == *p) && p + 1 == end) {
        *offsetMinutes = 0;
        return 0;
    }
    const char sign = *p++;
    int        hours, minutes;
    // The `p != end` test follows the minutes so that trailing text is refused. "+0100" already
    // fails at the hours, whose digit run is four long.
    if (('+' != sign && '-' != sign) || 0 != readDigitField(&hours, &p, end, 2)
        || 0 != readSeparator(&p, end, ':')
        || 0 != readDigitField(&minutes, &p, end, 2) || p != end
        || hours > 23 || minutes > 59) {
        return -1;
    }
    // The sign covers the minutes too: -05:30 gives 5 * 60 + 30 = 330, negated to -330.
    const int offset = hours * 60 + minutes;
    *offsetMinutes   = '-' == sign ? -offset : offset;
    return 0;
}

int parseMsDateAndZone(Date *date, int *offsetMinutes, const char *input,
                     int length)
{
    // YYYY-MM-DD has 10 characters; zero and negative lengths also end here, before `end` is
    // computed.
    if (length < 10) {
        return -1;
    }
    const char *p   = input;
    const char *end = input + length;
    int         year, month, day, offset;
    if (0 != readDateFields(&year, &month, &day, &p, end)
        || !DateUtil::isValidYearMonthDay(year, month, day)
        || 0 != readOptionalZone(&offset, p, end)) {
        return -1;
    }
    *date          = Date(year, month, day);
    *offsetMinutes = offset;
    return 0;
}

int parseMsTimeAndZone(Time *time, int *offsetMinutes, const char *input,
                     int length)
{
    if (length < 8) {
        return -1;
    }
    const char *p   = input;
    const char *end = input + length;
    TimeFields  fields;
    int         offset;
    Time        local;
    // makeTime comes last because it needs the offset as well as the fields: 24:00:00 is accepted
    // with offset 0 but refused with +01:00.
    if (0 != readMsTimeFields(&fields, &p, end)
        || 0 != readOptionalZone(&offset, p, end)
        || 0 != Iso8601ValueUtil::makeTime(&local, fields, offset)) {
        return -1;
    }
    *time          = local;
    *offsetMinutes = offset;
    return 0;
}

// The zone designator for `generate*Tz`.
int writeZone(char *buffer, int offsetMinutes, bool useZForUtc)
{
    Iso8601Configuration config;
    config.setUseZAbbreviationForUtc(useZForUtc);
    return Iso8601Util::generateTimezoneOffset(buffer, offsetMinutes, config);
}

}  // namespace

int Iso8601MillisecondUtil::generateDate(char *buffer, const Date &date)
{
    return Iso8601Util::generateDate(buffer, date);
}

int Iso8601MillisecondUtil::generateTime(char *buffer, const Time &time)
{
    Iso8601Configuration config;
    // Writing cuts digits off whereas parsing rounds, so .789999 is written as .789.
    config.setFractionalSecondPrecision(3);
    return Iso8601Util::generateTime(buffer, time, config);
}

int Iso8601MillisecondUtil::generateDatetime(char           *buffer,
                                             const Datetime &datetime)
{
    Iso8601Util::generateDate(buffer, datetime.date());
    buffer[10] = 'T';
    // The date takes 10 characters and the 'T' one, so the time starts at 11; its 12 characters
    // make 23.
    return 11 + generateTime(buffer + 11, datetime.time());
}

int Iso8601MillisecondUtil::generateDateTz(char         *buffer,
                                           const DateTz &date,
                                           bool          useZForUtc)
{
    const int n = generateDate(buffer, date.localDate());
    return n + writeZone(buffer + n, date.offset(), useZForUtc);
}

int Iso8601MillisecondUtil::generateTimeTz(char         *buffer,
                                           const TimeTz &time,
                                           bool          useZForUtc)
{
    const int n = generateTime(buffer, time.localTime());
    return n + writeZone(buffer + n, time.offset(), useZForUtc);
}

int Iso8601MillisecondUtil::generateDatetimeTz(char             *buffer,
                                               const DatetimeTz &datetime,
                                               bool              useZForUtc)
{
    const int n = generateDatetime(buffer, datetime.localDatetime());
    return n + writeZone(buffer + n, datetime.offset(), useZForUtc);
}

int Iso8601MillisecondUtil::parseDate(Date *result, const char *input,
                                      int length)
{
    int offset;
    // The zone must be well formed, but its offset is dropped: 2020-02-29-05:30 yields 2020-02-29,
    // unshifted.
    return parseMsDateAndZone(result, &offset, input, length);
}

int Iso8601MillisecondUtil::parseDateTz(DateTz *result, const char *input,
                                        int length)
{
    Date date;
    int  offset;
    if (0 != parseMsDateAndZone(&date, &offset, input, length)) {
        return -1;
    }
    *result = DateTz(date, offset);
    return 0;
}

int Iso8601MillisecondUtil::parseTime(Time *result, const char *input,
                                      int length)
{
    Time time;
    int  offset;
    if (0 != parseMsTimeAndZone(&time, &offset, input, length)) {
        return -1;
    }
    // The shift wraps around midnight, as there is no date to carry into: 01:00:00+02:00 becomes
    // 23:00.
    Iso8601ValueUtil::convertToUtc(&time, offset);
    *result = time;
    return 0;
}

int Iso8601MillisecondUtil::parseTimeTz(TimeTz *result, const char *input,
                                        int length)
{
    Time time;
    int  offset;
    if (0 != parseMsTimeAndZone(&time, &offset, input, length)) {
        return -1;
    }
    *result = TimeTz(time, offset);
    return 0;
}

int Iso8601MillisecondUtil::parseDatetimeTz(DatetimeTz *result,
                                            const char *input,
                                            int         length)
{
    if (length < 19) {
        return -1;
    }
    const char *p   = input;
    const char *end = input + length;
    int         year, month, day, offset;
    TimeFields  fields;
    if (0 != readDateFields(&year, &month, &day, &p, end)
        || 0 != readSeparator(&p, end, 'T')
        || 0 != readMsTimeFields(&fields, &p, end)
        || 0 != readOptionalZone(&offset, p, end)) {
        return -1;
    }
    Datetime datetime;
    // The upper limit applies to the rounded value: 9999-12-31T23:59:59.9994 passes, while .9995
    // would carry into the year 10000 and is refused.
    if (0 != Iso8601ValueUtil::makeDatetime(&datetime, year, month, day,
                                            fields, offset,
                                            k_MS_MAX_MICROSECONDS)) {
        return -1;
    }
    *result = DatetimeTz(datetime, offset);
    return 0;
}

int Iso8601MillisecondUtil::parseDatetime(Datetime *result, const char *input,
                                          int length)
{
    DatetimeTz zoned;
    if (0 != parseDatetimeTz(&zoned, input, length)) {
        return -1;
    }
    Datetime datetime = zoned.localDatetime();
    // A local value within range can leave it in UTC: 9999-12-31T23:00:00-01:00 would fall in the
    // year 10000, so this can fail after the parse succeeded. Working on a copy keeps `*result`
    // unchanged in that case.
    if (0 != Iso8601ValueUtil::convertToUtc(&datetime, zoned.offset(),
                                            k_MS_MAX_MICROSECONDS)) {
        return -1;
    }
    *result = datetime;
    return 0;
}

}  // namespace kemt
