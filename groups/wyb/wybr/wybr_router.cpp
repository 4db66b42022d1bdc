/*
 * Carries requests from the handler that sent them to a chosen handler, and carries responses and
 * cancels back, swapping ids in each direction. A request is recorded twice: in its requester's
 * clientRequests under the client's ids and, once sent, in the serving handler's
 * dispatchedRequests under the router's ids, which is how an answer is matched. handleRequest
 * builds the record and hands it to dispatch, which sends it, parks it or reports an error;
 * completeRequest undoes the record and starts the next one waiting in its session or group. Entry
 * points set d_now first, because the steps below them read the time from there. A record goes
 * back to its pool in completeRequest, so a caller must not touch it afterwards.
 */
#include <wybr_router.h>

#include <wybr_requesthandlerproperties.h>
#include <wybr_routeridowners.h>
#include <wybr_urlhandlermanager.h>

#include <wybip_wybhandler.h>
#include <wybp_messageutil.h>
#include <wybp_optionsiterator.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kivl_severity.h>
#include <kuwb_blob.h>
#include <moxst_statcontext.h>
#include <kyrma_defaultallocator.h>

#include <new>
#include <ostream>
#include <sstream>

namespace wybr {
namespace {

KIVL_LOG_SET_CATEGORY("WYB.R.ROUTER");

using wybp::MessageHeader;
using wybp::MessageUtil;

typedef UrlHandlerManager UHM;

// The next id of a counter; 0 is never handed out.  The counter's sole
// user moves it with a plain load and store: no other thread adds between
// them, and a locked add would wait for this thread's stores to drain, once
// a request.
std::uint32_t nextId(std::atomic<std::uint32_t> *counter, bool sole)
{
    if (sole) {
        std::uint32_t id = counter->load(std::memory_order_relaxed) + 1;
        // A counter at 0xffffffff wraps to 0 here and is moved on to 1, so 1 is both stored and
        // returned.
        id += id == 0;
        counter->store(id, std::memory_order_relaxed);
        return id;
    }
    for (;;) {
        // fetch_add returns the old value, so the id is that plus one. At 0xffffffff the sum is 0
        // and the loop takes another turn, which finds 0 in the counter and returns 1.
        const std::uint32_t id = counter->fetch_add(1) + 1;
        if (id != 0) {
            return id;
        }
    }
}

// The first option of `kind`, if any (its value loaded for 33..37).
bool findOption(wybp::OptionsIterator *it, const kuwb::Blob &message, int kind)
{
    // A failing init counts as the option being absent. On success the iterator is left standing
    // on the option, which lets handleRequest go on to load its value.
    if (it->init(message) != 0) {
        return false;
    }
    for (bool more = it->hasCurrent(); more; more = it->next()) {
        int code = 0;
        if (it->type(&code) == 0 && code == kind) {
            return true;
        }
    }
    return false;
}

// Erases `request` from an ordered set, moving `*current` back to the
// previous element (or to none) when it pointed at it.
void eraseOrdered(Router_RequestSet           *set,
                  Router_RequestSet::iterator *current,
                  Router_RequestInfo          *request)
{
    const auto found = set->find(request);
    if (found == set->end()) {
        return;
    }
    // The step back must come before the erase, which would leave `*current` pointing at a removed
    // element. With 5, 7, 9 in the set and 7 current, erasing 7 makes 5 current, so isTurn lets 9
    // go next. Erasing 5 while it is current and first leaves none current, and then 7, the new
    // first, may go.
    if (*current == found) {
        *current = found == set->begin() ? set->end() : std::prev(found);
    }
    set->erase(found);
}

// Whether `request` may go now: it is the set's current element or the one
// right after it (the first element when none is current).
bool isTurn(const Router_RequestSet &set, Router_RequestSet::iterator current,
            Router_RequestInfo *request)
{
    if (current == set.end()) {
        return !set.empty() && *set.begin() == request;
    }
    // The current element itself passes because a retry dispatches a request again while its group
    // still has it as current.
    if (*current == request) {
        return true;
    }
    const auto next = std::next(current);
    return next != set.end() && *next == request;
}

// Asks for the lines of a request record that an answer to it reads and
// writes.
void prefetchRecord(const Router_RequestInfo *request)
{
    // One prefetch for each 64 bytes of the record: a record of 200 bytes would be asked for at
    // offsets 0, 64, 128 and 192.
    const char *const bytes = reinterpret_cast<const char *>(request);
    for (std::size_t at = 0; at < sizeof(Router_RequestInfo); at += 64) {
        kyrmt::ThreadUtil::prefetchForWrite(bytes + at);
    }
}

// Finds the request `header` names in one of a handler's id tables: 0, or
// 4 when the handler or the request is unknown.
int findRequest(Router_RequestInfo                  **request,
                Router_HandlerInfo                   *info,
                RequestIdTable Router_HandlerInfo::*table,
                const MessageHeader                  &header)
{
    // findHandler gives null for a handler this router has no record of, so its result can be
    // passed in unchecked.
    if (!info) {
        return 4;
    }
    // The member pointer picks whose ids are meant: clientRequests is keyed by the ids the
    // requester chose, dispatchedRequests by those the router sent out. A cancel request looks in
    // the first, a cancel response in the second.
    Router_RequestInfo *const *found =
        (info->*table).find(Router_makeIds(header.sessionId, header.requestId));
    if (!found) {
        return 4;
    }
    *request = *found;
    return 0;
}

// Whether the routing log takes the line of a step that follows no earlier
// one: INFO, or DEBUG for a later partial answer, never more severe (only a
// time-out's steps are WARN).  When it does not, those steps make no record.
bool routingLogTakesSteps()
{
    return kivl_Log::isCallSiteEnabled(&KIVL_LOG_HOLDER, KIVL_LOG_NAME, kivl_Severity::e_INFO);
}

// Space for a step's log record, made only when the routing log takes the
// step's line (a standard optional clears the whole space first).
class StepRecord {
  public:
    StepRecord() {}
    StepRecord(const StepRecord &)            = delete;
    StepRecord &operator=(const StepRecord &) = delete;
    ~StepRecord()
    {
        // The record was built in place in raw bytes, so its destructor has to be called by hand,
        // and only when makeIfLogged built one.
        if (d_record_p) {
            d_record_p->~RoutingLogRecord();
        }
    }

    // A fresh record when the routing log takes the step's line; else null.
    RoutingLogRecord *makeIfLogged()
    {
        // To be called once for each StepRecord: a second call would build over a live record
        // without destroying it. The pointer returned is valid only while the StepRecord lives.
        if (routingLogTakesSteps()) {
            d_record_p = ::new (static_cast<void *>(d_space)) RoutingLogRecord();
        }
        return d_record_p;
    }

