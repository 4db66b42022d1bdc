/*
 * Implements a script date object that holds a local date-time, its offset from UTC in minutes and
 * a validity flag. The field setters read all eight fields with `fields`, overwrite some of them
 * and pass the lot to `setLocalComponents`, which goes through UTC to find the offset at the new
 * instant. Getters and text forms read the stored pair, either as it is or through `utcDatetime`.
 * Failure is kept as state: the flag drops, numeric getters give NaN and the text forms "Invalid
 * Date", until a call such as `setTime` supplies a usable instant. `blueprint` ties the members to
 * their script names.
 */
#include <gaxa_datetz.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <mefs_memoutstream.h>

#include <kemd_datum.h>
#include <kemd_datumconvertutil.h>
#include <kemd_manageddatum.h>
#include <kemt_currenttime.h>
#include <kemt_epochutil.h>
#include <kemt_iso8601configuration.h>
#include <kemt_iso8601util.h>
#include <kemt_localtimeoffset.h>
#include <kemt_serialdateutil.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>

namespace gaxa {
namespace {

typedef __int128 Wide;  // sums of parts of any int64 size cannot overflow

constexpr std::int64_t k_DAY        = 86400000000LL;  // microseconds
constexpr int          k_MAX_DATE_SERIAL = 3652061;   // 9999-12-31
// Serial dates count from 1 but microseconds from 0, hence the minus one.
constexpr std::int64_t k_EPOCH      =                 // 1970-01-01T00:00
    std::int64_t(kemt::EpochUtil::k_EPOCH_SERIAL - 1) * k_DAY;
constexpr int          k_GREGORIAN  = 639799;         // 1752-09-14
constexpr double       k_NAN = std::numeric_limits<double>::quiet_NaN();

const char *const k_WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed",
                                  "Thu", "Fri", "Sat"};
const char *const k_MONTHS[]   = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char        k_INVALID[]  = "Invalid Date";

// Whether `value` lies strictly within the 64-bit integer range.
bool isFiniteInt64(double value)
{
    // Both bounds are powers of two, exact as doubles, and both are excluded, so a value that
    // passes can be cast to `std::int64_t` without overflow. NaN and the infinities fail the first
    // test.
    return std::isfinite(value) && value > -9223372036854775808.0
        && value < 9223372036854775808.0;
}

// Microseconds since 0001-01-01T00:00 (24:00 as 00:00 of the same date).
Wide toMicros(const kemt::Datetime &datetime)
{
    return Wide(datetime.microsecondsSinceEpoch());
}

// The date-time `micros` after 0001-01-01T00:00, or false when outside
// 0001-01-01 .. 9999-12-31.
bool fromMicros(kemt::Datetime *result, Wide micros)
{
    // Division truncates toward zero, so without the sign test -1 would become serial 1 with a
    // negative time of day. 0 gives serial 1 at 00:00; the last value accepted is the final
    // microsecond of serial 3652061. On false, `*result` is left as it was.
    if (micros < 0 || micros >= Wide(k_MAX_DATE_SERIAL) * k_DAY) {
        return false;
    }
    *result = kemt::Datetime::fromSerialAndMicroseconds(
        int(micros / k_DAY) + 1, std::int64_t(micros % k_DAY));
    return true;
}

// The offset in minutes (local minus UTC) at the UTC instant `utc`.
int offsetAt(const kemt::Datetime &utc)
{
    // Offsets are kept in whole minutes; a remainder of seconds is dropped toward zero, so 3630
    // seconds gives 60.
    return kemt::LocalTimeOffset::localTimeOffsetSeconds(utc) / 60;
}

// Index into `k_WEEKDAYS`, 0 for Sunday. The week runs on unbroken where the calendar changes:
// serial 639798 gives 3 (Wednesday) and 639799 gives 4 (Thursday).
int weekday(int serial)
{
    return serial < k_GREGORIAN ? (serial - 1 + 6) % 7
                                : (serial - 1 - 639794) % 7;
}

// Argument `index` as a number: NaN when absent or not a number.
double number(const zukt::CallArgs &arguments, int index)
{
    double value = k_NAN;
    // The count is tested first so that `arguments[index]` is never read beyond the end. The NaN
    // needs no handling by callers, because `setLocalComponents` turns it into an invalid date.
    if (index >= arguments.count()
        || kemd::DatumConvertUtil::toDouble(&value, arguments[index]) != 0) {
        return k_NAN;
    }
    return value;
}

// The local components of `arguments` (year, month, then day 1, and
// hours, minutes, seconds, milliseconds and microseconds 0 where absent)
// set on `date`, `minuteShift` added to the minutes.
void setComponentsFrom(DateTz               *date,
                       const zukt::CallArgs &arguments,
                       int                   minuteShift)
{
    const int count = arguments.count();
    // Year and month have no default, so leaving either out makes the date invalid. The
    // parentheses around the minutes matter: the shift must also be added when the minutes are
    // absent. Arguments after the eighth are ignored. `date` must already be valid and hold the
    // offset under which the fields are to be read.
    date->setLocalComponents(
        number(arguments, 0), number(arguments, 1),
        count > 2 ? number(arguments, 2) : 1.0,
        count > 3 ? number(arguments, 3) : 0.0,
        (count > 4 ? number(arguments, 4) : 0.0) + minuteShift,
        count > 5 ? number(arguments, 5) : 0.0,
        count > 6 ? number(arguments, 6) : 0.0,
        count > 7 ? number(arguments, 7) : 0.0);
}

// hh:mm:ss GMT, 24 written as 00.
void printTimeGmt(std::ostream &stream, const kemt::Datetime &datetime)
{
    // `std::setw` lasts for one output item and is repeated for each, while the fill character
    // stays set on the stream.
    stream << std::setfill('0') << std::setw(2) << datetime.hour() % 24
           << ':' << std::setw(2) << datetime.minute() << ':'
           << std::setw(2) << datetime.second() << " GMT";
}

// Prints the form "Thu Jan 01 1970"; a year below 1000 is padded with zeros to four digits.
void printDate(std::ostream &stream, const kemt::Datetime &datetime)
{
    stream << k_WEEKDAYS[weekday(datetime.serialDate())] << ' '
           << k_MONTHS[datetime.month() - 1] << ' ' << std::setfill('0')
           << std::setw(2) << datetime.day() << ' ' << std::setw(4)
           << datetime.year();
}

}  // namespace

