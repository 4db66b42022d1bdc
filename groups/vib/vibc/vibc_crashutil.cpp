#include <vibc_crashutil.h>

#include <vibc_crashservices.h>

#include <vibu_fileinfoutil.h>
#include <vibu_memoryregionwalker.h>

#include <kems_pathutil.h>
#include <kyrs_assert.h>

#include <windbghelp_dbghelp.h>
#include <windbghelp_exception.h>
#include <windbghelp_thread.h>

#include <winreg_performancedata.h>

#include <winbase_clock.h>
#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_module.h>
#include <winbase_process.h>
#include <winbase_system.h>
#include <winbase_thread.h>
#include <winbase_toolhelp.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vibc {

namespace {

typedef CrashUtil::TextCallback TextCallback;

const int k_PATH_BYTES = CrashUtil::k_MAX_PATH + 1;

typedef CrashServices::Callback CallbackEntry;

struct CallbackList {
    CallbackEntry entries[CrashUtil::k_MAX_CALLBACKS];
    int           count;
};

// Process-wide state: plain storage, so that nothing on the crash path
// allocates.
char g_directory[k_PATH_BYTES];
char g_errorLogName[k_PATH_BYTES];
char g_errorLogPath[k_PATH_BYTES];
char g_dumpName[k_PATH_BYTES];
char g_dumpPath[k_PATH_BYTES];

char             *g_reportBuffer = nullptr;
std::atomic<void *> g_reserve{nullptr};
sem_t             g_startSignal;
sem_t             g_doneSignal;
bool              g_signalsMade  = false;
bool              g_threadMade   = false;
bool              g_setUpDone    = false;
int               g_dumpType     = 0;

std::atomic<bool>   g_crashRecorded{false};
EXCEPTION_POINTERS *g_recordedPointers = nullptr;
unsigned long       g_recordedThread   = 0;

CallbackList g_versionCallbacks;
CallbackList g_extraDataCallbacks;

char g_hostVersion[CrashUtil::k_HOST_VERSION_SIZE];

// Formats a path into `target` (`k_PATH_BYTES`): false, with `target`
// empty, when it does not fit, so that a cut path never names another
// file.
bool formatPath(char *target, const char *format, ...)
                                        __attribute__((format(printf, 2, 3)));
bool formatPath(char *target, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(target, k_PATH_BYTES, format, arguments);
    va_end(arguments);
    if (n < 0 || n >= k_PATH_BYTES) {
        target[0] = '\0';
        return false;
    }
    return true;
}

void copyText(char *target, const char *source)
{
    formatPath(target, "%s", source);
}

// Copies `from` (open for reading, at its start) into `to` in chunks of
// `chunk` bytes (at most 4,096); false when a read or write fails.
bool copyContents(int from, int to, std::size_t chunk)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(from, buffer, chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!CrashServices::writeAll(to, buffer, static_cast<std::size_t>(n))) {
            return false;
        }
    }
}

void giveTimes(int fd, const struct stat &source)
{
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(fd, times);
}

bool backupPath(char *path, const char *baseName, int number,
                const char *extension)
{
    return formatPath(path, "%s/%s%02d%s", g_directory, baseName, number,
                      extension);
}

// Copies the file `from` over `to` (created or truncated) with `from`'s
// times: false when a file cannot be opened or the copy fails.
bool copyOver(const char *from, const char *to, std::size_t chunk)
{
    const int source = ::open(from, O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return false;
    }
    const int target = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                              0644);
    if (target < 0) {
        ::close(source);
        return false;
    }
    struct stat times;
    const bool  ok = copyContents(source, target, chunk) &&
                    ::fstat(source, &times) == 0;
    if (ok) {
        giveTimes(target, times);
    }
    ::close(source);
    ::close(target);
    return ok;
}

void *crashReportThread(void *)
{
    for (;;) {
        if (::sem_wait(&g_startSignal) != 0) {
            if (errno == EINTR) {
                continue;
            }
            return nullptr;  // a failed wait ends the thread
        }
        if (!g_crashRecorded.load()) {
            continue;
        }
        // Below normal: the crashing process should not starve the others
        // while its report is written.
        ::setpriority(PRIO_PROCESS, 0, 5);
        CrashUtil::writeReport(g_recordedPointers, g_recordedThread,
                               g_errorLogPath, false);
        ::sem_post(&g_doneSignal);
        return nullptr;
    }
}

void releaseReserve()
{
    if (void *reserve = g_reserve.exchange(nullptr)) {
        ::munmap(reserve, CrashUtil::k_ADDRESS_RESERVE_SIZE);
    }
}

bool isDirectoryWritable(const char *directory)
{
    struct stat status;
    return directory && *directory && ::stat(directory, &status) == 0 &&
           S_ISDIR(status.st_mode) && ::access(directory, W_OK) == 0;
}

void addEntry(CallbackList *list, TextCallback callback, void *userData)
{
    if (list->count < CrashUtil::k_MAX_CALLBACKS) {
        list->entries[list->count++] = {callback, userData};
    }
}

void removeEntries(CallbackList *list, TextCallback callback, void *userData)
{
    int kept = 0;
    for (int i = 0; i < list->count; ++i) {
        const CallbackEntry &entry = list->entries[i];
        if (entry.callback != callback || entry.userData != userData) {
            list->entries[kept++] = entry;
        }
    }
    list->count = kept;
}

// Reads a small /proc file into `buffer` (NUL-terminated); its length or
// -1.
int readSmallFile(const char *path, char *buffer, int capacity)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int total = 0;
    while (total < capacity - 1) {
        const ssize_t n = ::read(fd, buffer + total, capacity - 1 - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        total += static_cast<int>(n);
    }
    ::close(fd);
    buffer[total] = '\0';
    return total;
}

// The kB figure of `key` ("VmRSS:") in a /proc status text, or -1.
long long statusKilobytes(const char *status, const char *key)
{
    const char *found = std::strstr(status, key);
    if (!found) {
        return -1;
    }
    return std::strtoll(found + std::strlen(key), nullptr, 10);
}

int megabytes(std::uint64_t bytes)
{
    return static_cast<int>(bytes >> 20);
}

