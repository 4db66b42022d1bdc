#ifndef INCLUDED_GAWI_PERSISTENTCACHE
#define INCLUDED_GAWI_PERSISTENTCACHE

// The script applications' item cache (`gaxp::Cache`) over the terminal's
// cache service (`gawi::CacheService`): the terminal application hands one
// to every application as its persistent cache.  The two speak the same
// requests (key, options, a completion with a stream, the keys, or a
// status), so every operation is passed on as it is: the service chooses
// the host cache from the options, and its answers and refusals are the
// cache's.
//
// Requires: the service outlives this object.  Thread safety: as the
// service; completions run where the service runs them (a host-link
// thread).
//
//   gawi::PersistentCache cache(&terminalCache);
//   context.persistentCache = &cache;

#include <gaxp_cache.h>

#include <string_view>

namespace gawi {

class CacheService;

class PersistentCache : public gaxp::Cache {
  public:
    // Over `service` (not owned).
    explicit PersistentCache(CacheService *service);
    PersistentCache(const PersistentCache &)            = delete;
    PersistentCache &operator=(const PersistentCache &) = delete;
    ~PersistentCache() override;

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

  private:
    CacheService *d_service_p;
};

}  // namespace gawi

#endif
