#ifndef INCLUDED_WYBR_ROUTER
#define INCLUDED_WYBR_ROUTER

// The routing proper of one queue of the router manager.  A router keeps the
// book of every request that entered through its queue: who sent it, which
// handler it went to and under which ids, its session and request group, and
// how long it was buffered, dispatched or answered.  It chooses a handler for
// each new request through the `wybr::UrlHandlerManager`, rewrites the ids so
// that each side sees its own (client ids towards the requester, router ids
// towards the handler), forwards responses and cancels back, retries requests
// whose handler refused them, keeps statistics and writes one routing log
// line (category "WYB.R.ROUTER") for every step.
//
// The housekeeping entry points (`handlerLoggedOff`, `checkTimeouts`,
// `checkRequestGroups`, `handlerAvailable`) live in wybr_routerhousekeeping.cpp.
//
// Results of `handleMessage`: 0 routed; 1 bad URL; 2 no handler; 3 unknown
// session; 4 unknown handler or request (it belongs to another queue's
// router); 5 the session id is already open; 6 the request id is already
// open; -5 an opcode the router does not route; other values are forwarding
// failures (c * 10 - 1 the ids could not be set, c * 10 - 2 delivery failed,
// c * 10 - 2 from `chooseHandler` when the rewritten URL could not be set).
//
// Thread safety: none.  A router is touched only by its own queue's thread;
// the two id counters it shares with the other routers are atomic (one
// that is their sole user, `RouterConfig::soleIdUser`, adds to them with a
// plain load and store).  Handlers
// are called synchronously from the router's thread and must not be
// destroyed from inside such a call.
//
//   wybr::Router router(config, &manager, &urls, &sessionIds, &requestIds,
//                       &factory, nullptr);
//   router.handleMessage(source, header, "", &message, now);

#include <wybp_messageheader.h>
#include <wybr_requestidtable.h>
#include <wybr_routinglogrecord.h>

#include <kemcc_objectpool.h>
#include <kemma_multipoolallocator.h>
#include <kuwb_blob.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kuwb { class BlobBufferFactory; }
namespace kyrma { class Allocator; }
namespace moxst { class StatContext; }
namespace wybip { class WybHandler; }

namespace wybr {

class RequestHandlerProperties;
class RouterIdOwners;
class UrlHandlerManager;
struct Router_HandlerInfo;
struct Router_RequestGroupInfo;
struct Router_RequestInfo;
class Router_SlotShares;

typedef std::function<int(wybip::WybHandler         *destination,
                          wybip::WybHandler         *source,
                          const wybp::MessageHeader *header,
                          kuwb::Blob                *message)>
    Router_DeliverHook;

struct RouterConfig {
    Router_DeliverHook deliverHook;
    std::uint32_t      maxRetries      = 100;
    std::uint32_t      rateWindowLimit = 0;
    std::uint32_t      noHandlerPolicy = 0;
    bool               routerTimeouts  = false;
    bool               cancelReasons   = false;
    // Where the router notes the router ids it hands out, as the router of
    // queue `queueIndex` (none: nowhere).
    RouterIdOwners    *idOwners   = nullptr;
    int                queueIndex = 0;
    // The router is the only one drawing on its two id counters (a manager
    // with one queue): it moves them without a locked operation.
    bool               soleIdUser = false;
};

// Orders request records by arrival (router request id).
struct Router_ByArrival {
    using is_transparent = void;

    bool operator()(const Router_RequestInfo *lhs, const Router_RequestInfo *rhs) const;
    bool operator()(const Router_RequestInfo *lhs, std::uint64_t rhs) const;
    bool operator()(std::uint64_t lhs, const Router_RequestInfo *rhs) const;
};

typedef std::set<Router_RequestInfo *, Router_ByArrival> Router_RequestSet;

// One counted share of a selected handler's properties, held for the
// router's requests together: the router counts the requests holding it on
// its own thread, so a request that takes or leaves it changes no count that
// other threads touch.  The counted share goes with its last holder.
struct Router_SlotShare {
    std::shared_ptr<RequestHandlerProperties> properties;
    std::int64_t                              holders  = 0;
    Router_SlotShares                        *owner    = nullptr;
    Router_SlotShare                         *nextFree = nullptr;
};

// A router's slot shares, kept in place and reused.  Touched by the
// router's thread only; it outlives every request record that holds one.
class Router_SlotShares {
  public:
    Router_SlotShares() = default;
    Router_SlotShares(const Router_SlotShares &)            = delete;
    Router_SlotShares &operator=(const Router_SlotShares &) = delete;

