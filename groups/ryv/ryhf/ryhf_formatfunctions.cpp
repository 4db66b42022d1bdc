/*
 * Turns numbers, dates, times and intervals into text through four function variables, each taking
 * a value and a format string. Numbers go to a formatter supplied by the caller. The other three
 * share one `evaluate`, which parses the format into a list, checks it against the value and
 * renders with `DateTimeFormatUtil`; subclasses decide only which values and lists they accept.
 * Work happens in local scratch memory and the finished text is copied into the result.
 * `FormatFunctions` owns the variables and registers them by name.
 */
#include <ryhf_formatfunctions.h>

#include <ryhf_datetimeformatutil.h>

#include <ryhqiv_functionvariable.h>
#include <rywqiv_variable.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <kemma_localsequentialallocator.h>

#include <cstring>
#include <memory_resource>

namespace ryhf {
namespace {

const std::int64_t k_FORMAT_US_PER_DAY = 86400000000LL;

// Always returns false, so callers can store the error and leave in one statement.
bool failFormat(kemd::ManagedDatum *result, int code, std::string_view message)
{
    result->adopt(kemd::Datum::createError(code, message, result->allocator()));
    return false;
}

bool isNumber(const kemd::Datum &datum, double *value)
{
    switch (datum.type()) {
      case kemd::Datum::e_DOUBLE:
        *value = datum.theDouble();
        return true;
      case kemd::Datum::e_INTEGER:
        *value = datum.theInteger();
        return true;
      // A double holds whole numbers exactly up to 2^53; larger 64-bit integers may be rounded.
      case kemd::Datum::e_INTEGER64:
        *value = double(datum.theInteger64());
        return true;
      default:
        return false;
    }
}

class NumFormat final : public ryhqiv::FunctionVariable,
                        public rywqiv::Variable {
  public:
    explicit NumFormat(const NumberFormatter &formatter)
    : d_formatter(formatter)
    {
    }

    int arity() const override { return 2; }

    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count) override
    {
        static const int k_BUFFER_SIZE = 512;
        double           value         = 0;
        if (count != 2 || !isNumber(arguments[0], &value)
            || arguments[1].type() != kemd::Datum::e_STRING) {
            return failFormat(result, 1, "invalid args to format");
        }
        kemma::LocalSequentialAllocator<1024> scratch(result->allocator());
        // The formatter takes a C string, so the format is copied to get a terminator; it reads no
        // further than a null character inside the text.
        const std::pmr::string format(arguments[1].theString(), &scratch);
        std::pmr::string       buffer(k_BUFFER_SIZE, '\0', &scratch);
        // An unset formatter is caught before it is called, and gives the same error with an empty
        // message as a formatter that returns false.
        if (!d_formatter
            || !d_formatter(buffer.data(), format.c_str(), &value,
                            k_BUFFER_SIZE)) {
            return failFormat(result, 1, "");
        }
        // The text ends at its terminator, or at the buffer's end should a
        // formatter leave none.
        const char *text   = buffer.data();
        std::size_t length = strnlen(text, k_BUFFER_SIZE);
        // Drops leading blanks, but no other white space: "  12.5" becomes "12.5" and the length
        // goes from 6 to 4. Text made only of blanks ends as an empty string, which still counts
        // as success.
        while (length && *text == ' ') {
            ++text;
            --length;
        }
        result->adopt(kemd::Datum::copyString(std::string_view(text, length),
                                              result->allocator()));
        return true;
    }

  private:
    NumberFormatter d_formatter;
};

// The evaluation shared by the three date and time variables; they differ
// in the values and format lists they accept.
class DateTimeFormatBase : public ryhqiv::FunctionVariable,
                           public rywqiv::Variable {
  public:
    int arity() const override { return 2; }

    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count) override;

    // Asked before the format is parsed, so a wrong value type is reported ahead of a bad format.
    virtual bool acceptsValue(const kemd::Datum &value) const = 0;
    // Asked for datetime values only; `evaluate` itself checks the format for dates, times and
    // intervals.
    virtual bool acceptsFormat(const FormatList &list) const   = 0;
};

