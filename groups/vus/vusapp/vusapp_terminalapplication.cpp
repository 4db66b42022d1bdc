/*
 * Wires one terminal process together. The constructor builds the loop, dispatchers, timers,
 * watchdog handler and failure handlers; the start-up parameters are then parsed on the script
 * thread, turned into options and a context, and used to start the main application. Order
 * matters: options come before the context, because memory profiling swaps the allocator, and
 * services that need an isolate wait for the first engine. Static handlers reach the object
 * through `g_current`. `run` blocks until the loop ends, and the destructor releases users before
 * what they use.
 */
#include <vusapp_terminalapplication.h>

#include <vusapp_engineservices.h>
#include <vusapp_kernelmodule.h>
#include <vusapp_webtoolkitholder.h>
#include <vusapp_performanceutil.h>
#include <vusapp_processlauncher.h>
#include <vusapp_watchdogconfigutil.h>
#include <vusapp_watchdoghandler.h>

#include <vusa_adaptervalueutil.h>

#include <vusm_loggerconfigurer.h>
#include <vust_loggerconfiguration.h>
#include <vusu_quintarcommandlineparserutil.h>

#include <vusm_dllregistry.h>
#include <vusm_timerservice.h>
#include <vusm_urlloaderregistry.h>

#include <vibc_crashutil.h>
#include <vibu_fileinfoutil.h>
#include <vibm_mainthreaddispatcher.h>
#include <vusapp_developercommands.h>
#include <vusapp_memorystatistics.h>
#include <vusapp_firmloggate.h>

#include <vibu_memorytracker.h>
#include <vibu_perftools.h>

#include <vibm_processcreator.h>
#include <vibm_processhandlefactory.h>

#include <gawm_terminalapplication.h>

#include <a_hlzhud_hudtransport.h>
#include <a_hlzlaz_bundledownloader.h>
#include <hlzi_corvaneresolver.h>
#include <hlzp_bundledownloader.h>
#include <hlzp_transport.h>
#include <gaxm_errorreporter.h>
#include <gaxm_scriptapplication.h>

#include <gawt_applicationinfo.h>
#include <gawt_terminalapplicationcontext.h>

#include <gaxt_appmetadata.h>
#include <gaxt_formatnumber.h>

#include <lazp_clock.h>
#include <lazp_envinfo.h>
#include <lazp_kvoenv.h>

#include <mefm_managedeventdispatcher.h>
#include <mefu_scopehook.h>
#include <mefm_vundtimerservice.h>
#include <mefma_taggedallocatorutil.h>
#include <moxma_statcontexttaggedallocatorstore.h>
#include <moxst_statcontext.h>

#include <zu3a_scriptprofiler.h>
#include <zu3i_debugger.h>
#include <zu3i_engine.h>
#include <zu3m_garbagecollectionscheduler.h>
#include <zu3u_heaputil.h>
#include <zu3u_profileutil.h>
#include <zukt_callcontext.h>
#include <zuku_jsonutil.h>
#include <zuku_reader.h>

#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_date.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_bufferallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_timeinterval.h>

#include <windbghelp_exception.h>
#include <winbase_process.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <fstream>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <streambuf>
#include <thread>

#include <sched.h>
#include <sys/stat.h>

