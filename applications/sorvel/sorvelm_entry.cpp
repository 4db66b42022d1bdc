#include <sorvelm_entry.h>

#include <kiva_commandline.h>
#include <kiva_commandlineoptioninfo.h>
#include <kiva_commandlinetypeinfo.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_highresolutiontimer.h>
#include <lakr_dllentrypoints.h>
#include <larev_envinfo.h>
#include <ephn_socket.h>
#include <larrp_terminalchildprocess.h>
#include <lavm_filemappedstreamfactory.h>
#include <lavshm_shmslavesocketutil.h>
#include <lazp_connectoptions.h>
#include <lazp_kvoenv.h>
#include <kuqso_ipv4address.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <vusapp_engineservices.h>
#include <vusapp_terminalapplication.h>
#include <nirssl_sslasyncchannel.h>
#include <nirssl_sslutil.h>
#include <vibm_mainthreaddispatcher.h>
#include <vibu_fileinfoutil.h>
#include <vusa_win32apiadapter.h>
#include <vusapp_debugutil.h>
#include <vusapp_processwatchdog.h>
#include <vusm_dwmapiutil.h>
#include <vusm_loggerconfigurer.h>
#include <vust_loggerconfiguration.h>
#include <winbase_system.h>
#include <winuser_message.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <sstream>

