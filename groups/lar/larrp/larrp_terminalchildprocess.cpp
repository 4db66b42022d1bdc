#include <larrp_terminalchildprocess.h>

#include <larshm_shmslaveenvironment.h>

#include <larrp_spawner.h>

#include <laripc_bundleloader.h>

#include <larca_hudcachemanager.h>
#include <larst_hudstatsservice.h>
#include <larx_dllproxymanager.h>
#include <lartcp_tcpconnector2.h>

#include <lazp_connectoptions.h>
#include <lazp_connector.h>
#include <lazt_xelvoid.h>

#include <ephb_simplerequester.h>
#include <ephn_socket.h>

#include <kemb_charconvertutf16.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_defaultallocator.h>
#include <mefp_eventdispatcher.h>

#include <cctype>
#include <cstdlib>
#include <limits>

KIVL_LOG_SET_CATEGORY("larrp.chp");

namespace larrp {

namespace {

const char k_STARTUP_URL[] = "local://hv2startup";

// The host's value fits a buffer of 100 UTF-16 units with its terminator.
const std::size_t k_VUND_UNITS = 100;

// The variable's value as a number in 1 .. 2,147,483,646, else 0: leading
// blanks and a sign are read, the digits up to the first other character
// count, and no digits, or a number out of range, give 0.
long long vundNumber(const char *text)
{
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    long long number = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        number = number * 10 + (*text - '0');
        if (number > std::numeric_limits<int>::max()) {
            return 0;
        }
    }
    if (negative || number < 1 || number > std::numeric_limits<int>::max() - 1) {
        return 0;
    }
    return number;
}

laripc::Environment::CacheManagerFactory hudCacheManagers()
{
    return [](hudp::Interface *interface, kuwb::BlobBufferFactory *factory,
              kyrma::Allocator *allocator) -> std::unique_ptr<lazca::CacheManager> {
        return std::make_unique<larca::HudCacheManager>(interface, factory, allocator);
    };
}

void logBadSpawnPid(int processId)
{
    if (processId <= 0) {
        KIVL_LOG_ERROR << "Got a Spawn response with a bad pid: " << processId;
    }
}

}  // namespace

