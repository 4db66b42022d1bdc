#ifndef INCLUDED_LAZCA_ASYNCCACHE
#define INCLUDED_LAZCA_ASYNCCACHE

// The protocol of one named host cache.  Every operation sends one request
// and answers at once: 0 when it was sent, else a non-zero status (-54 once
// the link to the host's cache client is gone) after which its callback
// never runs.  After a 0 the callback runs at most once, later, on a thread
// of the host link.  Stream callbacks receive an empty pointer when the
// item cannot be opened; status callbacks receive (success, host message).
//
// Thread safety: as each implementation states.
//
//   cache->getInfo("", [](const lazca::AsyncCache::Items &items) { ... });

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kuwb {
class Blob;
}

namespace lazca {

struct CacheItemMetadata;
struct CacheItemOptions;

class AsyncCache {
  public:
    typedef std::function<void(const std::shared_ptr<std::istream> &)> ReadCallback;
    typedef std::function<void(const std::shared_ptr<std::ostream> &)> WriteCallback;
    typedef std::function<void(bool success, const std::string &message)> StatusCallback;
    typedef std::vector<CacheItemMetadata>                                 Items;
    typedef std::function<void(const Items &)>                             InfoCallback;

    AsyncCache() = default;
    AsyncCache(const AsyncCache &) = delete;
    AsyncCache &operator=(const AsyncCache &) = delete;

    virtual ~AsyncCache();

    // Opens the item `key` for reading.
    virtual int getItem(std::string_view key, const ReadCallback &callback) = 0;

    // Creates the item `key` and opens it for writing.
    virtual int createItem(std::string_view        key,
                           const CacheItemOptions &options,
                           const WriteCallback    &callback) = 0;

    // Creates the item `key` holding `contents`.
    virtual int createItemWithContents(std::string_view        key,
                                       const CacheItemOptions &options,
                                       const kuwb::Blob       &contents,
                                       const StatusCallback   &callback) = 0;

    // Removes the item `key`.
    virtual int removeItem(std::string_view key, const StatusCallback &callback) = 0;

    // Removes the items of this cache; `key` goes with the request.
    virtual int removeAllItems(std::string_view key, const StatusCallback &callback) = 0;

    // Describes the items of this cache; `key` goes with the request.
    virtual int getInfo(std::string_view key, const InfoCallback &callback) = 0;
};

}  // namespace lazca

#endif