namespace vusapp {
namespace {

// The terminal environment's bundle services over the host: the
// resolution-service transport on its network interface, the downloader
// on its bundle loader and the resolver over both.  A host that offers no
// interface or loader leaves that service out.
gawm::TerminalApplication::Seams hostServiceMakers()
{
    gawm::TerminalApplication::Seams makers;
    // The returned pointer stays null when there is no interface, so callers of the maker have to
    // allow for an absent transport.
    makers.d_transportMaker = [](hudp::Interface  *interface,
                                 kyrma::Allocator *allocator) {
        kyrma::ManagedPtr<hlzp::Transport> transport;
        if (interface) {
            transport = kyrma::ManagedPtrUtil::make<a_hlzhud::HudTransport>(
                allocator, interface, allocator);
        }
        return transport;
    };
    makers.d_downloaderMaker = [](kyrma::Allocator      *allocator,
                                  mefp::EventDispatcher *dispatcher,
                                  lazp::BundleLoader    *loader) {
        kyrma::ManagedPtr<hlzp::BundleDownloader> downloader;
        if (dispatcher && loader) {
            downloader = kyrma::ManagedPtrUtil::make<a_hlzlaz::BundleDownloader>(
                allocator, allocator, dispatcher, loader);
        }
        return downloader;
    };
    makers.d_resolverMaker =
        [](kuwb::BlobBufferFactory                                 *factory,
           hlzp::Transport                                         *transport,
           const gawm::TerminalApplication::FixedResolutions      &fixed,
           kyrma::Allocator                                        *allocator)
        -> std::shared_ptr<hlzp::Resolver> {
        // The allocator is resolved first because polymorphic_allocator needs a real resource, not
        // null. Object and control block share one allocation from it. The fixed resolutions are
        // passed as a container of their own, built from the range.
        return std::allocate_shared<hlzi::CorvaneResolver>(
            std::pmr::polymorphic_allocator<char>(kyrma::DefaultAllocator::orDefault(allocator)),
            factory, transport,
            hlzi::CorvaneResolver::ExtraContents(fixed.begin(), fixed.end()), allocator);
    };
    return makers;
}

}  // close unnamed namespace

namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.TERMINALAPPLICATION");

// The exit code `onV8FatalError` ends the process with, distinct from the watchdog's k_EXIT_CODE.
// Cut to its low eight bits, it is 0x0c, or 12.
constexpr unsigned k_V8_FATAL_EXIT_CODE = 0xbb8a110c;

// Process-wide state for the static handlers, which get no object pointer from the runtime or the
// engine. The pointer and flags are atomic because failures can strike on any thread. The
// constructor sets `g_current`, and the destructor clears it.
std::atomic<TerminalApplication *> g_current{nullptr};
std::atomic<int>                   g_scriptThreadId{0};
std::atomic<bool>                  g_inMemoryFailure{false};
std::new_handler                   g_previousNewHandler = nullptr;

void realSleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
// The pause taken after a fatal error report, held behind a pointer so that `setFailureSleep` can
// replace it.
std::atomic<void (*)(int)> g_failureSleep{&realSleep};

// Written on the out-of-memory path, which must not need the heap.
char g_reserve[TerminalApplication::k_RESERVE_SIZE];

// Guards the name below and nothing else. It is separate from the object's list lock, so the name
// can be read without an object.
std::mutex  g_nameLock;
std::string g_currentApplicationName;

// Whether an option is set: present and not null, false, a zero number or
// the empty text.
bool isSet(const TerminalApplication::Options &options, std::string_view key)
{
    // A text counts by its length, not its meaning: "false" and "0" are set, while the boolean
    // false and the number 0 are not. Types without a case of their own, such as maps, are set
    // whenever they are present.
    const auto it = options.find(key);
    if (it == options.end()) {
        return false;
    }
    const kemd::Datum &value = it->second.datum();
    switch (value.type()) {
      case kemd::Datum::e_NIL:       return false;
      case kemd::Datum::e_BOOLEAN:   return value.theBoolean();
      case kemd::Datum::e_INTEGER:   return value.theInteger() != 0;
      case kemd::Datum::e_INTEGER64: return value.theInteger64() != 0;
      case kemd::Datum::e_DOUBLE:    return value.theDouble() != 0;
      case kemd::Datum::e_STRING:    return !value.theString().empty();
      default:                       return true;
    }
}

// Null means the key is absent, whereas a key with a null value gives a pointer to a nil datum.
// Callers that have already passed `isSet` for the key can therefore dereference the result. The
// pointer refers into `options` and lasts no longer than that entry.
const kemd::Datum *find(const TerminalApplication::Options &options, std::string_view key)
{
    const auto it = options.find(key);
    return it == options.end() ? nullptr : &it->second.datum();
}

// The integer `value` holds (a whole number in the range of int).
bool toInteger(const kemd::Datum &value, int *result)
{
    return vusa::AdapterValueUtil::readWholeInt(value, result);
}

std::string textOf(const kemd::Datum &value)
{
    // Text values go through the datum's stream form too, so callers that want the plain
    // characters of a string option take them with `theString` instead.
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

std::string textOf(const TerminalApplication::Options &options)
{
    kemd::ManagedDatum map;
    kemd::DatumMapConvertUtil::fromManagedMap(&map, options);
    return textOf(map.datum());
}

}  // namespace

TerminalApplication::TerminalApplication(vibm::MainThreadDispatcher *dispatcher,
                                         std::string_view            executable,
                                         kuwb::BlobBufferFactory    *blobBufferFactory,
                                         kyrma::Allocator           *allocator)
: TerminalApplication(dispatcher, executable, blobBufferFactory, Seams(), allocator)
{
}

TerminalApplication::TerminalApplication(vibm::MainThreadDispatcher *dispatcher,
                                         std::string_view            executable,
                                         kuwb::BlobBufferFactory    *blobBufferFactory,
                                         const Seams                &seams,
                                         kyrma::Allocator           *allocator)
: TerminalApplication(dispatcher, nullptr, executable, blobBufferFactory, seams, allocator)
{
}

TerminalApplication::TerminalApplication(vibm::MainThreadDispatcher *dispatcher,
                                         ProcessWatchdog            *processWatchdog,
                                         std::string_view            executable,
                                         kuwb::BlobBufferFactory    *blobBufferFactory,
                                         kyrma::Allocator           *allocator)
: TerminalApplication(dispatcher, processWatchdog, executable, blobBufferFactory, Seams(),
                      allocator)
{
}

// The other constructors all end here, with a null watchdog or empty seams where they take none.
// It has to run on the script thread, because the calling thread's id is recorded as that
// thread's. The allocator is resolved before the members that are built with it.
TerminalApplication::TerminalApplication(vibm::MainThreadDispatcher *dispatcher,
                                         ProcessWatchdog            *processWatchdog,
                                         std::string_view            executable,
                                         kuwb::BlobBufferFactory    *blobBufferFactory,
                                         const Seams                &seams,
                                         kyrma::Allocator           *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_statContextManager(d_allocator_p)
, d_blobBufferFactory_p(blobBufferFactory)
, d_mainThreadDispatcher_p(dispatcher)
, d_capabilities(d_allocator_p)
, d_appMetadataManager(d_allocator_p)
, d_previousMetadataManager_p(nullptr)
, d_seams(seams)
{
    // The loop holds a callback that captures this object, so it must not outlive it. The loop
    // comes first because the managed dispatcher, the watchdog handler and the debug message hook
    // are all built on it.
    d_eventLoop = std::make_unique<MainEventLoop>(
        dispatcher,
        &TerminalApplication::onV8FatalError,
        executable,
        [this](const kyrs::TimeInterval &timeout) { return loopAppList(timeout); },
        d_allocator_p);
    // Work meant for the script thread goes through this wrapper and not the loop's own
    // dispatcher, so that the destructor can cut off what is still queued in one step.
    d_dispatcher = std::make_unique<mefm::ManagedEventDispatcher>(d_eventLoop->dispatcher(),
                                                                  d_allocator_p);
    d_urlLoaderRegistry = kyrma::ManagedPtrUtil::make<vusm::UrlLoaderRegistry>(
                              d_allocator_p, vusm::UrlHosts(), d_allocator_p);
    // The default until `setLaunchFunction` receives a function that isn't empty.
    d_launchFunction = &TerminalApplication::launchProcess;
    d_timerService = kyrma::ManagedPtrUtil::make<vusm::TimerService>(d_allocator_p,
                                                                     d_allocator_p);
    d_processCreator = kyrma::ManagedPtrUtil::make<vibm::ProcessCreator>(d_allocator_p);
    d_processHandleFactory =
        kyrma::ManagedPtrUtil::make<vibm::ProcessHandleFactory>(d_allocator_p);
    d_reliableTimerService =
        kyrma::ManagedPtrUtil::make<mefm::VundTimerService>(d_allocator_p, d_allocator_p);
    d_executable.assign(executable);
    // Idle collection runs on the reliable timers, so that it keeps its
    // pace while the script thread is busy; the scheduler hands each tick
    // back to the script thread through the managed dispatcher.
    d_gcScheduler = kyrma::ManagedPtrUtil::make<zu3m::GarbageCollectionScheduler>(
        d_allocator_p, d_reliableTimerService.get(), d_dispatcher.get(), d_allocator_p);
    // The former manager is remembered because the destructor puts it back.
    d_previousMetadataManager_p = gaxi::AppMetadataManager::installManager(&d_appMetadataManager);
    d_watchdogHandler = std::make_unique<WatchdogHandler>(
        d_eventLoop.get(), d_reliableTimerService.get(),
        [this](const kyrs::TimeInterval &timeout) { return loopAppList(timeout); },
        d_executable, d_allocator_p);
    d_processWatchdog_p = processWatchdog;

    KIVL_LOGF_TRACE("created TerminalApplication");

    // Published before the new-handler and the crash callbacks are installed, since those look the
    // object up through it.
    g_current = this;
    g_scriptThreadId = gaxt::AppMetadataRegistry::currentThreadId();
    // Empty lists and not null ones, so that a reader arriving before the first update sees "no
    // applications", which differs from "the list could not be read".
    d_appList     = std::make_shared<const DescriptorList>();
    d_appNameList = std::make_shared<const NameList>();

    // The former handler is kept for two uses: `onOutOfMemory` passes on to it, and the destructor
    // reinstates it.
    g_previousNewHandler = std::set_new_handler(&TerminalApplication::onOutOfMemory);

    if (d_seams.d_crashHandling) {
        // The dump directory: $HALVORN_LOG_DIR, else <temp>/Halvorn/Log.
        std::string directory;
        if (const char *fromEnvironment = std::getenv("HALVORN_LOG_DIR")) {
            directory = fromEnvironment;
        }
        // An unset variable and an empty one both lead to the temporary directory: "/tmp" becomes
        // "/tmp/Halvorn/Log". If that can't be found either, the directory stays empty and null is
        // passed on below.
        if (directory.empty() && vibu::FileInfoUtil::tempPath(&directory) == 0 &&
            !directory.empty()) {
            if (directory.back() != '/') {
                directory.push_back('/');
            }
            directory += "Halvorn/Log";
        }
        vibc::CrashUtil::initialize("quintarerr",
                                    "quintardmp",
                                    directory.empty() ? nullptr : directory.c_str());
    }

    vibu::PerfTools::load();
    // The accessor returns a reference, so this assignment replaces the handler that the tools
    // call for commands.
    vibu::PerfTools::actionsFunction() = &TerminalApplication::handleCommand;
    if (vibu::PerfTools::isLoaded()) {
        // Only a library can hear the data layer's scopes.
        mefu::ScopeHook::defaultHook() = &vibu::PerfTools::onDataLayerActivity;
        mefu::ScopeHook::setInstalled();
    }
    d_firmLogGate = std::make_unique<FirmLogGate>(&FirmLogGate::enablePlaintextLogs);

    if (d_seams.d_crashHandling) {
        vibc::CrashUtil::addVersionCallback(&TerminalApplication::writeHostInfo, this);
        SetUnhandledExceptionFilter(&TerminalApplication::topLevelExceptionFilter);
        vibc::CrashUtil::addExtraDataCallback(&TerminalApplication::writeApplicationList,
                                              this);
        // Lets the destructor remove only callbacks that were registered, and tells
        // `onV8FatalError` whether it may write a thread report.
        d_crashHandlingInstalled = true;
    }

    // A kill through a handle of this factory first writes a dump under
    // this name.
    d_processHandleFactory->setDumpBaseName("quintarterm");
    d_capabilities.addCapability("WATCHDOG_PING_IN_NATIVE", "vusapp", kemt::Date(2018, 3, 1));
    d_appMetadataManager.setMainThreadId(g_scriptThreadId);
    // The handler is given the process watchdog before it starts. The pointer may be null, as it
    // is with the constructors that take no watchdog, and this object doesn't own it.
    d_watchdogHandler->setProcessWatchdog(d_processWatchdog_p);
    d_watchdogHandler->start();

    d_dllRegistry = std::allocate_shared<vusm::DllRegistry>(
        std::pmr::polymorphic_allocator<char>(d_allocator_p), nullptr, 0, d_allocator_p);
    d_webToolkit = std::make_unique<WebToolkitHolder>(d_allocator_p);

    EngineServices::setDebugMessageLoop(d_eventLoop.get());
}

// Works from the outside in: hooks and queued work that could still call back go first, then the
// application, then the services it was given, and last the allocator store that some of them may
// have been allocated from. Changing the order of the resets can leave a destructor running
// against a service that is already gone.
TerminalApplication::~TerminalApplication()
{
    EngineServices::setDebugMessageLoop(nullptr);
    if (d_crashHandlingInstalled) {
        vibc::CrashUtil::removeVersionCallback(&TerminalApplication::writeHostInfo, this);
    }
    // The flag says that a debugger was asked for, not that it came up: a deferred one may still
    // be waiting for an engine. Hence the second check with the service itself.
    if (d_debuggerRunning && zu3i::Debugger::isServiceRunning()) {
        zu3i::Debugger::stopService();
    }

    // Queued tasks capture this object. Their binding is detached before the main dispatcher is
    // drained, so that draining doesn't run them against a half-destroyed object.
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    if (d_mainThreadDispatcher_p) {
        d_mainThreadDispatcher_p->drain();
    }

    d_watchdogHandler->stop();
    TerminalApplication *self = this;
    // Clears the pointer only if it still names this object; a newer one that has replaced it
    // stays current. The exchange writes the found value into its first argument on failure, which
    // is why a local copy of `this` is used.
    g_current.compare_exchange_strong(self, nullptr);
    d_application.reset();
    if (d_gcHookInstalled) {
        // The hook captures this object and writes to its stopwatch, so an empty one has to
        // replace it before the members go.
        zu3i::Engine::setGCHook(zu3i::Engine::GCHook());
    }

    vibu::PerfTools::unload();
    if (d_crashHandlingInstalled) {
        vibc::CrashUtil::removeExtraDataCallback(&TerminalApplication::writeApplicationList,
                                                 this);
    }
    vibu::MemoryTracker::shutdown();
    // From here on a failed allocation goes to the earlier handler, which doesn't depend on this
    // object.
    std::set_new_handler(g_previousNewHandler);
    g_previousNewHandler = nullptr;

    d_dllRegistry.reset();
    d_webToolkit.reset();  // before the services it was made with
    d_watchdogHandler.reset();
    gaxi::AppMetadataManager::installManager(d_previousMetadataManager_p);

    d_gcScheduler->stop();
    d_gcScheduler.reset();  // its dispatcher binding is marked dead first

    {
        // The lists are the one part that other threads read directly, so they are released under
        // their lock.
        std::lock_guard<std::mutex> guard(d_listLock);
        d_appNameList.reset();
        d_appList.reset();
    }
    // The rest goes with users before what they use. The collection scheduler, which holds the
    // reliable timers and the managed dispatcher, has already gone, and the managed dispatcher
    // goes before the loop it wraps.
    d_scriptProfiler.reset();
    d_reliableTimerService.reset();
    d_processHandleFactory.reset();
    d_processCreator.reset();
    d_timerService.reset();
    d_urlLoaderRegistry.reset();
    d_dispatcher.reset();
    d_eventLoop.reset();
    d_options.clear();
    d_terminalContext.reset();
    // The store and its statistics context go last. With memory profiling on, `d_allocator_p`
    // points at the store, and the application, script profiler and terminal context were
    // allocated through it.
    d_memoryProfileStore.reset();
    d_memoryStatContext.reset();
}

// Blocks until the loop ends, normally through `exitProcess`, whose code it returns. What follows
// is an orderly shutdown on the same thread, and the destructor repeats the two stops for an
// object that never ran.
int TerminalApplication::run()
{
    const int exitCode = d_eventLoop->run();
    KIVL_LOGF_INFO("Exiting main event loop (exit code %d)", exitCode);
    // With the loop over, nothing serves the script thread's queue any more. The watchdog handler
    // and the collection scheduler both depend on that queue, so they stop before the application
    // quits.
    d_watchdogHandler->stop();
    d_gcScheduler->stop();
    if (d_application) {
        d_application->doQuit();
    }
    // Taken after the application has quit, so the profile covers its shutdown as well.
    if (!d_profilePath.empty()) {
        writeCpuProfile();
    }
    return exitCode;
}

void TerminalApplication::writeCpuProfile()
{
    kemd::ManagedDatum profile(d_allocator_p);
    // The name has to match the one `startDeferredEngineServices` gives when it starts profiling.
    // A failed stop leaves an error datum in `profile`, which the next check treats like a failed
    // conversion to JSON.
    zu3u::ProfileUtil::stopProfiling(&profile, "main", kemd::Datum::createNull(), false);
    std::pmr::string json(d_allocator_p);
    if (profile.datum().type() == kemd::Datum::e_ERROR ||
        zuku::JsonUtil::toJsonString(&json, profile.datum()) != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Failed to take the CPU profile 'main' for " << d_profilePath;
        return;
    }
    std::ofstream file(d_profilePath, std::ios::out | std::ios::trunc | std::ios::binary);
    file << json;
    // Buffered data may reach the disk only on closing, so the stream is closed before it is
    // tested. The stream keeps its failure state, and one test covers opening, writing and
    // closing.
    file.close();
    if (!file) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Failed to write the CPU profile to " << d_profilePath;
    }
}

TerminalApplication *TerminalApplication::current()
{
    return g_current.load();
}

// ---- Start-up

void TerminalApplication::onStartupParameters(lazp::KvoEnv                    *environment,
                                              void                            *linkHandler,
                                              const std::string               &commandLine,
                                              const std::string               &serviceUrl,
                                              bool                             allowOptionsFile,
                                              const LaunchFunction            &launcher,
                                              const vust::LoggerConfiguration &logging)
{
    // Without a host environment nothing can start. The exit is dispatched to the main thread
    // because the quit message goes to the queue of the thread that posts it.
    if (!environment) {
        d_mainThreadDispatcher_p->dispatch([] { exitProcess(-1); });
        return;
    }
    setLaunchFunction(launcher);
    d_hv2ServiceUrl = serviceUrl;
    // The work runs later, when the caller's references may no longer be valid. The configuration
    // is therefore copied here, and the lambda takes its own copy of the command line.
    // `environment` and `linkHandler` are captured as bare pointers and have to stay valid until
    // then.
    auto loggingCopy = std::make_shared<vust::LoggerConfiguration>(logging);
    d_dispatcher->dispatch([this, environment, linkHandler, commandLine,
                            allowOptionsFile, loggingCopy] {
        startWithParameters(environment, linkHandler, commandLine, allowOptionsFile,
                            *loggingCopy);
    });
}

// Runs on the script thread in a fixed order: find the temporary directory, parse, configure
// logging, then configure and start the application. Each failure has an exit code of its own: -5
// for the directory, -2 for the command line. `exitProcess` only posts the quit message, so every
// failure also has to return.
void TerminalApplication::startWithParameters(lazp::KvoEnv                    *environment,
                                              void                            *linkHandler,
                                              const std::string               &commandLine,
                                              bool                             allowOptionsFile,
                                              const vust::LoggerConfiguration &logging)
{
    // The parser is given the line with the executable in front, as a process would see it:
    // "/opt/q" and "-a b" make "/opt/q -a b".
    const std::string fullCommandLine = d_executable + " " + commandLine;

    std::string     tempDirectory;
    lazp::EnvInfo  *info = environment ? environment->envInfo() : nullptr;
    if (!info || info->tempDirectory(&tempDirectory) != 0 || tempDirectory.empty()) {
        exitProcess(-5);
        return;
    }
    if (tempDirectory.back() != '/') {
        tempDirectory.push_back('/');
    }
    const std::string defaultLogPath = tempDirectory + "Log";

    std::pmr::string   mode, bundle, version, name;
    Options            options;
    kemd::ManagedDatum applicationArguments;
    if (vusu::QuintarCommandLineParserUtil::parse(fullCommandLine, allowOptionsFile,
                                                  defaultLogPath, &mode, &bundle,
                                                  &version, &name, &options,
                                                  &applicationArguments) != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Failed to parse commandline: " << commandLine;
        exitProcess(-2);
        return;
    }

    // The trace switches set only the starting values. An explicit verbosity option is read
    // afterwards and takes precedence: with traceJat set and jatVerbosity 2, the result is 2.
    int jatVerbosity = isSet(options, "traceJat") ? 5 : -1;
    int sqeVerbosity = isSet(options, "traceSqe") ? 5 : 2;
    int verbosity    = 1;
    if (const kemd::Datum *value = find(options, "jatVerbosity")) {
        toInteger(*value, &jatVerbosity);
    }
    if (const kemd::Datum *value = find(options, "sqeVerbosity")) {
        toInteger(*value, &sqeVerbosity);
    }
    if (const kemd::Datum *value = find(options, "verbosity")) {
        toInteger(*value, &verbosity);
    }
    // An option that is absent or not a string gives empty text, so a number passed as logPath
    // counts as no path.
    auto textOption = [&](std::string_view key) {
        const kemd::Datum *value = find(options, key);
        return value && value->type() == kemd::Datum::e_STRING
                   ? std::string(value->theString())
                   : std::string();
    };

    // Starts from the host's configuration and overwrites the fields that the command line
    // controls, including those the command line left out.
    auto configuration = std::make_unique<vust::LoggerConfiguration>(logging);
    configuration->kivlStandardOutput = isSet(options, "kivlStandardOutput");
    configuration->wybLogging         = isSet(options, "wybLogging");
    configuration->jatVerbosity       = jatVerbosity;
    configuration->sqeVerbosity       = sqeVerbosity;
    configuration->verbosity          = verbosity;
    configuration->logPath.assign(textOption("logPath"));
    configuration->logFileBase.assign(textOption("logFileBase"));
    // Logging is set up before the environment is configured, so that the records of the steps
    // below already follow the options. The configuration is then kept in a member; moving the
    // pointer leaves the object at the same address.
    vusm::LoggerConfigurer::configure(*configuration);
    d_loggingConfiguration = std::move(configuration);

    StartArguments startArguments;
    startArguments.bootstrapMode.assign(mode);
    startArguments.bundleName.assign(bundle);
    startArguments.bundleVersion.assign(version);
    startArguments.applicationName.assign(name);
    startArguments.applicationArguments.assign(applicationArguments.datum());
    configureEnvironment(environment, linkHandler, options, startArguments);
}

void TerminalApplication::configureEnvironment(lazp::KvoEnv  *environment,
                                               const Options &options)
{
    configureEnvironment(environment, nullptr, options, StartArguments());
}

void TerminalApplication::configureEnvironment(lazp::KvoEnv         *environment,
                                               void                 *linkHandler,
                                               const Options        &options,
                                               const StartArguments &startArguments)
{
    const std::string text = textOf(options);
    KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Configuring environment with " << text;

    // The exchange makes the first call win, even if two arrive together. A later one is logged
    // and dropped before it touches any member.
    if (d_configured.exchange(true)) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Ignoring second attempt to configure with options: " << text;
        return;
    }