// The Toolhelp functions, looked up in the system library's module once.
struct Toolhelp {
    HANDLE (*createSnapshot)(DWORD, DWORD);
    BOOL (*module32First)(HANDLE, LPMODULEENTRY32);
    BOOL (*module32Next)(HANDLE, LPMODULEENTRY32);
    HANDLE (*openThread)(DWORD, BOOL, DWORD);
    BOOL (*thread32First)(HANDLE, LPTHREADENTRY32);
    BOOL (*thread32Next)(HANDLE, LPTHREADENTRY32);
    BOOL (*process32First)(HANDLE, LPPROCESSENTRY32);
    BOOL (*process32Next)(HANDLE, LPPROCESSENTRY32);
    bool loaded;
} g_toolhelp;

// 1 when `name` was found: an int, so that the lookups of a set joined with
// `&` all run (each function pointer is set) without clang's boolean warning.
template <class FUNCTION>
int lookUp(FUNCTION *function, HMODULE module, const char *name)
{
    *function = reinterpret_cast<FUNCTION>(GetProcAddress(module, name));
    return *function != nullptr ? 1 : 0;
}

// The symbol engine's functions, looked up once and kept.
struct SymbolEngine {
    SymInitializeFn          initialize;
    SymCleanupFn             cleanup;
    StackWalkFn              stackWalk;
    SymFunctionTableAccessFn functionTableAccess;
    SymGetModuleBaseFn       getModuleBase;
    SymGetSymFromAddrFn      getSymFromAddr;
    SymLoadModuleFn          loadModule;
    SymSrvGetFileIndexInfoFn fileIndexInfo;
    bool                     loaded;
} g_symbols;

const int k_SYMBOL_NAME_SIZE = 512;

// The symbol record of every look-up, with room for its name.
union SymbolRecord {
    IMAGEHLP_SYMBOL64 symbol;
    char              bytes[sizeof(IMAGEHLP_SYMBOL64) + k_SYMBOL_NAME_SIZE];
} g_symbolRecord;

// A walked frame: a run of frames with the same program counter is one
// entry with its repeats.
struct WalkedFrame {
    DWORD64 programCounter;
    DWORD64 parameters[4];
    int     repeats;
};

// One walk at a time (one report at a time): static, as the walk may be
// long and the crashing thread's alternate stack is not.
WalkedFrame g_walked[CrashUtil::k_MAX_FRAMES];

// Bounds a walk that never ends (a damaged stack whose frames repeat):
// far more steps than any real stack, repeats included, takes.
const long k_MAX_WALK_STEPS = 1L << 20;

// Walks the stack that `context` describes into `frames`
// (`k_MAX_FRAMES`); returns their number.  The walk ends where the
// library's does: at the outermost frame.  (A zero frame pointer does not
// end it: x86-64 code without frame pointers uses the register freely.)
int walkStack(const CONTEXT &context, WalkedFrame *frames)
{
    CONTEXT      copy = context;
    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof frame);
    frame.AddrPC    = {context.Rip, 0, AddrModeFlat};
    frame.AddrFrame = {context.Rbp, 0, AddrModeFlat};
    frame.AddrStack = {context.Rsp, 0, AddrModeFlat};
    HANDLE process  = GetCurrentProcess();
    int    count    = 0;
    for (long step = 0; count < CrashUtil::k_MAX_FRAMES &&
                        step < k_MAX_WALK_STEPS;
         ++step) {
        if (!g_symbols.stackWalk(IMAGE_FILE_MACHINE_AMD64, process, nullptr,
                                 &frame, &copy, nullptr,
                                 g_symbols.functionTableAccess,
                                 g_symbols.getModuleBase, nullptr)) {
            break;
        }
        const DWORD64 pc = frame.AddrPC.Offset;
        if (count > 0 && pc != 0 && pc == frames[count - 1].programCounter) {
            ++frames[count - 1].repeats;
            continue;
        }
        WalkedFrame &walked   = frames[count++];
        walked.programCounter = pc;
        std::memcpy(walked.parameters, frame.Params, sizeof walked.parameters);
        walked.repeats = 0;
    }
    return count;
}

int frameLine(char           *buffer,
              int             capacity,
              std::uintptr_t  programCounter,
              std::uintptr_t  displacement,
              const std::uintptr_t *parameters,
              const char     *name)
{
    typedef unsigned long U;
    return CrashUtil::print(buffer, capacity,
                            "%016lx %016lx %016lx %016lx %016lx %016lx %s",
                            U(programCounter), U(displacement),
                            U(parameters[0]), U(parameters[1]),
                            U(parameters[2]), U(parameters[3]),
                            name ? name : "<nosymbols>");
}

// The back-trace lines of walked frames, each looked up now: the repeats
// of a run follow its line, except for the last run.
int formatWalked(char *buffer, int capacity, const WalkedFrame *frames,
                 int count)
{
    HANDLE process = GetCurrentProcess();
    int    n       = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            n += frames[i - 1].repeats != 0
                     ? CrashUtil::print(buffer + n, capacity - n, "(%d)\n",
                                        frames[i - 1].repeats)
                     : CrashUtil::print(buffer + n, capacity - n, "\n");
        }
        IMAGEHLP_SYMBOL64 *symbol = &g_symbolRecord.symbol;
        symbol->SizeOfStruct      = sizeof *symbol;
        symbol->MaxNameLength     = k_SYMBOL_NAME_SIZE;
        DWORD64     displacement  = 0;
        const char *name          = nullptr;
        if (g_symbols.getSymFromAddr(process, frames[i].programCounter,
                                     &displacement, symbol)) {
            name = symbol->Name;
        }
        std::uintptr_t parameters[4];
        for (int p = 0; p < 4; ++p) {
            parameters[p] = static_cast<std::uintptr_t>(
                                                   frames[i].parameters[p]);
        }
        n += frameLine(buffer + n, capacity - n,
                       static_cast<std::uintptr_t>(frames[i].programCounter),
                       static_cast<std::uintptr_t>(displacement), parameters,
                       name);
    }
    n += CrashUtil::print(buffer + n, capacity - n, "\n");
    return n;
}

