#ifndef INCLUDED_WYBHUD_REQUESTER
#define INCLUDED_WYBHUD_REQUESTER

// The client side of the network interface over the in-process router.  A
// requester is a routing message handler: it logs on to the router when it
// is made (a `Logon` with the routing library's version, the executable's
// base name and the process id) and off when it goes ("Requester
// destructor", once its sessions are detached and no send of theirs is
// still on its way into the router), sends the requests of its sessions
// with itself as the source, and receives their answers, which it turns
// into events for its callback.  Session 0 carries the sessionless
// requests; `openSession` hands out ids from 1, wrapping at 0xFFFFFFFF to
// the next free id above 0.
//
// The callback must be set (an always-on contract check): it runs on the
// router's threads with no lock held, so it may call back into the
// requester and its sessions.
//
// Thread safety: any thread.  Sending (requests and cancels of session 0)
// is serialized by a lock of its own, held until the router has the
// message, so that requests from many threads reach the router in the order
// of their ids; the sessions' table has another, held only to look a
// session up (never for session 0, which stays from construction to
// destruction), so that answers arriving on the router's threads never wait
// for a send in progress.  Lock order: the send lock, the table's lock, a
// session's.
//
//   wybhud::Requester requester(&router, onEvents, &factory);
//   requester.sendRequest("hv://svc/echo", request);

#include <wybhud_clientsessionlistener.h>

#include <hudp_interface.h>
#include <hudp_requester.h>

#include <wybip_wybhandler.h>

#include <kyrmt_mutex.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace wybhud {

class ClientSession;

class Requester : public hudp::Requester,
                  public wybip::WybHandler,
                  public ClientSessionListener {
  public:
    typedef hudp::Interface::EventCallback EventCallback;

    // The routing library's version text sent in every logon.
    static const char k_VERSION[];

    // A requester sending to `router` (not owned; outlives it) whose events
    // go to `callback`.  Logs on to the router.
    Requester(wybip::WybHandler       *router,
              const EventCallback     &callback,
              kuwb::BlobBufferFactory *factory,
              kyrma::Allocator        *allocator = nullptr);
    Requester(const Requester &)            = delete;
    Requester &operator=(const Requester &) = delete;

    // Detaches every session (waiting for the sends of other threads still
    // in the router's call), then logs off.
    ~Requester() override;

    // hudp::Requester
    void cancelRequest(const hudt::Correlator &correlator) override;
    int  openSession(kyrma::ManagedPtr<hudp::ClientSession> *result,
                     const hudt::Correlator                 &correlator,
                     std::string_view                        url) override;
    int  sendRequest(std::string_view url, const hudt::Request &request) override;

    // wybip::WybHandler: the router's answers.  0; -1 for a header that does
    // not parse, an unknown session or an opcode a client does not receive.
    // A header given with the message is taken as its parse (the router's,
    // with the ids it wrote): the message is not parsed again.
    int handleMessage(wybip::WybHandler *source, kuwb::Blob *message) override;
    int handleMessage(wybip::WybHandler         *source,
                      const wybp::MessageHeader *header,
                      kuwb::Blob                *message) override;
    const char *name() const override { return d_name.c_str(); }

    // ClientSessionListener
    void sessionClosed(ClientSession *session) override;

    // The `Logon` command every endpoint of this interface sends, as a
    // routing message; left empty when the executable's name cannot be read
    // (the router then refuses it as unparsable).
    static void buildLogon(kuwb::Blob *message, kuwb::BlobBufferFactory *factory);

    // The `Logoff` command with `reason`.
    static void buildLogoff(kuwb::Blob *message, kuwb::BlobBufferFactory *factory,
                            const char *reason);

    // The number of sessions in the table, session 0 included; for tests.
    int numSessions() const;

    // Sets the id the next `openSession` hands out, then skips ids in use;
    // for tests of the wrap-around.
    void setNextSessionId(std::uint32_t id);

  private:
    void advanceSessionId();   // under the lock

    kyrma::Allocator                                 *d_allocator_p;
    kyrmt::Mutex                                      d_sendLock;
    mutable kyrmt::Mutex                              d_lock;   // the table
    EventCallback                                     d_callback;
    wybip::WybHandler                                *d_router_p;
    std::uint32_t                                     d_nextSessionId = 1;
    kuwb::BlobBufferFactory                          *d_factory_p;
    std::map<std::uint32_t, std::shared_ptr<ClientSession>> d_sessions;
    std::shared_ptr<ClientSession>                    d_sessionless;   // set once
    std::string                                       d_name;
};

}  // namespace wybhud

#endif