  private:
    RoutingLogRecord *d_record_p = nullptr;
    alignas(RoutingLogRecord) unsigned char d_space[sizeof(RoutingLogRecord)];
};

// A handler sent `header`: the sending side of its log record.
void setSender(RoutingLogRecord    *record,
               wybip::WybHandler   *source,
               const MessageHeader &header)
{
    record->sending.assign(RoutingLogRecord::e_HANDLER, source, header.sessionId,
                           header.requestId);
}

}  // namespace

// Compares routerRequestId, which handleRequest takes from a counter that goes up by one for each
// request, so the smaller number arrived first. The number must not change while the record is in
// a set ordered this way.
bool Router_ByArrival::operator()(const Router_RequestInfo *lhs,
                                  const Router_RequestInfo *rhs) const
{
    return lhs->routerRequestId < rhs->routerRequestId;
}

// The two overloads with a plain number compare a record with an arrival number directly, so a
// search needs no dummy record.
bool Router_ByArrival::operator()(const Router_RequestInfo *lhs, std::uint64_t rhs) const
{
    return lhs->routerRequestId < rhs;
}

bool Router_ByArrival::operator()(std::uint64_t lhs, const Router_RequestInfo *rhs) const
{
    return lhs < rhs->routerRequestId;
}

// Takes a parked entry when there is one and otherwise appends a new one. The address goes out to
// requests, so d_entries has to keep its elements in place as it grows. `owner` is set once, on
// creation, and stays through later reuse.
Router_SlotShare *Router_SlotShares::make()
{
    Router_SlotShare *share = d_free;
    if (share) {
        d_free = share->nextFree;
    }
    else {
        d_entries.emplace_back();
        share        = &d_entries.back();
        share->owner = this;
    }
    share->nextFree = nullptr;
    ++d_numHeld;
    return share;
}

void Router_SlotShares::release(Router_SlotShare *share)
{
    // d_latest must not go on pointing at an entry that is about to be parked and handed out again
    // for other properties.
    if (d_latest == share) {
        d_latest = nullptr;
    }
    // The share of the properties is dropped now, not when the entry is next used, so a parked
    // entry keeps no handler's properties alive.
    share->properties.reset();
    share->nextFree = d_free;
    d_free          = share;
    --d_numHeld;
}

void Router_RequestInfo::reset()
{
    routerRequestId    = 0;
    requester          = nullptr;
    clientSessionId    = 0;
    clientRequestId    = 0;
    handler            = nullptr;
    routerSessionId    = 0;
    routerRequestIdOut = 0;
    // This lets go of the share but does not call releaseRequest, so a request that took a place
    // at its handler must pass through releaseSlot first. A session record refers to its first
    // request's share without having taken a place of its own, so for it this is enough.
    Router_SlotShares::assign(&slot, nullptr);
    handlerStats.reset();
    counted = bufferCounted = false;
    created = dispatched = responseBytes = bufferedSince = 0;
    responseCount = retryCount = 0;
    header.reset();
    message.removeAll();
    triedHandlers.clear();
    group      = nullptr;
    session    = nullptr;
    rateWindow = nullptr;
    sessionRequests.clear();
    // Clearing the set invalidates the old iterator, and end() is the value isTurn and
    // eraseOrdered read as "none current".
    current   = sessionRequests.end();
    deadline  = 0;
    isSession = inFlight = closing = false;
}

// A pooled group starts again from here. `cancelled` and `pinned` matter most: left set, a new
// group of another name would have its requests refused, or would be allowed several outstanding
// requests at a time.
void Router_RequestGroupInfo::reset()
{
    name.clear();
    handler    = nullptr;
    pinned     = false;
    idleChecks = 0;
    requests.clear();
    current   = requests.end();
    cancelled = false;
}

Router_HandlerInfo::Router_HandlerInfo(kyrma::Allocator *nodes)
: clientRequests(nodes)
, dispatchedRequests(nodes)
{
}

// Clearing the two id tables keeps their buckets and entries, so a handler record taken from the
// pool again can fill them without new allocations up to its earlier size.
void Router_HandlerInfo::reset()
{
    handler = nullptr;
    clientRequests.clear();
    dispatchedRequests.clear();
    requestGroups.clear();
}

// The handler pool gets its own creator because Router_HandlerInfo needs the node allocator. Its
// id tables give their entries back to d_nodes only when they are destroyed, so d_nodes has to
// outlive the pool's objects.
Router::Router(const RouterConfig         &config,
               wybip::WybHandler          *source,
               UrlHandlerManager          *urlHandlerManager,
               std::atomic<std::uint32_t> *sessionIdCounter,
               std::atomic<std::uint32_t> *sessionlessIdCounter,
               kuwb::BlobBufferFactory    *blobBufferFactory,
               moxst::StatContext         *statContext,
               kyrma::Allocator           *allocator)
: d_config(config)
, d_source_p(source)
, d_nodes(allocator)
, d_groupPool(-1, allocator)
, d_handlerPool(
      [this](void *address, kyrma::Allocator *) {
          ::new (address) Router_HandlerInfo(&d_nodes);
      },
      -1, allocator)
, d_requestPool(-1, allocator)
, d_urlHandlerManager_p(urlHandlerManager)
, d_sessionIds_p(sessionIdCounter)
, d_sessionlessIds_p(sessionlessIdCounter)
, d_blobBufferFactory_p(blobBufferFactory)
, d_statContext_p(statContext)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

Router::~Router()
{
    // Slots still held count against their handlers' limits: give them back.
    for (auto &entry : d_handlers) {
        // Walking clientRequests reaches each open request, sent or still waiting, since it stays
        // there until it completes. Sessions are skipped because they only point at a share that
        // one of their requests acquired; releasing through them would lower the handler's count
        // once too often.
        entry.second->clientRequests.forEach([this](Router_Ids, Router_RequestInfo *request) {
            if (!request->isSession) {
                releaseSlot(request);
            }
        });
    }
}

// Gives the number of times held, without trimming: handleRequest drops old ones when a request
// with the same prefix arrives, so the result can include times more than a second old. An unknown
// prefix gives 0.
int Router::rateWindowSize(std::string_view prefix) const
{
    const auto found = d_rateWindows.find(std::string(prefix));
    return found == d_rateWindows.end() ? 0 : static_cast<int>(found->second.size());
}

// Cuts before the fourth slash or the first question mark, whichever comes first, and otherwise
// returns the whole URL. For "//h/a/b" the fourth slash is the one before "b", which gives
// "//h/a". The result is a view into `url`, so it lasts only as long as the text behind it.
std::string_view Router::rateWindowPrefix(std::string_view url)
{
    int slashes = 0;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '?' || (url[i] == '/' && ++slashes == 4)) {
            return url.substr(0, i);
        }
    }
    return url;
}

// ---------------------------------------------------------------------------
// Helpers

void Router::noteRecent(wybip::WybHandler *handler, Router_HandlerInfo *info) const
{
    // Two places, newest first: the previous newest moves down and the older one is dropped. The
    // records noted here are plain pointers, so forgetRecent has to run before one of them is
    // given up.
    d_recent[1] = d_recent[0];
    d_recent[0] = {handler, info};
}

void Router::forgetRecent(wybip::WybHandler *handler)
{
    // Both places are checked, as nothing here rules out that they hold the same handler.
    for (auto &recent : d_recent) {
        if (recent.first == handler) {
            recent = {nullptr, nullptr};
        }
    }
}

Router_HandlerInfo *Router::findHandlerAnew(wybip::WybHandler *handler) const
{
    const auto found = d_handlers.find(handler);
    if (found == d_handlers.end()) {
        return nullptr;
    }
    // A null handler is not noted, since a cleared place also holds null and the two could not be
    // told apart.
    if (handler) {
        noteRecent(handler, found->second);
    }
    return found->second;
}

