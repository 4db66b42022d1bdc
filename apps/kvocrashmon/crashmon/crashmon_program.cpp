/*
 * Runs the crash monitor from start to exit: it sets up logging, prepares its own crash reporting,
 * tidies old files, gathers its settings, serves dump requests on a pipe until the parent process
 * ends and then shuts down. The order in run() matters, since the later steps log through the
 * observer and use the state of CrashLock set up before them. Settings come from the command line,
 * and the environment fills in only a missing pipe name. The result is 0 after a normal run, 1
 * without a pipe name and -5 without a log directory.
 */
#include <kvocrashmon/crashmon/crashmon_program.h>

#include <kvocrashmon/crashmon/crashmon_crashhandlers.h>
#include <kvocrashmon/crashmon/crashmon_crashlock.h>
#include <kvocrashmon/crashmon/crashmon_dumpcallback.h>
#include <kvocrashmon/crashmon/crashmon_housekeeping.h>
#include <kvocrashmon/kems/kems_filesystemutil.h>
#include <kvocrashmon/kofl/kofl_broadcastobserver.h>
#include <kvocrashmon/kofl/kofl_fileobserver2.h>
#include <kvocrashmon/kofl/kofl_log.h>
#include <kvocrashmon/kofl/kofl_loggermanager.h>
#include <kvocrashmon/pvuu/pvuu_loggersingletonutil.h>
#include <kvocrashmon/vibc/vibc_crashgenerationserver.h>
#include <kvocrashmon/vibc/vibc_crashutil.h>

#include <larev_envinfo.h>
#include <vibu_fileinfoutil.h>

#include <kemb_uuidutil.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_module.h>
#include <winbase_process.h>
#include <winbase_sharedobject.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace kvocrashmon {
namespace crashmon {

namespace {

KOFL_LOG_SET_CATEGORY("CRASHMON");

typedef DWORD (*ExceptionPolicyGetter)(LPDWORD);
typedef BOOL (*ExceptionPolicySetter)(DWORD);

// Reads the leading decimal digits, so "42x" gives 42. Text without a number gives 0, which both
// users of this function treat as "none given".
long readNumber(const std::string &text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

// Clears the lowest bit of the process's exception policy and keeps the others. The two functions
// are looked up at run time; if either is absent, or the current flags cannot be read, the policy
// stays as it is.
void clearCallbackFilterPolicy()
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) {
        return;
    }
    auto get = reinterpret_cast<ExceptionPolicyGetter>(GetProcAddress(kernel, "GetProcessUserModeExceptionPolicy"));
    auto set = reinterpret_cast<ExceptionPolicySetter>(GetProcAddress(kernel, "SetProcessUserModeExceptionPolicy"));
    if (get && set) {
        DWORD flags = 0;
        if (get(&flags)) {
            set(flags & ~DWORD(1));
        }
    }
}

// The value names a descriptor of this process that holds the event. It is checked before it is
// adopted, so a wrong number is logged and otherwise left alone.
void setReadyEvent(long value)
{
    const int fd = static_cast<int>(value);
    // The comparison catches numbers that do not fit an int: with a 64-bit long, 4294967299 would
    // otherwise be cut to descriptor 3.
    if (value != fd || !winbase::SharedObjectUtil::isSharedKind(fd)) {
        KOFL_LOG_ERROR << "Failed to set ready event: " << ERROR_INVALID_HANDLE;
        return;
    }
    HANDLE event = winbase::SharedObjectUtil::adopt(fd);
    if (!event || !SetEvent(event)) {
        KOFL_LOG_ERROR << "Failed to set ready event: " << GetLastError();
    }
    // The handle is closed whether or not the event could be set.
    if (event) {
        CloseHandle(event);
    }
}

// Blocks until the parent ends. With an id of 0, or a parent that cannot be opened, it returns at
// once, and run() goes straight on to stop the server.
void waitForParent(unsigned long parentId)
{
    HANDLE parent = 0 != parentId ? OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parentId)) : nullptr;
    if (!parent) {
        KOFL_LOG_ERROR << "Failed to open handle to parent process";
        return;
    }
    if (WAIT_FAILED == WaitForSingleObject(parent, INFINITE)) {
        KOFL_LOG_ERROR << "Failed to wait for parent: " << GetLastError();
    }
    KOFL_LOG_INFO << "Parent handle was signaled";
    // The parent's handle stays open until the process exits.
}

}  // namespace

// Takes only the form "--name=value": "--ppid=42" sets the parent id to 42. Unknown arguments are
// ignored, and of a repeated option the last one counts.
void Program::parseArguments(Settings *settings, const std::vector<std::string> &arguments)
{
    static const std::string k_PIPE = "--pipe-name=", k_PPID = "--ppid=", k_READY = "--ready=";
    for (const std::string &argument : arguments) {
        // compare() with a length copes with arguments shorter than the option name; they simply
        // do not match.
        if (0 == argument.compare(0, k_PIPE.size(), k_PIPE)) {
            settings->pipeName = argument.substr(k_PIPE.size());
        }
        else if (0 == argument.compare(0, k_PPID.size(), k_PPID)) {
            settings->parentId = static_cast<unsigned long>(readNumber(argument.substr(k_PPID.size())));
        }
        else if (0 == argument.compare(0, k_READY.size(), k_READY)) {
            settings->readyEvent = readNumber(argument.substr(k_READY.size()));
        }
    }
}

void Program::applyEnvironment(Settings *settings)
{
    // A name from the command line takes precedence over the environment.
    if (!settings->pipeName.empty()) {
        return;
    }
    const char *value = std::getenv("KVOCRASHMON_PIPE_NAME_32");
    // A value that is too long is ignored as a whole rather than cut, because a shortened name
    // would denote another pipe.
    if (value && std::strlen(value) < k_ENVIRONMENT_BUFFER) {
        settings->pipeName = value;
    }
}

