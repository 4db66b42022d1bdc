#ifndef INCLUDED_LARCA_HUDCACHEMANAGER
#define INCLUDED_LARCA_HUDCACHEMANAGER

// The host's cache manager: it owns the cache client and one
// `larca::HudCache` per cache name, made on first request (no request to
// the host) and kept as long as the manager lives.  When the manager goes,
// caches still held elsewhere answer every operation with -54.
//
// Thread safety: `getCache` from one thread (the cache table has no lock);
// `listCaches` as `larca::HudCacheClient`.
//
//   larca::HudCacheManager manager(interface, &factory);
//   auto cache = manager.getCache(lazca::CacheIds::userCacheId());

#include <lazca_cachemanager.h>

#include <map>
#include <memory>
#include <string>

namespace hudp {
class Interface;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace larca {

class HudCache;
class HudCacheClient;

class HudCacheManager : public lazca::CacheManager {
  public:
    HudCacheManager(hudp::Interface         *interface,
                    kuwb::BlobBufferFactory *factory,
                    kyrma::Allocator        *basicAllocator = nullptr);

    // Drops the caches, then the client.
    ~HudCacheManager() override;

    // The cache named `name`, made on first use; the same object for the
    // same name.
    std::shared_ptr<lazca::AsyncCache> getCache(std::string_view name) override;

    void listCaches(const ListCallback &callback) override;

  private:
    kyrma::Allocator                                           *d_allocator_p;
    std::shared_ptr<HudCacheClient>                             d_client;
    std::map<std::string, std::shared_ptr<HudCache>, std::less<>> d_caches;
};

}  // namespace larca

#endif
