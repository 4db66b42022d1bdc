#include <wybhud_servicehandler.h>

#include <wybhud_messageconversionutil.h>
#include <wybhud_requester.h>
#include <wybhud_usermessagecontext.h>

#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudp_service.h>
#include <hudt_message.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kemma_concurrentpoolallocator.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kyrs_statictls.h>

#include <memory_resource>
#include <sstream>
#include <vector>

KIVL_LOG_SET_CATEGORY("WYB.HUD.SERVICEHANDLER");

namespace wybhud {
namespace {

// Pools, for the whole process, of what handling a request allocates on
// one thread and frees on another: the buffer lists of the messages in
// the jobs handed to the executor, the contexts, and the shares of them
// handed to services beyond the one a context keeps inside.  A service may
// keep a context past its handler, so the pools are never destroyed (they
// stay reachable, and only grow to the most that was in use at once).
kemma::ConcurrentPoolAllocator &jobMemory()
{
    static kemma::ConcurrentPoolAllocator *s_pool = new kemma::ConcurrentPoolAllocator();
    return *s_pool;
}

kemma::ConcurrentPoolAllocator &contextMemory()
{
    static kemma::ConcurrentPoolAllocator *s_pool = new kemma::ConcurrentPoolAllocator();
    return *s_pool;
}

kemma::ConcurrentPoolAllocator &shareMemory()
{
    static kemma::ConcurrentPoolAllocator *s_pool = new kemma::ConcurrentPoolAllocator();
    return *s_pool;
}

template <class... ARGS>
std::shared_ptr<UserMessageContext> makeContext(ARGS &&...arguments)
{
    return std::allocate_shared<UserMessageContext>(
        std::pmr::polymorphic_allocator<UserMessageContext>(&contextMemory()),
        std::forward<ARGS>(arguments)...);
}

// The sessionless request whose service call runs on this thread (handler
// and request id; none: null), so that its close within the call knows it
// runs inside its own job.
struct Answering {
    const ServiceHandler *handler;
    std::uint32_t         requestId;
};
KYRS_STATIC_TLS Answering t_answering = {nullptr, 0};

// Marks the service call of a request for its duration, nested calls
// included.
class AnsweringScope {
  public:
    AnsweringScope(const ServiceHandler *handler, std::uint32_t requestId)
    : d_outer(t_answering)
    {
        t_answering = {handler, requestId};
    }
    ~AnsweringScope() { t_answering = d_outer; }
    AnsweringScope(const AnsweringScope &)            = delete;
    AnsweringScope &operator=(const AnsweringScope &) = delete;

  private:
    Answering d_outer;
};

template <class OBJECT>
kyrma::ManagedPtr<OBJECT> shareOf(const std::shared_ptr<UserMessageContext> &context)
{
    return UserMessageContext::share<OBJECT>(context, &shareMemory());
}

}  // namespace

ServiceHandler::ServiceHandler(wybip::WybHandler               *router,
                               kuwb::BlobBufferFactory         *factory,
                               const Executor                  &executor,
                               std::string_view                 name,
                               kyrma::ManagedPtr<hudp::Service> service,
                               kyrma::Allocator                *allocator)
: d_allocator_p(allocator)
, d_executor(executor)
, d_service(std::make_shared<kyrma::ManagedPtr<hudp::Service>>(std::move(service)))
, d_mediator(router, this, allocator)
, d_factory_p(factory)
, d_router_p(router)
, d_contexts(allocator)
, d_name(name)
{
    KIVL_LOG_TRACE << static_cast<const void *>(this) << ": constructor";
    kuwb::Blob logon(d_factory_p, d_allocator_p);
    Requester::buildLogon(&logon, d_factory_p);
    d_mediator.handleMessage(nullptr, nullptr, &logon);
}

ServiceHandler::~ServiceHandler()
{
    d_gate.close();
    {
        kemma::LocalSequentialAllocator<2048>            arena(d_allocator_p);
        std::pmr::vector<std::shared_ptr<UserMessageContext>> all(&arena);
        {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
            d_contexts.forEach([&](const Key &, const std::shared_ptr<UserMessageContext> &c) {
                all.push_back(c);
            });
        }
        for (const auto &context : all) {
            context->closeContext();
        }
    }
    kuwb::Blob logoff(d_factory_p, d_allocator_p);
    Requester::buildLogoff(&logoff, d_factory_p, "ServiceHandler destructor");
    d_mediator.handleMessage(nullptr, nullptr, &logoff);
}

void ServiceHandler::sendCommand(wybip::WybHandler *through, const wybi::RouterCommand &command)
{
    kuwb::Blob message(d_factory_p, d_allocator_p);
    const int  rc = wybi::CommandUtil::encodeCommand(&message, d_factory_p, 0, 0, command);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Couldn't encode command.  Ret: " << rc << ", Handler: " << d_name;
        return;
    }
    through->handleMessage(nullptr, nullptr, &message);
}

