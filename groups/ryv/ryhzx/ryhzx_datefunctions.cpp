/*
 * Each handler reads its arguments through the shared helpers, checks the converted fields or the
 * range of the sum, and only then builds the value it stores in the result, returning 0, or -1
 * with an error in the result. Sums of days and smaller units are taken in microseconds, which
 * gives carries between units and the check of the range in one step. Errors come in three forms:
 * under a fixed function text, under the name the caller passed, or with no details at all, and
 * callers can tell them apart. Nothing is kept between calls, so the arguments, the result and the
 * runtime are the only state in play.
 */
#include <ryhzx_datefunctions.h>

#include <ryhzx_argumentutil.h>
#include <ryhzx_error.h>
#include <ryhzx_numberutil.h>

#include <ryhzx_runtime.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_dateutil.h>
#include <kemt_time.h>

#include <kyrma_defaultallocator.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace ryhzx {
namespace {

// These are 64-bit because a day, 86400000000 microseconds, already exceeds what 32 bits hold.
const std::int64_t k_US_PER_DAY    = 86400000000LL;
const std::int64_t k_US_PER_HOUR   = 3600000000LL;
const std::int64_t k_US_PER_MINUTE = 60000000LL;
const std::int64_t k_US_PER_SECOND = 1000000LL;

// The last second that the 64-bit broken-down UTC conversion is trusted
// with: 3001-01-01 20:59:59 (gmtime_r itself accepts more).
const std::int64_t k_MAX_EPOCH_SECONDS = 32535291599LL;

// Errors of `epochTime` carry this text whatever name the function was called by, so both table
// rows that share the handler report alike.
const char k_EPOCH_FUNCTION[] = "date time to posix time";

// Makes `*result` an error without details; returns false.
bool failBare(Value *result, ryhzx::Runtime *runtime)
{
    // The detail flag is fixed to false here, so the caller's own flag has no influence on this
    // error.
    ErrorUtil::makeError(result, HandlerUtil::errorAllocator(runtime), false,
                         "", "");
    // The constant false lets a reader end with `|| failBare(...)`: the error is made only when
    // the read before it failed, and the whole expression is then false.
    return false;
}

// Reads argument 0 as a datetime; false with an error without details.
bool readDatetimeBare(kemt::Datetime  *datetime,
                      Value           *result,
                      const char      *name,
                      const Value     *arguments,
                      unsigned         count,
                      ryhzx::Runtime *runtime)
{
    // The accessor is asked for no details, and on failure `failBare` then puts its own error in
    // the result, so what the caller sees does not depend on the accessor's wording.
    return ArgumentUtil::getDatetime(datetime, result, 0, name, false,
                                     arguments, count, runtime)
           || failBare(result, runtime);
}

// Raises `message` under the fixed function text `function`, with the
// first `attached` arguments.
int raiseAs(Value           *result,
            const char      *function,
            bool             details,
            const Value     *arguments,
            unsigned         attached,
            ryhzx::Runtime *runtime,
            std::string_view message)
{
    // The function text comes from the handler and not from the `name` of the call, unlike errors
    // raised through `HandlerUtil::raise`. The two are not interchangeable, since the text is part
    // of what the error reports.
    ErrorUtil::raise(result, HandlerUtil::errorAllocator(runtime), details,
                     arguments, attached, function, message);
    // Handlers return this value directly, so it must stay the failure code they use.
    return -1;
}

// Reads the `count` arguments as numbers into `out` (missing ones up to
// `size` stay 0); false with the accessor's error.
bool readNumbers(double *out, unsigned size, RYHZX_CALL_PARAMETERS)
{
    // Every slot is cleared first because a short call fills only the leading ones: time(13, 4, 9)
    // leaves milliseconds and microseconds at 0.
    for (unsigned i = 0; i < size; ++i) {
        out[i] = 0;
    }
    // Bounded by both numbers, so a call with more arguments than `size` cannot write past `out`.
    for (unsigned i = 0; i < count && i < size; ++i) {
        if (!ArgumentUtil::getNumber(&out[i], result, i, name, details,
                                     arguments, count, runtime)) {
            // The first argument that is no number ends the reading, with its error already in
            // `*result`; later slots stay 0, so `out` is of use only after true.
            return false;
        }
    }
    return true;
}

// Reads `least` to `most` number arguments into `parts` (missing ones up
// to `most` stay 0); false after raising `expected` and the count, without
// arguments, under `function` when the count is out of range, or with the
// accessor's error.
bool readParts(double     *parts,
               unsigned    least,
               unsigned    most,
               const char *function,
               const char *expected,
               RYHZX_CALL_PARAMETERS)
{
    // The count is judged before any argument is read, so a call with a wrong count and a wrong
    // kind reports the count.
    if (count < least || count > most) {
        // The count is appended to the text, as in "Expected 1-6 arguments, but got 7". This error
        // goes under the fixed `function`, while one from `readNumbers` goes under `name`.
        raiseAs(result, function, details, nullptr, 0, runtime,
                expected + std::to_string(count));
        return false;
    }
    return readNumbers(parts, most, result, name, details, arguments, count,
                       runtime);
}

// Sets `*out` to `days` plus the parts and returns true, or false when the
// days of the sum do not fit in 32 bits.  The sum is exact (128 bits).
bool makeInterval(kemt::DatetimeInterval *out,
                  std::int64_t            days,
                  std::int64_t            hours,
                  std::int64_t            minutes,
                  std::int64_t            seconds,
                  std::int64_t            milliseconds,
                  std::int64_t            microseconds)
{
    // The casts come before the products because 64 bits would overflow: 1e18 hours is 3.6e27
    // microseconds. Parts may have mixed signs, and only their total counts: 1 day and -1 hour
    // make 82800000000 microseconds, which is 0 days and 23 hours.
    const __int128 total = __int128(days) * k_US_PER_DAY
                           + __int128(hours) * k_US_PER_HOUR
                           + __int128(minutes) * k_US_PER_MINUTE
                           + __int128(seconds) * k_US_PER_SECOND
                           + __int128(milliseconds) * 1000 + microseconds;
    // Division and remainder both truncate toward zero, so days and microseconds never have
    // opposite signs: -25 hours becomes -1 day and -1 hour, not -2 days and 23 hours.
    const __int128 wholeDays = total / k_US_PER_DAY;
    // The check is made on the 128-bit value, before it is narrowed; after narrowing, a day count
    // out of range could look valid.
    if (wholeDays < INT32_MIN || wholeDays > INT32_MAX) {
        return false;
    }
    out->setInterval(std::int64_t(wholeDays),
                     std::int64_t(total % k_US_PER_DAY));
    return true;
}

// Sets `*result` to a new sequence of the three numbers, its vector from
// the runtime's allocator for `tag`.
void setTriple(Value           *result,
               ryhzx::Runtime *runtime,
               const char      *tag,
               double           first,
               double           second,
               double           third)
{
    // Without a runtime the default allocator serves. The sequence gives its memory back to the
    // allocator chosen here, so that allocator must outlive every holder of the result.
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(
        runtime ? runtime->allocatorFor(tag) : nullptr);
    // The vector starts with three elements, so the assignments by index below are in range.
    std::shared_ptr<ValueVector> vector = std::allocate_shared<ValueVector>(
        std::pmr::polymorphic_allocator<ValueVector>(allocator), 3);
    (*vector)[0].setNumber(first);
    (*vector)[1].setNumber(second);
    (*vector)[2].setNumber(third);
    result->setSequence(std::move(vector));
}

// Hours, minutes and seconds of the part of `interval` below one day,
// truncating toward zero (so of the sign of the interval).
void splitTimeOfDay(const kemt::DatetimeInterval &interval,
                    std::int64_t                 *hour,
                    std::int64_t                 *minute,
                    std::int64_t                 *second)
{
    // Hours are not reduced modulo 24 below, so this relies on the interval keeping its whole days
    // apart from its microseconds. For -90 minutes the parts are hour -1, minute -90 % 60 = -30
    // and second 0.
    const std::int64_t us = interval.microseconds();
    *hour   = us / k_US_PER_HOUR;
    *minute = us / k_US_PER_MINUTE % 60;
    *second = us / k_US_PER_SECOND % 60;
}

// The hours (`k` 0), minutes (1) or seconds (2) of `interval`'s time of
// day, as `splitTimeOfDay` counts them.
std::int64_t timeField(const kemt::DatetimeInterval &interval, int k)
{
    // `k` indexes this array unchecked and must be 0, 1 or 2.
    std::int64_t parts[3];
    splitTimeOfDay(interval, &parts[0], &parts[1], &parts[2]);
    return parts[k];
}

}  // namespace

