#include <wybhud_requester.h>

#include <wybhud_clientsession.h>

#include <hudt_request.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kems_pathutil.h>
#include <kems_processutil.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kyrs_assert.h>
#include <kyrs_statictls.h>

#include <atomic>
#include <vector>

#include <unistd.h>

KIVL_LOG_SET_CATEGORY("WYB.HUD.REQUESTER");

namespace wybhud {
namespace {

// Numbers the requesters of the process.
std::atomic<std::uint64_t> s_requesterCount{0};

}  // namespace

const char Requester::k_VERSION[] = "KVO_LIB_WYB_WYB_1.1.53";

Requester::Requester(wybip::WybHandler       *router,
                     const EventCallback     &callback,
                     kuwb::BlobBufferFactory *factory,
                     kyrma::Allocator        *allocator)
: d_allocator_p(allocator)
, d_callback(callback)
, d_router_p(router)
, d_factory_p(factory)
{
    // The callback runs on a router thread, where an empty one would end
    // the process far from the mistake.
    KYRS_ASSERT_OPT(callback);
    d_sessionless = std::make_shared<ClientSession>(0, "", hudt::Correlator(), this, this,
                                                    d_router_p, d_factory_p, d_allocator_p);
    d_sessions.emplace(0, d_sessionless);
    kuwb::Blob logon(d_factory_p, d_allocator_p);
    buildLogon(&logon, d_factory_p);
    d_router_p->handleMessage(this, &logon);
    d_name = "wybhud-requester-" + std::to_string(::getpid()) + ":"
             + std::to_string(s_requesterCount.fetch_add(1));
}

Requester::~Requester()
{
    // The sessions go quiet first, so that everything they sent is queued
    // ahead of the log-off, whose wait then covers it: a send still on its
    // way would reach the router after the log-off and be routed, and logged
    // with our name, after we are gone.  Not under the table's lock, which
    // a session's close in progress takes to tell us.
    std::vector<std::shared_ptr<ClientSession>> sessions;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        for (const auto &entry : d_sessions) {
            sessions.push_back(entry.second);
        }
    }
    for (const std::shared_ptr<ClientSession> &session : sessions) {
        session->detach();
    }
    kuwb::Blob logoff(d_factory_p, d_allocator_p);
    buildLogoff(&logoff, d_factory_p, "Requester destructor");
    d_router_p->handleMessage(this, &logoff);
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    for (auto &entry : d_sessions) {
        entry.second->detach();
    }
    d_sessions.clear();
    // `d_sessionless` stays (detached) until the members go: an answer still
    // arriving on a router thread reads it without a lock.
}

void Requester::buildLogon(kuwb::Blob *message, kuwb::BlobBufferFactory *factory)
{
    std::string path, leaf;
    if (kems::ProcessUtil::executablePath(&path) != 0
        || kems::PathUtil::getLeaf(path, &leaf) != 0 || leaf.empty()) {
        message->removeAll();
        return;
    }
    wybi::RouterCommand      command;
    wybi::TcpIdentification &identification = command.makeLogon().makeTcpIdentification();
    identification.version                   = k_VERSION;
    identification.processName               = leaf;
    identification.pid                       = static_cast<int>(::getpid());
    if (wybi::CommandUtil::encodeCommand(message, factory, 0, 0, command) != 0) {
        message->removeAll();
    }
}

void Requester::buildLogoff(kuwb::Blob *message, kuwb::BlobBufferFactory *factory,
                            const char *reason)
{
    wybi::RouterCommand command;
    command.makeLogoff().reason = reason;
    if (wybi::CommandUtil::encodeCommand(message, factory, 0, 0, command) != 0) {
        message->removeAll();
    }
}

void Requester::cancelRequest(const hudt::Correlator &correlator)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_sendLock);
    d_sessionless->cancelRequest(correlator);
}

