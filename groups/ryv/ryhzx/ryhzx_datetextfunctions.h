#ifndef INCLUDED_RYHZX_DATETEXTFUNCTIONS
#define INCLUDED_RYHZX_DATETEXTFUNCTIONS

// The worksheet functions that read a date or a datetime from text,
// "datevalue" and "datetimevalue", and the parser they share.
//
// `DateTextUtil` reads numeric dates in month/day/year, day/month/year and
// year/month/day orders ("-", "/" and blanks next to them are all one
// separator), month names in English then Spanish (any prefix of three
// letters or more, ASCII case ignored), two-digit years (30 and up are
// 19yy, below 30 20yy) and dates without a year (the current UTC year, from
// `kemt::CurrentTime`, whose clock tests replace).  A datetime is a date, an
// upper-case "T" and a time "H:M:S[.mmm]": the digits after the point count
// milliseconds, so ".5" is 5 ms; a "+" after them ends the text read.  The
// parser only splits and reads numbers: whether the parts form a valid
// date or time is for its callers.
//
// Thread safety: pure functions, apart from the clock read.
//
//   int year, month, day;
//   if (ryhzx::DateTextUtil::parseDate("5-Jan-2015", &year, &month, &day)) {
//       ...                                           // 2015, 1, 5
//   }

#include <ryhzx_handlerutil.h>
#include <ryhzx_value.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace ryhzx {

struct DateTextUtil {
    // The English month names, then the Spanish ones.
    static const char *const s_monthNames[2][12];

    // Appends `text` to `*out` with "-" made "/" and white space dropped
    // unless it stands between two characters that are neither white space
    // nor separators (a run of it then keeps its last character).
    static void normalize(std::pmr::string *out, std::string_view text);

    // Appends to `*out` the pieces of `text` between the occurrences of
    // `separator`, empty pieces included ("" gives one empty piece).
    static void split(std::pmr::vector<std::string_view> *out,
                      std::string_view                    text,
                      std::string_view                    separator);

    // Reads a date text into its parts; false when it has not 2 or 3
    // fields or a field is neither a number nor a single month name.
    static bool parseDate(std::string_view  text,
                          int              *year,
                          int              *month,
                          int              *day,
                          kyrma::Allocator *allocator = nullptr);

    // Reads "H:M:S[.mmm]" (further ":" pieces ignored); false unless the
    // hour is 0 or more, minute and second 0 to 59 and the millisecond 0
    // to 999.
    static bool parseTime(std::string_view  text,
                          int              *hour,
                          int              *minute,
                          int              *second,
                          int              *millisecond,
                          kyrma::Allocator *allocator = nullptr);

    // Reads a date, "T" and a time.
    static bool parseDatetime(std::string_view  text,
                              int              *year,
                              int              *month,
                              int              *day,
                              int              *hour,
                              int              *minute,
                              int              *second,
                              int              *millisecond,
                              kyrma::Allocator *allocator = nullptr);
};

struct DateTextFunctions {
    // "datevalue": the date of a text, or "failed to parse date".
    static PrimFunction dateValue;
    // "datetimevalue": the datetime of a text, or "failed to parse
    // datetime".
    static PrimFunction datetimeValue;
};

}  // namespace ryhzx

#endif
