/*
 * Implements the date and time functions of the expression language. A handler gets its arguments
 * in `args` and leaves its answer there too, in `args[0]`, as a value or as an error. The table
 * `k_RECORDS` ties a name and an argument count to a handler, and the class members at the end
 * forward to workers in the inner namespace. Readers such as `readDate` and `readInts` put the
 * error in place themselves and return false, after which the handler just returns. As `args[0]`
 * is input and output at once, the order of the reads decides which error the user sees.
 */
#include <jatx_datetimebuiltins.h>

#include <jatx_datetimetext.h>
#include <jatx_operatorbuiltins.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemt_calendarutil.h>
#include <kemt_currenttime.h>
#include <kemt_date.h>
#include <kemt_dateutil.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace jatx {
namespace datetimebuiltins_detail {
namespace {

using kemd::Datum;

// Microseconds of one hour, minute, second, millisecond and microsecond.
const std::int64_t k_US_PER_HOUR        = 3600000000LL;
const std::int64_t k_US_PER_MINUTE      = 60000000LL;
const std::int64_t k_US_PER_SECOND      = 1000000LL;
const std::int64_t k_US_PER_MILLISECOND = 1000LL;

// Takes 64 bits so that a sum of a serial and an int can be tested before it is narrowed to int.
bool isCalendarSerial(std::int64_t serial)
{
    return serial >= kemt::Date::k_MIN_SERIAL
           && serial <= kemt::Date::k_MAX_SERIAL;
}

void setValueError(Datum *result)
{
    *result = ValueUtil::makeError(Value::e_VALUE);
}

// `*result` becomes `value` when it is an ERROR, else error 1; false.
bool fail(Datum *result, const Datum &value)
{
    *result = value.type() == Datum::e_ERROR ? value
                                              : ValueUtil::makeError(Value::e_VALUE);
    // Returning false lets a reader end with `return fail(...)`. `result` and `value` may be the
    // same Datum, as in `readDate(&x, x, ...)`, because the type is read before anything is
    // written.
    return false;
}

// The date of a DATE, or of a DATETIME when `datetimeToo`, inside the
// calendar; otherwise `*result` becomes the value's error or error 1.
bool readDate(Datum *result, const Datum &value, bool datetimeToo,
              kemt::Date *date)
{
    int serial;
    if (value.type() == Datum::e_DATE) {
        serial = value.theDateSerial();
    }
    else if (datetimeToo && value.type() == Datum::e_DATETIME) {
        serial = value.theDatetime().serialDate();
    }
    else {
        return fail(result, value);
    }
    // A DATE holds a plain serial number, which may lie outside the calendar, so it is tested
    // before a `Date` is built from it. The value is no ERROR at this point, hence `fail` gives
    // error 1.
    if (!isCalendarSerial(serial)) {
        return fail(result, value);
    }
    *date = kemt::Date::fromSerialDate(serial);
    return true;
}

// The whole numbers of `args[from]` .. `args[from + count - 1]`, in order;
// the first failure is in `args[0]`.
bool readInts(Datum *args, int from, int count, int *values)
{
    for (int i = 0; i < count; ++i) {
        // A failure overwrites `args[0]`, which may be the first of the numbers. By then its own
        // value is already in `values`, and the caller stops at once.
        if (!ValueUtil::toInt(&args[0], args[from + i], &values[i])) {
            return false;
        }
    }
    return true;
}

// `args[i]` converted to a DOUBLE and truncated toward zero to an int;
// NaN and values outside the int range fail with error 1 in `args[0]`.
bool truncatedInt(Datum *args, int i, int *value, kyrma::Allocator *allocator)
{
    if (!ValueUtil::toNumber(&args[0], &args[i], Datum::e_DOUBLE, allocator)) {
        return false;
    }
    const double x = args[i].theDouble();
    // The test is written as a negated range so that NaN, for which both comparisons are false,
    // fails too. The bounds lie one past the int range and are exclusive, because truncation comes
    // afterwards: 2147483647.9 passes and becomes 2147483647, while 2147483648 is refused.
    // Converting a double outside the int range would be undefined.
    if (!(x > -2147483649.0 && x < 2147483648.0)) {
        setValueError(&args[0]);
        return false;
    }
    *value = int(x);
    return true;
}

// `when` (a DATE or DATETIME) or an interval plus `interval`, into
// `*result`, by the "+" operator (whose results stay in the calendar and
// the interval range, else "#VALUE!").
void addInterval(Datum                        *result,
                 const Datum                  &when,
                 const kemt::DatetimeInterval &interval,
                 kyrma::Allocator             *allocator)
{
    // The operator takes its operands in an array and answers in the first element. `when` is
    // copied into `pair` before `*result` is written, so callers may pass `args[0]` for both.
    Datum pair[2] = {when, Datum::createDatetimeInterval(interval, allocator)};
    OperatorBuiltins::dateAddInterval(pair, 2, allocator);
    *result = pair[0];
}

// ---- adding units

void addUnits(Datum *args, std::int64_t microsecondsPerUnit,
              kyrma::Allocator *allocator)
{
    int n;
    // The count is read before the value, so a bad count replaces whatever `args[0]` held, even an
    // error.
    if (!ValueUtil::toInt(&args[0], args[1], &n)) {
        return;
    }
    // At most 2^31 hours: well inside 64 bits, and 89 million days.
    const std::int64_t microseconds = std::int64_t(n) * microsecondsPerUnit;
    // A TIME has no date to carry into, so the microseconds are added to the time of day itself
    // and the answer stays a TIME. Other types are left to the "+" operator.
    if (args[0].type() == Datum::e_TIME) {
        kemt::Time time = args[0].theTime();
        time.addMicroseconds(microseconds);
        args[0] = Datum::createTime(time);
        return;
    }
    kemt::DatetimeInterval step;
    step.setInterval(0, microseconds);
    addInterval(&args[0], args[0], step, allocator);
}

void addDays(Datum *args, int, kyrma::Allocator *allocator)
{
    int n;
    if (!ValueUtil::toInt(&args[0], args[1], &n)) {
        return;
    }
    Datum &x = args[0];
    switch (x.type()) {
      case Datum::e_DATE: {
        // The sum is formed in 64 bits, since a serial plus an `n` near 2147483647 would overflow
        // an int.
        const std::int64_t serial = std::int64_t(x.theDateSerial()) + n;
        // Start and end are both checked: a DATE that is already outside the calendar is refused
        // even when adding `n` would bring it back inside.
        if (isCalendarSerial(x.theDateSerial()) && isCalendarSerial(serial)) {
            x = Datum::createDateFromSerial(int(serial));
        }
        else {
            setValueError(&x);
        }
        return;
      }
      case Datum::e_DATETIME: {
        kemt::Datetime moved;
        if (DatetimeBuiltins::addDaysToDatetime(&moved, x.theDatetime(), n)) {
            x = Datum::createDatetime(moved, allocator);
        }
        else {
            setValueError(&x);
        }
        return;
      }
      case Datum::e_DATETIME_INTERVAL:
        // For an interval, `n` days are simply more interval; the "+" operator checks the range of
        // the sum.
        addInterval(&x, x, kemt::DatetimeInterval(n), allocator);
        return;
      case Datum::e_ERROR:
        return;
      default:
        setValueError(&x);
    }
}

// ---- months and years

int daysInMonth(int year, int month)
{
    // `month` is 1 to 12 and indexes the tables directly.
    return kemt::CalendarUtil::isLeapYear(year)
               ? kemt::CalendarUtil::k_DAYS_IN_MONTH_LEAP[month]
               : kemt::CalendarUtil::k_DAYS_IN_MONTH_COMMON[month];
}

// The date `months` months after `date`: the same day, or the target
// month's last day when that month is shorter; with `endOfMonth` a last
// day of a month goes to the last day of the target month.  False when the
// target year leaves 1..9999 or the day does not exist (the days that
// September 1752 lacks).
bool addMonthsToDate(kemt::Date       *result,
                     const kemt::Date &date,
                     int               months,
                     bool              endOfMonth)
{
    int year, month, day;
    date.getYearMonthDay(&year, &month, &day);
    // Counts months from year 0, so that a carry into the year needs no special case. January 31,
    // 2024 plus 1 gives 2024 * 12 + 0 + 1 = 24289; divided by 12 that is 2024, remainder 1, so
    // February 2024, and day 31 is cut to 29.
    const std::int64_t t = std::int64_t(year) * 12 + (month - 1) + months;
    // 12 is January of year 1 and 119999 December of 9999. Testing first also keeps `t` positive,
    // so the remainder below is never negative.
    if (t < 12 || t >= 12 * 10000) {
        return false;
    }
    const int newYear  = int(t / 12);
    const int newMonth = int(t % 12) + 1;
    const int last     = daysInMonth(newYear, newMonth);
    // The rule matters only for a date that is itself a month's last day: February 29, 2024 plus 1
    // month gives March 31 with it and March 29 without.
    const int newDay   = endOfMonth && day == daysInMonth(year, month)
                             ? last
                             : std::min(day, last);
    return 0 == result->setYearMonthDayIfValid(newYear, newMonth, newDay);
}

// The same month and day `years` years later, February 29 becoming the
// 28th in a common year; with `endOfMonth` the last day of February goes
// to the last day of February.
bool addYearsToDate(kemt::Date       *result,
                    const kemt::Date &date,
                    int               years,
                    bool              endOfMonth)
{
    int year, month, day;
    date.getYearMonthDay(&year, &month, &day);
    const std::int64_t newYear = std::int64_t(year) + years;
    if (newYear < 1 || newYear > 9999) {
        return false;
    }
    int newDay = day;
    // Other months have the same length in each year, so just February can need another day.
    // February 28, 2023 plus 1 year gives February 29, 2024 with the rule and February 28 without
    // it.
    if (month == 2) {
        const int last = daysInMonth(int(newYear), 2);
        newDay = endOfMonth && day == daysInMonth(year, 2) ? last
                                                           : std::min(day, last);
    }
    return 0 == result->setYearMonthDayIfValid(int(newYear), month, newDay);
}

void shiftCalendar(Datum *args, bool years, bool endOfMonth,
                   kyrma::Allocator *allocator)
{
    int n;
    if (!ValueUtil::toInt(&args[0], args[1], &n)) {
        return;
    }
    kemt::Date date;
    if (!readDate(&args[0], args[0], true, &date)) {
        return;
    }
    kemt::Date moved;
    if (!(years ? addYearsToDate(&moved, date, n, endOfMonth)
                : addMonthsToDate(&moved, date, n, endOfMonth))) {
        setValueError(&args[0]);
    }
    else if (args[0].type() == Datum::e_DATE) {
        args[0] = Datum::createDate(moved);
    }
    else {
        // A DATETIME stays one: only the date moves, and the microseconds of the day are taken
        // over from the value still in `args[0]`.
        args[0] = Datum::createDatetime(
            kemt::Datetime::fromSerialAndMicroseconds(
                moved.serialDate(), args[0].theDatetime().microsecondsOfDay()),
            allocator);
    }
}

// The three-argument forms: the rule, a BOOLEAN, is read first.
void shiftCalendarByRule(Datum *args, bool years, kyrma::Allocator *allocator)
{
    // A rule that is not a BOOLEAN ends the call before count or date is looked at, so its error
    // wins.
    if (args[2].type() != Datum::e_BOOLEAN) {
        fail(&args[0], args[2]);
        return;
    }
    shiftCalendar(args, years, args[2].theBoolean(), allocator);
}

// ---- construction

kemt::Datetime now()
{
    // The source for the handlers without arguments. The time is UTC, so the date of TODAY can
    // differ from the local one, and the clock is read anew on each call, so two calls in one
    // expression can give different values.
    return kemt::CurrentTime::utc();
}

void today(Datum *args, int, kyrma::Allocator *)
{
    args[0] = Datum::createDate(now().date());
}

void nowDatetime(Datum *args, int, kyrma::Allocator *allocator)
{
    args[0] = Datum::createDatetime(now(), allocator);
}

void nowTime(Datum *args, int, kyrma::Allocator *)
{
    args[0] = Datum::createTime(now().time());
}

void makeDate(Datum *args, int, kyrma::Allocator *allocator)
{
    int fields[3];
    for (int i = 0; i < 3; ++i) {
        // DATE goes through `truncatedInt` and so takes fractions: a year of 2024.9 counts as
        // 2024. The other field-based handlers use `readInts`.
        if (!truncatedInt(args, i, &fields[i], allocator)) {
            return;
        }
    }
    kemt::Date date;
    // The date is checked as a whole, so February 30 fails here although each number was readable.
    if (0 != date.setYearMonthDayIfValid(fields[0], fields[1], fields[2])) {
        setValueError(&args[0]);
        return;
    }
    args[0] = Datum::createDate(date);
}

void datetimeOf(Datum *args, int, kyrma::Allocator *allocator)
{
    Datum &x = args[0];
    // Must come first: the failure branch below writes error 1 and would otherwise replace the
    // error passed in.
    if (x.type() == Datum::e_ERROR) {
        return;
    }
    if ((x.type() == Datum::e_DATE && !isCalendarSerial(x.theDateSerial()))
        || !ValueUtil::convertToDatetime(&x, allocator)) {
        setValueError(&x);
    }
}

void datetimeOfDateAndTime(Datum *args, int, kyrma::Allocator *allocator)
{
    kemt::Date date;
    // Just a plain DATE will do here; a DATETIME already has a time of day and is refused with
    // error 1. Both readers write their failure to `args[0]`.
    if (!readDate(&args[0], args[0], false, &date)
        || !ValueUtil::requireKind(&args[0], args[1], Datum::e_TIME)) {
        return;
    }
    args[0] = Datum::createDatetime(kemt::Datetime(date, args[1].theTime()),
                                    allocator);
}

void datetimeOfFields(Datum *args, int count, kyrma::Allocator *allocator)
{
    // Starts as zeros, so the forms with 6 or 7 arguments have zero for the fields left out. Eight
    // elements match the largest count in the table; a longer form would need a larger array.
    int f[8] = {};
    if (!readInts(args, 0, count, f)) {
        return;
    }
    kemt::Datetime datetime;
    if (0 != datetime.setDatetimeIfValid(f[0], f[1], f[2], f[3], f[4], f[5],
                                         f[6], f[7])) {
        setValueError(&args[0]);
        return;
    }
    args[0] = Datum::createDatetime(datetime, allocator);
}

void timeOfFields(Datum *args, int count, kyrma::Allocator *)
{
    int f[5] = {};
    if (!readInts(args, 0, count, f)) {
        return;
    }
    kemt::Time time;
    if (0 != time.setTimeIfValid(f[0], f[1], f[2], f[3], f[4])) {
        setValueError(&args[0]);
        return;
    }
    args[0] = Datum::createTime(time);
}

// INTERVAL: the days, then each further part added as its own interval,
// so that every sum is checked against the interval range.
void intervalOfParts(Datum *args, int count, kyrma::Allocator *allocator)
{
    // Lined up with `parts`; element 0, the days, is not used because the loop starts at 1.
    // INTERVAL(1, 2, 30) starts with 1 day, then adds 2 * 3600000000 and 30 * 60000000
    // microseconds: 1 day, 2 hours and 30 minutes.
    static const std::int64_t k_UNITS[6] = {
        0, k_US_PER_HOUR, k_US_PER_MINUTE, k_US_PER_SECOND,
        k_US_PER_MILLISECOND, 1};
    int parts[6] = {};
    if (!readInts(args, 0, count, parts)) {
        return;
    }
    args[0] = Datum::createDatetimeInterval(kemt::DatetimeInterval(parts[0]),
                                            allocator);
    for (int i = 1; i < count && args[0].type() != Datum::e_ERROR; ++i) {
        if (parts[i] != 0) {
            kemt::DatetimeInterval step;
            // Multiplied in 64 bits: 2147483647 hours are about 7.7e18 microseconds, still below
            // the limit of about 9.2e18.
            step.setInterval(0, std::int64_t(parts[i]) * k_UNITS[i]);
            addInterval(&args[0], args[0], step, allocator);
        }
    }
}

// ---- components

enum Component {
    // The order matters: `component` tells date parts from time parts by comparing with
    // `e_DAY_OF_YEAR`, so a new date part belongs on the first line and a new time part on the
    // second.
    e_YEAR, e_MONTH, e_DAY, e_DAY_OF_YEAR,   // of the date
    e_HOUR, e_MINUTE, e_SECOND, e_MILLISECOND, e_MICROSECOND
};

// A time component of `microseconds` (of a time of day or the
// microseconds of an interval, either sign), truncated toward zero.
double timeComponent(std::int64_t microseconds, int component)
{
    // For 1:30:45.006007 the input is 5445006007: divided by an hour 1, by a minute 90, which
    // leaves 30, by a second 5445, which leaves 45, then 6 and 7. A negative interval gives
    // negative parts: -90 minutes have hour -1 and minute -30.
    switch (component) {
      case e_HOUR: return double(microseconds / k_US_PER_HOUR);
      case e_MINUTE: return double(microseconds / k_US_PER_MINUTE % 60);
      case e_SECOND: return double(microseconds / k_US_PER_SECOND % 60);
      case e_MILLISECOND:
        return double(microseconds / k_US_PER_MILLISECOND % 1000);
      default: return double(microseconds % 1000);
    }
}

double dateComponent(const kemt::Date &date, int component)
{
    switch (component) {
      case e_YEAR: return date.year();
      case e_MONTH: return date.month();
      case e_DAY: return date.day();
      default: return date.dayOfYear();
    }
}

// One handler per part: the part is a template argument because a handler's signature has no room
// for it, and the table needs plain function pointers. `args[0]` is replaced by a DOUBLE or an
// error.
template <int COMPONENT>
void component(Datum *args, int, kyrma::Allocator *)
{
    Datum     &x     = args[0];
    const bool ofDate = COMPONENT <= e_DAY_OF_YEAR;
    double     result;
    switch (x.type()) {
      case Datum::e_DATE:
      case Datum::e_DATETIME: {
        kemt::Date date;
        if (!readDate(&x, x, true, &date)) {
            return;
        }
        // A DATE has no time of day, so its hours, minutes and smaller parts are 0 instead of an
        // error.
        result = ofDate ? dateComponent(date, COMPONENT)
                 : x.type() == Datum::e_DATE
                     ? 0
                     : timeComponent(x.theDatetime().microsecondsOfDay(),
                                     COMPONENT);
        break;
      }
      case Datum::e_TIME:
        // A TIME answers 0 for year, month and day, but the day of the year is an error.
        if (COMPONENT == e_DAY_OF_YEAR) {
            setValueError(&x);
            return;
        }
        result = ofDate ? 0
                        : timeComponent(x.theTime().microsecondsFromMidnight(),
                                        COMPONENT);
        break;
      case Datum::e_DATETIME_INTERVAL: {
        const kemt::DatetimeInterval interval = x.theDatetimeInterval();
        // An interval has a number of days but belongs to no year or month, so of the date parts
        // just the day is answered.
        if (ofDate && COMPONENT != e_DAY) {
            setValueError(&x);
            return;
        }
        result = COMPONENT == e_DAY
                     ? interval.days()
                     : timeComponent(interval.microseconds(), COMPONENT);
        break;
      }
      case Datum::e_ERROR:
        return;
      default:
        setValueError(&x);
        return;
    }
    x = ValueUtil::makeDouble(result);
}

void toDate(Datum *args, int, kyrma::Allocator *)
{
    kemt::Date date;
    if (readDate(&args[0], args[0], true, &date)) {
        args[0] = Datum::createDate(date);
    }
}

void toTime(Datum *args, int, kyrma::Allocator *)
{
    Datum &x = args[0];
    if (x.type() == Datum::e_DATETIME) {
        x = Datum::createTime(x.theDatetime().time());
    }
    else if (x.type() != Datum::e_TIME) {
        // Also reached by a DATE, which has no time to give: error 1.
        fail(&x, x);
    }
}

// ---- days of the week

const char *const k_SHORT_NAMES[8] = {
    "", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by day of week, 1 for Sunday to 7 for Saturday; element 0 only fills the gap.
const char *const k_FULL_NAMES[8] = {
    "", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
    "Saturday"};

// An entry of the search table below, where each day appears under its short and its full name;
// the numbers are those of the arrays above.
struct DayName {
    const char *name;
    int         dayOfWeek;
};

// Sorted by name, as the upper-case comparison orders them.
const DayName k_DAY_NAMES[] = {
    {"FRI", 6}, {"FRIDAY", 6},   {"MON", 2}, {"MONDAY", 2},
    {"SAT", 7}, {"SATURDAY", 7}, {"SUN", 1}, {"SUNDAY", 1},
    {"THU", 5}, {"THURSDAY", 5}, {"TUE", 3}, {"TUESDAY", 3},
    {"WED", 4}, {"WEDNESDAY", 4}};

// The day of week that `text` names, or 0.
int findDayName(std::string_view text)
{
    if (text.size() < 3 || text.size() > 9) {
        return 0;
    }
    const DayName *end   = std::end(k_DAY_NAMES);
    // The comparison must order names just as the table is sorted, or the search misses entries.
    const DayName *found = std::lower_bound(
        std::begin(k_DAY_NAMES), end, text,
        [](const DayName &entry, std::string_view key) {
            return kemb::StringUtil::upperCaseCmp(entry.name,
                                                  std::strlen(entry.name),
                                                  key.data(), key.size())
                   < 0;
        });
    // The search gives the first name not below the text, which need not be equal: "mond" lands on
    // MONDAY and is turned down here.
    return found != end
                   && kemb::StringUtil::areEqualCaseless(found->name,
                                                         text.data(),
                                                         text.size())
               ? found->dayOfWeek
               : 0;
}

template <bool FULL>
void dayOfWeekName(Datum *args, int, kyrma::Allocator *)
{
    kemt::Date date;
    if (readDate(&args[0], args[0], true, &date)) {
        const char *name = (FULL ? k_FULL_NAMES : k_SHORT_NAMES)[date.dayOfWeek()];
        // The value gets the bare pointer, which stays good because the names last as long as the
        // program. The cast only fits the parameter type; the text must not be written to.
        args[0] = Datum::createUdt(const_cast<char *>(name), Value::e_STATIC_TEXT);
    }
}

void weekday(Datum *args, int count, kyrma::Allocator *)
{
    kemt::Date date;
    if (!readDate(&args[0], args[0], true, &date)) {
        return;
    }
    int type = 1;
    if (count > 1 && !ValueUtil::toInt(&args[0], args[1], &type)) {
        return;
    }
    const int w = date.dayOfWeek();
    switch (type) {
      case 1: args[0] = ValueUtil::makeDouble(w); return;
      // Moves the start of the week to Monday. Sunday gives (1 + 5) % 7 + 1 = 7 and Monday (2 + 5)
      // % 7 + 1 = 1. Type 3 leaves out the final 1 and runs from 0 to 6.
      case 2: args[0] = ValueUtil::makeDouble((w + 5) % 7 + 1); return;
      case 3: args[0] = ValueUtil::makeDouble((w + 5) % 7); return;
      default: setValueError(&args[0]);
    }
}

// The inclusive searches may answer with the starting date itself, when it falls on the day asked
// for; the others move by at least a day.
enum Search { e_NEXT, e_NEXT_INCLUSIVE, e_PREVIOUS, e_PREVIOUS_INCLUSIVE };

void weekdaySearch(Datum *args, Search search)
{
    kemt::Date date;
    int        w;
    // DATETIME is not accepted here. The weekday is read through the class member, whose
    // declaration is in the header, because the worker is defined further down.
    if (!readDate(&args[0], args[0], false, &date)
        || !DatetimeBuiltins::weekdayArgument(&args[0], args[1], &w)) {
        return;
    }
    const int serial = date.serialDate();
    int       result;
    switch (search) {
      case e_NEXT:
      case e_NEXT_INCLUSIVE: {
        const bool inclusive = search == e_NEXT_INCLUSIVE;
        if (!DatetimeBuiltins::nextWeekdayFits(serial, w, inclusive)) {
            setValueError(&args[0]);
            return;
        }
        result = inclusive ? kemt::DateUtil::nextDayOfWeekInclusive(w, serial)
                           : kemt::DateUtil::nextDayOfWeek(w, serial);
        break;
      }
      default:
        result = search == e_PREVIOUS_INCLUSIVE
                     ? kemt::DateUtil::previousDayOfWeekInclusive(w, serial)
                     : kemt::DateUtil::previousDayOfWeek(w, serial);
        // Near the start of the calendar there may be no earlier such day, and the result then
        // falls below the first serial.
        if (!isCalendarSerial(result)) {
            setValueError(&args[0]);
            return;
        }
    }
    args[0] = Datum::createDateFromSerial(result);
}

// The last `w` of the month, or the `n`-th (1..5) counted from the first,
// which for a fifth that the month lacks is in the next month.
void weekdayInMonth(Datum *args, int year, int month, int w, int n)
{
    // Checked before `ymdToSerial`, which is given the first of the month and needs a real one. 0
    // is allowed for `n` because the callers for the last weekday pass it.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || n < 0 || n > 5) {
        setValueError(&args[0]);
        return;
    }
    int result;
    if (n == 0) {
        result = kemt::DateUtil::lastDayOfWeekInMonth(year, month, w);
    }
    else {
        // Finds the first `w` on or after the 1st, then steps in weeks. Third Friday of March
        // 2024: the 1st is a Friday, plus 7 * 2 gives the 15th.
        result = kemt::DateUtil::nextDayOfWeekInclusive(
                     w, kemt::DateUtil::ymdToSerial(year, month, 1))
                 + 7 * (n - 1);
        // Only December 9999 can run past the calendar.
        if (!isCalendarSerial(result)) {
            setValueError(&args[0]);
            return;
        }
    }
    args[0] = Datum::createDateFromSerial(result);
}

// The n-th forms reject 0 (which the shared worker reads as "last").
bool readNth(Datum *args, int i, int *n)
{
    if (!ValueUtil::toInt(&args[0], args[i], n)) {
        return false;
    }
    // Just the lower bound is tested; `weekdayInMonth` turns away numbers above 5.
    if (*n < 1) {
        setValueError(&args[0]);
        return false;
    }
    return true;
}

// ---- the shared handlers not defined above

void addToDate(Datum *args, kyrma::Allocator *allocator)
{
    // The interval is examined first.
    const Datum &interval = args[1];
    if (interval.type() != Datum::e_DATETIME_INTERVAL) {
        fail(&args[0], interval);
        return;
    }
    const int type = args[0].type();
    // The "+" operator would also take an interval as first operand, so the type is restricted
    // here.
    if (type == Datum::e_DATE || type == Datum::e_DATETIME) {
        addInterval(&args[0], args[0], interval.theDatetimeInterval(), allocator);
    }
    else if (type != Datum::e_ERROR) {
        setValueError(&args[0]);
    }
}

void dateFromDayOfYear(Datum *args)
{
    int fields[2];
    if (!readInts(args, 0, 2, fields)) {
        return;
    }
    kemt::Date date;
    // The second number counts from January 1: day 60 of 2024 is February 29, and day 366 is valid
    // in leap years only.
    if (0 != date.setYearDayIfValid(fields[0], fields[1])) {
        setValueError(&args[0]);
        return;
    }
    args[0] = Datum::createDate(date);
}

void dayOfWeekNum(Datum *args)
{
    kemt::Date date;
    if (readDate(&args[0], args[0], true, &date)) {
        args[0] = ValueUtil::makeDouble(date.dayOfWeek());
    }
}

void lastDayOfWeekInMonth(Datum *args)
{
    int fields[2], w;
    // Each reader runs only if the one before succeeded, so `args[0]` holds the first error. The
    // final 0 asks for the last such day.
    if (readInts(args, 0, 2, fields)
        && DatetimeBuiltins::weekdayArgument(&args[0], args[2], &w)) {
        weekdayInMonth(args, fields[0], fields[1], w, 0);
    }
}

void lastDayOfWeekInMonthOfDate(Datum *args)
{
    kemt::Date date;
    int        w;
    if (readDate(&args[0], args[0], false, &date)
        && DatetimeBuiltins::weekdayArgument(&args[0], args[1], &w)) {
        weekdayInMonth(args, date.year(), date.month(), w, 0);
    }
}

void nthDayOfWeekInMonth(Datum *args)
{
    int fields[2], w, n;
    // The checks run in the order year, month, weekday, then `n`, and the first to fail decides
    // the error.
    if (readInts(args, 0, 2, fields)
        && DatetimeBuiltins::weekdayArgument(&args[0], args[2], &w)
        && readNth(args, 3, &n)) {
        weekdayInMonth(args, fields[0], fields[1], w, n);
    }
}

void nthDayOfWeekInMonthOfDate(Datum *args)
{
    kemt::Date date;
    int        w, n;
    if (readDate(&args[0], args[0], false, &date)
        && DatetimeBuiltins::weekdayArgument(&args[0], args[1], &w)
        && readNth(args, 2, &n)) {
        weekdayInMonth(args, date.year(), date.month(), w, n);
    }
}

bool addDaysToDatetime(kemt::Datetime       *result,
                       const kemt::Datetime &datetime,
                       int                   days)
{
    const int          serial = datetime.serialDate();
    const std::int64_t moved  = std::int64_t(serial) + days;
    // On false `*result` is untouched, and the caller supplies the error.
    if (!isCalendarSerial(serial) || !isCalendarSerial(moved)) {
        return false;
    }
    *result = kemt::Datetime::fromSerialAndMicroseconds(
        int(moved), datetime.microsecondsOfDay());
    return true;
}

bool weekdayArgument(Datum *result, const Datum &value, int *dayOfWeek)
{
    int w = 0;
    if (ValueUtil::isNumber(value)) {
        // Numbers outside 1 to 7 are mapped to 0, the mark for no day, so that numbers, texts and
        // other types share one failure path.
        if (!ValueUtil::exactInt(value, &w) || w < 1 || w > 7) {
            w = 0;
        }
    }
    else if (ValueUtil::isText(value)) {
        w = findDayName(ValueUtil::stringValue(value));
    }
    if (w == 0) {
        return fail(result, value);
    }
    *dayOfWeek = w;
    return true;
}

bool nextWeekdayFits(int serial, int dayOfWeek, bool inclusive)
{
    const int next =
        inclusive ? kemt::DateUtil::nextDayOfWeekInclusive(dayOfWeek, serial)
                  : kemt::DateUtil::nextDayOfWeek(dayOfWeek, serial);
    return next <= kemt::Date::k_MAX_SERIAL;
}

// ---- the table

const FunctionRecord k_RECORDS[] = {
    {"ADDDAYS", 2, &addDays},
    {"ADDHOURS", 2, &DatetimeBuiltins::addHours},
    {"ADDMINUTES", 2, &DatetimeBuiltins::addMinutes},
    {"ADDMONTHS", 2, &DatetimeBuiltins::addMonths},
    {"ADDMONTHS", 3, &DatetimeBuiltins::addMonthsByRule},
    {"ADDMONTHSEOM", 2, &DatetimeBuiltins::addMonthsEom},
    {"ADDSECONDS", 2, &DatetimeBuiltins::addSeconds},
    {"ADDMILLISECONDS", 2, &DatetimeBuiltins::addMilliseconds},
    {"ADDMICROSECONDS", 2, &DatetimeBuiltins::addMicroseconds},
    {"ADDTODATE", 2, &DatetimeBuiltins::addToDate},
    {"ADDYEARS", 2, &DatetimeBuiltins::addYears},
    {"ADDYEARS", 3, &DatetimeBuiltins::addYearsByRule},
    {"ADDYEARSEOM", 2, &DatetimeBuiltins::addYearsEom},
    {"DATE", 0, &today},
    {"DATE", 3, &makeDate},
    {"DATEFROMDAYOFYEAR", 2, &DatetimeBuiltins::dateFromDayOfYear},
    {"DATETIME", 0, &nowDatetime},
    {"DATETIME", 1, &datetimeOf},
    {"DATETIME", 2, &datetimeOfDateAndTime},
    {"DATETIME", 6, &datetimeOfFields},
    {"DATETIME", 7, &datetimeOfFields},
    {"DATETIME", 8, &datetimeOfFields},
    {"DATEVALUE", 1, &DatetimeText::dateValue},
    {"DAY", 1, &component<e_DAY>},
    {"DAYOFWEEKNUM", 1, &DatetimeBuiltins::dayOfWeekNum},
    {"DAYOFWEEKSHORT", 1, &DatetimeBuiltins::dayOfWeekShort},
    {"DAYOFWEEKFULL", 1, &DatetimeBuiltins::dayOfWeekFull},
    {"DAYOFYEAR", 1, &DatetimeBuiltins::dayOfYear},
    {"HOUR", 1, &component<e_HOUR>},
    {"INTERVAL", 1, &intervalOfParts},
    {"INTERVAL", 2, &intervalOfParts},
    {"INTERVAL", 3, &intervalOfParts},
    {"INTERVAL", 4, &intervalOfParts},
    {"INTERVAL", 5, &intervalOfParts},
    {"INTERVAL", 6, &intervalOfParts},
    {"LASTDAYOFWEEKINMONTH", 2, &DatetimeBuiltins::lastDayOfWeekInMonthOfDate},
    {"LASTDAYOFWEEKINMONTH", 3, &DatetimeBuiltins::lastDayOfWeekInMonth},
    {"MICROSECOND", 1, &DatetimeBuiltins::microsecond},
    {"MILLISECOND", 1, &DatetimeBuiltins::millisecond},
    {"MINUTE", 1, &component<e_MINUTE>},
    {"MONTH", 1, &component<e_MONTH>},
    {"NEXTDAYOFWEEK", 2, &DatetimeBuiltins::nextDayOfWeek},
    {"NEXTDAYOFWEEKINCLUSIVE", 2, &DatetimeBuiltins::nextDayOfWeekInclusive},
    {"NOW", 0, &nowDatetime},
    {"NOWTIME", 0, &nowTime},
    {"NTHDAYOFWEEKINMONTH", 3, &DatetimeBuiltins::nthDayOfWeekInMonthOfDate},
    {"NTHDAYOFWEEKINMONTH", 4, &DatetimeBuiltins::nthDayOfWeekInMonth},
    {"PREVIOUSDAYOFWEEK", 2, &DatetimeBuiltins::previousDayOfWeek},
    {"PREVIOUSDAYOFWEEKINCLUSIVE", 2,
     &DatetimeBuiltins::previousDayOfWeekInclusive},
    {"SECOND", 1, &component<e_SECOND>},
    {"TIME", 0, &nowTime},
    {"TIME", 3, &timeOfFields},
    {"TIME", 4, &timeOfFields},
    {"TIME", 5, &timeOfFields},
    {"TIMEVALUE", 1, &DatetimeText::timeValue},
    {"TODAY", 0, &today},
    {"TODATE", 1, &toDate},
    {"TOTIME", 1, &toTime},
    {"WEEKDAY", 1, &weekday},
    {"WEEKDAY", 2, &weekday},
    {"YEAR", 1, &component<e_YEAR>},
    {"TOISO8601", 1, &DatetimeText::toIso8601},
    {"TOISO8601", 2, &DatetimeText::toIso8601},
    {"ISO8601TODATE", 1, &DatetimeText::iso8601ToDate},
    {"ISO8601TOTIME", 1, &DatetimeText::iso8601ToTime},
    {"ISO8601TODATETIME", 1, &DatetimeText::iso8601ToDatetime},
    {"FROMISO8601", 1, &DatetimeText::fromIso8601},
};
// `records` hands out only a pointer, so `k_SIZE` is what tells users the length. A row added or
// removed without changing it stops the build here.
static_assert(sizeof k_RECORDS / sizeof *k_RECORDS == DatetimeBuiltins::k_SIZE);

}  // close unnamed namespace
}  // close namespace datetimebuiltins_detail

