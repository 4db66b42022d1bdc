/*
 * Renders datetimes and intervals as text according to a list of numbered formats. `parseFormat`
 * splits a string at "|", looks each name up in a map built on first use, and appends the matching
 * record of `k_TOKENS` to the list; `formatDatetime` and `formatInterval` then walk such a list
 * and append one rendering per record, separated by spaces. The kind number ties the parts
 * together: it indexes the table, is what a name maps to, selects the branch in the renderers and
 * decides the group, so a new format has to agree in all four places. Output is appended, and a
 * call that fails midway leaves what it had already written.
 */
#include <ryhf_datetimeformatutil.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <cstdio>
#include <string>
#include <unordered_map>

namespace ryhf {
namespace {

// Record makers: a date format, a time-of-day format, an interval format.
constexpr FormatToken dateToken(std::uint32_t kind,
                                std::uint32_t dayFirst,
                                std::uint32_t twoDigitYear,
                                std::uint32_t shortWeekday,
                                std::uint32_t shortMonth)
{
    // The initialiser is positional and must follow the member order of `FormatToken`. The
    // time-of-day values are fillers, as rendering a date kind does not read them.
    return {kind, dayFirst, twoDigitYear, shortWeekday, shortMonth, '0', '0',
            true, true, 0, false};
}

constexpr FormatToken timeToken(std::uint32_t kind,
                                bool          clock24,
                                bool          seconds,
                                std::int32_t  fractionDigits,
                                bool          amPm)
{
    // The four zeros are the date fields, which the time-of-day kinds do not read when rendered.
    return {kind, 0, 0, 0, 0, '0', '0', clock24, seconds, fractionDigits,
            amPm};
}

constexpr FormatToken intervalToken(std::uint32_t kind)
{
    // Interval rendering is driven by the kind alone; `renderInterval` is not even given the
    // record.
    return {kind, 0, 0, 0, 0, '0', 0, true, true, 0, false};
}

// Entry i must have kind i, since lookups go by position and rendering then goes by the `kind`
// stored inside. Kind 41 is spelled out because it combines short weekday and month names with a
// time of day, which no maker provides.
const FormatToken k_TOKENS[DateTimeFormatUtil::k_NUM_FORMATS] = {
    dateToken(0, 0, 0, 0, 0),  dateToken(1, 0, 0, 0, 0),
    dateToken(2, 0, 1, 0, 0),  dateToken(3, 0, 0, 0, 0),
    dateToken(4, 0, 1, 0, 0),  dateToken(5, 0, 0, 0, 0),
    dateToken(6, 0, 1, 0, 1),  dateToken(7, 0, 0, 0, 1),
    dateToken(8, 0, 1, 0, 1),  dateToken(9, 0, 1, 0, 1),
    dateToken(10, 0, 0, 0, 1), dateToken(11, 0, 1, 0, 1),
    dateToken(12, 0, 0, 0, 0), dateToken(13, 0, 0, 0, 0),
    dateToken(14, 0, 0, 0, 0), dateToken(15, 0, 0, 0, 0),
    dateToken(16, 0, 1, 0, 0), dateToken(17, 0, 0, 0, 0),
    dateToken(18, 0, 1, 0, 0), dateToken(19, 0, 0, 0, 0),
    dateToken(20, 0, 0, 0, 0), dateToken(21, 1, 0, 0, 0),
    dateToken(22, 1, 1, 0, 0), dateToken(23, 0, 0, 0, 1),
    dateToken(24, 0, 0, 0, 0), dateToken(25, 0, 0, 0, 0),
    dateToken(26, 0, 0, 0, 0),
    timeToken(27, true, true, 0, false),  timeToken(28, true, false, 0, false),
    timeToken(29, true, true, 0, false),  timeToken(30, true, true, 3, false),
    timeToken(31, false, true, 0, true),  timeToken(32, false, false, 0, true),
    timeToken(33, true, true, 3, false),  timeToken(34, false, true, 3, true),
    timeToken(35, true, true, 6, false),  timeToken(36, false, true, 6, true),
    intervalToken(37), intervalToken(38), intervalToken(39),
    intervalToken(40),
    {41, 0, 0, 1, 1, '0', '0', true, true, 0, false},
    timeToken(42, true, true, 0, false),  timeToken(43, true, true, 0, false),
    timeToken(44, true, true, 3, false),
};

struct Name {
    const char *name;
    unsigned    kind;
};

// Every name of every kind.  "d12|t0" and "t0|d12" are names of kinds 42
// and 43 too, though the "|" split keeps them from ever being looked up.
const Name k_NAMES[] = {
    {"d0", 0},   {"A B d, Y", 0}, {"d1", 1},   {"B d, Y", 1},
    {"d2", 2},   {"m/d/y", 2},    {"d3", 3},   {"m/Y", 3},
    {"d4", 4},   {"m/y", 4},      {"d5", 5},   {"m/d", 5},
    {"d6", 6},   {"d-b-y", 6},    {"d7", 7},   {"d-b", 7},
    {"d8", 8},   {"b-y", 8},      {"d9", 9},   {"y-b-d", 9},
    {"d10", 10}, {"b-d", 10},     {"d11", 11}, {"y-b", 11},
    {"d12", 12}, {"d", 12},       {"m/d/Y", 12},
    {"d13", 13}, {"Y B d, A", 13}, {"d14", 14}, {"Y B d", 14},
    {"d15", 15}, {"Y/m/d", 15},   {"d16", 16}, {"y/m/d", 16},
    {"d17", 17}, {"Y/m", 17},     {"d18", 18}, {"y/m", 18},
    {"d19", 19}, {"A d B, Y", 19}, {"d20", 20}, {"d B, Y", 20},
    {"d21", 21}, {"d/m/Y", 21},   {"d22", 22}, {"d/m/y", 22},
    {"d23", 23}, {"d-b-Y", 23},   {"d24", 24}, {"B d Y", 24},
    {"d25", 25}, {"d B Y", 25},   {"d26", 26}, {"B Y", 26},
    {"t0", 27},  {"t", 27},       {"H:M:S", 27},
    {"t1", 28},  {"H:M", 28},     {"t2", 29},  {"M:S", 29},
    {"t3", 30},  {"M:S.L", 30},   {"t5", 31},  {"h:M:S", 31},
    {"t6", 32},  {"h:M", 32},     {"t7", 33},  {"H:M:S.L", 33},
    {"t8", 34},  {"h:M:S.L", 34}, {"t9", 35},  {"H:M:S.LL", 35},
    {"t10", 36}, {"h:M:S.LL", 36},
    {"i0", 37},  {"i1", 38},      {"i2", 39},  {"i3", 40},
    {"u", 41},   {"a b d H:M:S Y", 41},
    {"dt", 42},  {"m/d/Y H:M:S", 42}, {"d12|t0", 42},
    {"td", 43},  {"H:M:S m/d/Y", 43}, {"t0|d12", 43},
    {"t4", 44},  {"S.L", 44},
};

// The keys are views of the string literals in `k_NAMES`, which live as long as the program, so
// the map copies no text and a lookup allocates none.
typedef std::unordered_map<std::string_view, unsigned> NameMap;

// Built at the first parse; the static's initialisation is the one-time
// lock, and the map lives until the process ends.
const NameMap &nameMap()
{
    // Only a pointer is static, so no destructor runs at exit and code running that late can still
    // parse formats.
    static const NameMap *const map = [] {
        auto *built = new NameMap;
        for (const Name &name : k_NAMES) {
            // `emplace` keeps the first entry for a name, so a repeated name added further down
            // the table would have no effect.
            built->emplace(name.name, name.kind);
        }
        return built;
    }();
    return *map;
}

// Indexed by `Parts::weekday`, so Sunday must stay first; the month tables below are indexed by
// month less one.
const char *const k_WEEKDAYS[7] = {"Sunday",   "Monday", "Tuesday",
                                   "Wednesday", "Thursday", "Friday",
                                   "Saturday"};
const char *const k_SHORT_WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed",
                                         "Thu", "Fri", "Sat"};
const char *const k_MONTHS[12] = {"January", "February", "March",
                                  "April",   "May",      "June",
                                  "July",    "August",   "September",
                                  "October", "November", "December"};
const char *const k_SHORT_MONTHS[12] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};

