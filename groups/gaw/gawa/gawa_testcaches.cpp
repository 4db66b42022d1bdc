/*
 * Stands in for asynchronous caches in tests: operations are recorded instead of carried out, and
 * the test decides when and how each one completes. A request keeps its callback until a complete
 * call takes it out by index and runs it, on the calling thread or on another one. Callbacks run
 * with no mutex held, so they may issue new requests. The manager maps names to such caches and
 * remembers which names were asked for.
 */
#include <gawa_testcaches.h>

#include <lazca_cacheitemmetadata.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace gawa {
namespace {

// Waits for the thread, so the work is done on return either way. The complete methods depend on
// this, as their lambdas capture locals by reference.
void runOnThreadIf(const std::function<void()> &work, bool fromThread)
{
    if (fromThread) {
        std::thread(work).join();
    }
    else {
        work();
    }
}

}  // close unnamed namespace

TestAsyncCache::TestAsyncCache(std::string name)
: d_name(std::move(name))
{
}

// Common end of all operations. The position in d_requests is the index the complete methods take,
// and a refused request uses one up too: if the first is refused and the second sent, the second
// is index 1. The answer configured at the time of the call is also the operation's return value,
// with 0 meaning sent.
int TestAsyncCache::record(Request request)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    request.d_sent = d_answer == 0;
    if (!request.d_sent) {   // a refused request never completes
        request.d_read   = nullptr;
        request.d_write  = nullptr;
        request.d_status = nullptr;
        request.d_info   = nullptr;
    }
    d_requests.push_back(std::move(request));
    return d_answer;
}

// Moves the right to complete from the list to the caller, while the rest of the record stays
// visible in requests(). It returns a copy because a reference into the vector could dangle once
// the lock is released and another request is added. An index out of range throws
// std::out_of_range.
TestAsyncCache::Request TestAsyncCache::take(std::size_t index)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    Request &kept = d_requests.at(index);
    Request  copy = kept;
    // Each request completes at most once.
    kept.d_read   = nullptr;
    kept.d_write  = nullptr;
    kept.d_status = nullptr;
    kept.d_info   = nullptr;
    return copy;
}

int TestAsyncCache::getItem(std::string_view key, const ReadCallback &callback)
{
    Request request;
    request.d_operation = "getItem";
    request.d_key       = key;
    request.d_read      = callback;
    return record(std::move(request));
}

int TestAsyncCache::createItem(std::string_view               key,
                               const lazca::CacheItemOptions &options,
                               const WriteCallback           &callback)
{
    Request request;
    request.d_operation = "createItem";
    request.d_key       = key;
    request.d_options   = options;
    request.d_write     = callback;
    return record(std::move(request));
}

int TestAsyncCache::createItemWithContents(std::string_view               key,
                                           const lazca::CacheItemOptions &options,
                                           const kuwb::Blob              &contents,
                                           const StatusCallback          &callback)
{
    Request request;
    request.d_operation = "createItemWithContents";
    request.d_key       = key;
    request.d_options   = options;
    // Sized first, since copyOut writes straight into this buffer. The bytes are copied during the
    // call, so a test can check them after the caller's blob is gone.
    request.d_contents.resize(std::size_t(contents.length()));
    kuwb::BlobUtil::copyOut(request.d_contents.data(), contents, contents.length());
    request.d_status = callback;
    return record(std::move(request));
}

int TestAsyncCache::removeItem(std::string_view key, const StatusCallback &callback)
{
    Request request;
    request.d_operation = "removeItem";
    request.d_key       = key;
    request.d_status    = callback;
    return record(std::move(request));
}

int TestAsyncCache::removeAllItems(std::string_view key, const StatusCallback &callback)
{
    Request request;
    request.d_operation = "removeAllItems";
    request.d_key       = key;
    request.d_status    = callback;
    return record(std::move(request));
}

