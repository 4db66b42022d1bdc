#ifndef INCLUDED_GAXT_APPLICATIONCONTEXT
#define INCLUDED_GAXT_APPLICATIONCONTEXT

// The services and settings a script application is created with.  The
// terminal environment fills one record for the process; every script
// application copies it at construction and registers the services it
// names in its kernel module's object container.  Script code reaches the
// alias `gaxm::ScriptApplication::Configuration`.
//
// The record owns its text, its two loader configurations, its two
// function objects and one share of the memory bundle; it owns none of the
// services it points to (their owner keeps them alive for as long as any
// copy can hand them out).  A default record has empty texts and
// functions, null pointers, no memory bundle and loader configurations
// without selection.  A copy copies every member: the texts, loader
// configurations and functions into the copy's allocator (tagged per
// member when allocation tagging is on), the memory bundle's shared
// pointer with one more reference, the pointers as they are.
//
// Thread safety: a value; one thread at a time.
//
//   gaxt::ApplicationContext context(allocator);
//   context.timerService = &timers;
//   context.setMemoryBundle(std::move(bundle));
//   gaxt::ApplicationContext copy(context, appAllocator);

#include <gaxt_loaderconfiguration.h>

#include <zukt_nativefunction.h>

#include <kyrma_managedptr.h>

#include <functional>
#include <memory>
#include <memory_resource>
#include <string>

namespace gaxi {
class BlobCache;
class ScriptCache;
}
namespace gaxp {
class Cache;
class TransportOptionsLoader;
}
namespace gaxst {
class StatContextManager;
}
namespace hlzi {
class MemoryBundle;
}
namespace hlzp {
class BundleDownloader;
class Resolver;
class Transport;
}
namespace hudp {
class Interface;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace mefm {
class Watchdog;
}
namespace mefp {
class EventDispatcher;
class ProcessCreator;
class ProcessHandleFactory;
class TimerService;
}
namespace zuki {
class ObjectFactory;
}
namespace zukp {
class Engine;
}

namespace gaxt {

class Capabilities;

class ApplicationContext {
  public:
    // Disposes of a script engine once nothing uses it any more.
    typedef std::function<void(zukp::Engine *)> DisposeEngineFunction;

    // What "getScriptHeapStatistics" calls, as a script function would be.
    typedef zukt::NativeFunction HeapStatisticsFunction;

    // A default record from `allocator` (null: the default allocator).
    explicit ApplicationContext(kyrma::Allocator *allocator = nullptr);

    // A copy of every member of `original` (see the class comment).
    ApplicationContext(const ApplicationContext &original,
                       kyrma::Allocator         *allocator = nullptr);
    ApplicationContext &operator=(const ApplicationContext &rhs);
    ~ApplicationContext();

    // Takes `bundle` over as the memory bundle (releasing the previous
    // one); an empty pointer leaves no memory bundle.
    void setMemoryBundle(kyrma::ManagedPtr<hlzi::MemoryBundle> bundle);

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator *d_allocator_p;

  public:
    // Members in their fixed order; each tag names the member's
    // allocations when tagging is on.
    std::pmr::string           metricsPrefix;      // "d_kivmMetricsPrefix"
    kuwb::BlobBufferFactory   *blobBufferFactory = nullptr;
    gaxi::BlobCache           *blobCache         = nullptr;
    Capabilities              *capabilities      = nullptr;
    LoaderConfiguration        defaultLoaderConfiguration;  // "d_defaultLoaderConfiguration"
    bool                       flag              = false;   // copied only
    mefp::EventDispatcher     *eventDispatcher   = nullptr;
    DisposeEngineFunction      disposeEngineFunction;       // "d_disposeEngineFunction"
    hlzp::BundleDownloader    *bundleDownloader  = nullptr;
    HeapStatisticsFunction     heapStatsFunction;           // "d_heapStatsFunction"
    void                      *reserved1         = nullptr; // copied only
    LoaderConfiguration        loaderConfiguration;         // "d_loaderConfiguration"
    std::shared_ptr<hlzi::MemoryBundle> memoryBundle;
    hudp::Interface           *networkInterface  = nullptr;
    gaxp::Cache               *persistentCache   = nullptr;
    mefp::ProcessCreator      *processCreator    = nullptr; // optional
    mefp::ProcessHandleFactory *processHandleFactory = nullptr;
    mefp::TimerService        *reliableTimerService = nullptr; // optional
    hlzp::Resolver            *resolver          = nullptr;
    void                      *reserved2         = nullptr; // copied only
    void                      *reserved3         = nullptr; // copied only
    gaxi::ScriptCache         *scriptCache       = nullptr; // optional
    gaxst::StatContextManager *statContextManager = nullptr;
    mefp::TimerService        *timerService      = nullptr;
    hlzp::Transport           *transport         = nullptr;
    gaxp::TransportOptionsLoader *transportOptionsLoader = nullptr;
    mefm::Watchdog            *watchdog          = nullptr; // optional
    zuki::ObjectFactory       *objectFactory     = nullptr;
};

}  // namespace gaxt

#endif
