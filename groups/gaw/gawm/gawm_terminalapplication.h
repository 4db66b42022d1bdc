#ifndef INCLUDED_GAWM_TERMINALAPPLICATION
#define INCLUDED_GAWM_TERMINALAPPLICATION

// The script-side terminal application: the one object that owns what the
// script applications of the process share, creates and supervises them,
// and ends the process.  The shell fills a `gawt::TerminalApplicationContext`,
// constructs one of these, installs its configurer, calls `start` with the
// main application's start values and destroys it at shutdown.
//
// Construction builds, in order: the blob and stopwatch pools, the worker
// pool (1 to 4 threads, 2147483647 ms idle time), the event scheduler, the
// engine (the context's maker), the blob cache, its copy of the context,
// the terminal cache over the host's cache manager, the bundle downloader,
// the script cache, the transport, the transport-options loader, the
// object factory (creators for Blob, DateTz and Stopwatch), the shared
// kernel module and the HTTP pool (1 thread, 1000 jobs); then it completes
// the configuration (persistent cache, object factory, resolver with the
// fixed resolutions {"sys-client-bootstrap": "1", "sys-worker-bootstrap":
// "1"}, error reporter with the value 1, blob cache, memory bundle, network
// interface, script cache, transport, options loader, downloader), adds
// the built-in capabilities, refreshes the user identity, fills and starts
// the shared kernel, creates the application list and the main
// application (the list is sent once, with one entry and empty names),
// starts the worker pool and the scheduler, and publishes the broker
// defaults (network interface, event dispatcher).
//
// Supervision: every application made here is in the live list (sent to
// the shell after each creation, status change and removal) with an
// observer: status 3 installs the kernel, the main application's status 1
// starts the quit sequence.  A dead application leaves the list at once
// and is destroyed on a later turn of the event loop (the culling, through
// the configuration's dispatcher), never inside its own call chain.  The
// quit sequence runs once: it terminates every live application with (0,
// "'gawm::TerminalApplication' quitting.") and has the timer service call
// the exit function 500 ms later with the main application's exit code
// (0 once the main application is gone).
//
// Seams for services whose classes are built elsewhere (`Seams`): the
// resolution-service transport, the bundle downloader, the resolver and
// the kernel installer.  Without a transport the error reporter's reports
// are refused (logged); without the downloader and the resolver the
// configuration's entries stay null; without a kernel installer status 3
// installs the script kernel (gawm_terminalkernel.h).  An application whose bundles
// are downloaded needs the resolver: its run looks the resolver up as a
// required service.  The one message-bus channel factory of the process
// (over the worker pool, the scheduler and the host's network interface)
// is made stopped while configuring; `startHudChannelFactory` starts it
// once, and the shutdown stops it first when it was started.
//
// Logs to "GAWM.TERMINALAPPLICATION".  Requires: the context's host
// environment, list-update function, dispose-engine function, timer
// service and event dispatcher are set, and the host environment and the
// context's services outlive this object.  Thread safety: the script
// thread only, except `quit`'s validator.
//
//   gawm::TerminalApplication terminal(context, allocator);
//   terminal.setConfigurer([](gaxm::ScriptApplication *app) { ... });
//   if (terminal.start("basic", options, "trade", "2", "main", args) != 0) {
//       terminal.doQuit();
//   }

#include <gawm_applicationlist.h>
#include <gawm_scriptobjectpools.h>

#include <gawi_cacheservice.h>
#include <gawi_persistentcache.h>
#include <gawt_terminalapplicationcontext.h>

#include <gaxi_blobcache.h>
#include <gaxi_hudtransportoptionsloader.h>
#include <gaxi_scriptcache.h>
#include <gaxt_module.h>

#include <zuki_objectfactory.h>

#include <kemmt_eventscheduler.h>
#include <kemmt_fixedthreadpool.h>
#include <kemmt_threadpool.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

class kuqmt_SessionPool;

