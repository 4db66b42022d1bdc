/*
 * Sends HTTP requests over a pool of persistent connections and hands each answer to the callback
 * given with the request. sendRequest puts a request in d_pending and queues a pool job;
 * processPendingRequests then moves it to a session's outstanding queue, where onHeader and onData
 * match responses to requests by position. d_mutex guards the queues, the session map and the set
 * of connection attempts, while user callbacks run from deliver after that mutex is released.
 * Removing a request's entry from d_requests under the mutex decides which path completes it. The
 * state goes from stopped to started to stopping and back, and stop waits until the connections
 * have ended and the session objects are destroyed.
 */
#include <klanet_httpclient.h>

#include <klanet_httpidentification.h>

#include <kemb_stringutil.h>
#include <kemmt_fixedthreadpool.h>
#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <kivl_logstream.h>
#include <kuqmt_asyncchannel.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_sessionpool.h>
#include <kuqso_socketoptions.h>
#include <kuwb_blobutil.h>
#include <kyrs_systemtime.h>

#include <ostream>
#include <shared_mutex>
#include <sstream>

#include <sys/socket.h>

KIVL_LOG_SET_CATEGORY("KLANET.HTTPCLIENT");

namespace klanet {

// Shared by all clients in the process and atomic, so it can be changed while clients run.
// Dispatch loads it afresh for each comparison, so a change also applies to sessions that are
// already closing.
std::atomic<double> HttpClient::s_closingGraceSeconds{
    HttpClient::k_CLOSING_GRACE_SECONDS};
// Shared by all clients too; onData loads it for each piece of a body, so a change also affects
// responses that are already partly read.
std::atomic<int> HttpClient::s_maxResponseBody{HttpClient::k_MAX_RESPONSE_BODY};

namespace {

// Deadlines, latencies and the closing grace period are all taken from this realtime clock, so the
// values can be subtracted from and compared with each other.
kyrs::TimeInterval now() { return kyrs::SystemTime::nowRealtimeClock(); }

kyrs::TimeInterval seconds(int count) { return kyrs::TimeInterval(count, 0); }

}  // close unnamed namespace

// Events, jobs and timers reach the client through this: once the client
// is gone they find nothing, and the client's destructor waits for one
// that is running.
struct HttpClient::Liveness {
    // A callback holds this shared for its whole run, and that includes user callbacks delivered
    // from it. Such a callback must not destroy the client, because the destructor would wait for
    // a lock its own thread holds.
    std::shared_mutex mutex;  // shared by callbacks, exclusive at the end
    HttpClient       *client = nullptr;
};

// One request from acceptance to completion. It is held by shared pointer because the queue, a
// session and a completion can refer to it at different times, and the response is gathered here
// piece by piece.
struct HttpClient::RequestState {
    std::uint64_t                 id = 0;
    HttpRequest                   request;
    HttpResponseContext           context;
    Callback                      callback;
    HttpResponse                  response;
    kemmt::EventScheduler::Handle timeout;
};

// What the client knows about one established connection, guarded by d_mutex. It stays in
// d_sessions from sessionUp to sessionDown, even while the connection is closing.
struct HttpClient::SessionState {
    Session                       *session = nullptr;
    int                            handle  = 0;
    // Set while the connection has nothing to do; dispatch cancels it before giving the session a
    // request.
    kemmt::EventScheduler::Handle  idle;
    // Kept in the order sent, since pipelined responses come back in that order. A cancelled
    // request leaves a null to hold its place: with A, null, C the second response is dropped and
    // the third still reaches C.
    std::deque<RequestPtr>         outstanding;  // null: cancelled
    // Once set, dispatch gives the session no more requests; closingTime marks the start of the
    // grace period in which the server may finish its answers.
    bool                           closing = false;
    kyrs::TimeInterval             closingTime;
    bool                           flowControlled = false;
    // When the write cache last crossed a watermark, or when the session came up; used to log how
    // long each phase lasted.
    kyrs::TimeInterval             flowTime;
};

// A finished request waiting for its callback. Completions are collected under d_mutex and handed
// to deliver after it is released.
struct HttpClient::Completion {
    RequestPtr   request;
    int          result = 0;
    std::string  error;
    HttpResponse response;
};

// The default reads as HTTP/1.1 200, which is what a locally answered TRACE reports. Failed
// requests carry this same default response, so a callback has to judge the outcome by the result
// code and not by the status code.
HttpResponse::HttpResponse()
{
    statusLine.majorVersion = 1;
    statusLine.minorVersion = 1;
    statusLine.statusCode   = 200;
}

std::ostream &operator<<(std::ostream &out, const HttpResponseContext &c)
{
    // The method name can come back null for a value without a name, and streaming a null
    // character pointer is undefined, so NULL is printed as text.
    const char *method = kivnet_HttpRequestMethod::toAscii(c.method);
    out << "[ RequestMethod = " << (method ? method : "NULL")
        << " RequestUri = " << c.requestUri << " RequestTimestamp = ";
    kemt::EpochUtil::convertFromTimeInterval(c.requestTimestamp)
        .printToStream(out);
    // Joins whole seconds and nanoseconds into one number: 1 second and 500000000 nanoseconds
    // print as 1.5.
    return out << " ResponseLatency = "
               << double(c.responseLatency.seconds())
                      + c.responseLatency.nanoseconds() / 1e9
               << " ]";
}

// Wraps a function so that it runs with the client pointer if the client still exists and does
// nothing otherwise. The wrapper shares ownership of the Liveness, so the mutex it locks outlives
// the client.
template <class F>
kemmt::EventScheduler::Callback HttpClient::guarded(F f)
{
    std::shared_ptr<Liveness> liveness = d_liveness;
    return [liveness, f]() {
        std::shared_lock<std::shared_mutex> guard(liveness->mutex);
        if (liveness->client) {
            f(liveness->client);
        }
    };
}

HttpClient::HttpClient(const HttpClientConfig  &config,
                       kuqmt_SessionPool       *sessionPool,
                       kemmt::EventScheduler   *eventScheduler,
                       kuwb::BlobBufferFactory *blobBufferFactory,
                       kemmt::FixedThreadPool  *threadPool,
                       kyrma::Allocator        *basicAllocator)
: d_config(config)
, d_sessionPool_p(sessionPool)
, d_scheduler_p(eventScheduler)
, d_blobBufferFactory_p(blobBufferFactory)
, d_threadPool_p(threadPool)
, d_allocator_p(basicAllocator)
, d_liveness(std::make_shared<Liveness>())
{
    // Set before any callback can be registered; from here to the destructor a guarded callback
    // finds the client.
    d_liveness->client = this;
    correctConfig();
    // Requests are held to the largest message the pool will send unless the option lifts that
    // limit. The value is read once here, so a later change in the pool's configuration is not
    // noticed.
    if (!(d_config.options & e_NO_SIZE_LIMIT)) {
        d_maxRequestSize = d_sessionPool_p->config().maxMessageSizeOut();
    }
}

// The order matters: stop needs live callbacks to learn that the connections have ended, so the
// Liveness is emptied last. The exclusive lock waits for callbacks that are still running, and
// later ones find a null client.
HttpClient::~HttpClient()
{
    shutdown();
    stop();
    std::unique_lock<std::shared_mutex> guard(d_liveness->mutex);
    d_liveness->client = nullptr;
}

// Repairs bad settings with a warning instead of failing. Afterwards 0 <= minConnections <=
// maxConnections, maxConnections and maxPipelineDepth are at least 1, and the dispatch and connect
// logic relies on that.
void HttpClient::correctConfig()
{
    HttpClientConfig &c = d_config;
    if (c.reconnectTimeout < 1) {
        KIVL_LOG_WARN << prefix() << "' configured with invalid ReconnectTimeout = "
                      << c.reconnectTimeout
                      << " (setting ReconnectTimeout to 10)";
        c.reconnectTimeout = 10;
    }
    // Checked before maxConnections itself is repaired, so the order shows in the result: with a
    // minimum of 4 and a maximum of 0, the minimum becomes 0 here and the maximum becomes 16
    // below.
    if (c.maxConnections < c.minConnections) {
        KIVL_LOG_WARN << prefix() << "' configured with invalid MinConnections = "
                      << c.minConnections
                      << ", MaxConnections = " << c.maxConnections
                      << " (setting MinConnections to 0)";
        c.minConnections = 0;
    }
    else if (c.minConnections < 0) {
        KIVL_LOG_WARN << prefix() << "' configured with invalid MinConnections = "
                      << c.minConnections << " (setting MinConnections to 0)";
        c.minConnections = 0;
    }
    if (c.maxConnections < 1) {
        KIVL_LOG_WARN << prefix() << "' configured with invalid MaxConnections = "
                      << c.maxConnections
                      << " (setting MaxConnections to 16)";
        c.maxConnections = 16;
    }
    if (c.maxPipelineDepth < 1) {
        KIVL_LOG_WARN << prefix()
                      << "' configured with invalid MaxPipelineDepth = "
                      << c.maxPipelineDepth
                      << " (setting MaxPipelineDepth to 1)";
        c.maxPipelineDepth = 1;
    }
    // Zero is a valid setting and means that idle connections are never closed by timer.
    if (c.maxIdleTime < 0) {
        KIVL_LOG_WARN << prefix() << "' configured with invalid MaxIdleTime = "
                      << c.maxIdleTime << " (setting MaxIdleTime to 0)";
        c.maxIdleTime = 0;
    }
}

// Leaves the quote after the name open; the log messages supply the closing one, so text added
// after it has to begin with a quote.
std::string HttpClient::prefix() const
{
    return "HTTP client '" + d_config.name;
}

// Counts sessions that are up, including those that are closing, but not attempts still under way.
int HttpClient::numConnections() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return static_cast<int>(d_sessions.size());
}

