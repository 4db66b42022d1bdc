#ifndef INCLUDED_KEMT_ISO8601UTIL
#define INCLUDED_KEMT_ISO8601UTIL

// ISO 8601 text of dates, times and date-times with microsecond fractions:
// the configurable profile (see `kemt::Iso8601Configuration`) used by the
// JSON printer, the codecs and the expression language.
//
// Generation writes into a caller buffer without a terminating NUL and
// returns the number of characters written; fractions are truncated, never
// rounded.  Parsing reads (text, length) with no NUL needed and returns 0,
// or -1 with the output untouched; fractions are rounded half up to
// microseconds from the 7th digit, a second of 60 carries into the next
// minute, and 24:00:00 is accepted only with a zero fraction and offset.
// The field readers below (digits, date fields, time fields, fraction,
// zone designator) are the building blocks that the codecs extend; each
// reads from a position up to an end and reports the position reached.
//
// Requires: buffers are large enough (`k_MAX_STRLEN` covers every form);
// field readers get the number of characters that they say they need.
// All functions are reentrant.
//
//   char buffer[kemt::Iso8601Util::k_MAX_STRLEN];
//   int  n = kemt::Iso8601Util::generateDatetime(buffer, datetime, config);
//   kemt::Iso8601Util::parseDatetime(&datetime, buffer, n);   // 0

#include <kemt_iso8601configuration.h>

#include <memory_resource>
#include <string>

namespace kemt {

class Date;
class DateTz;
class Datetime;
class DatetimeTz;
class Time;
class TimeTz;

struct Iso8601Util {
    // Enough room for any generated text (a date-time with zone is at most
    // 32 characters).
    static constexpr int k_MAX_STRLEN = 40;

    // Writes YYYY-MM-DD; returns 10.
    static int generateDate(char *buffer, const Date &date);

    // Writes hh:mm:ss (24:00:00 for the default time) and, when the
    // configured precision p is not 0, the decimal sign and the first p
    // digits of the six-digit fraction (truncated); returns 8, or 9 + p.
    static int generateTime(char                       *buffer,
                            const Time                 &time,
                            const Iso8601Configuration &config);

    // Writes the date, 'T' and the time as `generateTime` does; returns
    // 19, or 20 + p.
    static int generateDatetime(char                       *buffer,
                                const Datetime             &datetime,
                                const Iso8601Configuration &config);

    // Write the local value as above followed by its zone designator (see
    // `generateTimezoneOffset`); return the total length.
    static int generateDateTz(char                       *buffer,
                              const DateTz               &date,
                              const Iso8601Configuration &config);
    static int generateTimeTz(char                       *buffer,
                              const TimeTz               &time,
                              const Iso8601Configuration &config);
    static int generateDatetimeTz(char                       *buffer,
                                  const DatetimeTz           &datetime,
                                  const Iso8601Configuration &config);

    // Replaces `*string` with the text of `generateDatetimeTz`.
    static void generateToString(std::string                *string,
                                 const DatetimeTz           &datetime,
                                 const Iso8601Configuration &config);
    static void generateToString(std::pmr::string           *string,
                                 const DatetimeTz           &datetime,
                                 const Iso8601Configuration &config);

    // The parsers below read the `length` characters at `input` as a whole
    // and return 0 with the value stored, or -1 with `*result` untouched.

    // YYYY-MM-DD naming an existing date, optionally followed by one zone
    // designator, which is ignored.
    static int parseDate(Date *result, const char *input, int length);

    // As `parseDate`, keeping the offset (0 without a designator).
    static int parseDateTz(DateTz *result, const char *input, int length);

    // hh:mm:ss with an optional fraction (see `parseTimeFields`) and an
    // optional zone designator; the hour is 0..23, or 24 with everything
    // else 0 (the default time); a second of 60 and a fraction rounded to
    // a whole second carry, wrapping within the day.  The result is in UTC:
    // the time moved by -offset, wrapping within the day.
    static int parseTime(Time *result, const char *input, int length);

