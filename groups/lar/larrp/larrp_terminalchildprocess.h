#ifndef INCLUDED_LARRP_TERMINALCHILDPROCESS
#define INCLUDED_LARRP_TERMINALCHILDPROCESS

// The child side of the link to the host that started this program.  The
// application shell makes one, calls `run` once with the connect options
// and two callbacks, and learns from them whether the host environment is
// ready (the start-up callback with the environment, the router, the
// start-up parameter, the start-up URL and a spawn function) or whether
// start-up failed (the start-up callback with null and empty arguments),
// and later whether the link was lost (the disconnect callback, once).
//
// Start-up runs: link up (a link thread) -> the DLL peer manager is made
// current (libraries can join the router through the exported entry
// points) and the host environment's start-up exchange, which is the
// handshake, starts -> on the GUI thread through
// the dispatcher: the spawner asks for the start-up parameter and the kit
// version is reported -> with the parameter: the network-interface
// statistics service is registered, the bundle factory is put first in the
// main bundle loader and the start-up callback is called.
//
// With a shared-memory socket the link is the shared-memory connector over
// it (`makeSharedMemoryConnector`), and no TCP connector is made.
//
// Thread safety: construct, `run` and destroy on the GUI thread.  The
// start-up callback runs on a link or delivery thread and must not assume
// the GUI thread.  The object outlives the link (destroy it after the main
// loop ends); dispatched work must have run before destruction.
//
//   larrp::TerminalChildProcess child(&mainDispatcher, &factory,
//                                     &lavm::FileMappedStreamFactory::openStream);
//   child.run(nullptr, options, onStartup, onDisconnect);

#include <laripc_bundlestreamfactory.h>
#include <laripc_environment.h>

#include <ephb_hudserviceguard.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ephb {
class SimpleRequester;
}
namespace ephn {
class Socket;
}
namespace kuwb {
class PooledBlobBufferFactory;
}
namespace lazp {
class Connector;
struct ConnectOptions;
}
namespace mefp {
class EventDispatcher;
}
namespace wybip {
class WybHandler;
}

namespace larrp {

class Spawner;

class TerminalChildProcess {
  public:
    // Asks the host to launch a script-host process: (executable,
    // arguments) -> 0.
    typedef std::function<int(const std::string &, const std::vector<std::string> &)>
        SpawnFunction;

    // (environment, router, start-up parameter, start-up URL, spawn);
    // (null, null, "", "", empty) when start-up failed.
    typedef std::function<void(lazp::KvoEnv *,
                               wybip::WybHandler *,
                               const std::string &,
                               const std::string &,
                               const SpawnFunction &)>
        StartupCallback;

    typedef std::function<void()> DisconnectCallback;

    // Neither `dispatcher` (runs work on the GUI thread) nor `factory` is
    // owned; both outlive this object.  `bundleFactory` may be empty.
    TerminalChildProcess(mefp::EventDispatcher          *dispatcher,
                         kuwb::PooledBlobBufferFactory  *factory,
                         const laripc::BundleStreamFactory &bundleFactory,
                         kyrma::Allocator               *basicAllocator = nullptr);
    TerminalChildProcess(const TerminalChildProcess &)            = delete;
    TerminalChildProcess &operator=(const TerminalChildProcess &) = delete;

    // Releases the DLL peer manager, then the bundle factory, requester,
    // spawner, statistics service, environment and link, in that order.  No callback is called from the
    // destructor.
    virtual ~TerminalChildProcess();

    // Starts the link: over `sharedMemorySocket` when one is given, else
    // over loopback TCP to the options' port.  0 when started (the
    // start-up callback follows exactly once), -1 when not (no callback).
    virtual int run(std::shared_ptr<ephn::Socket>  sharedMemorySocket,
                    const lazp::ConnectOptions    &options,
                    const StartupCallback         &onStartup,
                    const DisconnectCallback      &onDisconnect);

    // The trusted CA set (PEM) of the TCP link; by default the built-in
    // set.  Before `run`.
    void setCaCertificates(const std::string &pem) { d_caCertificates = pem; }

    // Reads "HALVORN_DISABLE_SORVEL_VUND": true when its value is 1.
    static bool readDisableSorvelVund();

  protected:
    // The shared-memory link over `socket` with the options' `port`, its
    // executor chosen by the "HALVORN_DISABLE_SORVEL_VUND" flag; null when
    // none can be made.
    virtual std::unique_ptr<lazp::Connector>
    makeSharedMemoryConnector(std::shared_ptr<ephn::Socket> socket,
                              std::uint16_t                 port,
                              bool                          disableSorvelVund);

  private:
    void onConnectResult(bool connected);
    void onHandshakeResult(bool ok);
    void onHandshakeDone();
    void onStartupParam(bool ok, const std::string &value);
    void reportStartupFailure();
    void onLinkLost();
    int  spawn(const std::string &executable, const std::vector<std::string> &arguments);

    kyrma::Allocator                      *d_allocator_p;
    kuwb::PooledBlobBufferFactory         *d_factory_p;
    mefp::EventDispatcher                 *d_dispatcher_p;
    std::string                            d_caCertificates;
    StartupCallback                        d_onStartup;
    std::mutex                             d_disconnectLock;
    DisconnectCallback                     d_onDisconnect;
    std::unique_ptr<lazp::Connector>       d_connector;
    laripc::Environment                    d_environment;
    ephb::HudServiceGuard                  d_statsGuard;
    std::unique_ptr<Spawner>               d_spawner;
    std::unique_ptr<ephb::SimpleRequester> d_requester;
    laripc::BundleStreamFactory            d_bundleFactory;
};

}  // namespace larrp

#endif
