#ifndef INCLUDED_MOQHUD_SESSIONFACTORY
#define INCLUDED_MOQHUD_SESSIONFACTORY

// Data-model sessions over the in-process network interface, both ways.
//
// As a client (`connect`), the factory opens a client session to each URL
// and sends its pre-encoded feature list as the first request (expecting
// responses); the peer's first answer is its feature list, which turns the
// entry into a `moqhud::Session` handed to the connect callback, and every
// later payload is a data-model message for that session.  A URL that
// cannot be opened, or whose session closes before the handshake, is
// retried every 30 seconds (WARN "Couldn't create ClientSession for URL:
// <url>.  Will retry in 30 seconds.") when a thread utility is configured.
// Unparsable features drop the entry without a retry.
//
// As a server (`start`), it registers itself as a `hudp::Service` under its
// URL: a peer's first payload is its feature list, answered with ours (a
// non-final response), which makes a session over that request context,
// kept as the server session's correlator object.
//
// `stop` (once) terminates every live session itself, client and server
// side, before it closes the client sessions, so that no session stays
// logged on to the engine; events after it are ignored.  Destruction stops
// the factory and withdraws its service registration.
//
// Log category "MOQ.HUD.SF".
//
// Thread safety: any operation from any thread.  The lock guards the
// session map, the requester, the stopped flag and the served sessions;
// connect callbacks and session terminations run after it is left.
//
//   moqhud::SessionFactoryConfig config;
//   config.networkInterface = network;  config.url = "local://moq";
//   config.sessionConfig.engine = engine;  ...
//   auto factory = std::make_shared<moqhud::SessionFactory>(config);
//   factory->connect({"hv://moq"}, onSession);

#include <moqhud_session.h>

#include <moqtcp_features.h>
#include <moqtcp_sessionconfig.h>
#include <moqtcp_sessionfactory.h>

#include <moqit_publisherrequest.h>
#include <moqit_recordpool.h>
#include <moqit_resolveresponse.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>

#include <hudp_service.h>

#include <kemmt_eventscheduler.h>
#include <kuwb_blob.h>
#include <kyrma_managedptr.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hudp { class ClientSession; class Interface; class Requester; class ServerSession; }
namespace hudt { struct Event; }
namespace kuwb { class BlobBufferFactory; }

namespace moqhud {

struct SessionFactoryConfig {
    hudp::Interface            *networkInterface = nullptr;
    std::string                 url;              // the service URL of `start`
    // What every session gets (engine, thread utility, ...); the factory
    // fills in the session number, both feature lists and the pools.
    moqtcp::SessionConfig       sessionConfig;
    std::atomic<std::int32_t>  *sessionCounter = nullptr;   // null: the factory's own
    moqtcp::Features            features;                   // the local feature list
    kuwb::BlobBufferFactory    *blobBufferFactory = nullptr;

    // Schedules a retry `seconds` from now; empty: the thread utility's
    // scheduler.  Tests run retries without waiting.
    std::function<kemmt::EventScheduler::Handle(double seconds, const std::function<void()> &)>
        retryScheduler;
};

class SessionFactory : public moqtcp::SessionFactory, public hudp::Service {
  public:
    static constexpr double k_RETRY_SECONDS = 30.0;

    // One URL this factory connects to.
    struct SessionInfo {
        std::string                          url;
        std::shared_ptr<Session>             session;   // null until the handshake
        std::shared_ptr<hudp::ClientSession> client;
        kemmt::EventScheduler::Handle        retry;
        SessionCallback                      callback;
        bool                                 dropped = false;
    };

    explicit SessionFactory(const SessionFactoryConfig &config, kyrma::Allocator *allocator = nullptr);
    SessionFactory(const SessionFactory &)            = delete;
    SessionFactory &operator=(const SessionFactory &) = delete;
    ~SessionFactory() override;

    // ---- moqtcp::SessionFactory
    // Registers the service under `address` (empty: the configured URL).
    int  start(const std::string &address) override;
    void stop() override;
    int  connect(std::vector<std::string> addresses, const SessionCallback &callback) override;
    void configure(const std::string &argument) override;

    // ---- hudp::Service
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext> context) override;
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession> session) override;
    int  openSession(std::string_view url, kyrma::ManagedPtr<hudp::ServerSession> session) override;
    int  handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                       std::string_view                        url,
                       const hudt::Message                     &message) override;

    // The requester's event handler.
    void onEvents(const std::vector<hudt::Event> &events);

    // Opens the client session of `url` (also the retry).
    void openUrl(const std::string &url);

    // ---- For tests
    bool hasEntry(const std::string &url) const;
    int  numServedSessions() const;
    std::vector<std::shared_ptr<Session>> servedSessions() const;
    const kuwb::Blob &featureBlob() const { return d_featureBlob; }

  private:
    typedef std::function<void()> Job;

    // Under the lock.
    void scheduleRetry(SessionInfo *info);
    void cancelRetry(SessionInfo *info);
    std::shared_ptr<Session> makeSession(const moqtcp::Features                    &peer,
                                         const std::shared_ptr<hudp::ClientSession>  &client,
                                         const std::shared_ptr<hudp::RequestContext> &context);
    void handleEvent(const hudt::Event &event, std::vector<Job> *after);

    // The session a server session carries; null without one.
    static std::shared_ptr<Session> sessionOf(hudp::ServerSession &server);
    void serverSessionClosed(const std::shared_ptr<hudp::ServerSession> &server);

    SessionFactoryConfig                          d_config;
    moqit::RecordPool<moqit::PublisherRequest>    d_publisherRequestPool;
    moqit::RecordPool<moqit::SubscriberData>      d_subscriberDataPool;
    moqit::RecordPool<moqit::SubscriberEvent>     d_subscriberEventPool;
    moqit::RecordPool<moqit::SubscriberResponse>  d_subscriberResponsePool;
    moqit::RecordPool<moqit::ResolveResponse>     d_resolveResponsePool;
    kuwb::Blob                                    d_featureBlob;
    kyrma::ManagedPtr<hudp::Requester>            d_requester;
    std::atomic<bool>                             d_stopped{false};
    bool                                          d_registered = false;
    std::string                                   d_serviceUrl;
    std::map<std::string, std::shared_ptr<SessionInfo>> d_sessions;
    std::vector<std::shared_ptr<Session>>         d_served;
    std::vector<kemmt::EventScheduler::Handle>    d_canceledRetries;
    std::atomic<std::int32_t>                     d_ownSessionCounter{0};
    std::atomic<std::int32_t>                     d_nextRequestId{1};
    mutable std::recursive_mutex                  d_lock;
    kyrma::Allocator                             *d_allocator_p;
};

}  // namespace moqhud

#endif