namespace a_moxhud {
class ChannelFactory;
}

namespace gaxm {
class ErrorReporter;
class ScriptApplication;
}
namespace hlzp {
class BundleDownloader;
class Resolver;
class Transport;
}
namespace hudp {
class Interface;
}
namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kemt {
class Datetime;
}
namespace koftzo {
class ZoneinfoCache;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace lazp {
class BundleLoader;
class EnvInfo;
}
namespace mefp {
class EventDispatcher;
}
namespace moxu {
class AtomicValidator;
}
namespace zukp {
class DisposablesRegistry;
class Engine;
class ScriptObject;
}

namespace gawm {

class TerminalApplication {
  public:
    // Bundle name to version.
    typedef std::map<std::string, std::string> FixedResolutions;

    // Makers of the services whose classes live in packages not built yet
    // (each empty function leaves its service out, as the class comment
    // says).
    struct Seams {
        // The resolution-service transport over the host's network
        // interface (`a_hlzhud::HudTransport`).
        std::function<kyrma::ManagedPtr<hlzp::Transport>(hudp::Interface *,
                                                         kyrma::Allocator *)>
            d_transportMaker;

        // The bundle downloader over the host's bundle loader, delivering
        // on the dispatcher (`a_hlzlaz::BundleDownloader`).
        std::function<kyrma::ManagedPtr<hlzp::BundleDownloader>(
            kyrma::Allocator *, mefp::EventDispatcher *, lazp::BundleLoader *)>
            d_downloaderMaker;

        // The resolver over the blob buffer factory and the transport, with
        // the fixed resolutions (`hlzi::CorvaneResolver`).
        std::function<std::shared_ptr<hlzp::Resolver>(
            kuwb::BlobBufferFactory *, hlzp::Transport *,
            const FixedResolutions &, kyrma::Allocator *)>
            d_resolverMaker;

        // Installs the kernel of an application that announced status 3
        // in place of the script kernel (gawm_terminalkernel.h), which an
        // empty function leaves in charge.
        std::function<void(TerminalApplication *, gaxm::ScriptApplication *)>
            d_kernelInstaller;
    };

    // Told of each kernel registration's end (see the shell).
    typedef std::function<void(gaxm::ScriptApplication *)> Configurer;

    static constexpr char k_BOOTSTRAP_CLIENT[]  = "sys-client-bootstrap";
    static constexpr char k_BOOTSTRAP_WORKER[]  = "sys-worker-bootstrap";
    static constexpr char k_BOOTSTRAP_VERSION[] = "1";

    // Builds everything from `context` and creates the main application
    // (see the class comment); `allocator` null: the default.
    explicit TerminalApplication(
                          const gawt::TerminalApplicationContext &context,
                          kyrma::Allocator                       *allocator = nullptr);
    TerminalApplication(const gawt::TerminalApplicationContext &context,
                        const Seams                            &seams,
                        kyrma::Allocator                       *allocator = nullptr);
    TerminalApplication(const TerminalApplication &)            = delete;
    TerminalApplication &operator=(const TerminalApplication &) = delete;

    // The shutdown sequence: stops the channel factory (when it was
    // started), the HTTP pool (when all its threads run), the scheduler and the worker pool (queued jobs first), forgets
    // the adapters, clears the list (and sends it, empty, when it was
    // not), disposes the shared kernel, disposes the engine through the
    // configuration's function, invalidates the validator (waiting for
    // `quit` callers) and withdraws the broker defaults it published.
    ~TerminalApplication();

    // Runs the main application with these values; 0, or its non-zero
    // result after the ERROR "Failed to start main app: " name "-" version
    // (-1 when the main application is already gone).
    int start(std::string_view   bootstrapMode,
              const kemd::Datum &options,
              std::string_view   bundleName,
              std::string_view   bundleVersion,
              std::string_view   entryPoint,
              const kemd::Datum &arguments);

