#ifndef INCLUDED_LAZCA_CACHEMANAGER
#define INCLUDED_LAZCA_CACHEMANAGER

// The protocol of the host's cache manager: one `AsyncCache` per cache
// name, and the list of the host's caches.
//
// Thread safety: as each implementation states.
//
//   std::shared_ptr<lazca::AsyncCache> cache = manager->getCache("hv2.user");
//   if (!cache) { return -1; }

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lazca {

class AsyncCache;

class CacheManager {
  public:
    typedef std::function<void(const std::vector<std::string> &names)> ListCallback;

    CacheManager() = default;
    CacheManager(const CacheManager &) = delete;
    CacheManager &operator=(const CacheManager &) = delete;

    virtual ~CacheManager();

    // The cache named `name`, or null when there is none.
    virtual std::shared_ptr<AsyncCache> getCache(std::string_view name) = 0;

    // Asks for the names of the host's caches; `callback` runs later.
    virtual void listCaches(const ListCallback &callback) = 0;
};

}  // namespace lazca

#endif
