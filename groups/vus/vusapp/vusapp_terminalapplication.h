#ifndef INCLUDED_VUSAPP_TERMINALAPPLICATION
#define INCLUDED_VUSAPP_TERMINALAPPLICATION

// The one application object of the process: it owns the native services
// every script application shares (the main event loop, the managed event
// dispatcher, the statistics-context manager, the capabilities, the
// application metadata manager, the application lists, the process-launch
// function), applies the start-up options once, hands the terminal
// environment its configuration and runs the main loop.
//
// Construction (in this order): the statistics-context manager; the main
// event loop over the main-thread dispatcher, with `onV8FatalError` and a
// snapshot of the application list; the managed dispatcher over the loop's
// dispatcher; the URL-loader registry; `launchProcess` as the
// process-launch function; the timer service (its hidden window on this
// thread), the process creator and process-handle factory, the reliable
// timer service (its own thread); the idle garbage-collection scheduler on
// the reliable timers and the managed dispatcher; the capabilities and the
// metadata manager (installed as the process's current one, the previous
// one kept); TRACE "created TerminalApplication"; the process-wide current
// terminal application and the script thread's id; empty application
// lists; `onOutOfMemory` as the new-handler (the previous handler kept);
// the process-handle factory's dump name "quintarterm"; the capability
// "WATCHDOG_PING_IN_NATIVE"; the watchdog handler (over the loop, the
// reliable timers and the application list) given the process watchdog and
// started; the shared DLL registry; the loop as the one
// debug messages wake.  `run` stops the garbage-collection scheduler,
// tells the terminal environment to exit and writes the "main" CPU profile
// when one was asked for.  Destruction stops the debugger service when it
// runs, marks the managed dispatcher dead (queued callbacks are dropped),
// drains the main-thread dispatcher, clears the process-wide state,
// destroys the terminal environment, removes the garbage-collection timing
// hook, releases the DLL registry, puts back the previous metadata manager
// and new-handler, stops and releases the scheduler, then the script
// profiler, the reliable timers, the process services, the timer service,
// the URL-loader registry, the dispatchers and the memory-profile store.
// After a normal `run` the program entry ends the process without
// destroying this object.
//
// Start-up: `configureEnvironment` applies the options (at most once per
// process; a second call is refused with an ERROR record), puts the host's
// version text into the crash reports, creates the script profiler, fills
// the terminal environment's configuration, hooks the garbage-collection
// timing (on the stopwatch) into the engine and calls `start`, which
// creates the terminal environment (`gawm::TerminalApplication`) and starts
// the main application in it; a failed start tells it to exit.  An option
// counts as set unless it is absent, null, false, a zero number or the
// empty text; "v8MaxOldSpaceSizeMB" and "idleNotifyPeriod" count by
// presence.  The debugger service and the "main" CPU profile need the
// engine's isolate, so they start right after the first engine is made.
//
// Seams left for the services of other components (`Seams`): the focus
// test, the stack-frame logging hook; the
// others (the terminal environment's maker, the CPU profile, the
// memory-profile store, the debugger service's start, the error reporter)
// have defaults and are replaced in tests.  An empty seam without a
// default leaves its service out (the option is still recorded).
//
// Failure handling: `onOutOfMemory` is the new-handler (a flag taken by
// compare-and-swap stops recursion; its texts are written in a static
// 2 MiB reserve; without an earlier handler it throws `BadAllocation`,
// whose text is "bad allocation"); `onV8FatalError` ends the process with
// 0xbb8a110c (the parent sees 12); `topLevelExceptionFilter` is installed
// through the debugging-help stand-in's signal handlers.
//
// Logs to "VUSAPP.TERMINALAPPLICATION".  Thread safety: the script thread,
// except `applicationList`, `applicationNameList` and the static
// handlers, which any thread may call.
//
//   vibm::MainThreadDispatcher dispatcher{vibm::MainThreadDispatcherConfig()};
//   vusapp::TerminalApplication app(&dispatcher, argv[0], &blobs);
//   app.configureEnvironment(env, options);
//   int exitCode = app.run();

