#ifndef INCLUDED_GAXHUD_SCRIPTSERVICE
#define INCLUDED_GAXHUD_SCRIPTSERVICE

// A network service written in script.  The network interface calls the
// four operations of `hudp::Service` on its own threads; each is carried to
// the script thread through the service's managed dispatcher, where the
// matching method of the script's implementation object runs: openSession
// (url, ServerSession), handleRequest (RequestContext, url, message record
// or null), sessionClosed (ServerSession), requestCanceled
// (RequestContext).  The methods are looked up by name at every call and
// their results are not used.
//
// The network learns at once (0) that a session or request is taken; a
// disposed service refuses both (-1).  Only URLs under a registered domain
// (`addUrl`, keyed by `serviceKey`) reach the script.  A session or request
// that was taken but never reaches the script (a URL not registered, a
// handler that cannot be read, an adapter not made, the request timer not
// set, the service disposed meanwhile, a call dropped by the detached
// dispatcher) is closed on the network side, so its client is not left
// waiting.  With `timeRequests` every request carries a stopwatch started at
// receipt, which the script finds as `correlator.requestTimer` of its
// request context.
//
// Tracking: server-session adapters from openSession until the network or
// the script closes the session (their script objects are reported through
// `collectReferences`); request-context adapters from handleRequest until
// the request is canceled, answered, closed or its script object collected
// (held weakly).  `dispose` detaches the dispatcher, closes every tracked
// request and session, drops the implementation and releases the weak
// handles.  Log category "GAXHUD.SCRIPTSERVICE".
//
// Thread safety: the four `hudp::Service` operations from any thread (they
// test an atomic disposed flag and dispatch); everything else on the script
// thread.
//
//   auto service = kyrma::ManagedPtrUtil::make<gaxhud::ScriptService>(
//       allocator, engine, implementation, dispatcher, factory, false,
//       allocator);
//   service->addUrl("local://echo");

#include <gaxhud_requestcontext.h>
#include <gaxhud_serversession.h>

#include <hudp_service.h>

#include <mefm_managedeventdispatcher.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace hudp {
class RequestContext;
class ServerSession;
}
namespace hudt {
class Message;
}
namespace kyrma {
class Allocator;
}
namespace mefp {
class EventDispatcher;
}
namespace zuki {
class ObjectFactory;
}
namespace zukp {
class Engine;
class ScriptObject;
}

namespace gaxhud {

class ScriptService : public hudp::Service,
                      public RequestContextListener,
                      public ServerSessionListener {
  public:
    // A live service of `engine` calling `implementation` (a script
    // object; not kept alive here, see `collectReferences`), running its
    // script work through `dispatcher` (the script thread's; not owned),
    // making request timers and Blobs with `objectFactory`; memory from
    // `basicAllocator` (null: the default).
    ScriptService(zukp::Engine          *engine,
                  zukp::ScriptObject    *implementation,
                  mefp::EventDispatcher *dispatcher,
                  zuki::ObjectFactory   *objectFactory,
                  bool                   timeRequests,
                  kyrma::Allocator      *basicAllocator = nullptr);

    ScriptService(const ScriptService &)            = delete;
    ScriptService &operator=(const ScriptService &) = delete;

    // Detaches the dispatcher; does not dispose.
    ~ScriptService() override;

    // The service key of `url`, always a prefix of it: up to (not
    // including) the first "/" after the authority of a "scheme://"
    // form ("local://abc/def/g" -> "local://abc"); the whole URL when it
    // has no "//" after its first "/", or nothing after it.
    static std::string_view serviceKey(std::string_view url);

    // ---- hudp::Service (any thread)
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext> context) override;
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession> session) override;
    int  openSession(std::string_view                       url,
                     kyrma::ManagedPtr<hudp::ServerSession> session) override;
    int  handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                       std::string_view                        url,
                       const hudt::Message &message) override;

    // ---- script thread
    // Adds or removes the service key of `domain`.
    void addUrl(std::string_view domain);
    void removeUrl(std::string_view domain);

    // The implementation (while live), then every tracked session's script
    // object in map order.
    void collectReferences(std::pmr::vector<zukp::ScriptObject *> *references);

    // Idempotent; see above.
    void dispose();

    bool isDisposed() const { return d_disposed.load(); }

    // The script object of the tracked adapter of `session`, or undefined.
    kemd::Datum sessionObject(hudp::ServerSession *session) const;

    // The weak handle's callback: forgets the context whose script object
    // `object` was collected.
    void contextCollected(zukp::ScriptObject *object);

    // ---- RequestContextListener, ServerSessionListener
    void contextClosed(RequestContext *context) override;
    void finalResponseSent(RequestContext *context) override;
    void serverSessionClosed(ServerSession *session) override;

    int  numContexts() const { return static_cast<int>(d_contexts.size()); }
    int  numSessions() const { return static_cast<int>(d_sessions.size()); }
    bool timeRequests() const { return d_timeRequests; }

  private:
    struct Pending;  // a session or request on its way to the script
    struct WeakEntry {
        kyrma::ManagedPtr<zukp::ScriptObject> d_handle;
        hudp::RequestContext                 *d_context_p;
    };
    typedef std::pmr::map<hudp::RequestContext *, RequestContext *> ContextMap;
    typedef std::pmr::map<zukp::ScriptObject *, WeakEntry>          WeakMap;
    typedef std::pmr::map<hudp::ServerSession *, ServerSession *>   SessionMap;
    typedef std::pmr::set<std::pmr::string, std::less<>>            UrlSet;

    // ---- script-thread halves
    void openSessionImpl(const std::shared_ptr<Pending> &pending);
    void handleRequestImpl(const std::shared_ptr<Pending> &pending);
    void sessionClosedImpl(const std::shared_ptr<hudp::ServerSession> &session);
    void requestCanceledImpl(
                       const std::shared_ptr<hudp::RequestContext> &context);

    // Whether `url` falls under a registered domain; logs the drop when not.
    bool isRegistered(std::string_view url, const char *what) const;

    // The implementation's method `name`, or null after the ERROR record.
    zukp::ScriptObject *lookUp(zukt::CallContext *context,
                               std::string_view   name) const;

    // Calls `method` on the implementation; logs a failure.
    void call(zukp::ScriptObject *method,
              const kemd::Datum  *arguments,
              int                 numArguments);

    // Forgets the context of `adapter` and detaches it.
    void forgetContext(RequestContext *adapter);

    kyrma::Allocator                      *d_allocator_p;
    ContextMap                             d_contexts;
    WeakMap                                d_contextWeakRefs;
    mefm::ManagedEventDispatcher           d_dispatcher;
    zukp::Engine                          *d_engine_p;
    zuki::ObjectFactory                   *d_objectFactory_p;
    bool                                   d_timeRequests;
    kyrma::ManagedPtr<zukp::ScriptObject>  d_implementation;
    std::atomic<bool>                      d_disposed;
    SessionMap                             d_sessions;
    UrlSet                                 d_urls;
    // What request contexts reach `sessionObject` through: cleared by
    // dispose, as a context may outlive its service.
    std::shared_ptr<ScriptService *>       d_self;
};

}  // namespace gaxhud

#endif
