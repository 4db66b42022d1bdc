#include <gaxi_prefixedcache.h>

#include <kemd_datum.h>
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

std::string PrefixedCache::itemName(std::string_view name) const
{
    std::string result;
    result.reserve(d_prefix.size() + 1 + name.size());
    result.append(d_prefix).append(1, '-').append(name);
    return result;
}

int PrefixedCache::createItem(std::string_view   name,
                              const kemd::Datum &argument,
                              const Completion  &completion)
{
    return d_cache_p->createItem(itemName(name), argument, completion);
}

int PrefixedCache::getItem(std::string_view   name,
                           const kemd::Datum &argument,
                           const Completion  &completion)
{
    return d_cache_p->getItem(itemName(name), argument, completion);
}

int PrefixedCache::queryItems(std::string_view       pattern,
                              const kemd::Datum     &argument,
                              const QueryCompletion &completion)
{
    const std::size_t cut = d_prefix.size() + 1;
    return d_cache_p->queryItems(
        itemName(pattern), argument,
        [completion, cut](const kemd::Datum              &status,
                          const std::vector<std::string> &names) {
            std::vector<std::string> shortened;
            shortened.reserve(names.size());
            for (const std::string &name : names) {
                shortened.emplace_back(name.size() > cut ? name.substr(cut)
                                                         : std::string());
            }
            completion(status, shortened);
        });
}

int PrefixedCache::destroyItem(std::string_view   name,
                               const kemd::Datum &argument,
                               const Completion  &completion)
{
    return d_cache_p->destroyItem(itemName(name), argument, completion);
}

}  // namespace gaxi