#include <vusapp_maineventloop.h>

#include <vusm_webtoolkitprovider.h>

#include <gaxi_appmetadatamanager.h>
#include <gaxst_statcontextmanager.h>
#include <gaxt_applicationdescriptor.h>
#include <gaxt_capabilities.h>

#include <kemd_datummapconvertutil.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrs_stopwatch.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct EXCEPTION_POINTERS;

namespace gawm {
class TerminalApplication;
}
namespace gaxm {
class ScriptApplication;
}
namespace gawt {
class TerminalApplicationContext;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrs {
class TimeInterval;
}
namespace lazp {
class KvoEnv;
}
namespace mefm {
class ManagedEventDispatcher;
class VundTimerService;
}
namespace moxst {
class StatContext;
}
namespace vibm {
class MainThreadDispatcher;
class ProcessCreator;
class ProcessHandleFactory;
}
namespace vusm {
class DllRegistry;
class TimerService;
class UrlLoaderRegistry;
}
namespace vusapp {
class FirmLogGate;
}
namespace vust {
class LoggerConfiguration;
}
namespace zu3a {
class ScriptProfiler;
}
namespace zu3m {
class GarbageCollectionScheduler;
}
namespace zukp {
class Engine;
}

namespace vusapp {

class ProcessWatchdog;
class WatchdogHandler;
class WebToolkitHolder;

class TerminalApplication : public vusm::WebToolkitProvider {
  public:
    // (executable, arguments) -> process id or -1.
    typedef std::function<int(const std::string &, const std::vector<std::string> &)>
        LaunchFunction;

    // Option name -> value.
    typedef kemd::DatumMapConvertUtil::ManagedMap Options;

    typedef std::vector<gaxt::ApplicationDescriptor> DescriptorList;
    typedef std::vector<std::string>                 NameList;

    // One report for the error reporter of the terminal environment.
    struct ErrorReport {
        std::string message;
        std::string module;
        std::string type;
        bool        isFatal = false;
        std::vector<std::pair<std::string, std::string>> userFields;  // in order
    };

    // Services built by other components; see the class comment.
    struct Seams {
        // Whether construction sets up the process's crash handling (the
        // crash utility in the dump directory, its two texts, the
        // unhandled-exception filter); off for tests of other behaviour.
        bool d_crashHandling = true;

        // Starts the main application in place of the terminal
        // environment (tests); 0 on success.  Empty: `start` creates the
        // terminal environment and starts the main application in it.
        std::function<int(TerminalApplication *)> d_starter;

        // Makes the terminal environment from its configuration.  Empty:
        // `gawm::TerminalApplication` with its own default services.
        std::function<kyrma::ManagedPtr<gawm::TerminalApplication>(
            const gawt::TerminalApplicationContext &, kyrma::Allocator *)>
            d_terminalMaker;

        // The watchdog thresholds of the options.  Empty: the handler's and
        // the process watchdog's (`WatchdogConfigUtil::configure`).
        std::function<void(TerminalApplication *, const Options &)> d_watchdogConfigurer;

        // "focusTest": shows the focus-test window.
        std::function<void()> d_focusTest;

        // "debugStackFrameLog": the main loop's stack-frame logging hook.
        std::function<void(MainEventLoop *)> d_stackFrameLogInstaller;

        // "profilePath": starts the CPU profile named "main".  Empty: the
        // engine's profiler, once the first engine exists.
        std::function<void()> d_cpuProfileStarter;

        // "debuggerServiceUrl": starts the debugger service (url, wait).
        // Empty: the script debugger service on the host's network
        // interface, once the first engine exists.
        std::function<void(lazp::KvoEnv *, const std::string &, bool)> d_debuggerStarter;

        // The terminal environment's error reporter.  Empty: the reporter
        // of the terminal environment, when there is one (else nothing is
        // sent).
        std::function<void(const ErrorReport &)> d_errorReporter;