// A new object starts out valid and keeps the offset of `value` as given, with no lookup of the
// local offset for that instant.
DateTz::DateTz(zukp::Engine           *engine,
               const TimezoneName     &timezoneName,
               const kemt::DatetimeTz &value,
               kyrma::Allocator       *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_timezoneName(timezoneName)
, d_valid(true)
, d_value(kemt::Datetime::fromRepresentation(
              value.localDatetime().checkedRepresentation()),
          value.offset())
{
}

DateTz::~DateTz() = default;

// ---- creation

kyrma::ManagedPtr<zukp::ScriptObject> DateTz::createDateTz(
                                       const zuki::ObjectFactory *factory,
                                       zukt::CallContext         *context,
                                       const zukt::CallArgs      &arguments)
{
    return createFrom(factory, context, arguments, false);
}

// Reads the arguments as UTC fields. There is no form for the current time or for a single value
// here, so fewer than two arguments give an invalid date.
kyrma::ManagedPtr<zukp::ScriptObject> DateTz::createUtcDateTz(
                                       const zuki::ObjectFactory *factory,
                                       zukt::CallContext         *context,
                                       const zukt::CallArgs      &arguments)
{
    return createFrom(factory, context, arguments, true);
}

kyrma::ManagedPtr<zukp::ScriptObject> DateTz::createFrom(
                                       const zuki::ObjectFactory *factory,
                                       zukt::CallContext         *context,
                                       const zukt::CallArgs      &arguments,
                                       bool                       utc)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    factory->create(&object, context, zuku::TypeNameUtil::name<DateTz>());
    DateTz *date =
        object ? dynamic_cast<DateTz *>(object->hostedObject()) : nullptr;
    // Without a `DateTz` behind the object there is nothing to fill in, and whatever the factory
    // produced is handed back, possibly empty.
    if (!date) {
        return object;
    }
    // The epoch in local terms with the offset in force now: the component
    // forms read their fields under that offset.
    const int offset = offsetAt(kemt::CurrentTime::utc());
    // `setLocalComponents` refuses to work on an invalid object and subtracts the stored offset,
    // so the flag and the offset must both be in place before any of the branches below.
    date->d_valid    = true;
    date->d_value.setDatetimeTz(kemt::EpochUtil::epoch(), offset);
    const int count = arguments.count();
    if (utc) {
        // The minutes carry the offset, so that the instant is the UTC one.
        setComponentsFrom(date, arguments, offset);
    }
    else if (count == 0) {
        // One clock reading supplies both the local time and the offset, so the two belong to the
        // same instant.
        const kemt::DatetimeTz now = kemt::CurrentTime::asDatetimeTz();
        date->store(now.localDatetime(), now.offset());
    }
    else if (count == 1
             && arguments[0].type() == kemd::Datum::e_STRING) {
        date->setFromIso8601(arguments[0].theString());
    }
    else if (count == 1) {
        // A single value that is not a string is taken as milliseconds since the epoch, not as a
        // year; `setTime` makes the date invalid if it is not a number.
        date->setTime(arguments);
    }
    else {
        setComponentsFrom(date, arguments, 0);
    }
    return object;
}

