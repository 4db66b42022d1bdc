#ifndef INCLUDED_GAXI_PREFIXEDCACHE
#define INCLUDED_GAXI_PREFIXEDCACHE

// A view of another `gaxp::Cache` in which every item name carries a fixed
// prefix, so that several users share one host cache without name clashes
// (the terminal environment keeps version resolutions under
// "resolutions").  The wrapped cache sees prefix + "-" + name, also for an
// empty prefix; keys that `queryItems` finds come back without their
// first (prefix length + 1) characters, untested (a key shorter than that
// comes back empty).  Statuses, options and the other results pass
// through unchanged.  The view holds no items of its own; its prefix text is
// accounted under "d_prefix" with tagged allocation enabled.
//
// Thread safety: as the wrapped cache.
//
//   gaxi::PrefixedCache resolutions(hostCache, "resolutions", allocator);
//   resolutions.getItem("abc", options, done);  // "resolutions-abc"

#include <gaxp_cache.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace gaxi {

class PrefixedCache : public gaxp::Cache {
  public:
    // A view of `cache` (not owned, outlives this view) under `prefix`.
    PrefixedCache(gaxp::Cache      *cache,
                  std::string_view  prefix,
                  kyrma::Allocator *allocator = nullptr);
    PrefixedCache(const PrefixedCache &)            = delete;
    PrefixedCache &operator=(const PrefixedCache &) = delete;
    ~PrefixedCache() override;

    int createItem(std::string_view          key,
                   const gaxt::CacheOptions &options,
                   const CreateCompletion   &completion) override;

    int getItem(std::string_view          key,
                const gaxt::CacheOptions &options,
                const GetCompletion      &completion) override;

    int queryItems(std::string_view          query,
                   const gaxt::CacheOptions &options,
                   const QueryCompletion    &completion) override;

    int destroyItem(std::string_view          key,
                    const gaxt::CacheOptions &options,
                    const DestroyCompletion  &completion) override;

    const std::pmr::string &prefix() const { return d_prefix; }

  private:
    // prefix + "-" + `key`.
    std::string itemName(std::string_view key) const;

    gaxp::Cache      *d_cache_p;
    std::pmr::string  d_prefix;
};

}  // namespace gaxi

#endif