    // The members are filled before `applyOptions`, because the steps there read them: the
    // debugger starter, for one, is handed `d_environment_p`.
    d_environment_p = environment;
    d_linkHandler_p = linkHandler;
    d_startArguments.bootstrapMode = startArguments.bootstrapMode;
    d_startArguments.bundleName = startArguments.bundleName;
    d_startArguments.bundleVersion = startArguments.bundleVersion;
    d_startArguments.applicationName = startArguments.applicationName;
    d_startArguments.applicationArguments.assign(startArguments.applicationArguments.datum());
    // Kept as one datum map because the application takes its options in that form when it starts.
    kemd::DatumMapConvertUtil::fromManagedMap(&d_options, options);
    d_watchdogHandler->setEnvironment(environment);
    watchFirmId();

    // The crash reports name the host's version.
    lazp::EnvInfo *info = environment ? environment->envInfo() : nullptr;
    std::string    hostVersion;
    if (info && info->versionString(&hostVersion) == 0) {
        vibc::CrashUtil::setHostVersion(hostVersion.c_str());
    }

    // Must come before the context is filled: switching memory profiling on replaces
    // `d_allocator_p`, and the context is allocated from it. Engine flags and the heap limit also
    // have to be in place before `start` can lead to an engine.
    applyOptions(options);