// A date is taken as it is, and anything else goes through the datetime reader, which also deals
// with a call without arguments. `*out` is written only on success.
bool DateArgUtil::getDateOrDatetime(kemt::Date      *out,
                                    Value           *result,
                                    const char      *name,
                                    const Value     *arguments,
                                    unsigned         count,
                                    ryhzx::Runtime *runtime)
{
    // The count is tested first, so `arguments[0]` is not touched in an empty call.
    if (count >= 1 && arguments[0].kind() == Value::e_DATE) {
        *out = arguments[0].date();
        return true;
    }
    kemt::Datetime datetime;
    if (!readDatetimeBare(&datetime, result, name, arguments, count, runtime)) {
        return false;
    }
    *out = datetime.date();
    return true;
}

// The result may be negative or longer than a day when argument 0 is an interval, but not when it
// is a datetime. Callers that want only the clock fields drop the days themselves through
// `splitTimeOfDay`.
bool DateArgUtil::getTimeOfDay(kemt::DatetimeInterval *out,
                               Value                  *result,
                               const char             *name,
                               const Value            *arguments,
                               unsigned                count,
                               ryhzx::Runtime         *runtime)
{
    if (count >= 1 && arguments[0].kind() == Value::e_INTERVAL) {
        const kemt::DatetimeInterval interval = arguments[0].interval();
        // Setting days and microseconds together brings the copy into normal form, which the field
        // arithmetic in `splitTimeOfDay` depends on.
        out->setInterval(interval.days(), interval.microseconds());
        return true;
    }
    kemt::Datetime datetime;
    if (!readDatetimeBare(&datetime, result, name, arguments, count, runtime)) {
        return false;
    }
    *out = timeOfDay(datetime);
    return true;
}