    // A share of `properties` (not null) with one more holder: the share
    // taken last when it is of the same properties, else a new one holding
    // `from` (a counted share of `properties`, copied or moved from).
    template <class SHARED>
    Router_SlotShare *hold(RequestHandlerProperties *properties, SHARED &&from)
    {
        Router_SlotShare *share = d_latest;
        if (!share || share->properties.get() != properties) {
            share             = make();
            share->properties = std::forward<SHARED>(from);
            d_latest          = share;
        }
        ++share->holders;
        return share;
    }

    // Makes `*to` hold `share` (may be null), letting go of what it held.
    static void assign(Router_SlotShare **to, Router_SlotShare *share)
    {
        if (share) {
            ++share->holders;
        }
        if (Router_SlotShare *const held = *to) {
            held->owner->leave(held);
        }
        *to = share;
    }

    // One holder of `share` lets go; the last drops the counted share.
    void leave(Router_SlotShare *share)
    {
        if (--share->holders == 0) {
            release(share);
        }
    }

    // Shares held now (for tests).
    int numHeld() const { return d_numHeld; }

  private:
    Router_SlotShare *make();
    void              release(Router_SlotShare *share);

    std::deque<Router_SlotShare> d_entries;
    Router_SlotShare            *d_free   = nullptr;
    Router_SlotShare            *d_latest = nullptr;
    int                          d_numHeld = 0;
};

// (session id, request id) as one key.
typedef std::uint64_t Router_Ids;

inline Router_Ids Router_makeIds(std::uint32_t sessionId, std::uint32_t requestId)
{
    return (static_cast<std::uint64_t>(sessionId) << 32) | requestId;
}

struct Router_RequestInfo {
    std::uint64_t       routerRequestId = 0;
    Router_HandlerInfo *requester       = nullptr;
    std::uint32_t       clientSessionId = 0;
    std::uint32_t       clientRequestId = 0;
    Router_HandlerInfo *handler         = nullptr;
    std::uint32_t       routerSessionId = 0;
    std::uint32_t       routerRequestIdOut = 0;   // request id towards the handler
    Router_SlotShare   *slot          = nullptr;   // held while acquired
    std::shared_ptr<moxst::StatContext>       handlerStats;
    bool                counted       = false;
    bool                bufferCounted = false;
    std::int64_t        created       = 0;
    std::int64_t        dispatched    = 0;
    std::int64_t        responseBytes = 0;
    std::int64_t        bufferedSince = 0;
    int                 responseCount = 0;
    int                 retryCount    = 0;
    wybp::MessageHeader header;
    kuwb::Blob          message;
    std::vector<wybip::WybHandler *> triedHandlers;
    Router_RequestGroupInfo         *group   = nullptr;
    Router_RequestInfo              *session = nullptr;
    std::deque<std::int64_t>        *rateWindow = nullptr;
    Router_RequestSet                sessionRequests;
    Router_RequestSet::iterator      current = sessionRequests.end();
    std::multimap<std::int64_t, Router_RequestInfo *>::iterator timeout;
    std::int64_t                     deadline = 0;

    bool                             isSession = false;   // the session record
    bool                             inFlight  = false;   // in the handler's dispatched map
    bool                             closing   = false;   // a session being completed

    bool isSessionRecord() const { return isSession; }
    bool isSessionless() const { return clientSessionId == 0; }
    void reset();
};

struct Router_RequestGroupInfo {
    std::string                 name;
    Router_HandlerInfo         *handler    = nullptr;
    bool                        pinned     = false;
    int                         idleChecks = 0;
    Router_RequestSet           requests;
    Router_RequestSet::iterator current   = requests.end();
    bool                        cancelled = false;

    void reset();
};

// The id tables take their memory from the router's node pool rather than
// the heap: a request enters and leaves two of them.
struct Router_HandlerInfo {
    explicit Router_HandlerInfo(kyrma::Allocator *nodes = nullptr);

    wybip::WybHandler                                           *handler = nullptr;
    RequestIdTable                                               clientRequests;
    RequestIdTable                                               dispatchedRequests;
    std::unordered_map<std::string, Router_RequestGroupInfo *>   requestGroups;

    void reset();
};

class Router {
  public:
    // The columns of the router's statistics context, in order.
    enum Column {
        e_SESSIONS,
        e_SESSION_REQUESTS,
        e_SESSIONLESS_REQUESTS,
        e_REQUESTS,
        e_RESPONSES,
        e_RETRY_REQUESTS
    };

    Router(const RouterConfig             &config,
           wybip::WybHandler              *source,
           UrlHandlerManager              *urlHandlerManager,
           std::atomic<std::uint32_t>     *sessionIdCounter,
           std::atomic<std::uint32_t>     *sessionlessIdCounter,
           kuwb::BlobBufferFactory        *blobBufferFactory,
           moxst::StatContext             *statContext,
           kyrma::Allocator               *allocator = nullptr);
    Router(const Router &)            = delete;
    Router &operator=(const Router &) = delete;
    ~Router();

