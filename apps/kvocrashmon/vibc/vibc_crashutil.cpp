/*
 * Prepares a process for its own crash and, when one happens, writes an error log followed by a
 * minidump. initialize settles the directory and file paths, moves earlier files aside, and sets
 * up the report buffer, an address reserve and a waiting crash thread; until it has run, the paths
 * are empty and no report can be opened. On a crash the exception is recorded first, and
 * runCrashThread then wakes the thread and waits for it to finish. The steps share the file-level
 * globals, with two semaphores carrying the wake-up and the completion.
 */
#include <kvocrashmon/vibc/vibc_crashutil.h>

#include <kvocrashmon/kems/kems_filesystemutil.h>
#include <kvocrashmon/kofl/kofl_log.h>
#include <kvocrashmon/kyrs/kyrs_assert.h>
#include <kvocrashmon/vibc/vibc_errorlogreport.h>

#include <vibc_crashservices.h>
#include <vibu_fileinfoutil.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>
#include <winbase_process.h>
#include <winbase_system.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvocrashmon {
namespace vibc {

namespace {

KOFL_LOG_SET_CATEGORY("VIBC_CRASHUTIL");

typedef ::vibc::CrashServices CrashServices;

constexpr int k_PATH = CrashUtil::k_MAX_PATH;

struct CallbackList {
    CrashServices::Callback entries[CrashUtil::k_MAX_CALLBACKS];
    int                     count;
};

// Process-wide state in plain storage, so that the crash path allocates
// nothing.
char g_directory[k_PATH];
// An empty path means the name did not fit; opening it fails, so that file is not written.
char g_errorLogName[k_PATH];
char g_errorLogPath[k_PATH];
char g_dumpName[k_PATH];
char g_dumpPath[k_PATH];

char               *g_reportBuffer = nullptr;
// Address space held back by initialize and given up by releaseReserve; null when there is none to
// give.
std::atomic<void *> g_reserve{nullptr};
// g_wakeUp goes from runCrashThread to the crash thread, g_done the other way once the files are
// written.
sem_t               g_wakeUp;
sem_t               g_done;
bool                g_semaphores  = false;
bool                g_crashThread = false;
pthread_t           g_crashThreadId;

// Null means that no crash is recorded; the crash thread goes back to waiting while it is.
std::atomic<EXCEPTION_POINTERS *> g_recordedPointers{nullptr};
DWORD                             g_recordedThread = 0;

// Static storage starts zeroed, so count is 0 and callbacks can be added without any set-up.
CallbackList g_versionCallbacks;
CallbackList g_extraDataCallbacks;  // none registered by the monitor

void copyText(char *target, const char *source)
{
    // snprintf returns the length the whole text needs, so a result of k_PATH or more means it was
    // cut. The longest text that fits has k_PATH - 1 characters.
    const int n = std::snprintf(target, k_PATH, "%s", source);
    if (n < 0 || n >= k_PATH) {
        target[0] = '\0';  // a cut path would name another file
    }
}

// A move that never replaces: 0 or the system error.
DWORD moveWithoutReplacing(const char *source, const char *destination)
{
    // The kernel tests for an existing destination and renames in one step, so no other process
    // can create the file in between.
    if (0 == ::renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE)) {
        return 0;
    }
    return winbase::errorFromErrno(errno);
}

bool isUsableDirectory(const std::string &directory)
{
    struct stat status;
    return !directory.empty() && 0 == ::stat(directory.c_str(), &status) && S_ISDIR(status.st_mode) &&
           0 == ::access(directory.c_str(), W_OK);
}

// At least one character must precede the digits: "crash07" and "a12" qualify, "12" does not.
bool endsInTwoDigits(const char *name)
{
    const std::size_t length = std::strlen(name);
    return length >= 3 && '0' <= name[length - 1] && name[length - 1] <= '9' && '0' <= name[length - 2] &&
           name[length - 2] <= '9';
}

// The file's name and path from a base name and an extension.
void makeCrashFileName(char *name, char *path, const char *baseName, const char *extension)
{
    // A name that already carries a number is not backed up, so the file it names is truncated
    // when the report is written.
    if (!endsInTwoDigits(baseName)) {
        CrashUtil::backupExistingFile(baseName, extension);
    }
    char joinedName[k_PATH + 8];
    std::snprintf(joinedName, sizeof joinedName, "%s%s", baseName, extension);
    copyText(name, joinedName);
    std::string joined = g_directory;
    if (0 != kems::PathUtil::joinIfRelative(&joined, name)) {
        joined = name;  // a rooted name stands alone
    }
    copyText(path, joined.c_str());
}

// The signals whose handling writes the crash files: a thread that starts
// with them blocked takes one sent meanwhile only once it unblocks them.
sigset_t crashSignals()
{
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        ::sigaddset(&signals, signal);
    }
    return signals;
}

