#ifndef INCLUDED_GAXHUD_SERVERSESSION
#define INCLUDED_GAXHUD_SERVERSESSION

// The script class "ServerSession": one session that a client opened on a
// service written in script (gaxhud_scriptservice.h).  The service makes
// one per session and hands it to the script's `openSession` and later to
// its `sessionClosed`.  Through it the script pushes messages to the
// client, closes the session (optionally with a last message), asks whether
// it is closed and reads or sets the session's correlator.
//
// The adapter holds a share of the network's session.  The first `close`
// by the script tells the listener (the service), which detaches itself;
// closing does not dispose the adapter.  Collection of the script object
// leaves the session alone, and destruction neither closes it nor tells
// the listener.  The collection hook reports the correlator's object.
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<gaxhud::ServerSession>(
//                   allocator, engine, std::move(session), listener,
//                   allocator));

#include <zuki_adaptedobject.h>

#include <hudp_serversession.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <memory>


namespace gaxhud {

class ServerSession;

// What a server-session adapter tells the service that tracks it.
class ServerSessionListener {
  public:
    virtual ~ServerSessionListener();

    // The script closed `session`.
    virtual void serverSessionClosed(ServerSession *session) = 0;
};

class ServerSession
: public zuki::AdaptedObject<ServerSession, hudp::ServerSession> {
  public:
    // A session of `engine` over `session` (taken over), telling
    // `listener` (may be null); memory from `basicAllocator` (null: the
    // default).
    ServerSession(zukp::Engine                          *engine,
                  kyrma::ManagedPtr<hudp::ServerSession> session,
                  ServerSessionListener                 *listener,
                  kyrma::Allocator *basicAllocator = nullptr);

    ~ServerSession() override;

    // "ServerSession": close, isClosed, sendMessage, then the read-write
    // property correlator.
    static void blueprint(zukt::Blueprint *blueprint);

    // The correlator's object, when it has one.
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    // The engine's teardown and collection leave server sessions alone.
    void scriptObjectCollected() override {}

    const std::shared_ptr<hudp::ServerSession> &session() const
    {
        return d_session;
    }
    ServerSessionListener *listener() const { return d_listener_p; }
    void setListener(ServerSessionListener *listener)
    {
        d_listener_p = listener;
    }

    // ---- script members
    void        close(zukt::CallContext *context, const zuku::Reader &message);
    bool        isClosed(zukt::CallContext *context);
    void        sendMessage(zukt::CallContext  *context,
                            const zuku::Reader &message);
    kemd::Datum correlator(zukt::CallContext *context);
    void        setCorrelator(zukt::CallContext *context,
                              const kemd::Datum &value);

  private:
    ServerSessionListener               *d_listener_p;
    std::shared_ptr<hudp::ServerSession> d_session;
};

}  // namespace gaxhud

#endif
