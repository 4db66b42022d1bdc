/*
 * Sends item and management requests to the host and matches the events that come back to the
 * callers waiting for them. An item request opens a session whose correlator is a heap object
 * holding the callback, while the other requests carry such an object as their own correlator. The
 * handlers get it back as a BaseSession pointer, and a dynamic cast then picks the way to read the
 * reply. A successful item reply becomes a stream that owns the item, and releasing that stream
 * closes the session. Replies, closes and releases may race, so callbacks and session pointers
 * change hands under a lock and callbacks run after it is let go.
 */
#include <larca_hudcacheclient.h>

#include <larm_clientistream.h>
#include <larm_clientostream.h>

#include <laze_hudmessageutil.h>
#include <lazca_cacheitemmetadata.h>
#include <lazca_cacheitemoptions.h>
#include <lazu_cacheservicemessages.h>
#include <lazu_stdmessageutil.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>

#include <mutex>
#include <string>
#include <vector>

namespace larca {
namespace {

KIVL_LOG_SET_CATEGORY("larca.bcc");

// onResponse demands an integer correlator on a session's reply but does not compare its value,
// because the session's own correlator already tells a get from a create.
const std::int64_t k_GET_CORRELATOR    = 18;
const std::int64_t k_CREATE_CORRELATOR = 19;
const char         k_CACHE_LIST[]      = "{\"command\":\"cachelist\"}";

// Every pending exchange; the dynamic type says which.
struct BaseSession {
    // The virtual destructor makes the type polymorphic, which the dynamic_pointer_cast calls in
    // onResponse and onSessionClosed need.
    virtual ~BaseSession() = default;
};

// A pending callback that is handed out once, under its lock, whichever of
// the reply and the session's close comes first.
template <class CALLBACK>
struct OnceCallback {
    std::mutex lock;
    CALLBACK   callback;

    explicit OnceCallback(const CALLBACK &cb) : callback(cb) {}
    // Swaps the callback with an empty one under the lock, so of two racing callers one gets the
    // callback and the other a function that tests false. The caller runs it after the lock is
    // released.
    CALLBACK take()
    {
        std::lock_guard<std::mutex> guard(lock);
        CALLBACK result;
        result.swap(callback);
        return result;
    }
    bool armed()
    {
        std::lock_guard<std::mutex> guard(lock);
        return bool(callback);
    }
};

}  // close unnamed namespace

// Whether the client (and with it the requester that owns the sessions)
// still exists; shared with the item streams, which may outlive it.
struct HudCacheClient::Life {
    // closeSession holds this across session->close(), so the client's destructor cannot go on to
    // destroy the requester while a close is under way.
    std::mutex mutex;
    // Set by the client's destructor and not cleared again; from then on the session pointers kept
    // for item streams must not be dereferenced.
    bool       closed = false;
};

namespace {

// An item exchange: the stream callback and the session the item's stream
// keeps open.
template <class CALLBACK>
struct ItemSession : BaseSession {
    // Guards callback and session, which the reply, the session's close and the stream's release
    // may touch from different threads.
    std::mutex                            lock;
    CALLBACK                              callback;
    // Not owned. Null until a successful reply has produced a stream, and null again once the
    // session has closed or the stream was released.
    hudp::ClientSession                  *session = nullptr;
    std::shared_ptr<HudCacheClient::Life> life;

    ItemSession(const CALLBACK &cb, std::shared_ptr<HudCacheClient::Life> l)
    : callback(cb)
    , life(std::move(l))
    {}