    // As `parseTime`, keeping the local time and the offset.
    static int parseTimeTz(TimeTz *result, const char *input, int length);

    // Date fields, 'T' or 't', time fields and an optional zone designator.
    // Hour 24 needs a zero minute, second, fraction and offset and gives
    // the date at 24:00; a second of 60 or a fraction rounded to a whole
    // second carries into the next second, but not past 9999-12-31
    // 23:59:59.999999.
    static int parseDatetimeTz(DatetimeTz *result,
                               const char *input,
                               int         length);

    // As `parseDatetimeTz`, converted to UTC; fails when the UTC value
    // would leave 0001-01-01 00:00:00 .. 9999-12-31 23:59:59.999999.
    static int parseDatetime(Datetime *result, const char *input, int length);

    // Writes the last `numDigits` decimal digits of `value` (not negative),
    // zero-padded, to `buffer`.
    static void writeDigits(char *buffer, int value, int numDigits);

    // Writes the zone designator of `offsetMinutes`: "Z" when it is 0 and
    // the configuration asks for it (returns 1); otherwise '+' (for 0 and
    // positive offsets) or '-', the hours |offset| / 60 as 2 digits, ':'
    // unless the configuration omits it, and the minutes |offset| mod 60 as
    // 2 digits (returns 6 or 5).  Requires |offsetMinutes| < 6000.
    static int generateTimezoneOffset(char                       *buffer,
                                      int                         offsetMinutes,
                                      const Iso8601Configuration &config);

    // Reads [begin, end) as a decimal number: returns 0 with the value and
    // `*nextPos` = `end` when every character is an ASCII digit, else -1
    // with nothing stored.  Requires at most 9 characters.  The caller has
    // checked that the input holds them.
    static int parseFixedDigits(int         *value,
                                const char **nextPos,
                                const char  *begin,
                                const char  *end);

    // Reads YYYY-MM-DD (exactly 4, 2 and 2 digits, '-' separators) from
    // `begin`; returns 0 with the three numbers and `*nextPos` after the
    // day, or -1 when a field is not all digits or a separator is not '-'.
    // The values are not range-checked.  Requires at least 10 characters
    // in [begin, end).
    static int parseDateFields(int         *year,
                               int         *month,
                               int         *day,
                               const char **nextPos,
                               const char  *begin,
                               const char  *end);

    // Reads the fraction of a second that follows a decimal sign: at least
    // one digit; the first 7 count, rounded half up to microseconds, and
    // further digits are skipped.  Stores the milliseconds (0..1000, 1000
    // when the rounding reached a whole second) and microseconds (0..999)
    // and `*nextPos` after the last digit; -1 when `begin` holds no digit.
    static int parseFractionalSecond(int         *millisecond,
                                     int         *microsecond,
                                     const char **nextPos,
                                     const char  *begin,
                                     const char  *end);

    // Reads hh:mm:ss (exactly two digits each, ':' separators) and, when
    // '.' or ',' follows, a fraction as `parseFractionalSecond` does (0
    // milliseconds and microseconds without one).  A second of 60 is
    // stored as 59 with `*hasLeapSecond` true.  Values are not otherwise
    // range-checked.  Requires at least 8 characters in [begin, end).
    static int parseTimeFields(int         *hour,
                               int         *minute,
                               int         *second,
                               int         *millisecond,
                               int         *microsecond,
                               bool        *hasLeapSecond,
                               const char **nextPos,
                               const char  *begin,
                               const char  *end);

    // Reads a zone designator: "Z" or "z" (offset 0), or '+' or '-' and at
    // least four more characters: two digits of hours (at most 23), an
    // optional ':', two digits of minutes (at most 59).  Stores the offset
    // in minutes (negative for '-') and `*nextPos` after the designator;
    // -1 for anything else.
    static int parseZoneDesignator(int         *offsetMinutes,
                                   const char **nextPos,
                                   const char  *begin,
                                   const char  *end);
};

}  // namespace kemt

#endif