    // The script-visible quit: `terminal->doQuit()` unless `validator` was
    // invalidated (then only FATAL "quit() called after destruction!");
    // `terminal` is not touched before the validator has been entered.
    static void quit(TerminalApplication                          *terminal,
                     const std::shared_ptr<moxu::AtomicValidator> &validator);

    // The quit sequence (see the class comment); only the first call acts.
    void doQuit();

    // Reads the serial number, connected machine and uuid, in this order;
    // 0 after the INFO "Refreshed user identity: " and the three fields,
    // -1 (nothing logged) at the first read that fails or for null.
    static int refreshUserIdentity(lazp::EnvInfo *envInfo);

    // The HTTP session pool, made (low-water 0, high-water 2147483647) and
    // started on the first call.
    kuqmt_SessionPool *httpSessionPool();

    // ---- applications

    // A new application (see the class comment), or null with "cannot call
    // 'createApplication' after 'quit'" (code 1) in `*errorSink` and an
    // ERROR record once the quit sequence ran.
    std::shared_ptr<gaxm::ScriptApplication> createApplication(
                                             kemd::ManagedDatum *errorSink,
                                             kyrma::Allocator   *allocator);

    // `createApplication` wrapped in an owning "ApplicationAdapter" of
    // `engine` in `registry`, tracked until the collector frees it or the
    // application dies; empty when the application was refused.  A wrap
    // the engine refuses ends the process.
    kyrma::ManagedPtr<zukp::ScriptObject> createApplicationObject(
                                         kemd::ManagedDatum        *errorSink,
                                         kyrma::Allocator          *allocator,
                                         zukp::Engine              *engine,
                                         zukp::DisposablesRegistry *registry);

    // The observer of every application made here.
    void onApplicationStatusChange(gaxm::ScriptApplication *application,
                                   int                      status);

    // The dead notifier of every application made here; returns 0.
    int onApplicationDead(gaxp::Application *application);

    // The later turn of a dead application: disposes its adapter (if one
    // is tracked), logs INFO "Culled orphan application" and releases it.
    void cullOrphanApplication(std::shared_ptr<gaxp::Application> application);

    // The collector freed the adapter of `application`: forget it.
    void removeApplicationAdapter(gaxp::Application *application);

    // Installs the kernel of `application`: the kernel seam when one is
    // given, else the script kernel (`TerminalKernel::registerKernel`).
    void registerKernel(gaxm::ScriptApplication *application);

    // ---- time

    // The user's current date and time (`TerminalTime::getCurrentDatetime`
    // with the host's clock and environment information, the zone cache
    // and the error reporter).
    kemt::Datetime getCurrentDatetime() const;

    // Keeps `cache` as the zone-info cache (the first "ZoneinfoProvider"
    // kernel call supplies it).
    void setTimezoneCache(std::shared_ptr<koftzo::ZoneinfoCache> cache);

    // ---- accessors

    // The main application; null once it has died.
    gaxm::ScriptApplication *mainApplication() const
    {
        return d_mainApplication_p;
    }
    const Configurer &configurer() const { return d_configurer; }
    void setConfigurer(const Configurer &configurer)
    {
        d_configurer = configurer;
    }