// ---- core

void DateTz::store(const kemt::Datetime &local, int offset)
{
    // When the pair is rejected, `d_value` keeps its previous contents and just the flag changes.
    // Since the flag is assigned either way, a good pair also makes an invalid object valid again.
    d_valid = kemt::DatetimeTz::isValid(local, offset);
    if (d_valid) {
        d_value.setDatetimeTz(local, offset);
    }
}

// Does not look at `d_valid`, so callers test it first.
kemt::Datetime DateTz::utcDatetime() const
{
    kemt::Datetime utc;
    const Wide     micros = toMicros(d_value.localDatetime())
                      - Wide(d_value.offset()) * 60000000;
    // For example, 0001-01-01T00:30 at offset 60 would be half an hour before the calendar starts,
    // and becomes 0001-01-01T00:00. `epochMilliseconds` does its own subtraction and does not
    // clamp, so the two can differ for such values.
    if (!fromMicros(&utc, micros)) {
        // A stored local time near the calendar's ends whose UTC form
        // falls outside it: the nearest end.
        fromMicros(&utc, micros < 0 ? Wide(0)
                                    : Wide(k_MAX_DATE_SERIAL) * k_DAY - 1);
    }
    return utc;
}

// Fields may lie outside their usual ranges and carry into the larger ones; fractions are cut off.
// They are read under the offset already stored, then the offset is looked up again at the
// resulting instant. With 60 stored, 12:00 means 11:00 UTC; if the offset there is 120, the object
// ends up holding 13:00 at 120. Returns the new epoch milliseconds, or NaN on failure.
double DateTz::setLocalComponents(double year, double month, double day,
                                  double hours, double minutes,
                                  double seconds, double milliseconds,
                                  double microseconds)
{
    const double parts[] = {year,    month,        day,
                            hours,   minutes,      seconds,
                            milliseconds, microseconds};
    // An object that is already invalid stays so, because its stored offset no longer stands for a
    // date.
    bool ok = d_valid;
    for (double part : parts) {
        ok = ok && isFiniteInt64(part);
    }
    int first = 0;
    if (ok) {
        // Months count from 0 and carry into the year by rounding down: year 2024 with month -1
        // gives 2023 and, after the remainder is lifted by 12, m = 11, December. Month 14 gives
        // March 2025. A year such as 99 is taken literally, with no 1900 added.
        const double carried = std::trunc(year + std::floor(month / 12));
        std::int64_t m       = std::int64_t(month) % 12;
        m += m < 0 ? 12 : 0;
        // The limit on the size makes the cast to `int` defined; `ymdToSerial` then decides
        // whether the year exists in the calendar.
        ok = std::fabs(carried) < 100000
          && 0 == kemt::SerialDateUtil::ymdToSerial(&first, int(carried),
                                                    int(m + 1), 1);
    }
    Wide serial = 0;
    if (ok) {
        // Days are counted from the first of the month, so day 0 is the last day of the month
        // before: March 2024 with day 0 gives 29 February. The date must be within the calendar
        // before the time of day is added, even if negative hours would bring it back.
        serial = Wide(first) + Wide(std::int64_t(day)) - 1;
        ok     = serial >= 1 && serial <= k_MAX_DATE_SERIAL;
    }
    kemt::Datetime utc;
    if (ok) {
        // Each product is formed in `Wide`, as a large hour count times 3600000000 would not fit
        // in 64 bits.
        const Wide local = (serial - 1) * k_DAY
                         + Wide(std::int64_t(hours)) * 3600000000LL
                         + Wide(std::int64_t(minutes)) * 60000000
                         + Wide(std::int64_t(seconds)) * 1000000
                         + Wide(std::int64_t(milliseconds)) * 1000
                         + Wide(std::int64_t(microseconds));
        ok = fromMicros(&utc, local - Wide(d_value.offset()) * 60000000);
    }
    kemt::Datetime newLocal;
    int            offset = 0;
    if (ok) {
        offset = offsetAt(utc);
        ok     = fromMicros(&newLocal, toMicros(utc) + Wide(offset) * 60000000);
    }
    if (!ok) {
        // `d_value` is left alone, so the object keeps its old contents behind the lowered flag.
        d_valid = false;
        return k_NAN;
    }
    store(newLocal, offset);
    return epochMilliseconds();
}