namespace sorvelm {
namespace {

KIVL_LOG_SET_CATEGORY("SORVEL.M");

// The environment read as the other system's wide-character reads would:
// the traceback switch into 100 characters, the process id into 200 bytes.
constexpr std::size_t k_TRACEBACK_CHARS = 100;

bool s_tracebackTracking = false;

// The argument vector of the process: made once by `run`, never freed.
char **s_utf8Argv = nullptr;
int    s_utf8Argc = 0;

// Shuts logging down however `run` leaves: the configurer's guard.
struct LoggerGuard {
    ~LoggerGuard() { vusm::LoggerConfigurer::shutdown(); }
};

}  // namespace

bool Entry::isTracebackTrackingOn(const char *value)
{
    if (!value || std::strlen(value) >= k_TRACEBACK_CHARS) {
        return false;  // absent, or too long to be read: the built-in "off"
    }
    // A leading decimal number, as the run time's text-to-integer reads it:
    // "25" is on, "0" and letters are off.
    char *end = nullptr;
    const long long number = std::strtoll(value, &end, 10);
    return end != value && number > 0;
}

int Entry::ostrelProcessId(const char *value)
{
    if (!value || std::strlen(value) >= k_ENV_BUFFER_SIZE || !*value) {
        return 0;
    }
    // The whole value must be the number: "12abc" is not a process id.
    for (const char *p = value; *p; ++p) {
        if (*p < '0' || *p > '9') {
            return 0;
        }
    }
    errno = 0;
    const unsigned long long number = std::strtoull(value, nullptr, 10);
    if (errno == ERANGE || number < 1 || number > 2147483646ULL) {
        return 0;
    }
    return static_cast<int>(number);
}

bool Entry::wantsPlainLog(int major, int minor, int patch)
{
    if (major != 1) {
        return major < 1;
    }
    if (minor != 4) {
        return minor < 4;
    }
    return patch <= 2;
}

int Entry::parseOptions(Options           *options,
                        int                argc,
                        const char *const *argv,
                        std::ostream      &errors)
{
    Options parsed(*options);
    kiva_CommandLineOptionInfo table[] = {
        {"p|port", "ostrel port", "Port number to connect back to",
         kiva_CommandLineTypeInfo(&parsed.port)},
        {"s|shmem", "shared memory handle", "Shared memory handle",
         kiva_CommandLineTypeInfo(&parsed.sharedMemoryHandle)},
        {"y|ypgs", "pgs", "pgs", kiva_CommandLineTypeInfo(&parsed.pages)},
    };
    kiva_CommandLine commandLine(table);
    if (0 != commandLine.parse(argc, argv, errors)) {
        return -1;
    }
    *options = parsed;
    return 0;
}

char **Entry::makeUtf8Argv(int               *argcOut,
                           int                argc,
                           const char *const *argv,
                           kyrma::Allocator  *basicAllocator)
{
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(basicAllocator);
    if (argc < 0 || !argv) {
        argc = 0;
    }
    std::size_t bytes = sizeof(char *) * (static_cast<std::size_t>(argc) + 1);
    for (int i = 0; i < argc; ++i) {
        bytes += std::strlen(argv[i] ? argv[i] : "") + 1;
    }
    char **block = static_cast<char **>(allocator->allocate(bytes));
    char  *text  = reinterpret_cast<char *>(block + argc + 1);
    for (int i = 0; i < argc; ++i) {
        const char       *arg    = argv[i] ? argv[i] : "";
        const std::size_t length = std::strlen(arg) + 1;
        std::memcpy(text, arg, length);
        block[i] = text;
        text += length;
    }
    block[argc] = nullptr;
    *argcOut    = argc;
    return block;
}

std::vector<std::string> Entry::invocationRecords(int                argc,
                                                  const char *const *argv,
                                                  std::string_view   message)
{
    std::vector<std::string> records;
    records.push_back("Error parsing commandline: " + std::string(message));
    records.emplace_back("Invoked: ");
    for (int i = 0; i < argc; ++i) {
        records.push_back(std::string(argv[i] ? argv[i] : "") +
                          (i + 1 == argc ? "\n" : " "));
    }
    return records;
}

void Entry::logInvocation(int                argc,
                          const char *const *argv,
                          std::string_view   message)
{
    for (const std::string &text : invocationRecords(argc, argv, message)) {
        KIVL_LOG_ERROR << text;
    }
}

int Entry::formatHeapReport(char        *buffer,
                            std::size_t  size,
                            unsigned int heapHandle,
                            std::int64_t allocatedBytes,
                            bool         tracebackTracking)
{
    if (buffer && size > 0) {
        buffer[0] = 0;
    }
    const unsigned int kilobytes =
        static_cast<std::uint32_t>(allocatedBytes) / 1024;
    return std::snprintf(buffer, buffer ? size : 0,
                         "sorvel.exe: HeapHandle=0x%08x ShimAllocated=%u KB%s\n",
                         heapHandle, kilobytes,
                         tracebackTracking ? " Traceback tracking enabled" : "");
}

int Entry::logDirectory(std::string *result, std::string_view envLogDirectory)
{
    if (!envLogDirectory.empty()) {
        result->assign(envLogDirectory);
        return 0;
    }
    std::string temp;
    if (0 != vibu::FileInfoUtil::tempPath(&temp)) {
        return -1;
    }
    // `tempPath` always ends in '/'.
    *result = temp + "Halvorn/Log";
    return 0;
}

int Entry::hostCaCertificates(std::string *pem, const char *fileName, std::string *error)
{
    if (!fileName || !*fileName) {
        return 0;
    }
    std::error_code ec;
    std::ifstream   in;
    if (std::filesystem::is_regular_file(fileName, ec)) {
        in.open(fileName, std::ios::binary);
    }
    std::string text;
    if (in.is_open()) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!in.is_open() || in.bad()) {
        *error = std::string("cannot read ") + fileName;
        return -1;
    }
    if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        *error = std::string("no certificate in ") + fileName;
        return -1;
    }
    *pem = text;
    return 0;
}

void Entry::onHostDisconnected()
{
    KIVL_LOG_INFO << "Disconnected from terminal, Posting WM_QUIT";
    PostQuitMessage(k_DISCONNECTED);
}

char **Entry::utf8Argv(int *argc)
{
    *argc = s_utf8Argc;
    return s_utf8Argv;
}

bool Entry::tracebackTracking()
{
    return s_tracebackTracking;
}

