#ifndef INCLUDED_GAWI_CACHESERVICE
#define INCLUDED_GAWI_CACHESERVICE

// The terminal's cache for script applications, over the host's caches:
// each operation becomes one request to "hv2.user" (the options'
// `useUserCache`) or else "hv2.terminal", and the caller's completion goes
// with it.  Every operation answers at once with the cache's answer (0:
// sent), or -1 when there is no cache of the name or the completion is
// empty; after a non-zero answer the completion is never called and not
// kept.  Completions run where the host link's cache runs them (one of its
// threads): callers that need their own thread hand over from there.
// `createItem` asks to overwrite as the options say and passes an
// expiration only when it is positive.
//
// The service keeps no state beyond the manager: no table, no lock, no
// thread.
//
// Thread safety: as the cache manager's `getCache`.
//
//   gawi::CacheService terminalCache(hostEnvironment->cacheManager());
//   terminalCache.getItem("prefs", options, [](const auto &stream) { ... });

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace gaxt {
struct CacheOptions;
}
namespace lazca {
class CacheManager;
}

namespace gawi {

class CacheService {
  public:
    // A stream onto the new item (empty: it cannot be created).
    typedef std::function<void(const std::shared_ptr<std::ostream> &)> CreateCompletion;

    // A stream over the item (empty: it cannot be read).
    typedef std::function<void(const std::shared_ptr<std::istream> &)> GetCompletion;

    // The keys of the listed items, in the host's order.
    typedef std::function<void(const std::vector<std::string> &keys)> QueryCompletion;

    // Whether the host removed the item, and its message.
    typedef std::function<void(bool success, const std::string &message)> DestroyCompletion;

    // Over `cacheManager` (not owned; outlives the service).
    explicit CacheService(lazca::CacheManager *cacheManager);
    CacheService(const CacheService &)            = delete;
    CacheService &operator=(const CacheService &) = delete;

    virtual ~CacheService();

    virtual int createItem(std::string_view           key,
                           const gaxt::CacheOptions  &options,
                           const CreateCompletion    &completion);

    virtual int getItem(std::string_view key, const gaxt::CacheOptions &options, const GetCompletion &completion);

    // Lists the items; `key` goes with the request.
    virtual int queryItems(std::string_view           key,
                           const gaxt::CacheOptions  &options,
                           const QueryCompletion     &completion);

    virtual int destroyItem(std::string_view           key,
                            const gaxt::CacheOptions  &options,
                            const DestroyCompletion   &completion);

  private:
    lazca::CacheManager *d_cacheManager_p;
};

}  // namespace gawi

#endif