kemt::DatetimeInterval DateArgUtil::timeOfDay(const kemt::Datetime &datetime)
{
    kemt::DatetimeInterval interval;
    // Dividing and multiplying by 1000 clears the last three digits: a fraction of 123456
    // microseconds becomes 123000.
    interval.setInterval(0, datetime.microsecondsOfDay() / 1000 * 1000);
    return interval;
}

RYHZX_HANDLER(DateFunctions, date)
{
    double parts[3];
    // The count is checked before the numbers are read, and the `||` keeps that order, so only one
    // error is raised.
    if (!HandlerUtil::hasArguments(3, result, name, details, arguments, count,
                                   runtime)
        || !readNumbers(parts, 3, result, name, details, arguments, count,
                        runtime)) {
        return -1;
    }
    // Fractions are cut and not rounded, so 2016.9, 2.5, 29.99 means 2016-02-29. The check that
    // follows sees the cut numbers, not the arguments as given.
    const int year  = NumberUtil::toInt32(parts[0]);
    const int month = NumberUtil::toInt32(parts[1]);
    const int day   = NumberUtil::toInt32(parts[2]);
    // The fields must pass before the `Date` is constructed from them, since 2015, 2, 29 names no
    // day.
    if (!kemt::DateUtil::isValidYearMonthDay(year, month, day)) {
        return raiseAs(result, "date", details, arguments, count, runtime,
                       "invalid date");
    }
    result->setDate(kemt::Date(year, month, day));
    return 0;
}