    // Routes one message; see the result codes above.
    int handleMessage(wybip::WybHandler         *source,
                      const wybp::MessageHeader &header,
                      std::string_view           requestGroup,
                      kuwb::Blob                *message,
                      std::int64_t               now);

    // `handleMessage` for a header loaded from `*message`, which the caller
    // keeps as it is until it lets go of both: a new request whose URL lies
    // in the message's first buffer takes the header's share of that buffer
    // over instead of copying it, and `header->url` stays readable through
    // `*message`.  Every result is the same.
    int handleMessage(wybip::WybHandler   *source,
                      wybp::MessageHeader *header,
                      std::string_view     requestGroup,
                      kuwb::Blob          *message,
                      std::int64_t         now);

    // Housekeeping (wybr_routerhousekeeping.cpp).
    int  handlerLoggedOff(wybip::WybHandler *handler, std::int64_t now,
                          std::string_view reason);
    void checkTimeouts(std::int64_t now);
    void checkRequestGroups();
    void handlerAvailable(std::int64_t now);

    // For tests and the fuzz harness: what the router still holds.
    int numHandlers() const { return static_cast<int>(d_handlers.size()); }
    int numRequests() const { return d_numRequests; }
    int numGroups() const { return d_numGroups; }
    int numBuffered() const { return static_cast<int>(d_buffered.size()); }
    int numTimeouts() const { return static_cast<int>(d_timeouts.size()); }
    int numSlotShares() const { return d_slotShares.numHeld(); }
    int rateWindowSize(std::string_view prefix) const;

    // The URL prefix of the rate window: up to, not including, the fourth
    // "/" or the first "?".
    static std::string_view rateWindowPrefix(std::string_view url);

  private:
    typedef RoutingLogRecord                     LogRecord;
    typedef std::vector<RoutingLogRecord_OpenRequest> OpenList;

    struct InfoResetter {
        template <class T>
        void operator()(T *object) const { object->reset(); }
    };

    template <class T>
    using Pool = kemcc::ObjectPool<T, kemcc::ObjectPoolFunctors::DefaultCreator, InfoResetter>;

    // With `shareFrom` (the header itself, see the taking `handleMessage`),
    // the new request takes its URL share over when it may.
    int handleRequest(wybip::WybHandler *source, const wybp::MessageHeader &header,
                      std::string_view requestGroup, kuwb::Blob *message,
                      wybp::MessageHeader *shareFrom = nullptr);
    int handleResponse(wybip::WybHandler *source, const wybp::MessageHeader &header,
                       kuwb::Blob *message);
    int handleCancelRequest(wybip::WybHandler *source, const wybp::MessageHeader &header,
                            kuwb::Blob *message);
    int handleCancelResponse(wybip::WybHandler *source, const wybp::MessageHeader &header,
                             kuwb::Blob *message);

    // A step that follows no earlier one (a request's, an answer's, a
    // waiting request's turn) takes a null `record` when the routing log
    // would not write its lines: then none is filled or written, and every
    // other result is the same.
    int  dispatch(LogRecord *record, Router_RequestInfo *request, bool fromBuffer);
    // `dispatch` for a request that waited: a failure answers its requester
    // and completes it, so that nothing is left open without a way out.
    void dispatchWaiting(LogRecord *record, Router_RequestInfo *request, bool fromBuffer);
    void markBuffered(LogRecord *record, Router_RequestInfo *request);
    // Only `markBuffered` sets a buffering time, and every request that
    // enters the buffered set gets one: without it there is nothing to undo
    // (the usual case, checked in line).
    void unbuffer(Router_RequestInfo *request)
    {
        if (request->bufferedSince != 0) {
            unbufferWaited(request);
        }
    }
    void unbufferWaited(Router_RequestInfo *request);
    int  chooseHandler(Router_RequestInfo *request);
    int  forward(LogRecord *record, const wybp::MessageHeader &header,
                 Router_HandlerInfo *handler, std::uint32_t sessionId, std::uint32_t requestId,
                 kuwb::Blob *message, const OpenList *open);
    // `forward` with `*header` itself carrying the ids during the delivery
    // (its own are put back after).
    int  forwardWith(LogRecord *record, wybp::MessageHeader *header,
                     Router_HandlerInfo *handler, std::uint32_t sessionId,
                     std::uint32_t requestId, kuwb::Blob *message, const OpenList *open);
    int  deliver(LogRecord *record, Router_HandlerInfo *handler,
                 const wybp::MessageHeader &header, kuwb::Blob *message, const OpenList *open);
    int  processCancelResponse(LogRecord *record, Router_RequestInfo *request,
                               kuwb::Blob *message, const wybp::MessageHeader &header);
    void completeRequest(LogRecord *record, Router_RequestInfo *request, bool cancelGroup);
    void sendCancelRequest(LogRecord *record, Router_RequestInfo *request);
    void sendCancelResponse(LogRecord *record, Router_HandlerInfo *requester,
                            moxst::StatContext *serviceStats, std::uint32_t sessionId,
                            std::uint32_t requestId, int status, int flags,
                            const OpenList *open, std::string_view reason);
    // A request with no deadline (the usual one) leaves at a check in line.
    void dropTimeout(Router_RequestInfo *request)
    {
        if (request->deadline != 0) {
            dropDeadline(request);
        }
    }
    void dropDeadline(Router_RequestInfo *request);