        // Memory profiling: the statistics tagged-allocator store named
        // `name` over the "main" context; it becomes the application's
        // allocator.  Empty: a `moxma::StatContextTaggedAllocatorStore`
        // counting in `context`, owned by the application.
        std::function<kyrma::Allocator *(const std::string &name,
                                         moxst::StatContext *context,
                                         kyrma::Allocator   *allocator)>
            d_memoryProfileStoreMaker;
    };

    // The parsed command-line parts the main application starts with.
    struct StartArguments {
        std::string        bootstrapMode;
        std::string        bundleName;
        std::string        bundleVersion;
        std::string        applicationName;
        kemd::ManagedDatum applicationArguments;
    };

    static constexpr int  k_MAX_OLD_SPACE_MB = 2047;
    static constexpr char k_CATEGORY[]       = "VUSAPP.TERMINALAPPLICATION";

    // See the class comment.  `dispatcher`, `blobBufferFactory` not owned.
    TerminalApplication(vibm::MainThreadDispatcher *dispatcher,
                        std::string_view            executable,
                        kuwb::BlobBufferFactory    *blobBufferFactory,
                        kyrma::Allocator           *allocator = nullptr);
    TerminalApplication(vibm::MainThreadDispatcher *dispatcher,
                        std::string_view            executable,
                        kuwb::BlobBufferFactory    *blobBufferFactory,
                        const Seams                &seams,
                        kyrma::Allocator           *allocator = nullptr);
    // The same, with the program entry's process watchdog (not owned;
    // may be null), which the watchdog handler pings and configures.
    TerminalApplication(vibm::MainThreadDispatcher *dispatcher,
                        ProcessWatchdog            *processWatchdog,
                        std::string_view            executable,
                        kuwb::BlobBufferFactory    *blobBufferFactory,
                        kyrma::Allocator           *allocator = nullptr);
    TerminalApplication(vibm::MainThreadDispatcher *dispatcher,
                        ProcessWatchdog            *processWatchdog,
                        std::string_view            executable,
                        kuwb::BlobBufferFactory    *blobBufferFactory,
                        const Seams                &seams,
                        kyrma::Allocator           *allocator = nullptr);
    TerminalApplication(const TerminalApplication &)            = delete;
    TerminalApplication &operator=(const TerminalApplication &) = delete;
    ~TerminalApplication() override;

    // Runs the main loop until WM_QUIT; INFO "Exiting main event loop
    // (exit code " code ")"; returns the code.
    int run();

    // The process's terminal application, or null.
    static TerminalApplication *current();

    // ---- Start-up

    // The start-up callback (a link thread): without an environment,
    // `exitProcess(-1)` through the main-thread dispatcher; else a
    // non-empty `launcher` becomes the process-launch function, the
    // service URL is kept and `startWithParameters` is queued through the
    // managed dispatcher.  `linkHandler` is the router's link handler,
    // kept opaque here.
    void onStartupParameters(lazp::KvoEnv                    *environment,
                             void                            *linkHandler,
                             const std::string               &commandLine,
                             const std::string               &serviceUrl,
                             bool                             allowOptionsFile,
                             const LaunchFunction            &launcher,
                             const vust::LoggerConfiguration &logging);

    // The script thread's part: the command line (after `d_executable`)
    // parsed with the default log path "<temp>/Log"; -5 (no temporary
    // directory) or -2 (ERROR "Failed to parse commandline: " ...) end the
    // loop through `exitProcess`; else logging is reconfigured and
    // `configureEnvironment` runs.
    void startWithParameters(lazp::KvoEnv                    *environment,
                             void                            *linkHandler,
                             const std::string               &commandLine,
                             bool                             allowOptionsFile,
                             const vust::LoggerConfiguration &logging);

    // Applies `options` (see the class comment) and calls `start`; a
    // second call only logs its ERROR.
    void configureEnvironment(lazp::KvoEnv *environment, const Options &options);
    void configureEnvironment(lazp::KvoEnv         *environment,
                              void                 *linkHandler,
                              const Options        &options,
                              const StartArguments &startArguments);