// Appends the printf rendering of `value` with `pattern`.
void appendNumber(std::pmr::string *out, const char *pattern, long long value)
{
    // Patterns must consume exactly one long long. The longest plain value, a sign and 19 digits,
    // fits easily.
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, pattern, value);
    if (n > 0) {
        // `snprintf` returns the length the full text needs, not what it stored, so the count is
        // capped at the 31 characters that can be in the buffer.
        out->append(buffer, std::size_t(n) < sizeof buffer ? std::size_t(n)
                                                           : sizeof buffer - 1);
    }
}

struct Parts {
    int          year, month, day, weekday;   // weekday 0 Sunday .. 6
    int          hour, minute, second;
    std::int64_t microsecond;                 // within the second
};

// Splits the datetime once, so that each format in a list renders from the same fields. For
// 06:30:15.25 the day's count is 23415250000 microseconds: hour 6, 390 whole minutes leaving 30,
// 23415 whole seconds leaving 15, and a remainder of 250000.
Parts partsOf(const kemt::Datetime &datetime)
{
    Parts p;
    datetime.date().getYearMonthDay(&p.year, &p.month, &p.day);
    // `dayOfWeek` counts from 1 for Sunday, while the name tables start at 0.
    p.weekday = datetime.date().dayOfWeek() - 1;
    const std::int64_t us = datetime.microsecondsOfDay();
    p.hour        = int(us / 3600000000LL);
    p.minute      = int(us / 60000000 % 60);
    p.second      = int(us / 1000000 % 60);
    p.microsecond = us % 1000000;
    return p;
}

