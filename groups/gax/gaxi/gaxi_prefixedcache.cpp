/*
 * Forwards each cache operation to the wrapped cache under a key built by `itemName`, and returns
 * that cache's status as is. Create, get and destroy hand the caller's completion straight on; a
 * query wraps it, so that the found names are cut before the caller sees them.
 */
#include <gaxi_prefixedcache.h>

#include <kyrma_defaultallocator.h>
#include <mefma_taggedallocatorutil.h>

#include <utility>
#include <vector>

namespace gaxi {

PrefixedCache::PrefixedCache(gaxp::Cache      *cache,
                             std::string_view  prefix,
                             kyrma::Allocator *allocator)
: d_cache_p(cache)
, d_prefix(prefix,
           kyrma::DefaultAllocator::orDefault(
               mefma::TaggedAllocatorUtil::allocatorFor(
                   kyrma::DefaultAllocator::orDefault(allocator), "d_prefix")))
{
}

PrefixedCache::~PrefixedCache() = default;

std::string PrefixedCache::itemName(std::string_view key) const
{
    std::string result;
    // Reserves the exact final length, so the appends need not reallocate: "resolutions" and "abc"
    // take 11 + 1 + 3 = 15 characters.
    result.reserve(d_prefix.size() + 1 + key.size());
    result.append(d_prefix).append(1, '-').append(key);
    return result;
}

int PrefixedCache::createItem(std::string_view          key,
                              const gaxt::CacheOptions &options,
                              const CreateCompletion   &completion)
{
    return d_cache_p->createItem(itemName(key), options, completion);
}

int PrefixedCache::getItem(std::string_view          key,
                           const gaxt::CacheOptions &options,
                           const GetCompletion      &completion)
{
    return d_cache_p->getItem(itemName(key), options, completion);
}

int PrefixedCache::queryItems(std::string_view          query,
                              const gaxt::CacheOptions &options,
                              const QueryCompletion    &completion)
{
    const std::size_t cut = d_prefix.size() + 1;
    // The lambda holds copies of `completion` and `cut`, so it stays usable even if it is called
    // after `queryItems` has returned.
    return d_cache_p->queryItems(
        itemName(query), options,
        [completion, cut](const std::vector<std::string> &keys) {
            std::vector<std::string> shortened;
            shortened.reserve(keys.size());
            for (const std::string &key : keys) {
                // The size test matters because `substr` throws when the start lies past the end.
                // With `cut` 12, "resolutions-abc" gives "abc".
                shortened.emplace_back(key.size() > cut ? key.substr(cut)
                                                        : std::string());
            }
            // `shortened` lives only during this call, so a completion must copy the names it
            // wants to keep.
            completion(shortened);
        });
}

int PrefixedCache::destroyItem(std::string_view          key,
                               const gaxt::CacheOptions &options,
                               const DestroyCompletion  &completion)
{
    return d_cache_p->destroyItem(itemName(key), options, completion);
}

}  // namespace gaxi