// The interval from midnight of a time or datetime-interval datum (24:00
// counts as midnight).
kemt::DatetimeInterval intervalOf(const kemd::Datum &datum)
{
    kemt::DatetimeInterval interval;
    if (datum.type() == kemd::Datum::e_TIME) {
        // 24:00 is 86400000000 microseconds, which the remainder turns into 0. Without it the
        // value would fail the range check in `evaluate`.
        interval.setInterval(
            0, datum.theTime().microsecondsFromMidnight() % k_FORMAT_US_PER_DAY);
    }
    else {
        // Intervals are taken as they are, without wrapping, so a long or negative one can still
        // be rendered by an interval format or refused by a time format.
        const kemt::DatetimeInterval given = datum.theDatetimeInterval();
        interval.setInterval(given.days(), given.microseconds());
    }
    return interval;
}

bool DateTimeFormatBase::evaluate(kemd::ManagedDatum *result,
                                  const kemd::Datum  *arguments,
                                  std::size_t         count)
{
    if (count != 2 || arguments[1].type() != kemd::Datum::e_STRING
        || !acceptsValue(arguments[0])) {
        return failFormat(result, 1, "format failed - bad args");
    }
    kemma::LocalSequentialAllocator<2048> scratch(result->allocator());
    // The list and the text below draw on `scratch`, so it must be declared before them and
    // outlive them.
    FormatList list(&scratch);
    // An empty format string parses successfully into an empty list, so it needs its own test;
    // `list.front()` below would be undefined without it.
    if (0 != DateTimeFormatUtil::parseFormat(arguments[1].theString(), &list)
        || list.empty()) {
        return failFormat(result, 1, "format failed, invalid format string");
    }
    // The first format picks the renderer, and for dates, times and intervals it is also the one
    // checked here. Later formats of such a list are left to the renderer.
    const unsigned first = list.front().kind;
    const bool firstIsInterval =
        DateTimeFormatUtil::group(first) == DateTimeFormatUtil::e_INTERVAL;

    kemt::Datetime         value;
    kemt::DatetimeInterval interval;
    switch (arguments[0].type()) {
      case kemd::Datum::e_DATETIME:
        value = arguments[0].theDatetime();
        if (!acceptsFormat(list)) {
            return failFormat(result, 1, "format failed - incorrect format");
        }
        break;
      case kemd::Datum::e_DATE:
        // Stricter than showing a date: "dt" is in the date-and-time group and is refused, while
        // "d12" passes.
        if (DateTimeFormatUtil::group(first) != DateTimeFormatUtil::e_DATE) {
            return failFormat(result, 1, "format failed - not a date format");
        }
        // A date has no time of day, so it is rendered as midnight.
        value = kemt::Datetime(arguments[0].theDate(), kemt::Time(0, 0));
        break;
      default: {   // a time or a datetime interval
        interval = intervalOf(arguments[0]);
        // Leaves the switch with `value` unset, as the interval renderer does not use it.
        if (firstIsInterval) {
            break;
        }
        // Only a time of day, 0 up to 24 hours, renders with a time-of-day
        // format; negative intervals are refused too.
        const bool timeOfDay = interval.days() == 0
                               && interval.microseconds() >= 0
                               && interval.microseconds() < k_FORMAT_US_PER_DAY;
        if (!timeOfDay
            || DateTimeFormatUtil::group(first)
                   != DateTimeFormatUtil::e_TIME_OF_DAY) {
            // The message depends on the format: 25 hours with "t0" is out of range, while with
            // "d12" the format is named as the problem.
            return failFormat(result, 1,
                        DateTimeFormatUtil::showsTimeOfDay(first)
                            ? "format failed - interval out of range"
                            : "format failed - not a time format");
        }
        // A datetime needs some date, so the first day of the calendar carries the time;
        // time-of-day formats do not show it.
        value = kemt::Datetime::fromSerialAndMicroseconds(
            kemt::Date::k_MIN_SERIAL, interval.microseconds());
      } break;
    }
    std::pmr::string text(&scratch);
    const int        rc =
        firstIsInterval
            ? DateTimeFormatUtil::formatInterval(&text, interval, list)
            : DateTimeFormatUtil::formatDatetime(&text, value, list);
    // Reached when the list mixes interval formats with others, such as "i0|t0" or "d12|i0", which
    // neither renderer accepts.
    if (rc != 0) {
        return failFormat(result, 4, "format failed");
    }
    // Copied with the result's allocator because `text` lives in scratch memory that ends with
    // this call.
    result->adopt(kemd::Datum::copyString(text, result->allocator()));
    return true;
}