const char k_STACK_HEADING[] =
    "*----> Stack Back Trace <----*\n"
    "Address  Disp     Param#1  Param#2  Param#3  Param#4  Name\n";

// The registers and back trace of one thread: the calling thread's own,
// or another's held while its registers are read and its stack walked.
int formatThreadState(char *buffer, int capacity, HANDLE thread, bool self)
{
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    int count = 0;
    if (self) {
        windbghelp::ExceptionUtil::captureContext(&context);
        count = walkStack(context, g_walked);
    }
    else {
        if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
            return CrashUtil::print(buffer, capacity,
                                    "(GetThreadContext failed, err = 0x%X)\n",
                                    static_cast<unsigned>(GetLastError()));
        }
        const bool  read  = GetThreadContext(thread, &context);
        const DWORD error = read ? 0 : GetLastError();
        if (read) {
            count = walkStack(context, g_walked);
        }
        ResumeThread(thread);
        if (!read) {
            return CrashUtil::print(buffer, capacity,
                                    "(GetThreadContext failed, err = 0x%X)\n",
                                    static_cast<unsigned>(error));
        }
    }
    int n = CrashUtil::formatRegisters(buffer, capacity, context);
    n += CrashUtil::print(buffer + n, capacity - n, "%s", k_STACK_HEADING);
    n += formatWalked(buffer + n, capacity - n, g_walked, count);
    return n;
}

}  // namespace

// ---- set-up and files

void CrashUtil::initialize(const char *errorLogBaseName,
                           const char *dumpBaseName,
                           const char *directory)
{
    if (isDirectoryWritable(directory)) {
        copyText(g_directory, directory);
    }
    else {
        std::string temporary;
        if (vibu::FileInfoUtil::tempPath(&temporary) != 0) {
            temporary = "/tmp/";
        }
        formatPath(g_directory, "%sHalvorn/log", temporary.c_str());
    }
    makeFileName(g_errorLogName, g_errorLogPath, errorLogBaseName, ".log");
    makeFileName(g_dumpName, g_dumpPath, dumpBaseName, ".dmp");

    const UINT previous = SetErrorMode(SEM_NOGPFAULTERRORBOX);
    SetErrorMode(previous | SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
    // Reading the time zone now keeps localtime_r from reading files on
    // the crash path; the tables likewise are filled here, so that the
    // crash path loads no library.
    ::tzset();
    loadSymbolEngine();
    loadToolhelp();

    if (!g_setUpDone) {
        // The buffer and the reserve are made once per process.
        g_setUpDone    = true;
        g_reportBuffer = static_cast<char *>(
                                          std::malloc(k_REPORT_BUFFER_SIZE));
        if (!g_reportBuffer) {
            kyrs::Assert::invokeViolationHandler("pErrLogBuffer", __FILE__,
                                                 __LINE__);
        }
        void *reserve = ::mmap(nullptr, k_ADDRESS_RESERVE_SIZE, PROT_NONE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                               -1, 0);
        g_reserve.store(reserve == MAP_FAILED ? nullptr : reserve);
        // A forked child has no crash-report thread: it reports on the
        // crashing thread until it is set up again.
        ::pthread_atfork(nullptr, nullptr, [] { g_threadMade = false; });
    }
    if (g_threadMade) {
        return;
    }
    if (g_signalsMade) {
        ::sem_destroy(&g_startSignal);
        ::sem_destroy(&g_doneSignal);
        g_signalsMade = false;
    }
    if (::sem_init(&g_startSignal, 0, 0) != 0) {
        return;
    }
    if (::sem_init(&g_doneSignal, 0, 0) != 0) {
        ::sem_destroy(&g_startSignal);
        return;
    }
    g_signalsMade = true;
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, &crashReportThread, nullptr) != 0) {
        ::sem_destroy(&g_startSignal);
        ::sem_destroy(&g_doneSignal);
        g_signalsMade = false;
        return;
    }
    ::pthread_detach(thread);
    g_threadMade = true;
}

void CrashUtil::initializeInCurrentDirectory()
{
    char current[k_PATH_BYTES];
    initialize("quintarerr", "quintardmp",
               ::getcwd(current, sizeof current) ? current : "");
}

void CrashUtil::makeFileName(char       *name,
                             char       *path,
                             const char *baseName,
                             const char *extension)
{
    backupFile(baseName, extension);
    formatPath(name, "%s%s", baseName, extension);
    // Set-up time, not the crash path: the join may allocate.
    std::string joined = g_directory;
    if (kems::PathUtil::appendIfValid(&joined, name) != 0) {
        joined = name;  // a rooted name stands alone
    }
    formatPath(path, "%s", joined.c_str());
}

bool CrashUtil::backupFile(const char *baseName, const char *extension)
{
    char current[k_PATH_BYTES];
    if (!formatPath(current, "%s/%s%s", g_directory, baseName, extension)) {
        return true;  // no such file can exist
    }
    const int source = ::open(current, O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return true;  // nothing to back up
    }
    struct stat times;
    if (::fstat(source, &times) != 0) {
        ::close(source);
        return false;
    }
    char backup[k_PATH_BYTES];
    if (!backupPath(backup, baseName, 9, extension)) {
        ::close(source);
        return false;  // the backups' names do not fit
    }
    for (int number = 1; number <= 9; ++number) {
        backupPath(backup, baseName, number, extension);
        const int target = ::open(backup,
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                  0644);
        if (target < 0) {
            continue;
        }
        const bool copied = copyContents(source, target, 4096);
        if (copied) {
            ::unlink(current);
            giveTimes(target, times);
        }
        ::close(source);
        ::close(target);
        return copied;
    }
    ::close(source);

    // All nine exist: 08 -> 09, ..., 01 -> 02, then the file -> 01.
    char from[k_PATH_BYTES];
    for (int number = 9; number >= 2; --number) {
        backupPath(backup, baseName, number, extension);
        backupPath(from, baseName, number - 1, extension);
        if (!copyOver(from, backup, 1024)) {
            return false;
        }
    }
    backupPath(backup, baseName, 1, extension);
    if (!copyOver(current, backup, 1024)) {
        return false;
    }
    ::unlink(current);
    return true;
}