// Opens at most one connection here. With a minimum of 3, sessionUp opens the second after the
// first is up and then the third; with a minimum of 0, nothing is opened until a request is
// dispatched.
int HttpClient::start()
{
    int expected = e_STOPPED;
    // Calling this on a client that is started or still stopping changes nothing and still returns
    // 0.
    if (!d_state.compare_exchange_strong(expected, e_STARTED)) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(d_closedMutex);
        // A previous stop left this true; unless it is reset, the next stop would not wait for the
        // new connections.
        d_allClosed = false;
    }
    // A job queued before a stop may have been dropped with the pool's
    // queue.
    d_dispatchQueued.store(false);
    KIVL_LOG_DEBUG << prefix() << "' is starting";
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    if (connectionPermitted("satisfy", true)) {
        connect();
    }
    return 0;
}

// Begins closing all connections and returns without waiting for them. Requests already sent are
// failed by sessionDown as each connection ends, since onHeader and onData ignore input once the
// state has changed.
void HttpClient::shutdown()
{
    int expected = e_STARTED;
    // Only the caller that makes this transition closes the handles, so repeated or concurrent
    // calls return at once. Changing the state first also keeps the events that follow from
    // opening new connections.
    if (!d_state.compare_exchange_strong(expected, e_STOPPING)) {
        return;
    }
    KIVL_LOG_DEBUG << prefix() << "' is shutting down";
    std::set<int> pending;
    {
        // The attempts stay counted until the pool reports them ended, so
        // that `stop` never lets the client go while the pool may still
        // call it.
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        // Copied so that the loop below can run without the mutex while connectFailed or sessionUp
        // removes handles from the set.
        pending = d_pendingConnections;
        for (auto &entry : d_sessions) {
            d_sessionPool_p->closeHandle(entry.second->handle);
        }
    }
    for (const int handle : pending) {
        d_sessionPool_p->closeHandle(handle);
    }
    // With no sessions and no attempts, no event would come to report the end, so the check is
    // made here as well.
    checkAllClosed();
}

