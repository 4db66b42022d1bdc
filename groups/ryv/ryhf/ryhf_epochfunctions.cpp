/*
 * Converts between counts of seconds since 1970 and datetimes, as two function variables that
 * scripts reach by name. Each `evaluate` checks its arguments, converts, and puts either the value
 * or an error datum into `result`, returning true or false to match. `EpochFunctions` holds both
 * variables and keeps them registered while it lives.
 */
#include <ryhf_epochfunctions.h>

#include <ryhzx_numberutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_epochutil.h>

#include <cstdint>

namespace ryhf {
namespace {

const std::int64_t k_SECONDS_PER_DAY = 86400;

// Returns false in every case, so a caller can store the error and leave in one statement.
bool failEpoch(kemd::ManagedDatum *result, int code, std::string_view message)
{
    result->adopt(kemd::Datum::createError(code, message, result->allocator()));
    return false;
}

// The number of a number datum, truncated toward zero; false for other
// types.
bool wholeNumber(std::int64_t *out, const kemd::Datum &datum)
{
    switch (datum.type()) {
      case kemd::Datum::e_INTEGER:
        *out = datum.theInteger();
        return true;
      case kemd::Datum::e_INTEGER64:
        *out = datum.theInteger64();
        return true;
      // Any double is accepted here, NaN and the infinities included; refusing them is left to the
      // range check in `SecondsToUtc::evaluate`.
      case kemd::Datum::e_DOUBLE:
        *out = ryhzx::NumberUtil::toInt64(datum.theDouble());
        return true;
      default:
        return false;
    }
}

}  // namespace

const std::string EpochFunctions::s_SECONDS_TO_UTC("secondstoutc");
const std::string EpochFunctions::s_UTC_TO_SECONDS("utctoseconds");

bool SecondsToUtc::evaluate(kemd::ManagedDatum *result,
                            const kemd::Datum  *arguments,
                            std::size_t         count)
{
    static const char k_ARGS[] = "invalid args to 'SecondsToUtc'";
    std::int64_t      seconds  = 0;
    // The count is tested first, so `arguments[0]` is not read when there is no argument.
    if (count != 1 || !wholeNumber(&seconds, arguments[0])) {
        return failEpoch(result, 1, k_ARGS);
    }
    // Seconds since 0001-01-01; the datetime must stay in the calendar.
    const __int128 since = __int128(kemt::EpochUtil::k_EPOCH_SERIAL - 1)
                               * k_SECONDS_PER_DAY
                           + seconds;
    // The sum is 128 bits wide because a count near the 64-bit limit would overflow when the
    // offset is added. The upper bound is exclusive: it is the first second after the last day.
    if (since < 0
        || since >= __int128(kemt::Date::k_MAX_SERIAL) * k_SECONDS_PER_DAY) {
        return failEpoch(result, 1, k_ARGS);
    }
    // Serials start at 1, hence the + 1. A count of -1 falls one second short of the epoch day, so
    // the division gives the day before and the remainder is 86399, or 23:59:59. The check above
    // keeps `since` from being negative, which this split relies on.
    const kemt::Datetime datetime = kemt::Datetime::fromSerialAndMicroseconds(
        int(since / k_SECONDS_PER_DAY) + 1,
        std::int64_t(since % k_SECONDS_PER_DAY) * 1000000);
    result->adopt(kemd::Datum::createDatetime(datetime, result->allocator()));
    return true;
}

bool UtcToSeconds::evaluate(kemd::ManagedDatum *result,
                            const kemd::Datum  *arguments,
                            std::size_t         count)
{
    if (count != 1 || arguments[0].type() != kemd::Datum::e_DATETIME) {
        return failEpoch(result, 1, "required 'Datetime'");
    }
    std::int64_t seconds = 0;
    if (0 != kemt::EpochUtil::convertToTimeT(&seconds,
                                             arguments[0].theDatetime())) {
        return failEpoch(result, 4, "timezone error");
    }
    // The result is a double datum; whole seconds in the supported range are represented exactly.
    result->adopt(kemd::Datum::createDouble(double(seconds)));
    return true;
}

EpochFunctions::EpochFunctions(rywqiv::Namespace           *registry,
                               const rywqiv::Namespace::Id *id)
: d_registry_p(registry)
, d_id_p(id)
{
    // The registry gets pointers to members, so this object must stay in place; `registry` and
    // `id` must outlive it, since the destructor uses both.
    d_registry_p->addVariable(*d_id_p, s_SECONDS_TO_UTC, &d_secondsToUtc);
    d_registry_p->addVariable(*d_id_p, s_UTC_TO_SECONDS, &d_utcToSeconds);
}

EpochFunctions::~EpochFunctions()
{
    // The names go before the members are destroyed, as a destructor's body runs first.
    d_registry_p->removeVariable(*d_id_p, s_SECONDS_TO_UTC);
    d_registry_p->removeVariable(*d_id_p, s_UTC_TO_SECONDS);
}

}  // namespace ryhf
