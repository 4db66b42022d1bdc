#ifndef INCLUDED_WYBHUD_USERMESSAGECONTEXT
#define INCLUDED_WYBHUD_USERMESSAGECONTEXT

// What a service answers through: one context per server session (kind
// session) and one per received request (kind request), made by the service
// handler.  As a request context it sends responses and closes the request;
// as a server session it sends session messages and closes the session; as
// a client session it sends requests of its own to the client on the same
// session.  Every message goes straight to the router with the handler's
// command mediator as the sender.
//
// A context is open until it closes, once: by a final response, `close`,
// or the handler's `closeContext`.  The close callback (the handler's
// bookkeeping) runs exactly once, on the first of these, under the
// context's lock.  Afterwards every operation does nothing.
//
// Thread safety: any thread; each context serialises its callers with its
// own lock, held while sending.  Lock order: the context's lock, then the
// handler's (taken by the close callback).
//
//   context->sendResponse(reply, true);   // final: the request ends
//   session->sendMessage(notice);         // the client sees SESSION_MESSAGE

#include <hudp_clientsession.h>
#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudt_correlator.h>

#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace wybip {
class WybHandler;
}

namespace wybhud {

class UserMessageContext : public hudp::ClientSession,
                           public hudp::RequestContext,
                           public hudp::ServerSession {
  public:
    enum Kind { e_REQUEST = 1, e_SESSION = 2 };

    typedef std::function<void()> CloseCallback;

    // A context of `kind` for (sessionId, requestId) of `url`, sending to
    // `router` as `sender` (neither owned); `parent` is the session of a
    // request on a session (else empty).
    UserMessageContext(int                                  kind,
                       std::uint32_t                        sessionId,
                       std::uint32_t                        requestId,
                       std::string_view                     url,
                       wybip::WybHandler                   *router,
                       wybip::WybHandler                   *sender,
                       kuwb::BlobBufferFactory             *factory,
                       std::shared_ptr<UserMessageContext>  parent,
                       CloseCallback                        closeCallback,
                       kyrma::Allocator                    *allocator = nullptr);
    UserMessageContext(const UserMessageContext &)            = delete;
    UserMessageContext &operator=(const UserMessageContext &) = delete;
    ~UserMessageContext() override;

    // hudp::RequestContext and hudp::ServerSession
    void setCorrelator(const hudt::Correlator &correlator) override;
    hudt::Correlator correlator() override;

    // Sends a RESPONSE (FINAL when `isFinal`, which closes the context).  A
    // session context sends with request id 0: a session message.
    void sendResponse(const hudt::Message &message, bool isFinal) override;

    // Closes, telling the client with a CANCEL_RESPONSE carrying `message`:
    // REQUEST_CANCELLED for a request, SESSION_CLOSED (request id 0) for a
    // session.
    void close(const hudt::Message &message) override;
    void close() override;

    bool isCanceled() override;
    std::shared_ptr<hudp::ServerSession> serverSession() override;

    // hudp::ServerSession
    void sendMessage(const hudt::Message &message) override;
    bool isClosed() override;

    // hudp::ClientSession: requests to the client on this session.
    // `sendRequest` returns the router's result, or -1 when the context is
    // closed or the correlator is in use (the request is dropped).
    int  sendRequest(const hudt::Request &request) override;
    void cancelRequest(const hudt::Correlator &correlator) override;
    const hudt::Correlator &correlator() const override;

    // Closes without a message to the client (the handler's side).
    void closeContext();

    // A managed pointer to `self`'s context as OBJECT (one of its
    // interfaces) that keeps the context alive until it is released, as
    // `kyrma::ManagedPtrUtil::share` would.  The first share of a context
    // held at a time keeps its reference inside the context and takes no
    // memory; any other takes its holder from `spill`.  Null for a null
    // `self`.
    template <class OBJECT>
    static kyrma::ManagedPtr<OBJECT> share(const std::shared_ptr<UserMessageContext> &self,
                                           kyrma::Allocator                          *spill);

    // The same, handing `self`'s reference over to the share (`self` is
    // left empty): a caller that needs the context no longer keeps it alive
    // with a reference of its own, and the count is not touched.
    template <class OBJECT>
    static kyrma::ManagedPtr<OBJECT> share(std::shared_ptr<UserMessageContext> &&self,
                                           kyrma::Allocator                     *spill);

    // The first share of a context just made, handing `self`'s reference
    // over as above.  The slot inside is known to be free and no other
    // thread can be sharing the context yet (its other holders only close
    // it or read it), so the slot is taken without a locked exchange.
    template <class OBJECT>
    static kyrma::ManagedPtr<OBJECT> shareFirst(std::shared_ptr<UserMessageContext> &&self);

    int                kind() const { return d_kind; }
    std::uint32_t      sessionId() const { return d_sessionId; }
    std::uint32_t      requestId() const { return d_requestId; }
    std::string_view   url() const { return d_url; }

  private:
    // Drops the reference of the share kept inside `context`.
    static void releaseShare(void *object, void *context);
    // `share` of `self`, copied or moved as it is passed.
    template <class OBJECT, class SELF>
    static kyrma::ManagedPtr<OBJECT> shareFrom(SELF &&self, kyrma::Allocator *spill);
    // Keeps `self` (copied or moved) in `context`'s own slot, which the
    // caller has taken, and returns the share that slot backs.
    template <class OBJECT, class SELF>
    static kyrma::ManagedPtr<OBJECT> holdShare(UserMessageContext *context, SELF &&self);

    void markClosed();   // under the lock
    void send(kuwb::Blob *message);

    int                                        d_kind;
    CloseCallback                              d_closeCallback;
    kuwb::BlobBufferFactory                   *d_factory_p;
    const std::uint32_t                        d_sessionId;
    const std::uint32_t                        d_requestId;
    wybip::WybHandler                         *d_router_p;
    wybip::WybHandler                         *d_sender_p;
    std::atomic<bool>                          d_closed{false};
    hudt::Correlator                           d_correlator;
    std::shared_ptr<UserMessageContext>        d_parent;
    std::map<std::uint32_t, hudt::Correlator>  d_requestsById;
    std::map<hudt::Correlator, std::uint32_t>  d_requestsByCorrelator;
    std::atomic<std::uint32_t>                 d_nextRequestId{1};
    // A URL that fits is kept inside the context, so that a request makes
    // no heap block for it; a longer one goes to `d_longUrl`.
    static constexpr std::size_t k_INLINE_URL = 48;

    char                                       d_inlineUrl[k_INLINE_URL];
    std::string                                d_longUrl;
    std::string_view                           d_url;
    mutable kyrmt::Mutex                       d_lock;
    kyrma::Allocator                          *d_allocator_p;
    // The reference of the share kept inside, set while `d_shareTaken`.  A
    // request context is usually shared once, with its service, and its
    // holder was a second block a request, taken on one thread and often
    // freed on another.
    std::shared_ptr<UserMessageContext>        d_share;
    std::atomic<bool>                          d_shareTaken{false};
};

template <class OBJECT, class SELF>
kyrma::ManagedPtr<OBJECT> UserMessageContext::shareFrom(SELF &&self, kyrma::Allocator *spill)
{
    if (!self) {
        return kyrma::ManagedPtr<OBJECT>();
    }
    UserMessageContext *context = self.get();
    if (context->d_shareTaken.exchange(true, std::memory_order_acquire)) {
        return kyrma::ManagedPtrUtil::share<OBJECT>(std::forward<SELF>(self), spill);
    }
    return holdShare<OBJECT>(context, std::forward<SELF>(self));
}

template <class OBJECT, class SELF>
kyrma::ManagedPtr<OBJECT> UserMessageContext::holdShare(UserMessageContext *context, SELF &&self)
{
    context->d_share = std::forward<SELF>(self);
    return kyrma::ManagedPtr<OBJECT>(static_cast<OBJECT *>(context), context, &releaseShare);
}

template <class OBJECT>
kyrma::ManagedPtr<OBJECT> UserMessageContext::share(const std::shared_ptr<UserMessageContext> &self,
                                                    kyrma::Allocator *spill)
{
    return shareFrom<OBJECT>(self, spill);
}

template <class OBJECT>
kyrma::ManagedPtr<OBJECT> UserMessageContext::share(std::shared_ptr<UserMessageContext> &&self,
                                                    kyrma::Allocator                     *spill)
{
    return shareFrom<OBJECT>(std::move(self), spill);
}

template <class OBJECT>
kyrma::ManagedPtr<OBJECT> UserMessageContext::shareFirst(std::shared_ptr<UserMessageContext> &&self)
{
    if (!self) {
        return kyrma::ManagedPtr<OBJECT>();
    }
    UserMessageContext *context = self.get();
    context->d_shareTaken.store(true, std::memory_order_relaxed);
    return holdShare<OBJECT>(context, std::move(self));
}

}  // namespace wybhud

#endif