// Wakes stop once neither sessions nor attempts remain. It takes d_mutex itself, so callers
// release that first, and the two mutexes are held one after the other, never nested.
void HttpClient::checkAllClosed()
{
    bool closed;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        closed = d_state.load() == e_STOPPING && d_sessions.empty()
                 && d_pendingConnections.empty();
    }
    if (closed) {
        std::lock_guard<std::mutex> guard(d_closedMutex);
        d_allClosed = true;
        d_closedCondition.notify_all();
    }
}

// Blocks until the pool has given back all connections and session objects, then clears what is
// left. It must not run on a thread whose progress the pool needs in order to report those
// closings.
void HttpClient::stop()
{
    if (d_state.load() == e_STOPPED) {
        return;
    }
    if (d_state.load() == e_STARTED) {
        shutdown();  // waiting for connections that nobody closes would hang
    }
    checkAllClosed();
    {
        std::unique_lock<std::mutex> lock(d_closedMutex);
        // Two conditions are needed: d_allClosed says that no connection is registered any more,
        // while d_liveSessions counts session objects that still hold a raw pointer to this
        // client.
        d_closedCondition.wait(lock, [&] {
            return d_allClosed && d_liveSessions == 0;
        });
    }
    // Done without d_mutex, because the reconnect callback takes that mutex and waiting for it
    // while holding the mutex would deadlock.
    d_scheduler_p->cancelEventAndWait(&d_reconnectEvent);
    // The handles are collected under the mutex and cancelled after it is released: a timeout that
    // is already running needs d_mutex in cancelRequest, and the wait below lets it finish.
    std::vector<kemmt::EventScheduler::Handle> timeouts;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        for (auto &request : d_pending) {
            timeouts.push_back(request->timeout);
        }
        d_pendingConnections.clear();
        d_sessions.clear();
        d_pending.clear();
        d_requests.clear();
    }
    for (auto &handle : timeouts) {
        d_scheduler_p->cancelEventAndWait(&handle);
    }
    // Set last, so that start cannot succeed while the old state is still being taken down.
    d_state.store(e_STOPPED);
    KIVL_LOG_DEBUG << prefix() << "' has stopped";
}

// Returns 0 when the request is accepted, -1 when the client is not started and 1 when the queue
// is full. On a nonzero return the callback is not called and requestId is left untouched.
int HttpClient::sendRequest(std::string              *error,
                            std::uint64_t            *requestId,
                            const Callback           &callback,
                            const HttpRequest        &request,
                            const kyrs::TimeInterval &timeout)
{
    if (d_state.load() != e_STARTED) {
        *error = "The client is not started";
        return -1;
    }
    auto state                     = std::make_shared<RequestState>();
    state->id                      = d_nextRequestId++;
    state->request                 = request;
    state->callback                = callback;
    state->context.method          = request.requestLine.method;
    state->context.requestUri      = std::string(request.requestLine.requestUri);
    state->context.requestTimestamp = now();
    KIVL_LOG_DEBUG << prefix() << "' sending request " << state->context;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        // d_requests holds queued requests and those awaiting an answer, so the limit covers both.
        // With a limit of 10, 4 queued and 6 sent, the next request is refused.
        if (d_config.maxQueueSize
            && int(d_requests.size()) >= *d_config.maxQueueSize) {
            *error = "Maximum number of pending HTTP requests reached";
            return 1;
        }
        d_pending.push_back(state);
        // A null session marks the request as still queued. The iterator lets cancelRequest remove
        // it without a search, which needs a container whose iterators survive the removal of
        // other elements.
        d_requests[state->id] = Location{nullptr, std::prev(d_pending.end())};
    }
    *requestId = state->id;
    // Timeouts are judged in whole milliseconds: 1 second and 500000000 nanoseconds give 1500,
    // while 999999 nanoseconds give 0. A result of zero or less means that no timer is set.
    const std::int64_t ms = timeout.seconds() * 1000
                            + timeout.nanoseconds() / 1000000;
    if (ms > 0) {
        kyrs::TimeInterval when = now();
        when += timeout;
        const std::uint64_t id = state->id;
        kemmt::EventScheduler::Handle handle;
        // The timer keeps the id and not the request, so one that fires after completion finds no
        // entry in d_requests and does nothing.
        d_scheduler_p->scheduleEvent(&handle, when, guarded([id](HttpClient *c) {
            c->cancelRequest(id, "The request has timed out",
                             HttpRequestResult::e_TIMEOUT);
        }));
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        state->timeout = handle;
    }
    // The mutex is free here, so this may wait for room in the pool's queue; the jobs ahead of it
    // can still take d_mutex and drain.
    enqueueDispatch(true);
    return 0;
}

// Adds identification headers before sending. The request is copied when there is something to
// add, so the caller's object is never changed; without a timeout option the zero interval means
// no timer.
int HttpClient::sendRequest(std::string             *error,
                            std::uint64_t           *requestId,
                            const Callback          &callback,
                            const HttpRequest       &request,
                            const HttpClientOptions &options)
{
    const kyrs::TimeInterval timeout =
        options.timeout ? *options.timeout : kyrs::TimeInterval();
    if (!options.serviceInformation && !options.userIdentification
        && !options.routeOverride) {
        return sendRequest(error, requestId, callback, request, timeout);
    }
    HttpRequest copy(request);
    if (options.serviceInformation) {
        HttpIdentification::applyServiceInformation(
            &copy.header, *options.serviceInformation);
    }
    if (options.userIdentification) {
        HttpIdentification::applyUserIdentification(
            &copy.header, *options.userIdentification);
    }
    if (options.routeOverride) {
        HttpIdentification::applyRouteOverride(&copy.header,
                                               *options.routeOverride);
    }
    return sendRequest(error, requestId, callback, copy, timeout);
}