TerminalChildProcess::TerminalChildProcess(mefp::EventDispatcher             *dispatcher,
                                           kuwb::PooledBlobBufferFactory     *factory,
                                           const laripc::BundleStreamFactory &bundleFactory,
                                           kyrma::Allocator                  *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_dispatcher_p(dispatcher)
, d_caCertificates(lartcp::TcpConnector2::builtInCaCertificates())
, d_environment(factory, hudCacheManagers(), d_allocator_p)
, d_bundleFactory(bundleFactory)
{
}

TerminalChildProcess::~TerminalChildProcess()
{
    larx::DllProxyManager::releaseCurrent();
    // The link's threads stop with the connector, and a session closed by
    // that stop reports a loss: nobody is left to tell.
    std::lock_guard<std::mutex> guard(d_disconnectLock);
    d_onDisconnect = nullptr;
}

int TerminalChildProcess::run(std::shared_ptr<ephn::Socket> sharedMemorySocket,
                              const lazp::ConnectOptions   &options,
                              const StartupCallback        &onStartup,
                              const DisconnectCallback     &onDisconnect)
{
    KIVL_LOG_INFO << "Connecting to ostrel...";
    d_onStartup = onStartup;
    {
        std::lock_guard<std::mutex> guard(d_disconnectLock);
        d_onDisconnect = onDisconnect;
    }
    const bool disableSorvelVund = readDisableSorvelVund();

    d_connector.reset();
    if (sharedMemorySocket) {
        d_connector = makeSharedMemoryConnector(std::move(sharedMemorySocket),
                                                std::uint16_t(options.address.portNumber()),
                                                disableSorvelVund);
    }
    else {
        auto tcp = std::make_unique<lartcp::TcpConnector2>(d_allocator_p);
        tcp->setCaCertificates(d_caCertificates);
        d_connector = std::move(tcp);
    }
    if (!d_connector
        || d_connector->start([this](bool connected) { onConnectResult(connected); },
                              [this] { onLinkLost(); }, &options)
               == -1) {
        KIVL_LOG_ERROR << "Failed to start LAZ: error " << -1;
        return -1;
    }
    return 0;
}

bool TerminalChildProcess::readDisableSorvelVund()
{
    const char *value = std::getenv("HALVORN_DISABLE_SORVEL_VUND");
    if (value == nullptr || *value == '\0') {
        return false;
    }
    std::u16string wide;
    if (kemb::CharConvertUtf16::utf8ToUtf16(&wide, value) != 0 || wide.size() >= k_VUND_UNITS) {
        return false;
    }
    const long long number = vundNumber(value);
    if (number != 0) {
        KIVL_LOG_INFO << "DisableSorvelVund flag (from environment) is " << number;
    }
    return number == 1;
}

std::unique_ptr<lazp::Connector>
TerminalChildProcess::makeSharedMemoryConnector(std::shared_ptr<ephn::Socket> socket,
                                                std::uint16_t                 port,
                                                bool                          disableSorvelVund)
{
    return std::make_unique<larshm::ShmSlaveEnvironment>(std::move(socket), int(port),
                                                         disableSorvelVund, d_allocator_p);
}

void TerminalChildProcess::onConnectResult(bool connected)
{
    if (!connected) {
        KIVL_LOG_ERROR << "Failed to connect to ostrel";
        reportStartupFailure();
        return;  // there is no link to start anything on
    }
    larx::DllProxyManager::createCurrent(d_factory_p, d_connector->routerHandler(),
                                         d_dispatcher_p, d_allocator_p);
    lazt::XelvoId id(d_allocator_p);
    d_connector->id(&id);
    d_environment.start(d_connector->networkInterface(), {true, true}, id,
                        [this](bool ok) { onHandshakeResult(ok); });
}

void TerminalChildProcess::onHandshakeResult(bool ok)
{
    if (!ok) {
        KIVL_LOG_ERROR << "Laz handshake failed.";
        reportStartupFailure();
        return;
    }
    d_dispatcher_p->dispatch([this] { onHandshakeDone(); });
}

void TerminalChildProcess::onHandshakeDone()
{
    KIVL_LOG_INFO << "laz handshake OK";
    d_spawner = std::make_unique<Spawner>(d_factory_p, d_environment.networkInterface(),
                                          d_allocator_p);
    d_spawner->getStartupParam(
        [this](bool ok, const std::string &value) { onStartupParam(ok, value); });
    d_requester = std::make_unique<ephb::SimpleRequester>(d_environment.networkInterface(),
                                                          d_factory_p, d_allocator_p);
    laripc::reportLazVersion(k_STARTUP_URL, d_requester.get(), d_factory_p, d_allocator_p);
}

void TerminalChildProcess::onStartupParam(bool ok, const std::string &value)
{
    if (!ok) {
        KIVL_LOG_ERROR << "Error getting startup parameters from ostrel";
        reportStartupFailure();
        return;
    }
    KIVL_LOG_INFO << "got sps OK";
    larst::startStatsService(&d_statsGuard, d_connector.get(), d_factory_p, d_allocator_p);
    auto *loader = dynamic_cast<laripc::BundleLoader *>(d_environment.bundleLoader());
    if (d_bundleFactory && loader) {
        loader->addStreamFactory(d_bundleFactory);
    }
    d_onStartup(&d_environment, d_connector->routerHandler(), value, k_STARTUP_URL,
                [this](const std::string &executable, const std::vector<std::string> &arguments) {
                    return spawn(executable, arguments);
                });
}

int TerminalChildProcess::spawn(const std::string              &executable,
                                const std::vector<std::string> &arguments)
{
    return d_spawner->spawn(executable, arguments, &logBadSpawnPid);
}

void TerminalChildProcess::reportStartupFailure()
{
    d_onStartup(nullptr, nullptr, std::string(), std::string(), SpawnFunction());
}

void TerminalChildProcess::onLinkLost()
{
    KIVL_LOG_INFO << "Lost connection to Ostrel";
    DisconnectCallback callback;
    {
        std::lock_guard<std::mutex> guard(d_disconnectLock);
        callback = std::move(d_onDisconnect);
        d_onDisconnect = nullptr;
    }
    if (callback) {
        callback();
    }
}

}  // namespace larrp