Router_HandlerInfo *Router::findOrCreateHandlerAnew(wybip::WybHandler *handler)
{
    // operator[] adds a null entry for a handler not seen before, and `info` refers to that entry,
    // so the assignment below also fills the map.
    Router_HandlerInfo *&info = d_handlers[handler];
    if (!info) {
        info          = d_handlerPool.getObject();
        info->handler = handler;
    }
    if (handler) {
        noteRecent(handler, info);
    }
    return info;
}

// Used when a line starts from a stored request and not from an arriving message, as with a
// request sent on from waiting. It names the requester and the client's ids, not those the router
// gave out.
void Router::fillSending(LogRecord *record, const Router_RequestInfo &request) const
{
    record->sending.assign(RoutingLogRecord::e_HANDLER, request.requester->handler,
                           request.clientSessionId, request.clientRequestId);
    record->sending.setUrl(request.header.url, request.header.urlBuffer);
    if (request.group) {
        record->group          = request.group->name;
        record->groupCancelled = request.group->cancelled;
    }
}

void Router::takeHeader(LogRecord *record, const MessageHeader &header,
                        const kuwb::Blob &message)
{
    record->opcode      = header.opcode;
    record->flags       = header.flags;
    record->status      = header.status;
    record->messageSize = message.length();
}

// Copies the figures out, oldest request first, so the list can be taken before a close completes
// those requests. A null session gives an empty list.
Router::OpenList Router::openRequests(const Router_RequestInfo *session) const
{
    OpenList list;
    if (session) {
        for (const Router_RequestInfo *open : session->sessionRequests) {
            list.push_back({open->clientRequestId, open->responseCount, open->responseBytes});
        }
    }
    return list;
}

// Counted a few times a request, from this file only: in line.
inline void Router::count(int column, std::int64_t delta)
{
    // A router made without a stat context counts nothing.
    if (d_statContext_p) {
        d_statContext_p->adjustValue(column, delta);
    }
}

inline void Router::countService(const std::shared_ptr<moxst::StatContext> &stats, int column,
                          std::int64_t delta)
{
    if (stats) {
        // The two time columns take each value as a separate sample. The other columns are running
        // totals, where a negative delta takes back an earlier count.
        if (column == UHM::e_RESPONSE_TIME || column == UHM::e_BUFFERED_TIME) {
            stats->reportValue(column, delta);
        }
        else {
            stats->adjustValue(column, delta);
        }
    }
}

void Router::releaseSlot(Router_RequestInfo *request)
{
    // Clearing the slot makes a second call do nothing. That is relied on: when a URL rewrite
    // fails, chooseHandler releases the slot and handleRequest's clean-up calls this again, yet
    // the handler's count drops only once.
    if (request->slot) {
        // This must come before the share is let go, as Router_SlotShares::release clears the
        // properties it is called on.
        request->slot->properties->releaseRequest();
        Router_SlotShares::assign(&request->slot, nullptr);
    }
}

namespace {

// A routing log line with its open-request list, streamed only when the
// line's severity is enabled.
struct Line {
    // Holds a reference and a pointer only, so a Line is good just for the statement that streams
    // it. A null `open` means the line has no list, as opposed to an empty one.
    const RoutingLogRecord                          &record;
    const std::vector<RoutingLogRecord_OpenRequest> *open;
};

std::ostream &operator<<(std::ostream &stream, const Line &line)
{
    line.record.print(stream);
    if (line.open) {
        RoutingLogRecord::printOpenRequests(stream, *line.open);
    }
    return stream;
}

}  // namespace

void Router::logLine(const LogRecord &record, const OpenList *open) const
{
    KIVL_LOG_STREAM(record.severity()) << Line{record, open};
}

void Router::dropDeadline(Router_RequestInfo *request)
{
    // `timeout` is a valid iterator only while the deadline is set, so the request must have one.
    // Zeroing the deadline afterwards marks the iterator as spent.
    d_timeouts.erase(request->timeout);
    request->deadline = 0;
}

void Router::unbufferWaited(Router_RequestInfo *request)
{
    if (request->bufferCounted) {
        countService(request->handlerStats, UHM::e_BUFFERED_REQUESTS, -1);
    }
    // The whole wait is reported as one sample, so bufferedSince must be nonzero on entry. Zeroing
    // it lets markBuffered start a new wait later.
    countService(request->handlerStats, UHM::e_BUFFERED_TIME,
                 d_now - request->bufferedSince);
    request->bufferedSince = 0;
    // A request that waited only for its turn is not in d_buffered, and erasing it is then a
    // no-op.
    d_buffered.erase(request);
}

// ---------------------------------------------------------------------------
// Entry

int Router::handleMessage(wybip::WybHandler   *source,
                          const MessageHeader &header,
                          std::string_view     requestGroup,
                          kuwb::Blob          *message,
                          std::int64_t         now)
{
    // Set before any handler runs, so that time stamps, durations and deadlines worked out during
    // this message all use the same instant.
    d_now = now;
    switch (header.opcode) {
    case MessageHeader::e_REQUEST:
        return handleRequest(source, header, requestGroup, message);
    case MessageHeader::e_RESPONSE:
        return handleResponse(source, header, message);
    case MessageHeader::e_CANCEL_REQUEST:
        return handleCancelRequest(source, header, message);
    case MessageHeader::e_CANCEL_RESPONSE:
        return handleCancelResponse(source, header, message);
    default:
        return -5;
    }
}

int Router::handleMessage(wybip::WybHandler *source,
                          MessageHeader     *header,
                          std::string_view   requestGroup,
                          kuwb::Blob        *message,
                          std::int64_t       now)
{
    // Only a request keeps its header beyond the call, so only there is it worth moving the URL's
    // share out of the caller's header. This branch goes round the other overload and so has to
    // set d_now itself.
    if (header->opcode == MessageHeader::e_REQUEST) {
        d_now = now;
        return handleRequest(source, *header, requestGroup, message, header);
    }
    return handleMessage(source, *header, requestGroup, message, now);
}

namespace {

// Whether `header`'s URL share is a share of `message`'s first buffer (the
// URL in place there, not a copy of its own).
bool sharesFirstBuffer(const MessageHeader &header, const kuwb::Blob &message)
{
    if (!header.urlBuffer || message.numBuffers() == 0) {
        return false;
    }
    // owner_before is false both ways only when the two pointers share ownership. Comparing
    // addresses would not do, as the URL may start anywhere inside the buffer.
    const std::shared_ptr<char> &first = message.buffer(0).buffer();
    return !header.urlBuffer.owner_before(first) && !first.owner_before(header.urlBuffer);
}

}  // namespace

