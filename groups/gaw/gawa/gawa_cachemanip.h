#ifndef INCLUDED_GAWA_CACHEMANIP
#define INCLUDED_GAWA_CACHEMANIP

// The script class "CacheManip": lists the items of a host cache, removes
// one item or all of them.  Each method returns the cache's answer (0 when
// the request went out, -1 when there is no cache of the name, else the
// cache's refusal) at once; the outcome reaches the script callback later
// on the script thread:
// - `listItems(callback, options)`: an array of {"key", "expiration"
//   (a Datetime), "filesize"} maps in the host's order;
// - `removeItem(key, callback, options)`, `removeAllItems(callback,
//   options)`: {"error": false} or {"error": true, "msg": host text}; a
//   callback that is not a script object means nothing is reported.
// Options: "cache" names the cache ("hv2." put in front unless already
// there; default "hv2.terminal"), "key" goes with the listing and the
// removal of all items.
//
// Each pending callback is reported to the collector until its step has
// run; a request that is not sent (no cache, refused) keeps nothing.  The
// host's completions touch only the shared managed dispatcher, never the
// adapter: dispose and destruction detach it so nothing reaches the script
// afterwards.
//
// Thread safety: script thread, except the completions (any thread).
//
//   auto object = gawa::CacheManip::create(engine, allocator, manager,
//                                          &dispatcher, blobFactory);

#include <zuki_adaptedobject.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace kemt {
class Datetime;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace lazca {
class CacheManager;
struct CacheItemMetadata;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}
namespace zuku {
class Reader;
}
namespace zukt {
class Blueprint;
}

namespace gawa {

class CacheManip : public zuki::AdaptedObject<CacheManip, CacheManip> {
  public:
    typedef std::vector<lazca::CacheItemMetadata> Items;

    // Reaches the caches of `cacheManager` and the script thread through
    // `eventDispatcher` (neither owned, both outlive the adapter).  The
    // blob buffer factory is not used.
    CacheManip(zukp::Engine             *engine,
               lazca::CacheManager      *cacheManager,
               mefp::EventDispatcher    *eventDispatcher,
               kuwb::BlobBufferFactory  *blobBufferFactory,
               kyrma::Allocator         *allocator = nullptr);

    ~CacheManip() override;

    static kyrma::ManagedPtr<zukp::ScriptObject> create(zukp::Engine            *engine,
                                                        kyrma::Allocator        *allocator,
                                                        lazca::CacheManager     *cacheManager,
                                                        mefp::EventDispatcher   *eventDispatcher,
                                                        kuwb::BlobBufferFactory *blobBufferFactory);

    // The cache an options value names (see the class comment).
    static std::string resolveCacheName(const zuku::Reader &options);

    // 1970-01-01 00:00 plus `milliseconds`, held within the years
    // 0001..9999 (a host value outside them is logged and clamped).
    static kemt::Datetime expirationTime(std::int64_t milliseconds);

    // ---- script members
    int listItems(kemd::ManagedDatum *result, zukp::ScriptObject *callback, const zuku::Reader &options);
    int removeItem(kemd::ManagedDatum *result,
                   std::string_view    key,
                   const zuku::Reader &callback,
                   const zuku::Reader &options);
    int removeAllItems(kemd::ManagedDatum *result, const zuku::Reader &callback, const zuku::Reader &options);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- zukp::GarbageCollectable and zukp::Disposable
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *refs) override;
    void dispose() override;

    // The number of callbacks reported to the collector.
    std::size_t numPending() const { return d_loadRequests.size(); }

  private:
    // Sends a removal (all items when `all`) with the callback value.
    int remove(bool all, std::string_view key, const zuku::Reader &callback, const zuku::Reader &options);

    // Forgets one entry of `callback` (none: nothing).
    void release(zukp::ScriptObject *callback);

    void deliverItems(const Items &items, zukp::ScriptObject *callback);
    void deliverRemoval(bool success, const std::string &message, zukp::ScriptObject *callback);

    lazca::CacheManager                           *d_cacheManager_p;
    std::shared_ptr<mefm::ManagedEventDispatcher>  d_dispatcher;
    std::pmr::multiset<zukp::ScriptObject *>       d_loadRequests;
};

}  // namespace gawa

#endif
