/*
 * Joins a session pool, a TCP client, a router manager, a routing proxy and a network interface
 * into one host link. The constructor builds all parts; start brings up the pool, the event
 * manager and the router, then begins the connection. The outcome arrives in onConnection, which
 * ties the session to the proxy and the proxy to the interface. d_state carries the result to
 * other threads, and d_lock guards the name and identity.
 */
#include <lartcp_tcpconnector2.h>

#include <lartcp_commsession.h>
#include <lartcp_tcpclient.h>

#include <larwyb_routingproxy.h>

#include <wybhud_interfacecore.h>
#include <wybr_routermanager.h>

#include <kivl_logstream.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_sessionpool.h>
#include <kuqmt_tcptimereventmanager.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_defaultallocator.h>

#include <arpa/inet.h>
#include <netinet/in.h>

KIVL_LOG_SET_CATEGORY("lartpc.tc2");

namespace lartcp {
namespace {

wybr::RouterManagerConfig routerConfig(kuwb::BlobBufferFactory *factory)
{
    wybr::RouterManagerConfig config;
    config.blobBufferFactory = factory;
    return config;
}

}  // close unnamed namespace

kuqmt_ChannelPoolConfiguration TcpConnector2::poolConfiguration()
{
    kuqmt_ChannelPoolConfiguration config;
    config.setMaxConnections(1024);
    config.setMaxThreads(1);
    // Low and high marks: 40 * 1024 * 1024 and 500 * 1024 * 1024.
    config.setWriteQueueWatermarks(41943040, 524288000);
    config.setReadTimeout(30.0);
    config.setMetricsInterval(30.0);
    // The order is minimum, typical, maximum, as it is for the incoming sizes.
    config.setOutgoingMessageSizes(1, 1, 1048576);
    config.setIncomingMessageSizes(1, 1, 1024);
    config.setThreadStackSize(1048576);
    config.setCollectTimeMetrics(true);
    return config;
}

TcpConnector2::TcpConnector2(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_caCertificates(builtInCaCertificates())
, d_identity(basicAllocator)
{
    // The parts are built in the order in which they need one another: the raw pointers passed
    // below must already point to finished objects.
    d_factory = std::make_unique<kuwb::PooledBlobBufferFactory>(4096);
    d_router  = std::make_unique<wybr::RouterManager>(routerConfig(d_factory.get()),
                                                      basicAllocator);
    d_proxy   = std::make_unique<larwyb::RoutingProxy>(d_router.get(), d_factory.get(),
                                                       basicAllocator);
    d_pool    = std::make_unique<kuqmt_SessionPool>(
        d_factory.get(), poolConfiguration(),
        [this](int state, int source, void *) { onPoolState(state, source); }, basicAllocator);
    d_events  = std::make_unique<kuqmt_TcpTimerEventManager>();
    d_client  = std::make_unique<TcpClient>(d_pool.get(), d_factory.get(), basicAllocator);
    // The job function keeps this raw pointer, so the interface core has to be destroyed before
    // the event manager, as the destructor does.
    kuqmt_TcpTimerEventManager *events = d_events.get();
    d_core    = std::make_unique<wybhud::InterfaceCore>(
        d_factory.get(), d_router.get(),
        [events](kyrmt::Job &&job) { events->execute(std::move(job)); }, basicAllocator);
}

TcpConnector2::~TcpConnector2()
{
    // The event manager and the pool are stopped before any member is cleared, because their
    // callbacks reach those members.
    const int rc = d_events->disable();
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to disable event manager: " << rc;
    }
    // True only once the pool has started, so destroying an unstarted connector does not call
    // stop.
    if (d_poolStarted) {
        d_poolStarted = false;
        const int stopped = d_pool->stop();
        if (stopped != 0) {
            KIVL_LOG_ERROR << "Failed to stop session pool: " << stopped;
        }
    }
    d_onLost    = nullptr;
    d_onConnect = nullptr;
    // Users go before what they use. The client's destructor may call closeHandle on the pool, so
    // d_client is reset before d_pool.
    d_core.reset();
    d_proxy.reset();
    d_router.reset();
    d_client.reset();
    d_events.reset();
    d_pool.reset();
    d_factory.reset();
}

void TcpConnector2::setRetryInterval(const kyrs::TimeInterval &interval)
{
    d_client->setRetryInterval(interval);
}

int TcpConnector2::start(const ConnectCallback      &onConnect,
                         const LostCallback         &onLost,
                         const lazp::ConnectOptions *options)
{
    // Set before there is a session, since onConnection starts the proxy as soon as the link is
    // up.
    if (options->forwardLogon) {
        d_proxy->setForwardLogon(true);
    }
    int rc = d_pool->start();
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to start up kuqmt_SessionPool, err=" << rc;
        d_state = -1;
        return -1;
    }
    // Stored before the connection begins: onConnection and onSessionClosed read the callbacks on
    // the pool's thread without taking d_lock.
    d_onConnect   = onConnect;
    d_onLost      = onLost;
    d_poolStarted = true;
    if (d_events->enable() != 0) {
        KIVL_LOG_ERROR << "Failed to start kuqmt_TcpTimerEventManager";
        d_state = -1;
        return -1;
    }
    d_router->start();