RYHZX_HANDLER(DateFunctions, time)
{
    double parts[5];
    if (!readParts(parts, 3, 5, "time",
                   "Expected 0, 3, 4, or 5 arguments, but got ", result, name,
                   details, arguments, count, runtime)) {
        return -1;
    }
    // Unlike `interval`, each field must be in its own range, so minute 60 is refused. Hour 24
    // passes only as exactly 24:00:00.
    if (!kemt::Time::isValid(
            NumberUtil::toInt32(parts[0]), NumberUtil::toInt32(parts[1]),
            NumberUtil::toInt32(parts[2]), NumberUtil::toInt32(parts[3]),
            NumberUtil::toInt32(parts[4]))) {
        return raiseAs(result, "time", details, arguments, count, runtime,
                       "invalid time");
    }
    kemt::DatetimeInterval interval;
    // The return value needs no look: the fields have just been validated, so the sum is at most
    // one day. 24:00:00 comes out as 1 day and 0 microseconds.
    makeInterval(&interval, 0, NumberUtil::toInt64(parts[0]),
                 NumberUtil::toInt64(parts[1]), NumberUtil::toInt64(parts[2]),
                 NumberUtil::toInt64(parts[3]), NumberUtil::toInt64(parts[4]));
    result->setInterval(interval);
    return 0;
}

RYHZX_HANDLER(DateFunctions, interval)
{
    double parts[6];
    if (!readParts(parts, 1, 6, "interval", "Expected 1-6 arguments, but got ",
                   result, name, details, arguments, count, runtime)) {
        return -1;
    }
    kemt::DatetimeInterval interval;
    // Parts are not limited to clock ranges and may be negative, so 0 days and 25 hours gives 1
    // day and 1 hour. Only the days of the total can fail the call.
    if (!makeInterval(&interval, NumberUtil::toInt32(parts[0]),
                      NumberUtil::toInt64(parts[1]),
                      NumberUtil::toInt64(parts[2]),
                      NumberUtil::toInt64(parts[3]),
                      NumberUtil::toInt64(parts[4]),
                      NumberUtil::toInt64(parts[5]))) {
        // An interval of more days than 32 bits hold cannot be made.
        return raiseAs(result, "interval", details, arguments, count, runtime,
                       "invalid interval");
    }
    result->setInterval(interval);
    return 0;
}

RYHZX_HANDLER(DateFunctions, datetime)
{
    // Two arguments select the form of a date plus an interval. It has to be handled before
    // `readParts`, which refuses a count of 2.
    if (count == 2) {
        kemt::Date             date;
        kemt::DatetimeInterval interval;
        // The date is read first, so when both arguments are of the wrong kind the error speaks of
        // argument 0.
        if (!ArgumentUtil::getDate(&date, result, 0, name, details, arguments,
                                   count, runtime)
            || !ArgumentUtil::getInterval(&interval, result, 1, name, details,
                                          arguments, count, runtime)) {
            return -1;
        }
        // The sum must stay in the calendar: 0001-01-01 .. 9999-12-31.
        const __int128 us = __int128(date.serialDate() - 1) * k_US_PER_DAY
                            + __int128(interval.days()) * k_US_PER_DAY
                            + interval.microseconds();
        // `us` counts from the start of 0001-01-01, whose serial is 1, and the upper bound is the
        // first microsecond after the last day. Having excluded negatives, the division below
        // rounds down as needed: 2015-01-05 minus one hour lands on the day before at 23:00.
        if (us < 0 || us >= __int128(kemt::Date::k_MAX_SERIAL) * k_US_PER_DAY) {
            return raiseAs(result, "datetime", details, arguments, count,
                           runtime, "invalid datetime");
        }
        // The 1 taken off the serial above is added back here.
        result->setDatetime(kemt::Datetime::fromSerialAndMicroseconds(
            int(us / k_US_PER_DAY) + 1, std::int64_t(us % k_US_PER_DAY)));
        return 0;
    }
    double parts[8];
    // Milliseconds and microseconds are optional and read as 0 when missing, so all eight fields
    // below are set for every accepted count.
    if (!readParts(parts, 6, 8, "datetime",
                   "Expected 0, 2, 6, 7, or 8 arguments but got ", result, name,
                   details, arguments, count, runtime)) {
        return -1;
    }
    int fields[8];
    for (int i = 0; i < 8; ++i) {
        fields[i] = NumberUtil::toInt32(parts[i]);
    }
    // Date and time of day are checked apart but share one message, and both must hold before the
    // constructor gets the fields.
    if (!kemt::DateUtil::isValidYearMonthDay(fields[0], fields[1], fields[2])
        || !kemt::Time::isValid(fields[3], fields[4], fields[5], fields[6],
                                fields[7])) {
        return raiseAs(result, "datetime", details, arguments, count, runtime,
                       "invalid datetime");
    }
    result->setDatetime(kemt::Datetime(fields[0], fields[1], fields[2],
                                       fields[3], fields[4], fields[5],
                                       fields[6], fields[7]));
    return 0;
}

