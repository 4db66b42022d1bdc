#ifndef INCLUDED_GAXHUD_REQUESTCONTEXT
#define INCLUDED_GAXHUD_REQUESTCONTEXT

// The script class "RequestContext": one request that reached a service
// written in script (gaxhud_scriptservice.h), which makes one of these per
// request and hands it to the script's `handleRequest`.  Through it the
// script sends partial and final responses, closes the request without a
// final response, asks whether the request has ended, reaches the script
// object of the session that carried it (`session`) and keeps its own
// correlator on the request (`correlator`).
//
// The adapter holds a share of the network's request context.  A final
// response or a close tells the listener (the service that tracks the
// context); the listener detaches itself, so it hears of the context at
// most once.  A request that the script drops without answering is closed
// when its script object is collected (without telling the listener).  The
// collection hook reports the correlator's object and the script objects of
// the cached session value.
//
// Thread safety: the script thread; the network context is shared with the
// network's threads and orders responses, closes and cancels itself.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<gaxhud::RequestContext>(
//                   allocator, engine, std::move(context), sessionFactory,
//                   listener, allocator));

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <functional>
#include <memory>

namespace hudp {
class RequestContext;
class ServerSession;
}

namespace gaxhud {

class RequestContext;

// What a request-context adapter tells the service that tracks it.
class RequestContextListener {
  public:
    virtual ~RequestContextListener();

    // The script closed `context` (each close while attached).
    virtual void contextClosed(RequestContext *context) = 0;

    // The script sent the final response of `context`.
    virtual void finalResponseSent(RequestContext *context) = 0;
};

class RequestContext : public zuki::AdaptedObject<RequestContext, RequestContext> {
  public:
    // (native server session) -> its script value; undefined when it is
    // not known.
    typedef std::function<kemd::Datum(hudp::ServerSession *)> SessionFactory;

    // A context of `engine` over `context` (taken over), finding session
    // objects through `sessionFactory` and telling `listener` (may be
    // null); memory from `basicAllocator` (null: the default).
    RequestContext(zukp::Engine                           *engine,
                   kyrma::ManagedPtr<hudp::RequestContext> context,
                   const SessionFactory                   &sessionFactory,
                   RequestContextListener                 *listener,
                   kyrma::Allocator *basicAllocator = nullptr);

    ~RequestContext() override;

    // "RequestContext": sendResponse, close, isCanceled, session, then the
    // read-write property correlator.
    static void blueprint(zukt::Blueprint *blueprint);

    // The correlator's object and the cached session's script objects.
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    // Closes a request neither answered nor ended, without telling the
    // listener, forgets the cached session, then disposes.
    void scriptObjectCollected() override;

    const std::shared_ptr<hudp::RequestContext> &context() const
    {
        return d_context;
    }
    RequestContextListener *listener() const { return d_listener_p; }
    void setListener(RequestContextListener *listener)
    {
        d_listener_p = listener;
    }
    bool isFinished() const { return d_finished; }

    // ---- script members
    void        sendResponse(zukt::CallContext  *context,
                             const zuku::Reader &message,
                             bool                isFinal);
    void        close(zukt::CallContext *context, const zuku::Reader &message);
    bool        isCanceled(zukt::CallContext *context);
    kemd::Datum session(zukt::CallContext *context);
    kemd::Datum correlator(zukt::CallContext *context);
    void        setCorrelator(zukt::CallContext *context,
                              const kemd::Datum &value);

  private:
    std::shared_ptr<hudp::RequestContext> d_context;
    bool                                  d_finished;
    RequestContextListener               *d_listener_p;
    kemd::Datum                           d_session;  // nil until cached
    SessionFactory                        d_sessionFactory;
};

}  // namespace gaxhud

#endif