// Shared by callers and the timeout timer, which differ in the reason and result passed on.
// Returns 0 after the callback has run on this thread, 1 when the id is unknown or already
// completed, and 2 when its session is no longer registered.
int HttpClient::cancelRequest(std::uint64_t      requestId,
                              const std::string &reason,
                              int                result)
{
    std::vector<Completion> done;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        auto it = d_requests.find(requestId);
        if (it == d_requests.end()) {
            return 1;
        }
        RequestPtr request;
        if (it->second.session) {
            auto s = d_sessions.find(it->second.session);
            if (s == d_sessions.end()) {
                return 2;
            }
            for (auto &entry : s->second->outstanding) {
                if (entry && entry->id == requestId) {
                    // The swap leaves a null in place instead of removing the entry, because the
                    // server will still answer at this position and later answers would otherwise
                    // go to the wrong requests.
                    request.swap(entry);  // the answer is read and dropped
                    break;
                }
            }
        }
        else {
            // A queued request has not been sent, so it can be removed entirely; the pointer is
            // copied first because the erase destroys the list's own.
            request = *it->second.queued;
            d_pending.erase(it->second.queued);
        }
        d_requests.erase(it);
        if (!request) {
            return 1;
        }
        // Does not wait for the timer: this code may be running inside that very timer, and it
        // holds the mutex the timer would need.
        d_scheduler_p->cancelEvent(&request->timeout);
        done.push_back(Completion{request, result, reason, HttpResponse()});
    }
    deliver(&done);
    return 0;
}

// Must be called without d_mutex, since a callback may well call sendRequest or cancelRequest,
// which lock it. Latency is measured up to this moment, so it includes time spent queued in the
// client.
void HttpClient::deliver(std::vector<Completion> *completions)
{
    for (Completion &c : *completions) {
        kyrs::TimeInterval latency = now();
        latency -= c.request->context.requestTimestamp;
        c.request->context.responseLatency = latency;
        if (c.request->callback) {
            c.request->callback(c.result, ErrorInfo{c.error}, c.response,
                                c.request->context);
        }
    }
    completions->clear();
}

// Pass true only when d_mutex is not held. A wait for queue space under the mutex could last
// forever, as the pool threads that would free the space may themselves be waiting for d_mutex.
void HttpClient::enqueueDispatch(bool blocking)
{
    // One queued job serves every request pending when it starts, so the
    // requests of a burst cross to the pool as one job, in their order.
    if (d_dispatchQueued.exchange(true)) {
        return;
    }
    auto job = guarded([](HttpClient *c) {
        // Cleared before the pending list is read: a request queued from
        // now on is either seen by this run or queues the next job.
        c->d_dispatchQueued.store(false);
        c->processPendingRequests();
    });
    const int rc = blocking ? d_threadPool_p->enqueueJob(job)
                            : d_threadPool_p->tryEnqueueJob(job);
    if (rc) {
        // Without this reset no later call would queue a job. The requests stay in d_pending and
        // are picked up by the next dispatch.
        d_dispatchQueued.store(false);
        KIVL_LOG_WARN << prefix() << "' failed to enqueue job to thread pool ("
                      << d_threadPool_p->numPendingJobs() << "/"
                      << d_threadPool_p->queueCapacity() << "), rc = " << rc;
    }
}

// Counts cancelled entries too, because they occupy a pipeline position until their answer has
// been read. Called with d_mutex held.
int HttpClient::slotsInUse() const
{
    int used = 0;
    for (const auto &entry : d_sessions) {
        used += int(entry.second->outstanding.size());
    }
    return used;
}

// Decides whether one more connection may be opened, with d_mutex held. When required is true the
// bound is the minimum, otherwise the maximum: with a minimum of 2, a maximum of 4 and 2
// established, the first asks 2 < 2 and says no, the second asks 2 < 4 and says yes.
bool HttpClient::connectionPermitted(const char *why, bool required)
{
    const int  pending     = int(d_pendingConnections.size());
    const int  established = int(d_sessions.size());
    const int  bound = required ? d_config.minConnections
                                : d_config.maxConnections;
    // A single attempt at a time: while one is pending the answer is no, and sessionUp or
    // connectFailed takes up the question again when it ends.
    const bool yes   = pending == 0 && established < bound;
    KIVL_LOG_DEBUG << prefix() << "' "
                   << (required ? (yes ? "requires" : "does not require")
                                : (yes ? "permits" : "does not permit"))
                   << " new connection to " << why << " "
                   << (required ? std::to_string(d_config.minConnections)
                                       + " min connections ("
                                : std::string("(")) << pending
                   << " pending, " << established << " established, "
                   << d_config.maxConnections << " max, " << slotsInUse()
                   << "/" << d_config.maxPipelineDepth * established
                   << " slots in use for " << d_pending.size()
                   << " queued requests)";
    return yes;
}