void appendYear(std::pmr::string *out, const FormatToken &t, const Parts &p)
{
    // The two-digit form pads, so 2005 gives "05"; the full form does not, so the year 987 gives
    // "987".
    if (t.twoDigitYear) {
        appendNumber(out, "%02lld", p.year % 100);
    }
    else {
        appendNumber(out, "%lld", p.year);
    }
}

void appendTwo(std::pmr::string *out, int value)
{
    appendNumber(out, "%02lld", value);
}

const char *monthName(const FormatToken &t, const Parts &p)
{
    // The month runs from 1 to 12, hence the less one. The weekday needs no such step in
    // `weekdayName`, because `partsOf` has already shifted it.
    return (t.shortMonth ? k_SHORT_MONTHS : k_MONTHS)[p.month - 1];
}

const char *weekdayName(const FormatToken &t, const Parts &p)
{
    return (t.shortWeekday ? k_SHORT_WEEKDAYS : k_WEEKDAYS)[p.weekday];
}

// "." and the first `digits` (3 or 6) digits of the microsecond.
void appendFraction(std::pmr::string *out, int digits, const Parts &p)
{
    // Any other count, 0 above all, appends nothing, not even the point, so callers need not test
    // for a fraction first.
    if (digits != 3 && digits != 6) {
        return;
    }
    char buffer[16];
    // Padding to six digits before cutting keeps the leading zeros: 1234 microseconds become
    // "001234" and then ".001". The cut truncates, so 999999 shows as ".999" and never carries
    // into the second.
    std::snprintf(buffer, sizeof buffer, "%06lld",
                  static_cast<long long>(p.microsecond));
    out->push_back('.');
    out->append(buffer, std::size_t(digits));
}