    bool isQuitting() const { return d_quitting; }
    const gawt::TerminalApplicationContext &context() const
    {
        return d_context;
    }
    const std::shared_ptr<zukp::Engine> &engine() const { return d_engine; }
    const std::shared_ptr<gaxm::ErrorReporter> &errorReporter() const
    {
        return d_errorReporter;
    }
    const std::shared_ptr<moxu::AtomicValidator> &validator() const
    {
        return d_validator;
    }
    ApplicationList                  *applicationList() const
    {
        return d_appList_p.get();
    }
    zuki::ObjectFactory              &objectFactory() { return d_objectFactory; }
    gaxt::Module                     &sharedKernel() { return d_sharedKernel; }
    kemmt::ThreadPool                &threadPool() { return d_threadPool; }
    kemmt::EventScheduler            &eventScheduler()
    {
        return d_eventScheduler;
    }
    kemmt::FixedThreadPool           &httpThreadPool()
    {
        return d_httpThreadPool;
    }
    ScriptObjectPools::BlobPool      *blobPool() const
    {
        return d_blobPool.get();
    }
    ScriptObjectPools::StopwatchPool *stopwatchPool() const
    {
        return d_stopwatchPool.get();
    }
    const std::shared_ptr<koftzo::ZoneinfoCache> &timezoneCache() const
    {
        return d_timezoneCache;
    }
    int numLiveAppAdapters() const { return int(d_liveAppAdapters.size()); }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // The process's channel factory over network-interface sessions.
    a_moxhud::ChannelFactory *hudChannelFactory() const
    {
        return d_hudChannelFactory.get();
    }

    // Starts the channel factory unless it was started before: 0, or the
    // factory's non-zero result (the next call tries again).
    int startHudChannelFactory();
    bool isHudChannelFactoryStarted() const { return d_hudChannelFactoryStarted; }

  private:
    typedef std::shared_ptr<kyrma::ManagedPtr<zukp::ScriptObject> >
        AdapterHandle;
    typedef std::pmr::map<gaxp::Application *, AdapterHandle> AdapterMap;

    // Steps 2 to 7 of an application's creation, the engine handle from
    // `engineAllocator`.
    std::shared_ptr<gaxm::ScriptApplication> makeApplication(
                                         kyrma::Allocator *allocator,
                                         kyrma::Allocator *engineAllocator);

    // The constructor body (steps 11 to 22).
    void configure();

    kyrma::Allocator                                  *d_allocator_p;
    Seams                                              d_seams;
    kyrma::ManagedPtr<ScriptObjectPools::BlobPool>       d_blobPool;
    kyrma::ManagedPtr<ScriptObjectPools::StopwatchPool>  d_stopwatchPool;
    kemmt::ThreadPool                                  d_threadPool;
    kemmt::EventScheduler                              d_eventScheduler;
    std::shared_ptr<zukp::Engine>                      d_engine;
    gaxi::BlobCache                                    d_blobCache;
    gawt::TerminalApplicationContext                   d_context;
    gawi::CacheService                                 d_terminalCache;
    gawi::PersistentCache                              d_persistentCache;
    kyrma::ManagedPtr<hlzp::BundleDownloader>          d_downloader;
    gaxi::ScriptCache                                  d_scriptCache;
    std::shared_ptr<hlzp::Resolver>                    d_resolver;
    std::shared_ptr<gaxm::ErrorReporter>               d_errorReporter;
    AdapterMap                                         d_liveAppAdapters;
    std::shared_ptr<koftzo::ZoneinfoCache>             d_timezoneCache;
    gaxm::ScriptApplication                           *d_mainApplication_p;
    Configurer                                         d_configurer;
    bool                                               d_quitting;
    kyrma::ManagedPtr<hlzp::Transport>                 d_transport;
    gaxi::HudTransportOptionsLoader                    d_transportOptionsLoader;
    std::shared_ptr<moxu::AtomicValidator>             d_validator;
    kyrma::ManagedPtr<ApplicationList>                 d_appList_p;
    zuki::ObjectFactory                                d_objectFactory;
    gaxt::Module                                       d_sharedKernel;
    kemmt::FixedThreadPool                             d_httpThreadPool;
    kyrma::ManagedPtr<kuqmt_SessionPool>               d_httpSessionPool;
    hudp::Interface                                   *d_publishedInterface_p;
    kyrma::ManagedPtr<a_moxhud::ChannelFactory>        d_hudChannelFactory;
    bool                                               d_hudChannelFactoryStarted;
    mefp::EventDispatcher                             *d_publishedDispatcher_p;
};

}  // namespace gawm

#endif
