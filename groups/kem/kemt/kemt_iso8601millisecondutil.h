#ifndef INCLUDED_KEMT_ISO8601MILLISECONDUTIL
#define INCLUDED_KEMT_ISO8601MILLISECONDUTIL

// ISO 8601 text of dates, times and date-times with fixed millisecond
// fractions, as the script binding layer's date conversions and the
// classic aggregate values exchange them.  It reads and writes the shapes
// of `kemt::Iso8601Util`, with these differences:
//  - times are always written hh:mm:ss.mmm (three digits, truncated), and
//    zones always +hh:mm, or "Z" for a zero offset when the caller asks;
//  - only '.' starts a fraction; its first four digits (right-padded with
//    zeros) are rounded half up to milliseconds, so a fraction may carry
//    into the next second; further digits are skipped;
//  - only 'T' (upper case) separates date and time; a zone designator
//    needs its colon;
//  - each digit field is a run of at most 10 digits (a longer run fails)
//    that must be exactly as long as the field (4 for a year, else 2);
//  - the latest value is 9999-12-31 23:59:59.999.
// Parsers return 0, or -1 with the output untouched.
//
// Requires: buffers of at least `k_MAX_STRLEN` characters.  All functions
// are reentrant.
//
//   char buffer[kemt::Iso8601MillisecondUtil::k_MAX_STRLEN];
//   int  n = kemt::Iso8601MillisecondUtil::generateDatetime(buffer, dt);
//   kemt::Iso8601MillisecondUtil::parseDatetime(&dt, buffer, n);

namespace kemt {

class Date;
class DateTz;
class Datetime;
class DatetimeTz;
class Time;
class TimeTz;

struct Iso8601MillisecondUtil {
    // Enough room for any generated text (29 characters at most).
    static constexpr int k_MAX_STRLEN = 32;

    // Writes YYYY-MM-DD; returns 10.
    static int generateDate(char *buffer, const Date &date);

    // Writes hh:mm:ss.mmm (24:00:00.000 for the default time); returns 12.
    static int generateTime(char *buffer, const Time &time);

    // Writes the date, 'T' and the time; returns 23.
    static int generateDatetime(char *buffer, const Datetime &datetime);

    // Write the local value followed by +hh:mm or -hh:mm, or by "Z" when
    // the offset is 0 and `useZForUtc` is true; return the total length.
    static int generateDateTz(char         *buffer,
                              const DateTz &date,
                              bool          useZForUtc = false);
    static int generateTimeTz(char         *buffer,
                              const TimeTz &time,
                              bool          useZForUtc = false);
    static int generateDatetimeTz(char             *buffer,
                                  const DatetimeTz &datetime,
                                  bool              useZForUtc = false);

    // Read the `length` characters at `input` as a whole; see
    // `kemt::Iso8601Util` for the shapes and results of each.
    static int parseDate(Date *result, const char *input, int length);
    static int parseDateTz(DateTz *result, const char *input, int length);
    static int parseTime(Time *result, const char *input, int length);
    static int parseTimeTz(TimeTz *result, const char *input, int length);
    static int parseDatetimeTz(DatetimeTz *result,
                               const char *input,
                               int         length);
    static int parseDatetime(Datetime *result, const char *input, int length);
};

}  // namespace kemt

#endif
