#ifndef INCLUDED_RYHF_DATETIMEFORMATUTIL
#define INCLUDED_RYHF_DATETIMEFORMATUTIL

// The named date and time formats of the formatting function variables.
// A format text is a list of names separated by "|" ("d12|t0"); each name
// selects one of 45 fixed formats (`FormatToken`, kinds 0 to 44), and the
// rendering is each format's text in turn, one blank between two.  Names
// are exact and case-sensitive: "d12", "d" and "m/d/Y" name kind 12, "D12"
// nothing.
//
// Groups: kinds 0 to 26 show a date, 27 to 36 and 44 a time of day, 37 to
// 40 render intervals, 41 to 43 show a date and a time of day.  A datetime
// renders with any list without interval formats; an interval only with a
// list of interval formats.
//
// Thread safety: any thread; the name map is built once, on first use.
//
//   std::pmr::vector<ryhf::FormatToken> list;
//   std::pmr::string                    text;
//   if (0 == ryhf::DateTimeFormatUtil::parseFormat("t1|t4", &list)
//       && 0 == ryhf::DateTimeFormatUtil::formatDatetime(&text, when, list)) {
//       ...                                           // "13:04 09.123"
//   }

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kemt {
class Datetime;
class DatetimeInterval;
}

namespace ryhf {

// One named format; the fields a kind's rendering does not use carry no
// meaning for it.
struct FormatToken {
    std::uint32_t kind;
    std::uint32_t dayFirst;       // day/month instead of month/day
    std::uint32_t twoDigitYear;   // the year modulo 100
    std::uint32_t shortWeekday;   // "Mon" rather than "Monday"
    std::uint32_t shortMonth;     // "Jan" rather than "January"
    char          dayMonthPad;    // '0': two digits
    char          hourPad;        // '0': two digits; 0: no padding
    bool          clock24;        // 0 .. 23, else 1 .. 12
    bool          seconds;
    std::int32_t  fractionDigits; // 0, 3 or 6
    bool          amPm;
};

typedef std::pmr::vector<FormatToken> FormatList;

struct DateTimeFormatUtil {
    static constexpr unsigned k_NUM_FORMATS  = 45;
    static constexpr unsigned k_MAX_NAME_LENGTH = 127;

    enum Group { e_DATE, e_TIME_OF_DAY, e_INTERVAL, e_DATE_AND_TIME };

    // The record of `kind` (below `k_NUM_FORMATS`).
    static const FormatToken &token(unsigned kind);

    static Group group(unsigned kind);

    // Whether `kind` shows a date (groups date, date-and-time) or a time
    // of day (groups time-of-day, date-and-time).
    static bool showsDate(unsigned kind);
    static bool showsTimeOfDay(unsigned kind);

    // Appends the formats named in `format` to `*list`; 0 on success, -1
    // for an empty or unknown name or one longer than 127 characters (the
    // records appended so far then stay).  "" gives no formats and 0; a
    // "|" at the end ends the list.
    static int parseFormat(std::string_view format, FormatList *list);

    // Appends the rendering of `datetime` by each format of `list`; 0, or
    // non-zero when the list holds an interval format.
    static int formatDatetime(std::pmr::string     *out,
                              const kemt::Datetime &datetime,
                              const FormatList     &list);

    // Appends the rendering of `interval` by each format of `list`; 0, or
    // non-zero when the list holds a format that is not an interval format.
    static int formatInterval(std::pmr::string             *out,
                              const kemt::DatetimeInterval &interval,
                              const FormatList             &list);
};

}  // namespace ryhf

#endif
