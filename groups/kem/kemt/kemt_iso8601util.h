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
//   int  n = kemt::Iso8601Util::generateTimezoneOffset(buffer, -330, config);
//   int  offset;  const char *next;
//   kemt::Iso8601Util::parseZoneDesignator(&offset, &next, buffer, buffer + n);

namespace kemt {

class Iso8601Configuration;

struct Iso8601Util {
    // Enough room for any generated text (a date-time with zone is at most
    // 33 characters).
    static constexpr int k_MAX_STRLEN = 40;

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
