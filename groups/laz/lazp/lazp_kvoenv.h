#ifndef INCLUDED_LAZP_KVOENV
#define INCLUDED_LAZP_KVOENV

// The protocol of the host environment: where the rest of the program finds
// each host service.  Accessors return the service, or null when it does
// not exist (yet).
//
// Thread safety: as each implementation states.
//
//   lazp::Clock *clock = env->clock();
//   std::int64_t milliseconds;
//   clock->nowAsEpochMilliseconds(&milliseconds);

#include <memory>
#include <string_view>

namespace hudp {
class Interface;
}
namespace lazca {
class CacheManager;
}
namespace lazmo {
class PublisherManager;
class TerminalStatus;
}
namespace mefp {
class SubscriptionManager;
}

namespace lazp {

class AlarmService;
class BundleLoader;
class Clock;
class EnvInfo;
class FileTransferService;
class OBundles;
class ProcessLauncher;
class RefData;
class SubscriptionEnv;

class KvoEnv {
  public:
    KvoEnv() = default;
    KvoEnv(const KvoEnv &) = delete;
    KvoEnv &operator=(const KvoEnv &) = delete;

    virtual ~KvoEnv();

    virtual hudp::Interface         *networkInterface() = 0;
    virtual Clock                   *clock() = 0;
    virtual EnvInfo                 *envInfo() = 0;
    virtual FileTransferService     *fileTransferService() = 0;
    virtual lazca::CacheManager     *cacheManager() = 0;
    virtual AlarmService            *alarmService() = 0;
    virtual BundleLoader            *preloadedBundleLoader() = 0;
    virtual BundleLoader            *bundleLoader() = 0;
    virtual OBundles                *oBundles() = 0;
    virtual ProcessLauncher         *processLauncher() = 0;
    virtual lazmo::TerminalStatus   *terminalStatus() = 0;
    virtual lazmo::PublisherManager *publisherManager() = 0;
    virtual RefData                 *refData() = 0;
    virtual SubscriptionEnv         *subscriptionEnv() = 0;

    // A new subscription manager named `name` from the subscription
    // environment, or an empty pointer when there is none.
    virtual std::shared_ptr<mefp::SubscriptionManager>
    createSubscriptionManager(std::string_view name) = 0;
};

}  // namespace lazp

#endif
