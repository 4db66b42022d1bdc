#ifndef INCLUDED_GAXA_CALENDARSTRINGUTIL
#define INCLUDED_GAXA_CALENDARSTRINGUTIL

// The text form in which business-day calendars cross the script boundary:
// base64 (lines of at most 76 characters joined by CR LF) of a big-endian
// record
//
//   first date, last date     3 bytes each, serial days (1 .. 3652061)
//   weekend days              1 byte, bit d for day d (1 Sunday .. 7
//                             Saturday), bit 0 clear
//   holiday count H           length field: 1 byte below 128, else 4 bytes
//   code count C              with the top bit set
//   H holiday offsets         4 bytes each, days from the first date
//   H code indexes            4 bytes each, where a holiday's codes begin
//   C codes                   4 bytes each
//
// Texts are stored and exchanged by other producers too, so the form is
// fixed.  An empty calendar is written with the range 9999-12-31 ..
// 0001-01-01 ("N7ndAAABAAAA").  Only the weekend days in force from
// 0001-01-01 are written (later weekend-day transitions are not part of the
// form).
//
// Reading takes outside text: every count and value is checked against the
// bytes actually present, nothing is sized from an announced count, and a
// text that does not hold a valid record leaves the calendar unchanged.
// Decoding keeps the bytes decoded before the first character that is not
// base64 (or misplaced padding), so a valid record followed by other text
// is still read; bytes after the record are ignored.
//
// Thread safety: the functions are reentrant.
//
//   std::string text = gaxa::CalendarStringUtil::toString(calendar);
//   if (0 != gaxa::CalendarStringUtil::fromString(&other, text)) { ... }

#include <string>
#include <string_view>

class koncs_Calendar;

namespace gaxa {

struct CalendarStringUtil {
    // The text of `calendar`.
    static std::string toString(const koncs_Calendar &calendar);

    // The record of `calendar` (the bytes the text encodes).
    static std::string toRecord(const koncs_Calendar &calendar);

    // The bytes of base64 `text` up to its first character that is not
    // allowed where it stands (blanks, CR and LF are skipped anywhere).
    static std::string decodeBase64Prefix(std::string_view text);

    // Replaces the contents of `*calendar` with the calendar of `text` and
    // returns 0; returns -1 (and logs why at debug level) with `*calendar`
    // unchanged when `text` holds no valid record.
    static int fromString(koncs_Calendar *calendar, std::string_view text);

    // As `fromString` for the record bytes themselves.
    static int fromRecord(koncs_Calendar *calendar, std::string_view record);
};

}  // namespace gaxa

#endif