void ServiceHandler::registerDomain(std::string_view url, const hudt::RegistrationOptions &options)
{
    if (!d_domains.emplace(std::string(url), options.priority).second) {
        KIVL_LOG_WARN << "Domain already registered."
                      << "  Domain: " << url << ", Handler: " << d_name;
        return;
    }
    wybi::RouterCommand         command;
    wybi::RegisterAsUrlHandler &announce = command.makeRegisterAsUrlHandler();
    announce.urls.emplace_back(url);
    announce.priority = options.priority;
    sendCommand(&d_mediator, command);
    for (wybi::CommandMediator *mediator : d_mediators) {
        sendCommand(mediator, command);
    }
}

void ServiceHandler::unregisterDomain(std::string_view url)
{
    const auto found = d_domains.find(url);
    if (found == d_domains.end()) {
        return;
    }
    d_domains.erase(found);
    wybi::RouterCommand command;
    command.makeUnregisterAsUrlHandler().urls.emplace_back(url);
    sendCommand(&d_mediator, command);
    for (wybi::CommandMediator *mediator : d_mediators) {
        sendCommand(mediator, command);
    }
}

void ServiceHandler::addMediator(wybi::CommandMediator *mediator)
{
    d_mediators.insert(mediator);
    for (const auto &domain : d_domains) {
        wybi::RouterCommand         command;
        wybi::RegisterAsUrlHandler &announce = command.makeRegisterAsUrlHandler();
        announce.urls.push_back(domain.first);
        announce.priority = domain.second;
        sendCommand(mediator, command);
    }
}

void ServiceHandler::removeMediator(wybi::CommandMediator *mediator)
{
    d_mediators.erase(mediator);
}

// A message for the executor's thread, handled there unless its handler
// has begun to go.  It borrows the handler's gate (gates outlive their
// owners), so that queuing it makes no locked operation on a count the
// executor's thread writes too.  Its copy of the message keeps its buffer list in the
// job pool (made on the router's thread, freed on the executor's), also
// when the job moves: a blob's own move would take the list into the
// default allocator.  It fits inside a `kyrmt::Job`, so that a job handed
// over to the executor allocates nothing but that list; an executor that
// copies jobs copies the list (the buffers themselves are shared).
struct ServiceHandler::MessageJob {
    MessageJob(ServiceHandler *handler, const JobGate::Ticket &ticket, const kuwb::Blob &message)
    : d_handler_p(handler), d_ticket(ticket), d_message(message, &jobMemory())
    {
    }

    MessageJob(const MessageJob &original)
    : d_handler_p(original.d_handler_p)
    , d_ticket(original.d_ticket)
    , d_message(original.d_message, &jobMemory())
    {
    }

    // The list changes hands whole (both blobs have the pool's allocator).
    MessageJob(MessageJob &&original) noexcept
    : d_handler_p(original.d_handler_p)
    , d_ticket(original.d_ticket)
    , d_message(original.d_message.allocator())
    {
        d_message = std::move(original.d_message);
    }

    MessageJob &operator=(const MessageJob &) = delete;

    void operator()() const
    {
        const JobGate::Guard guard(d_ticket);
        if (guard.isValid()) {
            d_handler_p->process(d_message);
        }
    }

