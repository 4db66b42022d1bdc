/*
 * Hands out one shared HudCache per name from a map and gives each the same HudCacheClient, which
 * also serves the listing of caches.
 */
#include <larca_hudcachemanager.h>

#include <larca_hudcache.h>
#include <larca_hudcacheclient.h>

#include <kyrma_defaultallocator.h>

namespace larca {

HudCacheManager::HudCacheManager(hudp::Interface         *interface,
                                 kuwb::BlobBufferFactory *factory,
                                 kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_client(std::allocate_shared<HudCacheClient>(
      std::pmr::polymorphic_allocator<HudCacheClient>(d_allocator_p), interface, factory,
      d_allocator_p))
{
}

HudCacheManager::~HudCacheManager()
{
    // The map's references go first, so a cache held nowhere else is destroyed while the client
    // still exists.
    d_caches.clear();
    d_client.reset();
}

std::shared_ptr<lazca::AsyncCache> HudCacheManager::getCache(std::string_view name)
{
    // The map's transparent comparison finds a string_view without building a string; a null entry
    // counts as missing and is replaced.
    auto found = d_caches.find(name);
    if (found == d_caches.end() || !found->second) {
        auto cache = std::allocate_shared<HudCache>(
            std::pmr::polymorphic_allocator<HudCache>(d_allocator_p), d_client, name,
            d_allocator_p);
        found = d_caches.insert_or_assign(std::string(name), cache).first;
    }
    return found->second;
}

void HudCacheManager::listCaches(const ListCallback &callback)
{
    d_client->listCaches(callback);
}

}  // namespace larca