const char *CrashUtil::crashDirectory()
{
    return g_directory;
}

const char *CrashUtil::errorLogPath()
{
    return g_errorLogPath;
}

const char *CrashUtil::dumpPath()
{
    return g_dumpPath;
}

void CrashUtil::setDumpType(int dumpType)
{
    g_dumpType = dumpType;
}

void CrashUtil::addVersionCallback(TextCallback callback, void *userData)
{
    addEntry(&g_versionCallbacks, callback, userData);
}

void CrashUtil::removeVersionCallback(TextCallback callback, void *userData)
{
    removeEntries(&g_versionCallbacks, callback, userData);
}

void CrashUtil::addExtraDataCallback(TextCallback callback, void *userData)
{
    addEntry(&g_extraDataCallbacks, callback, userData);
}

void CrashUtil::removeExtraDataCallback(TextCallback callback, void *userData)
{
    removeEntries(&g_extraDataCallbacks, callback, userData);
}

// ---- reports

int CrashUtil::handleUnhandledException(EXCEPTION_POINTERS *pointers)
{
    releaseReserve();
    if (g_crashRecorded.exchange(true)) {
        return 0;  // only the first crash is reported
    }
    g_recordedPointers = pointers;
    if (g_threadMade && g_signalsMade) {
        g_recordedThread = static_cast<unsigned long>(::gettid());
        ::sem_post(&g_startSignal);
        struct timespec deadline;
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += k_DONE_TIMEOUT_MS / 1000;
        while (::sem_clockwait(&g_doneSignal, CLOCK_MONOTONIC, &deadline) !=
                   0 &&
               errno == EINTR) {
        }
        return 0;
    }
    writeReport(pointers, static_cast<unsigned long>(::gettid()),
                g_errorLogPath, false);
    return 0;
}

int CrashUtil::writeThreadReport(unsigned long threadId,
                                 const char   *errorLogPath,
                                 bool          errorLogOnly)
{
    if (threadId != static_cast<unsigned long>(::gettid())) {
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT |
                                       THREAD_QUERY_INFORMATION,
                                   FALSE, static_cast<DWORD>(threadId));
        if (!thread) {
            return -1;
        }
        if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
            CloseHandle(thread);
            return -2;
        }
        CONTEXT context;
        if (!GetThreadContext(thread, &context)) {
            ResumeThread(thread);
            CloseHandle(thread);
            return -3;
        }
        EXCEPTION_RECORD record;
        std::memset(&record, 0, sizeof record);
        record.ExceptionCode    = EXCEPTION_ACCESS_VIOLATION;
        record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
        EXCEPTION_POINTERS pointers = {&record, &context};
        writeReport(&pointers, threadId, errorLogPath, errorLogOnly);
        ResumeThread(thread);
        CloseHandle(thread);
        return 0;
    }
    // The access violation the report describes, at the caller, without a
    // real fault.
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    windbghelp::ExceptionUtil::captureContext(&context);
    EXCEPTION_RECORD record;
    std::memset(&record, 0, sizeof record);
    record.ExceptionCode    = EXCEPTION_ACCESS_VIOLATION;
    record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
    EXCEPTION_POINTERS pointers = {&record, &context};
    writeReport(&pointers, threadId, errorLogPath, errorLogOnly);
    return 0;
}

void CrashUtil::writeReport(EXCEPTION_POINTERS *pointers,
                            unsigned long       threadId,
                            const char         *errorLogPath,
                            bool                errorLogOnly)
{
    const int fd = ::open(errorLogPath,
                          O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // Without a report buffer no text is formatted; the dump still is.
    if (g_reportBuffer) {
        int n = formatHeader(g_reportBuffer, k_REPORT_BUFFER_SIZE, pointers);
        CrashServices::writeAll(fd, g_reportBuffer, static_cast<std::size_t>(n));
        CrashServices::runCallbacks(fd, g_versionCallbacks.entries, g_versionCallbacks.count,
                                    "version", g_reportBuffer);
        n = formatBody(g_reportBuffer, k_REPORT_BUFFER_SIZE, pointers);
        CrashServices::writeAll(fd, g_reportBuffer, static_cast<std::size_t>(n));
        CrashServices::runCallbacks(fd, g_extraDataCallbacks.entries,
                                    g_extraDataCallbacks.count, "extra data", g_reportBuffer);
    }
    ::close(fd);
    if (!errorLogOnly) {
        writeMiniDump(pointers, threadId);
    }
}

void CrashUtil::writeMiniDump(EXCEPTION_POINTERS *pointers,
                              unsigned long       threadId)
{
    MiniDumpWriteDumpFn writer = nullptr;
    if (!CrashServices::loadMiniDumpWriter(&writer)) {
        return;
    }
    const int fd = ::open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          0644);
    if (fd < 0) {
        return;
    }
    const MINIDUMP_EXCEPTION_INFORMATION information = {
                                   static_cast<DWORD>(threadId), pointers, FALSE};
    writer(GetCurrentProcess(), GetCurrentProcessId(),
           reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)),
           static_cast<MINIDUMP_TYPE>(g_dumpType),
           pointers ? &information : nullptr, nullptr, nullptr);
    ::close(fd);
}

int CrashUtil::writeProcessDump(unsigned long processId,
                                const char   *dumpBaseName)
{
    MiniDumpWriteDumpFn writer = nullptr;
    HMODULE             module = CrashServices::loadMiniDumpWriter(&writer);
    if (!module) {
        return 1;
    }
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE,
                                 static_cast<DWORD>(processId));
    if (!process) {
        FreeLibrary(module);
        return 2;
    }
    char name[k_PATH_BYTES];
    char path[k_PATH_BYTES];
    makeFileName(name, path, dumpBaseName, ".dmp");
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          0644);
    if (fd < 0) {
        CloseHandle(process);
        FreeLibrary(module);
        return 3;
    }
    const BOOL written = writer(
                      process, static_cast<DWORD>(processId),
                      reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)),
                      static_cast<MINIDUMP_TYPE>(g_dumpType), nullptr, nullptr,
                      nullptr);
    ::close(fd);
    CloseHandle(process);
    FreeLibrary(module);
    return written ? 0 : 4;
}

