#ifndef INCLUDED_GAXA_CACHEADAPTER
#define INCLUDED_GAXA_CACHEADAPTER

// The script class "CacheAdapter": asynchronous access for scripts to the
// application's item cache (`gaxp::Cache`), published per application as
// "persistentCache".  Members, in blueprint order:
//   createItem(key, blob, options, callback)  callback(true | false)
//   getItem(key, options, callback)           callback(a new Blob | undefined)
//   queryItems(query, options, callback)      callback([keys...])
//   destroyItem(key, options, callback)       callback(undefined | message)
//   dispose()
//   disposed (read-only)
// Options: an object (or map) whose "useUserCache" and "overwrite" are
// booleans and "expiration" an integer, each optional (defaults true,
// false and 0); other keys are ignored; a value of another kind fails the
// call with the conversion error naming it.  Checks, in order, after the
// arguments are converted: a disposed adapter fails with code 2; a
// callback that is not a function with code 5 ("Type Error: expected
// 'function', ..." from its argument path); a request the cache refuses
// with code 1 "Failed to create item." / "Failed to get item." / "Failed
// to query items." / "Failed to destroy item.".  Failed calls keep
// nothing.
//
// createItem writes the blob as it is when the request is made (its
// buffers are shared, not copied) into the stream the cache gives, then
// flushes it: true when every byte was written and flushed, false when
// the cache gave no stream or the stream failed.  getItem reads the whole
// stream into a new Blob (undefined when the cache gave no stream).
//
// Answers arrive on the cache's threads; each passes a validator (held
// while it runs) and travels to the script thread through the adapter's
// managed event dispatcher, where its callback runs with that one
// argument and no receiver (an exception it throws is logged).  Pending
// callbacks are kept alive (`getReferences`), one entry per request.
// dispose detaches the dispatcher (answers still to come, queued ones
// included, are dropped; a createItem answer still writes its item),
// drops the pending callbacks and lends the cache no longer; destruction
// also invalidates the validator, waiting for answers that are running.
// The cache is never owned.  The adapter enters no disposables registry.
//
// Thread safety: the script thread, but for the cache's completions.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o = gaxa::CacheAdapter::create(
//                     engine, allocator, &cache, &dispatcher, &blobFactory);
//   // script: persistentCache.getItem('k', {}, function (blob) { ... });

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <iosfwd>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gaxp {
class Cache;
}
namespace gaxt {
struct CacheOptions;
}
namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}
namespace moxu {
class AtomicValidator;
}

namespace gaxa {

class Blob;

class CacheAdapter : public zuki::AdaptedObject<CacheAdapter, gaxp::Cache> {
  public:
    // An adapter lending `cache`, answering through `dispatcher` and
    // reading items into buffers of `blobBufferFactory` (all outlive the
    // adapter); memory from `basicAllocator` (null: the default).
    CacheAdapter(zukp::Engine            *engine,
                 gaxp::Cache             *cache,
                 mefp::EventDispatcher   *dispatcher,
                 kuwb::BlobBufferFactory *blobBufferFactory,
                 kyrma::Allocator        *basicAllocator = nullptr);

    // Invalidates the validator (waiting for running answers), then
    // disposes.
    ~CacheAdapter() override;

    // A new "CacheAdapter" script object; an engine that cannot wrap it
    // ends the process (`zuki::FactoryUtil::create`).
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                  zukp::Engine            *engine,
                                  kyrma::Allocator        *allocator,
                                  gaxp::Cache             *cache,
                                  mefp::EventDispatcher   *dispatcher,
                                  kuwb::BlobBufferFactory *blobBufferFactory);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script members
    void createItem(zukt::CallContext  *context,
                    std::string_view    key,
                    Blob               *contents,
                    const zuku::Reader &options,
                    const zuku::Reader &callback);
    void getItem(zukt::CallContext  *context,
                 std::string_view    key,
                 const zuku::Reader &options,
                 const zuku::Reader &callback);
    void queryItems(zukt::CallContext  *context,
                    std::string_view    query,
                    const zuku::Reader &options,
                    const zuku::Reader &callback);
    void destroyItem(zukt::CallContext  *context,
                     std::string_view    key,
                     const zuku::Reader &options,
                     const zuku::Reader &callback);
    bool disposed() const { return d_disposed; }

    void dispose() override;
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    // ---- the answers' steps (any thread)

    // Writes every byte of `contents` into `*stream`, then flushes it;
    // whether the stream took them all (false for an empty pointer).
    static bool writeItemContents(const std::shared_ptr<std::ostream> &stream,
                                  const kuwb::Blob                    &contents);

    // Reads all of `*stream` into `*contents`; false for an empty pointer.
    static bool readItemContents(kuwb::Blob                          *contents,
                                 const std::shared_ptr<std::istream> &stream);

    // ---- native access

    // The number of requests whose callback is still to run.
    int numPending() const { return int(d_callbacks.size()); }

  private:
    // The checks of every request; the callback's object, or null with the
    // error stored in `context` (options read into `*options`).
    zukp::ScriptObject *startRequest(zukt::CallContext  *context,
                                     gaxt::CacheOptions *options,
                                     const zuku::Reader &optionsValue,
                                     const zuku::Reader &callback);

    // Keeps `callback` pending when the cache accepted (`rc` 0), else
    // stores `refusal` in `context`.
    void finishRequest(zukt::CallContext  *context,
                       int                 rc,
                       zukp::ScriptObject *callback,
                       const char         *refusal);

    // The frame of every request: the checks, then `issue(options,
    // callback, reply)` asks the cache and gives its status, where
    // `reply(work)` (any thread) answers as `answer` does.
    template <class ISSUE>
    void request(zukt::CallContext  *context,
                 const zuku::Reader &optionsValue,
                 const zuku::Reader &callback,
                 const char         *refusal,
                 ISSUE             &&issue);

    // Inside the validator: `work()` works the answer out and gives the
    // delivery, which goes to the script thread; nothing when the adapter
    // is gone.
    template <class WORK>
    static void answer(
               const std::shared_ptr<moxu::AtomicValidator>        &validator,
               const std::shared_ptr<mefm::ManagedEventDispatcher> &dispatcher,
               WORK                                                &&work);

    // Calls `callback` with `argument` on the script thread and drops one
    // of its entries.
    void deliver(zukp::ScriptObject *callback, const kemd::Datum &argument);

    void deliverItem(zukp::ScriptObject                *callback,
                     const std::shared_ptr<kuwb::Blob> &contents);
    void deliverKeys(zukp::ScriptObject             *callback,
                     const std::vector<std::string> &keys);
    void deliverDestroyed(zukp::ScriptObject *callback,
                          bool                success,
                          const std::string  &message);

    std::pmr::multiset<zukp::ScriptObject *>      d_callbacks;
    std::shared_ptr<mefm::ManagedEventDispatcher> d_dispatcher;
    bool                                          d_disposed;
    kuwb::BlobBufferFactory                      *d_blobBufferFactory_p;
    std::shared_ptr<moxu::AtomicValidator>        d_validator;
};

}  // namespace gaxa

#endif