void *crashThreadProcedure(void *)
{
    // Started with the crash signals blocked, so that one sent while the
    // thread was still being set up (its allocator locks possibly held)
    // is handled here instead, where the handling may allocate.
    const sigset_t signals = crashSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    for (;;) {
        // A signal handler that interrupts the wait is no wake-up, so the wait starts again.
        if (0 != ::sem_wait(&g_wakeUp)) {
            if (EINTR == errno) {
                continue;
            }
            return nullptr;
        }
        // A wake-up with nothing recorded is used up here, which is why the exception has to be
        // recorded before runCrashThread posts.
        if (!g_recordedPointers.load()) {
            continue;
        }
        ::setpriority(PRIO_PROCESS, 0, 5);  // below normal
        CrashUtil::writeRecordedCrash();
        ::sem_post(&g_done);
        // The thread serves one crash and ends.
        return nullptr;
    }
}

void ensureReportBuffer()
{
    // Allocates on the first call only. initialize makes that call early, so writeCrashReport
    // normally finds the buffer ready when the heap may be damaged.
    if (!g_reportBuffer) {
        g_reportBuffer = static_cast<char *>(std::malloc(CrashUtil::k_REPORT_BUFFER_SIZE));
        if (!g_reportBuffer) {
            KVOCRASHMON_ASSERT_INVOKE("pErrLogBuffer");
        }
    }
}

}  // namespace

