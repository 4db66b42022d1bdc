#ifndef INCLUDED_LAZCA_CACHEIDS
#define INCLUDED_LAZCA_CACHEIDS

// The names of the host's two well-known caches.
//
// Thread safety: stateless.
//
//   auto cache = manager->getCache(lazca::CacheIds::terminalCacheId());

namespace lazca {

struct CacheIds {
    // "hv2.user": the cache of the logged-in user.
    static const char *userCacheId();

    // "hv2.terminal": the terminal's own cache.
    static const char *terminalCacheId();
};

}  // namespace lazca

#endif
