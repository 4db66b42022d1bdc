#ifndef INCLUDED_GAXA_TIMEZONECONVERTER
#define INCLUDED_GAXA_TIMEZONECONVERTER

// The script class "TimezoneConverter": `new TimezoneConverter(cache)` over
// a ZoneinfoCache object; "convert"(time, sourceZone, targetZone) gives the
// wall-clock time in the target zone of a wall-clock time of the source
// zone (the offset dropped).  It refuses, with code 1, a source zone it
// cannot load ("Could not convert from source time"), a time the source
// zone skips ("Source time is invalid in source zone") or repeats ("Source
// time is ambiguous in source zone"), then a target zone it cannot load
// ("Could not convert to target time"); the source is checked first.
//
// The converter shares the cache (and its loader) with the ZoneinfoCache
// object, so it works on after that object is collected; zones not loaded
// by then can no longer be loaded.  A conversion asked for from inside the
// cache's own "loadBlob" (the cache is locked while it loads) fails as a
// zone it cannot load, without touching the cache.
//
// Thread safety: the script thread only.

#include <gaxa_zoneinfocache.h>

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kemt_datetime.h>

#include <memory>
#include <string_view>


namespace gaxa {

class TimezoneConverter
: public zuki::AdaptedObject<TimezoneConverter, TimezoneConverter> {
  public:
    TimezoneConverter(zukp::Engine                              *engine,
                      const std::shared_ptr<ZoneinfoCacheBlock> &cache,
                      kyrma::Allocator                          *allocator = nullptr);
    ~TimezoneConverter() override;

    // The script constructor "TimezoneConverter" (a ZoneinfoCache).
    static zukp::ScriptObject *constructor(zukp::Engine     *engine,
                                           kyrma::Allocator *allocator);

    // "TimezoneConverter": "convert".
    static void blueprint(zukt::Blueprint *blueprint);

    // The local time in `targetZone` as a datetime, or null with the error
    // stored in `*result`.
    kemd::Datum convert(kemd::ManagedDatum   *result,
                           const kemt::Datetime &sourceTime,
                           std::string_view      sourceZone,
                           std::string_view      targetZone);

  private:
    std::shared_ptr<ZoneinfoCacheBlock> d_zoneinfoCache;
};

}  // namespace gaxa

#endif