// Splits the kernel's copy of the command line, in which each argument ends with a zero byte, and
// leaves out the program name. "prog\0--ppid=42\0" thus gives the one argument "--ppid=42". If the
// file cannot be opened, `*arguments` is not changed.
bool Program::readCommandLine(std::vector<std::string> *arguments)
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    arguments->clear();
    bool first = true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        // An argument without a closing zero byte runs to the end of the text.
        const std::size_t stop = std::string::npos == end ? text.size() : end;
        if (!first) {
            arguments->push_back(text.substr(at, stop - at));
        }
        first = false;
        at    = stop + 1;
    }
    return true;
}

void Program::formatLogRecord(std::ostream &stream, const kofl::Record &record)
{
    pvuu::LoggerSingletonUtil::formatLogRecord(stream, record);
}

// The GUID and base name are fetched when the callback runs, not when it is registered. snprintf
// cuts the text to `size` and still terminates it.
void Program::writeCrashmonFields(char *buffer, int size, void *)
{
    std::snprintf(buffer, static_cast<std::size_t>(size), "crashmon_guid: %s\ncrashmon_dump_file: %s.dmp\n",
                  CrashLock::crashGuid(), CrashLock::dumpBaseName());
}

// Prefers the configured directory; a failed lookup and an empty answer both lead to a
// subdirectory of the temporary path. On false `*result` is not written.
bool Program::logDirectory(std::string *result)
{
    std::string directory;
    {
        larev::EnvInfo environment;
        if (0 == environment.logDirectory(&directory) && !directory.empty()) {
            *result = directory;
            return true;
        }
    }
    if (0 != ::vibu::FileInfoUtil::tempPath(&directory)) {
        return false;
    }
    kems::PathUtil::joinIfRelative(&directory, "Halvorn");
    kems::PathUtil::joinIfRelative(&directory, "Log");
    *result = directory;
    return true;
}

int Program::run()
{
    // Comes first because the GUID and the base names used further down are kept by CrashLock.
    CrashLock::create();

    pvuu::LoggerSingletonUtil::Configuration configuration;
    configuration.d_applicationName = "kvocrashmon";
    configuration.d_zlqObserver     = false;
    configuration.d_pramoObserver   = false;
    configuration.d_timestamps      = true;
    configuration.d_fileAndLine     = true;
    pvuu::LoggerSingletonUtil::initialize(configuration);

    std::string pattern;
    if (!logDirectory(&pattern)) {
        return -5;  // nothing logged, logging not shut down
    }
    kems::PathUtil::joinIfRelative(&pattern, "kvocrashmon.%Y%M%D.log");

    auto fileObserver = std::make_shared<kofl::FileObserver2>();
    fileObserver->setRotationInterval(kemt::DatetimeInterval(1), kemt::Datetime(1, 1, 1));
    fileObserver->setRecordFormatter(&Program::formatLogRecord);
    fileObserver->enableFileLogging(pattern.c_str());
    if (kofl::LoggerManager *manager = kofl::LoggerManager::singleton()) {
        // The observer is registered once its formatter and file are set, so the start message
        // below already reaches the file.
        manager->observer()->registerObserver("crashmonfile", fileObserver);
    }

    KOFL_LOG_INFO << "Starting kvocrashmon";

    CrashHandlers::installAll();
    clearCallbackFilterPolicy();

    kemb::Uuid uuid;
    kemb::UuidUtil::generate(&uuid);
    // Stored before the report callback is registered, so that the fields it writes already have a
    // GUID.
    CrashLock::setCrashGuid(kemb::UuidUtil::toString(uuid).c_str());
    vibc::CrashUtil::initialize(CrashLock::errorLogBaseName(), CrashLock::dumpBaseName());
    vibc::CrashUtil::addVersionCallback(&Program::writeCrashmonFields, nullptr);

    Housekeeping::deleteOldLogFiles(pattern.c_str());
    // The scan replaces the whole list, so it has to run before the server can track new crashes.
    // The deletion after it trims what the scan found.
    Housekeeping::collectCrashFiles();
    Housekeeping::deleteOldCrashFiles();

    Settings                 settings;
    std::vector<std::string> arguments;
    // If the command line cannot be read, the environment alone may still supply the pipe name.
    if (readCommandLine(&arguments)) {
        parseArguments(&settings, arguments);
    }
    applyEnvironment(&settings);
    if (settings.pipeName.empty()) {
        KOFL_LOG_FATAL << "Cannot start kvocrashmon, the pipe name is not set!";
        pvuu::LoggerSingletonUtil::shutDown();
        return 1;
    }

    KOFL_LOG_INFO << "Starting CrashGenerationServer using pipe: " << settings.pipeName;
    {
        // The server lives only in this block and is destroyed at its end, after the logger has
        // been shut down.
        vibc::CrashGenerationServer server(settings.pipeName, &DumpCallback::generateDumpCallback);
        server.start();  // a failed start is logged; the parent still sees ready
        // Signalled after start(), so a parent that waits for the event does not go on before the
        // start was attempted.
        if (0 != settings.readyEvent) {
            setReadyEvent(settings.readyEvent);
        }
        // This thread stays here while the server does its work; the shutdown below begins when
        // the wait returns.
        waitForParent(settings.parentId);
        server.stop(false);
        server.releaseClients();
        KOFL_LOG_INFO << "Shutting down logger";
        pvuu::LoggerSingletonUtil::shutDown();
    }
    return 0;
}

}  // namespace crashmon
}  // namespace kvocrashmon
