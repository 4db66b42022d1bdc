#ifndef INCLUDED_GAXA_HTTPCLIENT
#define INCLUDED_GAXA_HTTPCLIENT

// The script class "HttpClient": one asynchronous HTTP client
// (`klanet::HttpClient`) that scripts start, stop, send requests through
// with a callback, and cancel requests of by token.  Every response or
// failure reaches the script's callback on the script thread, through the
// event dispatcher given at construction, as (result, {description},
// response or undefined, context or undefined); never synchronously inside
// `send` or `cancel`.
//
// Each accepted request keeps one entry for its callback in `d_callbacks`
// (the same function sent twice has two entries); the entries are reported
// to the collector, so a callback lives while its request is in flight and
// the adapter lives.  A delivery whose entry is gone (the adapter was
// disposed meanwhile) calls nothing.  Deliveries still queued when the
// adapter is destroyed are dropped: each one carries the adapter's
// validator, which the destructor invalidates first.
//
// Conversions of the request, options and response: gaxa_httpconversionutil.h.
//
// Thread safety: the script thread runs every method and every callback;
// the response function that the client calls on its own threads touches
// no member of the adapter (it logs and dispatches).
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<gaxa::HttpClient>(a, engine,
//                   buffers, factory, pool, scheduler, sessions, dispatcher,
//                   config, a));

#include <zuki_adaptedobject.h>

#include <klanet_httpclient.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <vector>

class kuqmt_SessionPool;

namespace kemmt {
class EventScheduler;
class FixedThreadPool;
}
namespace kuwb {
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
namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class HttpClient
: public zuki::AdaptedObject<HttpClient, klanet::HttpClient> {
  public:
    // A stopped client of `config` over the shared resources given (none
    // owned; each must outlive the adapter), delivering callbacks through
    // `dispatcher` (the script thread's).  The client comes from the
    // allocator tagged "HttpClient", the callback entries from
    // "d_callbacks" and the managed dispatcher from "d_dispatcher" when
    // tagged allocation is on; otherwise from `basicAllocator` (null: the
    // default).
    HttpClient(zukp::Engine                   *engine,
               kuwb::BlobBufferFactory        *blobBufferFactory,
               zuki::ObjectFactory            *objectFactory,
               kemmt::FixedThreadPool         *threadPool,
               kemmt::EventScheduler          *eventScheduler,
               kuqmt_SessionPool              *sessionPool,
               mefp::EventDispatcher          *dispatcher,
               const klanet::HttpClientConfig &config,
               kyrma::Allocator               *basicAllocator = nullptr);

    // Invalidates the deliveries still queued, drops the callback entries
    // and the managed dispatcher, then the base deletes the client.
    ~HttpClient() override;

    // The class description: "HttpClient" with `start`, `send`,
    // `shutdown`, `stop` and `cancel`, in that order.
    static void blueprint(zukt::Blueprint *blueprint);

    // Empties `d_callbacks` (their functions are no longer kept alive),
    // then disposes as every adapted object does (deleting the client).
    void dispose() override;

    // Appends the callback of every request in flight.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
                                                                    override;

    // ---- script members

    // Reads `options` (undefined or null: none) and `request`, adds an
    // entry for `callback` and hands the request to the client.  {token}
    // (a 64-bit integer); or null with UNSPECIFIED_ERROR and the client's
    // text when it refuses ("The client is not started", "Maximum number
    // of pending HTTP requests reached"), the entry removed again.  A
    // conversion failure throws before anything is added or sent.
    kemd::Datum send(zukt::CallContext  *context,
                     const zuku::Reader &request,
                     zukp::ScriptObject *callback,
                     const zuku::Reader &options);

    // Cancels the request `token` with result 2 and `reason`; its callback
    // runs later, from the dispatcher.  UNSPECIFIED_ERROR "The request
    // could not be cancelled" when the client cannot cancel it.
    void cancel(zukt::CallContext *context,
                std::int64_t       token,
                std::string_view   reason);

    // The number of callback entries (requests in flight).
    int numCallbacks() const { return int(d_callbacks.size()); }

  private:
    // One weak handle per request, under the function's pointer: the
    // handle does not keep the function alive (the reported references
    // do), so the adapter and its callbacks can be collected together.
    typedef std::pmr::multimap<zukp::ScriptObject *,
                               kyrma::ManagedPtr<zukp::ScriptObject>>
        CallbackMap;

    // Delivers one completion to `callback` (script thread, from the
    // dispatcher); calls nothing when no entry of it is left.
    void callCallback(zukp::ScriptObject                *callback,
                      int                                result,
                      const klanet::ErrorInfo           &error,
                      const klanet::HttpResponse        &response,
                      const klanet::HttpResponseContext &context);

    zuki::ObjectFactory                          *d_objectFactory_p;
    CallbackMap                                   d_callbacks;
    std::shared_ptr<mefm::ManagedEventDispatcher> d_dispatcher;
    std::shared_ptr<moxu::AtomicValidator>        d_validator;
};

}  // namespace gaxa

#endif