int TestAsyncCache::getInfo(std::string_view key, const InfoCallback &callback)
{
    Request request;
    request.d_operation = "getInfo";
    request.d_key       = key;
    request.d_info      = callback;
    return record(std::move(request));
}

// The index must name a sent getItem that hasn't been completed or forgotten; otherwise there is
// no read callback to run. The other complete methods have the same condition for their own kind
// of request.
void TestAsyncCache::completeRead(std::size_t index, const std::shared_ptr<std::istream> &stream, bool fromThread)
{
    const Request request = take(index);
    runOnThreadIf([&] { request.d_read(stream); }, fromThread);
}

void TestAsyncCache::completeWrite(std::size_t index, const std::shared_ptr<std::ostream> &stream, bool fromThread)
{
    const Request request = take(index);
    runOnThreadIf([&] { request.d_write(stream); }, fromThread);
}

void TestAsyncCache::completeStatus(std::size_t index, bool success, const std::string &message, bool fromThread)
{
    const Request request = take(index);
    runOnThreadIf([&] { request.d_status(success, message); }, fromThread);
}

void TestAsyncCache::completeInfo(std::size_t index, const std::vector<Item> &items, bool fromThread)
{
    const Request request = take(index);
    // Filled before the callback runs and kept until it returns, in the order of the items given.
    // Only these three fields are set; others keep their defaults.
    Items         metadata;
    for (const Item &item : items) {
        metadata.emplace_back();
        metadata.back().key        = item.d_key;
        metadata.back().fileSize   = item.d_fileSize;
        metadata.back().expiration = item.d_expiration;
    }
    runOnThreadIf([&] { request.d_info(metadata); }, fromThread);
}

// Releases the callbacks and whatever they captured without running them. The records stay, so
// indexes and numRequests() don't change, but requests made so far can no longer be completed.
void TestAsyncCache::forgetCompletions()
{
    std::lock_guard<std::mutex> guard(d_mutex);
    for (Request &request : d_requests) {
        request.d_read   = nullptr;
        request.d_write  = nullptr;
        request.d_status = nullptr;
        request.d_info   = nullptr;
    }
}

// A snapshot: later requests don't appear in it. Copies of pending requests carry their callbacks,
// so holding one keeps what they captured alive.
std::vector<TestAsyncCache::Request> TestAsyncCache::requests() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_requests;
}

std::size_t TestAsyncCache::numRequests() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_requests.size();
}

std::shared_ptr<TestAsyncCache> TestCacheManager::addCache(std::string_view name)
{
    std::lock_guard<std::mutex>      guard(d_mutex);
    // Looking up a new name inserts a null entry that is filled at once. Adding a name again
    // returns the existing cache with its recorded requests.
    std::shared_ptr<TestAsyncCache> &cache = d_caches[std::string(name)];
    if (!cache) {
        cache = std::make_shared<TestAsyncCache>(std::string(name));
    }
    return cache;
}

std::shared_ptr<lazca::AsyncCache> TestCacheManager::getCache(std::string_view name)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    // Noted before the lookup, so unknown names, for which null is returned, are listed too, and
    // repeated ones each time.
    d_asked.emplace_back(name);
    const auto it = d_caches.find(std::string(name));
    return it == d_caches.end() ? nullptr : it->second;
}

void TestCacheManager::listCaches(const ListCallback &callback)
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        for (const auto &entry : d_caches) {
            names.push_back(entry.first);
        }
    }
    // Called before listCaches returns, on the caller's thread. The names were copied and the lock
    // released, so the callback may call getCache without blocking on the mutex.
    callback(names);
}

void TestCacheManager::forgetCompletions()
{
    std::lock_guard<std::mutex> guard(d_mutex);
    for (const auto &entry : d_caches) {
        // Takes each cache's mutex while holding the manager's. Code that needs both must keep
        // this order to avoid a deadlock.
        entry.second->forgetCompletions();
    }
}

std::vector<std::string> TestCacheManager::asked() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_asked;
}

}  // namespace gawa