int CrashUtil::compareVersions(const char *left, const char *right)
{
    const char *p[2] = {left, right};
    for (;;) {
        unsigned long long number[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            // A used-up version (null) reads 0.
            while (p[i] && std::isdigit(static_cast<unsigned char>(*p[i]))) {
                number[i] = number[i] * 10 + static_cast<unsigned>(*p[i] - '0');
                ++p[i];
            }
        }
        if (number[0] != number[1]) {
            return number[0] > number[1] ? 1 : -1;
        }
        for (int i = 0; i < 2; ++i) {
            if (p[i] && p[i][0] == '.' &&
                std::isdigit(static_cast<unsigned char>(p[i][1]))) {
                ++p[i];
            }
            else {
                p[i] = nullptr;
            }
        }
        if (!p[0] && !p[1]) {
            return 0;
        }
    }
}

// ---- report text

int CrashUtil::print(char *buffer, int capacity, const char *format, ...)
{
    if (capacity < 1) {
        return 0;
    }
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(buffer, static_cast<std::size_t>(capacity),
                                 format, arguments);
    va_end(arguments);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return n < capacity ? n : capacity - 1;
}

const char *CrashUtil::exceptionName(unsigned long code)
{
    static const struct {
        unsigned long code;
        const char   *name;
    } k_NAMES[] = {
        {0x80000001, "guard page violation"},
        {0x80000002, "datatype_misaligment"},
        {0x80000003, "breakpoint"},
        {0x80000004, "single step"},
        {0xC0000005, "access_violation"},
        {0xC0000006, "in page error"},
        {0xC0000008, "invalid handle"},
        {0xC000001D, "illegal instruction"},
        {0xC0000025, "noncontinuable exception"},
        {0xC0000026, "invalid disposition"},
        {0xC000008C, "array bounds exceeded"},
        {0xC000008D, "float denormal operand"},
        {0xC000008E, "float divide by zero"},
        {0xC000008F, "float inexact result"},
        {0xC0000090, "float invalid operation"},
        {0xC0000091, "float overflow"},
        {0xC0000092, "float stack check"},
        {0xC0000093, "float underflow"},
        {0xC0000094, "integer divide by zero"},
        {0xC0000095, "integer overflow"},
        {0xC0000096, "privileged instruction"},
        {0xC00000FD, "stack overflow"},
    };
    for (const auto &entry : k_NAMES) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return "invalid exception";
}

void CrashUtil::systemUpTime(int *days, int *hours, int *minutes, int *seconds)
{
    // The performance data's counter over its frequency; the buffer is
    // static storage (the crash path allocates nothing), so a block larger
    // than it falls back to the tick count as any other failure does.
    static BYTE data[8192];
    DWORD       size = sizeof data;
    long long   total;
    const LSTATUS rc = RegQueryValueExA(HKEY_PERFORMANCE_DATA, "238", nullptr,
                                        nullptr, data, &size);
    RegCloseKey(HKEY_PERFORMANCE_DATA);
    PERF_DATA_BLOCK block;
    if (rc == ERROR_SUCCESS && size >= sizeof block &&
        (std::memcpy(&block, data, sizeof block), block.PerfFreq.QuadPart > 0)) {
        total = block.PerfTime.QuadPart / block.PerfFreq.QuadPart;
    }
    else {
        const DWORD milliseconds = GetTickCount();
        total = static_cast<long long>(milliseconds / 86400000u) * 86400 +
                (milliseconds / 1000u) % 86400u;
    }
    *days    = static_cast<int>(total / 86400);
    total   %= 86400;
    *hours   = static_cast<int>(total / 3600);
    total   %= 3600;
    *minutes = static_cast<int>(total / 60);
    *seconds = static_cast<int>(total % 60);
}

void CrashUtil::setHostVersion(const char *text)
{
    if (!text) {
        g_hostVersion[0] = '\0';
        return;
    }
    const std::size_t length =
        strnlen(text, static_cast<std::size_t>(k_HOST_VERSION_SIZE - 1));
    std::memcpy(g_hostVersion, text, length);
    g_hostVersion[length] = '\0';
}

const char *CrashUtil::hostVersion()
{
    return g_hostVersion;
}

void CrashUtil::readHostVersion(char *text, const char *value)
{
    if (!value || !*value) {
        print(text, k_HOST_VERSION_SIZE, "%s", "unknown");
    }
    else if (std::strlen(value) > k_HOST_VERSION_SIZE - 1) {
        print(text, k_HOST_VERSION_SIZE, "%s", "overflow");
    }
    else {
        print(text, k_HOST_VERSION_SIZE, "%s", value);
    }
}

int CrashUtil::formatProcessPath(char *buffer, int capacity,
                                 const char *imagePath)
{
    const char *slash = std::strrchr(imagePath, '/');
    const char *back  = std::strrchr(imagePath, '\\');
    if (back && (!slash || back > slash)) {
        slash = back;
    }
    int n = 0;
    if (!slash) {
        n += print(buffer + n, capacity - n, "module_path: %s\n", imagePath);
        n += print(buffer + n, capacity - n, "process_name: %s\n", imagePath);
        return n;
    }
    n += print(buffer + n, capacity - n, "module_path: %.*s\n",
               static_cast<int>(slash - imagePath), imagePath);
    n += print(buffer + n, capacity - n, "process_name: %s\n", slash + 1);
    return n;
}