    // Only the loopback interface, whatever the options say, and only the
    // link's own trust anchors.
    d_options = *options;
    d_options.address = kuqso_IPv4Address(htonl(INADDR_LOOPBACK), options->address.portNumber());
    d_options.caCertificates = d_caCertificates;
    KIVL_LOG_INFO << "Attempting to connect";
    // Set before the attempt: the pool's thread may report the connection
    // before `connect` returns, and its state must not be overwritten.
    d_state = 1;
    rc = d_client->connect([this](CommSession *session) { onConnection(session); }, &d_options);
    if (rc != 0) {
        d_state = -1;
        return -1;
    }
    return 1;
}

void TcpConnector2::onConnection(CommSession *session)
{
    if (!session) {
        d_state = -1;
        KIVL_LOG_ERROR << "Connection Failed";
    }
    else {
        KIVL_LOG_INFO << "Connection Established";
        d_proxy->start(session);
        session->setCloseCallback([this] { onSessionClosed(); });
        d_core->addLink(d_proxy.get());
        {
            std::lock_guard<std::mutex> guard(d_lock);
            // Type 200 gives the prefix "s" and any other type "u", so type 200 with port 5000 is
            // named "s5000".
            d_name     = (session->identity().conntype == 200 ? "s" : "u")
                         + std::to_string(session->identity().port);
            d_identity = session->identity();
        }
        // Set after the name and identity, so a thread that reads 0 finds both filled in, and
        // before the callback, so its receiver sees the final state.
        d_state = 0;
    }
    if (d_onConnect) {
        d_onConnect(session != nullptr);
    }
}

// Runs when an established session closes. The proxy is detached before the owner is told, and
// d_state stays at 0, so the lost callback is the only sign of the loss.
void TcpConnector2::onSessionClosed()
{
    KIVL_LOG_DEBUG << "TCP Session Disconneced!";
    d_proxy->detach();
    if (d_onLost) {
        d_onLost();
    }
}

// Events of the pool as a whole are just logged; those of the connection go to
// TcpClient::onSessionState.
void TcpConnector2::onPoolState(int state, int source)
{
    KIVL_LOG_INFO << "SessionPoolStateCallback: state: " << state << ", source: " << source;
}

// The connector keeps ownership, here and in networkInterface. Both objects exist from
// construction, so they can be fetched before start.
wybip::WybHandler *TcpConnector2::routerHandler()
{
    return d_router.get();
}

hudp::Interface *TcpConnector2::networkInterface()
{
    return d_core.get();
}

// Gives an empty string until a connection has come up. The copy is made under the lock, as
// onConnection may be writing on the pool's thread.
void TcpConnector2::name(std::string *name)
{
    std::lock_guard<std::mutex> guard(d_lock);
    *name = d_name;
}

void TcpConnector2::id(lazt::XelvoId *id)
{
    std::lock_guard<std::mutex> guard(d_lock);
    *id = d_identity;
}

}  // namespace lartcp
