#include <wybhud_clientsession.h>

#include <wybhud_clientsessionlistener.h>
#include <wybhud_messageconversionutil.h>

#include <hudt_request.h>

#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_statictls.h>

KIVL_LOG_SET_CATEGORY("wybhud.ClientSession");

namespace wybhud {
namespace {

// The slots of session 0: a requester's sessionless requests often run a
// thousand in flight.
const std::size_t k_SLOTS = 1024;

}  // namespace

// One send inside the session's gate for as long as it runs, when the gate
// was still open; kept on the thread's chain of sends so that `detach` can
// leave out those of its own thread.
class ClientSession::Sending {
  public:
    explicit Sending(ClientSession *session)
    : d_guard(&session->d_gate)
    , d_session_p(session)
    , d_outer_p(s_innermost)
    {
        s_innermost = this;
    }
    ~Sending() { s_innermost = d_outer_p; }
    Sending(const Sending &)            = delete;
    Sending &operator=(const Sending &) = delete;

    // Whether the session was still attached: the send may go on.
    bool entered() const { return d_guard.isValid(); }

    // The sends of `session` inside its gate on this thread.
    static int onThisThread(const ClientSession *session)
    {
        int count = 0;
        for (const Sending *s = s_innermost; s; s = s->d_outer_p) {
            count += s->d_session_p == session && s->entered();
        }
        return count;
    }

  private:
    moxu::AtomicValidatorGuard d_guard;
    ClientSession             *d_session_p;
    const Sending             *d_outer_p;

    static KYRS_STATIC_TLS const Sending *s_innermost;
};

KYRS_STATIC_TLS const ClientSession::Sending *ClientSession::Sending::s_innermost = nullptr;

ClientSession::ClientSession(std::uint32_t            sessionId,
                             std::string_view         url,
                             const hudt::Correlator  &correlator,
                             ClientSessionListener   *listener,
                             wybip::WybHandler       *source,
                             wybip::WybHandler       *router,
                             kuwb::BlobBufferFactory *factory,
                             kyrma::Allocator        *allocator)
: d_sessionId(sessionId)
, d_url(url)
, d_router_p(router)
, d_source_p(source)
, d_factory_p(factory)
, d_nodes(allocator)
, d_requestsByCorrelator(&d_nodes)
, d_correlatorsByRequest(&d_nodes)
, d_slots(sessionId == 0 ? k_SLOTS : 0, kyrma::DefaultAllocator::orDefault(allocator))
, d_listener_p(listener)
, d_correlator(correlator)
, d_newSession(sessionId != 0)
, d_allocator_p(allocator)
{
}

ClientSession::~ClientSession() = default;

int ClientSession::sendRequest(const hudt::Request &request)
{
    return sendRequest(d_url, request);
}

int ClientSession::sendRequest(std::string_view url, const hudt::Request &request)
{
    const Sending sending(this);
    if (!sending.entered()) {
        return -1;
    }
    kuwb::Blob message(d_factory_p, d_allocator_p);
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        std::uint16_t flags = request.doNotReply ? wybp::MessageHeader::e_ONE_WAY : 0;
        if (d_newSession) {
            flags |= wybp::MessageHeader::e_NEW_SESSION;
        }
        const std::uint32_t requestId = d_nextRequestId;
        const int           rc        = MessageConversionUtil::buildMessage(
            &message, wybp::MessageHeader::e_REQUEST, d_sessionId, requestId, url, 0, flags,
            request.message, d_factory_p, d_allocator_p);
        if (rc != 0) {
            KIVL_LOG_ERROR << "Request cannot be written, not sent.  Ret: " << rc
                           << ", Url: " << url;
            return rc;
        }
        d_newSession = false;
        if (!request.doNotReply
            && !(request.correlator.isUnset() && holdSlot(requestId))) {
            d_correlatorsByRequest[requestId] = request.correlator;
            if (!request.correlator.isUnset()
                && !d_requestsByCorrelator.emplace(request.correlator, requestId).second) {
                KIVL_LOG_ERROR << "Request correlator "
                               << " already used";
            }
        }
        if (++d_nextRequestId == 0) {
            d_idsWrapped = true;
        }
    }
    const int rc = d_router_p->handleMessage(d_source_p, &message);
    if (rc != 0) {
        KIVL_LOG_ERROR << "WybHandler returned an error: " << rc;
    }
    return rc;
}

