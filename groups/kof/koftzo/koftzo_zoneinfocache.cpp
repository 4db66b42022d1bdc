/*
 * Runs getZoneinfo in two phases: a search under the shared lock, then a second search and the
 * load under the exclusive one. A zone is built in allocator memory, filled by the loader,
 * checked, and only then put in the map, which owns it from there on. A zone that fails any step
 * is destroyed before the call returns.
 */
#include <koftzo_zoneinfocache.h>

#include <koftzo_loader.h>
#include <koftzo_zoneinfo.h>
#include <koftzo_zoneinfoutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <new>

namespace koftzo {

ZoneinfoCache::ZoneinfoCache(Loader *loader, kyrma::Allocator *allocator)
: d_cache(kyrma::DefaultAllocator::orDefault(allocator))
, d_loader_p(loader)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

ZoneinfoCache::~ZoneinfoCache()
{
    // Each key points into the zone freed here; that is harmless because neither the iteration nor
    // the map's own destruction compares keys.
    for (Map::value_type &entry : d_cache) {
        destroy(entry.second);
    }
}

void ZoneinfoCache::destroy(Zoneinfo *zone)
{
    zone->~Zoneinfo();
    d_allocator_p->deallocate(zone);
}

const Zoneinfo *ZoneinfoCache::lookupZoneinfo(const char *timeZoneId) const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    Map::const_iterator it = d_cache.find(timeZoneId);
    return it == d_cache.end() ? nullptr : it->second;
}

const Zoneinfo *ZoneinfoCache::getZoneinfo(int *rc, const char *timeZoneId)
{
    if (const Zoneinfo *zone = lookupZoneinfo(timeZoneId)) {
        *rc = 0;
        return zone;                                                  // RETURN
    }

    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    // Another thread may have loaded the id after the shared lock was released, so the search is
    // repeated. The result is either the entry itself or the place to insert it, and the position
    // stays valid because the write lock is held until the insertion.
    Map::iterator hint = d_cache.lower_bound(timeZoneId);
    if (hint != d_cache.end() && 0 == std::strcmp(hint->first, timeZoneId)) {
        *rc = 0;
        return hint->second;                                          // RETURN
    }

    Zoneinfo *zone = new (d_allocator_p->allocate(sizeof(Zoneinfo)))
                                                     Zoneinfo(d_allocator_p);
    // Frees the zone on every exit that does not keep it, including an exception from the loader
    // or from the map insertion.
    struct Discard {
        ZoneinfoCache *d_cache_p;
        Zoneinfo      *d_zone_p;
        ~Discard() { if (d_zone_p) d_cache_p->destroy(d_zone_p); }
    } discard = { this, zone };

    const int result = d_loader_p->loadTimeZone(zone, timeZoneId);
    *rc = result;
    if (result == 0) {
        if (!ZoneinfoUtil::isWellFormed(*zone)) {
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR,
                                    __FILE_NAME__, __LINE__,
                                    "Loaded zone info object for %s is not "
                                    "well-formed", timeZoneId);
            *rc = -1;
        }
        else if (zone->identifier() != timeZoneId) {
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR,
                                    __FILE_NAME__, __LINE__,
                                    "Loaded time zone id %s does not match "
                                    "request id: %s",
                                    zone->identifier().c_str(), timeZoneId);
            *rc = -1;
        }
        else {
            // The key must be the zone's own text, since the caller's string may be gone after the
            // call. Disarming `discard` comes after the insertion, so a throwing insertion still
            // frees the zone.
            d_cache.emplace_hint(hint, zone->identifier().c_str(), zone);
            discard.d_zone_p = nullptr;
            return zone;                                              // RETURN
        }
    }
    else if (result != 1) {
        // A result of 1 stays silent because an unknown id is an ordinary answer.
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE_NAME__,
                                __LINE__,
                                "Unexpected error code loading time zone %s "
                                ": %d", timeZoneId, result);
    }
    return nullptr;
}

}  // namespace koftzo
