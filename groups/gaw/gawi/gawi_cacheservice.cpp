/*
 * Turns cache requests into calls on one of two caches, the user's or the terminal's, picked anew
 * for each call from the options. Each operation returns -1, without calling the completion, when
 * the completion is empty or the manager has no such cache; otherwise it returns the cache's own
 * answer. Results arrive through the completion, possibly after the operation has returned.
 */
#include <gawi_cacheservice.h>

#include <gaxt_conversionutil.h>

#include <lazca_asynccache.h>
#include <lazca_cacheids.h>
#include <lazca_cacheitemmetadata.h>
#include <lazca_cacheitemoptions.h>
#include <lazca_cachemanager.h>

namespace gawi {
namespace {

// May return null, which callers check for. The shared pointer keeps the cache alive for the
// length of the call.
std::shared_ptr<lazca::AsyncCache> cacheFor(lazca::CacheManager *manager, const gaxt::CacheOptions &options)
{
    return manager->getCache(options.useUserCache ? lazca::CacheIds::userCacheId()
                                                  : lazca::CacheIds::terminalCacheId());
}

}  // close unnamed namespace

// The manager is not owned: it must be non-null and outlive the service, as every operation with a
// completion dereferences it.
CacheService::CacheService(lazca::CacheManager *cacheManager)
: d_cacheManager_p(cacheManager)
{
}

CacheService::~CacheService() = default;

int CacheService::createItem(std::string_view          key,
                             const gaxt::CacheOptions &options,
                             const CreateCompletion   &completion)
{
    if (!completion) {
        return -1;
    }
    const std::shared_ptr<lazca::AsyncCache> cache = cacheFor(d_cacheManager_p, options);
    if (!cache) {
        return -1;
    }
    lazca::CacheItemOptions itemOptions;
    itemOptions.overwrite = options.overwrite;
    // An expiration of 5000 is passed on as it is; 0 or -1 leaves the field at the default of
    // `CacheItemOptions`.
    if (options.expiration > 0) {   // 0 and below: the item does not expire
        itemOptions.expiration = options.expiration;
    }
    return cache->createItem(key, itemOptions, completion);
}

int CacheService::getItem(std::string_view key, const gaxt::CacheOptions &options, const GetCompletion &completion)
{
    if (!completion) {
        return -1;
    }
    const std::shared_ptr<lazca::AsyncCache> cache = cacheFor(d_cacheManager_p, options);
    return cache ? cache->getItem(key, completion) : -1;
}

int CacheService::queryItems(std::string_view          key,
                             const gaxt::CacheOptions &options,
                             const QueryCompletion    &completion)
{
    // An empty completion would only fail on the host link's thread, where
    // nothing can catch it.
    if (!completion) {
        return -1;
    }
    const std::shared_ptr<lazca::AsyncCache> cache = cacheFor(d_cacheManager_p, options);
    if (!cache) {
        return -1;
    }
    // Captures the completion by copy, since the listing may arrive after `queryItems` has
    // returned and the caller's reference is gone. Only the keys are passed on, in the listing's
    // order; an empty listing still completes, with an empty vector.
    return cache->getInfo(key, [completion](const lazca::AsyncCache::Items &items) {
        std::vector<std::string> keys;
        keys.reserve(items.size());
        for (const lazca::CacheItemMetadata &item : items) {
            keys.emplace_back(item.key);
        }
        completion(keys);
    });
}

int CacheService::destroyItem(std::string_view          key,
                              const gaxt::CacheOptions &options,
                              const DestroyCompletion  &completion)
{
    if (!completion) {
        return -1;
    }
    const std::shared_ptr<lazca::AsyncCache> cache = cacheFor(d_cacheManager_p, options);
    return cache ? cache->removeItem(key, completion) : -1;
}

}  // namespace gawi