// The members forward to the implementation above.

const FunctionRecord *DatetimeBuiltins::records()
{
    return datetimebuiltins_detail::k_RECORDS;
}

void DatetimeBuiltins::addHours(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    datetimebuiltins_detail::addUnits(args, datetimebuiltins_detail::k_US_PER_HOUR, allocator);
}

void DatetimeBuiltins::addMinutes(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    datetimebuiltins_detail::addUnits(args, datetimebuiltins_detail::k_US_PER_MINUTE, allocator);
}

void DatetimeBuiltins::addSeconds(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    datetimebuiltins_detail::addUnits(args, datetimebuiltins_detail::k_US_PER_SECOND, allocator);
}

void DatetimeBuiltins::addMilliseconds(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    datetimebuiltins_detail::addUnits(args, datetimebuiltins_detail::k_US_PER_MILLISECOND, allocator);
}

void DatetimeBuiltins::addMicroseconds(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    datetimebuiltins_detail::addUnits(args, 1, allocator);
}

void DatetimeBuiltins::addMonths(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    // The two flags are: years rather than months, and the end-of-month rule.
    datetimebuiltins_detail::shiftCalendar(args, false, false, allocator);
}

void DatetimeBuiltins::addMonthsEom(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    datetimebuiltins_detail::shiftCalendar(args, false, true, allocator);
}