int Requester::openSession(kyrma::ManagedPtr<hudp::ClientSession> *result,
                           const hudt::Correlator                 &correlator,
                           std::string_view                        url)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    auto session = std::make_shared<ClientSession>(d_nextSessionId, url, correlator, this, this,
                                                   d_router_p, d_factory_p, d_allocator_p);
    d_sessions[d_nextSessionId] = session;
    *result = kyrma::ManagedPtrUtil::share<hudp::ClientSession>(std::move(session),
                                                                d_allocator_p);
    advanceSessionId();
    return 0;
}

int Requester::sendRequest(std::string_view url, const hudt::Request &request)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_sendLock);
    return d_sessionless->sendRequest(url, request);
}

namespace {

// The events of one delivery: the thread's vector, kept from one delivery
// to the next so that it keeps its memory, emptied after use; a delivery
// made from inside the callback (the thread's vector in use) has its own.
KYRS_STATIC_TLS std::vector<hudt::Event> t_events;
KYRS_STATIC_TLS bool                     t_eventsInUse = false;

class EventList {
  public:
    EventList()
    : d_borrowed(!t_eventsInUse)
    {
        if (d_borrowed) {
            t_eventsInUse = true;
        }
    }
    ~EventList()
    {
        if (d_borrowed) {
            t_events.clear();   // what the events share goes now
            t_eventsInUse = false;
        }
    }
    EventList(const EventList &)            = delete;
    EventList &operator=(const EventList &) = delete;

    std::vector<hudt::Event> &events() { return d_borrowed ? t_events : d_own; }

  private:
    bool                     d_borrowed;
    std::vector<hudt::Event> d_own;
};

}  // namespace

int Requester::handleMessage(wybip::WybHandler *source, kuwb::Blob *message)
{
    return handleMessage(source, nullptr, message);
}

int Requester::handleMessage(wybip::WybHandler         *,
                             const wybp::MessageHeader *parsed,
                             kuwb::Blob                *message)
{
    wybp::MessageHeader own;
    if (!parsed) {
        if (wybp::MessageUtil::loadHeader(&own, *message) != 0) {
            KIVL_LOG_ERROR << "Failed to parse wyb header";
            return -1;
        }
        parsed = &own;
    }
    const wybp::MessageHeader &header = *parsed;
    if (header.sessionId == 0 && header.requestId == 0) {
        return 0;   // an answer to one of our own router commands
    }
    // Session 0 never leaves the table and lives as long as the requester:
    // no look-up, no share, and no lock shared with the threads that open
    // and close sessions.  Another session is held for the delivery.
    ClientSession                 *session = d_sessionless.get();
    std::shared_ptr<ClientSession> held;
    if (header.sessionId != 0) {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        const auto found = d_sessions.find(header.sessionId);
        if (found == d_sessions.end()) {
            KIVL_LOG_ERROR << "SessionId not found: " << header.sessionId;
            return -1;
        }
        held    = found->second;
        session = held.get();
    }
    EventList list;
    if (session->receive(&list.events(), header, *message) != 0) {
        return -1;
    }
    // The callback never changes after construction: no copy is needed to
    // call it without the lock.
    if (d_callback) {
        d_callback(list.events());
    }
    return 0;
}

void Requester::sessionClosed(ClientSession *session)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    const auto found = d_sessions.find(session->sessionId());
    if (found != d_sessions.end() && found->second.get() == session && session->sessionId() != 0) {
        d_sessions.erase(found);
    }
}

int Requester::numSessions() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return static_cast<int>(d_sessions.size());
}

void Requester::setNextSessionId(std::uint32_t id)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_nextSessionId = id;
    while (d_sessions.count(d_nextSessionId)) {
        ++d_nextSessionId;
    }
}

void Requester::advanceSessionId()
{
    if (d_nextSessionId == 0xFFFFFFFFu) {
        d_nextSessionId = 0;
    }
    ++d_nextSessionId;
    while (d_sessions.count(d_nextSessionId)) {
        ++d_nextSessionId;
    }
}

}  // namespace wybhud
