#ifndef INCLUDED_GAWI_PERSISTENTCACHE
#define INCLUDED_GAWI_PERSISTENTCACHE

// The script applications' item cache (`gaxp::Cache`) over the terminal's
// cache service (`gawi::CacheService`): the terminal application hands one
// to every application as its persistent cache.  The protocol's datums
// take these shapes here:
// - the argument of every operation is the options map ("useUserCache",
//   "overwrite", "expiration", read as `gaxt::CacheOptions` reads them;
//   anything but a map gives the defaults); `createItem` also takes the
//   item's bytes from its "data" member (a STRING or a BINARY; absent:
//   an empty item);
// - `createItem` completes with NIL once the bytes are written, or the
//   error (1, "Failed to create item") when the host gave no item to write;
// - `getItem` completes with a BINARY of the item's bytes, or the error
//   (1, "Failed to get item") when the item cannot be read;
// - `queryItems` completes with NIL and the keys the host listed;
// - `destroyItem` completes with NIL, or the error (1, host's message).
// A completion's datum lives only for the call.  Options that do not
// convert refuse the request (-1, logged; no completion), as does every
// refusal of the service.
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

    int createItem(std::string_view   name,
                   const kemd::Datum &argument,
                   const Completion  &completion) override;
    int getItem(std::string_view   name,
                const kemd::Datum &argument,
                const Completion  &completion) override;
    int queryItems(std::string_view       pattern,
                   const kemd::Datum     &argument,
                   const QueryCompletion &completion) override;
    int destroyItem(std::string_view   name,
                    const kemd::Datum &argument,
                    const Completion  &completion) override;

  private:
    CacheService *d_service_p;
};

}  // namespace gawi

#endif
