#ifndef INCLUDED_KLANET_HTTPCLIENT
#define INCLUDED_KLANET_HTTPCLIENT

// An asynchronous HTTP/1.1 client for one server endpoint.  It keeps a pool
// of persistent connections (a minimum opened eagerly, a maximum), writes
// up to `maxPipelineDepth` requests back to back on one connection, holds
// what cannot be sent yet in a bounded first-in-first-out queue, times
// requests out, closes idle connections, reconnects after failures and
// hands every outcome to the request's completion callback.
//
// The client owns no thread and no socket: it is the session factory of
// the session pool it is given, schedules its time-outs on the event
// scheduler, runs its dispatch job on the thread pool, and takes request
// buffers from the blob buffer factory.  No callback is ever called with
// the client's mutex held.  A response body is bounded
// (`k_MAX_RESPONSE_BODY`): past it the request fails with "Response body
// too large" and the connection is closed.
//
// Thread safety: every public operation from any thread.
//
//   klanet::HttpClientConfig config;
//   config.address.host = "127.0.0.1";  config.address.port = 8080;
//   klanet::HttpClient client(config, &pool, &scheduler, &factory, &jobs);
//   client.start();
//   client.sendRequest(&error, &id, onDone, request, kyrs::TimeInterval(5, 0));

#include <klanet_httpclientsession.h>
#include <klanet_httprequest.h>
#include <klanet_routeoverride.h>
#include <klanet_serviceinformation.h>
#include <klanet_useridentification.h>

#include <kemmt_eventscheduler.h>
#include <kivnet_httpheader.h>
#include <kivnet_httprecords.h>
#include <kuqmt_sessionfactory.h>
#include <kuwb_blob.h>
#include <kyrmt_mutex.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class kuqmt_SessionPool;

namespace kemmt {
class FixedThreadPool;
}
namespace kuwb {
class BlobBufferFactory;
}

namespace klanet {

struct HttpClientAddress {
    std::string        host;
    std::optional<int> port;  // null: 80
};

struct HttpClientConfig {
    std::string        name;
    HttpClientAddress  address;
    int                reconnectTimeout = 10;  // seconds
    int                minConnections   = 0;
    int                maxConnections   = 16;
    int                maxIdleTime      = 0;  // seconds, 0: never
    int                maxPipelineDepth = 1;
    int                options          = 0;
    std::optional<int> maxQueueSize;  // null: unbounded
};

struct HttpClientOptions {
    std::optional<ServiceInformation> serviceInformation;
    std::optional<UserIdentification> userIdentification;
    std::optional<RouteOverride>      routeOverride;
    std::optional<kyrs::TimeInterval> timeout;
};

struct HttpResponse {
    kivnet_HttpStatusLine                      statusLine;
    std::shared_ptr<kivnet_HttpResponseHeader> header;
    kuwb::Blob                                 body;

    // The empty response: version 1.1, status 200, no header, no body.
    HttpResponse();
};

struct HttpResponseContext {
    kivnet_HttpRequestMethod::Value method = kivnet_HttpRequestMethod::GET;
    std::string                     requestUri;
    kyrs::TimeInterval              requestTimestamp;  // since the epoch
    kyrs::TimeInterval              responseLatency;
};

// "[ RequestMethod = .. RequestUri = .. RequestTimestamp = <datetime>
// ResponseLatency = <seconds> ]"
std::ostream &operator<<(std::ostream &out, const HttpResponseContext &c);

struct ErrorInfo {
    std::string description;  // empty on success
};

struct HttpRequestResult {
    enum { e_SUCCESS = 0, e_FAILURE = 1, e_CANCELLED = 2, e_TIMEOUT = 3 };
};

class HttpClient : public kuqmt_SessionFactory {
  public:
    using Session  = HttpClientSession;
    using Callback = std::function<void(int                        result,
                                        const ErrorInfo           &error,
                                        const HttpResponse        &response,
                                        const HttpResponseContext &context)>;

    enum State { e_STARTED = 0, e_STOPPING = 1, e_STOPPED = 2 };

    enum Option {
        e_OWN_ALLOCATOR    = 2,
        e_NO_SIZE_LIMIT    = 4,
        e_ANSWER_TRACE     = 8,
        e_LENIENT_PARSING  = 16
    };

    // Grace before a connection marked closing (408, "Connection: close")
    // whose answer never completes is closed; tests may shorten it.
    static std::atomic<double> s_closingGraceSeconds;
    static constexpr double    k_CLOSING_GRACE_SECONDS = 120.0;