// The offset written in the text is kept rather than replaced by the local one:
// "2024-01-01T12:00:00+02:00" is stored as 12:00 at 120, and the local getters answer in those
// terms. Parsing goes to a separate object so that a failed parse leaves `d_value` unchanged.
void DateTz::setFromIso8601(std::string_view text)
{
    kemt::DatetimeTz parsed;
    d_valid = text.size() < 1024
           && 0 == kemt::Iso8601Util::parseDatetimeTz(&parsed, text.data(),
                                                      int(text.size()));
    if (d_valid) {
        d_value = parsed;
    }
}

void DateTz::setFromEpochMilliseconds(std::int64_t milliseconds)
{
    kemt::Datetime utc, local;
    // The multiplication by 1000 is done in `Wide` because `milliseconds` may be close to the
    // 64-bit limits.
    if (!fromMicros(&utc, Wide(k_EPOCH) + Wide(milliseconds) * 1000)) {
        d_valid = false;
        return;
    }
    const int offset = offsetAt(utc);
    // The local form can leave the calendar although the UTC one is inside it, as with
    // 9999-12-31T23:30 UTC at offset 60.
    if (!fromMicros(&local, toMicros(utc) + Wide(offset) * 60000000)) {
        d_valid = false;
        return;
    }
    store(local, offset);
}

double DateTz::epochMilliseconds() const
{
    if (!d_valid) {
        return k_NAN;
    }
    const Wide since = toMicros(d_value.localDatetime())
                     - Wide(d_value.offset()) * 60000000 - k_EPOCH;
    // Truncates toward zero, so 1500 microseconds before the epoch gives -1, not -2. Within the
    // calendar the result is far below 2^53 and exact as a double.
    return double(std::int64_t(since / 1000));
}

// ---- getters

