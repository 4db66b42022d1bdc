/*
 * Converts a wall-clock time from one named time zone to another for scripts, going through UTC.
 * The source time is first resolved in its zone, and is refused if it does not name exactly one
 * moment; only then is the target zone looked up. Both lookups use a zoneinfo cache block taken
 * from the script's ZoneinfoCache object at construction. Each failure is recorded in the result
 * and a null datum is returned.
 */
#include <gaxa_timezoneconverter.h>

#include <gaxa_constructorutil.h>

#include <koftzo_localtimevalidity.h>
#include <koftzo_timezoneutilimp.h>

#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>

#include <meft_objectpath.h>

#include <kemd_manageddatum.h>
#include <kemt_datetimetz.h>

#include <optional>
#include <string>

namespace gaxa {
namespace {

// The cache of `block` unless it is loading right now: a lookup from inside
// its own load would take its lock again on this thread.
koftzo::ZoneinfoCache *usableCache(ZoneinfoCacheBlock *block)
{
    // Callers must check for null; convert treats it like a failed lookup and reports an error.
    return block->loader.isLoading() ? nullptr : &block->cache;
}

}  // close unnamed namespace

// Shares ownership of the block, so cache and loader stay alive for the converter even after the
// script has let go of its ZoneinfoCache object.
TimezoneConverter::TimezoneConverter(
                       zukp::Engine                              *engine,
                       const std::shared_ptr<ZoneinfoCacheBlock> &cache,
                       kyrma::Allocator                          *allocator)
: AdaptedObject(engine, nullptr, allocator)
, d_zoneinfoCache(cache)
{
}

TimezoneConverter::~TimezoneConverter() = default;

zukp::ScriptObject *TimezoneConverter::constructor(zukp::Engine     *engine,
                                                   kyrma::Allocator *allocator)
{
    return ConstructorUtil::create<TimezoneConverter>(
        engine, allocator,
        [](zukt::CallContext *context, const zukt::CallArgs &arguments) {
            // Labels the value as argument 0, so that a conversion error can say where it came
            // from.
            const meft::ObjectPath path(0, meft::ObjectPath::argumentsRoot());
            zuku::Reader reader(context->allocator(), arguments[0], &path);
            ZoneinfoCache *cache = reader.toNative<ZoneinfoCache>();
            return std::optional<std::shared_ptr<ZoneinfoCacheBlock>>(
                                                     cache->zoneinfoCache());
        });
}

void TimezoneConverter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("TimezoneConverter");
    blueprint->addMethod("convert", bindMethod(&TimezoneConverter::convert));
}

kemd::Datum TimezoneConverter::convert(kemd::ManagedDatum   *result,
                                       const kemt::Datetime &sourceTime,
                                          std::string_view      sourceZone,
                                          std::string_view      targetZone)
{
    // The lookup takes a C string, and a string_view need not end in a null character, so the name
    // is copied.
    const std::string             source(sourceZone);
    kemt::DatetimeTz              local;
    koftzo::LocalTimeValidity::Enum validity;
    // The null test comes first in the condition below, so the lookup is never called without a
    // cache.
    koftzo::ZoneinfoCache *cache = usableCache(d_zoneinfoCache.get());
    if (!cache
        || 0 != koftzo::TimeZoneUtilImp::resolveLocalTime(
                    &local, &validity, sourceTime, source.c_str(), cache)) {
        zuku::CallUtil::setUnspecifiedError(
                                 result, "Could not convert from source time");
        return kemd::Datum::createNull();
    }
    // A successful lookup can still report a time that never occurred. In New York, clocks jump
    // from 02:00 to 03:00 in spring, so 02:30 on that day is invalid.
    if (validity == koftzo::LocalTimeValidity::e_INVALID) {
        zuku::CallUtil::setUnspecifiedError(
                              result, "Source time is invalid in source zone");
        return kemd::Datum::createNull();
    }
    // When clocks go back, 01:30 in New York occurs twice, with different offsets. The call is
    // refused because picking either could be an hour off.
    if (validity == koftzo::LocalTimeValidity::e_AMBIGUOUS) {
        zuku::CallUtil::setUnspecifiedError(
                            result, "Source time is ambiguous in source zone");
        return kemd::Datum::createNull();
    }
    const std::string target(targetZone);
    kemt::DatetimeTz  converted;
    // The loading state is asked for again, not carried over from before the source lookup.
    cache = usableCache(d_zoneinfoCache.get());
    // Only the UTC value links the two zones: 12:00 in New York in January is 17:00 UTC, which
    // gives 18:00 in Paris.
    if (!cache
        || 0 != koftzo::TimeZoneUtilImp::convertUtcToLocalTime(
                    &converted, target.c_str(), local.utcDatetime(), cache)) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Could not convert to target time");
        return kemd::Datum::createNull();
    }
    // The offset is dropped: the script gets the target's wall clock.
    result->adopt(kemd::Datum::createDatetime(converted.localDatetime(),
                                              result->allocator()));
    // The result owns the storage; the returned datum refers to the same value and must not be
    // used after the result releases it.
    return result->datum();
}

}  // namespace gaxa
