#include <vusapp_terminalapplication.h>

#include <vusapp_engineservices.h>
#include <vusapp_performanceutil.h>
#include <vusapp_processlauncher.h>

#include <vusm_loggerconfigurer.h>
#include <vust_loggerconfiguration.h>
#include <vusu_quintarcommandlineparserutil.h>

#include <vibc_crashutil.h>
#include <vibu_fileinfoutil.h>
#include <vibm_mainthreaddispatcher.h>

#include <gawt_applicationinfo.h>
#include <gawt_terminalapplicationcontext.h>

#include <gaxt_appmetadata.h>
#include <gaxt_formatnumber.h>

#include <lazp_clock.h>
#include <lazp_envinfo.h>
#include <lazp_kvoenv.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <moxst_statcontext.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_date.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_timeinterval.h>

#include <windbghelp_exception.h>
#include <winbase_process.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

#include <sched.h>
#include <sys/stat.h>

namespace vusapp {
namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.TERMINALAPPLICATION");

constexpr unsigned k_V8_FATAL_EXIT_CODE = 0xbb8a110c;

std::atomic<TerminalApplication *> g_current{nullptr};
std::atomic<int>                   g_scriptThreadId{0};
std::atomic<bool>                  g_inMemoryFailure{false};
std::new_handler                   g_previousNewHandler = nullptr;

void realSleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
std::atomic<void (*)(int)> g_failureSleep{&realSleep};

// Written on the out-of-memory path, which must not need the heap.
char g_reserve[TerminalApplication::k_RESERVE_SIZE];

std::mutex  g_nameLock;
std::string g_currentApplicationName;

// Whether an option is set: present and not null, false, a zero number or
// the empty text.
bool isSet(const TerminalApplication::Options &options, std::string_view key)
{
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

const kemd::Datum *find(const TerminalApplication::Options &options, std::string_view key)
{
    const auto it = options.find(key);
    return it == options.end() ? nullptr : &it->second.datum();
}

// The integer `value` holds (a whole number in the range of int).
bool toInteger(const kemd::Datum &value, int *result)
{
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        *result = value.theInteger();
        return true;
      case kemd::Datum::e_INTEGER64: {
        const std::int64_t v = value.theInteger64();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
            return false;
        }
        *result = static_cast<int>(v);
        return true;
      }
      case kemd::Datum::e_DOUBLE: {
        const double v = value.theDouble();
        if (!(v == std::floor(v)) || v < std::numeric_limits<int>::min() ||
            v > std::numeric_limits<int>::max()) {
            return false;
        }
        *result = static_cast<int>(v);
        return true;
      }
      default:
        return false;
    }
}