RYHZX_HANDLER(DateFunctions, epochTime)
{
    double seconds = 0;
    if (!ArgumentUtil::getNumber(&seconds, result, 0, name, details, arguments,
                                 count, runtime)) {
        return -1;
    }
    // Tested on the number before its fraction is cut; otherwise -0.5 would become 0 and pass as
    // 1970-01-01. NaN is not less than 0 and goes on to the range check below.
    if (seconds < 0) {
        return raiseAs(result, k_EPOCH_FUNCTION, details, arguments, count,
                       runtime, "negative epoch");
    }
    const std::int64_t whole = NumberUtil::toInt64(seconds);
    std::tm            parts{};
    const std::time_t  time = std::time_t(whole);
    // The range is tested first, so `gmtime_r` only sees seconds from 0 to the limit. `gmtime_r`
    // fills the local `parts` and not a shared buffer, as `gmtime` would.
    if (whole < 0 || whole > k_MAX_EPOCH_SECONDS || !gmtime_r(&time, &parts)) {
        return raiseAs(result, k_EPOCH_FUNCTION, details, arguments, count,
                       runtime, "gmtime failed");
    }
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the additions here and below.
    const int year = parts.tm_year + 1900;
    if (!kemt::DateUtil::isValidYearMonthDay(year, parts.tm_mon + 1,
                                             parts.tm_mday)
        || !kemt::Time::isValid(parts.tm_hour, parts.tm_min, parts.tm_sec)) {
        return raiseAs(result, k_EPOCH_FUNCTION, details, arguments, count,
                       runtime, "invalid time");
    }
    result->setDatetime(kemt::Datetime(year, parts.tm_mon + 1, parts.tm_mday,
                                       parts.tm_hour, parts.tm_min,
                                       parts.tm_sec));
    return 0;
}

