/*
 * Hands each cache operation to the service with its arguments and its answer unchanged. There is
 * no check, lock or state here beyond the service pointer.
 */
#include <gawi_persistentcache.h>

#include <gawi_cacheservice.h>

namespace gawi {

// The pointer is kept without a check and dereferenced by every operation, so it must not be null.
PersistentCache::PersistentCache(CacheService *service)
: d_service_p(service)
{
}

PersistentCache::~PersistentCache() = default;

int PersistentCache::createItem(std::string_view          key,
                                const gaxt::CacheOptions &options,
                                const CreateCompletion   &completion)
{
    return d_service_p->createItem(key, options, completion);
}

int PersistentCache::getItem(std::string_view          key,
                             const gaxt::CacheOptions &options,
                             const GetCompletion      &completion)
{
    return d_service_p->getItem(key, options, completion);
}

// `query` becomes the service's `key` argument and so travels as the key of the listing request.
int PersistentCache::queryItems(std::string_view          query,
                                const gaxt::CacheOptions &options,
                                const QueryCompletion    &completion)
{
    return d_service_p->queryItems(query, options, completion);
}

int PersistentCache::destroyItem(std::string_view          key,
                                 const gaxt::CacheOptions &options,
                                 const DestroyCompletion  &completion)
{
    return d_service_p->destroyItem(key, options, completion);
}

}  // namespace gawi