void DatetimeBuiltins::addYears(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    datetimebuiltins_detail::shiftCalendar(args, true, false, allocator);
}

void DatetimeBuiltins::addYearsEom(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    datetimebuiltins_detail::shiftCalendar(args, true, true, allocator);
}

void DatetimeBuiltins::addMonthsByRule(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    datetimebuiltins_detail::shiftCalendarByRule(args, false, allocator);
}

void DatetimeBuiltins::addYearsByRule(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    datetimebuiltins_detail::shiftCalendarByRule(args, true, allocator);
}

void DatetimeBuiltins::addToDate(kemd::Datum *args, int, kyrma::Allocator *allocator)
{
    // The namespace has to be spelled out: inside the class the bare name would find this member
    // first.
    datetimebuiltins_detail::addToDate(args, allocator);
}

void DatetimeBuiltins::dateFromDayOfYear(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::dateFromDayOfYear(args);
}

void DatetimeBuiltins::dayOfWeekNum(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::dayOfWeekNum(args);
}

void DatetimeBuiltins::dayOfWeekShort(kemd::Datum *args, int, kyrma::Allocator *)
{
    // The worker has the handler signature but uses neither count nor allocator, so 1 and null are
    // passed.
    datetimebuiltins_detail::dayOfWeekName<false>(args, 1, nullptr);
}