void CrashUtil::initialize(const char *errorLogBaseName, const char *dumpBaseName)
{
    std::string preferred;
    kems::FilesystemUtil::getWorkingDirectory(&preferred);  // result not consulted
    // If the lookup left the string empty, this test refuses it and the temporary directory is
    // used.
    if (isUsableDirectory(preferred)) {
        copyText(g_directory, preferred.c_str());
    }
    else {
        std::string temporary;
        if (0 != ::vibu::FileInfoUtil::tempPath(&temporary)) {
            temporary = "/tmp/";
        }
        copyText(g_directory, (temporary + "Halvorn/log").c_str());
    }
    // The directory has to be settled by now, because both the backup and the joined path are
    // built from it.
    makeCrashFileName(g_errorLogName, g_errorLogPath, errorLogBaseName, ".log");
    makeCrashFileName(g_dumpName, g_dumpPath, dumpBaseName, ".dmp");

    // SetErrorMode hands back the old mode only while setting a new one, hence two calls: the
    // first learns the mode, the second adds the flags to it.
    const UINT previous = SetErrorMode(SEM_NOGPFAULTERRORBOX);
    SetErrorMode(previous | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // The abort behaviour's message flag has no caller here.  Reading the
    // time zone now keeps the crash path from reading files for it.
    ::tzset();

    ensureReportBuffer();
    if (!g_reserve.load()) {
        // PROT_NONE with MAP_NORESERVE takes up addresses without committing memory.
        void *reserve = ::mmap(nullptr, k_ADDRESS_RESERVE_SIZE, PROT_NONE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        g_reserve.store(MAP_FAILED == reserve ? nullptr : reserve);
    }
    // A repeated call renews the paths but keeps the one thread and its semaphores.
    if (g_crashThread) {
        return;
    }
    if (0 != ::sem_init(&g_wakeUp, 0, 0)) {
        return;
    }
    if (0 != ::sem_init(&g_done, 0, 0)) {
        ::sem_destroy(&g_wakeUp);
        return;
    }
    g_semaphores = true;
    // The thread inherits the mask: blocked until it unblocks them itself.
    const sigset_t signals = crashSignals();
    sigset_t       callerMask;
    ::pthread_sigmask(SIG_BLOCK, &signals, &callerMask);
    pthread_t thread;
    const int created = ::pthread_create(&thread, nullptr, &crashThreadProcedure, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    // The caller's mask is restored before this test, so it is right on both outcomes. After a
    // failure g_crashThread is still false, and a later initialize may try again.
    if (0 != created) {
        ::sem_destroy(&g_wakeUp);
        ::sem_destroy(&g_done);
        g_semaphores = false;
        return;
    }
    ::pthread_detach(thread);
    // The id is stored before the flag, since isCrashThread reads the id only when the flag is
    // set.
    g_crashThreadId = thread;
    g_crashThread   = true;
}

void CrashUtil::addVersionCallback(TextCallback callback, void *userData)
{
    // Beyond k_MAX_CALLBACKS a callback is dropped, and the caller is not told.
    if (g_versionCallbacks.count < k_MAX_CALLBACKS) {
        g_versionCallbacks.entries[g_versionCallbacks.count++] = {callback, userData};
    }
}

void CrashUtil::writeCrashReport(EXCEPTION_POINTERS *pointers, DWORD threadId)
{
    const int fd = ::open(g_errorLogPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;  // neither the error log nor the minidump
    }
    ensureReportBuffer();
    HANDLE self = GetCurrentProcess();
    // One buffer serves every section, so each text is written to the file before the next one is
    // formatted over it. The order of the calls is the order in the log.
    int    n    = ErrorLogReport::writeErrorLogPreamble(g_reportBuffer, k_REPORT_BUFFER_SIZE, self, pointers);
    CrashServices::writeAll(fd, g_reportBuffer, static_cast<std::size_t>(n));
    CrashServices::runCallbacks(fd, g_versionCallbacks.entries, g_versionCallbacks.count, "version",
                                g_reportBuffer);
    n = ErrorLogReport::writeErrorLogDetails(g_reportBuffer, k_REPORT_BUFFER_SIZE, self, pointers);
    CrashServices::writeAll(fd, g_reportBuffer, static_cast<std::size_t>(n));
    CrashServices::runCallbacks(fd, g_extraDataCallbacks.entries, g_extraDataCallbacks.count, "extra data",
                                g_reportBuffer);
    ::fsync(fd);
    ::close(fd);
    // The dump comes last, when the log is already flushed and closed, so trouble while dumping
    // cannot cost the log.
    writeMiniDump(pointers, threadId);
}

void CrashUtil::writeMiniDump(EXCEPTION_POINTERS *pointers, DWORD threadId)
{
    MiniDumpWriteDumpFn writer = nullptr;
    // Asked before the file is opened, so that a missing writer leaves no empty dump behind.
    if (!CrashServices::loadMiniDumpWriter(&writer)) {
        return;
    }
    const int fd = ::open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // FALSE says that the pointers are addresses in the process doing the writing, not in another
    // client.
    const MINIDUMP_EXCEPTION_INFORMATION information = {threadId, pointers, FALSE};
    // The descriptor travels as a handle value. Without exception pointers the dump is still
    // written, only without exception information.
    writer(GetCurrentProcess(), GetCurrentProcessId(), reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)),
           MiniDumpNormal, pointers ? &information : nullptr, nullptr, nullptr);
    ::close(fd);
}

bool CrashUtil::MoveFileViaTempFile(const char *source, const char *destination)
{
    DWORD error = moveWithoutReplacing(source, destination);
    if (0 == error) {
        return true;
    }
    if (ERROR_FILE_NOT_FOUND == error) {
        KOFL_LOGF_ERROR("MoveFileViaTempFile[SourceFileNotFound]: src:%s, dst:%s", source, destination);
        return false;
    }
    if (ERROR_ALREADY_EXISTS != error) {
        KOFL_LOGF_ERROR("MoveFileViaTempFile[Error=0x%x]: src:%s, dst:%s", static_cast<unsigned>(error), source,
                        destination);
        return false;
    }
    // The extra bytes leave room for ".tmp" after a full-length path.
    char temporary[k_PATH + 8];
    std::snprintf(temporary, sizeof temporary, "%s.tmp", destination);
    ::unlink(temporary);
    // The old destination is moved aside because the move never replaces. A leftover temporary
    // file would block this step, so it was removed just before.
    error = moveWithoutReplacing(destination, temporary);
    if (0 != error) {
        KOFL_LOGF_ERROR("MoveFileViaTempFile[TmpError=0x%x]: src:%s, dst:%s, tmp:%s", static_cast<unsigned>(error),
                        source, destination, temporary);
        return false;
    }
    ::unlink(temporary);
    // The old destination is deleted by now; if this move fails, the source stays under its own
    // name.
    error = moveWithoutReplacing(source, destination);
    if (0 != error) {
        KOFL_LOGF_ERROR("MoveFileViaTempFile[Error2=0x%x]: src:%s, dst:%s", static_cast<unsigned>(error), source,
                        destination);
        return false;
    }
    return true;
}

bool CrashUtil::backupExistingFile(const char *baseName, const char *extension)
{
    char prefix[k_PATH + 8];
    std::snprintf(prefix, sizeof prefix, "%s/%s", g_directory, baseName);
    char file[k_PATH + 16];
    std::snprintf(file, sizeof file, "%s%s", prefix, extension);
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true;  // nothing to keep
    }
    ::close(fd);
    // Numbers get two digits: 3 turns "crash" and ".log" into "crash03.log".
    auto copyName = [&](char (&target)[k_PATH + 16], int number) {
        std::snprintf(target, sizeof target, "%s%02d%s", prefix, number, extension);
    };
    char copy[k_PATH + 16];
    // The first free number wins. With 01 and 02 taken, the file becomes 03 and nothing else
    // moves.
    for (int number = 1; number <= 9; ++number) {
        copyName(copy, number);
        const DWORD error = moveWithoutReplacing(file, copy);
        if (0 == error) {
            return true;
        }
        if (ERROR_FILE_NOT_FOUND == error) {
            KOFL_LOGF_ERROR("MoveFileFailed(SourceFileNotFound): src:%s->dst:%s", file, copy);
            return false;
        }
        // An occupied number is the expected case and goes unlogged. Other errors are logged, and
        // the next number is still tried.
        if (ERROR_ALREADY_EXISTS != error) {
            KOFL_LOGF_ERROR("MoveFileFailed[0x%x]: src:%s->dst:%s", static_cast<unsigned>(error), file, copy);
        }
    }
    char from[k_PATH + 16];
    // With no number free, the copies shift up from the top, so that each move finds its target
    // already vacated: 08 replaces 09, whose content is lost, then 07 becomes 08, down to 01
    // becoming 02. The current file then takes 01.
    for (int number = 8; number >= 1; --number) {
        copyName(from, number);
        copyName(copy, number + 1);
        if (!MoveFileViaTempFile(from, copy)) {
            return false;
        }
    }
    copyName(copy, 1);
    // The final move's own result: a failed move is no kept copy.
    return MoveFileViaTempFile(file, copy);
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

bool CrashUtil::releaseReserve()
{
    // The exchange lets one caller take the address, so the range is unmapped once even if two
    // threads arrive together; the other gets false.
    void *reserve = g_reserve.exchange(nullptr);
    if (!reserve) {
        return false;
    }
    ::munmap(reserve, k_ADDRESS_RESERVE_SIZE);
    return true;
}

bool CrashUtil::hasRecordedException()
{
    return nullptr != g_recordedPointers.load();
}

bool CrashUtil::recordException(EXCEPTION_POINTERS *pointers, DWORD threadId)
{
    g_recordedThread               = threadId;
    EXCEPTION_POINTERS *none       = nullptr;
    return g_recordedPointers.compare_exchange_strong(none, pointers);
}

bool CrashUtil::hasCrashThread()
{
    return g_crashThread && g_semaphores;
}

bool CrashUtil::isCrashThread()
{
    // The flag is tested first because the id has no meaning until a thread was created.
    return g_crashThread && ::pthread_equal(g_crashThreadId, ::pthread_self());
}

bool CrashUtil::runCrashThread(int milliseconds)
{
    ::sem_post(&g_wakeUp);
    struct timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    // The deadline is absolute, so waiting again after an interruption does not lengthen the
    // total. For 2500 ms at a clock of 10 s and 700000000 ns, the sum is 12 s and 1200000000 ns,
    // which the carry turns into 13 s and 200000000 ns.
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (0 == ::sem_clockwait(&g_done, CLOCK_MONOTONIC, &deadline)) {
            return true;
        }
        // Anything but an interruption ends the wait, the timeout included. False therefore does
        // not mean that the thread has stopped writing.
        if (EINTR != errno) {
            return false;
        }
    }
}

void CrashUtil::writeRecordedCrash()
{
    // The recorded thread id is passed on because the crash thread's own id would name the wrong
    // thread in the dump.
    writeCrashReport(g_recordedPointers.load(), g_recordedThread);
}

}  // namespace vibc
}  // namespace kvocrashmon