int CrashUtil::formatHeader(char               *buffer,
                            int                 capacity,
                            EXCEPTION_POINTERS *pointers)
{
    if (loadSymbolEngine()) {
        loadToolhelp();
    }
    const CONTEXT          &context = *pointers->ContextRecord;
    const EXCEPTION_RECORD &record  = *pointers->ExceptionRecord;
    int                     n       = 0;
    n += print(buffer + n, capacity - n,
               "Application exception occurred at: %04X:%p.\n",
               static_cast<unsigned>(context.SegCs), record.ExceptionAddress);
    n += print(buffer + n, capacity - n, "Exception number: %X (%s).\n",
               static_cast<unsigned>(record.ExceptionCode),
               exceptionName(record.ExceptionCode));

    const std::int64_t now     = static_cast<std::int64_t>(std::time(nullptr));
    const std::time_t  nowTime = static_cast<std::time_t>(now);
    char               when[256];
    if (::ctime_r(&nowTime, when)) {
        n += print(buffer + n, capacity - n, "When:        %.24s.\n", when);
    }

    char          image[k_PATH_BYTES];
    const ssize_t length = ::readlink("/proc/self/exe", image,
                                      sizeof image - 1);
    if (length < 0) {
        n += print(buffer + n, capacity - n,
                   "Failed to get process image name: %d\n",
                   static_cast<int>(winbase::errorFromErrno(errno)));
        image[0] = '\0';
    }
    else {
        image[length] = '\0';
    }

    // No PE header here: the image file's own time stamp is its link time.
    struct stat status;
    const std::uint32_t stamp = image[0] && ::stat(image, &status) == 0
                                    ? static_cast<std::uint32_t>(status.st_mtime)
                                    : 0;
    char date[vibu::FileInfoUtil::k_DATE_SIZE];
    char time[vibu::FileInfoUtil::k_TIME_SIZE];
    vibu::FileInfoUtil::formatLinkTime(date, time, stamp);
    const int day = (date[4] - '0') * 10 + (date[5] - '0');
    for (const char *label : {"Version:     ", "Package:     ",
                              "Build:       "}) {
        n += print(buffer + n, capacity - n, "%s%.02d %.3s %.2s  %s\n", label,
                   day, date, date + 9, time);
    }

    int days, hours, minutes, seconds;
    systemUpTime(&days, &hours, &minutes, &seconds);
    n += print(buffer + n, capacity - n,
               "System up:   %d day(s) %d hour(s) %d minute(s)\n", days, hours,
               minutes);
    n += print(buffer + n, capacity - n, "GMT:         %u.%u\n",
               static_cast<unsigned>(static_cast<std::uint64_t>(now)),
               static_cast<unsigned>(static_cast<std::uint64_t>(now) >> 32));

    if (!g_hostVersion[0]) {
        readHostVersion(g_hostVersion, std::getenv("HALVORN_OSTREL_VERSION"));
    }
    n += print(buffer + n, capacity - n, "dorn_version:%s\n", g_hostVersion);
    if (image[0]) {
        n += formatProcessPath(buffer + n, capacity - n, image);
    }
    n += print(buffer + n, capacity - n, "PID:         0x%8.8x\n",
               static_cast<unsigned>(::getpid()));
    return n;
}

int CrashUtil::formatBody(char               *buffer,
                          int                 capacity,
                          EXCEPTION_POINTERS *pointers)
{
    int  n = 0;
    char status[8192];
    if (readSmallFile("/proc/self/status", status, sizeof status) > 0) {
        // Private bytes: the private data mappings; working set: resident.
        const long long privateKb = statusKilobytes(status, "VmData:");
        const long long residentKb = statusKilobytes(status, "VmRSS:");
        if (privateKb >= 0 && residentKb >= 0) {
            n += print(buffer + n, capacity - n, "Private Bytes:     %dMb\n",
                       megabytes(static_cast<std::uint64_t>(privateKb) << 10));
            n += print(buffer + n, capacity - n, "Working Set:       %dMb\n",
                       megabytes(static_cast<std::uint64_t>(residentKb) << 10));
        }
    }

    vibu::MemoryRegionWalker::Totals totals;
    vibu::MemoryRegionWalker::totals(&totals);  // all 0 when unreadable
    n += print(buffer + n, capacity - n, "Virtual Used:      %dMb\n",
               megabytes(totals.committed + totals.reserved));
    n += print(buffer + n, capacity - n, "Virtual Reserved:  %dMb\n",
               megabytes(totals.reserved));
    n += print(buffer + n, capacity - n, "Virtual Committed: %dMb\n",
               megabytes(totals.committed));
    n += print(buffer + n, capacity - n, "Virtual Free:      %dMb\n",
               megabytes(totals.free));
    n += print(buffer + n, capacity - n, "Virtual Total:     %dMb\n",
               megabytes(totals.committed + totals.reserved + totals.free));
    n += print(buffer + n, capacity - n, "Largest Virtual Free Block: %dMb\n",
               megabytes(totals.largestFree));
    n += print(buffer + n, capacity - n, "Total Free Block Count:     %d\n",
               static_cast<int>(totals.freeBlocks));

    n += generateModuleReport(buffer + n, capacity - n,
                              static_cast<unsigned long>(::getpid()));
    n += formatRegisters(buffer + n, capacity - n, *pointers->ContextRecord);
    // The engine is set up afresh for each body, so that it knows the
    // modules loaded now.
    HANDLE process = GetCurrentProcess();
    bool   ready   = false;
    if (g_symbols.loaded) {
        g_symbols.cleanup(process);
        ready = g_symbols.initialize(process, nullptr, FALSE);
        if (!ready) {
            g_symbols.cleanup(process);
        }
    }
    if (!ready) {
        n += print(buffer + n, capacity - n,
                   "Unable to initialize symbol engine\n");
        return n;
    }
    loadModuleSymbols();
    n += print(buffer + n, capacity - n, "%s", k_STACK_HEADING);
    n += formatBackTrace(buffer + n, capacity - n, *pointers->ContextRecord);
    n += formatRawStack(buffer + n, capacity - n, *pointers->ContextRecord,
                        static_cast<unsigned long>(::getpid()));
    n += formatThreadStates(buffer + n, capacity - n);
    g_symbols.cleanup(process);
    return n;
}

bool CrashUtil::loadToolhelp()
{
    if (g_toolhelp.loaded) {
        return true;
    }
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    if (!kernel) {
        return false;
    }
    Toolhelp &t = g_toolhelp;
    t.loaded = lookUp(&t.createSnapshot, kernel, "CreateToolhelp32Snapshot") &
               lookUp(&t.module32First, kernel, "Module32First") &
               lookUp(&t.module32Next, kernel, "Module32Next") &
               lookUp(&t.openThread, kernel, "OpenThread") &
               lookUp(&t.thread32First, kernel, "Thread32First") &
               lookUp(&t.thread32Next, kernel, "Thread32Next") &
               lookUp(&t.process32First, kernel, "Process32First") &
               lookUp(&t.process32Next, kernel, "Process32Next");
    return t.loaded;
}