    // A request's requester and its handler are nearly always the two
    // looked up last: that look-up is in line, the others out of it.
    Router_HandlerInfo *findHandler(wybip::WybHandler *handler) const
    {
        Router_HandlerInfo *const info = handler ? recentHandler(handler) : nullptr;
        return info ? info : findHandlerAnew(handler);
    }
    Router_HandlerInfo *findOrCreateHandler(wybip::WybHandler *handler)
    {
        Router_HandlerInfo *const info = handler ? recentHandler(handler) : nullptr;
        return info ? info : findOrCreateHandlerAnew(handler);
    }
    // `findHandler` and `findOrCreateHandler` past the recent records.
    Router_HandlerInfo *findHandlerAnew(wybip::WybHandler *handler) const;
    Router_HandlerInfo *findOrCreateHandlerAnew(wybip::WybHandler *handler);
    // The record of `handler` (not null) when it is one of the two looked up
    // last, else null; the one found becomes the latest.
    Router_HandlerInfo *recentHandler(wybip::WybHandler *handler) const
    {
        if (d_recent[0].first == handler) {
            return d_recent[0].second;
        }
        if (d_recent[1].first == handler) {
            std::swap(d_recent[0], d_recent[1]);
            return d_recent[0].second;
        }
        return nullptr;
    }
    void                noteRecent(wybip::WybHandler *handler, Router_HandlerInfo *info) const;
    // Drops `handler` from the recent records (its record goes).
    void                forgetRecent(wybip::WybHandler *handler);
    void                fillSending(LogRecord *record, const Router_RequestInfo &request) const;
    static void         takeHeader(LogRecord *record, const wybp::MessageHeader &header,
                                   const kuwb::Blob &message);
    OpenList            openRequests(const Router_RequestInfo *request) const;
    void                count(int column, std::int64_t delta);
    static void         countService(const std::shared_ptr<moxst::StatContext> &stats,
                                     int column, std::int64_t delta);
    void                releaseSlot(Router_RequestInfo *request);
    void                logLine(const LogRecord &record, const OpenList *open) const;

    RouterConfig                 d_config;
    std::int64_t                 d_now = 0;
    wybip::WybHandler           *d_source_p;
    kemma::MultipoolAllocator    d_nodes;   // the handler records' map nodes
    // Before the pools: the request records hold these.
    Router_SlotShares            d_slotShares;
    Pool<Router_RequestGroupInfo> d_groupPool;
    Pool<Router_HandlerInfo>     d_handlerPool;
    Pool<Router_RequestInfo>     d_requestPool;
    std::unordered_map<std::string, std::deque<std::int64_t>> d_rateWindows;
    std::unordered_map<wybip::WybHandler *, Router_HandlerInfo *> d_handlers;
    // The two records looked up last, latest first: a request's requester
    // and its handler take turns, and each look-up in `d_handlers` costs a
    // division.  A record leaves here when it leaves `d_handlers`.
    mutable std::pair<wybip::WybHandler *, Router_HandlerInfo *> d_recent[2] = {};
    std::unordered_map<Router_HandlerInfo *, bool>                 d_groupHolders;
    Router_RequestSet            d_buffered;
    std::uint64_t                d_nextRequestId = 0;
    UrlHandlerManager           *d_urlHandlerManager_p;
    std::atomic<std::uint32_t>  *d_sessionIds_p;
    std::atomic<std::uint32_t>  *d_sessionlessIds_p;
    kuwb::BlobBufferFactory     *d_blobBufferFactory_p;
    char                         d_scratch[1024];
    moxst::StatContext          *d_statContext_p;
    std::multimap<std::int64_t, Router_RequestInfo *> d_timeouts;
    int                          d_numRequests = 0;
    int                          d_numGroups   = 0;
    kyrma::Allocator            *d_allocator_p;
};

}  // namespace wybr

#endif