    ServiceHandler *d_handler_p;
    JobGate::Ticket d_ticket;
    kuwb::Blob      d_message;
};

int ServiceHandler::handleMessage(wybip::WybHandler *, kuwb::Blob *message)
{
    if (!d_executor) {
        // Entered as a job is: the destructor waits for a message being
        // handled, and those delivered after it began (all that was queued
        // ahead of its log-off) open no context it would not close.
        const JobGate::Guard valid(d_gate.ticket());
        if (valid.isValid()) {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&d_inlineJobLock);
            process(*message);
        }
        return 0;
    }
    static_assert(sizeof(MessageJob) <= kyrmt::Job::k_INLINE_SIZE,
                  "a message job no longer fits inside a job: each would allocate");
    d_executor(kyrmt::Job(std::in_place_type<MessageJob>, this, d_gate.ticket(), *message));
    return 0;
}

void ServiceHandler::process(const kuwb::Blob &message)
{
    wybp::MessageHeader header;
    const int           rc = wybp::MessageUtil::loadHeader(&header, message);
    if (rc != 0) {
        KIVL_LOG_WARN << "Could not parse WYB header, rc: " << rc;
        return;
    }
    switch (header.opcode) {
      case wybp::MessageHeader::e_REQUEST:
        handleRequest(header, message);
        break;
      case wybp::MessageHeader::e_CANCEL_REQUEST:
        handleCancel(header);
        break;
      case wybp::MessageHeader::e_RESPONSE:
        handleCommandResponse(header, message);
        break;
      default:
        break;   // cancel responses to the contexts' own requests
    }
}

void ServiceHandler::sendCancelResponse(std::uint32_t sessionId,
                                        std::uint32_t requestId,
                                        int           status)
{
    kuwb::Blob message(d_factory_p, d_allocator_p);
    wybp::MessageUtil::buildCancelResponse(&message, sessionId, requestId,
                                           static_cast<std::uint8_t>(status));
    d_mediator.handleMessage(this, nullptr, &message);
}

int ServiceHandler::openSession(std::shared_ptr<UserMessageContext> *refused,
                                const wybp::MessageHeader           &header)
{
    const std::uint32_t sessionId = header.sessionId;
    std::shared_ptr<UserMessageContext> *const entry = d_contexts.emplace(Key(sessionId, 0));
    if (!entry) {
        KIVL_LOG_FATAL << "UNEXPECTED: SessionId " << sessionId << " already exists";
        return -2;
    }
    auto context = makeContext(
        UserMessageContext::e_SESSION, sessionId, 0, header.url, d_router_p, &d_mediator,
        d_factory_p, nullptr, [this, sessionId] { closeSessionRequests(sessionId); },
        d_allocator_p);
    const int rc = (*d_service)->openSession(
        header.url, shareOf<hudp::ServerSession>(context));
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to open session to " << header.url << ", rc: " << rc;
        sendCancelResponse(sessionId, 0, wybp::MessageHeader::e_SESSION_CLOSED);
        d_contexts.erase(Key(sessionId, 0));
        *refused = std::move(context);
        return -1;
    }
    KIVL_LOG_DEBUG << "url " << header.url << ": created ServerSession (SessionId " << sessionId
                   << ")";
    *entry = std::move(context);
    return 0;
}