bool CrashUtil::loadSymbolEngine()
{
    SymbolEngine &e = g_symbols;
    if (e.loaded) {
        return true;
    }
    // Both stay loaded for the life of the process.
    HMODULE imagehlp = LoadLibraryA("imagehlp.dll");
    HMODULE dbghelp  = LoadLibraryA("dbghelp.dll");
    if (!imagehlp || !dbghelp) {
        return false;
    }
    e.loaded = lookUp(&e.initialize, imagehlp, "SymInitialize") &
               lookUp(&e.cleanup, imagehlp, "SymCleanup") &
               lookUp(&e.stackWalk, imagehlp, "StackWalk") &
               lookUp(&e.functionTableAccess, imagehlp,
                      "SymFunctionTableAccess") &
               lookUp(&e.getModuleBase, imagehlp, "SymGetModuleBase") &
               lookUp(&e.getSymFromAddr, imagehlp, "SymGetSymFromAddr") &
               lookUp(&e.loadModule, imagehlp, "SymLoadModule") &
               lookUp(&e.fileIndexInfo, dbghelp, "SymSrvGetFileIndexInfo");
    return e.loaded;
}

void CrashUtil::loadModuleSymbols()
{
    if (!g_symbols.loaded || !loadToolhelp()) {
        return;
    }
    const Toolhelp &t        = g_toolhelp;
    const DWORD     self     = static_cast<DWORD>(::getpid());
    HANDLE          snapshot = t.createSnapshot(TH32CS_SNAPMODULE, self);
    if (snapshot == INVALID_HANDLE_VALUE) {
        snapshot = t.createSnapshot(TH32CS_SNAPMODULE, 0);
    }
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    MODULEENTRY32 entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    for (BOOL more = t.module32First(snapshot, &entry); more;
         more      = t.module32Next(snapshot, &entry)) {
        const int fd = ::open(entry.szExePath, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        g_symbols.loadModule(GetCurrentProcess(),
                             reinterpret_cast<HANDLE>(
                                             static_cast<std::intptr_t>(fd)),
                             entry.szExePath, nullptr, 0, 0);
        ::close(fd);
    }
    CloseHandle(snapshot);
}

int CrashUtil::formatBackTrace(char *buffer, int capacity,
                               const CONTEXT &context)
{
    const int count = walkStack(context, g_walked);
    return formatWalked(buffer, capacity, g_walked, count);
}

int CrashUtil::formatThreadStates(char *buffer, int capacity)
{
    if (!loadToolhelp()) {
        return 0;
    }
    const Toolhelp &t        = g_toolhelp;
    HANDLE          snapshot = t.createSnapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return print(buffer, capacity,
                     "*** kvoCreateToolhelp32Snapshot for threads failed, "
                     "err=%d ***\n",
                     static_cast<int>(GetLastError()));
    }
    THREADENTRY32 entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    int n = 0;
    if (t.thread32First(snapshot, &entry)) {
        const DWORD process = static_cast<DWORD>(::getpid());
        const DWORD self    = static_cast<DWORD>(::gettid());
        int         number  = 0;
        do {
            if (entry.th32OwnerProcessID != process) {
                continue;
            }
            // Holding the thread still is how its registers are read here.
            HANDLE thread = t.openThread(THREAD_GET_CONTEXT |
                                             THREAD_SUSPEND_RESUME,
                                         FALSE, entry.th32ThreadID);
            if (!thread) {
                continue;
            }
            n += print(buffer + n, capacity - n,
                       "\nState Dump for thread#%d ( Id:0x%X )\n", number++,
                       static_cast<unsigned>(entry.th32ThreadID));
            n += formatThreadState(buffer + n, capacity - n, thread,
                                   entry.th32ThreadID == self);
            CloseHandle(thread);
        } while (t.thread32Next(snapshot, &entry));
        n += print(buffer + n, capacity - n, "\n");
    }
    CloseHandle(snapshot);
    return n;
}

int CrashUtil::generateModuleReport(char         *buffer,
                                    int           capacity,
                                    unsigned long processId)
{
    return generateModuleReport(buffer, capacity, processId, false);
}