// Starts an attempt and returns; the outcome arrives through onSessionState. Call it with d_mutex
// held and after connectionPermitted has agreed.
void HttpClient::connect()
{
    const int port = d_config.address.port ? *d_config.address.port : 80;
    KIVL_LOG_DEBUG << prefix() << "' connecting to [ host = "
                   << d_config.address.host << " port = "
                   << (d_config.address.port
                           ? std::to_string(*d_config.address.port)
                           : std::string("NULL"))
                   << " ]";
    int                            handle   = 0;
    std::shared_ptr<Liveness>      liveness = d_liveness;
    // Requests are written whole as they come: a pipelined one must not
    // wait for the acknowledgement of the one before it.
    kuqso_SocketOptions options;
    options.setTcpNoDelay(true);
    const int rc = d_sessionPool_p->connect(
        &handle,
        [liveness](int event, int handle, kuqmt_Session *session, void *) {
            std::shared_lock<std::shared_mutex> guard(liveness->mutex);
            if (liveness->client) {
                liveness->client->onSessionState(event, handle, session);
            }
        },
        d_config.address.host.c_str(), port, 1,
        seconds(k_CONNECT_INTERVAL_SECONDS), this, nullptr, &options);
    if (rc) {
        KIVL_LOG_INFO << prefix() << "' failed to connect to "
                      << d_config.address.host << ":" << port;
        return;
    }
    KIVL_LOG_DEBUG << prefix() << "' connection handle " << handle
                   << " started";
    // The caller's hold on d_mutex makes an outcome reported on another thread wait until the
    // handle is in the set, so that sessionUp and connectFailed can find it there.
    d_pendingConnections.insert(handle);
}

void HttpClient::allocate(kuqmt_AsyncChannel                   *,
                          const kuqmt_SessionFactory::Callback &callback)
{
    callback(-1, nullptr);  // sessions keep the pool's shared channel
}

void HttpClient::allocate(const std::shared_ptr<kuqmt_AsyncChannel> &channel,
                          const kuqmt_SessionFactory::Callback      &callback)
{
    // The session captures this client as a raw pointer, which stays valid because stop waits for
    // d_liveSessions to reach zero. Ownership passes to the pool through the callback and comes
    // back in deallocate.
    auto *session = new Session(
        d_config.name, channel, d_blobBufferFactory_p,
        [this](Session *s, const kivnet_HttpStatusLine &status,
               const std::shared_ptr<kivnet_HttpResponseHeader> &header) {
            onHeader(s, status, header);
        },
        [this](Session *s, kuwb::Blob *data, bool last) {
            onData(s, data, last);
        },
        d_config.options, d_allocator_p);
    {
        std::lock_guard<std::mutex> guard(d_closedMutex);
        // Counted before the session is handed over, so the matching decrement cannot come first.
        ++d_liveSessions;
    }
    callback(0, session);
}

void HttpClient::deallocate(kuqmt_Session *session)
{
    KIVL_LOG_DEBUG << prefix() << "' session "
                   << reinterpret_cast<std::uintptr_t>(session)
                   << " has been destroyed";
    // Deleted before the count goes down, so stop cannot return while the session's destructor is
    // still running.
    delete session;
    std::lock_guard<std::mutex> guard(d_closedMutex);
    --d_liveSessions;
    // Notified with the mutex held: stop cannot wake, return and let the condition variable be
    // destroyed until this function has released it.
    d_closedCondition.notify_all();
}

// Entry point for the pool's events. The Liveness is held shared by the caller, so the client
// exists throughout, but d_mutex is not held and each branch takes it as needed.
void HttpClient::onSessionState(int event, int handle, kuqmt_Session *session)
{
    switch (event) {
      case kuqmt_SessionPool::SESSION_UP:
        sessionUp(handle, static_cast<Session *>(session));
        break;
      case kuqmt_SessionPool::SESSION_DOWN:
        sessionDown(static_cast<Session *>(session));
        break;
      case kuqmt_SessionPool::WRITE_CACHE_LOWWAT:
      case kuqmt_SessionPool::WRITE_CACHE_HIWAT: {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        // The session may already have been removed by sessionDown, so an event for an unknown one
        // is ignored.
        auto it = d_sessions.find(static_cast<Session *>(session));
        if (it != d_sessions.end()) {
            SessionState &s = *it->second;
            const bool high = event == kuqmt_SessionPool::WRITE_CACHE_HIWAT;
            kyrs::TimeInterval spent = now();
            spent -= s.flowTime;
            KIVL_LOG_DEBUG << prefix() << "' session " << uintptr_t(s.session)
                           << (high ? " has reached the write cache high "
                                      "watermark ("
                                    : " has reached the write cache low "
                                      "watermark (")
                           << spent.totalSeconds()
                           << (high ? " seconds spent not flow-controlled)"
                                    : " seconds spent flow-controlled)");
            // At the high mark the session stops receiving requests from dispatch; the low mark
            // makes it eligible again.
            s.flowControlled = high;
            s.flowTime       = now();
        }
      } break;
      case kuqmt_SessionPool::CONNECT_ATTEMPT_FAILED:
        KIVL_LOG_WARN << prefix() << "' connection handle " << handle
                      << " received unexpected CONNECT_ATTEMPT_FAILED";
        break;
      case kuqmt_SessionPool::CONNECT_FAILED:
      case kuqmt_SessionPool::CONNECT_ABORTED:
        connectFailed(handle);
        break;
      default:
        break;
    }
}