RYHZX_HANDLER(DateFunctions, addDays)
{
    double days = 0;
    // The day count is read before argument 0 is looked at, so an error in argument 1 is reported
    // even when argument 0 has a wrong kind too.
    if (!ArgumentUtil::getNumber(&days, result, 1, name, details, arguments,
                                 count, runtime)) {
        return -1;
    }
    // Kept in 64 bits so that adding it to a serial or to the days of an interval cannot overflow
    // before the range is checked.
    const std::int64_t n = NumberUtil::toInt32(days);
    switch (arguments[0].kind()) {
      case Value::e_DATE: {
        const std::int64_t serial = arguments[0].date().serialDate() + n;
        // Both ends are checked because `n` may be negative; the narrowing to `int` below is sound
        // only after this.
        if (serial < kemt::Date::k_MIN_SERIAL
            || serial > kemt::Date::k_MAX_SERIAL) {
            return HandlerUtil::raise(result, name, details, arguments, count,
                                      runtime, "invalid date");
        }
        result->setDate(kemt::Date::fromSerialDate(int(serial)));
        return 0;
      }
      case Value::e_DATETIME: {
        kemt::Datetime     datetime = arguments[0].datetime();
        // The serial is computed only for the check. The datetime itself is then moved by whole
        // days, which keeps its time of day down to the microsecond.
        const std::int64_t serial   = datetime.serialDate() + n;
        if (serial < kemt::Date::k_MIN_SERIAL
            || serial > kemt::Date::k_MAX_SERIAL) {
            return HandlerUtil::raise(result, name, details, arguments, count,
                                      runtime, "invalid datetime");
        }
        datetime.addDays(int(n));
        result->setDatetime(datetime);
        return 0;
      }
      case Value::e_INTERVAL: {
        const kemt::DatetimeInterval interval = arguments[0].interval();
        kemt::DatetimeInterval       moved;
        // Going through `makeInterval` joins signs as well as checking the range: -1 hour plus 2
        // days is 47 hours, so 1 day and 23 hours.
        if (!makeInterval(&moved, std::int64_t(interval.days()) + n, 0, 0, 0,
                          0, interval.microseconds())) {
            return HandlerUtil::raise(result, name, details, arguments, count,
                                      runtime, "invalid interval");
        }
        result->setInterval(moved);
        return 0;
      }
      default:
        return HandlerUtil::raiseBare(
            result, name, details, runtime,
            "Expected date, datetime or interval as first argument");
    }
}

RYHZX_HANDLER(DateFunctions, datePart)
{
    kemt::Datetime datetime;
    // Only a datetime is accepted; a plain date is refused with the accessor's error, although
    // `year` and `month` take both.
    if (!ArgumentUtil::getDatetime(&datetime, result, 0, name, details,
                                   arguments, count, runtime)) {
        return -1;
    }
    result->setDate(datetime.date());
    return 0;
}

RYHZX_HANDLER(DateFunctions, timePart)
{
    kemt::Datetime datetime;
    if (!ArgumentUtil::getDatetime(&datetime, result, 0, name, details,
                                   arguments, count, runtime)) {
        return -1;
    }
    // The result is cut to milliseconds, so `datePart` and `timePart` together do not always
    // restore the original datetime.
    result->setInterval(DateArgUtil::timeOfDay(datetime));
    return 0;
}

RYHZX_HANDLER(DateFunctions, day)
{
    // Dates and datetimes are picked out first because everything else falls to the interval
    // accessor, whose error honours `details`, unlike that of `month` or `year`.
    if (count >= 1 && (arguments[0].kind() == Value::e_DATE
                       || arguments[0].kind() == Value::e_DATETIME)) {
        kemt::Date date;
        // The return value is ignored because the test above admits only the two kinds this reader
        // takes.
        DateArgUtil::getDateOrDatetime(&date, result, name, arguments, count,
                                       runtime);
        result->setNumber(date.day());
        return 0;
    }
    kemt::DatetimeInterval interval;
    if (!ArgumentUtil::getInterval(&interval, result, 0, name, details,
                                   arguments, count, runtime)) {
        return -1;
    }
    kemt::DatetimeInterval normal;
    // The days are read from a normalised copy, so they are the whole days of the total: 1 day and
    // 23 hours gives 1.
    normal.setInterval(interval.days(), interval.microseconds());
    result->setNumber(normal.days());
    return 0;
}

// One number of a date or a time of day: `READ` fills `part` (of `TYPE`),
// and `NUMBER` is the result.
#define RYHZX_DATE_FIELD(FUNCTION, TYPE, READ, NUMBER)                        \
    RYHZX_HANDLER(DateFunctions, FUNCTION)                                    \
    {                                                                         \
        TYPE part;                                                            \
        if (!DateArgUtil::READ(&part, result, name, arguments, count,         \
                               runtime)) {                                    \
            return -1;                                                        \
        }                                                                     \
        result->setNumber(NUMBER);                                            \
        return 0;                                                             \
    }