// Returns 0 when the request was sent, parked or answered with a cancel. It returns 3 for an
// unknown session, 5 for a new session whose id is taken, 6 for a request id already open, or
// dispatch's own error. On 3, 5, 6 and dispatch errors no request or session record added by this
// call remains.
int Router::handleRequest(wybip::WybHandler   *source,
                          const MessageHeader &header,
                          std::string_view     requestGroup,
                          kuwb::Blob          *message,
                          MessageHeader       *shareFrom)
{
    // The record ends with this call, before the caller's header does.
    StepRecord       line;
    LogRecord *const record = line.makeIfLogged();
    if (record) {
        record->sending.assign(RoutingLogRecord::e_HANDLER, source, header.sessionId,
                               header.requestId);
        record->sending.referToUrl(header.url);
    }
    Router_HandlerInfo *requester = findOrCreateHandler(source);

    Router_RequestGroupInfo *group = nullptr;
    if (!requestGroup.empty()) {
        const std::string name(requestGroup);
        const auto        found = requester->requestGroups.find(name);
        if (found == requester->requestGroups.end()) {
            // The first request to name a group creates it, and its requester is entered in
            // d_groupHolders.
            group       = d_groupPool.getObject();
            group->name = name;
            requester->requestGroups.emplace(name, group);
            d_groupHolders[requester] = true;
            ++d_numGroups;
        }
        else {
            group = found->second;
            // A cancelled group refuses later requests as well. The refusal goes out as a cancel
            // response marked retryable and no request record is made, hence the 0.
            if (group->cancelled) {
                if (record) {
                    record->group          = group->name;
                    record->groupCancelled = true;
                }
                sendCancelResponse(record, requester, nullptr, header.sessionId,
                                   header.requestId, MessageHeader::e_REQUEST_CANCELLED,
                                   MessageHeader::e_CANCEL_RETRYABLE, nullptr, "");
                return 0;
            }
        }
        group->idleChecks = 0;
    }

    Router_RequestInfo *session        = nullptr;
    bool                createdSession = false;
    // A session's record lives in the same table as its requests, under request id 0.
    const Router_Ids    sessionKey     = Router_makeIds(header.sessionId, 0);
    if (header.sessionId != 0) {
        if (header.flags & MessageHeader::e_NEW_SESSION) {
            bool                 added = false;
            // An absent key is added with a null value, so `*slot` has to be filled before
            // anything looks the session up. A key already present means the id is in use, and the
            // existing session is left as it was.
            Router_RequestInfo **slot  = requester->clientRequests.emplace(sessionKey, &added);
            if (!added) {
                return 5;
            }
            session                  = d_requestPool.getObject();
            session->isSession       = true;
            session->requester       = requester;
            session->clientSessionId = header.sessionId;
            session->routerSessionId = nextId(d_sessionIds_p, d_config.soleIdUser);
            if (d_config.idOwners) {
                d_config.idOwners->record(RouterIdOwners::e_SESSION,
                                          session->routerSessionId, d_config.queueIndex);
            }
            session->created         = d_now;
            session->header          = header;
            *slot                    = session;
            createdSession = true;
            ++d_numRequests;
        }
        else {
            Router_RequestInfo *const *found = requester->clientRequests.find(sessionKey);
            if (!found) {
                return 3;
            }
            session = *found;
        }
    }

    // Within a session, request id 0 gives the same key as the session's own record, so such a
    // request is turned away below with 6, like any duplicate.
    const Router_Ids     key   = Router_makeIds(header.sessionId, header.requestId);
    bool                 added = false;
    Router_RequestInfo **slot  = requester->clientRequests.emplace(key, &added);
    if (!added) {
        // A session opened by this very message must not outlive the refusal, whereas one that was
        // open before stays.
        if (createdSession) {
            requester->clientRequests.erase(sessionKey);
            d_requestPool.releaseObject(session);
            --d_numRequests;
        }
        return 6;
    }

    Router_RequestInfo *request = d_requestPool.getObject();
    ++d_numRequests;
    *slot                          = request;
    // Set before the record enters its group's or session's set, because Router_ByArrival places
    // it there by this number.
    request->routerRequestId       = ++d_nextRequestId;
    request->requester             = requester;
    request->clientSessionId       = header.sessionId;
    request->clientRequestId       = header.requestId;
    request->created               = d_now;
    if (shareFrom && sharesFirstBuffer(*shareFrom, *message)) {
        // `*message` keeps the caller's URL readable: its share moves here.
        std::shared_ptr<const char> url = std::move(shareFrom->urlBuffer);
        // `header` and `*shareFrom` are the same object on this path. With the share taken out
        // first, the copy has none to duplicate, and the move below puts it in the stored header.
        request->header                 = header;
        request->header.urlBuffer       = std::move(url);
    }
    else {
        request->header = header;
    }
    // The record keeps its own blob because the message may be sent later, after waiting, or again
    // on a retry.
    request->message               = *message;
    if (group) {
        request->group = group;
        group->requests.insert(request);
    }
    if (session) {
        request->session            = session;
        // Inside a session only the session id is swapped and the client's request id is kept:
        // client ids (7, 3) under router session 12 go out as (12, 3). A sessionless request
        // instead gets a new request id, so (0, 3) may go out as (0, 41), and two clients using
        // the same id do not clash.
        request->routerSessionId    = session->routerSessionId;
        request->routerRequestIdOut = header.requestId;
        session->sessionRequests.insert(request);
    }
    else {
        request->routerRequestIdOut = nextId(d_sessionlessIds_p, d_config.soleIdUser);
        if (d_config.idOwners) {
            d_config.idOwners->record(RouterIdOwners::e_SESSIONLESS,
                                      request->routerRequestIdOut, d_config.queueIndex);
        }
    }

    if (d_config.routerTimeouts) {
        wybp::OptionsIterator options;
        if (findOption(&options, request->message, 37)) {
            options.loadValue();
            const std::int64_t seconds = options.timeoutSeconds();
            if (seconds != 0) {
                // Seconds become nanoseconds, so 5 gives d_now + 5000000000. The LL constant keeps
                // the product in 64 bits.
                request->deadline = d_now + seconds * 1000000000LL;
                // The iterator is kept so that dropDeadline removes exactly this entry, even when
                // other requests have the same deadline.
                request->timeout  = d_timeouts.emplace(request->deadline, request);
            }
        }
    }

    if (d_config.rateWindowLimit > 0 && header.sessionId == 0) {
        std::deque<std::int64_t> &window =
            d_rateWindows[std::string(rateWindowPrefix(header.url))];
        // Trimming comes before the push, so the window ends with at most one time over the limit:
        // with a limit of 3 it is cut to 3 and then holds 4. chooseHandler can therefore see a
        // load above 1.
        while (window.size() > d_config.rateWindowLimit) {
            window.pop_front();
        }
        // Only times more than one second old are dropped; one exactly a second old still counts.
        while (!window.empty() && window.front() < d_now - 1000000000LL) {
            window.pop_front();
        }
        window.push_back(d_now);
        request->rateWindow = &window;
    }

    const int rc = dispatch(record, request, false);
    // Nothing was sent, so the record is taken apart again and the code goes back to the caller.
    // The sets, the deadline and the slot must be cleared before releaseObject, while the record
    // still has the arrival number and iterators they are found by.
    if (rc != 0) {
        if (group) {
            eraseOrdered(&group->requests, &group->current, request);
        }
        if (session) {
            eraseOrdered(&session->sessionRequests, &session->current, request);
        }
        dropTimeout(request);
        releaseSlot(request);
        requester->clientRequests.erase(key);
        d_requestPool.releaseObject(request);
        --d_numRequests;
        if (createdSession) {
            requester->clientRequests.erase(sessionKey);
            d_requestPool.releaseObject(session);
            --d_numRequests;
        }
        return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Dispatch

int Router::dispatch(LogRecord *record, Router_RequestInfo *request, bool fromBuffer)
{
    if (record) {
        if (record->sending.kind == RoutingLogRecord::e_UNSET) {
            fillSending(record, *request);
        }
        if (request->group && !record->group) {
            record->group          = request->group->name;
            record->groupCancelled = request->group->cancelled;
        }
    }
    Router_RequestInfo      *session = request->session;
    Router_RequestGroupInfo *group   = request->group;

    // A session's requests go in arrival order, as do a group's; an unpinned
    // group has one request outstanding at a time.
    bool turn = !session || isTurn(session->sessionRequests, session->current, request);
    if (turn && group) {
        turn = isTurn(group->requests, group->current, request);
        if (turn && !group->pinned) {
            Router_RequestInfo *oldest = *group->requests.begin();
            // If request 5 of an unpinned group is in flight and 6 arrives, isTurn accepts 6 as
            // the one after the current, but 5 is still the oldest, so 6 waits until
            // completeRequest removes 5. In a pinned group 6 would go at once.
            turn                       = oldest == request && !oldest->inFlight;
        }
    }
    if (!turn) {
        if (!fromBuffer) {
            // A request waiting for its turn is marked but not put in d_buffered. completeRequest
            // relies on the difference: it sends on the oldest request only if that is not in
            // d_buffered, where requests wait for a handler.
            markBuffered(record, request);
        }
        return 0;
    }

    // Once a session has its handler, later requests go there without a new selection. Each still
    // needs its own place under the handler's limit, and the shared slot is assigned only after
    // acquireRequest succeeds because releaseSlot gives back one place for each request holding a
    // slot.
    if (session && session->handler && !request->handler) {
        request->handlerStats = session->handlerStats;
        if (session->slot && !session->slot->properties->acquireRequest()) {
            d_buffered.insert(request);
            markBuffered(record, request);
            return 0;
        }
        request->handler = session->handler;
        Router_SlotShares::assign(&request->slot, session->slot);
    }

    if (!request->handler) {
        const int rc = chooseHandler(request);
        if (rc != 0) {
            // chooseHandler stores the selection's statistics before it looks at the result, so a
            // failed selection can still be counted against its service.
            countService(request->handlerStats, UHM::e_UNHANDLED_REQUESTS, 1);
            return rc;
        }
    }

    // A request comes through here again on a retry or when it leaves the buffer; the flag keeps
    // it from being counted twice and tells completeRequest what to subtract. One that is parked
    // for want of a handler is already counted.
    if (!request->counted) {
        request->counted = true;
        if (request->header.flags & MessageHeader::e_NEW_SESSION) {
            count(e_SESSIONS, 1);
            countService(request->handlerStats, UHM::e_SESSIONS, 1);
            if (session) {
                session->counted = true;
            }
        }
        const int column = request->clientSessionId == 0 ? e_SESSIONLESS_REQUESTS
                                                          : e_SESSION_REQUESTS;
        count(column, 1);
        countService(request->handlerStats, column == e_SESSIONLESS_REQUESTS
                                                ? UHM::e_SESSIONLESS_REQUESTS
                                                : UHM::e_SESSION_REQUESTS,
                     1);
    }

    // chooseHandler returned 0 without a handler, which means the request is to wait for one.
    if (!request->handler) {
        d_buffered.insert(request);
        markBuffered(record, request);
        return 0;
    }

    unbuffer(request);
    bool added = false;
    *request->handler->dispatchedRequests.emplace(
        Router_makeIds(request->routerSessionId, request->routerRequestIdOut), &added) = request;
    // completeRequest removes the dispatchedRequests entry only while inFlight is set, so the flag
    // is raised together with the entry and before a forward that may fail.
    request->inFlight   = true;
    request->dispatched = d_now;
    const std::int64_t size = request->message.length();
    // The size is added on each dispatch, so a message of 100 bytes retried once adds 200.
    count(e_REQUESTS, size);
    countService(request->handlerStats, UHM::e_REQUESTS, size);
    if (record) {
        record->attempts = request->retryCount + 1;
        if (request->retryCount > 0) {
            record->attemptsDuration = d_now - request->created;
        }
    }

    // The request's own header carries the ids: no copy of its URL's share.
    const int rc = forwardWith(record, &request->header, request->handler,
                               request->routerSessionId, request->routerRequestIdOut,
                               &request->message, nullptr);
    if (rc != 0) {
        // The cancel response goes out first, since completeRequest gives the record with these
        // ids and statistics back to the pool. The requester has then been answered, so the result
        // is 0.
        sendCancelResponse(record, request->requester, request->handlerStats.get(),
                           request->clientSessionId, request->clientRequestId,
                           MessageHeader::e_REQUEST_CANCELLED, 0, nullptr, "");
        completeRequest(record, request, true);
        return 0;
    }
    // No answer is expected, so the request ends as soon as it is sent. The return skips the lines
    // below, which would otherwise look for a completed record.
    if (request->header.flags & MessageHeader::e_ONE_WAY) {
        completeRequest(record, request, false);
        return 0;
    }
    if (session) {
        session->current = session->sessionRequests.find(request);
    }
    if (group) {
        group->current = group->requests.find(request);
    }
    return 0;
}

// For requests sent on after a wait, when there is no caller left to take an error code. Code 1
// becomes an invalid-request cancel that may not be retried; any other code becomes
// service-not-found with the retryable flag. The request is completed either way.
void Router::dispatchWaiting(LogRecord *record, Router_RequestInfo *request, bool fromBuffer)
{
    const int rc = dispatch(record, request, fromBuffer);
    if (rc != 0) {
        sendCancelResponse(record, request->requester, request->handlerStats.get(),
                           request->clientSessionId, request->clientRequestId,
                           rc == 1 ? MessageHeader::e_INVALID_REQUEST
                                   : MessageHeader::e_CANCEL_SERVICE_NOT_FOUND,
                           rc == 1 ? 0 : MessageHeader::e_CANCEL_RETRYABLE, nullptr, "");
        completeRequest(record, request, true);
    }
}

void Router::markBuffered(LogRecord *record, Router_RequestInfo *request)
{
    if (request->bufferedSince != 0) {
        return;
    }
    // 0 stands for "not waiting", so a wait that starts at time 0 is stored as 1.
    request->bufferedSince = d_now != 0 ? d_now : 1;
    if (record) {
        // The buffer is put in as receiver on a copy, which leaves the caller's record as it was
        // for later steps.
        LogRecord line(*record);
        line.hasReceiving   = true;
        line.receiving      = RoutingLogRecord::Side();
        line.receiving.kind = RoutingLogRecord::e_BUFFER;
        takeHeader(&line, request->header, request->message);
        logLine(line, nullptr);
    }
    if (!request->bufferCounted && request->handlerStats) {
        request->bufferCounted = true;
        countService(request->handlerStats, UHM::e_BUFFERED_REQUESTS, 1);
    }
}

// On 0 the request either has a handler and, if that handler has properties, a place under its
// limit, or has no handler and should wait. 1 is passed on from the selection, 2 means no handler
// and no waiting, and a failed URL rewrite gives a code that cannot equal either.
int Router::chooseHandler(Router_RequestInfo *request)
{
    UrlHandlerManager_Selection selection;
    selection.source = request->requester->handler;
    selection.url    = request->header.url;
    selection.time   = d_now;
    selection.buffer = d_scratch;
    // A reused selection's share is lent: the router holds its own share of
    // those properties for all its requests.
    selection.lendProperties = true;
    Router_RequestGroupInfo *group = request->group;
    if (group && group->handler) {
        // A group stays with the handler that took its earlier request as long as the selection
        // can honour that.
        selection.preferred = group->handler->handler;
    }
    // Handlers that refused the request, and those found at their limit now.
    std::vector<wybip::WybHandler *> excluded(request->triedHandlers);
    // The selection keeps the vector's address, so a handler added in the loop is left out of the
    // next try. request->triedHandlers itself is not changed, so a handler that was merely full
    // can be chosen on a later dispatch.
    selection.excluded = &excluded;
    if (d_config.rateWindowLimit > 0 && request->rateWindow) {
        selection.rateWindowCount = static_cast<int>(request->rateWindow->size());
        // The cast avoids integer division: 50 requests under a limit of 100 give 0.5, not 0.
        selection.loadFraction =
            static_cast<double>(selection.rateWindowCount) / d_config.rateWindowLimit;
    }

    while (!request->handler) {
        // The selection's shares are taken, not copied: each call sets them
        // afresh.
        const int rc          = d_urlHandlerManager_p->selectHandler(&selection);
        request->handlerStats = std::move(selection.statistics);
        if (rc == 1) {
            return 1;
        }
        if (rc != 0) {
            bool buffer = false;
            // What to do when no handler is found: policy 0 waits only if the selection reports a
            // veto, 1 waits, 2 waits if the message carries option 38, and other values refuse
            // with 2.
            switch (d_config.noHandlerPolicy) {
            case 0:
                buffer = selection.vetoed;
                break;
            case 1:
                buffer = true;
                break;
            case 2: {
                wybp::OptionsIterator options;
                buffer = findOption(&options, request->message, 38);
            } break;
            default:
                break;
            }
            if (!buffer) {
                return 2;
            }
            // Leaves the loop with no handler set, which dispatch takes as a request to be parked.
            break;
        }
        RequestHandlerProperties *const properties = selection.lentProperties
                                                         ? selection.lentProperties->get()
                                                         : selection.properties.get();
        // A handler without properties has no limit to respect, so no place is taken and the slot
        // stays empty.
        if (properties) {
            if (!properties->acquireRequest()) {
                // When the group's own handler is full the request waits for it, so that the group
                // is not split. Otherwise the full handler is excluded and the selection runs
                // again, with one handler fewer each time.
                if (group && group->handler && group->handler->handler == selection.handler) {
                    break;
                }
                excluded.push_back(selection.handler);
                continue;
            }
            Router_SlotShare *const share =
                selection.lentProperties
                    ? d_slotShares.hold(properties, *selection.lentProperties)
                    : d_slotShares.hold(properties, std::move(selection.properties));
            Router_SlotShares::assign(&request->slot, share);
            d_slotShares.leave(share);
        }
        // The chosen handler may not have sent this router anything yet, in which case its record
        // is made here.
        request->handler = findOrCreateHandler(selection.handler);
    }
    if (!request->handler) {
        return 0;
    }

    if (!selection.rewrittenUrl.empty() && selection.rewrittenUrl != request->header.url) {
        const std::string url(selection.rewrittenUrl);
        const int rc = MessageUtil::setUrl(&request->message, url, d_blobBufferFactory_p);
        // The header is read again because its URL must match the changed message. It is not read
        // if setUrl failed; if only the reading fails, rc is still 0.
        if (rc != 0 || MessageUtil::loadHeader(&request->header, request->message) != 0) {
            KIVL_LOG_ERROR << "[WYB WARNING] Couldn't set url in message.  Ret: " << rc
                           << ", Source: " << request->requester->handler->name()
                           << ", Url: " << url << ", Message: "
                           << [&] {
                                  std::ostringstream out;
                                  MessageUtil::print(out, request->message);
                                  return out.str();
                              }();
            releaseSlot(request);
            request->handler = nullptr;
            // The result ends in 8, or in 2 when negative, so callers cannot take it for 1 or 2: 3
            // gives 28, and a failed header read counts as -1 and gives -12.
            return (rc != 0 ? rc : -1) * 10 - 2;
        }
    }

    // The session takes over its request's handler. Its entry under request id 0 in
    // dispatchedRequests is how a message from the handler about the session as a whole is found.
    // It shares the slot without acquiring a further place.
    if (Router_RequestInfo *session = request->session) {
        session->handler      = request->handler;
        Router_SlotShares::assign(&session->slot, request->slot);
        session->handlerStats = request->handlerStats;
        bool added = false;
        *session->handler->dispatchedRequests.emplace(
            Router_makeIds(session->routerSessionId, 0), &added) = session;
        session->inFlight = true;
    }
    if (group) {
        group->handler = request->handler;
        // A pinned group may have several requests outstanding, since they have one handler to go
        // to, and processCancelResponse does not retry them elsewhere.
        if (selection.unique) {
            group->pinned = true;
        }
    }
    return 0;
}

int Router::forward(LogRecord *record, const MessageHeader &header,
                    Router_HandlerInfo *handler, std::uint32_t sessionId,
                    std::uint32_t requestId, kuwb::Blob *message, const OpenList *open)
{
    // forwardWith changes the ids in the header it is given, so a caller's const header is copied
    // first.
    MessageHeader copy = header;
    return forwardWith(record, &copy, handler, sessionId, requestId, message, open);
}

int Router::forwardWith(LogRecord *record, MessageHeader *header,
                        Router_HandlerInfo *handler, std::uint32_t sessionId,
                        std::uint32_t requestId, kuwb::Blob *message, const OpenList *open)
{
    // The ids are held twice, in the message's bytes and in the parsed header, and the two must
    // agree when the handler sees them. The last digit of an error tells the step: a setIds result
    // of -1 becomes -11, a delivery result of -1 becomes -12.
    const int rc = MessageUtil::setIds(message, sessionId, requestId);
    if (rc != 0) {
        return rc * 10 - 1;
    }
    // Nothing reaches this router while the handler has the message, so
    // the header may carry the handler's ids until it returns.
    const std::uint32_t ownSessionId = header->sessionId;
    const std::uint32_t ownRequestId = header->requestId;
    header->sessionId   = sessionId;
    header->requestId   = requestId;
    const int delivered = deliver(record, handler, *header, message, open);
    // The stored header has to show the client's ids again, as the record may be logged or
    // dispatched once more.
    header->sessionId   = ownSessionId;
    header->requestId   = ownRequestId;
    return delivered == 0 ? 0 : delivered * 10 - 2;
}

int Router::deliver(LogRecord *record, Router_HandlerInfo *handler,
                    const MessageHeader &header, kuwb::Blob *message, const OpenList *open)
{
    // Every line is filled where it is written, so a line that will not be
    // written needs no filling (the check is what logLine would make).
    if (record
        && kivl_Log::isCallSiteEnabled(&KIVL_LOG_HOLDER, KIVL_LOG_NAME,
                                       record->severityWith(header.opcode, header.flags))) {
        record->hasReceiving = true;
        record->receiving    = {RoutingLogRecord::e_HANDLER, handler->handler,
                                header.sessionId, header.requestId, std::string()};
        takeHeader(record, header, *message);
        logLine(*record, open);
    }
    // A configured hook takes the place of the call to the handler, and its result is treated the
    // same way.
    const int rc = d_config.deliverHook
                       ? d_config.deliverHook(handler->handler, d_source_p, &header, message)
                       : handler->handler->handleMessage(d_source_p, &header, message);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Handler failed to handle message.  Ret: " << rc
                       << ", Handler: " << handler->handler->name() << ", Message: "
                       << [&] {
                              std::ostringstream out;
                              MessageUtil::print(out, *message);
                              return out.str();
                          }();
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Responses and cancels

int Router::handleResponse(wybip::WybHandler   *source,
                           const MessageHeader &header,
                           kuwb::Blob          *message)
{
    Router_HandlerInfo *const handler = findHandler(source);
    if (!handler) {
        return 4;
    }
    // With a thousand requests out, the table's entry and the record of an
    // answered request have left this core's caches; the next answer is
    // most likely to the request dispatched right after: its record is
    // asked for now, its entry's line was asked for by the last answer.
    Router_RequestInfo        *following = nullptr;
    Router_RequestInfo *const *found     = handler->dispatchedRequests.findAhead(
        Router_makeIds(header.sessionId, header.requestId), &following);
    if (!found) {
        return 4;
    }
    Router_RequestInfo *const request = *found;
    if (following) {
        prefetchRecord(following);
    }
    const std::int64_t  size    = message->length();
    request->responseBytes += size;
    count(e_RESPONSES, size);
    countService(request->handlerStats, UHM::e_RESPONSES, size);
    // Response time is the wait for the first part only; later parts add to the counts and bytes.
    if (++request->responseCount == 1) {
        countService(request->handlerStats, UHM::e_RESPONSE_TIME,
                     d_now - request->dispatched);
    }

    StepRecord       line;
    LogRecord *const record = line.makeIfLogged();
    if (record) {
        setSender(record, source, header);
        record->setRunningCounts(request->responseCount, request->responseBytes,
                                 d_now - request->dispatched);
    }
    const bool closeSession = header.flags & MessageHeader::e_CLOSE_SESSION;
    const bool final        = header.flags & MessageHeader::e_FINAL;
    Router_RequestInfo *session =
        request->isSession ? request : request->session;
    OpenList open;
    if (closeSession) {
        // Taken before forwarding, so that the log line shows what was open when the session
        // closed.
        open = openRequests(session);
    }
    const int rc = forward(record, header, request->requester, request->clientSessionId,
                           request->clientRequestId, message, closeSession ? &open : nullptr);
    // Any answer ends the deadline, a partial one too, so the time-out limits the wait for the
    // first sign of the handler and not the whole exchange.
    dropTimeout(request);

    // Completing the session completes the requests in it, this one included. A final answer
    // without the close flag ends just its own request, and one with request id 0 names the
    // session itself and leaves it open.
    if (closeSession && session) {
        completeRequest(record, session, false);
    }
    else if ((closeSession && request->clientRequestId == 0)
             || (final && header.requestId != 0)) {
        completeRequest(record, request, false);
    }
    return rc;
}

int Router::handleCancelRequest(wybip::WybHandler   *source,
                                const MessageHeader &header,
                                kuwb::Blob          *message)
{
    Router_RequestInfo *request = nullptr;
    if (findRequest(&request, findHandler(source), &Router_HandlerInfo::clientRequests,
                    header) != 0) {
        return 4;
    }
    const std::int64_t  size    = message->length();
    count(e_REQUESTS, size);
    countService(request->handlerStats, UHM::e_REQUESTS, size);

    LogRecord record;
    setSender(&record, source, header);
    int rc = 0;
    // The handler is told only if it has the request, using the ids it knows; for a session that
    // is request id 0. A request still waiting is simply logged as dropped.
    if (request->handler && request->inFlight) {
        rc = forward(&record, header, request->handler, request->routerSessionId,
                     request->isSession ? 0 : request->routerRequestIdOut, message,
                     nullptr);
    }
    else {
        record.hasReceiving   = true;
        record.receiving.kind = RoutingLogRecord::e_DROP;
        takeHeader(&record, header, *message);
        const OpenList open = openRequests(request->isSession ? request : nullptr);
        logLine(record, &open);
    }
    // The request ends at once, without waiting for the handler to confirm. An answer that was
    // already on its way then finds no entry and gets 4.
    completeRequest(&record, request, false);
    return rc;
}

int Router::handleCancelResponse(wybip::WybHandler   *source,
                                 const MessageHeader &header,
                                 kuwb::Blob          *message)
{
    Router_RequestInfo *request = nullptr;
    if (findRequest(&request, findHandler(source),
                    &Router_HandlerInfo::dispatchedRequests, header) != 0) {
        return 4;
    }
    LogRecord record;
    setSender(&record, source, header);
    return processCancelResponse(&record, request, message, header);
}

// Either sends the request to another handler or passes the cancel to the requester. On the first
// path the requester sees nothing of the cancel and 0 is returned.
int Router::processCancelResponse(LogRecord *record, Router_RequestInfo *request,
                                  kuwb::Blob *message, const MessageHeader &header)
{
    // Either the handler says a retry is allowed, or the request declared itself retryable and the
    // status is one of two that permit it. A cancel for another status, without the handler's
    // flag, goes to the requester.
    bool retryable = (header.flags & MessageHeader::e_CANCEL_RETRYABLE)
                     || ((request->header.flags & MessageHeader::e_RETRYABLE)
                         && (header.status == MessageHeader::e_REQUEST_CANCELLED
                             || header.status == MessageHeader::e_CANCEL_SERVICE_NOT_FOUND));
    if (request->group && request->group->pinned) {
        retryable = false;
    }
    // A retry needs a request no part of whose answer has gone out, as the requester would
    // otherwise get pieces of two answers. retryCount starts at 0, so with maxRetries 3 the
    // request can be sent four times in all.
    if (!request->isSession && request->clientSessionId == 0 && retryable
        && static_cast<std::uint32_t>(request->retryCount) < d_config.maxRetries
        && request->responseCount == 0 && request->inFlight) {
        Router_HandlerInfo *handler = request->handler;
        // chooseHandler leaves the handlers in this list out of the selection, so the one that
        // just refused is not asked again.
        request->triedHandlers.push_back(handler->handler);
        // The old handler's entry, the flag, the slot and the handler pointer must all be undone
        // before dispatch, which chooses a handler only when none is set and, for an unpinned
        // group, refuses a request still marked in flight.
        handler->dispatchedRequests.erase(
            Router_makeIds(request->routerSessionId, request->routerRequestIdOut));
        request->inFlight = false;
        releaseSlot(request);
        request->handler = nullptr;
        ++request->retryCount;
        LogRecord retry;
        retry.setEarlier(*record);
        // After 0 the request may already be gone, so the method returns at once. Otherwise the
        // request still exists and the original cancel is passed on below.
        if (dispatch(&retry, request, false) == 0) {
            return 0;
        }
    }

    const std::int64_t size = message->length();
    count(e_RESPONSES, size);
    countService(request->handlerStats, UHM::e_RESPONSES, size);
    countService(request->handlerStats, UHM::e_FAILED_REQUESTS, 1);
    // The final duration runs from the request's arrival, covering waits and earlier attempts,
    // unlike the running counts in handleResponse, which start at the last dispatch.
    record->setFinalCounts(request->responseCount, request->responseBytes,
                           d_now - request->created);
    const bool sessionClosed = header.status == MessageHeader::e_SESSION_CLOSED;
    Router_RequestInfo *session = request->isSession ? request : request->session;
    OpenList            open;
    if (sessionClosed) {
        open = openRequests(session);
    }
    const int rc = forward(record, header, request->requester, request->clientSessionId,
                           request->clientRequestId, message, sessionClosed ? &open : nullptr);
    completeRequest(record, sessionClosed && session ? session : request, true);
    return rc;
}

// Takes a request or a session out of every table and set that refers to it, starts what was
// waiting behind it and returns the record to the pool. It calls itself for a session's requests
// and for a cancelled group's waiting ones. With `cancelGroup` the group is cancelled, not
// continued.
void Router::completeRequest(LogRecord *record, Router_RequestInfo *request, bool cancelGroup)
{
    if (request->inFlight && request->handler) {
        request->handler->dispatchedRequests.erase(Router_makeIds(
            request->routerSessionId, request->isSession ? 0 : request->routerRequestIdOut));
    }
    request->inFlight = false;
    request->requester->clientRequests.erase(
        Router_makeIds(request->clientSessionId, request->clientRequestId));

    if (request->isSession) {
        if (request->counted) {
            count(e_SESSIONS, -1);
            countService(request->handlerStats, UHM::e_SESSIONS, -1);
        }
        // While this is set, a request completing below does not dispatch the next one of the same
        // session, which is about to end as well.
        request->closing = true;
        // Each call removes its request from the set through eraseOrdered, which is what ends the
        // loop. begin() is read afresh because the old iterator is gone.
        while (!request->sessionRequests.empty()) {
            completeRequest(record, *request->sessionRequests.begin(), false);
        }
    }
    else {
        if (request->counted) {
            const bool sessionless = request->clientSessionId == 0;
            count(sessionless ? e_SESSIONLESS_REQUESTS : e_SESSION_REQUESTS, -1);
            countService(request->handlerStats,
                         sessionless ? UHM::e_SESSIONLESS_REQUESTS : UHM::e_SESSION_REQUESTS,
                         -1);
        }
        if (Router_RequestInfo *session = request->session) {
            eraseOrdered(&session->sessionRequests, &session->current, request);
            if (!session->closing && !session->sessionRequests.empty()) {
                Router_RequestInfo *oldest = *session->sessionRequests.begin();
                // The next request goes only if it was waiting for its turn. One in d_buffered is
                // waiting for a handler, which this completion does not bring.
                if (!oldest->inFlight && !d_buffered.count(oldest)) {
                    StepRecord next;
                    dispatchWaiting(next.makeIfLogged(), oldest, true);
                }
            }
        }
        releaseSlot(request);
    }

    unbuffer(request);

    if (Router_RequestGroupInfo *group = request->group) {
        eraseOrdered(&group->requests, &group->current, request);
        if (cancelGroup) {
            // Set before the loop, so that completing one waiting request does not dispatch the
            // next through the branch below.
            group->cancelled = true;
            // The search starts again after each cancel, because completing a request changes the
            // set being walked. Requests in flight are passed over and end with their own answers.
            for (;;) {
                Router_RequestInfo *waiting = nullptr;
                for (Router_RequestInfo *open : group->requests) {
                    if (!open->inFlight) {
                        waiting = open;
                        break;
                    }
                }
                if (!waiting) {
                    break;
                }
                LogRecord cancel;
                sendCancelResponse(&cancel, waiting->requester, waiting->handlerStats.get(),
                                   waiting->clientSessionId, waiting->clientRequestId,
                                   MessageHeader::e_REQUEST_CANCELLED,
                                   MessageHeader::e_CANCEL_RETRYABLE, nullptr, "");
                // False here, as the group is already marked and this loop takes care of the
                // others.
                completeRequest(&cancel, waiting, false);
            }
        }
        else if (!group->cancelled && !group->requests.empty()) {
            Router_RequestInfo *oldest = *group->requests.begin();
            if (!oldest->inFlight && !d_buffered.count(oldest)) {
                StepRecord next;
                dispatchWaiting(next.makeIfLogged(), oldest, true);
            }
        }
    }

    dropTimeout(request);
    // Comes last, since the steps above still read the record. From here on no pointer to it may
    // be used.
    d_requestPool.releaseObject(request);
    --d_numRequests;
}

// ---------------------------------------------------------------------------
// Built messages

void Router::sendCancelRequest(LogRecord *record, Router_RequestInfo *request)
{
    kuwb::Blob          message(d_blobBufferFactory_p);
    const std::uint32_t requestId = request->isSession ? 0 : request->routerRequestIdOut;
    if (MessageUtil::buildCancelRequest(&message, request->routerSessionId, requestId) != 0) {
        return;
    }
    MessageHeader header;
    if (MessageUtil::loadHeader(&header, message) != 0) {
        return;
    }
    const OpenList open = openRequests(request->isSession ? request : nullptr);
    deliver(record, request->handler, header, &message, &open);
}

// Takes ids and statistics separately, not a request, because handleRequest also refuses messages
// for which no record was made; serviceStats is then null and only the router's own totals move.
void Router::sendCancelResponse(LogRecord *record, Router_HandlerInfo *requester,
                                moxst::StatContext *serviceStats, std::uint32_t sessionId,
                                std::uint32_t requestId, int status, int flags,
                                const OpenList *open, std::string_view reason)
{
    kuwb::Blob options(d_blobBufferFactory_p);
    // Without the configured switch, or with an empty reason, the options blob stays empty and the
    // message carries no reason.
    if (d_config.cancelReasons && !reason.empty()) {
        MessageUtil::appendCancelReasonOption(&options, reason.data(),
                                              static_cast<int>(reason.size()));
    }
    kuwb::Blob message(d_blobBufferFactory_p);
    const kuwb::Blob none;
    if (MessageUtil::buildMessage(&message, MessageHeader::e_CANCEL_RESPONSE, sessionId,
                                  requestId, std::string_view(),
                                  static_cast<std::uint8_t>(status),
                                  static_cast<std::uint16_t>(flags), options, none)
        != 0) {
        return;
    }
    // Counted before delivery, so the response appears in the totals even if the requester's
    // handler fails to take it.
    const std::int64_t size = message.length();
    count(e_RESPONSES, size);
    if (serviceStats) {
        serviceStats->adjustValue(UHM::e_RESPONSES, size);
        serviceStats->adjustValue(UHM::e_FAILED_REQUESTS, 1);
    }
    MessageHeader header;
    // The header is read back from the finished message, so that what deliver passes on agrees
    // with the bytes sent.
    if (MessageUtil::loadHeader(&header, message) != 0) {
        return;
    }
    deliver(record, requester, header, &message, open);
}

}  // namespace wybr
