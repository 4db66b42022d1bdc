#ifndef INCLUDED_JATX_DATETIMETEXT
#define INCLUDED_JATX_DATETIMETEXT

// The text side of the expression language's date and time functions:
// DATEVALUE and TIMEVALUE read dates and times the way people type them
// ("12/25/2020", "25/Dec/2020", "9:05 pm", "10:30:15.25"); TOISO8601 writes
// ISO 8601 text, and ISO8601TODATE, ISO8601TOTIME, ISO8601TODATETIME and
// FROMISO8601 read it (a zone designator converts a time or datetime to
// UTC).  The records are part of `jatx::DatetimeBuiltins`' table.
//
// Text arguments are STRINGs, string objects or static texts, read as
// bytes; white space is the bytes 9 to 13 and 32.  A text that does not
// read as a valid date or time, and any argument that is not text, gives
// "#VALUE!"; an ERROR argument is the result.  The readers take any bytes:
// they never read past the text and allocate nothing that they keep.
//
// TOISO8601's text lives in the evaluation allocator as a static text.
//
// Thread safety: reentrant; the two-field dates of `parseDateText` read
// the process clock (`kemt::CurrentTime::utc`).
//
//   kemt::Date date;
//   if (jatx::DatetimeText::parseDateText(&date, "dec/25/20")) { ... }
//   kemt::Time time;
//   jatx::DatetimeText::parseTimeText(&time, "9:05 pm");      // 21:05

#include <string_view>

namespace kemd {
class Datum;
}
namespace kemt {
class Date;
class Time;
}
namespace kyrma {
class Allocator;
}

namespace jatx {

struct DatetimeText {
    // ---- handlers (jatx_functionrecord.h)

    // DATEVALUE (text) and TIMEVALUE (text).
    static void dateValue(kemd::Datum *args, int count, kyrma::Allocator *allocator);
    static void timeValue(kemd::Datum *args, int count, kyrma::Allocator *allocator);

    // TOISO8601 (x[, precision]): a DATE as YYYY-MM-DD (a precision gives
    // "#NAME!"); a TIME as hh:mm:ss and a DATETIME as YYYY-MM-DDThh:mm:ss,
    // each followed by '.' and the first `precision` (0 to 6, default 3)
    // digits of the microseconds, truncated.
    static void toIso8601(kemd::Datum *args, int count, kyrma::Allocator *allocator);

    // ISO8601TODATE, ISO8601TOTIME, ISO8601TODATETIME (text): the text as a
    // whole in that form (see `kemt::Iso8601Util`).
    static void iso8601ToDate(kemd::Datum *args, int count,
                              kyrma::Allocator *allocator);
    static void iso8601ToTime(kemd::Datum *args, int count,
                              kyrma::Allocator *allocator);
    static void iso8601ToDatetime(kemd::Datum *args, int count,
                                  kyrma::Allocator *allocator);

    // FROMISO8601 (text): a time when the third byte is ':'; else, when
    // the fifth is '-', a date for 10 to 16 bytes and a datetime for more;
    // texts of up to 7 bytes and all others "#VALUE!".
    static void fromIso8601(kemd::Datum *args, int count,
                            kyrma::Allocator *allocator);

    // ---- readers

    // Reads 2 or 3 fields separated by '/', each a decimal number or a
    // month name: year/month/day when the first field is a number of at
    // least 100 or of four characters; else month/day/year, or day/month/
    // year when the (last) month name is the second field.  Two fields
    // take the current UTC year; a two-digit year is 19yy from 30 on and
    // 20yy below.  True with a valid date in `*result`.
    static bool parseDateText(kemt::Date *result, std::string_view text);

    // Reads hours:minutes[:seconds[.fraction]] and an optional "AM" or
    // "PM" from the first letter on (hour 1..12 then; 12 AM is 00).  The
    // fraction is padded with '0' to six digits: the first three are the
    // milliseconds, the next three the microseconds, later ones are not
    // looked at.  True with a valid time (24:00 included) in `*result`.
    static bool parseTimeText(kemt::Time *result, std::string_view text);

    // Stores the pieces of `text` between `separator`s, each trimmed of
    // white space, into `fields` (at most `maxFields`) and returns how
    // many there are: an empty piece counts, a separator at the very end
    // adds none (the empty text has none).
    static int splitFields(std::string_view *fields,
                           int               maxFields,
                           std::string_view  text,
                           char              separator);

    // The month (1..12) that `field` names: three bytes match the first
    // three letters of a month name, longer fields the whole name, in any
    // letter case; 0 for anything else.
    static int parseMonthName(std::string_view field);

    // 0 for "AM" and 1 for "PM" (any case, white space around ignored);
    // -1 for anything else.
    static int parseMeridiem(std::string_view text);
};

}  // namespace jatx

#endif
