#ifndef INCLUDED_WYBHUD_CLIENTSESSION
#define INCLUDED_WYBHUD_CLIENTSESSION

// One session of a requester over the in-process router: turns requests
// into routing REQUEST messages (session id, request ids from 1, NEW_SESSION
// on the first) handed to the router with the requester as the source, and
// turns the RESPONSE and CANCEL_RESPONSE messages the router delivers back
// into events.  Session 0 is the requester's sessionless session: its
// requests carry the caller's URL and never NEW_SESSION.
//
// The requester owns its sessions through shared pointers; callers share
// them.  When the requester goes, it detaches its sessions before it logs
// off: afterwards every operation on a session does nothing (sends return
// -1), and `detach` returns only once no other thread's send is still in
// the router's call (nor its close telling the listener), so that every
// message naming the requester reaches the router ahead of its log-off.
//
// Thread safety: any thread.  The lock guards the request tables, the next
// request id and the new-session flag; messages are sent with it released.
// `close` takes no lock.  `detach` waits for the sends of other threads,
// never for one of its own thread (it would wait for itself).  Session 0
// keeps its requests without a correlator in slots of their own instead of
// the tables: the sender fills a slot under the lock before the request
// leaves, and the router thread that delivers its end empties it without
// the lock, which the sender would otherwise take from it once a request.
//
//   kyrma::ManagedPtr<hudp::ClientSession> session;
//   requester.openSession(&session, hudt::Correlator(), "hv://svc");
//   session->sendRequest(request);

#include <hudp_clientsession.h>
#include <hudt_correlator.h>
#include <hudt_event.h>

#include <kemma_multipoolallocator.h>
#include <kyrmt_mutex.h>
#include <moxu_atomicvalidator.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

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
namespace wybp {
struct MessageHeader;
}

namespace wybhud {

class ClientSessionListener;

class ClientSession : public hudp::ClientSession,
                      public std::enable_shared_from_this<ClientSession> {
  public:
    // Session `sessionId` to `url`, sending through `router` with `source`
    // as the sender and telling `listener` when it ends.  None is owned;
    // the listener detaches the session before it goes.
    ClientSession(std::uint32_t            sessionId,
                  std::string_view         url,
                  const hudt::Correlator  &correlator,
                  ClientSessionListener   *listener,
                  wybip::WybHandler       *source,
                  wybip::WybHandler       *router,
                  kuwb::BlobBufferFactory *factory,
                  kyrma::Allocator        *allocator = nullptr);
    ClientSession(const ClientSession &)            = delete;
    ClientSession &operator=(const ClientSession &) = delete;
    ~ClientSession() override;

    // Cancels the pending request sent with `correlator` (nothing when
    // none): a CANCEL_REQUEST goes to the router and the request is
    // forgotten.
    void cancelRequest(const hudt::Correlator &correlator) override;

    // Sends a CANCEL_REQUEST for the whole session and tells the listener;
    // session 0 cannot be closed (logged, nothing sent).
    void close() override;

    // sendRequest(url(), request).
    int sendRequest(const hudt::Request &request) override;

    const hudt::Correlator &correlator() const override { return d_correlator; }

    // Sends `request` to `url` on this session: the router's result; the
    // routing message writers' refusal code when the request cannot be
    // written (nothing is sent); -1 when detached.
    int sendRequest(std::string_view url, const hudt::Request &request);

    // Turns one routing message of this session into one event appended to
    // `*events`: 0, or -1 for an opcode a client does not receive.
    int receive(std::vector<hudt::Event> *events,
                const wybp::MessageHeader &header,
                const kuwb::Blob          &message);

    // Cuts the session off from its listener, source and router for good,
    // once the sends of other threads that are past the check are done.
    void detach();

    std::uint32_t    sessionId() const { return d_sessionId; }
    const std::string &url() const { return d_url; }

    // Requests waiting for their end; for tests.
    int numPending() const;

  private:
    class Sending;   // one send inside the gate

    typedef std::pmr::map<std::uint32_t, hudt::Correlator> CorrelatorsByRequest;

    // Under the lock: forgets a request by its id, or by its entry (none:
    // the end of the table).
    void forget(std::uint32_t requestId);
    void forget(CorrelatorsByRequest::iterator found);
    int  send(kuwb::Blob *message, const char *failureText);

    // Under the lock: puts request `requestId` (no correlator, an answer
    // expected) in its slot; false when it must go to the table instead (no
    // slots, id 0, its slot still held by an earlier request, or the table
    // holding the same id).
    bool holdSlot(std::uint32_t requestId);

    // Whether the request the answer `header` is to waits in its slot, and
    // if the answer ends it, frees the slot in the same step, so that only
    // one answer of a request frees its slot.
    bool takeSlot(const wybp::MessageHeader &header);

    // `receive` of an answer whose request `takeSlot` found in its slot,
    // without the lock: the same event as from the table.
    void receiveSlotted(std::vector<hudt::Event> *events,
                        const wybp::MessageHeader &header,
                        const kuwb::Blob          &message);

    mutable kyrmt::Mutex                          d_lock;
    const std::uint32_t                           d_sessionId;
    const std::string                             d_url;
    wybip::WybHandler                            *d_router_p;
    wybip::WybHandler                            *d_source_p;
    std::uint32_t                                 d_nextRequestId = 1;
    bool                                          d_idsWrapped    = false;   // ids met again
    kuwb::BlobBufferFactory                      *d_factory_p;
    // Map nodes come from a pool of the session's, used under `d_lock`
    // only: a request enters and leaves a map every time.
    kemma::MultipoolAllocator                          d_nodes;
    std::pmr::map<hudt::Correlator, std::uint32_t>     d_requestsByCorrelator;
    CorrelatorsByRequest                               d_correlatorsByRequest;
    // Slot `id & (size - 1)` holds request `id` while it waits (0: free);
    // none but for session 0.  A power of two as large as the requests in
    // flight that are usual, so that a slot is free again by its next turn.
    std::pmr::vector<std::atomic<std::uint32_t>>       d_slots;
    ClientSessionListener                        *d_listener_p;
    hudt::Correlator                              d_correlator;
    bool                                          d_newSession;
    std::atomic<bool>                             d_detached{false};
    moxu::AtomicValidator                         d_gate;   // the sends; `detach` closes it
    kyrma::Allocator                             *d_allocator_p;
};

}  // namespace wybhud

#endif