    // The terminal environment's configuration filled by the last
    // `configureEnvironment` (null before): the executable, `exitProcess`
    // as the exit function, `createEngine` (which also starts the debugger
    // service and the "main" CPU profile asked for) and `disposeEngine`,
    // the statistics-context manager, the blob-buffer factory, the
    // capabilities, the managed dispatcher, the engine's heap statistics,
    // both timer services, the process creator and process-handle factory,
    // `setApplicationList` as the list receiver, `gaxt::formatNumberInto`
    // and the host environment.
    const gawt::TerminalApplicationContext *terminalContext() const
    {
        return d_terminalContext.get();
    }

    // The logging configuration last applied by `startWithParameters`
    // (null before).
    const vust::LoggerConfiguration *loggingConfiguration() const
    {
        return d_loggingConfiguration.get();
    }

    const StartArguments &startArguments() const { return d_startArguments; }
    const std::string    &serviceUrl() const { return d_hv2ServiceUrl; }
    void                 *linkHandler() const { return d_linkHandler_p; }

    // DEBUG "Starting vusapp::TerminalApplication"; creates the terminal
    // environment (replacing an earlier one), reports failed log files and
    // starts the main application with the start arguments and options (or
    // calls the starter seam); on failure ERROR "Failed to start main
    // app: " name "-" version, and the terminal environment is told to
    // exit.
    int start(std::string_view applicationName, std::string_view applicationVersion);

    // With an error reporter and at least one log file that failed to
    // open: WARN "Failed to set up <kind>: " path per failed file and one
    // "logging" report listing them, with their paths and whether the
    // files exist.
    void reportLogFileFailures();

    // Replaces both application lists (the names are the descriptors'
    // text forms); the last name becomes the current application name.
    void setApplicationList(const DescriptorList &descriptors);

    // A snapshot of the list, or null when the lock is not had within
    // `timeout` (or there is no terminal application).
    static std::shared_ptr<const DescriptorList> applicationList(
                                               const kyrs::TimeInterval &timeout);

    // A snapshot of the names (waits for the lock).
    std::shared_ptr<const NameList> applicationNameList() const;

    // The name of the last application of the last list ("" before one).
    static std::string currentApplicationName();

    // ---- Process launch and exit

    static int  launchProcess(const std::string              &executable,
                              const std::vector<std::string> &arguments);
    static void quoteArgument(std::string *output, const std::string &argument);
    static void exitProcess(int exitCode);

    // ---- Script-engine services

    static kyrma::ManagedPtr<zukp::Engine> createEngine(kyrma::Allocator *allocator);
    static void disposeEngine(zukp::Engine *engine);
    static void onDebugMessagePending();

    // ---- Kernel module and web toolkit

    // The terminal environment's configurer: adds the desktop members to
    // `application`'s kernel module (vusapp_kernelmodule.h).
    void registerModules(gaxm::ScriptApplication *application);

    // The process's web toolkit, loaded on the first call
    // (vusapp_webtoolkitholder.h); a load failure is logged at FATAL,
    // reported when the terminal environment has a reporter, and thrown.
    vusm::WebToolkit *webToolkit() override;

    // ---- Developer commands and firm-gated logs

    // The performance-tools library's command handler: hands the command
    // to the script thread of the current terminal application (none:
    // nothing); see vusapp_developercommands.h.
    static void handleCommand(const char *name, const char *argument, int context);

    // Checks the host's firm once and, while it is unknown, listens for it;
    // a listed firm gets the plaintext and console logs
    // (vusapp_firmloggate.h).
    void watchFirmId();
    FirmLogGate &firmLogGate() { return *d_firmLogGate; }

    // ---- Failure handlers

    // The new-handler: FATAL "NEW ALLOCATION FAILED (OUT OF MEMORY)"; once
    // at a time (else FATAL "Skipping recursive memory failure"); then the
    // previous handler, or throws `BadAllocation`.
    static void onOutOfMemory();