// Registers the new connection, lets waiting requests use it and opens the next one if the minimum
// is not yet reached.
void HttpClient::sessionUp(int handle, Session *session)
{
    KIVL_LOG_DEBUG << prefix() << "' connection handle " << handle
                   << " completed";
    auto state      = std::make_unique<SessionState>();
    state->session  = session;
    state->handle   = handle;
    state->flowTime = now();
    // A failure here is logged and the connection is used all the same; it merely lacks the
    // keep-alive probes that help to notice a dead peer.
    const int rc = session->channel()->setSocketOption(SO_KEEPALIVE,
                                                       SOL_SOCKET, 1);
    if (rc) {
        KIVL_LOG_WARN << prefix() << "' session " << uintptr_t(session)
                      << " failed to set keep alive option, rc = " << rc;
    }
    bool closeNow = false;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        KIVL_LOG_DEBUG << prefix() << "' session " << uintptr_t(session)
                       << " is up";
        // A new connection counts as idle from the start, so one that never receives a request is
        // closed as well.
        if (d_config.maxIdleTime >= 1) {
            scheduleIdle(*state);
        }
        // Registered even when the client is stopping: sessionDown then removes it, and
        // checkAllClosed keeps stop waiting until that has happened. Inserting it before the
        // handle leaves the pending set means there is no gap within this critical section.
        d_sessions[session] = std::move(state);
        if (!d_pendingConnections.erase(handle)
            && d_state.load() == e_STARTED) {
            KIVL_LOG_DEBUG << prefix()
                           << "' connection handle not found in pending "
                              "connection map";
        }
        if (d_state.load() == e_STARTED) {
            if (!d_pending.empty()) {
                // The mutex is held, so this must not block; if the pool's queue is full, a later
                // event or request tries again.
                enqueueDispatch(false);
            }
            if (connectionPermitted("satisfy", true)) {
                connect();
            }
            // An empty handle is what allows connectFailed to schedule the next reconnect.
            d_reconnectEvent = kemmt::EventScheduler::Handle();
        }
        else {
            // The connection came up after shutdown had begun, so it is closed again once the
            // mutex is released.
            closeNow = true;
        }
    }
    if (closeNow) {
        d_sessionPool_p->closeHandle(handle);
    }
}

// Arms the timer that closes a connection left without work for maxIdleTime seconds. Callers hold
// d_mutex and have checked that maxIdleTime is at least 1. The event keeps the handle, not the
// session, as the session may be gone when it fires.
void HttpClient::scheduleIdle(SessionState &state)
{
    const int handle = state.handle;
    kyrs::TimeInterval when = now();
    when += seconds(d_config.maxIdleTime);
    d_scheduler_p->scheduleEvent(
        &state.idle, when, [liveness = d_liveness, handle]() {
            // Never takes the client mutex: the dispatch job cancels this
            // event and waits while holding it.
            std::shared_lock<std::shared_mutex> guard(liveness->mutex);
            if (liveness->client) {
                KIVL_LOG_DEBUG << liveness->client->prefix()
                               << "' connection handle " << handle
                               << " has reached maximum idle time";
                liveness->client->d_sessionPool_p->closeHandle(handle);
            }
        });
}

// Fails the requests that were sent on this connection, since their answers can no longer arrive.
// Requests still in d_pending are untouched and wait for another connection.
void HttpClient::sessionDown(Session *session)
{
    std::vector<Completion> done;
    kemmt::EventScheduler::Handle idle;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        auto it = d_sessions.find(session);
        if (it != d_sessions.end()) {
            SessionState &s = *it->second;
            KIVL_LOG_DEBUG << prefix() << "' session " << uintptr_t(session)
                           << " is down";
            // Copied out because the erase below destroys the session's state, while the
            // cancellation happens after the mutex is released.
            idle = s.idle;
            for (std::size_t i = 0; i < s.outstanding.size(); ++i) {
                RequestPtr &r = s.outstanding[i];
                if (!r) {
                    KIVL_LOG_DEBUG << prefix() << "' session "
                                   << uintptr_t(session)
                                   << " skipping response to request at "
                                      "position "
                                   << i
                                   << ": the request has timed out or been "
                                      "cancelled when the session closed";
                    continue;
                }
                // Taking the entry out here makes a cancelRequest that comes later return 1, so
                // the callback is not called twice.
                d_requests.erase(r->id);
                d_scheduler_p->cancelEvent(&r->timeout);
                done.push_back(Completion{
                    r, HttpRequestResult::e_FAILURE,
                    "The request was pending when the session closed",
                    HttpResponse()});
            }
            // Erased before the permission checks so that this connection no longer counts: with a
            // maximum of 1 its replacement is allowed at once, as 0 < 1.
            d_sessions.erase(it);
            if (d_state.load() == e_STARTED
                && ((!d_pending.empty() && connectionPermitted("process "
                                                               "requests",
                                                               false))
                    || connectionPermitted("satisfy", true))) {
                connect();
            }
        }
    }
    d_scheduler_p->cancelEvent(&idle);
    deliver(&done);
    // Placed after deliver, so stop is not told that all is closed by this call before the
    // failures have been handed to their callbacks.
    checkAllClosed();
}

// Handles failed and aborted attempts alike. An attempt aborted by shutdown also ends here, which
// is why the handle is erased in any state while a reconnect is scheduled only in the started one.
void HttpClient::connectFailed(int handle)
{
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        if (d_pendingConnections.erase(handle)) {
            KIVL_LOG_DEBUG << prefix() << "' connection handle " << handle
                           << " failed";
        }
        // A handle that is set means a reconnect is already due, so several failures lead to one
        // timer and not to several.
        if (d_state.load() == e_STARTED && !d_reconnectEvent) {
            KIVL_LOG_DEBUG << prefix() << "' is reconnecting in "
                           << d_config.reconnectTimeout << " seconds";
            kyrs::TimeInterval when = now();
            when += seconds(d_config.reconnectTimeout);
            d_scheduler_p->scheduleEvent(
                &d_reconnectEvent, when, guarded([](HttpClient *c) {
                    if (c->d_state.load() != e_STARTED) {
                        return;
                    }
                    kyrmt::LockGuard<kyrmt::Mutex> guard(&c->d_mutex);
                    // Cleared before connecting, so that a failure of the new attempt can schedule
                    // the next reconnect.
                    c->d_reconnectEvent = kemmt::EventScheduler::Handle();
                    // The need is checked again when the timer fires: the queue may have emptied
                    // or a connection may have come up in the meantime. Queued requests allow
                    // growth up to the maximum; otherwise only the minimum is restored.
                    if ((!c->d_pending.empty()
                         && c->connectionPermitted("process requests", false))
                        || c->connectionPermitted("satisfy", true)) {
                        c->connect();
                    }
                }));
        }
    }
    checkAllClosed();
}