    fillTerminalContext();

    zu3i::Engine::setGCHook(
        [this](zu3i::Engine::GCHookType type, zu3i::Engine::GCHookPart part) {
            PerformanceUtil::onGcEvent(&d_stopwatch, type, part);
        });
    d_gcHookInstalled = true;
    // The callback captures nothing and looks the object up on each call, so it may outlast this
    // object and then gives null. An empty list gives null too, which leaves one "no names" case
    // to its caller.
    vusm::LoggerConfigurer::setApplicationListCallback(
        []() -> kyrma::ManagedPtr<std::vector<std::string>> {
            TerminalApplication *app = current();
            std::shared_ptr<const NameList> names = app ? app->applicationNameList()
                                                        : nullptr;
            if (!names || names->empty()) {
                return nullptr;
            }
            kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
            // The vector is placed in memory from the same allocator that is handed to the managed
            // pointer, because the pointer uses that allocator to destroy and free it.
            auto *copy = new (allocator->allocate(sizeof(std::vector<std::string>)))
                std::vector<std::string>(*names);
            return kyrma::ManagedPtr<std::vector<std::string>>(copy, allocator);
        });

    KIVL_LOG_STREAM(kivl_Severity::e_DEBUG)
        << "Terminal Application starting with params: \n" << text;
    // The parsed values were stored in `d_startArguments` above. `start` uses its two parameters
    // for labels and messages and takes the real arguments from that member.
    start(d_startArguments.bundleName, d_startArguments.bundleVersion);
}