std::string textOf(const kemd::Datum &value)
{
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
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_statContextManager(d_allocator_p)
, d_blobBufferFactory_p(blobBufferFactory)
, d_mainThreadDispatcher_p(dispatcher)
, d_capabilities(d_allocator_p)
, d_appMetadataManager(d_allocator_p)
, d_previousMetadataManager_p(nullptr)
, d_seams(seams)
{
    d_eventLoop = std::make_unique<MainEventLoop>(
        dispatcher,
        &TerminalApplication::onV8FatalError,
        executable,
        [this](const kyrs::TimeInterval &timeout) { return loopAppList(timeout); },
        d_allocator_p);
    d_dispatcher = std::make_unique<mefm::ManagedEventDispatcher>(d_eventLoop->dispatcher(),
                                                                  d_allocator_p);
    d_launchFunction = &TerminalApplication::launchProcess;
    d_executable.assign(executable);
    d_previousMetadataManager_p = gaxi::AppMetadataManager::installManager(&d_appMetadataManager);

    KIVL_LOGF_TRACE("created TerminalApplication");

    g_current = this;
    g_scriptThreadId = gaxt::AppMetadataRegistry::currentThreadId();
    d_appList     = std::make_shared<const DescriptorList>();
    d_appNameList = std::make_shared<const NameList>();

    g_previousNewHandler = std::set_new_handler(&TerminalApplication::onOutOfMemory);

    if (d_seams.d_crashHandling) {
        // The dump directory: $HALVORN_LOG_DIR, else <temp>/Halvorn/Log.
        std::string directory;
        if (const char *fromEnvironment = std::getenv("HALVORN_LOG_DIR")) {
            directory = fromEnvironment;
        }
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

    // Seam: the performance-tools library is loaded here and given
    // `handleCommand` as its actions callback (native memory report).

    if (d_seams.d_crashHandling) {
        vibc::CrashUtil::addVersionCallback(&TerminalApplication::writeHostInfo, this);
        SetUnhandledExceptionFilter(&TerminalApplication::topLevelExceptionFilter);
        vibc::CrashUtil::addExtraDataCallback(&TerminalApplication::writeApplicationList,
                                              this);
        d_crashHandlingInstalled = true;
    }

    d_capabilities.addCapability("WATCHDOG_PING_IN_NATIVE", "vusapp", kemt::Date(2018, 3, 1));
    d_appMetadataManager.setMainThreadId(g_scriptThreadId);
    // Seam: the watchdog handler is built and started here once it exists.

    EngineServices::setDebugMessageLoop(d_eventLoop.get());
}

TerminalApplication::~TerminalApplication()
{
    EngineServices::setDebugMessageLoop(nullptr);
    if (d_crashHandlingInstalled) {
        vibc::CrashUtil::removeVersionCallback(&TerminalApplication::writeHostInfo, this);
    }

    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    if (d_mainThreadDispatcher_p) {
        d_mainThreadDispatcher_p->drain();
    }

    TerminalApplication *self = this;
    g_current.compare_exchange_strong(self, nullptr);

    if (d_crashHandlingInstalled) {
        vibc::CrashUtil::removeExtraDataCallback(&TerminalApplication::writeApplicationList,
                                                 this);
    }
    std::set_new_handler(g_previousNewHandler);
    g_previousNewHandler = nullptr;

    gaxi::AppMetadataManager::installManager(d_previousMetadataManager_p);

    {
        std::lock_guard<std::mutex> guard(d_listLock);
        d_appNameList.reset();
        d_appList.reset();
    }
    d_dispatcher.reset();
    d_eventLoop.reset();
    d_memoryStatContext.reset();
}

int TerminalApplication::run()
{
    const int exitCode = d_eventLoop->run();
    KIVL_LOGF_INFO("Exiting main event loop (exit code %d)", exitCode);
    // Seam: the watchdog handler and the garbage-collection scheduler stop
    // here, the terminal environment is told to exit, and the "main" CPU
    // profile is written to `d_profilePath`.
    return exitCode;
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
    if (!environment) {
        d_mainThreadDispatcher_p->dispatch([] { exitProcess(-1); });
        return;
    }
    setLaunchFunction(launcher);
    d_hv2ServiceUrl = serviceUrl;
    auto loggingCopy = std::make_shared<vust::LoggerConfiguration>(logging);
    d_dispatcher->dispatch([this, environment, linkHandler, commandLine,
                            allowOptionsFile, loggingCopy] {
        startWithParameters(environment, linkHandler, commandLine, allowOptionsFile,
                            *loggingCopy);
    });
}

void TerminalApplication::startWithParameters(lazp::KvoEnv                    *environment,
                                              void                            *linkHandler,
                                              const std::string               &commandLine,
                                              bool                             allowOptionsFile,
                                              const vust::LoggerConfiguration &logging)
{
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
    auto textOption = [&](std::string_view key) {
        const kemd::Datum *value = find(options, key);
        return value && value->type() == kemd::Datum::e_STRING
                   ? std::string(value->theString())
                   : std::string();
    };

    auto configuration = std::make_unique<vust::LoggerConfiguration>(logging);
    configuration->kivlStandardOutput = isSet(options, "kivlStandardOutput");
    configuration->wybLogging         = isSet(options, "wybLogging");
    configuration->jatVerbosity       = jatVerbosity;
    configuration->sqeVerbosity       = sqeVerbosity;
    configuration->verbosity          = verbosity;
    configuration->logPath.assign(textOption("logPath"));
    configuration->logFileBase.assign(textOption("logFileBase"));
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

    if (d_configured.exchange(true)) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Ignoring second attempt to configure with options: " << text;
        return;
    }

    d_environment_p = environment;
    d_linkHandler_p = linkHandler;
    d_startArguments.bootstrapMode = startArguments.bootstrapMode;
    d_startArguments.bundleName = startArguments.bundleName;
    d_startArguments.bundleVersion = startArguments.bundleVersion;
    d_startArguments.applicationName = startArguments.applicationName;
    d_startArguments.applicationArguments.assign(startArguments.applicationArguments.datum());
    // Seam: the environment also goes to the watchdog handler, and the
    // firm check of the plaintext logs starts here.
    applyOptions(options);

    fillTerminalContext();

    // Seam: the garbage-collection timing callback is registered with the
    // engine here.
    vusm::LoggerConfigurer::setApplicationListCallback(
        []() -> kyrma::ManagedPtr<std::vector<std::string>> {
            TerminalApplication *app = current();
            std::shared_ptr<const NameList> names = app ? app->applicationNameList()
                                                        : nullptr;
            if (!names || names->empty()) {
                return nullptr;
            }
            kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
            auto *copy = new (allocator->allocate(sizeof(std::vector<std::string>)))
                std::vector<std::string>(*names);
            return kyrma::ManagedPtr<std::vector<std::string>>(copy, allocator);
        });

    KIVL_LOG_STREAM(kivl_Severity::e_DEBUG)
        << "Terminal Application starting with params: \n" << text;
    start(d_startArguments.bundleName, d_startArguments.bundleVersion);
}

void TerminalApplication::applyOptions(const Options &options)
{
    if (isSet(options, "focusTest") && d_seams.d_focusTest) {
        d_seams.d_focusTest();
    }

    if (const kemd::Datum *value = find(options, "v8MaxOldSpaceSizeMB")) {
        int megabytes = 0;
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
        const bool waitFlag = wait && wait->type() == kemd::Datum::e_BOOLEAN &&
                              wait->theBoolean();
        d_debuggerRunning = true;
        if (d_seams.d_debuggerStarter) {
            d_seams.d_debuggerStarter(d_environment_p,
                                      url->type() == kemd::Datum::e_STRING
                                          ? std::string(url->theString())
                                          : textOf(*url),
                                      waitFlag);
        }
    }

    if (isSet(options, "jsFlags")) {
        const kemd::Datum *flags = find(options, "jsFlags");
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
            if (d_seams.d_cpuProfileStarter) {
                d_seams.d_cpuProfileStarter();
            }
        }
    }

    if (isSet(options, "memoryProfiling") || isSet(options, "profileMemory")) {
        switchMemoryProfilingOn();
    }

    // Seam: the script profiler is created here on the application's
    // allocator once it exists.

    if (d_seams.d_watchdogConfigurer) {
        d_seams.d_watchdogConfigurer(this, options);
    }

    if (isSet(options, "fullMemoryDump")) {
        KIVL_LOGF_INFO("ENABLING FULL MEMORY DUMPS");
        vibc::CrashUtil::setDumpType(2);
    }

    if (const kemd::Datum *value = find(options, "idleNotifyPeriod")) {
        int seconds = 0;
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

void TerminalApplication::fillTerminalContext()
{
    auto context = std::make_unique<gawt::TerminalApplicationContext>(d_allocator_p);
    // Seam: the script profiler, the engine's heap-statistics function and
    // the setter nothing here reads join the configuration once they exist.
    context->d_executable.assign(d_executable);
    context->d_exitFunction = [](std::int64_t code) {
        exitProcess(static_cast<int>(code));
    };
    context->d_engineMaker = &TerminalApplication::createEngine;
    context->d_applicationContext.disposeEngineFunction = &TerminalApplication::disposeEngine;
    context->d_applicationContext.statContextManager = &d_statContextManager;
    context->d_applicationContext.blobBufferFactory  = d_blobBufferFactory_p;
    context->d_applicationContext.capabilities       = &d_capabilities;
    context->d_applicationContext.eventDispatcher    = d_dispatcher.get();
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

void TerminalApplication::switchMemoryProfilingOn()
{
    if (d_memoryStatContext) {
        return;
    }
    mefma::TaggedAllocatorUtil::enableTagging();
    d_memoryStatContext =
        d_statContextManager.createContext(moxst::StatContextConfiguration("main"));
    if (d_seams.d_memoryProfileStoreMaker && d_memoryStatContext) {
        if (kyrma::Allocator *store = d_seams.d_memoryProfileStoreMaker(
                d_executable + "(vusapp::TerminalApplication)",
                d_memoryStatContext.get(),
                d_allocator_p)) {
            d_allocator_p = store;
        }
    }
}

int TerminalApplication::start(std::string_view applicationName,
                               std::string_view applicationVersion)
{
    KIVL_LOGF_DEBUG("Starting vusapp::TerminalApplication");
    // Seam: the name and version also go to the performance-tools library,
    // and the watchdog handler learns the main application.
    reportLogFileFailures();
    if (!d_seams.d_starter) {
        return 0;
    }
    const int rc = d_seams.d_starter(this);
    if (rc != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Failed to start main app: " << applicationName << "-" << applicationVersion;
    }
    return rc;
}

void TerminalApplication::reportLogFileFailures()
{
    struct Kind {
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
    if (!d_seams.d_errorReporter) {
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
    d_seams.d_errorReporter(report);
}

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
    if (!names->empty()) {
        std::lock_guard<std::mutex> guard(g_nameLock);
        g_currentApplicationName = names->back();
    }
    // Seam: the names also go to the performance-tools library.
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

std::shared_ptr<const TerminalApplication::DescriptorList>
TerminalApplication::applicationList(const kyrs::TimeInterval &timeout)
{
    TerminalApplication *self = g_current.load();
    if (!self) {
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout.totalMillisecondsClamped());
    while (!self->d_listLock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return nullptr;
        }
        ::sched_yield();
    }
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

// ---- Failure handlers

std::int32_t TerminalApplication::topLevelExceptionFilter(EXCEPTION_POINTERS *pointers)
{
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
    buffer[0] = '\0';
    TerminalApplication *app = static_cast<TerminalApplication *>(userData);
    lazp::KvoEnv  *environment = app ? app->d_environment_p : nullptr;
    lazp::EnvInfo *info = environment ? environment->envInfo() : nullptr;
    if (!info) {
        return;
    }
    std::int64_t milliseconds = 0;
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

void TerminalApplication::writeApplicationList(char *buffer, int size, void *)
{
    if (!buffer || size <= 0) {
        return;
    }
    buffer[0] = '\0';
    int used = PerformanceUtil::printV8Performance(buffer, size);
    if (used >= 0 && used < size - 1) {
        PerformanceUtil::printSystemPerformance(buffer + used, size - used);
    }
    // Seam: the performance-tools library's crash data goes here.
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
    g_failureSleep = sleep ? sleep : &realSleep;
}

void TerminalApplication::onOutOfMemory()
{
    KIVL_LOGF_FATAL("NEW ALLOCATION FAILED (OUT OF MEMORY)");
    bool expected = false;
    if (!g_inMemoryFailure.compare_exchange_strong(expected, true)) {
        KIVL_LOGF_FATAL("Skipping recursive memory failure");
    }
    else if (TerminalApplication *app = g_current.load()) {
        // Seam: the memory profile ("Allocator stats:" and the total) is
        // written into the reserve here once the memory statistics exist.
        const int length = PerformanceUtil::printV8Performance(
                               g_reserve, static_cast<int>(sizeof g_reserve - 1));
        g_reserve[length > 0 ? length : 0] = '\0';
        KIVL_LOGF_FATAL("Performance statistics.  %s", g_reserve);
        if (app->d_seams.d_errorReporter) {
            ErrorReport report;
            report.message = "Fatal Error: new allocation failed (out of memory)";
            report.module  = app->d_executable;
            report.type    = "cxxoom";
            report.isFatal = true;
            app->d_seams.d_errorReporter(report);
            g_failureSleep.load()(1000);
        }
        g_inMemoryFailure = false;
    }
    if (g_previousNewHandler) {
        g_previousNewHandler();
        return;
    }
    throw BadAllocation();
}

void TerminalApplication::onV8FatalError(const char *location, const char *message)
{
    message  = message ? message : "";
    location = location ? location : "";
    KIVL_LOGF_FATAL("V8 FATAL ERROR: '%s' at '%s'", message, location);
    const int length = PerformanceUtil::printV8Performance(
                           g_reserve, static_cast<int>(sizeof g_reserve - 1));
    g_reserve[length > 0 ? length : 0] = '\0';
    KIVL_LOGF_FATAL("%s", g_reserve);
    TerminalApplication *app = g_current.load();
    if (app && app->d_seams.d_errorReporter) {
        ErrorReport report;
        report.message = std::string("V8 Fatal Error: '") + message + "' at '" + location + "'";
        report.module  = app->d_executable;
        report.type    = "v8fatal";
        report.isFatal = true;
        app->d_seams.d_errorReporter(report);
        g_failureSleep.load()(1000);
    }
    const char *errorLog = vibc::CrashUtil::errorLogPath();
    if (app && app->d_crashHandlingInstalled && errorLog && *errorLog) {
        vibc::CrashUtil::writeThreadReport(static_cast<unsigned long>(g_scriptThreadId.load()),
                                           errorLog,
                                           true);
    }
    TerminateProcess(GetCurrentProcess(), k_V8_FATAL_EXIT_CODE);
}

}  // namespace vusapp