// Hands queued requests to sessions in order. Each round of the outer loop picks one session and
// fills it until its pipeline is full, the queue is empty or a request is not accepted; closings
// and callbacks wait until the mutex is released.
void HttpClient::processPendingRequests()
{
    if (d_state.load() != e_STARTED) {
        return;
    }
    std::vector<Completion> done;
    std::vector<int>        toClose;  // handles, closed after the mutex
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        // Sessions that refused work or may be closing are left out for the rest of this run;
        // otherwise the same one could be picked again and again without progress.
        std::set<Session *>            excluded;
        while (!d_pending.empty()) {
            // Requests stay queued while a connection is opened; sessionUp queues the next
            // dispatch once it is there.
            if (d_sessions.empty()) {
                if (connectionPermitted("process requests", false)) {
                    connect();
                }
                break;
            }
            SessionState *winner = nullptr;
            for (auto &entry : d_sessions) {
                SessionState &s = *entry.second;
                if (s.closing) {
                    kyrs::TimeInterval since = now();
                    since -= s.closingTime;
                    // The server announced the end but has not closed in time. Nothing wakes for
                    // this on its own: the check is made when a dispatch looks for a session.
                    if (since.totalSeconds() > s_closingGraceSeconds.load()) {
                        KIVL_LOG_DEBUG << prefix() << "' session "
                                       << uintptr_t(s.session)
                                       << " grace period has elapsed after "
                                          "observing HTTP status code 408 or "
                                          "connection: close";
                        toClose.push_back(s.handle);
                    }
                    continue;
                }
                // Leaves out sessions whose write cache is full, whose pipeline has no free
                // position, that are not in the started state or that are excluded in this run.
                if (s.flowControlled
                    || int(s.outstanding.size()) >= d_config.maxPipelineDepth
                    || s.session->state() != Session::e_STARTED
                    || excluded.count(s.session)) {
                    continue;
                }
                // The least loaded session wins: with 3, 1 and 2 outstanding the second is taken.
                // On a tie the first in map order stays.
                if (!winner
                    || s.outstanding.size() < winner->outstanding.size()) {
                    winner = &s;
                }
                // At depth 1 an eligible session has nothing outstanding, so no later one could be
                // better and the search can end.
                if (d_config.maxPipelineDepth == 1) {
                    break;
                }
            }
            // The sessions are all busy or unusable. With a maximum of 4, 2 established and none
            // pending, a third is started; while it is pending, no further one is.
            if (!winner) {
                if (connectionPermitted("process requests", false)) {
                    connect();
                }
                break;
            }
            if (winner->idle) {
                KIVL_LOG_TRACE << prefix() << "' session "
                               << uintptr_t(winner->session)
                               << " cancelling idle event";
                // The idle timer must be out of the way before a request is written, or it could
                // close the connection under it. Waiting here with d_mutex held works because the
                // idle event never takes that mutex.
                if (d_scheduler_p->cancelEventAndWait(&winner->idle)
                    != kemmt::EventScheduler::e_CANCELLED) {
                    excluded.insert(winner->session);  // it may be closing
                    continue;
                }
            }
            while (int(winner->outstanding.size()) < d_config.maxPipelineDepth
                   && !d_pending.empty()) {
                RequestPtr request = d_pending.front();
                // Answered on the client's side without being sent: the callback gets success with
                // an empty header and body, and no pipeline position is used.
                if ((d_config.options & e_ANSWER_TRACE)
                    && request->request.requestLine.method
                           == kivnet_HttpRequestMethod::TRACE) {
                    d_pending.pop_front();
                    d_requests.erase(request->id);
                    d_scheduler_p->cancelEvent(&request->timeout);
                    Completion c{request, HttpRequestResult::e_SUCCESS, "",
                                 HttpResponse()};
                    c.response.statusLine.reasonPhrase = "OK";
                    c.response.header =
                        std::make_shared<kivnet_HttpResponseHeader>(
                            d_allocator_p);
                    done.push_back(std::move(c));
                    continue;
                }
                bool        retry = false, close = false;
                std::string error;
                // On failure, retry says whether the request may be tried on another session, and
                // close whether this connection should go.
                const int   rc = winner->session->processRequest(
                    &retry, &close, &error, request->request,
                    d_maxRequestSize);
                if (rc == 0) {
                    // The request leaves the queue only after the session has accepted it. The
                    // push to outstanding happens under the same lock that onHeader takes, so an
                    // answer cannot be looked up before its entry exists.
                    d_pending.pop_front();
                    winner->outstanding.push_back(request);
                    // From here on cancelRequest looks in the session's outstanding queue; the
                    // queue iterator is gone with the pop above.
                    d_requests[request->id] = Location{winner->session, {}};
                    continue;
                }
                if (retry) {
                    KIVL_LOG_DEBUG << prefix() << "' session "
                                   << uintptr_t(winner->session)
                                   << " failed to process request: " << error
                                   << " (queuing request for later retry)";
                    // The request is still at the front of d_pending, so it keeps its place and
                    // the next round offers it to another session.
                    excluded.insert(winner->session);
                    if (close) {
                        // Marked under the mutex because the actual close comes later; until then
                        // another dispatch must not choose this session.
                        winner->closing     = true;
                        winner->closingTime = now();
                        toClose.push_back(winner->handle);
                    }
                    break;
                }
                // Not worth a retry: the request itself fails and the session stays usable, so the
                // outer loop goes on with the next request.
                d_pending.pop_front();
                d_requests.erase(request->id);
                d_scheduler_p->cancelEvent(&request->timeout);
                KIVL_LOG_DEBUG << prefix() << "' session "
                               << uintptr_t(winner->session)
                               << " failed to process request: " << error;
                done.push_back(Completion{request, HttpRequestResult::e_FAILURE,
                                          error, HttpResponse()});
                break;
            }
        }
    }
    // By handle: the session may be gone by now, the pool knows.
    for (const int handle : toClose) {
        d_sessionPool_p->closeHandle(handle);
    }
    deliver(&done);
}