int CrashUtil::generateModuleReport(char         *buffer,
                                    int           capacity,
                                    unsigned long processId,
                                    bool          failureLineEnds)
{
    int n = 0;
    if (!loadToolhelp()) {
        return n;  // nothing may be called that was not found
    }
    const Toolhelp &t        = g_toolhelp;
    HANDLE          snapshot = t.createSnapshot(TH32CS_SNAPMODULE,
                                                static_cast<DWORD>(processId));
    if (snapshot == INVALID_HANDLE_VALUE &&
        processId == static_cast<unsigned long>(::getpid())) {
        snapshot = t.createSnapshot(TH32CS_SNAPMODULE, 0);
    }
    if (snapshot == INVALID_HANDLE_VALUE) {
        return print(buffer, capacity,
                     "*** kvoCreateToolhelp32Snapshot(pid=%d) failed, "
                     "err=%d ***\n",
                     static_cast<int>(processId),
                     static_cast<int>(GetLastError()));
    }
    MODULEENTRY32 entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    if (!t.module32First(snapshot, &entry)) {
        n += print(buffer + n, capacity - n,
                   failureLineEnds
                       ? "generateModuleReport: Module32First() failed, err=%d\n"
                       : "generateModuleReport: Module32First() failed, err=%d",
                   static_cast<int>(GetLastError()));
    }
    else {
        n += print(buffer + n, capacity - n,
                   "\n%-12.12s %-31.31s %-8.8s %-8.8s %-40.40s %-10.10s "
                   "%-10.10s\n",
                   "Module", "Version", "Base", "    Size", "   PdbGuid",
                   "    PdbAge", " Full Path");
        do {
            char version[vibu::FileInfoUtil::k_VERSION_SIZE];
            if (vibu::FileInfoUtil::fileVersion(version, entry.szExePath) !=
                0) {
                print(version, sizeof version, "%s", "Failed");
            }
            SYMSRV_INDEX_INFO index;
            std::memset(&index, 0, sizeof index);
            index.sizeofstruct = sizeof index;
            if (g_symbols.loaded &&
                g_symbols.fileIndexInfo(entry.szExePath, &index, 0)) {
                const GUID &g = index.guid;
                char        guid[40];
                print(guid, sizeof guid,
                      "{%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      static_cast<unsigned>(g.Data1), g.Data2, g.Data3,
                      g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                      g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
                n += print(buffer + n, capacity - n,
                           "%-13s %-31s %p %8u %s %8d  %s\n", entry.szModule,
                           version, static_cast<void *>(entry.modBaseAddr),
                           static_cast<unsigned>(entry.modBaseSize), guid,
                           static_cast<int>(index.age), entry.szExePath);
            }
            else {
                n += print(buffer + n, capacity - n,
                           "%-13s %-31s %p %8u  %s\n", entry.szModule,
                           version, static_cast<void *>(entry.modBaseAddr),
                           static_cast<unsigned>(entry.modBaseSize),
                           entry.szExePath);
            }
        } while (t.module32Next(snapshot, &entry));
    }
    n += print(buffer + n, capacity - n, "\n");
    CloseHandle(snapshot);
    return n;
}

int CrashUtil::formatRegisters(char *buffer, int capacity,
                               const CONTEXT &context)
{
    const DWORD flags = context.EFlags;
    struct Word {
        int         bit;
        const char *set;
        const char *clear;
    };
    static const Word k_WORDS[] = {
        {20, "vip", "   "}, {19, "vif", "   "}, {11, "ov", "nv"},
        {10, "dn", "up"},   {9, "ei", "di"},    {7, "ng", "pl"},
        {6, "zr", "nz"},    {4, "ac", "na"},    {2, "pe", "po"},
        {0, "cy", "nc"},
    };
    const char *w[10];
    for (int i = 0; i < 10; ++i) {
        w[i] = (flags >> k_WORDS[i].bit) & 1 ? k_WORDS[i].set
                                              : k_WORDS[i].clear;
    }
    typedef unsigned long U;
    int n = 0;
    n += print(buffer + n, capacity - n,
               "rax=%016lx rbx=%016lx rcx=%016lx rdx=%016lx rsi=%016lx "
               "rdi=%016lx r8=%016lx r9=%016lx r10=%016lx r11=%016lx "
               "r12=%016lx r13=%016lx r14=%016lx r15=%016lx\n",
               U(context.Rax), U(context.Rbx), U(context.Rcx), U(context.Rdx),
               U(context.Rsi), U(context.Rdi), U(context.R8), U(context.R9),
               U(context.R10), U(context.R11), U(context.R12), U(context.R13),
               U(context.R14), U(context.R15));
    n += print(buffer + n, capacity - n,
               "rip=%016lx rsp=%016lx rbp=%016lx iopl=%1lx %s %s %s %s %s %s "
               "%s %s %s %s\n",
               U(context.Rip), U(context.Rsp), U(context.Rbp),
               U((flags >> 12) & 3), w[0], w[1], w[2], w[3], w[4], w[5], w[6],
               w[7], w[8], w[9]);
    n += print(buffer + n, capacity - n,
               "cs=%04lx  ss=%04lx  ds=%04lx  es=%04lx  fs=%04lx  gs=%04lx    "
               "         efl=%08lx\n",
               U(context.SegCs), U(context.SegSs), U(context.SegDs),
               U(context.SegEs), U(context.SegFs), U(context.SegGs), U(flags));
    return n;
}

int CrashUtil::formatFrames(char        *buffer,
                            int          capacity,
                            const Frame *frames,
                            int          count)
{
    int            n       = 0;
    int            written = 0;
    int            repeats = 0;
    std::uintptr_t previous = 0;
    for (int i = 0; i < count && written < k_MAX_FRAMES; ++i) {
        const Frame &frame = frames[i];
        if (i > 0 && frame.programCounter != 0 &&
            frame.programCounter == previous) {
            ++repeats;
            continue;
        }
        if (repeats != 0) {
            n += print(buffer + n, capacity - n, "(%d)\n", repeats);
            repeats = 0;
        }
        else if (written > 0) {
            n += print(buffer + n, capacity - n, "\n");
        }
        n += frameLine(buffer + n, capacity - n, frame.programCounter,
                       frame.displacement, frame.parameters, frame.name);
        previous = frame.programCounter;
        ++written;
    }
    n += print(buffer + n, capacity - n, "\n");
    return n;
}

int CrashUtil::formatRawStack(char          *buffer,
                              int            capacity,
                              const CONTEXT &context,
                              unsigned long  processId)
{
    unsigned char bytes[1024];
    struct iovec  local  = {bytes, sizeof bytes};
    struct iovec  remote = {reinterpret_cast<void *>(context.Rsp),
                            sizeof bytes};
    if (::process_vm_readv(static_cast<pid_t>(processId), &local, 1, &remote,
                           1, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return print(buffer, capacity, "\nFailed to read stack: %d\n",
                     static_cast<int>(winbase::errorFromErrno(errno)));
    }
    int n = print(buffer, capacity, "\n*----> Raw Stack Dump <----*\n");
    for (int line = 0; line < 20; ++line) {
        const unsigned char *b = bytes + line * 16;
        char                 shown[16];
        for (int i = 0; i < 16; ++i) {
            shown[i] = std::isprint(b[i]) ? static_cast<char>(b[i]) : '.';
        }
        n += print(buffer + n, capacity - n,
                   "%016lx  %02x %02x %02x %02x %02x %02x %02x %02x - %02x %02x "
                   "%02x %02x %02x %02x %02x %02x  %.16s\n",
                   static_cast<unsigned long>(context.Rsp + line * 16), b[0],
                   b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10],
                   b[11], b[12], b[13], b[14], b[15], shown);
    }
    return n;
}

}  // namespace vibc
