#ifndef INCLUDED_KEMT_DATETIMEPARSEUTIL
#define INCLUDED_KEMT_DATETIMEPARSEUTIL

// Cursor-based readers of dates, times and date-times in the system's
// plain text forms (yyyy/mm/dd, hh:mm[:ss[.ffffff]], and the two joined by
// ' ' or '_'), as typed command-line values and the element model's text
// input give them.  They complete the readers of `kemb::NumericParseUtil`
// and share their shape: (cursor out, value out, NUL-terminated text) → 0
// on success with the cursor after the value, or 1 on failure with the
// cursor where reading stopped; the value is written only on success.
// Text after the value is left for the caller.
//
// Requires: pointers are not null and texts are NUL-terminated.  All
// functions are reentrant.
//
//   const char     *end;
//   kemt::Datetime  value;
//   if (0 == kemt::DatetimeParseUtil::parseDatetime(
//                &end, &value, "2020/02/29_13:45:00.5") && !*end) { ... }

namespace kemt {

class Date;
class Datetime;
class Time;

struct DatetimeParseUtil {
    // Reads yyyy/mm/dd: a year of 1 to 4 digits (1..9999), '/', a month of
    // 1 or 2 digits (1..12), '/', a day of 1 or 2 digits (1..31), naming an
    // existing date.
    static int parseDate(const char **endPos, Date *result, const char *input);

    // Reads hh:mm, optionally followed by ':' and exactly two digits of
    // seconds and then by '.' and 1 to 6 digits of fraction (scaled to
    // microseconds; a 7th digit is left unread).  The hour has 1 or 2
    // digits (at most 24), the minute exactly two (below 60), the second
    // below 60; hour 24 only with everything else 0 (the default time).
    // On an hour, minute or second out of range the cursor is left on that
    // field.
    static int parseTime(const char **endPos, Time *result, const char *input);

    // Reads a date, ' ' or '_', and a time; a time of 24:00 gives the date
    // at the default time.
    static int parseDatetime(const char **endPos,
                             Datetime    *result,
                             const char  *input);
};

}  // namespace kemt

#endif
