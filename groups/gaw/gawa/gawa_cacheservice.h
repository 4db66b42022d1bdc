#ifndef INCLUDED_GAWA_CACHESERVICE
#define INCLUDED_GAWA_CACHESERVICE

// The script class "CacheService": keeps script blobs as items of the
// host's caches and reads them back.
// - `load(key, callback, options)`: the callback later receives a new blob
//   holding the item, or undefined when it cannot be read;
// - `store(key, blob, callback, options)` or `store(key, blob, options)`:
//   the callback (only when the third argument is a function) later
//   receives undefined once the bytes are written, or "Failed to load from
//   cache" when the item could not be created or written.
// Both return the cache's answer at once (0: sent; -1: no such cache).
// Options: "cacheId" (a string, even empty) names the cache, else
// "isUserCache" true selects "hv2.user", else "hv2.terminal"; options that
// are not an object (none included) select the cache named "" -- kept so,
// since loads and stores agree and items stored that way stay readable.
// "overwrite" (bool, default true) and "expiration" (integral number)
// shape a store.
//
// A store copies no bytes at the call: the blob's buffers are shared and
// written into the item on the host link's thread.  Completions enter a
// validator that disposal (or destruction) invalidates, and reach the
// script thread only through a managed dispatcher that disposal detaches:
// nothing touches a disposed adapter.  Each pending callback is reported
// to the collector until its step has run; requests not sent keep none.
//
// Thread safety: script thread, except the completions (any thread).
//
//   auto object = gawa::CacheService::create(engine, allocator, manager,
//                                            &dispatcher, &objectFactory);

#include <zuki_adaptedobject.h>

#include <istream>
#include <memory>
#include <memory_resource>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

namespace gaxa {
class Blob;
}
namespace kemd {
class ManagedDatum;
}
namespace kuwb {
class Blob;
}
namespace kyrma {
class Allocator;
}
namespace lazca {
class CacheManager;
struct CacheItemOptions;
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
namespace zuki {
class ObjectFactory;
}
namespace zuku {
class Reader;
}
namespace zukt {
class Blueprint;
}

namespace gawa {

class CacheService : public zuki::AdaptedObject<CacheService, CacheService> {
  public:
    // Reaches the caches of `cacheManager` and the script thread through
    // `eventDispatcher`; loaded blobs come from `objectFactory`'s blob
    // creator.  None is owned; all outlive the adapter.
    CacheService(zukp::Engine              *engine,
                 lazca::CacheManager       *cacheManager,
                 mefp::EventDispatcher     *eventDispatcher,
                 const zuki::ObjectFactory *objectFactory,
                 kyrma::Allocator          *allocator = nullptr);

    ~CacheService() override;

    static kyrma::ManagedPtr<zukp::ScriptObject> create(zukp::Engine              *engine,
                                                        kyrma::Allocator          *allocator,
                                                        lazca::CacheManager       *cacheManager,
                                                        mefp::EventDispatcher     *eventDispatcher,
                                                        const zuki::ObjectFactory *objectFactory);

    // The cache an options value names (see the class comment).
    static std::string resolveCacheId(const zuku::Reader &options);

    // The item options of a store: overwrite true unless the options say
    // otherwise; an expiration only from an integral number.
    static void readItemOptions(lazca::CacheItemOptions *result, const zuku::Reader &options);

    // ---- script members
    int load(kemd::ManagedDatum *result,
             std::string_view    key,
             zukp::ScriptObject *callback,
             const zuku::Reader &options);
    int store(kemd::ManagedDatum *result,
              std::string_view    key,
              gaxa::Blob         *blob,
              const zuku::Reader &third,
              const zuku::Reader &fourth);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- zukp::GarbageCollectable and zukp::Disposable
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *refs) override;
    void dispose() override;

    // The number of callbacks reported to the collector.
    std::size_t numPending() const { return d_callbacks.size(); }

  private:
    // Detaches the dispatcher and invalidates the validator, once.
    void detach();

    // Forgets one entry of `callback` (none: nothing).
    void release(zukp::ScriptObject *callback);

    void deliverLoad(zukp::ScriptObject *callback, const std::shared_ptr<std::istream> &stream);
    void deliverStore(zukp::ScriptObject *callback, bool success);

    lazca::CacheManager                           *d_cacheManager_p;
    std::shared_ptr<mefm::ManagedEventDispatcher>  d_dispatcher;
    std::pmr::multiset<zukp::ScriptObject *>       d_callbacks;
    std::shared_ptr<moxu::AtomicValidator>         d_validator;
    const zuki::ObjectFactory                     *d_objectFactory_p;
    kyrma::Allocator                              *d_blobAllocator_p;
    bool                                           d_detached;
};

}  // namespace gawa

#endif