// Turns each option into a setting, a hook or a note for later. It runs once, before any engine
// has been made by this object. Most invalid values are reported or ignored and don't stop the
// start, so a mistyped option leaves its default in place.
void TerminalApplication::applyOptions(const Options &options)
{
    if (isSet(options, "focusTest") && d_seams.d_focusTest) {
        d_seams.d_focusTest();
    }

    if (const kemd::Datum *value = find(options, "v8MaxOldSpaceSizeMB")) {
        int megabytes = 0;
        // Accepted from 1 up to k_MAX_OLD_SPACE_MB, both included. Zero, a negative number or a
        // fraction ends in the warning and leaves the engine's own limit.
        if (toInteger(*value, &megabytes) && megabytes >= 1 &&
            megabytes <= k_MAX_OLD_SPACE_MB) {
            KIVL_LOGF_INFO("Setting V8 maximum heap old-space size to %d MB", megabytes);
            EngineServices::setMaxOldSpaceSizeMB(megabytes);
        }
        else {
            KIVL_LOG_STREAM(kivl_Severity::e_WARN)
                << "Ignoring invalid 'v8MaxOldSpaceSizeMB' value of " << textOf(*value);
        }
    }

    EngineServices::setFatalErrorHandler(&TerminalApplication::onV8FatalError);

    if (isSet(options, "debuggerServiceUrl")) {
        const kemd::Datum *url = find(options, "debuggerServiceUrl");
        const kemd::Datum *wait = find(options, "debuggerWait");
        // Only a real boolean true makes the service wait; the text "true" or the number 1 does
        // not.
        const bool waitFlag = wait && wait->type() == kemd::Datum::e_BOOLEAN &&
                              wait->theBoolean();
        const std::string urlText = url->type() == kemd::Datum::e_STRING
                                        ? std::string(url->theString())
                                        : textOf(*url);
        // Set for both branches, so the destructor knows that it may have a service to stop.
        d_debuggerRunning = true;
        if (d_seams.d_debuggerStarter) {
            d_seams.d_debuggerStarter(d_environment_p, urlText, waitFlag);
        }
        else {
            // The service serves one isolate, which the first engine makes.
            d_pendingDebuggerUrl  = urlText;
            d_pendingDebuggerWait = waitFlag;
        }
    }

    if (isSet(options, "jsFlags")) {
        const kemd::Datum *flags = find(options, "jsFlags");
        // Set but not text, for example a number, is passed over without a message.
        if (flags->type() == kemd::Datum::e_STRING) {
            EngineServices::setFlags(flags->theString());
        }
    }

    EngineServices::installDebugMessageHandler();

    if (isSet(options, "debugStackFrameLog") && d_seams.d_stackFrameLogInstaller) {
        d_seams.d_stackFrameLogInstaller(d_eventLoop.get());
    }

    if (isSet(options, "profilePath")) {
        const kemd::Datum *path = find(options, "profilePath");
        if (path->type() == kemd::Datum::e_STRING) {
            d_profilePath.assign(path->theString());
            // The path is stored in both branches, because `run` decides by it whether a profile
            // is written at the end.
            if (d_seams.d_cpuProfileStarter) {
                d_seams.d_cpuProfileStarter();
            }
            else {
                d_pendingCpuProfile = true;  // profiles the first engine's isolate
            }
        }
    }

    // Two spellings of the same switch; giving both is harmless, since the call returns early if
    // profiling is already on.
    if (isSet(options, "memoryProfiling") || isSet(options, "profileMemory")) {
        switchMemoryProfilingOn();
    }

    {
        // Made after the memory profiling step, so that its tagged allocator derives from the
        // profiling store when there is one.
        kyrma::Allocator *allocator =
            mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, "d_scriptProfiler");
        d_scriptProfiler = kyrma::ManagedPtrUtil::make<zu3a::ScriptProfiler>(allocator,
                                                                             allocator);
    }

    if (d_seams.d_watchdogConfigurer) {
        d_seams.d_watchdogConfigurer(this, options);
    }
    else {
        WatchdogConfigUtil::configure(d_watchdogHandler.get(), d_processWatchdog_p, options);
    }

    if (isSet(options, "fullMemoryDump")) {
        KIVL_LOGF_INFO("ENABLING FULL MEMORY DUMPS");
        vibc::CrashUtil::setDumpType(2);
    }

    if (const kemd::Datum *value = find(options, "idleNotifyPeriod")) {
        int seconds = 0;
        // Three outcomes: a value that isn't a whole number is logged and changes nothing,
        // anything below 1 turns the notification off, and the rest is taken as seconds.
        if (!toInteger(*value, &seconds)) {
            KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
                << "Could not read idleNotifyPeriod value " << textOf(*value)
                << " as an integer";
        }
        else if (seconds < 1) {
            KIVL_LOGF_INFO("DISABLING IDLE NOTIFICATION PERIOD");
            d_eventLoop->setIdleNotifyPeriod(0);
        }
        else {
            KIVL_LOGF_INFO("ENABLING IDLE NOTIFICATION PERIOD: %ds!", seconds);
            d_eventLoop->setIdleNotifyPeriod(seconds);
        }
    }
}

// Collects what the script application needs from this object in one structure. The services go in
// as bare pointers and the functions capture `this`, so the application made from it has to be
// gone before these members, which is why the destructor resets it early.
void TerminalApplication::fillTerminalContext()
{
    auto context = std::make_unique<gawt::TerminalApplicationContext>(d_allocator_p);
    // The script profiler stays with this object: no script application
    // offers it (the configuration has no place for it).  Seam: the setter
    // whose value nothing here reads joins the configuration once the
    // terminal environment takes one.
    context->d_executable.assign(d_executable);
    // A main application that never started has no exit code of its own
    // (0): the process must not report that failure as success.
    context->d_exitFunction = [this](std::int64_t code) {
        // Only a code of 0 is changed: after a failed start 0 becomes -1, while 7 stays 7. The
        // flag is read when the function is called, so a failure that happens after this point
        // still counts.
        exitProcess(code == 0 && d_mainStartFailed ? -1 : static_cast<int>(code));
    };
    context->d_engineMaker = [this](kyrma::Allocator *allocator) {
        kyrma::ManagedPtr<zukp::Engine> engine = createEngine(allocator);
        // Comes after the engine is made, because the CPU profiler and the debugger both need its
        // isolate. Later engines pass here as well and find nothing pending.
        startDeferredEngineServices();
        return engine;
    };
    gaxt::ApplicationContext &services = context->d_applicationContext;
    services.disposeEngineFunction = &TerminalApplication::disposeEngine;
    services.statContextManager    = &d_statContextManager;
    services.blobBufferFactory     = d_blobBufferFactory_p;
    services.capabilities          = &d_capabilities;
    services.eventDispatcher       = d_dispatcher.get();
    services.heapStatsFunction     = [](zukp::ScriptObject *,
                                        zukt::CallContext *callContext,
                                        const zukt::CallArgs &) {
        // Built with the call's allocator and then released, which hands the datum to the caller
        // without a copy.
        kemd::ManagedDatum statistics(callContext->allocator());
        zu3u::HeapUtil::getV8HeapStatistics(&statistics);
        return statistics.release();
    };
    services.timerService         = d_timerService.get();
    services.reliableTimerService = d_reliableTimerService.get();
    services.processCreator       = d_processCreator.get();
    services.processHandleFactory = d_processHandleFactory.get();
    // Translates the application's own records into descriptors and passes on the complete list
    // every time, so an update replaces the earlier list and doesn't add to it.
    context->d_appListUpdateFunction =
        [this](const gawt::TerminalApplicationContext::ApplicationList &applications) {
            DescriptorList descriptors;
            descriptors.reserve(applications.size());
            for (const gawt::ApplicationInfo &info : applications) {
                descriptors.emplace_back(info.bundleName(), info.bundleVersion(),
                                         info.entryPoint());
            }
            setApplicationList(descriptors);
        };
    context->d_numFormatCallback = &gaxt::formatNumberInto;
    context->d_hostEnvironment_p = d_environment_p;
    d_terminalContext = std::move(context);
}

// Starts what `applyOptions` had to put off. Each request is cleared as it is served, so that only
// the first engine starts it.
void TerminalApplication::startDeferredEngineServices()
{
    if (d_pendingCpuProfile) {
        d_pendingCpuProfile = false;
        zu3u::ProfileUtil::startProfiling("main");
    }
    if (!d_pendingDebuggerUrl.empty()) {
        zu3i::Debugger::ServiceOptions options;
        options.url       = d_pendingDebuggerUrl;
        options.wait      = d_pendingDebuggerWait;
        options.allocator = d_allocator_p;
        zu3i::Debugger::startService(options,
                                     d_environment_p ? d_environment_p->networkInterface()
                                                     : nullptr,
                                     d_blobBufferFactory_p);
        d_pendingDebuggerUrl.clear();
    }
}

// Routes later allocations through a store that counts them by tag. Objects made earlier keep the
// allocator they were built with, which is why this has to run before the context and the
// application are created.
void TerminalApplication::switchMemoryProfilingOn()
{
    if (d_memoryStatContext) {
        return;
    }
    // Turned on before `allocatorFor` is next called, so that the allocators for the script
    // profiler and the application are requested with tagging enabled.
    mefma::TaggedAllocatorUtil::enableTagging();
    d_memoryStatContext =
        d_statContextManager.createContext(moxst::StatContextConfiguration("main"));
    if (!d_memoryStatContext) {
        return;
    }
    const std::string name = d_executable + "(vusapp::TerminalApplication)";
    kyrma::Allocator *store = nullptr;
    // A store from the seam is used but not owned. The one made here is owned by
    // `d_memoryProfileStore`, and `d_memoryProfileStore_p` points to whichever is in use.
    if (d_seams.d_memoryProfileStoreMaker) {
        store = d_seams.d_memoryProfileStoreMaker(name, d_memoryStatContext.get(),
                                                  d_allocator_p);
    }
    else {
        d_memoryProfileStore =
            kyrma::ManagedPtrUtil::make<moxma::StatContextTaggedAllocatorStore>(
                d_allocator_p, d_memoryStatContext.get(), name, d_allocator_p);
        store = d_memoryProfileStore.get();
    }
    // If the seam returns null, the allocator stays as it was and the out-of-memory path prints no
    // memory profile, because it tests this pointer.
    if (store) {
        d_memoryProfileStore_p = store;
        d_allocator_p          = store;
    }
}