void DateTz::fields(double *out, bool utc) const
{
    // Writes eight values in the same order as the parameters of `setLocalComponents`; `setFields`
    // relies on that match. Months are numbered from 0.
    if (!d_valid) {
        std::fill(out, out + 8, k_NAN);
        return;
    }
    const kemt::Datetime dt = utc ? utcDatetime() : d_value.localDatetime();
    out[0] = dt.year();
    out[1] = dt.month() - 1;
    out[2] = dt.day();
    out[3] = dt.hour() % 24;
    out[4] = dt.minute();
    out[5] = dt.second();
    out[6] = dt.millisecond();
    out[7] = dt.microsecond();
}

// Each getter computes all eight fields and picks one, which gives NaN for an invalid object with
// no test of its own.
#define GAXA_FIELD_GETTER(NAME, UTC, INDEX)                                   \
    double DateTz::NAME() const                                               \
    {                                                                         \
        double values[8];                                                     \
        fields(values, UTC);                                                  \
        return values[INDEX];                                                 \
    }

GAXA_FIELD_GETTER(getFullYear, false, 0)
GAXA_FIELD_GETTER(getMonth, false, 1)
GAXA_FIELD_GETTER(getDate, false, 2)
GAXA_FIELD_GETTER(getHours, false, 3)
GAXA_FIELD_GETTER(getMinutes, false, 4)
GAXA_FIELD_GETTER(getSeconds, false, 5)
GAXA_FIELD_GETTER(getMilliseconds, false, 6)
GAXA_FIELD_GETTER(getMicroseconds, false, 7)
GAXA_FIELD_GETTER(getUTCFullYear, true, 0)
GAXA_FIELD_GETTER(getUTCMonth, true, 1)
GAXA_FIELD_GETTER(getUTCDate, true, 2)
GAXA_FIELD_GETTER(getUTCHours, true, 3)
GAXA_FIELD_GETTER(getUTCMinutes, true, 4)

#undef GAXA_FIELD_GETTER

double DateTz::getDay() const
{
    return d_valid ? weekday(d_value.localDatetime().serialDate()) : k_NAN;
}

double DateTz::getUTCDay() const
{
    return d_valid ? weekday(utcDatetime().serialDate()) : k_NAN;
}

double DateTz::getTime() const
{
    return epochMilliseconds();
}

double DateTz::getTimezoneOffset() const
{
    // Local minus UTC, so +01:00 gives 60, where the ECMAScript `Date` method of this name gives
    // -60.
    return d_valid ? d_value.offset() : k_NAN;
}

kemd::Datum DateTz::asDate(kemd::ManagedDatum *result) const
{
    // An invalid object has no instant to give.
    if (!d_valid) {
        return kemd::Datum::createNull();
    }
    // The datum carries the UTC date-time without the offset. `result` adopts it and owns its
    // memory, so the returned datum must not be used after `result` is gone.
    result->adopt(kemd::Datum::createDatetime(utcDatetime(),
                                              result->allocator()));
    return result->datum();
}

// ---- setters

void DateTz::setFromDate(const kemt::Datetime &date, std::int64_t microseconds)
{
    // Unlike `setTime`, this does not bring an invalid object back: the offset it needs comes from
    // the stored value.
    if (!d_valid) {
        return;
    }
    kemt::Datetime local;
    const int      offset = d_value.offset();
    // `date` is read as UTC, and the stored offset is kept instead of being looked up for the new
    // instant.
    if (!fromMicros(&local, toMicros(date) + Wide(offset) * 60000000
                                + Wide(microseconds))) {
        d_valid = false;
        return;
    }
    store(local, offset);
}