// The last macro argument is evaluated inside the generated handler, where `part` is the local
// just filled; it must therefore use that name. Failures of these five handlers have no details,
// even when the caller asks for them.
RYHZX_DATE_FIELD(month, kemt::Date, getDateOrDatetime, part.month())
RYHZX_DATE_FIELD(year, kemt::Date, getDateOrDatetime, part.year())
RYHZX_DATE_FIELD(hour, kemt::DatetimeInterval, getTimeOfDay,
                 double(timeField(part, 0)))
RYHZX_DATE_FIELD(minute, kemt::DatetimeInterval, getTimeOfDay,
                 double(timeField(part, 1)))
RYHZX_DATE_FIELD(second, kemt::DatetimeInterval, getTimeOfDay,
                 double(timeField(part, 2)))

#undef RYHZX_DATE_FIELD

RYHZX_HANDLER(DateFunctions, weekday)
{
    // Checked up front, so the code after the `count == 1` exit may take argument 1 as present.
    if (count != 1 && count != 2) {
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, "invalid arg count");
    }
    kemt::Date date;
    if (!DateArgUtil::getDateOrDatetime(&date, result, name, arguments, count,
                                        runtime)) {
        return -1;
    }
    const int w = date.dayOfWeek();   // 1 Sunday .. 7 Saturday
    if (count == 1) {
        result->setNumber(w);
        return 0;
    }
    double type = 0;
    // Read only after the date was accepted, so a bad date is reported before a bad type.
    if (!ArgumentUtil::getNumber(&type, result, 1, name, details, arguments,
                                 count, runtime)) {
        return -1;
    }
    // The type is cut to a whole number first: 1.5 selects 1, while 0.5 becomes 0 and is refused.
    switch (NumberUtil::toInt32(type)) {
      case 1:
        result->setNumber(w);
        return 0;
      case 2:   // Monday 1 .. Sunday 7
        // Adding 5 modulo 7 moves Monday to the front: Sunday 1 gives 6 and so 7, Monday 2 gives 0
        // and so 1, Saturday 7 gives 5 and so 6.
        result->setNumber((w + 5) % 7 + 1);
        return 0;
      case 3:   // Monday 0 .. Sunday 6
        result->setNumber((w + 5) % 7);
        return 0;
      default:
        return raiseAs(result, "weekday", details, arguments, 2, runtime,
                       "invalid offset type");
    }
}

RYHZX_HANDLER(DateFunctions, dateVector)
{
    // `arguments[0]` may not be read in an empty call, so the accessor is called for its error
    // about the absent argument; `unused` only gives it somewhere to write.
    if (count < 1) {
        kemt::Date unused;
        return ArgumentUtil::getDate(&unused, result, 0, name, details,
                                     arguments, count, runtime)
                   ? 0
                   : -1;
    }
    kemt::Date date;
    if (arguments[0].kind() == Value::e_DATE) {
        date = arguments[0].date();
    }
    else if (arguments[0].kind() == Value::e_DATETIME) {
        date = arguments[0].datetime().date();
    }
    else {
        std::string message;
        // The text is put together only when it will be reported, which spares the string work for
        // callers without details.
        if (details) {
            message = "Argument is not the expected type. "
                      "expected date or datetime, but got: ";
            message += ArgumentUtil::typeName(arguments[0].kind());
        }
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, message);
    }
    setTriple(result, runtime, "primDateVector", date.year(), date.month(),
              date.day());
    return 0;
}

RYHZX_HANDLER(DateFunctions, timeVector)
{
    kemt::DatetimeInterval interval;
    if (!DateArgUtil::getTimeOfDay(&interval, result, name, arguments, count,
                                   runtime)) {
        return -1;
    }
    std::int64_t hour, minute, second;
    // Whole days of an interval are left out, so 1 day and 2 hours gives 2, 0, 0. A negative
    // interval gives numbers that are zero or negative.
    splitTimeOfDay(interval, &hour, &minute, &second);
    setTriple(result, runtime, "primTimeVect", double(hour), double(minute),
              double(second));
    return 0;
}

}  // namespace ryhzx