void DatetimeBuiltins::dayOfWeekFull(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::dayOfWeekName<true>(args, 1, nullptr);
}

void DatetimeBuiltins::dayOfYear(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::component<datetimebuiltins_detail::e_DAY_OF_YEAR>(args, 1, nullptr);
}

void DatetimeBuiltins::microsecond(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::component<datetimebuiltins_detail::e_MICROSECOND>(args, 1, nullptr);
}

void DatetimeBuiltins::millisecond(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::component<datetimebuiltins_detail::e_MILLISECOND>(args, 1, nullptr);
}

void DatetimeBuiltins::nextDayOfWeek(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::weekdaySearch(args, datetimebuiltins_detail::e_NEXT);
}

void DatetimeBuiltins::nextDayOfWeekInclusive(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::weekdaySearch(args, datetimebuiltins_detail::e_NEXT_INCLUSIVE);
}

void DatetimeBuiltins::previousDayOfWeek(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::weekdaySearch(args, datetimebuiltins_detail::e_PREVIOUS);
}

void DatetimeBuiltins::previousDayOfWeekInclusive(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::weekdaySearch(args, datetimebuiltins_detail::e_PREVIOUS_INCLUSIVE);
}

void DatetimeBuiltins::lastDayOfWeekInMonth(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::lastDayOfWeekInMonth(args);
}