    // Bodies beyond this fail the request ("Response body too large") and
    // close the connection; tests may lower `s_maxResponseBody`.
    static const int        k_MAX_RESPONSE_BODY = 1 << 30;
    static std::atomic<int> s_maxResponseBody;

    static const int k_CONNECT_INTERVAL_SECONDS = 30;

    HttpClient(const HttpClientConfig   &config,
               kuqmt_SessionPool        *sessionPool,
               kemmt::EventScheduler    *eventScheduler,
               kuwb::BlobBufferFactory  *blobBufferFactory,
               kemmt::FixedThreadPool   *threadPool,
               kyrma::Allocator         *basicAllocator = nullptr);
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Shuts down, stops, then releases everything.
    ~HttpClient() override;

    int  start();
    void shutdown();

    // Waits until every connection of this run has closed (shutting down
    // first when still started), then drops queued requests without
    // completing them (their time-outs cancelled).
    void stop();

    // 0 with `*requestId`; -1 "The client is not started"; 1 "Maximum
    // number of pending HTTP requests reached".
    int sendRequest(std::string              *error,
                    std::uint64_t            *requestId,
                    const Callback           &callback,
                    const HttpRequest        &request,
                    const kyrs::TimeInterval &timeout = kyrs::TimeInterval());
    int sendRequest(std::string             *error,
                    std::uint64_t           *requestId,
                    const Callback          &callback,
                    const HttpRequest       &request,
                    const HttpClientOptions &options);

    // 0 completed with (`result`, `reason`); 1 no such active request; 2
    // its connection is gone.
    int cancelRequest(std::uint64_t      requestId,
                      const std::string &reason,
                      int                result);

    // The corrected configuration.
    const HttpClientConfig &config() const { return d_config; }
    State state() const { return State(d_state.load()); }
    int   numConnections() const;

    // Session factory slots.
    void allocate(kuqmt_AsyncChannel *channel,
                  const kuqmt_SessionFactory::Callback &callback) override;
    void allocate(const std::shared_ptr<kuqmt_AsyncChannel> &channel,
                  const kuqmt_SessionFactory::Callback      &callback) override;
    void deallocate(kuqmt_Session *session) override;

  private:
    struct RequestState;
    struct SessionState;
    struct Completion;
    struct Liveness;
    using RequestPtr = std::shared_ptr<RequestState>;
    using Pending    = std::list<RequestPtr>;
    struct Location {
        Session          *session = nullptr;  // null: queued
        Pending::iterator queued;
    };

    void correctConfig();
    void processPendingRequests();
    // Queues the dispatch job, unless one is queued and not yet started:
    // that one will see every request pending by then.
    void enqueueDispatch(bool blocking);
    bool connectionPermitted(const char *why, bool required);
    void connect();
    void onSessionState(int event, int handle, kuqmt_Session *session);
    void sessionUp(int handle, Session *session);
    void sessionDown(Session *session);
    void connectFailed(int handle);
    void onHeader(Session                                          *session,
                  const kivnet_HttpStatusLine                      &status,
                  const std::shared_ptr<kivnet_HttpResponseHeader> &header);
    void onData(Session *session, kuwb::Blob *data, bool last);
    void scheduleIdle(SessionState &state);
    void deliver(std::vector<Completion> *completions);
    void checkAllClosed();
    int  slotsInUse() const;
    std::string prefix() const;

    template <class F>
    kemmt::EventScheduler::Callback guarded(F f);

    HttpClientConfig                       d_config;
    int                                    d_maxRequestSize = 0;
    std::atomic<int>                       d_state{e_STOPPED};
    kuqmt_SessionPool                     *d_sessionPool_p;
    kemmt::EventScheduler                 *d_scheduler_p;
    kuwb::BlobBufferFactory               *d_blobBufferFactory_p;
    kemmt::FixedThreadPool                *d_threadPool_p;
    kyrma::Allocator                      *d_allocator_p;
    std::shared_ptr<Liveness>              d_liveness;
    mutable kyrmt::Mutex                   d_mutex;
    std::set<int>                          d_pendingConnections;
    std::map<Session *, std::unique_ptr<SessionState>> d_sessions;
    Pending                                d_pending;
    std::map<std::uint64_t, Location>      d_requests;
    kemmt::EventScheduler::Handle          d_reconnectEvent;
    std::atomic<std::uint64_t>             d_nextRequestId{0};
    // A dispatch job is queued and has not started yet.
    std::atomic<bool>                      d_dispatchQueued{false};
    std::mutex                             d_closedMutex;
    std::condition_variable                d_closedCondition;
    bool                                   d_allClosed = false;
    int                                    d_liveSessions = 0;
};

}  // namespace klanet

#endif
