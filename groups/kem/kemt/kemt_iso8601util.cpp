#include <kemt_iso8601util.h>

#include <kemt_iso8601configuration.h>

#include <kyrs_assert.h>

namespace kemt {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---------------------------------------------------------------------------
// Field writers

void Iso8601Util::writeDigits(char *buffer, int value, int numDigits)
{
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
    for (; p < end && isDigit(*p) && count < k_MAX_DIGITS; ++p, ++count) {
        units = units * 10 + (*p - '0');
    }
    if (0 == count) {
        return -1;
    }
    for (; count < k_MAX_DIGITS; ++count) {
        units *= 10;
    }
    while (p < end && isDigit(*p)) {
        ++p;
    }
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
    if (p < end && ('.' == *p || ',' == *p)) {
        if (0 != parseFractionalSecond(&ms, &us, &p, p + 1, end)) {
            return -1;
        }
    }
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
    if (end - p < 2 || 0 != parseFixedDigits(&minutes, &p, p, p + 2)
        || minutes > 59) {
        return -1;
    }
    const int offset = hours * 60 + minutes;
    *offsetMinutes   = '-' == sign ? -offset : offset;
    *nextPos         = p;
    return 0;
}

}  // namespace kemt
