#ifndef INCLUDED_KVOCRASHMON_VIBC_CRASHUTIL
#define INCLUDED_KVOCRASHMON_VIBC_CRASHUTIL

// The crash monitor's own crash-report facility (the clients' crashes go
// through the dump callback).  `initialize` picks the crash directory (the
// current directory, else the temporary path + "Halvorn/log" when that is
// missing or not writable; it is not created) and the names of the
// monitor's error log and minidump, keeping up to nine older copies of a
// file about to be overwritten (01..09); it makes the 1 MiB report buffer,
// a 32 MiB inaccessible address-space reserve, the wake-up and done
// semaphores and the crash thread.  The unhandled-exception filter records
// the exception, gives the reserve back and wakes the crash thread, which
// writes the error log and then the minidump (`writeCrashReport`).
//
// The crash path allocates nothing: the paths are fixed buffers, the file
// is written with open and write, the semaphores are POSIX ones (a post is
// safe in a signal handler).  Messages (the file moves only) go to the
// category "VIBC_CRASHUTIL" at ERROR, printf-style, errors as "0x%x".
//
// Thread safety: `initialize` and `addVersionCallback` on the main thread
// before any crash; the crash path runs once, under the monitor's crash
// lock.
//
//   vibc::CrashUtil::initialize("crash-kvocrashmon-<guid>", "crash-kvocrashmon-<guid>");
//   vibc::CrashUtil::addVersionCallback(&writeFields, nullptr);
//   ... the filter: vibc::CrashUtil::recordException(pointers, tid); wake, wait ...

#include <windbghelp_exception.h>
#include <winbase_types.h>

#include <cstddef>

namespace kvocrashmon {
namespace vibc {

struct CrashUtil {
    // Writes NUL-terminated text of at most `size` bytes into `buffer`.
    typedef void (*TextCallback)(char *buffer, int size, void *userData);

    static constexpr int         k_MAX_PATH             = 260;
    static constexpr int         k_REPORT_BUFFER_SIZE   = 1048576;
    static constexpr std::size_t k_ADDRESS_RESERVE_SIZE = 33554432;
    static constexpr int         k_MAX_CALLBACKS        = 32;

    // Sets everything up (see the class comment).
    static void initialize(const char *errorLogBaseName, const char *dumpBaseName);

    // Appends a version callback (at most `k_MAX_CALLBACKS`; more are
    // ignored), run in registration order while the error log is written.
    static void addVersionCallback(TextCallback callback, void *userData);

    // Writes the error log (preamble, version callbacks, details,
    // extra-data callbacks) and then the minidump; nothing when the error
    // log cannot be created.
    static void writeCrashReport(EXCEPTION_POINTERS *pointers, DWORD threadId);

    // Writes the monitor's own normal minidump, with the exception when
    // `pointers` is given; silent on failure.
    static void writeMiniDump(EXCEPTION_POINTERS *pointers, DWORD threadId);

    // Moves `source` to `destination`, replacing it by way of
    // `destination` + ".tmp" when it exists: true when `source` ended up
    // under the new name.
    static bool MoveFileViaTempFile(const char *source, const char *destination);

    // Moves the crash directory's `baseName` + `extension` to the first
    // free copy `baseName` + "01".."09" + `extension`, or, when all nine
    // exist, shifts 08 to 09 .. 01 to 02 and moves it to 01.  True when
    // there was nothing to keep or it was kept; false when a move failed.
    static bool backupExistingFile(const char *baseName, const char *extension);

    static const char *crashDirectory();
    static const char *errorLogPath();
    static const char *dumpPath();

    // ---- the unhandled-exception filter's part

    // Gives the address-space reserve back: true when it was held.
    static bool releaseReserve();

    // True once an exception has been recorded.
    static bool hasRecordedException();

    // Records the crash (the first wins: false when one was recorded).
    static bool recordException(EXCEPTION_POINTERS *pointers, DWORD threadId);

    // True when the crash thread and both semaphores exist.
    static bool hasCrashThread();

    // True on the crash thread itself (where a signal sent to the process
    // may land): it cannot wait for itself.
    static bool isCrashThread();

    // Releases the wake-up semaphore once, then waits for the done
    // semaphore at most `milliseconds`: true when it came.
    static bool runCrashThread(int milliseconds);

    // Writes the recorded crash on the calling thread.
    static void writeRecordedCrash();
};

}  // namespace vibc
}  // namespace kvocrashmon

#endif