    // Closes the stored session (once) and forgets it: the item's stream
    // was released.  Once the client is gone its sessions went with it.
    void closeSession()
    {
        // The life mutex is taken before the state's own lock; code that needs both must keep this
        // order, or two threads could deadlock. Holding it here also keeps the client from being
        // torn down between the test of the flag and the close.
        std::lock_guard<std::mutex> lifeGuard(life->mutex);
        std::lock_guard<std::mutex> guard(lock);
        if (session && !life->closed) {
            session->close();
        }
        session = nullptr;
    }
};

// Reads and writes get separate types, not aliases of one, so that a dynamic cast can tell which
// of the two a session belongs to.
struct ReadItemSession : ItemSession<HudCacheClient::ReadCallback> {
    using ItemSession::ItemSession;
};
struct WriteItemSession : ItemSession<HudCacheClient::WriteCallback> {
    using ItemSession::ItemSession;
};
// BaseSession lets the request be recovered from a correlator and OnceCallback holds its callback.
// The request type chosen at sending decides how onResponse reads the reply.
struct StatusCallbackRequest : BaseSession, OnceCallback<HudCacheClient::StatusCallback> {
    using OnceCallback::OnceCallback;
};
struct CacheListRequest : BaseSession, OnceCallback<HudCacheClient::ListCallback> {
    using OnceCallback::OnceCallback;
};
struct CacheInfoRequest : BaseSession, OnceCallback<HudCacheClient::InfoCallback> {
    using OnceCallback::OnceCallback;
};

// The stream of a reply: `larm::ClientIStream` for a get, the output stream
// for a create.
std::shared_ptr<std::istream> makeStream(const lazu::CacheServiceMessages::ItemResponse &reply,
                                         const std::shared_ptr<ReadItemSession>         &state,
                                         kyrma::Allocator *allocator)
{
    // The item and its reference count come from the client's allocator, so that allocator must
    // outlive the streams callers keep, even those that outlive the client.
    auto item = std::allocate_shared<larm::ClientIStream>(
        std::pmr::polymorphic_allocator<larm::ClientIStream>(allocator), reply, "getit", allocator);
    if (!item->isOpen()) {
        return {};
    }
    // The action shares ownership of the state, so closeSession still has a valid object when the
    // stream is released long after the exchange. The state holds no reference back to the item,
    // so no ownership cycle arises.
    item->setCloseAction([state] { state->closeSession(); });
    // This is the aliasing constructor: the pointer handed out is the stream, but it shares
    // ownership of the item, so dropping the last copy destroys the whole item and not just the
    // stream.
    return std::shared_ptr<std::istream>(item, item->stream());
}

std::shared_ptr<std::ostream> makeStream(const lazu::CacheServiceMessages::ItemResponse &reply,
                                         const std::shared_ptr<WriteItemSession>        &state,
                                         kyrma::Allocator *allocator)
{
    auto item = std::allocate_shared<larm::ClientOStream>(
        std::pmr::polymorphic_allocator<larm::ClientOStream>(allocator), reply, "createit",
        allocator);
    // A null stream pointer is the sign of failure here, where the read side asks isOpen.
    if (!item->stream()) {
        return {};
    }
    item->setCloseAction([state] { state->closeSession(); });
    return std::shared_ptr<std::ostream>(item, item->stream());
}

// Answers an item exchange from its reply. Parsing and opening the file happen without the lock,
// which is taken once to look at the callback and again to claim it. The result type follows from
// the makeStream overload that fits SESSION.
template <class SESSION>
void handleItemResponse(const std::shared_ptr<SESSION> &state,
                        const hudt::Event              &event,
                        kyrma::Allocator               *allocator)
{
    {
        // A repeated reply stops here, before a file would be opened for a stream that nobody is
        // waiting for.
        std::lock_guard<std::mutex> guard(state->lock);
        if (!state->callback) {
            KIVL_LOG_ERROR << "Callback is null. Got multiple responses??";
            return;
        }
    }
    bool                                     success = false;
    lazu::CacheServiceMessages::ItemResponse reply;
    // The callback stays in place after an unreadable reply, so the session's close can still
    // answer the caller.
    if (!lazu::CacheServiceMessages::parseItemResponse(&success, &reply, event.message)) {
        KIVL_LOG_ERROR << "parse error";
        return;
    }
    decltype(makeStream(reply, state, allocator)) result;
    if (success) {
        result = makeStream(reply, state, allocator);
        if (!result) {
            KIVL_LOG_FATAL << "Unable to open file";
        }
    }
    decltype(state->callback) callback;
    {
        // The session is stored and the callback taken together, so that a
        // close handled meanwhile either finds the session to forget or has
        // already answered the caller.
        std::lock_guard<std::mutex> guard(state->lock);
        callback.swap(state->callback);
        // Without a stream there is no close action to use the pointer, and without a callback the
        // exchange has already been answered, so the session is stored just when both are present.
        if (callback && result) {
            state->session = event.session;
        }
    }
    // The close, or another reply, got in between the two locked steps; a stream made in the
    // meantime is dropped on return.
    if (!callback) {
        KIVL_LOG_ERROR << "Callback is null. Got multiple responses??";
        return;
    }
    // Runs unlocked, because releasing a stream leads to closeSession, which takes the same
    // non-recursive mutex. The local result keeps a reference until this function returns, so a
    // caller that drops its copy inside the callback has the file closed just after it.
    callback(result);
}

// Ends an exchange whose session has closed. If the reply was already answered, the callback is
// empty and the pointer is merely forgotten, so a later release of the stream closes nothing.
// Otherwise the waiting caller gets an empty stream.
template <class SESSION>
void handleItemClose(const std::shared_ptr<SESSION> &state)
{
    decltype(state->callback) callback;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        callback.swap(state->callback);
        state->session = nullptr;
    }
    if (callback) {
        callback({});
    }
}

// The correlator of a pending exchange: always a `BaseSession`, so that the
// handlers can read it back as one.
hudt::Correlator userData(std::shared_ptr<BaseSession> state)
{
    // Turning the pointer into void drops its type, and the cast back is valid only if it pointed
    // to a BaseSession when that happened. The parameter type forces that conversion first,
    // whatever the order of a request's bases.
    return hudt::Correlator(std::shared_ptr<void>(std::move(state)));
}

// Makes a REQUEST around the callback and returns it as a correlator. Since the correlator shares
// ownership, the client needs no table of pending requests.
template <class REQUEST, class CALLBACK>
hudt::Correlator pending(kyrma::Allocator *allocator, const CALLBACK &callback)
{
    return userData(std::allocate_shared<REQUEST>(
        std::pmr::polymorphic_allocator<REQUEST>(allocator), callback));
}

std::shared_ptr<BaseSession> sessionOf(const hudp::ClientSession &session)
{
    // A null result fails both dynamic casts in the handlers and so ends in their error branch.
    if (!session.correlator().isObject()) {
        return {};
    }
    return std::static_pointer_cast<BaseSession>(session.correlator().object());
}

}  // close unnamed namespace