// Returns 0 or the first failure's code. It has three ways through: the seam's starter, a refusal
// without a host environment, and the real application. A failure is logged and remembered in
// `d_mainStartFailed`, which `d_exitFunction` reads later.
int TerminalApplication::start(std::string_view applicationName,
                               std::string_view applicationVersion)
{
    KIVL_LOGF_DEBUG("Starting vusapp::TerminalApplication");
    vibu::PerfTools::setAppBundleName(std::string(applicationName),
                                      std::string(applicationVersion));
    int rc = 0;
    if (d_seams.d_starter) {
        reportLogFileFailures();
        rc = d_seams.d_starter(this);
    }
    else if (!d_environment_p) {
        // The terminal environment works through the host's services.
        rc = -1;
    }
    else {
        // Covers a direct call that didn't go through `configureEnvironment`.
        if (!d_terminalContext) {
            fillTerminalContext();
        }
        kyrma::Allocator *allocator =
            mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, "d_application");
        // The old application is destroyed before the new one is built. A plain assignment would
        // build the new one first and let the two exist side by side for a moment.
        d_application.reset();
        d_application = d_seams.d_terminalMaker
                            ? d_seams.d_terminalMaker(*d_terminalContext, allocator)
                            : kyrma::ManagedPtrUtil::make<gawm::TerminalApplication>(
                                  allocator, *d_terminalContext, hostServiceMakers(),
                                  allocator);
        d_watchdogHandler->setApplication(d_application ? d_application->mainApplication()
                                                        : nullptr);
        // Placed after the application is made, since the error reporter comes with it, and before
        // it starts, so that a failed start doesn't hide the logging trouble.
        reportLogFileFailures();
        if (d_application) {
            // The configurer is set before the start, so that the modules can be registered on
            // each script application handed to it.
            d_application->setConfigurer(
                [this](gaxm::ScriptApplication *application) { registerModules(application); });
        }
        rc = d_application ? d_application->start(d_startArguments.bootstrapMode,
                                                   d_options.datum(),
                                                   d_startArguments.bundleName,
                                                   d_startArguments.bundleVersion,
                                                   d_startArguments.applicationName,
                                                   d_startArguments.applicationArguments.datum())
                           : -1;
    }
    if (rc != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Failed to start main app: " << applicationName << "-" << applicationVersion;
        d_mainStartFailed = true;
        // Whatever the application managed to set up is told to quit. Without an application there
        // is nothing to undo.
        if (d_application) {
            d_application->doQuit();
        }
    }
    return rc;
}

bool TerminalApplication::hasErrorReporter() const
{
    return d_seams.d_errorReporter || (d_application && d_application->errorReporter());
}

// Returns whether a reporter took the report, not whether it was delivered. A reporter in the
// seams goes before the application's own.
bool TerminalApplication::sendErrorReport(const ErrorReport &report)
{
    if (d_seams.d_errorReporter) {
        d_seams.d_errorReporter(report);
        return true;
    }
    if (!d_application || !d_application->errorReporter()) {
        return false;
    }
    // The whole map is built in this local arena, so it lives only until the function returns. The
    // builder has room for five entries: the four fixed ones and the optional userFields.
    kemma::LocalSequentialAllocator<1024> arena;
    kemd::DatumMapBuilder                 builder(5, &arena);
    builder.pushBack("message", kemd::Datum::copyString(report.message, &arena));
    builder.pushBack("module", kemd::Datum::copyString(report.module, &arena));
    builder.pushBack("type", kemd::Datum::copyString(report.type, &arena));
    builder.pushBack("isFatal", kemd::Datum::createBoolean(report.isFatal));
    if (!report.userFields.empty()) {
        kemd::DatumMapBuilder fields(static_cast<int>(report.userFields.size()), &arena);
        for (const auto &[key, value] : report.userFields) {
            fields.pushBack(key, kemd::Datum::copyString(value, &arena));
        }
        builder.pushBack("userFields", fields.commit());
    }
    const kemd::Datum map = builder.commit();
    d_application->errorReporter()->reportGenericError(zuku::Reader(&arena, map));
    return true;
}

// Combines the log files that could not be opened into a single non-fatal report, with one warning
// record for each. It does nothing without an error reporter or when no file failed.
void TerminalApplication::reportLogFileFailures()
{
    struct Kind {
        // A reference to the configurer's own flag, so the value is read when the loops below run.
        const bool &failed;
        void      (*fileName)(std::string *);
        const char *warning;
        const char *item;
        const char *pathKey;
        const char *existsKey;
    };
    const Kind kinds[] = {
        {vusm::LoggerConfigurer::consoleLogFailed, &vusm::LoggerConfigurer::consoleLogFileName,
         "Failed to set up console log: ", "* console log\n", "Console Log Path",
         "Console Log File Exists"},
        {vusm::LoggerConfigurer::console2LogFailed,
         &vusm::LoggerConfigurer::console2LogFileName, "Failed to set up console log 2: ",
         "* console log 2\n", "Console Log 2 Path", "Console Log 2 File Exists"},
        {vusm::LoggerConfigurer::wybLogFailed, &vusm::LoggerConfigurer::wybLogFileName,
         "Failed to set up WYB log: ", "* wyb log\n", "WYB Log Path", "WYB Log File Exists"},
        {vusm::LoggerConfigurer::obfuscatedLogFailed,
         &vusm::LoggerConfigurer::obfuscatedLogFileName,
         "Failed to set up obfuscated human-readable log: ",
         "* obfuscated human-readable log\n", "Obfuscated Log Path",
         "Obfuscated Log File Exists"},
        {vusm::LoggerConfigurer::plainLogFailed, &vusm::LoggerConfigurer::plainLogFileName,
         "Failed to set up plaintext human-readable log: ",
         "* plaintext human-readable log\n", "Plaintext Log Path",
         "Plaintext Log File Exists"},
    };
    if (!hasErrorReporter()) {
        return;
    }
    bool anyFailed = false;
    for (const Kind &kind : kinds) {
        anyFailed = anyFailed || kind.failed;
    }
    if (!anyFailed) {
        return;
    }

    ErrorReport report;
    report.message = "Failed to set up log file(s): \n";
    std::string directory;
    vusm::LoggerConfigurer::logDirectory(&directory);
    struct stat info;
    // The order matters: `info` holds a valid mode only after stat has succeeded, so the directory
    // test belongs in the second branch.
    if (directory.empty() || ::stat(directory.c_str(), &info) != 0) {
        report.message += "* log directory does not exist\n";
    }
    else if (!S_ISDIR(info.st_mode)) {
        report.message += "* log directory path is not a directory\n";
    }
    report.userFields.emplace_back("Log Directory Path", directory);

    for (const Kind &kind : kinds) {
        if (!kind.failed) {
            continue;
        }
        std::string path;
        kind.fileName(&path);
        // An empty path is shown as "[none]" but isn't looked up, and its "exists" field is then
        // "false".
        const std::string shown = path.empty() ? std::string("[none]") : path;
        KIVL_LOG_STREAM(kivl_Severity::e_WARN) << kind.warning << shown;
        report.message += kind.item;
        const bool exists = !path.empty() && ::stat(path.c_str(), &info) == 0;
        report.userFields.emplace_back(kind.pathKey, shown);
        report.userFields.emplace_back(kind.existsKey, exists ? "true" : "false");
    }
    report.module  = d_executable;
    report.type    = "logging";
    report.isFatal = false;
    sendErrorReport(report);
}

