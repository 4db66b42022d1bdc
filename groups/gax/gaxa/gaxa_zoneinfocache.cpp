/*
 * Gives scripts a zone cache built over a script bundle. The loader and cache sit in one shared
 * block, and the adapter base gets a plain pointer into it. Disposal and destruction both cut the
 * loader off from the bundle, while the block lives on with its other holders.
 */
#include <gaxa_zoneinfocache.h>

#include <gaxa_constructorutil.h>

#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_argumentconverter.h>

#include <kyrma_defaultallocator.h>

#include <optional>

namespace gaxa {

// The base starts with a null native because the block is not built yet. The deleter does nothing,
// since the block already destroys the cache as its member.
ZoneinfoCache::ZoneinfoCache(zukp::Engine       *engine,
                             zukp::ScriptObject *bundle,
                             kyrma::Allocator   *allocator)
: AdaptedObject(engine, nullptr, allocator)
, d_zoneinfoCache(std::allocate_shared<ZoneinfoCacheBlock>(
      std::pmr::polymorphic_allocator<ZoneinfoCacheBlock>(
          kyrma::DefaultAllocator::orDefault(allocator)),
      bundle, kyrma::DefaultAllocator::orDefault(allocator)))
, d_bundle_p(bundle)
{
    // The base holds no native cache: the shared block does.
    setNative(kyrma::ManagedPtr<koftzo::ZoneinfoCache>(
        &d_zoneinfoCache->cache, nullptr, [](void *, void *) {}));
}

ZoneinfoCache::~ZoneinfoCache()
{
    // Also runs after `dispose`, so `forgetBundle` must bear a second call.
    d_zoneinfoCache->loader.forgetBundle();
}

zukp::ScriptObject *ZoneinfoCache::constructor(zukp::Engine     *engine,
                                               kyrma::Allocator *allocator)
{
    return ConstructorUtil::create<ZoneinfoCache>(
        engine, allocator,
        [](zukt::CallContext *context, const zukt::CallArgs &arguments) {
            // Raw bytes, hence the explicit alignment for the pointer converted into them.
            alignas(zukp::ScriptObject *) unsigned char
                storage[sizeof(zukp::ScriptObject *)];
            zukp::ScriptObject **bundle =
                zuku::ArgumentConverter<zukp::ScriptObject *>::convert(
                    storage, 0, &arguments[0], context->allocator());
            return std::optional<zukp::ScriptObject *>(*bundle);
        });
}

void ZoneinfoCache::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ZoneinfoCache");
}

void ZoneinfoCache::getReferences(std::pmr::vector<zukp::ScriptObject *> *refs)
{
    if (d_bundle_p) {
        refs->push_back(d_bundle_p);
    }
}

void ZoneinfoCache::dispose()
{
    // From here `getReferences` reports nothing; the block stays for the destructor to use.
    d_bundle_p = nullptr;
    d_zoneinfoCache->loader.forgetBundle();
    AdaptedObject::dispose();
}

}  // namespace gaxa