double DateTz::setTime(const zukt::CallArgs &arguments)
{
    std::int64_t milliseconds = 0;
    bool         ok           = arguments.count() > 0;
    if (ok && arguments[0].type() == kemd::Datum::e_DOUBLE) {
        // A fraction is cut off toward zero, so 1.9 becomes 1. NaN, infinities and values beyond
        // 64 bits make the date invalid.
        const double value = arguments[0].theDouble();
        ok                 = isFiniteInt64(value);
        milliseconds       = ok ? std::int64_t(value) : 0;
    }
    else if (ok) {
        // Numbers only: the integer conversion would also read a string.
        const int type = arguments[0].type();
        ok = (type == kemd::Datum::e_INTEGER
              || type == kemd::Datum::e_INTEGER64)
          && 0 == kemd::DatumConvertUtil::toInt64(&milliseconds,
                                                  arguments[0]);
    }
    if (!ok) {
        d_valid = false;
        return k_NAN;
    }
    // No test of `d_valid` comes before this, so a good number makes an invalid object valid
    // again.
    setFromEpochMilliseconds(milliseconds);
    return epochMilliseconds();
}

// Sets consecutive fields starting at index `first` and keeps the rest: hours 13 and minutes 5
// arrive as `first` 3 with two arguments. Kept fields can carry: setting month 1 on 2024-01-31
// asks for 31 February and gives 2 March. In UTC terms at offset 60, hour 12 with minute 0 is
// passed on as 12:60, that is 13:00 local, which is 12:00 UTC.
double DateTz::setFields(int first, bool utc, const zukt::CallArgs &arguments)
{
    // Seconds and below mean the same in local and UTC terms.
    utc = utc || first >= 5;
    // Setting the year is the one field change that can revive an invalid date, starting from the
    // epoch. For the other fields the NaNs from `fields` carry through and the date stays invalid.
    if (!d_valid && first == 0) {
        setFromEpochMilliseconds(0);
    }
    double values[8];
    fields(values, utc);
    const int count = arguments.count();
    // The first field is NaN when its argument is absent.
    values[first] = number(arguments, 0);
    // Surplus arguments run on into the smaller fields, so a day setter given two values also sets
    // the hour; anything after the microseconds is dropped.
    for (int i = 1; i < count && first + i < 8; ++i) {
        values[first + i] = number(arguments, i);
    }
    // In UTC terms the minutes carry the offset, so that the instant is the
    // requested UTC one.
    const double shift = utc && d_valid ? d_value.offset() : 0;
    return setLocalComponents(values[0], values[1], values[2], values[3],
                              values[4] + shift, values[5], values[6],
                              values[7]);
}

// ---- text forms

kemd::Datum DateTz::textResult(zukt::CallContext *context,
                               std::string_view   text)
{
    // The text is copied because callers pass a view of a local stream or string that ends with
    // them. The copy comes from the call's allocator and is not freed here. It has no terminator;
    // the length goes with the datum.
    kyrma::Allocator *allocator = context->allocator();
    char *bytes = static_cast<char *>(allocator->allocate(text.size() + 1));
    std::memcpy(bytes, text.data(), text.size());
    return kemd::Datum::createStringRef(bytes, int(text.size()), allocator);
}

kemd::Datum DateTz::toDateString(zukt::CallContext *context) const
{
    if (!d_valid) {
        return kemd::Datum::createStringRef(k_INVALID, sizeof k_INVALID - 1,
                                            context->allocator());
    }
    mefs::MemOutStream stream(context->allocator());
    printDate(stream, d_value.localDatetime());
    return textResult(context, stream.str());
}

kemd::Datum DateTz::toTimeString(zukt::CallContext *context) const
{
    if (!d_valid) {
        return kemd::Datum::createStringRef(k_INVALID, sizeof k_INVALID - 1,
                                            context->allocator());
    }
    std::pmr::string zone(context->allocator());
    // The name function may be empty, in which case the parentheses are printed with nothing
    // between them.
    if (d_timezoneName) {
        d_timezoneName(&zone);
    }
    const int          offset   = d_value.offset();
    // The sign is printed apart from the digits, so division and remainder must work on the
    // absolute value: -210 gives "-0330" and 330 gives "+0530".
    const int          absolute = offset < 0 ? -offset : offset;
    mefs::MemOutStream stream(context->allocator());
    printTimeGmt(stream, d_value.localDatetime());
    stream << (offset < 0 ? '-' : '+') << std::setfill('0') << std::setw(2)
           << absolute / 60 << std::setw(2) << absolute % 60 << " (" << zone
           << ')';
    return textResult(context, stream.str());
}

