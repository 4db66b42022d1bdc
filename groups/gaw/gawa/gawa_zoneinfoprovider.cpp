#include <gawa_zoneinfoprovider.h>

#include <gaxa_zoneinfocache.h>

#include <mefma_taggedallocatorutil.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zuku_reader.h>

#include <koftzo_zoneinfocache.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <memory_resource>
#include <utility>

namespace gawa {
namespace {

// The database of the script cache that `reader` reads, as the managed
// pointer that cache hands out: one share of its block, the holder from
// `allocator`.
kyrma::ManagedPtr<koftzo::ZoneinfoCache> readDatabase(const zuku::Reader &reader,
                                                      kyrma::Allocator   *allocator)
{
    gaxa::ZoneinfoCache *cache = reader.toNative<gaxa::ZoneinfoCache>();
    const std::shared_ptr<gaxa::ZoneinfoCacheBlock> block = cache->zoneinfoCache();
    return kyrma::SharedPtrUtil::toManaged(
        std::shared_ptr<koftzo::ZoneinfoCache>(block, &block->cache), allocator);
}

}  // close unnamed namespace

ZoneinfoProvider::ZoneinfoProvider(zukp::Engine       *engine,
                                   const zuku::Reader &reader,
                                   kyrma::Allocator   *allocator)
: AdaptedObject(engine, nullptr, allocator)
{
    kyrma::Allocator *holder = kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "d_zoneinfoCache"));
    // The shared pointer takes over the managed pointer's deleter, which
    // releases the cache object's share; its control block is accounted
    // under the member's tag.
    std::pair<koftzo::ZoneinfoCache *, kyrma::ManagedPtrDeleter> taken =
                                          readDatabase(reader, holder).release();
    if (taken.first) {
        d_zoneinfoCache = std::shared_ptr<koftzo::ZoneinfoCache>(
            taken.first,
            [deleter = taken.second](koftzo::ZoneinfoCache *cache) { deleter(cache); },
            std::pmr::polymorphic_allocator<char>(holder));
    }
}

kyrma::ManagedPtr<zukp::ScriptObject> ZoneinfoProvider::create(zukp::Engine       *engine,
                                                               kyrma::Allocator   *allocator,
                                                               const zuku::Reader &reader)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<ZoneinfoProvider>(allocator, engine, reader, allocator));
}

void ZoneinfoProvider::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ZoneinfoProvider");
}

kyrma::ManagedPtr<koftzo::ZoneinfoCache> ZoneinfoProvider::zoneinfoCache()
{
    if (!d_zoneinfoCache) {
        return kyrma::ManagedPtr<koftzo::ZoneinfoCache>();
    }
    return kyrma::SharedPtrUtil::toManaged(d_zoneinfoCache, allocator());
}

}  // namespace gawa