void appendTimeOfDay(std::pmr::string *out, const FormatToken &t,
                     const Parts &p)
{
    // On the 12-hour clock, hours 0 and 12 both show as 12, and 13 shows as 1.
    const int hour = t.clock24 ? p.hour
                     : p.hour % 12 == 0 ? 12
                                        : p.hour % 12;
    appendNumber(out, t.hourPad == '0' ? "%02lld" : "%lld", hour);
    out->push_back(':');
    appendTwo(out, p.minute);
    if (t.seconds) {
        out->push_back(':');
        appendTwo(out, p.second);
    }
    appendFraction(out, t.fractionDigits, p);
    if (t.amPm) {
        // Tests the 24-hour value, not the reduced one, so midnight is 12 AM and noon 12 PM.
        out->append(p.hour < 12 ? " AM" : " PM");
    }
}

// MM/DD/YYYY, or DD/MM/YYYY with the day-first field.
void appendNumericDate(std::pmr::string *out, const FormatToken &t,
                       const Parts &p, bool withDay, bool withYear)
{
    // Day-first counts only when a day is shown; without that check a day-first month and year
    // format would print the day in place of the month.
    appendTwo(out, t.dayFirst && withDay ? p.day : p.month);
    if (withDay) {
        out->push_back('/');
        appendTwo(out, t.dayFirst ? p.month : p.day);
    }
    if (withYear) {
        out->push_back('/');
        appendYear(out, t, p);
    }
}

// Renders one format that is not an interval format.
void renderDatetime(std::pmr::string *out, const FormatToken &t,
                    const Parts &p)
{
    // The samples below use Wednesday 15 March 2023. Separators and field order are fixed by the
    // branch, while name length, year length and day order come from the record.
    switch (t.kind) {
      case 0:
        out->append(weekdayName(t, p)).append(" ");
        // Kind 0 is kind 1 with the weekday in front: "Wednesday March 15, 2023".
        [[fallthrough]];
      case 1:
        out->append(monthName(t, p)).append(" ");
        // The day is unpadded here and in kind 41, so the 5th is "5"; the other date formats go
        // through `appendTwo` and give "05".
        appendNumber(out, "%lld", p.day);
        out->append(", ");
        appendYear(out, t, p);
        return;
      // One layout, told apart by the record: "03/15/23", "03/15/2023", "15/03/2023" and
      // "15/03/23" in the order of the labels.
      case 2: case 12: case 21: case 22:
        appendNumericDate(out, t, p, true, true);
        return;
      case 3: case 4:
        appendNumericDate(out, t, p, false, true);
        return;
      case 5:
        appendNumericDate(out, t, p, true, false);
        return;
      // Kinds 6, 7 and 23 give "15-Mar-23", "15-Mar" and "15-Mar-2023".
      case 6: case 7: case 23:
        appendTwo(out, p.day);
        out->append("-").append(monthName(t, p));
        if (t.kind != 7) {
            out->append("-");
            appendYear(out, t, p);
        }
        return;
      case 8:
        out->append(monthName(t, p)).append("-");
        appendYear(out, t, p);
        return;
      // Kind 9 gives "23-Mar-15" and kind 11 stops at "23-Mar".
      case 9: case 11:
        appendYear(out, t, p);
        out->append("-").append(monthName(t, p));
        if (t.kind == 9) {
            out->append("-");
            appendTwo(out, p.day);
        }
        return;
      case 10:
        out->append(monthName(t, p)).append("-");
        appendTwo(out, p.day);
        return;
      case 13: case 14:
        appendYear(out, t, p);
        out->append(" ").append(monthName(t, p)).append(" ");
        appendTwo(out, p.day);
        if (t.kind == 13) {
            out->append(", ").append(weekdayName(t, p));
        }
        return;
      case 15: case 16: case 17: case 18:
        appendYear(out, t, p);
        out->append("/");
        appendTwo(out, p.month);
        // Kinds 15 and 16 go on to the day, "2023/03/15" and "23/03/15"; 17 and 18 end after the
        // month.
        if (t.kind <= 16) {
            out->append("/");
            appendTwo(out, p.day);
        }
        return;
      case 19:
        out->append(weekdayName(t, p)).append(" ");
        // Kind 19 is the weekday followed by kind 20: "Wednesday 15 March, 2023".
        [[fallthrough]];
      case 20:
        appendTwo(out, p.day);
        out->append(" ").append(monthName(t, p)).append(", ");
        appendYear(out, t, p);
        return;
      case 24:
        out->append(monthName(t, p)).append(" ");
        appendTwo(out, p.day);
        out->append(" ");
        appendYear(out, t, p);
        return;
      case 25:
        appendTwo(out, p.day);
        out->append(" ").append(monthName(t, p)).append(" ");
        appendYear(out, t, p);
        return;
      case 26:
        out->append(monthName(t, p)).append(" ");
        appendYear(out, t, p);
        return;
      // The hour is left out altogether, so 13:05:09.25 gives "05:09" for kind 29 and "05:09.250"
      // for kind 30.
      case 29: case 30:
        appendTwo(out, p.minute);
        out->push_back(':');
        appendTwo(out, p.second);
        appendFraction(out, t.fractionDigits, p);
        return;
      case 41:
        out->append(weekdayName(t, p)).append(" ").append(monthName(t, p));
        out->append(" ");
        appendNumber(out, "%lld", p.day);
        out->append(" ");
        // The time comes from the record of kind 27, so the time fields in this format's own
        // record have no effect. The whole reads "Wed Mar 15 18:00:00 2023".
        appendTimeOfDay(out, k_TOKENS[27], p);
        out->append(" ");
        appendYear(out, t, p);
        return;
      case 42:
        // Kinds 42 and 43 borrow the records of kinds 12 and 27, so a change to either of those
        // shows here too, while the record passed in matters only for its kind.
        appendNumericDate(out, k_TOKENS[12], p, true, true);
        out->append(" ");
        appendTimeOfDay(out, k_TOKENS[27], p);
        return;
      case 43:
        appendTimeOfDay(out, k_TOKENS[27], p);
        out->append(" ");
        appendNumericDate(out, k_TOKENS[12], p, true, true);
        return;
      case 44:
        appendTwo(out, p.second);
        appendFraction(out, 3, p);
        return;
      // Interval kinds would also end up here and print as a time of day; `formatDatetime` turns
      // them away beforehand.
      default:   // 27, 28, 31 .. 36
        appendTimeOfDay(out, t, p);
        return;
    }
}

