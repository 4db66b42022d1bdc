#ifndef INCLUDED_GAXP_CACHE
#define INCLUDED_GAXP_CACHE

// A store of keyed items kept by the host for script applications (the
// host's cache services, or a view of them).  Every operation is a
// request: it returns at once with 0 when the request was accepted, and
// then its completion runs exactly once, on any thread; any other value
// means refused, and the completion never runs.  The options say which
// store to use and how to write (their meaning is the implementation's).
//
// Completions:
// - createItem: a stream that receives the item's bytes (empty: the item
//   cannot be written); the item is complete when the stream is flushed
//   and released;
// - getItem: a stream over the item's bytes (empty: no such item);
// - queryItems: the keys found, in the store's order;
// - destroyItem: whether the item was removed, and the store's message.
//
// The order of the virtual operations is binding: the destructor, then
// createItem, getItem, queryItems, destroyItem.
//
// Thread safety: as the implementation documents.
//
//   cache->getItem("resolutions-trade", options,
//                  [](const std::shared_ptr<std::istream> &item) { ... });

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gaxt {
struct CacheOptions;
}

namespace gaxp {

class Cache {
  public:
    typedef std::function<void(const std::shared_ptr<std::ostream> &stream)>
        CreateCompletion;
    typedef std::function<void(const std::shared_ptr<std::istream> &stream)>
        GetCompletion;
    typedef std::function<void(const std::vector<std::string> &keys)>
        QueryCompletion;
    typedef std::function<void(bool success, const std::string &message)>
        DestroyCompletion;

    virtual ~Cache();

    virtual int createItem(std::string_view          key,
                           const gaxt::CacheOptions &options,
                           const CreateCompletion   &completion) = 0;

    virtual int getItem(std::string_view          key,
                        const gaxt::CacheOptions &options,
                        const GetCompletion      &completion) = 0;

    virtual int queryItems(std::string_view          query,
                           const gaxt::CacheOptions &options,
                           const QueryCompletion    &completion) = 0;

    virtual int destroyItem(std::string_view          key,
                            const gaxt::CacheOptions &options,
                            const DestroyCompletion  &completion) = 0;
};

}  // namespace gaxp

#endif
