/*
 * Converts datetimes between UTC and the wall clock of a named zone, and reports the user's zone.
 * The variables for the two user-zone directions share one evaluation path and differ only in a
 * `Direction` record, which holds the conversion function and the error texts. "tzconvert" chains
 * both conversions through UTC with zones taken from its arguments. Results and errors alike are
 * built with the result's own allocator and handed over to it. A group object owns three of the
 * variables and keeps them registered while it lives.
 */
#include <ryhf_localtimefunctions.h>

#include <koftzo_localtimevalidity.h>
#include <koftzo_timezoneutilimp.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>

#include <kemma_localsequentialallocator.h>

#include <cstdint>
#include <memory_resource>

namespace ryhf {
namespace {

const std::int64_t k_LOCAL_US_PER_DAY = 86400000000LL;

// Returns false so that a caller can set the error and leave in one statement.
bool failLocal(kemd::ManagedDatum *result, int code, std::string_view message)
{
    result->adopt(kemd::Datum::createError(code, message, result->allocator()));
    return false;
}

bool succeed(kemd::ManagedDatum *result, const kemt::Datetime &datetime)
{
    result->adopt(kemd::Datum::createDatetime(datetime, result->allocator()));
    return true;
}

// The UTC datetime of `local` into `*out`; false when it would leave
// 0001-01-01 .. 9999-12-31 (a local time at the calendar's edge).
bool utcOf(kemt::Datetime *out, const kemt::DatetimeTz &local)
{
    const kemt::Datetime &when = local.localDatetime();
    // Microseconds since 0001-01-01 00:00, whose serial is 1. The offset is in minutes and is
    // subtracted to reach UTC. For serial 2 at 00:30 with offset 60 this is 86400000000 +
    // 1800000000 - 3600000000 = 84600000000, which becomes serial 1 at 23:30. Widening to 64 bits
    // before multiplying avoids int overflow.
    const std::int64_t    us   = std::int64_t(when.serialDate() - 1) * k_LOCAL_US_PER_DAY
                            + when.microsecondsOfDay()
                            - std::int64_t(local.offset()) * 60000000;
    // Must precede the division below, which truncates toward zero: a negative value within the
    // first day would yield serial 1 with a negative time of day. The upper bound is the first
    // microsecond after the last valid day.
    if (us < 0 || us >= std::int64_t(kemt::Date::k_MAX_SERIAL) * k_LOCAL_US_PER_DAY) {
        return false;
    }
    *out = kemt::Datetime::fromSerialAndMicroseconds(int(us / k_LOCAL_US_PER_DAY) + 1,
                                                     us % k_LOCAL_US_PER_DAY);
    return true;
}

// `utc` as wall clock time of `zone`; 0 on success.
int toLocal(kemt::Datetime        *out,
            const char            *zone,
            const kemt::Datetime  &utc,
            koftzo::ZoneinfoCache *cache)
{
    kemt::DatetimeTz local;
    // `*out` is written only on success; on failure the caller's value is left alone.
    const int rc =
        koftzo::TimeZoneUtilImp::convertUtcToLocalTime(&local, zone, utc, cache);
    if (rc == 0) {
        *out = local.localDatetime();
    }
    return rc;
}

// The UTC datetime of the wall clock time `local` of `zone`; 0 on success.
int fromLocal(kemt::Datetime        *out,
              const char            *zone,
              const kemt::Datetime  &local,
              koftzo::ZoneinfoCache *cache)
{
    kemt::DatetimeTz                resolved;
    koftzo::LocalTimeValidity::Enum validity;
    // `resolved` carries the local time together with its UTC offset, which `utcOf` needs.
    // `validity` is filled in by the call but not consulted; the return code alone decides.
    const int rc = koftzo::TimeZoneUtilImp::resolveLocalTime(
        &resolved, &validity, local, zone, cache);
    if (rc != 0) {
        return rc;
    }
    // A result outside the calendar is turned into a nonzero code, so callers handle it like a
    // failed zone lookup.
    return utcOf(out, resolved) ? 0 : 1;
}

// The user's zone into `*zone`; false (code 4) when none is known.
bool userZone(std::string                 *zone,
              const UserTimezoneFunction  &userTimezone,
              kemd::ManagedDatum          *result)
{
    // Clearing first means that a function which leaves the string untouched counts as "no zone".
    // The function object is tested because calling an empty `std::function` throws.
    zone->clear();
    if (userTimezone) {
        userTimezone(zone);
    }
    return !zone->empty() || failLocal(result, 4, "error getting timezone");
}

// The steps utctolocal and localtoutc share: the user's zone, one DATETIME
// argument (else `badArguments`, code 1), a zone cache (else code 4), then
// `convert` (its failure is `failure`, code 1).
bool convertInUserZone(kemd::ManagedDatum          *result,
                       const kemd::Datum           *arguments,
                       std::size_t                  count,
                       const UserTimezoneFunction  &userTimezone,
                       koftzo::ZoneinfoCache       *cache,
                       int                        (*convert)(kemt::Datetime *,
                                                     const char *,
                                                     const kemt::Datetime &,
                                                     koftzo::ZoneinfoCache *),
                       const char                  *badArguments,
                       const char                  *failure)
{
    std::string zone;
    // The zone is checked before the arguments, so with no known zone even a call with wrong
    // arguments reports code 4, not code 1.
    if (!userZone(&zone, userTimezone, result)) {
        return false;
    }
    // The count is tested first, so `arguments[0]` is read only when it exists.
    if (count != 1 || arguments[0].type() != kemd::Datum::e_DATETIME) {
        return failLocal(result, 1, badArguments);
    }
    if (!cache) {
        return failLocal(result, 4, "no timezone cache");
    }
    kemt::Datetime converted;
    if (0 != convert(&converted, zone.c_str(), arguments[0].theDatetime(),
                     cache)) {
        return failLocal(result, 1, failure);
    }
    return succeed(result, converted);
}

}  // namespace

const std::string TzConvert::s_NAME("tzconvert");
const std::string LocalTimeFunctions::s_LOCAL_TO_UTC("localtoutc");
const std::string LocalTimeFunctions::s_TIMEZONE("timezone");
const std::string LocalTimeFunctions::s_UTC_TO_LOCAL("utctolocal");

Timezone::Timezone(UserTimezoneFunction userTimezone)
: d_userTimezone(std::move(userTimezone))
{
}

// Ignores its arguments, whatever their number. The zone is copied into the datum because the
// local string ends with this call.
bool Timezone::evaluate(kemd::ManagedDatum *result,
                        const kemd::Datum  *,
                        std::size_t)
{
    std::string zone;
    if (!userZone(&zone, d_userTimezone, result)) {
        return false;
    }
    result->adopt(kemd::Datum::copyString(zone, result->allocator()));
    return true;
}

// What distinguishes one direction from the other; everything else is shared in
// `convertInUserZone`.
struct UserZoneConversion::Direction {
    int (*convert)(kemt::Datetime *,
                   const char *,
                   const kemt::Datetime &,
                   koftzo::ZoneinfoCache *);
    const char *badArguments;
    const char *failure;
};

// Keeps only the address of `direction`, which must therefore outlive the object. The constants
// passed by the derived classes have static storage duration.
UserZoneConversion::UserZoneConversion(UserTimezoneFunction   userTimezone,
                                       koftzo::ZoneinfoCache *cache,
                                       const Direction       &direction)
: d_userTimezone(std::move(userTimezone))
, d_cache_p(cache)
, d_direction_p(&direction)
{
}

bool UserZoneConversion::evaluate(kemd::ManagedDatum *result,
                                  const kemd::Datum  *arguments,
                                  std::size_t         count)
{
    return convertInUserZone(result, arguments, count, d_userTimezone,
                             d_cache_p, d_direction_p->convert,
                             d_direction_p->badArguments,
                             d_direction_p->failure);
}

namespace {

const UserZoneConversion::Direction k_TO_LOCAL = {
    &toLocal, "invalid args to 'UtcToLocal'", "error converting to local time"};
const UserZoneConversion::Direction k_FROM_LOCAL = {
    &fromLocal, "invalid args to 'LocalToUtc'", "error converting from local time"};

}  // namespace

UtcToLocal::UtcToLocal(UserTimezoneFunction   userTimezone,
                       koftzo::ZoneinfoCache *cache)
: UserZoneConversion(std::move(userTimezone), cache, k_TO_LOCAL)
{
}

LocalToUtc::LocalToUtc(UserTimezoneFunction   userTimezone,
                       koftzo::ZoneinfoCache *cache)
: UserZoneConversion(std::move(userTimezone), cache, k_FROM_LOCAL)
{
}

TzConvert::TzConvert(koftzo::ZoneinfoCache *cache)
: d_cache_p(cache)
{
}

bool TzConvert::evaluate(kemd::ManagedDatum *result,
                         const kemd::Datum  *arguments,
                         std::size_t         count)
{
    // As the count comes first, a short argument list is refused before any element is read. Only
    // DATETIME is accepted, not a plain date.
    if (count != 3 || arguments[0].type() != kemd::Datum::e_DATETIME
        || arguments[1].type() != kemd::Datum::e_STRING
        || arguments[2].type() != kemd::Datum::e_STRING) {
        return failLocal(result, 1, "invalid args to tzconvert");
    }
    if (!d_cache_p) {
        return failLocal(result, 4, "no timezone cache");
    }
    // The identifiers as zero-terminated strings.
    kemma::LocalSequentialAllocator<256> scratch(result->allocator());
    // `scratch` is declared before both strings and so is destroyed after them. Identifiers that
    // do not fit in its 256 bytes draw on the result's allocator.
    const std::pmr::string from(arguments[1].theString(), &scratch);
    const std::pmr::string to(arguments[2].theString(), &scratch);
    kemt::Datetime utc;
    kemt::Datetime local;
    // The second conversion runs only when the first has set `utc`. For example, 13:00 in a zone
    // at offset +60 becomes 12:00 UTC, and then 07:00 in a zone at -300. An unknown zone on either
    // side and a UTC value outside the calendar give the same error.
    if (0 != fromLocal(&utc, from.c_str(), arguments[0].theDatetime(),
                       d_cache_p)
        || 0 != toLocal(&local, to.c_str(), utc, d_cache_p)) {
        return failLocal(result, 1, "timezone conversion failed");
    }
    return succeed(result, local);
}

LocalTimeFunctions::LocalTimeFunctions(
                                rywqiv::Namespace           *registry,
                                const rywqiv::Namespace::Id *id,
                                koftzo::ZoneinfoCache       *cache,
                                const UserTimezoneFunction  &userTimezone)
: d_registry_p(registry)
, d_id_p(id)
, d_timezone(userTimezone)
, d_localToUtc(userTimezone, cache)
, d_utcToLocal(userTimezone, cache)
{
    // The registry receives pointers to members, so the group must stay where it is while the
    // names are registered.
    d_registry_p->addVariable(*d_id_p, s_LOCAL_TO_UTC, &d_localToUtc);
    d_registry_p->addVariable(*d_id_p, s_TIMEZONE, &d_timezone);
    d_registry_p->addVariable(*d_id_p, s_UTC_TO_LOCAL, &d_utcToLocal);
}

// Removes the names in reverse order of registration, while the members they refer to still exist.
LocalTimeFunctions::~LocalTimeFunctions()
{
    d_registry_p->removeVariable(*d_id_p, s_UTC_TO_LOCAL);
    d_registry_p->removeVariable(*d_id_p, s_TIMEZONE);
    d_registry_p->removeVariable(*d_id_p, s_LOCAL_TO_UTC);
}

}  // namespace ryhf