// " day " or " days " after the day count.
void appendDays(std::pmr::string *out, long long days)
{
    appendNumber(out, "%lld", days);
    out->append(days == 1 ? " day " : " days ");
}

// The day count and the part within the day arrive separately. With 1 day, 2 hours, 3 minutes and
// 4 seconds, kind 37 gives "1 day 2:03:04", 38 "26:03:04", 39 "26:03" and 40 "1 day 2 hours 3
// minutes 4 seconds".
void renderInterval(std::pmr::string             *out,
                    unsigned                      kind,
                    const kemt::DatetimeInterval &interval)
{
    const long long d  = interval.days();
    const long long us = interval.microseconds();
    const long long h  = us / 3600000000LL;
    const long long m  = us / 60000000 % 60;
    const long long s  = us / 1000000 % 60;
    switch (kind) {
      case 37:
        if (d > 0) {
            appendDays(out, d);
        }
        appendNumber(out, "%lld", h);
        out->push_back(':');
        appendNumber(out, "%02lld", m);
        out->push_back(':');
        appendNumber(out, "%02lld", s);
        return;
      case 38:
      case 39:
        // These formats have no day field, so days are folded into the hours, which can pass 24
        // and are not padded.
        appendNumber(out, "%lld", h + 24 * d);
        out->push_back(':');
        appendNumber(out, "%02lld", m);
        if (kind == 38) {
            out->push_back(':');
            appendNumber(out, "%02lld", s);
        }
        return;
      default:   // 40: words; hours take the singular for 0 and 1
        if (d > 0) {
            appendDays(out, d);
        }
        // Zero parts are still written, unlike zero days: an empty interval reads "0 hour 0
        // minutes 0 seconds".
        if (h >= 0) {
            appendNumber(out, "%lld", h);
            out->append(h <= 1 ? " hour " : " hours ");
        }
        if (m >= 0) {
            appendNumber(out, "%lld", m);
            out->append(m == 1 ? " minute " : " minutes ");
        }
        if (s >= 0) {
            appendNumber(out, "%lld", s);
            out->append(s == 1 ? " second" : " seconds");
        }
        return;
    }
}

}  // namespace

