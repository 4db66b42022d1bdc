#ifndef INCLUDED_LARCA_HUDCACHE
#define INCLUDED_LARCA_HUDCACHE

// One named host cache: every operation goes to the cache client with this
// cache's name as the "cacheId".  The cache holds the client weakly: once
// the manager (which owns the client) is gone, every operation returns -54
// and calls nothing.
//
// Thread safety: as `larca::HudCacheClient`.
//
//   std::shared_ptr<lazca::AsyncCache> cache = manager.getCache("hv2.user");
//   cache->getItem("settings", onStream);

#include <lazca_asynccache.h>

#include <memory>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace larca {

class HudCacheClient;

class HudCache : public lazca::AsyncCache {
  public:
    // The status of every operation once the client is gone.
    static constexpr int k_CLIENT_GONE = -54;

    HudCache(const std::shared_ptr<HudCacheClient> &client,
             std::string_view                       name,
             kyrma::Allocator                      *basicAllocator = nullptr);
    ~HudCache() override;

    const std::string &name() const { return d_name; }

    int getItem(std::string_view key, const ReadCallback &callback) override;
    int createItem(std::string_view               key,
                   const lazca::CacheItemOptions &options,
                   const WriteCallback           &callback) override;
    int createItemWithContents(std::string_view               key,
                               const lazca::CacheItemOptions &options,
                               const kuwb::Blob              &contents,
                               const StatusCallback          &callback) override;
    int removeItem(std::string_view key, const StatusCallback &callback) override;
    int removeAllItems(std::string_view key, const StatusCallback &callback) override;
    int getInfo(std::string_view key, const InfoCallback &callback) override;

  private:
    std::weak_ptr<HudCacheClient> d_client;
    std::string                   d_name;
    kyrma::Allocator             *d_allocator_p;
};

}  // namespace larca

#endif