// Stores status and header on the oldest outstanding request; the callback waits for the end of
// the body in onData. It also notes when the server means to close the connection.
void HttpClient::onHeader(
    Session                                          *session,
    const kivnet_HttpStatusLine                      &status,
    const std::shared_ptr<kivnet_HttpResponseHeader> &header)
{
    if (d_state.load() != e_STARTED) {
        return;
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    // Looked up by pointer value, without touching the session's state, as sessionDown may have
    // removed it already.
    auto it = d_sessions.find(session);
    if (it == d_sessions.end()) {
        KIVL_LOG_DEBUG << prefix() << "' session " << uintptr_t(session)
                       << " received stale response header";
        return;
    }
    SessionState &s = *it->second;
    if (s.outstanding.empty()) {
        KIVL_LOG_INFO << prefix() << "' session " << uintptr_t(session)
                      << " received unexpected response header";
        return;
    }
    // A null entry belongs to a cancelled request: its header is dropped, but the closing signs
    // below still count because they concern the connection.
    if (RequestPtr &front = s.outstanding.front()) {
        front->response.statusLine = status;
        front->response.header     = header;
    }
    else {
        KIVL_LOG_DEBUG << prefix() << "' session " << uintptr_t(session)
                       << " ignoring response: the request has timed out or "
                          "been cancelled";
    }
    bool closing = false;
    if (status.statusCode == 408) {
        KIVL_LOG_DEBUG << prefix() << "' session " << uintptr_t(session)
                       << " has observed status code 408 (Request Time-out)";
        closing = true;
    }
    else if (header && header->basicFields().connection
             && kemb::StringUtil::areEqualCaseless(
                 *header->basicFields().connection, "close")) {
        KIVL_LOG_DEBUG << prefix() << "' session " << uintptr_t(session)
                       << " has observed connection: close";
        closing = true;
    }
    if (closing) {
        // The connection is not closed yet, since the body of this answer is still to come; onData
        // closes it after the last piece, and dispatch does so if the grace period runs out first.
        s.closing     = true;
        s.closingTime = now();
    }
}

// Appends a piece of body to the oldest outstanding request and completes the request on the last
// one. The pop on last, for live and cancelled entries alike, keeps responses and requests in
// step.
void HttpClient::onData(Session *session, kuwb::Blob *data, bool last)
{
    if (d_state.load() != e_STARTED) {
        return;
    }
    std::vector<Completion> done;
    bool                    closeChannel = false;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        auto it = d_sessions.find(session);
        if (it == d_sessions.end()) {
            KIVL_LOG_DEBUG << prefix() << "' session " << uintptr_t(session)
                           << " received stale response data";
            return;
        }
        SessionState &s = *it->second;
        if (s.outstanding.empty()) {
            KIVL_LOG_INFO << prefix() << "' session " << uintptr_t(session)
                          << " received unexpected response data";
            return;
        }
        // A copy of the pointer, so the request survives the pop or reset of its entry below.
        RequestPtr front = s.outstanding.front();
        // Written as a subtraction because adding the two lengths could overflow an int. With a
        // limit of 100, a body of 60 and a piece of 50, 60 > 50 fails the request; a body of 50
        // with the same piece gives exactly 100 and is accepted.
        if (front && front->response.body.length()
                         > s_maxResponseBody.load() - data->length()) {
            // The body would outgrow what a blob can count: the request
            // fails and the connection goes; the rest of this answer falls
            // on the emptied entry and is dropped.
            if (last) {
                s.outstanding.pop_front();
            }
            else {
                s.outstanding.front().reset();
            }
            d_requests.erase(front->id);
            d_scheduler_p->cancelEvent(&front->timeout);
            s.closing     = true;
            s.closingTime = now();
            closeChannel  = true;
            done.push_back(Completion{front, HttpRequestResult::e_FAILURE,
                                      "Response body too large",
                                      HttpResponse()});
        }
        else if (front) {
            kuwb::BlobUtil::append(&front->response.body, *data);
            if (last) {
                s.outstanding.pop_front();
                d_requests.erase(front->id);
                d_scheduler_p->cancelEvent(&front->timeout);
                done.push_back(Completion{front, HttpRequestResult::e_SUCCESS,
                                          "", front->response});
            }
        }
        else {
            KIVL_LOG_DEBUG << prefix() << "' session " << uintptr_t(session)
                           << " ignoring response: the request has timed out "
                              "or been cancelled";
            if (last) {
                s.outstanding.pop_front();
            }
        }
        // The answer is complete, so the connection is either closed, as the server asked, or
        // starts its idle time if nothing is left in the pipeline.
        if (last) {
            if (s.closing) {
                KIVL_LOG_DEBUG << prefix() << "' session " << uintptr_t(session)
                               << " honoring server's desire to close the "
                                  "connection";
                closeChannel = true;
            }
            else if (d_config.maxIdleTime > 0 && s.outstanding.empty()) {
                KIVL_LOG_TRACE << prefix() << "' session " << uintptr_t(session)
                               << " scheduling idle event";
                scheduleIdle(s);
            }
        }
        // An answer may have freed a pipeline position or ended the use of a connection, so
        // waiting requests get another look. The mutex is held, hence the call that does not
        // block.
        if (!d_pending.empty()) {
            enqueueDispatch(false);
        }
    }
    // This answer first: closing may report the connection down at once,
    // with the failures of the requests behind it.
    deliver(&done);
    // Requests still outstanding on this connection are failed by sessionDown when the pool
    // reports it down.
    if (closeChannel) {
        session->channel()->close();
    }
}

}  // namespace klanet