void ServiceHandler::handleRequest(const wybp::MessageHeader &header, const kuwb::Blob &message)
{
    const std::uint32_t                 sessionId = header.sessionId;
    const std::uint32_t                 requestId = header.requestId;
    std::shared_ptr<UserMessageContext> context, refused;
    std::shared_ptr<UserMessageContext> session;   // outlives `url`
    std::string_view                    url;
    bool                                proceed = false;
    std::shared_ptr<UserMessageContext> reaped;   // freed outside the lock
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        reapClosedInJob(&reaped);
        if (header.flags & wybp::MessageHeader::e_NEW_SESSION) {
            if (openSession(&refused, header) == 0) {
                session = *d_contexts.find(Key(sessionId, 0));
                proceed = true;
            }
        }
        else if (sessionId != 0) {
            const std::shared_ptr<UserMessageContext> *found =
                d_contexts.find(Key(sessionId, 0));
            if (!found) {
                KIVL_LOG_WARN << "Unknown sessionId: " << sessionId;
            }
            else {
                session = *found;
                proceed = true;
            }
        }
        else {
            proceed = true;
        }
        if (proceed) {
            proceed = createRequestContext(&context, &url, header, session);
        }
    }
    if (refused) {
        // The service may keep the refused session: closed, nothing it does
        // reaches the client or this handler.
        refused->closeContext();
    }
    if (!proceed) {
        return;
    }
    hudt::Message converted(d_allocator_p);
    MessageConversionUtil::toMessage(&converted, header, message);
    // The service's share takes this reference over: the table keeps an
    // open context alive, and a closed one needs nothing more from here.
    // It is the context's first share, and the table's other readers only
    // close contexts or read them (a cancel, which shares, is handled after
    // this message).
    const UserMessageContext *const handed = context.get();
    int                             rc;
    {
        const AnsweringScope answering(sessionId == 0 ? this : nullptr, requestId);
        rc = (*d_service)->handleRequest(
            UserMessageContext::shareFirst<hudp::RequestContext>(std::move(context)), url,
            converted);
    }
    if (rc != 0) {
        std::ostringstream printed;
        wybp::MessageUtil::print(printed, message);
        KIVL_LOG_ERROR << "Application service failed to handle request."
                       << "  Ret: " << rc << ", Url: " << url << ", Message: " << printed.str();
        sendCancelResponse(sessionId, requestId, wybp::MessageHeader::e_REQUEST_CANCELLED);
        closeIfOpen(Key(sessionId, requestId), handed);
    }
}

void ServiceHandler::closeIfOpen(const Key &key, const UserMessageContext *context)
{
    // A context leaves the table only as it closes, and messages are
    // handled one at a time, so an entry of another context under the key
    // cannot have been made since: a missing or different entry means
    // `context` is closed already (and may be gone).
    std::shared_ptr<UserMessageContext> open, reaped;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        reapClosedInJob(&reaped);
        const std::shared_ptr<UserMessageContext> *found = d_contexts.find(key);
        if (found && found->get() == context) {
            open = *found;
        }
    }
    if (open) {
        open->closeContext();
    }
}

bool ServiceHandler::createRequestContext(std::shared_ptr<UserMessageContext>       *context,
                                          std::string_view                          *url,
                                          const wybp::MessageHeader                 &header,
                                          const std::shared_ptr<UserMessageContext> &session)
{
    const std::uint32_t sessionId = header.sessionId;
    const std::uint32_t requestId = header.requestId;
    // The session's URL (it lives as long as the caller holds the session)
    // or the request's (as long as its header).
    *url = session ? std::string_view(session->url()) : header.url;
    const Key key(sessionId, requestId);
    if (header.flags & wybp::MessageHeader::e_ONE_WAY) {
        // Whatever the service answers to a one-way request is dropped.
        *context = makeContext(
            UserMessageContext::e_REQUEST, sessionId, requestId, *url, d_router_p, &d_mediator,
            d_factory_p, session, UserMessageContext::CloseCallback(), d_allocator_p);
        (*context)->closeContext();
        return true;
    }
    std::shared_ptr<UserMessageContext> *const entry = d_contexts.emplace(key);
    if (!entry) {
        return false;   // a duplicate request id
    }
    // The ids, not the key, are captured: a pair is not trivially copyable,
    // and a capture that is (and small) stays inside the function wrapper
    // instead of a heap block.
    *context = makeContext(
        UserMessageContext::e_REQUEST, sessionId, requestId, *url, d_router_p, &d_mediator,
        d_factory_p, session,
        [this, sessionId, requestId] { requestClosed(sessionId, requestId); },
        d_allocator_p);
    *entry = *context;
    return true;
}