void DatetimeBuiltins::lastDayOfWeekInMonthOfDate(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::lastDayOfWeekInMonthOfDate(args);
}

void DatetimeBuiltins::nthDayOfWeekInMonth(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::nthDayOfWeekInMonth(args);
}

void DatetimeBuiltins::nthDayOfWeekInMonthOfDate(kemd::Datum *args, int, kyrma::Allocator *)
{
    datetimebuiltins_detail::nthDayOfWeekInMonthOfDate(args);
}

bool DatetimeBuiltins::addDaysToDatetime(kemt::Datetime       *result,
                                         const kemt::Datetime &datetime,
                                         int                   days)
{
    // Without the namespace this would call itself without end.
    return datetimebuiltins_detail::addDaysToDatetime(result, datetime, days);
}

bool DatetimeBuiltins::weekdayArgument(kemd::Datum       *result,
                                       const kemd::Datum &value,
                                       int               *dayOfWeek)
{
    return datetimebuiltins_detail::weekdayArgument(result, value, dayOfWeek);
}

bool DatetimeBuiltins::nextWeekdayFits(int serial, int dayOfWeek, bool inclusive)
{
    return datetimebuiltins_detail::nextWeekdayFits(serial, dayOfWeek, inclusive);
}

}  // namespace jatx