void ClientSession::cancelRequest(const hudt::Correlator &correlator)
{
    const Sending sending(this);
    if (!sending.entered()) {
        return;
    }
    kuwb::Blob message(d_factory_p, d_allocator_p);
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        const auto found = d_requestsByCorrelator.find(correlator);
        if (found == d_requestsByCorrelator.end()) {
            KIVL_LOG_TRACE << "No request found for the correlator";
            return;
        }
        const std::uint32_t requestId = found->second;
        wybp::MessageUtil::buildCancelRequest(&message, d_sessionId, requestId);
        forget(requestId);
    }
    const int rc = d_router_p->handleMessage(d_source_p, &message);
    if (rc != 0) {
        KIVL_LOG_ERROR << "WybHandler returned an error: " << rc;
    }
}

void ClientSession::close()
{
    if (d_sessionId == 0) {
        KIVL_LOG_ERROR << "Can not close session 0";
        return;
    }
    // Counted until the listener is told: it is the requester.  Telling it
    // may drop the table's hold on this session, the last but ours.
    const std::shared_ptr<ClientSession> self = weak_from_this().lock();
    const Sending                        sending(this);
    if (!sending.entered()) {
        return;
    }
    kuwb::Blob message(d_factory_p, d_allocator_p);
    wybp::MessageUtil::buildCancelRequest(&message, d_sessionId, 0);
    const int rc = d_router_p->handleMessage(d_source_p, &message);
    if (rc != 0) {
        KIVL_LOG_ERROR << "WybHandle returned an error: " << rc;
    }
    d_listener_p->sessionClosed(this);
}

int ClientSession::receive(std::vector<hudt::Event> *events,
                           const wybp::MessageHeader &header,
                           const kuwb::Blob          &message)
{
    if ((header.opcode == wybp::MessageHeader::e_RESPONSE
         || header.opcode == wybp::MessageHeader::e_CANCEL_RESPONSE)
        && takeSlot(header)) {
        receiveSlotted(events, header, message);
        return 0;
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    if (header.opcode != wybp::MessageHeader::e_RESPONSE
        && header.opcode != wybp::MessageHeader::e_CANCEL_RESPONSE) {
        KIVL_LOG_ERROR << "Unexpected message type: " << int(header.opcode);
        return -1;
    }
    // Made in its place: an event's message is copied, never moved.
    hudt::Event &event = events->emplace_back();
    event.session      = d_sessionId == 0 ? nullptr : this;
    // One look-up serves the correlator and the forgetting.
    const auto found = header.requestId != 0 ? d_correlatorsByRequest.find(header.requestId)
                                             : d_correlatorsByRequest.end();
    if (found != d_correlatorsByRequest.end()) {
        event.correlator = found->second;
    }
    bool closeSession = false;
    if (header.opcode == wybp::MessageHeader::e_RESPONSE) {
        if (header.requestId == 0) {
            event.type = hudt::EventType::e_SESSION_MESSAGE;
        }
        else {
            event.type = hudt::EventType::e_RESPONSE_MESSAGE;
            if (header.flags & wybp::MessageHeader::e_FINAL) {
                event.isFinal = true;
                forget(found);
            }
        }
    }
    else if (header.requestId == 0) {
        event.type   = hudt::EventType::e_SESSION_CLOSED;
        closeSession = true;
    }
    else if (header.status == wybp::MessageHeader::e_CANCEL_SERVICE_NOT_FOUND
             && d_sessionId != 0) {
        KIVL_LOG_INFO << "Service not found, closing session: " << d_url;
        event.type = hudt::EventType::e_SESSION_CLOSED;
        forget(found);
        closeSession = true;
    }
    else {
        event.type = hudt::EventType::e_REQUEST_CLOSED;
        forget(found);
    }
    // A conversion failure is not reported: the event carries what could be
    // converted (the iterators have logged the bad element).
    MessageConversionUtil::toMessage(&event.message, header, message);
    if (closeSession && !d_detached) {
        d_listener_p->sessionClosed(this);
    }
    return 0;
}

void ClientSession::detach()
{
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        if (d_detached.exchange(true)) {
            return;   // the gate is closed for good already
        }
    }
    // A send inside the gate may still be on its way into the router: were
    // the source's log-off to overtake it, the router would route it (and
    // name the source) after the source is gone.
    d_gate.invalidate(Sending::onThisThread(this));
}