// Builds both new lists before taking the lock, so readers wait only for four pointer moves.
// Published lists are const and are replaced as a whole; a reader that holds one keeps a
// consistent snapshot.
void TerminalApplication::setApplicationList(const DescriptorList &descriptors)
{
    auto list  = std::make_shared<const DescriptorList>(descriptors);
    auto names = std::make_shared<NameList>();
    names->reserve(descriptors.size());
    std::pmr::string text;
    for (const gaxt::ApplicationDescriptor &descriptor : descriptors) {
        descriptor.print(&text);
        names->emplace_back(text);
    }
    // The last descriptor counts as the current application. With an empty list the former name
    // stays, so a crash report or command can still give the latest one.
    if (!names->empty()) {
        std::lock_guard<std::mutex> guard(g_nameLock);
        g_currentApplicationName = names->back();
    }
    vibu::PerfTools::setApplicationNameList(*names);
    // Declared outside the locked block so that the old lists, if nobody else holds them, are
    // freed after the lock is released and not while a reader is waiting.
    std::shared_ptr<const DescriptorList> oldList;
    std::shared_ptr<const NameList>       oldNames;
    {
        std::lock_guard<std::mutex> guard(d_listLock);
        oldList  = std::move(d_appList);
        oldNames = std::move(d_appNameList);
        d_appList     = std::move(list);
        d_appNameList = std::move(names);
    }
}

// Callable from any thread and from failure handlers. Null means that there is no object or that
// the lock wasn't free in time, while an empty list means that no application is running.
std::shared_ptr<const TerminalApplication::DescriptorList>
TerminalApplication::applicationList(const kyrs::TimeInterval &timeout)
{
    TerminalApplication *self = g_current.load();
    if (!self) {
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout.totalMillisecondsClamped());
    // std::mutex has no timed lock, so this polls. The lock is tried before the clock is read,
    // which gives a timeout of zero exactly one attempt.
    while (!self->d_listLock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return nullptr;
        }
        ::sched_yield();
    }
    // Copying the shared pointer under the lock is enough: the list then stays alive even if an
    // update replaces it straight afterwards.
    std::shared_ptr<const DescriptorList> result = self->d_appList;
    self->d_listLock.unlock();
    return result;
}

std::shared_ptr<const TerminalApplication::NameList>
TerminalApplication::applicationNameList() const
{
    std::lock_guard<std::mutex> guard(d_listLock);
    return d_appNameList;
}

std::string TerminalApplication::currentApplicationName()
{
    std::lock_guard<std::mutex> guard(g_nameLock);
    return g_currentApplicationName;
}

// Copies the descriptors into the loop's own plain strings, which keeps the loop and the watchdog
// handler free of the descriptor type. Null is passed on as null, so that "could not read" isn't
// shown as "none".
std::shared_ptr<const MainEventLoop::AppList>
TerminalApplication::loopAppList(const kyrs::TimeInterval &timeout)
{
    std::shared_ptr<const DescriptorList> list = applicationList(timeout);
    if (!list) {
        return nullptr;
    }
    auto result = std::make_shared<MainEventLoop::AppList>();
    for (const gaxt::ApplicationDescriptor &descriptor : *list) {
        result->push_back({std::string(descriptor.bundleName()),
                           std::string(descriptor.bundleVersion()),
                           std::string(descriptor.entryPoint())});
    }
    return result;
}

void TerminalApplication::setLaunchFunction(const LaunchFunction &function)
{
    // An empty function is ignored, so `d_launchFunction` can be called without a check.
    if (function) {
        d_launchFunction = function;
    }
}

// ---- Process launch and exit

int TerminalApplication::launchProcess(const std::string              &executable,
                                       const std::vector<std::string> &arguments)
{
    return ProcessLauncher::launchProcess(executable, arguments);
}

void TerminalApplication::quoteArgument(std::string *output, const std::string &argument)
{
    ProcessLauncher::quoteArgument(output, argument);
}

void TerminalApplication::exitProcess(int exitCode)
{
    ProcessLauncher::exitProcess(exitCode);
}

// ---- Script-engine services

kyrma::ManagedPtr<zukp::Engine> TerminalApplication::createEngine(kyrma::Allocator *allocator)
{
    return EngineServices::createEngine(allocator);
}

void TerminalApplication::disposeEngine(zukp::Engine *engine)
{
    EngineServices::disposeEngine(engine);
}

void TerminalApplication::onDebugMessagePending()
{
    EngineServices::onDebugMessagePending();
}

// ---- Kernel module and web toolkit

void TerminalApplication::registerModules(gaxm::ScriptApplication *application)
{
    KernelModule::registerModules(this, application);
}

// Fills the services on every call and leaves it to the holder what to do with them. They are bare
// pointers to members of this object, and the reporter captures `this`, so the holder is reset in
// the destructor while they still exist.
vusm::WebToolkit *TerminalApplication::webToolkit()
{
    WebToolkitHolder::Services services;
    services.hostEnvironment   = d_environment_p;
    services.eventDispatcher   = d_dispatcher.get();
    services.urlLoaderRegistry = d_urlLoaderRegistry.get();
    services.blobBufferFactory = d_blobBufferFactory_p;
    services.executable        = d_executable;
    services.allocator         = d_allocator_p;
    services.reporter = [this](const std::string &message, const std::string &module,
                               const std::string &type, bool isFatal) {
        ErrorReport report;
        report.message = message;
        report.module  = module;
        report.type    = type;
        report.isFatal = isFatal;
        return sendErrorReport(report);
    };
    return d_webToolkit->webToolkit(services);
}

// ---- Failure handlers

std::int32_t TerminalApplication::topLevelExceptionFilter(EXCEPTION_POINTERS *pointers)
{
    // The crash is handled first, while the state is still as it was at the fault. The log is shut
    // down last, because the record in between has to get through it. The handler's answer goes
    // back to the system unchanged.
    const std::int32_t answer = vibc::CrashUtil::handleUnhandledException(pointers);
    KIVL_LOGF_FATAL("QUINTAR PLUS PROCESS CRASHED!");
    vusm::LoggerConfigurer::shutdown();
    return answer;
}

namespace {

// Appends to `buffer` (of `size` bytes, NUL-terminated) what fits.
void appendf(char *buffer, int size, const char *format, ...)
{
    const int used = static_cast<int>(std::strlen(buffer));
    // Full: one byte is kept for the NUL. With size 10 and 4 used, vsnprintf is offered 6 bytes
    // and writes at most 5 characters and the terminator.
    if (used >= size - 1) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer + used, size - used, format, arguments);
    va_end(arguments);
}

}  // namespace

void TerminalApplication::writeHostInfo(char *buffer, int size, void *userData)
{
    if (!buffer || size <= 0) {
        return;
    }
    // Terminated at once, so that each early return below leaves an empty text and not old
    // content.
    buffer[0] = '\0';
    TerminalApplication *app = static_cast<TerminalApplication *>(userData);
    lazp::KvoEnv  *environment = app ? app->d_environment_p : nullptr;
    lazp::EnvInfo *info = environment ? environment->envInfo() : nullptr;
    if (!info) {
        return;
    }
    std::int64_t milliseconds = 0;
    // The clock is optional: without one, or if it fails, the time is printed as zero and the
    // other lines still appear.
    lazp::Clock *clock = environment->clock();
    if (!clock || clock->nowAsEpochMilliseconds(&milliseconds) != 0) {
        milliseconds = 0;
    }
    int serial = 0;
    int machine = 0;
    info->serialNumber(&serial);
    info->connectedMachine(&machine);
    std::snprintf(buffer, size, "GMT:          %u.%u\nHost Serial#: %d\nUser machine: %d\n",
                  static_cast<unsigned>(milliseconds / 1000),
                  static_cast<unsigned>(milliseconds % 1000),
                  serial,
                  machine);
}

