#ifndef INCLUDED_LAZCA_CACHEITEMMETADATA
#define INCLUDED_LAZCA_CACHEITEMMETADATA

// What the host's cache says of one item: its key, its file size and when
// it expires (milliseconds since 1970-01-01 00:00 UTC).
//
// Thread safety: a value type; distinct objects may be used concurrently.
//
//   lazca::CacheItemMetadata metadata(allocator);
//   lazt::DatumUtil::fromDatum(&metadata, datum, &error);
//   if (metadata.expiration < nowMs) { refresh(metadata.key); }

#include <cstdint>
#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}

namespace lazca {

struct CacheItemMetadata {
    std::pmr::string key;
    std::int64_t     fileSize   = 0;
    std::int64_t     expiration = 0;

    // An empty record allocating from `basicAllocator` (null: default).
    explicit CacheItemMetadata(kyrma::Allocator *basicAllocator = nullptr);
    CacheItemMetadata(const CacheItemMetadata &other,
                      kyrma::Allocator        *basicAllocator = nullptr);
    CacheItemMetadata &operator=(const CacheItemMetadata &) = default;
};

}  // namespace lazca

#endif