int ClientSession::numPending() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    int pending = static_cast<int>(d_correlatorsByRequest.size());
    for (const std::atomic<std::uint32_t> &slot : d_slots) {
        pending += slot.load(std::memory_order_acquire) != 0;
    }
    return pending;
}

bool ClientSession::holdSlot(std::uint32_t requestId)
{
    if (d_slots.empty() || requestId == 0) {
        return false;
    }
    std::atomic<std::uint32_t> &slot = d_slots[requestId & (d_slots.size() - 1)];
    // A request id met again (only once the ids wrapped) replaces the
    // table's entry, as it always did: it stays there.
    if (slot.load(std::memory_order_acquire) != 0
        || (d_idsWrapped && d_correlatorsByRequest.count(requestId) != 0)) {
        return false;
    }
    // Seen by the thread that delivers the answer through the router's
    // hand-off, which the request takes after this.
    slot.store(requestId, std::memory_order_release);
    return true;
}

bool ClientSession::takeSlot(const wybp::MessageHeader &header)
{
    const std::uint32_t requestId = header.requestId;
    if (d_slots.empty() || requestId == 0) {
        return false;
    }
    std::atomic<std::uint32_t> &slot = d_slots[requestId & (d_slots.size() - 1)];
    const bool ends = header.opcode != wybp::MessageHeader::e_RESPONSE
                      || (header.flags & wybp::MessageHeader::e_FINAL) != 0;
    if (!ends) {
        return slot.load(std::memory_order_acquire) == requestId;
    }
    // Freed only if it still holds this request: of two copies of one end
    // (a peer's replay) on two threads, the later must not free the slot a
    // newer request took meanwhile.  The copy that loses goes to the table,
    // which gives it the same event.
    std::uint32_t expected = requestId;
    return slot.compare_exchange_strong(expected, 0, std::memory_order_acq_rel,
                                        std::memory_order_acquire);
}

void ClientSession::receiveSlotted(std::vector<hudt::Event>  *events,
                                   const wybp::MessageHeader &header,
                                   const kuwb::Blob          &message)
{
    // What the table gives a request of session 0 without a correlator: no
    // session and the unset correlator (a service that is not found closes
    // no session 0); `takeSlot` freed the slot at its end.
    hudt::Event &event = events->emplace_back();
    event.session      = nullptr;
    if (header.opcode == wybp::MessageHeader::e_RESPONSE) {
        event.type    = hudt::EventType::e_RESPONSE_MESSAGE;
        event.isFinal = (header.flags & wybp::MessageHeader::e_FINAL) != 0;
    }
    else {
        event.type = hudt::EventType::e_REQUEST_CLOSED;
    }
    MessageConversionUtil::toMessage(&event.message, header, message);
}

void ClientSession::forget(std::uint32_t requestId)
{
    forget(d_correlatorsByRequest.find(requestId));
}

void ClientSession::forget(CorrelatorsByRequest::iterator found)
{
    if (found == d_correlatorsByRequest.end()) {
        return;
    }
    if (!found->second.isUnset()) {
        const auto byCorrelator = d_requestsByCorrelator.find(found->second);
        // Only the mapping of this request: a reused correlator keeps the
        // earlier request's.
        if (byCorrelator != d_requestsByCorrelator.end()
            && byCorrelator->second == found->first) {
            d_requestsByCorrelator.erase(byCorrelator);
        }
    }
    d_correlatorsByRequest.erase(found);
}

}  // namespace wybhud