    // The out-of-memory report's memory profile ("Allocator stats:" and the
    // total), built and printed in static reserves; nothing while memory
    // profiling is off.
    static void writeMemoryProfileInReserve(TerminalApplication *app);

    // V8's fatal-error handler: FATAL records, then ends the process with
    // 0xbb8a110c.
    static void onV8FatalError(const char *location, const char *message);

    // The process's unhandled-exception filter: the crash utility's
    // report, FATAL "QUINTAR PLUS PROCESS CRASHED!", the logs flushed and
    // closed; returns the crash utility's answer.
    static std::int32_t topLevelExceptionFilter(EXCEPTION_POINTERS *pointers);

    // The crash report's texts (`userData` is the application):
    // "GMT:          %u.%u\nHost Serial#: %d\nUser machine: %d\n" when
    // the host environment answers, and the performance texts with the
    // application list.
    static void writeHostInfo(char *buffer, int size, void *userData);
    static void writeApplicationList(char *buffer, int size, void *userData);

    // Replaces the pause after a fatal report (tests); null: a real sleep.
    static void setFailureSleep(void (*sleep)(int milliseconds));

    // The size of the static reserve the out-of-memory path writes in.
    static constexpr std::size_t k_RESERVE_SIZE = 2097152;

    // What `onOutOfMemory` throws without an earlier handler.
    class BadAllocation : public std::bad_alloc {
      public:
        const char *what() const noexcept override { return "bad allocation"; }
    };

    // ---- Accessors

    MainEventLoop                &eventLoop() { return *d_eventLoop; }
    mefm::ManagedEventDispatcher *managedDispatcher() { return d_dispatcher.get(); }
    gaxst::StatContextManager    &statContextManager() { return d_statContextManager; }
    gaxt::Capabilities           &capabilities() { return d_capabilities; }
    gaxi::AppMetadataManager     &appMetadataManager() { return d_appMetadataManager; }
    kyrma::Allocator             *allocator() const { return d_allocator_p; }
    const LaunchFunction         &launchFunction() const { return d_launchFunction; }
    void setLaunchFunction(const LaunchFunction &function);
    const std::string            &executable() const { return d_executable; }
    const std::string            &profilePath() const { return d_profilePath; }
    lazp::KvoEnv                 *environment() const { return d_environment_p; }
    kuwb::BlobBufferFactory      *blobBufferFactory() const { return d_blobBufferFactory_p; }
    bool isConfigured() const { return d_configured.load(); }
    bool isDebuggerRunning() const { return d_debuggerRunning; }
    moxst::StatContext *memoryStatContext() const { return d_memoryStatContext.get(); }
    kyrma::Allocator   *memoryProfileStore() const { return d_memoryProfileStore_p; }

    vusm::UrlLoaderRegistry        *urlLoaderRegistry() const { return d_urlLoaderRegistry.get(); }
    vusm::TimerService             *timerService() const { return d_timerService.get(); }
    vibm::ProcessCreator           *processCreator() const { return d_processCreator.get(); }
    vibm::ProcessHandleFactory     *processHandleFactory() const
    {
        return d_processHandleFactory.get();
    }
    mefm::VundTimerService         *reliableTimerService() const
    {
        return d_reliableTimerService.get();
    }
    kyrs::Stopwatch                &stopwatch() { return d_stopwatch; }
    zu3m::GarbageCollectionScheduler *gcScheduler() const { return d_gcScheduler.get(); }
    zu3a::ScriptProfiler           *scriptProfiler() const { return d_scriptProfiler.get(); }
    const std::shared_ptr<vusm::DllRegistry> &dllRegistry() const { return d_dllRegistry; }

    // The watchdog handler (started at construction) and the process
    // watchdog it was given (may be null).
    WatchdogHandler                *watchdogHandler() const { return d_watchdogHandler.get(); }
    ProcessWatchdog                *processWatchdog() const { return d_processWatchdog_p; }

