#ifndef INCLUDED_KOFTZO_ZONEINFOCACHE
#define INCLUDED_KOFTZO_ZONEINFOCACHE

// Hands out zones by id.  The first request for an id has the loader fill a
// new zone, checks it (`ZoneinfoUtil::isWellFormed`, the id) and keeps it
// for the life of the cache; later requests return the same object.  A
// failed load is never cached: the next request asks the loader again.
//
// Thread-safe: lookups share a reader/writer lock; a load holds it for
// writing from a second search until the zone is kept or discarded, so
// concurrent requests for one new id load it once.  Returned zones are
// immutable and stay valid until the cache is destroyed.
//
//   koftzo::ZoneinfoCache cache(&loader);
//   int rc;
//   const koftzo::Zoneinfo *zone = cache.getZoneinfo(&rc, "Europe/London");

#include <kyrmt_readerwriterlock.h>

#include <cstring>
#include <map>
#include <memory_resource>

namespace kyrma { class Allocator; }

namespace koftzo {

class Loader;
class Zoneinfo;

class ZoneinfoCache {
  public:
    // Requires `loader` to outlive the cache; a null allocator means the
    // process default.
    explicit ZoneinfoCache(Loader *loader,
                           kyrma::Allocator *allocator = nullptr);
    ZoneinfoCache(const ZoneinfoCache &) = delete;
    ZoneinfoCache &operator=(const ZoneinfoCache &) = delete;
    ~ZoneinfoCache();

    // The zone of `timeZoneId`, loading it on first use, or null.  `*rc` is
    // 0 with a zone, 1 for an id the loader does not know (nothing logged),
    // -1 for a zone that is not well formed or carries another id, else the
    // loader's own code (logged at ERROR).
    const Zoneinfo *getZoneinfo(int *rc, const char *timeZoneId);

    // The cached zone of `timeZoneId`, or null; never loads.
    const Zoneinfo *lookupZoneinfo(const char *timeZoneId) const;

  private:
    struct CStringLess {
        bool operator()(const char *lhs, const char *rhs) const
        {
            return std::strcmp(lhs, rhs) < 0;   // unsigned byte order
        }
    };
    // The key is the stored zone's own identifier text.
    typedef std::pmr::map<const char *, Zoneinfo *, CStringLess> Map;

    void destroy(Zoneinfo *zone);

    Map                             d_cache;
    Loader                         *d_loader_p;
    mutable kyrmt::ReaderWriterLock d_lock;
    kyrma::Allocator               *d_allocator_p;
};

}  // namespace koftzo

#endif