// Tells whether `test` holds for at least one format, stopping at the first; false for an empty
// list.
bool anyFormat(const FormatList &list, bool (*test)(unsigned))
{
    for (const FormatToken &token : list) {
        if (test(token.kind)) {
            return true;
        }
    }
    return false;
}

class DateFormat final : public DateTimeFormatBase {
  public:
    bool acceptsValue(const kemd::Datum &value) const override
    {
        return value.type() == kemd::Datum::e_DATETIME
               || value.type() == kemd::Datum::e_DATE;
    }
    bool acceptsFormat(const FormatList &list) const override
    {
        // For a datetime, one format that shows a time is enough to refuse the list: "d12|t0"
        // fails, and so does "dt".
        return !anyFormat(list, &DateTimeFormatUtil::showsTimeOfDay);
    }
};

class TimeFormat final : public DateTimeFormatBase {
  public:
    bool acceptsValue(const kemd::Datum &value) const override
    {
        return value.type() == kemd::Datum::e_DATETIME
               || value.type() == kemd::Datum::e_TIME
               || value.type() == kemd::Datum::e_DATETIME_INTERVAL;
    }
    bool acceptsFormat(const FormatList &list) const override
    {
        // The mirror of `DateFormat`: "t0|d12" and "dt" are refused for a datetime, "t1|t4" is
        // accepted.
        return !anyFormat(list, &DateTimeFormatUtil::showsDate);
    }
};

class DateTimeFormatFunc final : public DateTimeFormatBase {
  public:
    bool acceptsValue(const kemd::Datum &value) const override
    {
        return value.type() == kemd::Datum::e_DATETIME
               || value.type() == kemd::Datum::e_DATE
               || value.type() == kemd::Datum::e_TIME
               || value.type() == kemd::Datum::e_DATETIME_INTERVAL;
    }
    // Any parsed list passes here, so a datetime can show its date and its time together, as with
    // "d12|t0".
    bool acceptsFormat(const FormatList &) const override { return true; }
};

}  // namespace

const std::string FormatFunctions::s_NUMFORMAT("numformat");
const std::string FormatFunctions::s_DATEFORMAT("dateformat");
const std::string FormatFunctions::s_TIMEFORMAT("timeformat");
const std::string FormatFunctions::s_DATETIMEFORMAT("datetimeformat");

FormatFunctions::FormatFunctions(rywqiv::Namespace           *registry,
                                 const rywqiv::Namespace::Id *id,
                                 const NumberFormatter       &formatter)
: d_registry_p(registry)
, d_id_p(id)
{
    d_variables[0] = std::make_unique<NumFormat>(formatter);
    d_variables[1] = std::make_unique<DateFormat>();
    d_variables[2] = std::make_unique<TimeFormat>();
    d_variables[3] = std::make_unique<DateTimeFormatFunc>();
    // The order must match the slots filled above, because the loop pairs name and variable by
    // index.
    const std::string *const names[k_NUM_VARIABLES] = {
        &s_NUMFORMAT, &s_DATEFORMAT, &s_TIMEFORMAT, &s_DATETIMEFORMAT};
    for (int i = 0; i < k_NUM_VARIABLES; ++i) {
        // The registry gets a plain pointer and ownership stays in `d_variables`.
        d_registry_p->addVariable(*d_id_p, *names[i], d_variables[i].get());
    }
}

FormatFunctions::~FormatFunctions()
{
    // Names are removed in reverse order of registration, before the members holding the variables
    // are destroyed. `registry` and `id` must still be valid here.
    d_registry_p->removeVariable(*d_id_p, s_DATETIMEFORMAT);
    d_registry_p->removeVariable(*d_id_p, s_TIMEFORMAT);
    d_registry_p->removeVariable(*d_id_p, s_DATEFORMAT);
    d_registry_p->removeVariable(*d_id_p, s_NUMFORMAT);
}

}  // namespace ryhf
