#include <larca_hudcache.h>

#include <larca_hudcacheclient.h>

#include <kyrma_defaultallocator.h>

namespace larca {

HudCache::HudCache(const std::shared_ptr<HudCacheClient> &client,
                   std::string_view                       name,
                   kyrma::Allocator                      *basicAllocator)
: d_client(client)
, d_name(name)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

HudCache::~HudCache() = default;

int HudCache::getItem(std::string_view key, const ReadCallback &callback)
{
    const std::shared_ptr<HudCacheClient> client = d_client.lock();
    return client ? client->getItem(d_name, key, callback) : k_CLIENT_GONE;
}

int HudCache::createItem(std::string_view               key,
                         const lazca::CacheItemOptions &options,
                         const WriteCallback           &callback)
{
    const std::shared_ptr<HudCacheClient> client = d_client.lock();
    return client ? client->createItem(d_name, options, key, callback) : k_CLIENT_GONE;
}

int HudCache::createItemWithContents(std::string_view               key,
                                     const lazca::CacheItemOptions &options,
                                     const kuwb::Blob              &contents,
                                     const StatusCallback          &callback)
{
    const std::shared_ptr<HudCacheClient> client = d_client.lock();
    return client ? client->createItemWithContents(d_name, options, key, contents, callback)
                  : k_CLIENT_GONE;
}

int HudCache::removeItem(std::string_view key, const StatusCallback &callback)
{
    const std::shared_ptr<HudCacheClient> client = d_client.lock();
    return client ? client->removeItem(d_name, key, callback) : k_CLIENT_GONE;
}

int HudCache::removeAllItems(std::string_view key, const StatusCallback &callback)
{
    const std::shared_ptr<HudCacheClient> client = d_client.lock();
    return client ? client->removeAllItems(d_name, callback, key) : k_CLIENT_GONE;
}

int HudCache::getInfo(std::string_view key, const InfoCallback &callback)
{
    const std::shared_ptr<HudCacheClient> client = d_client.lock();
    return client ? client->getInfo(d_name, key, callback) : k_CLIENT_GONE;
}

}  // namespace larca
