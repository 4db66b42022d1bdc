#ifndef INCLUDED_GAXHUD_REQUESTER
#define INCLUDED_GAXHUD_REQUESTER

// The script class "Requester": a script's handle to one requester of the
// network interface.  Scripts send requests to service URLs, cancel them
// by correlator and open client sessions (gaxhud_clientsession.h);
// everything that comes back for the requester and its sessions reaches
// the one callback function, on the script thread, as an array of event
// records (gaxhud_messageutil.h) in the order the network delivered them.
//
// Made by the script network interface's `createRequester`: construct,
// wrap, bind `dispatchRequesterEvents` into the native event callback,
// create the native requester with it and hand it over with `setNative`.
// Network threads only copy a batch and dispatch it through the
// requester's managed dispatcher; dispose detaches that dispatcher, so no
// batch reaches a disposed requester, and the destructor disposes first.
//
// The callback and the script objects of the open sessions are reported to
// the collector while the requester lives.  A session leaves the map when
// the script closes it or after a batch that reported it SESSION_CLOSED;
// events of sessions not in the map are dropped.  Log category
// "GAXHUD.REQUESTER".
//
// Thread safety: the script thread, but `dispatchRequesterEvents`.
//
//   auto requester = kyrma::ManagedPtrUtil::make<gaxhud::Requester>(
//       allocator, engine, callback, dispatcher, &registry, factory,
//       disposables, allocator);

#include <zuki_adaptedobject.h>

#include <hudp_requester.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace hudp {
class ClientSession;
}
namespace hudt {
struct Event;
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

namespace gaxhud {

class ClientSession;
class CorrelatorRegistry;

class Requester : public zuki::AdaptedObject<Requester, hudp::Requester> {
  public:
    // A requester of `engine` calling `callback` (a script function) with
    // the batches that reach it through `dispatcher` (the script thread's;
    // not owned), adding object correlators to `correlatorRegistry`,
    // making Blobs with `objectFactory`, entered in `registry` (may be
    // null); memory from `basicAllocator` (null: the default).  No native
    // requester until `setNative`.
    Requester(zukp::Engine              *engine,
              zukp::ScriptObject        *callback,
              mefp::EventDispatcher     *dispatcher,
              CorrelatorRegistry        *correlatorRegistry,
              zuki::ObjectFactory       *objectFactory,
              zukp::DisposablesRegistry *registry,
              kyrma::Allocator          *basicAllocator = nullptr);

    // Disposes, then releases the native requester.
    ~Requester() override;

    // "Requester": cancelRequest, openSession, sendRequest.
    static void blueprint(zukt::Blueprint *blueprint);

    // Takes over the native requester.
    void setNative(kyrma::ManagedPtr<hudp::Requester> native);

    // The event callback of the native requester (network threads): copies
    // `events` and dispatches their handling on `dispatcher`.
    static void dispatchRequesterEvents(
                      Requester                                    *requester,
                      kyrma::Allocator                             *allocator,
                      const std::shared_ptr<mefp::EventDispatcher> &dispatcher,
                      const std::vector<hudt::Event>               &events);

    // Delivers one batch to the callback (script thread).
    void handleRequesterEvent(const std::vector<hudt::Event> &events);

    // The script object of `session`, or undefined when it is not open
    // through this requester.
    kemd::Datum sessionObject(zukt::CallContext   *context,
                              hudp::ClientSession *session) const;

    // Forgets `session`.
    void removeSession(hudp::ClientSession *session);

    // Clears the callback, detaches the dispatcher, disposes and forgets
    // the sessions, then the base's dispose.  The native requester stays
    // until destruction.  Idempotent.
    void dispose() override;

    // The callback, then every open session's object in key order.
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    // The managed dispatcher, for the binding of `dispatchRequesterEvents`.
    std::shared_ptr<mefp::EventDispatcher> dispatcher() const;

    int numSessions() const { return static_cast<int>(d_sessions.size()); }

    // ---- script members
    void cancelRequest(zukt::CallContext *context,
                       const kemd::Datum &correlator);
    kyrma::ManagedPtr<zukp::ScriptObject> openSession(
                                               zukt::CallContext *context,
                                               const kemd::Datum &correlator,
                                               std::string_view   url);
    void sendRequest(zukt::CallContext  *context,
                     std::string_view    url,
                     const zuku::Reader &request);

  private:
    // An open session: its script object (a handle that does not keep it
    // alive; the reference hook does) and its adapter, for dispose.
    struct Session {
        kyrma::ManagedPtr<zukp::ScriptObject> d_object;
        ClientSession                        *d_adapter_p;
    };
    typedef std::pmr::map<hudp::ClientSession *, Session> SessionMap;

    kyrma::ManagedPtr<zukp::ScriptObject>  d_callback;
    CorrelatorRegistry                    *d_correlatorRegistry_p;
    std::shared_ptr<mefm::ManagedEventDispatcher> d_dispatcher;
    std::shared_ptr<hudp::Requester>       d_native;
    zuki::ObjectFactory                   *d_objectFactory_p;
    SessionMap                             d_sessions;
    // What the sessions' close callbacks reach this requester through:
    // cleared by dispose, as a session may outlive its requester.
    std::shared_ptr<Requester *>           d_self;
};

}  // namespace gaxhud

#endif
