#ifndef INCLUDED_LARTCP_TCPCONNECTOR2
#define INCLUDED_LARTCP_TCPCONNECTOR2

// The host link over loopback TCP, normally wrapped in TLS: one connection
// to the host's port on 127.0.0.1 (whatever address the options name),
// made through a single-threaded session pool, joined to the connector's
// own router manager by a routing proxy (the router's fallback handler),
// with a network interface whose service handlers run on the connector's
// event-manager thread.
//
// `start` returns 1 when the connection is under way (then the connect
// callback follows exactly once, with true or false) or -1 when it cannot
// begin.  A session that was up and closes is reported once through the
// lost callback; nothing is retried.  State: 1 connecting, 0 connected,
// -1 failed.
//
// The server's chain is checked against the trusted CA set: a setting whose
// default is the built-in set, filled at configure time from the PEM file
// named by the CMake cache variable SORVEL_HOST_CA_FILE (empty without it,
// and then no secure link verifies).
//
// Thread safety: `start` from one thread (the GUI thread); both callbacks
// run on the session pool's thread and must not do GUI work.  `state`,
// `name` and `id` from any thread.
//
//   lartcp::TcpConnector2 connector;
//   connector.start([](bool up) { ... }, [] { lost(); }, &options);

#include <lazp_connectoptions.h>
#include <lazp_connector.h>
#include <lazt_xelvoid.h>

#include <kyrs_timeinterval.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class kuqmt_SessionPool;
class kuqmt_TcpTimerEventManager;
class kuqmt_ChannelPoolConfiguration;
namespace kuwb { class PooledBlobBufferFactory; }
namespace kyrma { class Allocator; }
namespace larwyb { class RoutingProxy; }
namespace wybhud { class InterfaceCore; }
namespace wybr { class RouterManager; }

namespace lartcp {

class CommSession;
class TcpClient;

class TcpConnector2 : public lazp::Connector {
  public:
    // The built-in trusted CA set (PEM; empty when the build had none).
    static const std::string &builtInCaCertificates();

    // The session pool's configuration.
    static kuqmt_ChannelPoolConfiguration poolConfiguration();

    explicit TcpConnector2(kyrma::Allocator *basicAllocator = nullptr);

    // Disables the event manager and stops the pool, then destroys the
    // parts (the network interface first, the blob buffers last).
    ~TcpConnector2() override;

    // Settings, before `start`: the trusted CA set (default: the built-in
    // set) and the time between connection attempts (default 10 s).
    void setCaCertificates(const std::string &pem) { d_caCertificates = pem; }
    void setRetryInterval(const kyrs::TimeInterval &interval);

    int start(const ConnectCallback      &onConnect,
              const LostCallback         &onLost,
              const lazp::ConnectOptions *options) override;

    int                state() override { return d_state; }
    wybip::WybHandler *routerHandler() override;
    hudp::Interface   *networkInterface() override;
    void               name(std::string *name) override;
    void               id(lazt::XelvoId *id) override;

    // The routing proxy (for tests and diagnostics).
    larwyb::RoutingProxy &routingProxy() { return *d_proxy; }

  private:
    void onConnection(CommSession *session);
    void onSessionClosed();
    void onPoolState(int state, int source);

    kyrma::Allocator                            *d_allocator_p;
    std::unique_ptr<kuwb::PooledBlobBufferFactory> d_factory;
    std::unique_ptr<wybr::RouterManager>         d_router;
    std::unique_ptr<larwyb::RoutingProxy>        d_proxy;
    std::unique_ptr<kuqmt_SessionPool>           d_pool;
    std::unique_ptr<kuqmt_TcpTimerEventManager>  d_events;
    std::unique_ptr<TcpClient>                   d_client;
    std::unique_ptr<wybhud::InterfaceCore>       d_core;
    std::atomic<int>                             d_state{1};
    bool                                         d_poolStarted = false;
    ConnectCallback                              d_onConnect;
    LostCallback                                 d_onLost;
    lazp::ConnectOptions                         d_options;
    std::string                                  d_caCertificates;
    mutable std::mutex                           d_lock;  // name and identity
    std::string                                  d_name;
    lazt::XelvoId                                d_identity;
};

}  // namespace lartcp

#endif
