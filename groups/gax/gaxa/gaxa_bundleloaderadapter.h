#ifndef INCLUDED_GAXA_BUNDLELOADERADAPTER
#define INCLUDED_GAXA_BUNDLELOADERADAPTER

// The script class "BundleLoaderAdapter": asynchronous bundle loads of one
// `hlzp::BundleLoader` for scripts.  "loadBundle"(name, version, callback)
// starts a load; when the loader finishes (on whatever thread, possibly
// inside its `loadBundle`), the completion travels through a managed
// event dispatcher to the script thread and the callback runs once with
// (status, a "BundleAdapter" object or null, the descriptor map {"name",
// "version", "origin", "uri", "display"}, the error text).
// "cancelRequest"(callback) withdraws the request of that function: the
// loader's request is cancelled and the callback never runs, even when its
// completion is already queued.
//
// A request is known to scripts by its function alone: a function with a
// request outstanding is refused ("Cannot reuse existing callback") until
// the request completes or is cancelled; the request is finished before
// its callback runs, so the callback may ask again with itself.  Requests
// are entered (catalog entry and map entry) before the loader is called,
// so a loader that completes inside the call is handled as a later one.
// A request the loader refuses ("Failed to request bundle", logged at
// ERROR) is withdrawn at once, so the function may retry immediately.  A
// loader that answered inside the call gave no request id: such a request
// is never handed to the loader's `cancelRequest`.
//
// dispose cancels every outstanding request at the loader, empties the
// tables, detaches the dispatcher (queued completions are dropped), marks
// the adapter disposed, leaves the registry and releases the loader.  Log
// category "GAXA.BUNDLELOADERADAPTER".
//
// Thread safety: the script thread; the loader's completions may come from
// any thread and only dispatch.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o =
//       gaxa::BundleLoaderAdapter::create(engine, allocator,
//                                         std::move(loader), &dispatcher,
//                                         &objectFactory, &registry);
//   // script: o.loadBundle('app', '1.0', function (s, b, d, e) { ... });

#include <zuki_adaptedobject.h>

#include <kemcc_objectcatalog.h>
#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace hlzp {
class Bundle;
class BundleLoader;
}
namespace hlzt {
class BundleDescriptor;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class BundleLoaderAdapter
: public zuki::AdaptedObject<BundleLoaderAdapter, hlzp::BundleLoader> {
  public:
    // An adapter owning `*loader` (moved from), completing through
    // `dispatcher` and making bundle objects with `objectFactory` (both
    // outlive the adapter), added to `registry` (null: none); memory from
    // `basicAllocator` (null: the default).
    BundleLoaderAdapter(zukp::Engine                          *engine,
                        kyrma::ManagedPtr<hlzp::BundleLoader> *loader,
                        mefp::EventDispatcher                 *dispatcher,
                        zuki::ObjectFactory                   *objectFactory,
                        zukp::DisposablesRegistry             *registry,
                        kyrma::Allocator *basicAllocator = nullptr);

    ~BundleLoaderAdapter() override;

    // A new "BundleLoaderAdapter" script object over `loader`; the process
    // ends when the engine cannot wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                           zukp::Engine                         *engine,
                           kyrma::Allocator                     *allocator,
                           kyrma::ManagedPtr<hlzp::BundleLoader> loader,
                           mefp::EventDispatcher                *dispatcher,
                           zuki::ObjectFactory                  *objectFactory,
                           zukp::DisposablesRegistry            *registry);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script members
    void loadBundle(zukt::CallContext  *context,
                    std::string_view    name,
                    std::string_view    version,
                    zukp::ScriptObject *callback);
    void cancelRequest(zukp::ScriptObject *callback);

    void dispose() override;
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    // The number of outstanding requests.
    int numRequests() const { return int(d_requestIds.size()); }

  private:
    struct Request {
        int                 d_loaderRequestId;  // 0: the loader gave none
        zukp::ScriptObject *d_callback;
    };

    typedef std::shared_ptr<kyrma::ManagedPtr<hlzp::Bundle>> SharedBundle;

    // The completion of request `requestId` on the script thread.
    void complete(int                           requestId,
                  int                           status,
                  const std::string            &message,
                  const SharedBundle           &bundle,
                  const hlzt::BundleDescriptor &descriptor);

    std::shared_ptr<mefm::ManagedEventDispatcher> d_eventDispatcher;
    zuki::ObjectFactory                          *d_objectFactory_p;
    std::pmr::map<zukp::ScriptObject *, int>      d_requestIds;
    kemcc::ObjectCatalog<Request>                 d_requests;
};

}  // namespace gaxa

#endif
