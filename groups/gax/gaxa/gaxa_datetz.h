#ifndef INCLUDED_GAXA_DATETZ
#define INCLUDED_GAXA_DATETZ

// The script class "gaxa::DateTz": a date in the manner of the script
// language's own date, held as a local date-time with an explicit UTC
// offset (local minus UTC, in whole minutes) and microsecond resolution.
// Getters and setters work on local or UTC fields; six text forms and the
// UTC date-time value are offered.  Offsets come from the process-wide
// local-time offset service, the zone's display name from a function given
// at construction.
//
// Bad dates never raise script errors: the object becomes invalid
// ("Invalid Date"), getters and setters return NaN and text forms
// "Invalid Date".  Every result outside 0001-01-01 .. 9999-12-31 makes the
// object invalid.  `getTimezoneOffset` is local minus UTC: the opposite
// sign of the script language's date.
//
// `createDateTz` and `createUtcDateTz` are the bodies of the script
// environment's global functions of those names.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> d =
//                 gaxa::DateTz::createDateTz(&factory, context, arguments);

#include <zuki_adaptedobject.h>

#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>

namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class DateTz : public zuki::AdaptedObject<DateTz, DateTz> {
  public:
    // Writes the current time-zone name into the given string.
    typedef std::function<void(std::pmr::string *)> TimezoneName;

    // A valid object holding `value` (normalised) whose zone names come
    // from `timezoneName`; memory from `basicAllocator` (null: default).
    DateTz(zukp::Engine              *engine,
           const TimezoneName        &timezoneName,
           const kemt::DatetimeTz    &value,
           kyrma::Allocator          *basicAllocator = nullptr);

    ~DateTz() override;

    // The class description: "gaxa::DateTz" and its 46 methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // A new object from `factory` set from `arguments`: now (none), ISO
    // 8601 text (one string), `setTime` (one other value) or local
    // components (year, month[, day[, h[, m[, s[, ms[, us]]]]]]).  Empty
    // only when the factory made no DateTz.
    static kyrma::ManagedPtr<zukp::ScriptObject> createDateTz(
                                       const zuki::ObjectFactory *factory,
                                       zukt::CallContext         *context,
                                       const zukt::CallArgs      &arguments);

    // The same with UTC components (fewer than two: an invalid object).
    static kyrma::ManagedPtr<zukp::ScriptObject> createUtcDateTz(
                                       const zuki::ObjectFactory *factory,
                                       zukt::CallContext         *context,
                                       const zukt::CallArgs      &arguments);

    // ---- native operations

    // Sets the local components (month 0-based, each truncated; see the
    // class comment) under the current offset, then takes the offset at
    // the resulting instant.  Returns `epochMilliseconds`, or NaN with the
    // object invalid.
    double setLocalComponents(double year, double month, double day,
                              double hours, double minutes, double seconds,
                              double milliseconds, double microseconds);

    // Sets the date-time and offset that the ISO 8601 `text` gives (its
    // own offset kept); invalid when it does not parse.
    void setFromIso8601(std::string_view text);

    // Sets the instant `milliseconds` after 1970-01-01T00:00Z with the
    // offset in force then; invalid when out of range.
    void setFromEpochMilliseconds(std::int64_t milliseconds);

    // Milliseconds since the epoch, truncated toward zero (NaN: invalid).
    double epochMilliseconds() const;

    // Stores `local` at `offset` minutes from UTC; invalid when that is
    // outside the calendar.
    void setDatetimeTz(const kemt::Datetime &local, int offset)
    {
        store(local, offset);
    }
    // The UTC date-time of a valid object (clamped to the calendar's ends).
    kemt::Datetime utcDatetime() const;
    bool                    isValid() const { return d_valid; }
    const kemt::DatetimeTz &value() const { return d_value; }

    // ---- script members

    kemd::Datum asDate(kemd::ManagedDatum *result) const;
    double getDate() const;
    double getDay() const;
    double getFullYear() const;
    double getHours() const;
    double getMicroseconds() const;
    double getMilliseconds() const;
    double getMinutes() const;
    double getMonth() const;
    double getSeconds() const;
    double getTime() const;
    double getTimezoneOffset() const;
    double getUTCDate() const;
    double getUTCDay() const;
    double getUTCFullYear() const;
    double getUTCHours() const;
    double getUTCMinutes() const;
    double getUTCMonth() const;

    void   setFromDate(const kemt::Datetime &date, std::int64_t microseconds);
    double setTime(const zukt::CallArgs &arguments);

    // The local (`utc` false) or UTC setters by the first field they set:
    // 0 year, 1 month, 2 day, 3 hours, 4 minutes, 5 seconds, 6 ms, 7 us.
    double setFields(int first, bool utc, const zukt::CallArgs &arguments);

    kemd::Datum toDateString(zukt::CallContext *context) const;
    kemd::Datum toISOString(zukt::CallContext *context) const;
    kemd::Datum toString(zukt::CallContext *context) const;
    kemd::Datum toTimeString(zukt::CallContext *context) const;
    kemd::Datum toUTCString(zukt::CallContext *context) const;

  private:
    // The body of both creators: a new DateTz from `factory` at the epoch
    // under the offset in force now, set from `arguments` by the local
    // forms or, when `utc`, by the UTC components.
    static kyrma::ManagedPtr<zukp::ScriptObject> createFrom(
                                       const zuki::ObjectFactory *factory,
                                       zukt::CallContext         *context,
                                       const zukt::CallArgs      &arguments,
                                       bool                       utc);

    // The eight fields of the local or UTC date-time (month 0-based), all
    // NaN when invalid.
    void fields(double *out, bool utc) const;


    // Stores (local, offset) when valid; otherwise the object is invalid.
    void store(const kemt::Datetime &local, int offset);

    // `text` as a string referring to a copy in `context`'s allocator.
    static kemd::Datum textResult(zukt::CallContext *context,
                                  std::string_view   text);

    TimezoneName     d_timezoneName;
    bool             d_valid;
    kemt::DatetimeTz d_value;
};

}  // namespace gaxa

#endif
