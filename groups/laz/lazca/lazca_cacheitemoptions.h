#ifndef INCLUDED_LAZCA_CACHEITEMOPTIONS
#define INCLUDED_LAZCA_CACHEITEMOPTIONS

// How the host creates a cache item: whether it replaces an existing item,
// and when (if at all) the host discards it.  The default asks for neither.
//
// Thread safety: a value type; distinct objects may be used concurrently.
//
//   lazca::CacheItemOptions options;
//   options.overwrite  = true;
//   options.expiration = 3600;
//   cache->createItem("key", options, done);

#include <cstdint>
#include <optional>

namespace lazca {

struct CacheItemOptions {
    bool                        overwrite = false;
    std::optional<std::int64_t> expiration;   // sent unchanged when set

    virtual ~CacheItemOptions();
};

}  // namespace lazca

#endif
