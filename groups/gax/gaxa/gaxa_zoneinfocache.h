#ifndef INCLUDED_GAXA_ZONEINFOCACHE
#define INCLUDED_GAXA_ZONEINFOCACHE

// The script class "ZoneinfoCache" (constructor only): `new
// ZoneinfoCache(bundle)` turns a script object whose "loadBlob"(id) returns
// a Blob of zoneinfo data into a native `koftzo::ZoneinfoCache`, which
// time-zone converters then share.
//
// The loader and the cache live together in one shared block (the loader
// declared first, so the cache goes before it); every copy of
// `zoneinfoCache()` keeps both alive, so a converter outlives this object
// safely.  The bundle object is reported as a reference of this object and
// so lives as long as it does; dispose and destruction tell the loader to
// refuse further loads (-1), since nothing keeps the bundle object alive
// after that.  Zones loaded before stay usable.
//
// Thread safety: the script thread only.

#include <gaxa_bundletimezoneloader.h>

#include <zuki_adaptedobject.h>

#include <koftzo_zoneinfocache.h>

#include <memory>


namespace gaxa {

// The loader with the cache over it.
struct ZoneinfoCacheBlock {
    ZoneinfoCacheBlock(zukp::ScriptObject *bundle, kyrma::Allocator *allocator)
    : loader(bundle)
    , cache(&loader, allocator)
    {
    }
    BundleTimezoneLoader  loader;
    koftzo::ZoneinfoCache cache;
};

class ZoneinfoCache
: public zuki::AdaptedObject<ZoneinfoCache, koftzo::ZoneinfoCache> {
  public:
    ZoneinfoCache(zukp::Engine       *engine,
                  zukp::ScriptObject *bundle,
                  kyrma::Allocator   *allocator = nullptr);
    ~ZoneinfoCache() override;

    // The script constructor "ZoneinfoCache" (one script-object argument).
    static zukp::ScriptObject *constructor(zukp::Engine     *engine,
                                           kyrma::Allocator *allocator);

    // "ZoneinfoCache", no methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // Reports the bundle object while it is held.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *refs) override;

    // Forgets the bundle; the cache and its loaded zones stay.
    void dispose() override;

    // The cache, sharing ownership of cache and loader.
    std::shared_ptr<ZoneinfoCacheBlock> zoneinfoCache() const
    {
        return d_zoneinfoCache;
    }

  private:
    std::shared_ptr<ZoneinfoCacheBlock> d_zoneinfoCache;
    zukp::ScriptObject                 *d_bundle_p;
};

}  // namespace gaxa

#endif