int Entry::run(int argc, const char *const *argv)
{
    // The TLS layer and its application-data index; a failure is reported
    // once logging exists.
    nirssl::SslUtil::initialize();
    const int sslIndexRc = nirssl::SslAsyncChannel::setAsyncChannelIndex();

    // Traceback tracking: the memory tracker and the heap shim's hook.
    if (isTracebackTrackingOn(std::getenv("HALVORN_TRACEBACKTRACK"))) {
        s_tracebackTracking = true;
        if (trackingStarter) {
            trackingStarter();
        }
    }

    // The handlers that log why the process dies, before anything else can
    // fail.
    vusapp::DebugUtil::installHandlers();

    // The process watchdog ends the process should start-up or shutdown
    // hang; a running one is left running when the entry returns (the
    // process's end takes it).
    vusapp::ProcessWatchdog processWatchdog(kyrma::DefaultAllocator::orGlobal(nullptr));
    processWatchdog.start();

    // Before the first time measurement of any thread.
    kyrs::HighResolutionTimer::calibrate();

    // The Win32 statics; a failure is reported once logging exists.
    std::ostringstream staticsErrors;
    int staticsRc = vusa::Win32ApiAdapter::initIsWow64Process(staticsErrors);
    if (0 == staticsRc) {
        staticsRc = vusm::DwmApiUtil::initialize(staticsErrors);
    }

    // No system dialogs for critical errors or faults.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    // Winsock, OLE and GDI+ start-up have no counterpart here.

    // The options are parsed only after logging exists.
    int    utf8Argc = 0;
    char **utf8Argv = makeUtf8Argv(&utf8Argc, argc, argv);
    s_utf8Argv      = utf8Argv;
    s_utf8Argc      = utf8Argc;

    larev::EnvInfo envInfo;
    std::string    envLogDirectory;
    if (0 != envInfo.logDirectory(&envLogDirectory)) {
        envLogDirectory.clear();
    }
    std::string logDir;
    if (0 != logDirectory(&logDir, envLogDirectory)) {
        return k_NO_LOG_DIRECTORY;  // before logging exists: silent
    }

    vusm::LoggerConfigurer::init(nullptr);
    LoggerGuard               loggerGuard;
    vust::LoggerConfiguration logConfig(logDir, "sorvel");
    logConfig.kivlStandardOutput = false;
    logConfig.consoleLog         = false;
    logConfig.console2Log        = true;
    logConfig.obfuscatedLog      = true;
    logConfig.wybLogging         = false;
    logConfig.jatVerbosity       = -1;
    logConfig.sqeVerbosity       = 3;
    logConfig.verbosity          = 3;
    if (envInfo.isLimitedLogging()) {
        logConfig.consoleLog  = false;
        logConfig.console2Log = false;
        logConfig.maxLogFiles = 2;
    }
    vusm::LoggerConfigurer::configure(logConfig);
    const lazt::Version *larVersion = envInfo.remoteLarVersion();
    if (wantsPlainLog(larVersion->major, larVersion->minor, larVersion->patch)) {
        vusm::LoggerConfigurer::enablePlainLog();
    }

    // The start line comes before any start-up failure is reported.
    const char *argv0 = utf8Argc > 0 ? utf8Argv[0] : "";
    char        version[vibu::FileInfoUtil::k_VERSION_SIZE];
    const bool  hasVersion = 0 == vibu::FileInfoUtil::fileVersion(version, argv0);
    KIVL_LOG_INFO << "sorvel (" << (hasVersion ? version : "*NO VERSION*")
                  << ") [" << argv0 << "] started";

    if (0 != sslIndexRc) {
        KIVL_LOG_ERROR << "NIRSSL: failed to setAsyncChannelIndex, error= "
                       << sslIndexRc;
        return k_FAILED;
    }

    if (0 != staticsRc) {
        KIVL_LOG_ERROR << "VUSAPP: failed to initialize statics " << "(" << 1
                       << "):\n" << staticsErrors.str();
        return k_STATICS_FAILED;
    }

    // Outside input: a bad command line is logged, told on standard error
    // for whoever started the program by hand, and refused.
    std::ostringstream parseErrors;
    Options            options;
    if (0 != parseOptions(&options, utf8Argc, utf8Argv, parseErrors)) {
        logInvocation(utf8Argc, utf8Argv, parseErrors.str());
        std::cerr << "sorvel: Error parsing commandline: " << parseErrors.str()
                  << std::flush;
        return k_FAILED;
    }

    vibm::MainThreadDispatcherConfig dispatcherConfig;
    dispatcherConfig.longQueueThreshold     = 500LL * 1000 * 1000;
    dispatcherConfig.slowExecutionThreshold = 500LL * 1000 * 1000;
    std::unique_ptr<vibm::MainThreadDispatcher> dispatcher =
        std::make_unique<vibm::MainThreadDispatcher>(dispatcherConfig);

    // The process's blob buffers, shared by the link and the application.
    kuwb::PooledBlobBufferFactory blobFactory(4096);

    // The link's child process; bundles the host shares as file mappings
    // are opened first.
    larrp::TerminalChildProcess child(dispatcher.get(), &blobFactory,
                                      &lavm::FileMappedStreamFactory::openStream);

    // Libraries reach the child's DLL peers through the exported entry
    // points, which nothing in the program calls: keep them in it.
    (void)lakr::DllEntryPoints::count();

    // A host that made its own CA for this run (the stand-in host) names
    // it; otherwise the built-in set is trusted.
    {
        std::string caCertificates, caError;
        if (0 != hostCaCertificates(&caCertificates, std::getenv("HALVORN_HOST_CA_FILE"),
                                    &caError)) {
            KIVL_LOG_ERROR << "HALVORN_HOST_CA_FILE: " << caError;
            std::cerr << "sorvel: HALVORN_HOST_CA_FILE: " << caError << std::endl;
            return k_FAILED;
        }
        if (!caCertificates.empty()) {
            child.setCaCertificates(caCertificates);
        }
    }

    // V8 first: the terminal application's main loop asks it for the
    // current isolate when it is made.
    vusapp::EngineServices::initialize();

    vusapp::TerminalApplication application(dispatcher.get(), &processWatchdog, argv0,
                                            &blobFactory);

    // The shared-memory link when the host gave a mapping handle: the host
    // is the process named by "HALVORN_OSTREL_PID", else our parent.
    std::shared_ptr<ephn::Socket> sharedMemorySocket;
    if (options.sharedMemoryHandle != 0) {
        const int hostProcessId = ostrelProcessId(std::getenv("HALVORN_OSTREL_PID"));
        if (hostProcessId != 0) {
            KIVL_LOG_INFO << "ostrel PID (from environment) is " << hostProcessId;
        }
        const int rc = lavshm::ShmSocketUtil::createSlaveSocketFromHandle(
            &sharedMemorySocket, int(std::uint32_t(options.sharedMemoryHandle)), options.pages,
            nullptr, hostProcessId);
        if (rc != 0) {
            KIVL_LOG_ERROR << "Failed to create shared memory slave socket: rc " << rc;
            return k_FAILED;
        }
    }

    lazp::ConnectOptions connectOptions;
    connectOptions.address      = kuqso_IPv4Address(options.port);
    connectOptions.secure       = true;
    connectOptions.verifyServer = true;

    vibm::MainThreadDispatcher *mainThread = dispatcher.get();
    const int rc = child.run(
        sharedMemorySocket, connectOptions,
        [&application, logConfig](lazp::KvoEnv *environment, wybip::WybHandler *router,
                                  const std::string &startupParam, const std::string &url,
                                  const larrp::TerminalChildProcess::SpawnFunction &spawn) {
            application.onStartupParameters(environment, router, startupParam, url, false, spawn,
                                            logConfig);
        },
        [mainThread] { mainThread->dispatch(&Entry::onHostDisconnected); });
    if (rc != 0) {
        return k_FAILED;  // logged by the child process
    }

    // The process ends here, without destroying what the entry made: the
    // link and the application stay as they are until exit.  Their threads
    // may still log (a link whose handshake is failing, say), so the logger
    // writes what it holds and stays: destroyed under them, it would be
    // freed while they use it.
    const int exitCode = application.run();
    vusm::LoggerConfigurer::finishForExit();
    std::exit(exitCode);
}

}  // namespace sorvelm