kemd::Datum DateTz::toString(zukt::CallContext *context) const
{
    if (!d_valid) {
        // For an invalid object `toTimeString` returns "Invalid Date", so the other text forms
        // borrow that answer from it.
        return toTimeString(context);
    }
    const kemd::Datum  time = toTimeString(context);
    mefs::MemOutStream stream(context->allocator());
    printDate(stream, d_value.localDatetime());
    stream << ' ' << time.theString();
    return textResult(context, stream.str());
}

kemd::Datum DateTz::toUTCString(zukt::CallContext *context) const
{
    if (!d_valid) {
        return toTimeString(context);
    }
    const kemt::Datetime utc = utcDatetime();
    mefs::MemOutStream   stream(context->allocator());
    // Gives the form "Thu, 01 Jan 1970 00:00:00 GMT".
    stream << k_WEEKDAYS[weekday(utc.serialDate())] << ", "
           << std::setfill('0') << std::setw(2) << utc.day() << ' '
           << k_MONTHS[utc.month() - 1] << ' ' << std::setw(4) << utc.year()
           << ' ';
    printTimeGmt(stream, utc);
    return textResult(context, stream.str());
}

kemd::Datum DateTz::toISOString(zukt::CallContext *context) const
{
    // An invalid date yields the text "Invalid Date" here and also through `toJSON`, where the
    // ECMAScript `toISOString` throws a RangeError.
    if (!d_valid) {
        return toTimeString(context);
    }
    std::pmr::string text(context->allocator());
    kemt::Iso8601Util::generateToString(
        &text, kemt::DatetimeTz(utcDatetime(), 0),
        kemt::Iso8601Configuration(35));
    return textResult(context, text);
}

// ---- binding

namespace {

// A script method calling a setter member with the raw arguments.
zukt::NativeFunction bindSetter(int first, bool utc)
{
    // `first` and `utc` are captured by value because the function outlives this call. The
    // arguments are passed on unconverted, since `setFields` depends on how many there are.
    return [first, utc](zukp::ScriptObject   *self,
                        zukt::CallContext    *context,
                        const zukt::CallArgs &arguments) {
        return zuku::CallUtil::invokeMethod(
            &DateTz::resolveThis, zuku::TypeNameUtil::name<DateTz>(), self,
            context, arguments,
            [first, utc](DateTz *date, zukt::CallContext *,
                         const zukt::CallArgs &callArguments) {
                return kemd::Datum::createDouble(
                    date->setFields(first, utc, callArguments));
            });
    };
}

// Bound by hand because `setTime` inspects the type of the raw argument and must not receive one
// already converted.
kemd::Datum setTimeMethod(zukp::ScriptObject   *self,
                          zukt::CallContext    *context,
                          const zukt::CallArgs &arguments)
{
    return zuku::CallUtil::invokeMethod(
        &DateTz::resolveThis, zuku::TypeNameUtil::name<DateTz>(), self,
        context, arguments,
        [](DateTz *date, zukt::CallContext *,
           const zukt::CallArgs &callArguments) {
            return kemd::Datum::createDouble(date->setTime(callArguments));
        });
}

}  // namespace

