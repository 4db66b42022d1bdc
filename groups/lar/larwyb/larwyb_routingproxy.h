#ifndef INCLUDED_LARWYB_ROUTINGPROXY
#define INCLUDED_LARWYB_ROUTINGPROXY

// Joins the in-process router to a peer router at the far end of a stream
// session (the host, over the TCP link).  Inside the process it is a
// routing handler and the router manager's fallback handler: every message
// that no local handler takes is written to the session, and every message
// read from the session is handed to the router as coming from the proxy.
//
// Router commands (session id and request id both 0) are filtered in both
// directions: URL-handler registration and unregistration pass; a logon
// passes only towards the peer and only with `setForwardLogon(true)`;
// responses to commands never pass (two counters of responses due decide
// only whether an unexpected one is warned about); everything else is
// blocked with an INFO record.
//
// Thread safety: `start`, `detach` and the session's receive callback run on
// the session's thread; `handleMessage` on router threads, concurrently.
// One lock serialises every use of the session pointer, so nothing is
// written to a session after `detach` or `stop`.  The router is called
// without the lock.  The destructor waits for a receive in progress on the
// session's thread before it logs off (so it must not run inside one).
//
//   larwyb::RoutingProxy proxy(&routerManager, &buffers);
//   proxy.setForwardLogon(options.forwardLogon);
//   proxy.start(session);        // when the session is up
//   ...
//   proxy.detach();              // from the session's close callback

#include <wybip_wybhandler.h>

#include <atomic>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>

namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma { class Allocator; }
namespace moxu { class AtomicValidator; }

namespace larwyb {

class CommSession;

class RoutingProxy : public wybip::WybHandler {
  public:
    // Over `router` (the link's router manager, or any handler), detached.
    RoutingProxy(wybip::WybHandler       *router,
                 kuwb::BlobBufferFactory *factory,
                 kyrma::Allocator        *basicAllocator = nullptr);
    RoutingProxy(const RoutingProxy &) = delete;
    RoutingProxy &operator=(const RoutingProxy &) = delete;

    // Silences the session's callbacks, waits for a receive in progress,
    // then `stop`.
    ~RoutingProxy() override;

    // Before `start`: whether logons from the router reach the peer (and
    // `start` identifies this process to it); whether `start` makes the
    // proxy the router manager's fallback handler (default true); whether
    // the session appends its identity to what it receives (default false).
    void setForwardLogon(bool value) { d_forwardLogon = value; }
    void setRegisterAsLink(bool value) { d_registerAsLink = value; }
    void setAppendIdentity(bool value) { d_appendIdentity = value; }

    // Attaches `session` (not owned; it outlives the attachment), starts it
    // reading and joins the router.  0, or the session's start result.
    int start(CommSession *session);

    // The session has closed: lets go of it (without closing it), leaves
    // the router and stops being its fallback handler.
    void detach();

    // As `detach`, but closes the session first.
    void stop();

    // Router to peer: the session's write result, 0 when the filter
    // blocked the message, -1 without a session.
    int handleMessage(wybip::WybHandler *source, kuwb::Blob *message) override;
    using wybip::WybHandler::handleMessage;

    // Peer to router: the session's receive callback.
    void onWireMessage(kuwb::Blob *message);

    // The router-command filter: true lets `message` through.
    bool checkMessage(const kuwb::Blob &message, bool fromRouter);

    // The session's name once started, else empty.
    const char *name() const override;

    // Command responses still due from each side (for tests).
    int pendingToPeer() const { return d_pendingToPeer; }
    int pendingToRouter() const { return d_pendingToRouter; }

  private:
    // Clears the session pointer (closing it first with `close`); true
    // when one was attached.
    bool release(bool close);
    void leaveRouter();

    CommSession             *d_session_p = nullptr;
    wybip::WybHandler       *d_router_p;
    kuwb::BlobBufferFactory *d_factory_p;
    std::pmr::string         d_name;
    bool                     d_registerAsLink = true;
    bool                     d_forwardLogon   = false;
    bool                     d_appendIdentity = false;
    mutable std::mutex       d_lock;
    std::atomic<int>         d_pendingToPeer{0};
    std::atomic<int>         d_pendingToRouter{0};
    // Entered by every receive callback; the destructor invalidates it.
    std::shared_ptr<moxu::AtomicValidator> d_validator;
};

}  // namespace larwyb

#endif