    // The terminal environment (null before `start` made one).
    gawm::TerminalApplication      *terminalEnvironment() const { return d_application.get(); }

    // Whether the terminal environment has an error reporter (or the
    // error-reporter seam is set).
    bool hasErrorReporter() const;

  private:
    void applyOptions(const Options &options);
    void fillTerminalContext();
    void switchMemoryProfilingOn();
    void startDeferredEngineServices();
    void writeCpuProfile();
    bool sendErrorReport(const ErrorReport &report);
    std::shared_ptr<const MainEventLoop::AppList> loopAppList(
                                           const kyrs::TimeInterval &timeout);

    kyrma::Allocator                          *d_allocator_p;
    kyrma::ManagedPtr<moxst::StatContext>      d_memoryStatContext;
    kyrma::ManagedPtr<kyrma::Allocator>        d_memoryProfileStore;   // the default store
    kyrma::Allocator                          *d_memoryProfileStore_p = nullptr;
    gaxst::StatContextManager                  d_statContextManager;
    kuwb::BlobBufferFactory                   *d_blobBufferFactory_p;
    vibm::MainThreadDispatcher                *d_mainThreadDispatcher_p;
    lazp::KvoEnv                              *d_environment_p = nullptr;
    void                                      *d_linkHandler_p = nullptr;
    StartArguments                             d_startArguments;
    std::unique_ptr<vust::LoggerConfiguration> d_loggingConfiguration;
    std::unique_ptr<gawt::TerminalApplicationContext> d_terminalContext;
    std::unique_ptr<MainEventLoop>             d_eventLoop;
    std::unique_ptr<mefm::ManagedEventDispatcher> d_dispatcher;
    kyrma::ManagedPtr<vusm::UrlLoaderRegistry> d_urlLoaderRegistry;
    LaunchFunction                             d_launchFunction;
    std::string                                d_hv2ServiceUrl;
    kyrma::ManagedPtr<vusm::TimerService>      d_timerService;
    kyrma::ManagedPtr<vibm::ProcessCreator>    d_processCreator;
    kyrma::ManagedPtr<vibm::ProcessHandleFactory> d_processHandleFactory;
    kyrma::ManagedPtr<mefm::VundTimerService>  d_reliableTimerService;
    std::string                                d_executable;
    kyrma::ManagedPtr<gawm::TerminalApplication> d_application;
    std::string                                d_profilePath;
    kyrma::ManagedPtr<zu3a::ScriptProfiler>    d_scriptProfiler;
    bool                                       d_debuggerRunning = false;
    std::atomic<bool>                          d_configured{false};
    mutable std::mutex                         d_listLock;
    std::shared_ptr<const DescriptorList>      d_appList;
    std::shared_ptr<const NameList>            d_appNameList;
    kyrs::Stopwatch                            d_stopwatch;
    kyrma::ManagedPtr<zu3m::GarbageCollectionScheduler> d_gcScheduler;
    kemd::ManagedDatum                         d_options;      // the configured ones
    // Started once the first engine exists (they need its isolate).
    std::string                                d_pendingDebuggerUrl;
    bool                                       d_pendingDebuggerWait = false;
    bool                                       d_pendingCpuProfile = false;
    bool                                       d_gcHookInstalled = false;
    gaxt::Capabilities                         d_capabilities;
    gaxi::AppMetadataManager                   d_appMetadataManager;
    gaxi::AppMetadataManager                  *d_previousMetadataManager_p;
    Seams                                      d_seams;
    bool                                       d_crashHandlingInstalled = false;
    bool                                       d_mainStartFailed = false;
    std::shared_ptr<vusm::DllRegistry>         d_dllRegistry;
    std::unique_ptr<WebToolkitHolder>          d_webToolkit;
    ProcessWatchdog                           *d_processWatchdog_p = nullptr;
    std::unique_ptr<WatchdogHandler>           d_watchdogHandler;
    std::unique_ptr<FirmLogGate>               d_firmLogGate;
};

}  // namespace vusapp

#endif
