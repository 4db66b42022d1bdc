#ifndef INCLUDED_LARIPC_ENVIRONMENT
#define INCLUDED_LARIPC_ENVIRONMENT

// The host environment: the one object through which the program reaches
// the host's services once the link is up.  `start` creates one client per
// host service and runs the start-up exchange with the host (configuration,
// environment information, configuration flags and, with `hostClock`, the
// clock); when every step has completed, the terminal-status observers are
// registered and the ready callback is called once with true.
//
// The host cache manager lives in a package above this one, so the
// environment takes a factory for it at construction; the process that
// starts the link passes one making `larca::HudCacheManager`.
//
// The same component holds `reportLazVersion`, the one-way report of the
// kit version to the host's start-up service, sent after the handshake.
//
// Thread safety: `start` on one thread; the handlers run on the threads
// delivering the interface's events.  Use the accessors after the ready
// callback.
//
//   laripc::Environment env(factory, makeCacheManager);
//   env.start(interface, {true, true}, id, [](bool) { ... });

#include <lazp_kvoenv.h>
#include <lazt_quintarconfiguration.h>
#include <lazt_xelvoid.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ephb {
class HudServiceGuard;
class SimpleRequester;
}
namespace hudt {
class Message;
}
namespace kemd {
class Datum;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace larfts {
class FileTransferService;
}
namespace larmo {
class PublisherManager;
class TerminalStatus;
}

namespace laripc {

class AlarmService;
class ApiproxyEnvironment;
class ApiproxySubscriptionEnv;
class BundleLoader;
class EnvInfo;
class OBundles;
class ProcessLauncher;
class RefData;

class Environment : public lazp::KvoEnv {
  public:
    // Makes the host cache manager on an interface.
    typedef std::function<std::unique_ptr<lazca::CacheManager>(
        hudp::Interface *, kuwb::BlobBufferFactory *, kyrma::Allocator *)>
        CacheManagerFactory;

    struct Options {
        bool hostClock               = true;  // synchronise with the host
        bool subscriptionEnvironment = true;  // create one on the flags
    };

    typedef std::function<void(bool)> ReadyCallback;

    // `factory` (not owned) is handed to every client; nothing is created
    // before `start`.
    Environment(kuwb::BlobBufferFactory   *factory,
                const CacheManagerFactory &cacheManagerFactory,
                kyrma::Allocator          *basicAllocator = nullptr);

    // Empties the flags, releases the statistics service, then the
    // clients in reverse order of creation.
    ~Environment() override;

    // Creates the clients on `interface` (not owned) and starts the
    // exchange.  `ready` must be set.  Returns 0.
    int start(hudp::Interface     *interface,
              const Options       &options,
              const lazt::XelvoId &id,
              const ReadyCallback &ready);

    hudp::Interface               *networkInterface() override;
    lazp::Clock                   *clock() override;
    lazp::EnvInfo                 *envInfo() override;
    lazp::FileTransferService     *fileTransferService() override;
    lazca::CacheManager           *cacheManager() override;
    lazp::AlarmService            *alarmService() override;
    lazp::BundleLoader            *preloadedBundleLoader() override;
    lazp::BundleLoader            *bundleLoader() override;
    lazp::OBundles                *oBundles() override;
    lazp::ProcessLauncher         *processLauncher() override;
    lazmo::TerminalStatus         *terminalStatus() override;
    lazmo::PublisherManager       *publisherManager() override;
    lazp::RefData                 *refData() override;
    lazp::SubscriptionEnv         *subscriptionEnv() override;
    std::shared_ptr<mefp::SubscriptionManager>
    createSubscriptionManager(std::string_view name) override;

    virtual ephb::SimpleRequester            *requester();
    virtual const lazt::QuintarConfiguration &quintarConfiguration() const;

  private:
    enum Step { e_QUINTAR_CONF, e_ENV_INFO, e_CONFIG_FLAGS, e_CLOCK, e_STEP_COUNT };

    void onConfiguration(bool success, const hudt::Message &response);
    void createBundleLoader();
    void onConfigFlags(int status, const std::map<std::string, std::string> &flags);
    void createSubscriptionEnvironment();
    void onApiReady(const kemd::Datum &value);
    void completeStep(Step step);
    void finishStart();

    kuwb::BlobBufferFactory                     *d_factory_p;
    kyrma::Allocator                            *d_allocator_p;
    CacheManagerFactory                          d_cacheManagerFactory;
    hudp::Interface                             *d_interface_p = nullptr;
    lazt::XelvoId                                d_id;
    Options                                      d_options;
    std::unique_ptr<larfts::FileTransferService> d_fileTransfer;
    std::unique_ptr<lazca::CacheManager>         d_cacheManager;
    std::unique_ptr<EnvInfo>                     d_envInfo;
    std::shared_ptr<lazp::Clock>                 d_clock;
    std::unique_ptr<AlarmService>                d_alarmService;
    std::unique_ptr<BundleLoader>                d_bundleLoader;
    std::unique_ptr<BundleLoader>                d_preloadedBundleLoader;
    std::unique_ptr<OBundles>                    d_oBundles;
    std::unique_ptr<RefData>                     d_refData;
    std::unique_ptr<ProcessLauncher>             d_processLauncher;
    std::unique_ptr<larmo::TerminalStatus>       d_terminalStatus;
    std::unique_ptr<larmo::PublisherManager>     d_publisherManager;
    std::unique_ptr<ephb::SimpleRequester>       d_requester;
    std::shared_ptr<ApiproxyEnvironment>         d_apiproxyEnvironment;
    std::shared_ptr<ApiproxySubscriptionEnv>     d_legacyEnvironment;
    std::shared_ptr<lazp::SubscriptionEnv>       d_subscriptionEnv;
    ReadyCallback                                d_ready;
    std::unique_ptr<ephb::HudServiceGuard>       d_serviceGuard;
    lazt::QuintarConfiguration                   d_configuration;
    std::map<std::string, std::string>           d_configFlags;
    // Held while a step counts down and logs its line, so the lines come
    // out in count order and all before the ready callback.
    std::mutex                                   d_stepMutex;
    int                                          d_pendingSteps = 0;
    // A step is completed once however often its reply handler runs.
    std::atomic<bool>                            d_stepDone[e_STEP_COUNT] = {};
};

// Sends to `url` through `requester` one request with two JSON payloads:
// {"command": "reportLazVersion"} and the kit version [1, 4, 1].
void reportLazVersion(std::string_view         url,
                      ephb::SimpleRequester   *requester,
                      kuwb::BlobBufferFactory *factory,
                      kyrma::Allocator        *allocator = nullptr);

}  // namespace laripc

#endif