const FormatToken &DateTimeFormatUtil::token(unsigned kind)
{
    // A kind past the table gives the record of kind 0 instead of reading beyond the end.
    return k_TOKENS[kind < k_NUM_FORMATS ? kind : 0];
}

// The order of the tests matters: 44 is a time of day although numbered after the intervals, so it
// is picked out before the test for 40. Whatever remains, 41 to 43 but also any number beyond the
// table, counts as date and time, so callers check the range separately.
DateTimeFormatUtil::Group DateTimeFormatUtil::group(unsigned kind)
{
    return kind <= 26 ? e_DATE
           : kind <= 36 || kind == 44 ? e_TIME_OF_DAY
           : kind <= 40 ? e_INTERVAL
                        : e_DATE_AND_TIME;
}

bool DateTimeFormatUtil::showsDate(unsigned kind)
{
    const Group g = group(kind);
    return g == e_DATE || g == e_DATE_AND_TIME;
}

bool DateTimeFormatUtil::showsTimeOfDay(unsigned kind)
{
    const Group g = group(kind);
    return g == e_TIME_OF_DAY || g == e_DATE_AND_TIME;
}

// Appends to `list` without clearing it, and names found before a failing one stay there. "d12|t0"
// yields two records, kinds 12 and 27. An empty format succeeds and adds nothing.
int DateTimeFormatUtil::parseFormat(std::string_view format, FormatList *list)
{
    const NameMap &names = nameMap();
    std::size_t    from  = 0;
    while (from < format.size()) {
        std::size_t bar = format.find('|', from);
        if (bar == std::string_view::npos) {
            bar = format.size();
        }
        const std::string_view name = format.substr(from, bar - from);
        if (name.size() > k_MAX_NAME_LENGTH) {
            return -1;
        }
        // Names are case-sensitive: "m/d/y" has a two-digit year and "m/d/Y" a full one. An empty
        // name is not in the table, so "d1||t0" fails.
        const auto found = names.find(name);
        if (found == names.end()) {
            return -1;
        }
        list->push_back(k_TOKENS[found->second]);
        // After the last name this is one past the end of the string, which ends the loop. A
        // single trailing bar, as in "d1|", leaves `from` at the size and is accepted.
        from = bar + 1;
    }
    return 0;
}

int DateTimeFormatUtil::formatDatetime(std::pmr::string     *out,
                                       const kemt::Datetime &datetime,
                                       const FormatList     &list)
{
    const Parts p = partsOf(datetime);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The range check is needed besides the group check, because `group` reports numbers
        // beyond the table as date and time and the renderer's default branch would print them.
        if (group(list[i].kind) == e_INTERVAL || list[i].kind >= k_NUM_FORMATS) {
            return 1;
        }
        if (i) {
            out->push_back(' ');
        }
        renderDatetime(out, list[i], p);
    }
    return 0;
}

// The counterpart for intervals: a record of any other group stops the call with 1, so one list
// cannot mix interval formats with date or time formats. An empty list returns 0 and writes
// nothing.
int DateTimeFormatUtil::formatInterval(std::pmr::string             *out,
                                       const kemt::DatetimeInterval &interval,
                                       const FormatList             &list)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].kind >= k_NUM_FORMATS || group(list[i].kind) != e_INTERVAL) {
            return 1;
        }
        if (i) {
            out->push_back(' ');
        }
        renderInterval(out, list[i].kind, interval);
    }
    return 0;
}

}  // namespace ryhf
