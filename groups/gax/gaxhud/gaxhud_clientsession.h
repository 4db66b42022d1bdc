#ifndef INCLUDED_GAXHUD_CLIENTSESSION
#define INCLUDED_GAXHUD_CLIENTSESSION

// The script class "ClientSession": one client session of the network
// interface that a script opened through its "Requester"
// (gaxhud_requester.h), which creates every one.  Scripts send requests on
// it, cancel them by correlator, close it and read its own correlator
// (`sessionId`).  Answers do not come here: they reach the requester's
// callback with this object as the event's `session`.
//
// The adapter owns the native session; dispose releases it and every
// member then fails with DISPOSED_OBJECT "The object has already been
// garbage collected.".  Closing keeps the native session, so later calls
// still reach it.  The close callback (the requester's `removeSession`)
// runs once, at the first `close`.  A request's object correlator is added
// to the interface's correlator registry before it is sent, and the
// session's own object correlator is reported to the collector while the
// session is held.
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<gaxhud::ClientSession>(
//                   allocator, engine, std::move(session), &registry,
//                   onClose, allocator));

#include <zuki_adaptedobject.h>

#include <hudp_clientsession.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <functional>


namespace gaxhud {

class CorrelatorRegistry;

class ClientSession
: public zuki::AdaptedObject<ClientSession, hudp::ClientSession> {
  public:
    typedef std::function<void(hudp::ClientSession *)> CloseCallback;

    // A session of `engine` owning `session`, adding request correlators
    // to `registry` (not owned) and calling `closeCallback` at the first
    // `close`; memory from `basicAllocator` (null: the default).
    ClientSession(zukp::Engine                          *engine,
                  kyrma::ManagedPtr<hudp::ClientSession> session,
                  CorrelatorRegistry                    *registry,
                  const CloseCallback                   &closeCallback,
                  kyrma::Allocator                      *basicAllocator = nullptr);

    ~ClientSession() override;

    // "ClientSession": close, cancelRequest, sendRequest, then the getter
    // sessionId.
    static void blueprint(zukt::Blueprint *blueprint);

    // Releases the native session and forgets the close callback without
    // running it.  Idempotent.
    void dispose() override;

    // The session's own correlator object, when it has one.
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    // ---- script members
    void        close(zukt::CallContext *context);
    void        cancelRequest(zukt::CallContext *context,
                              const kemd::Datum &correlator);
    void        sendRequest(zukt::CallContext *context,
                            const zuku::Reader &request);
    kemd::Datum sessionId(zukt::CallContext *context);

  private:
    CorrelatorRegistry *d_registry_p;
    CloseCallback       d_closeCallback;
};

}  // namespace gaxhud

#endif
