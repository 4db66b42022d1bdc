#ifndef INCLUDED_GAWA_TESTCACHES
#define INCLUDED_GAWA_TESTCACHES

// Stand-ins for the host's caches in tests of the terminal's cache users.
// `TestAsyncCache` records every request and keeps its completion; the
// test answers a request later, inline or from a thread of its own (as the
// host link does).  Every operation answers `answer()` (0: sent); a request
// answered non-zero is recorded with `d_sent` false and can not complete.
// `TestCacheManager` hands out the caches added to it, null for others,
// and records the names asked for.
//
// Thread safety: requests are recorded under a lock; completions run
// outside it.
//
//   gawa::TestCacheManager manager;
//   auto cache = manager.addCache("hv2.terminal");
//   ... the code under test sends a listing ...
//   cache->completeInfo(0, {{"a", 10, 0}}, true);   // from another thread

#include <lazca_asynccache.h>
#include <lazca_cacheitemoptions.h>
#include <lazca_cachemanager.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gawa {

class TestAsyncCache : public lazca::AsyncCache {
  public:
    struct Request {
        std::string             d_operation;   // "getItem", "createItem", ...
        std::string             d_key;
        lazca::CacheItemOptions d_options;     // createItem, createItemWithContents
        std::string             d_contents;    // createItemWithContents
        bool                    d_sent = true;
        ReadCallback            d_read;
        WriteCallback           d_write;
        StatusCallback          d_status;
        InfoCallback            d_info;
    };

    // One item of a listing.
    struct Item {
        std::string  d_key;
        std::int64_t d_fileSize;
        std::int64_t d_expiration;   // milliseconds since 1970
    };

    explicit TestAsyncCache(std::string name);

    int getItem(std::string_view key, const ReadCallback &callback) override;
    int createItem(std::string_view key, const lazca::CacheItemOptions &options, const WriteCallback &callback) override;
    int createItemWithContents(std::string_view               key,
                               const lazca::CacheItemOptions &options,
                               const kuwb::Blob              &contents,
                               const StatusCallback          &callback) override;
    int removeItem(std::string_view key, const StatusCallback &callback) override;
    int removeAllItems(std::string_view key, const StatusCallback &callback) override;
    int getInfo(std::string_view key, const InfoCallback &callback) override;

    // Completes request `index` (its callback must be of the kind named),
    // on a new thread joined before returning when `fromThread`, else on
    // the caller's.
    void completeRead(std::size_t index, const std::shared_ptr<std::istream> &stream, bool fromThread);
    void completeWrite(std::size_t index, const std::shared_ptr<std::ostream> &stream, bool fromThread);
    void completeStatus(std::size_t index, bool success, const std::string &message, bool fromThread);
    void completeInfo(std::size_t index, const std::vector<Item> &items, bool fromThread);

    // Drops the kept completions (as a host that never answers).
    void forgetCompletions();

    void setAnswer(int answer) { d_answer = answer; }
    int  answer() const { return d_answer; }

    const std::string   &name() const { return d_name; }
    std::vector<Request> requests() const;
    std::size_t          numRequests() const;

  private:
    int     record(Request request);
    Request take(std::size_t index);

    const std::string    d_name;
    mutable std::mutex   d_mutex;
    std::vector<Request> d_requests;
    int                  d_answer = 0;
};

class TestCacheManager : public lazca::CacheManager {
  public:
    // Adds (or finds) the cache `name`.
    std::shared_ptr<TestAsyncCache> addCache(std::string_view name);

    std::shared_ptr<lazca::AsyncCache> getCache(std::string_view name) override;
    void                               listCaches(const ListCallback &callback) override;

    // Drops the completions kept by every cache; tests call it before the
    // script environment whose allocators and blob buffers they hold goes.
    void forgetCompletions();

    // The names asked for by `getCache`, in order.
    std::vector<std::string> asked() const;

  private:
    mutable std::mutex                                     d_mutex;
    std::map<std::string, std::shared_ptr<TestAsyncCache>> d_caches;
    std::vector<std::string>                               d_asked;
};

}  // namespace gawa

#endif