// The members are built in the header's declaration order, and that order matters: the handler
// takes the allocator, and the requester is created with the handler's callback. The handler's
// lambdas capture this, so they are tied to this object's address.
HudCacheClient::HudCacheClient(hudp::Interface         *interface,
                               kuwb::BlobBufferFactory *factory,
                               kyrma::Allocator        *basicAllocator)
: d_factory_p(factory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_life(std::make_shared<Life>())
, d_handler([this](const hudt::Event &e) { onResponse(e); },
            [this](const hudt::Event &e) { onSessionClosed(e); },
            nullptr,
            d_allocator_p)
, d_requester(interface->createRequester(d_handler.callback()))
{
}

HudCacheClient::~HudCacheClient()
{
    {
        // Waits for a stream release that is closing its session right now; later releases find
        // the flag set and leave their session pointer alone.
        std::lock_guard<std::mutex> guard(d_life->mutex);
        d_life->closed = true;
    }
    // Destroyed while the handler still exists, since events may arrive until it is gone, and
    // outside the mutex, so that a stream released meanwhile on another thread is not held up.
    d_requester.reset();
}

int HudCacheClient::getItem(std::string_view    cacheId,
                            std::string_view    key,
                            const ReadCallback &callback)
{
    if (!callback) {
        return -1;
    }
    auto state = std::make_shared<ReadItemSession>(callback, d_life);
    kyrma::ManagedPtr<hudp::ClientSession> session;
    // The state travels as the session's correlator, so both the reply and the close find it
    // through the session; the request's own correlator is just a number.
    d_requester->openSession(&session, userData(state),
                             "local://cacheservice/get");
    hudt::Request request;
    request.correlator = hudt::Correlator(k_GET_CORRELATOR);
    lazu::CacheServiceMessages::buildItemRequest(&request.message, cacheId,
                                                 lazca::CacheItemOptions(), key, "get",
                                                 d_factory_p);
    session->sendRequest(request);
    return 0;
}

int HudCacheClient::createItem(std::string_view               cacheId,
                               const lazca::CacheItemOptions &options,
                               std::string_view               key,
                               const WriteCallback           &callback)
{
    if (!callback) {
        return -1;
    }
    // From here the steps are those of getItem; the WriteItemSession type is what makes onResponse
    // build an output stream.
    auto state = std::make_shared<WriteItemSession>(callback, d_life);
    kyrma::ManagedPtr<hudp::ClientSession> session;
    d_requester->openSession(&session, userData(state),
                             "local://cacheservice/create");
    hudt::Request request;
    request.correlator = hudt::Correlator(k_CREATE_CORRELATOR);
    lazu::CacheServiceMessages::buildItemRequest(&request.message, cacheId, options, key,
                                                 "create", d_factory_p);
    session->sendRequest(request);
    return 0;
}

int HudCacheClient::createItemWithContents(std::string_view               cacheId,
                                           const lazca::CacheItemOptions &options,
                                           std::string_view               key,
                                           const kuwb::Blob              &contents,
                                           const StatusCallback          &callback)
{
    if (!callback) {
        return -1;
    }
    hudt::Request request;
    lazu::CacheServiceMessages::buildItemRequest(&request.message, cacheId, options, key,
                                                 "createwithcontents", d_factory_p);
    // Must come after buildItemRequest, so that the contents follow the request itself in the
    // payload list.
    request.message.payload().emplace_back("", contents, d_allocator_p);
    // There is no session to hold the callback, so the request's correlator carries it and
    // onResponse finds it there.
    request.correlator = pending<StatusCallbackRequest>(d_allocator_p, callback);
    sendSessionless("local://cacheservice/createwithcontents", &request);
    return 0;
}

int HudCacheClient::removeItem(std::string_view      cacheId,
                               std::string_view      key,
                               const StatusCallback &callback)
{
    sendManagementCommand("destroy", cacheId, key,
                          pending<StatusCallbackRequest>(d_allocator_p, callback));
    return 0;
}

int HudCacheClient::removeAllItems(std::string_view      cacheId,
                                   const StatusCallback &callback,
                                   std::string_view      key)
{
    sendManagementCommand("destroyAll", cacheId, key,
                          pending<StatusCallbackRequest>(d_allocator_p, callback));
    return 0;
}

int HudCacheClient::getInfo(std::string_view    cacheId,
                            std::string_view    key,
                            const InfoCallback &callback)
{
    // The request type differs from that of the removals because the reply is a list of item
    // metadata and not a status.
    sendManagementCommand("info", cacheId, key, pending<CacheInfoRequest>(d_allocator_p, callback));
    return 0;
}

void HudCacheClient::listCaches(const ListCallback &callback)
{
    hudt::Request request;
    kuwb::Blob    text(d_factory_p, d_allocator_p);
    // The array's size counts the terminating null: 24 bytes less 1 sends the 23 characters of the
    // JSON text.
    kuwb::BlobUtil::appendBytes(&text, k_CACHE_LIST, int(sizeof k_CACHE_LIST - 1));
    request.message.payload().emplace_back("application/json", text, d_allocator_p);
    request.correlator = pending<CacheListRequest>(d_allocator_p, callback);
    sendSessionless("local://cachemgmtservice/cachelist", &request);
}

void HudCacheClient::sendSessionless(std::string_view url, hudt::Request *request)
{
    d_requester->sendRequest(url, *request);
}

void HudCacheClient::sendManagementCommand(std::string_view        command,
                                           std::string_view        cacheId,
                                           std::string_view        key,
                                           const hudt::Correlator &correlator)
{
    hudt::Request request;
    lazu::CacheServiceMessages::buildManagementCommand(&request.message, command, cacheId, key,
                                                       d_factory_p);
    request.correlator = correlator;
    // The management service takes each command at its own address.
    sendSessionless(std::string("local://cachemgmtservice/").append(command), &request);
}

// Routes a reply by whether it has a session. With one, it belongs to a get or a create and its
// state hangs on the session; without one, the state is in the event's own correlator.
void HudCacheClient::onResponse(const hudt::Event &event)
{
    if (event.session) {
        if (!event.correlator.isInteger()) {
            KIVL_LOG_ERROR << "bad request id";
            return;
        }
        const std::shared_ptr<BaseSession> base = sessionOf(*event.session);
        if (auto read = std::dynamic_pointer_cast<ReadItemSession>(base)) {
            handleItemResponse(read, event, d_allocator_p);
        }
        else if (auto write = std::dynamic_pointer_cast<WriteItemSession>(base)) {
            handleItemResponse(write, event, d_allocator_p);
        }
        else {
            KIVL_LOG_ERROR << "bad SESSION (on response)";
        }
        return;
    }
    if (!event.correlator.isObject()) {
        KIVL_LOG_ERROR << "bad request id";
        return;
    }
    // The cast is valid because pending builds these correlators through userData, which erased a
    // BaseSession pointer.
    const auto base = std::static_pointer_cast<BaseSession>(event.correlator.object());
    if (auto status = std::dynamic_pointer_cast<StatusCallbackRequest>(base)) {
        int         code = -1;
        std::string message;
        // Parsing comes before take, so an unreadable reply does not use up the callback.
        if (lazu::StdMessageUtil::parseStatus(&code, &message, event.message)) {
            if (const StatusCallback callback = status->take()) {
                // Status 0 gives true; another code gives false along with the host's message.
                callback(code == 0, message);
            }
        }
    }
    else if (auto info = std::dynamic_pointer_cast<CacheInfoRequest>(base)) {
        std::vector<lazca::CacheItemMetadata> items;
        if (laze::HudMessageUtil::loadPayload(&items, event.message)) {
            if (const InfoCallback callback = info->take()) {
                callback(items);
            }
        }
    }
    else if (auto list = std::dynamic_pointer_cast<CacheListRequest>(base)) {
        std::vector<std::string> names;
        // A payload that fails to load, such as a list with a number among the names, is dropped
        // as a whole, so the callback does not see a partial list.
        if (laze::HudMessageUtil::loadPayload(&names, event.message)) {
            if (const ListCallback callback = list->take()) {
                callback(names);
            }
        }
    }
}

// Comes for answered sessions as well as unanswered ones; handleItemClose tells them apart by
// whether the callback is still there.
void HudCacheClient::onSessionClosed(const hudt::Event &event)
{
    if (!event.session) {
        KIVL_LOG_ERROR << "got response without session";
        return;
    }
    const std::shared_ptr<BaseSession> base = sessionOf(*event.session);
    if (auto read = std::dynamic_pointer_cast<ReadItemSession>(base)) {
        handleItemClose(read);
    }
    else if (auto write = std::dynamic_pointer_cast<WriteItemSession>(base)) {
        handleItemClose(write);
    }
    else {
        KIVL_LOG_ERROR << "bad SESSION (on close)";
    }
}

}  // namespace larca