// The first argument of `bindSetter` is the field index used by `fields`, from 0 for the year to 7
// for the microseconds; a wrong index would silently set another field.
void DateTz::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("gaxa::DateTz");
    blueprint->addMethod("asDate", bindMethod(&DateTz::asDate));
    blueprint->addMethod("getDate", bindMethod(&DateTz::getDate));
    blueprint->addMethod("getDay", bindMethod(&DateTz::getDay));
    blueprint->addMethod("getFullYear", bindMethod(&DateTz::getFullYear));
    blueprint->addMethod("getHours", bindMethod(&DateTz::getHours));
    blueprint->addMethod("getMicroseconds",
                         bindMethod(&DateTz::getMicroseconds));
    blueprint->addMethod("getMilliseconds",
                         bindMethod(&DateTz::getMilliseconds));
    blueprint->addMethod("getMinutes", bindMethod(&DateTz::getMinutes));
    blueprint->addMethod("getMonth", bindMethod(&DateTz::getMonth));
    blueprint->addMethod("getSeconds", bindMethod(&DateTz::getSeconds));
    blueprint->addMethod("getTime", bindMethod(&DateTz::getTime));
    blueprint->addMethod("getTimezoneOffset",
                         bindMethod(&DateTz::getTimezoneOffset));
    blueprint->addMethod("getUTCDate", bindMethod(&DateTz::getUTCDate));
    blueprint->addMethod("getUTCDay", bindMethod(&DateTz::getUTCDay));
    blueprint->addMethod("getUTCFullYear",
                         bindMethod(&DateTz::getUTCFullYear));
    blueprint->addMethod("getUTCHours", bindMethod(&DateTz::getUTCHours));
    // Offsets are whole minutes, so seconds and smaller fields are equal in local and UTC terms
    // and the local getters serve for both names.
    blueprint->addMethod("getUTCMicroseconds",
                         bindMethod(&DateTz::getMicroseconds));
    blueprint->addMethod("getUTCMilliseconds",
                         bindMethod(&DateTz::getMilliseconds));
    blueprint->addMethod("getUTCMinutes", bindMethod(&DateTz::getUTCMinutes));
    blueprint->addMethod("getUTCMonth", bindMethod(&DateTz::getUTCMonth));
    blueprint->addMethod("getUTCSeconds", bindMethod(&DateTz::getSeconds));
    blueprint->addMethod("setDate", bindSetter(2, false));
    blueprint->addMethod("setFromDate", bindMethod(&DateTz::setFromDate));
    blueprint->addMethod("setFullYear", bindSetter(0, false));
    blueprint->addMethod("setHours", bindSetter(3, false));
    blueprint->addMethod("setMicroseconds", bindSetter(7, false));
    blueprint->addMethod("setMilliseconds", bindSetter(6, false));
    blueprint->addMethod("setMinutes", bindSetter(4, false));
    blueprint->addMethod("setMonth", bindSetter(1, false));
    blueprint->addMethod("setSeconds", bindSetter(5, false));
    blueprint->addMethod("setTime", &setTimeMethod);
    blueprint->addMethod("setUTCDate", bindSetter(2, true));
    blueprint->addMethod("setUTCFullYear", bindSetter(0, true));
    blueprint->addMethod("setUTCHours", bindSetter(3, true));
    blueprint->addMethod("setUTCMicroseconds", bindSetter(7, true));
    blueprint->addMethod("setUTCMilliseconds", bindSetter(6, true));
    blueprint->addMethod("setUTCMinutes", bindSetter(4, true));
    blueprint->addMethod("setUTCMonth", bindSetter(1, true));
    blueprint->addMethod("setUTCSeconds", bindSetter(5, true));
    blueprint->addMethod("toDateString", bindMethod(&DateTz::toDateString));
    blueprint->addMethod("toISOString", bindMethod(&DateTz::toISOString));
    blueprint->addMethod("toJSON", bindMethod(&DateTz::toISOString));
    blueprint->addMethod("toString", bindMethod(&DateTz::toString));
    blueprint->addMethod("toTimeString", bindMethod(&DateTz::toTimeString));
    blueprint->addMethod("toUTCString", bindMethod(&DateTz::toUTCString));
    // Lets scripts compare and subtract these objects directly, as such operators use the epoch
    // milliseconds from `valueOf`.
    blueprint->addMethod("valueOf", bindMethod(&DateTz::getTime));
}

}  // namespace gaxa