// Fills the crash report's extra section in order of likely use: engine figures, system figures,
// the tools' own text, then the applications. Each part continues where the last one ended, and a
// full buffer cuts off the rest.
void TerminalApplication::writeApplicationList(char *buffer, int size, void *)
{
    if (!buffer || size <= 0) {
        return;
    }
    buffer[0] = '\0';
    int used = PerformanceUtil::printV8Performance(buffer, size);
    // A negative result skips the system figures; so does a buffer with no room left beyond the
    // terminator.
    if (used >= 0 && used < size - 1) {
        PerformanceUtil::printSystemPerformance(buffer + used, size - used);
    }
    if (vibu::PerfTools::CrashLogData) {
        const int length = static_cast<int>(std::strlen(buffer));
        if (length < size - 1) {
            const int added = vibu::PerfTools::CrashLogData(buffer + length, size - length);
            // The reported length is clamped on both sides before it is used as an index. With
            // size 100 and length 90, a result of 50 terminates at 99 and a result of -1 at 90.
            buffer[std::min(size - 1, length + std::max(added, 0))] = '\0';
        }
    }
    // No waiting: the crashed thread may itself hold the list lock, and a wait for it would then
    // not end. One failed attempt prints the line below instead of the names.
    std::shared_ptr<const DescriptorList> list = applicationList(kyrs::TimeInterval(0, 0));
    if (!list) {
        appendf(buffer, size, "Failed to load Q+ application names\n");
        return;
    }
    appendf(buffer, size, "Q+ Applications (%d):\n", static_cast<int>(list->size()));
    for (const gaxt::ApplicationDescriptor &descriptor : *list) {
        if (static_cast<int>(std::strlen(buffer)) >= size - 1) {
            break;
        }
        appendf(buffer, size, "Q+: %s-%s:%s\n",
                descriptor.bundleName().c_str(),
                descriptor.bundleVersion().c_str(),
                descriptor.entryPoint().c_str());
    }
}

void TerminalApplication::setFailureSleep(void (*sleep)(int milliseconds))
{
    // Null restores the real sleep, so the pointer can be called without a check.
    g_failureSleep = sleep ? sleep : &realSleep;
}

namespace {

// Writes into a fixed buffer, never past its end: the out-of-memory path
// must not need the heap.
class TerminalFixedBuffer : public std::streambuf {
  public:
    // The writable area ends one byte early, leaving room for the NUL added afterwards: 8 bytes
    // take 7 characters. No overflow is handled here, so the stream goes into its failed state
    // when the area is full and drops the rest.
    TerminalFixedBuffer(char *buffer, std::size_t size) { setp(buffer, buffer + size - 1); }
    std::size_t length() const { return pptr() - pbase(); }
};

// The datum of the memory profile, built in a static reserve of its own.
alignas(16) char g_profileReserve[TerminalApplication::k_RESERVE_SIZE];

}  // close unnamed namespace

// Uses two static buffers, one for the profile's datum and one for its printed text, because both
// exist at the same time. They have no lock; `g_inMemoryFailure` keeps a second caller out while
// the first is at work.
void TerminalApplication::writeMemoryProfileInReserve(TerminalApplication *app)
{
    if (!app->d_memoryStatContext || !app->d_memoryProfileStore_p) {
        return;  // memory profiling is off: no profile to print
    }
    try {
        kyrma::BufferAllocator reserve(g_profileReserve, sizeof g_profileReserve);
        kemd::ManagedDatum     profile(&reserve);
        MemoryStatistics::getMemoryProfile(&profile, app->d_memoryStatContext.get(),
                                           app->d_memoryProfileStore_p);
        TerminalFixedBuffer  text(g_reserve, sizeof g_reserve);
        std::ostream stream(&text);
        std::int64_t total = 0;
        if (profile.datum().type() == kemd::Datum::e_MAP) {
            MemoryStatistics::printMemoryProfile(1, 0, stream, &total, profile.datum());
        }
        // `length` is at most the buffer size minus one, so the terminator fits even when the text
        // was cut.
        g_reserve[text.length()] = '\0';
        KIVL_LOGF_FATAL("Allocator stats:\n%sTotal memory accounted for: %lld", g_reserve,
                        static_cast<long long>(total));
    }
    catch (const std::exception &) {
        KIVL_LOGF_FATAL("Allocator stats: the profile does not fit the reserve");
    }
}

// Installed as the new-handler, which operator new calls again after every failed attempt until it
// gets memory or the handler throws. Returning therefore means "try again", and this function
// returns only after an earlier handler has run.
void TerminalApplication::onOutOfMemory()
{
    KIVL_LOGF_FATAL("NEW ALLOCATION FAILED (OUT OF MEMORY)");
    bool expected = false;
    // Reporting may itself allocate and fail, which leads back here. The flag lets one report
    // through at a time and sends the nested call, or one from another thread, straight to the
    // lines at the end.
    if (!g_inMemoryFailure.compare_exchange_strong(expected, true)) {
        KIVL_LOGF_FATAL("Skipping recursive memory failure");
    }
    else if (TerminalApplication *app = g_current.load()) {
        writeMemoryProfileInReserve(app);
        const int length = PerformanceUtil::printV8Performance(
                               g_reserve, static_cast<int>(sizeof g_reserve - 1));
        // The text buffer is used again after the profile has been logged. A result of zero or
        // less leaves it empty.
        g_reserve[length > 0 ? length : 0] = '\0';
        KIVL_LOGF_FATAL("Performance statistics.  %s", g_reserve);
        if (app->hasErrorReporter()) {
            ErrorReport report;
            report.message = "Fatal Error: new allocation failed (out of memory)";
            report.module  = app->d_executable;
            report.type    = "cxxoom";
            report.isFatal = true;
            app->sendErrorReport(report);
            g_failureSleep.load()(1000);
        }
        // Cleared so that a later failure is reported again, if the process recovers from this
        // one.
        g_inMemoryFailure = false;
    }
    if (g_previousNewHandler) {
        g_previousNewHandler();
        return;
    }
    throw BadAllocation();
}

// The engine's last call: it logs, reports and ends the process, and isn't meant to return. It is
// static and works without an object too; the report and the thread dump are then left out.
void TerminalApplication::onV8FatalError(const char *location, const char *message)
{
    // Either text may be null, and both are used with %s and in string concatenation below.
    message  = message ? message : "";
    location = location ? location : "";
    KIVL_LOGF_FATAL("V8 FATAL ERROR: '%s' at '%s'", message, location);
    const int length = PerformanceUtil::printV8Performance(
                           g_reserve, static_cast<int>(sizeof g_reserve - 1));
    g_reserve[length > 0 ? length : 0] = '\0';
    KIVL_LOGF_FATAL("%s", g_reserve);
    TerminalApplication *app = g_current.load();
    if (app && app->hasErrorReporter()) {
        ErrorReport report;
        report.message = std::string("V8 Fatal Error: '") + message + "' at '" + location + "'";
        report.module  = app->d_executable;
        report.type    = "v8fatal";
        report.isFatal = true;
        app->sendErrorReport(report);
        // The process is terminated further down without any clean-up, so this second is what a
        // report still on its way has left.
        g_failureSleep.load()(1000);
    }
    const char *errorLog = vibc::CrashUtil::errorLogPath();
    if (app && app->d_crashHandlingInstalled && errorLog && *errorLog) {
        // Names the script thread by the id saved in the constructor, so the report covers that
        // thread whichever one the error came from.
        vibc::CrashUtil::writeThreadReport(static_cast<unsigned long>(g_scriptThreadId.load()),
                                           errorLog,
                                           true);
    }
    TerminateProcess(GetCurrentProcess(), k_V8_FATAL_EXIT_CODE);
}

// ---- Developer commands and firm-gated logs

void TerminalApplication::handleCommand(const char *name, const char *argument, int context)
{
    TerminalApplication *app = current();
    if (!app) {
        return;
    }
    // Read on the script thread; dropped with the managed dispatcher.
    DeveloperCommands::Host host;
    host.scriptThread = app->managedDispatcher();
    host.toolkitLoaded = [app] { return app->d_webToolkit && app->d_webToolkit->get(); };
    host.applicationName = [] { return currentApplicationName(); };
    host.memoryProfile = [app] {
        return MemoryStatistics::profileContext(app->memoryProfileStore());
    };
    DeveloperCommands::handleCommand(&host, name, argument, context);
}

void TerminalApplication::watchFirmId()
{
    // Called while the environment is being configured, after `d_environment_p` has been set.
    // Without an environment the gate gets a null pointer.
    d_firmLogGate->watch(d_environment_p ? d_environment_p->envInfo() : nullptr);
}

}  // namespace vusapp