void ServiceHandler::requestClosed(std::uint32_t sessionId, std::uint32_t requestId)
{
    // A sessionless request is usually answered within its own job.  Its
    // entry then waits for the next job's locked look-up, which erases it
    // first: a job takes the lock once a request instead of twice.  Until
    // then the entry is closed, which the look-ups of jobs never see and
    // `statistics` skips.  Only one entry waits; a second close in a job
    // (a nested call) erases its own at once.
    // The thread's own mark is asked first: a close on another thread never
    // reads the job's field.
    if (t_answering.handler == this && t_answering.requestId == requestId && sessionId == 0
        && requestId != 0 && d_closedInJob == 0) {
        d_closedInJob = requestId;
        return;
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_contexts.erase(Key(sessionId, requestId));
}

void ServiceHandler::reapClosedInJob(std::shared_ptr<UserMessageContext> *reaped)
{
    if (d_closedInJob == 0) {
        return;
    }
    const Key key(0, d_closedInJob);
    d_closedInJob = 0;
    if (std::shared_ptr<UserMessageContext> *entry = d_contexts.find(key)) {
        *reaped = std::move(*entry);
        d_contexts.erase(key);
    }
}

void ServiceHandler::handleCancel(const wybp::MessageHeader &header)
{
    std::shared_ptr<UserMessageContext> context, reaped;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        reapClosedInJob(&reaped);
        const std::shared_ptr<UserMessageContext> *found =
            d_contexts.find(Key(header.sessionId, header.requestId));
        if (!found) {
            KIVL_LOG_WARN << "Unknown session/request."
                          << "  SessionId: " << header.sessionId
                          << ", RequestId: " << header.requestId;
            return;
        }
        context = *found;
        if (header.requestId != 0) {
            (*d_service)->requestCanceled(shareOf<hudp::RequestContext>(context));
        }
        else {
            (*d_service)->sessionClosed(shareOf<hudp::ServerSession>(context));
        }
    }
    context->closeContext();
}

void ServiceHandler::handleCommandResponse(const wybp::MessageHeader &header,
                                           const kuwb::Blob          &message)
{
    if (header.sessionId != 0) {
        // An answer to a request a context sent as a client session: such
        // answers are not delivered.
        KIVL_LOG_WARN << "Unknown sessionId: " << header.sessionId;
        return;
    }
    wybi::RouterCommand command;
    if (wybi::CommandUtil::decodeCommand(&command, message) != 0) {
        KIVL_LOG_WARN << "Couldn't decode command";
        return;
    }
    if (command.isSuccessValue()) {
        return;
    }
    if (command.isRegisterAsUrlHandlerResponseValue()) {
        const auto &failed = command.registerAsUrlHandlerResponse().failedUrls;
        if (!failed.empty()) {
            KIVL_LOG_WARN << "Got register url handler failure response for "
                          << "url: " << failed[0].url << ", reason: " << failed[0].reason;
        }
        return;
    }
    KIVL_LOG_WARN << "Unexpected command";
}

void ServiceHandler::closeSessionRequests(std::uint32_t sessionId)
{
    kemma::LocalSequentialAllocator<1024>                 arena(d_allocator_p);
    std::pmr::vector<std::shared_ptr<UserMessageContext>> requests(&arena);
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_contexts.forEachFrom(Key(sessionId, 1),
                               [&](const Key &key, const std::shared_ptr<UserMessageContext> &c) {
                                   if (key.first != sessionId) {
                                       return false;
                                   }
                                   requests.push_back(c);
                                   return true;
                               });
        d_contexts.erase(Key(sessionId, 0));
    }
    for (const auto &request : requests) {
        request->closeContext();
    }
}

void ServiceHandler::statistics(ServiceInfo *result) const
{
    result->description = d_name;
    result->serverSessions.assign(1, SessionInfo());
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_contexts.forEach([&](const Key &key, const std::shared_ptr<UserMessageContext> &c) {
        if (key.first == 0 && key.second != 0 && c->isClosed()) {
            return;   // closed within its job, and not erased yet
        }
        if (key.second == 0) {
            result->serverSessions.emplace_back();
            result->serverSessions.back().description = c->url();
        }
        else {
            RequestInfo info;
            info.description = c->url();
            info.requestId   = key.second;
            result->serverSessions.back().requestStats.push_back(info);
        }
    });
}

}  // namespace wybhud
