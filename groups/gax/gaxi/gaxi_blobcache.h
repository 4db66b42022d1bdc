#ifndef INCLUDED_GAXI_BLOBCACHE
#define INCLUDED_GAXI_BLOBCACHE

// Blobs kept under string keys for the life of the terminal environment,
// so that script applications can hand byte payloads to each other without
// copying them: storing copies the blob handle, never the bytes, so the
// cache and every holder of the stored blob share the same buffers.
//
// The map's allocator is the one given (the process default when none), or,
// when tagged allocation is enabled and the given allocator is a tagged
// allocator store, the store's allocator for the tag "d_blobs".
//
// Not thread-safe: used on the script thread only.
//
//   gaxi::BlobCache cache;
//   cache.add(payload, "report");
//   if (const kuwb::Blob *hit = cache.lookup("report")) { use(*hit); }

#include <kuwb_blob.h>

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kyrma { class Allocator; }

namespace gaxi {

class BlobCache {
  public:
    explicit BlobCache(kyrma::Allocator *allocator = nullptr);
    BlobCache(const BlobCache &) = delete;
    BlobCache &operator=(const BlobCache &) = delete;
    ~BlobCache();

    // Stores a copy of the handle `blob` under `key`, replacing any blob
    // stored there.
    void add(const kuwb::Blob &blob, std::string_view key);

    // Removes every entry; the bucket table keeps its size.
    void clear();

    // Removes the entry of `key`, when there is one.
    void remove(std::string_view key);

    // The blob stored under `key`, or null.  The pointer is valid until the
    // entry is replaced, removed or cleared; copy the blob to keep sharing
    // its buffers beyond that.
    const kuwb::Blob *lookup(std::string_view key) const;

    std::size_t numBlobs() const { return d_blobs.size(); }
    std::size_t numBuckets() const { return d_blobs.bucket_count(); }
    float maxLoadFactor() const { return d_blobs.max_load_factor(); }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    struct KeyHash {
        typedef void is_transparent;
        std::size_t operator()(std::string_view key) const
        {
            return std::hash<std::string_view>()(key);
        }
    };
    typedef std::pmr::unordered_map<std::pmr::string, kuwb::Blob, KeyHash,
                                    std::equal_to<>>
        Map;

    kyrma::Allocator *d_allocator_p;
    Map               d_blobs;
};

}  // namespace gaxi

#endif
