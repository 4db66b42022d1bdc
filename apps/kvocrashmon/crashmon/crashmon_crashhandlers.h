#ifndef INCLUDED_KVOCRASHMON_CRASHMON_CRASHHANDLERS
#define INCLUDED_KVOCRASHMON_CRASHMON_CRASHHANDLERS

// The crash monitor's own crash handling: every failure of the monitor (a
// failed assertion of its base library, a pure virtual call, an abort, an
// unhandled exception) becomes one FATAL record in the category
// "CRASHMON", the monitor's own error log and dump (written by the crash
// utility under the names the entry function gave it) and the end of the
// process with exit code 1.  The four handlers log and then force an
// access violation, so that every failure ends through
// `topLevelExceptionFilter`.
//
// Here the unhandled exception is a fault signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE) taken on an alternate stack by windbghelp's filter; a pure call
// reaches `purecallHandler` through the program's own
// `__cxa_pure_virtual`.  The run time's abort behaviour and its
// invalid-parameter hook have no caller on this platform: installing them
// does nothing, and `invalidParameterHandler` is only reached when called.
//
// Thread safety: the handlers run on the failing thread; the filter takes
// the crash lock, so a client dump in progress is finished first, and a
// second crash on another thread waits until the first ends the process.
//
//   CrashHandlers::installAll();

#include <windbghelp_exception.h>

namespace kvocrashmon {
namespace crashmon {

struct CrashHandlers {
    static constexpr int k_CRASH_THREAD_TIMEOUT_MS = 40000;

    // Installs, in this order: the SIGABRT handler, the abort behaviour
    // (no-op), the invalid-parameter handler (no-op), the assertion handler
    // as the base library's failure handler, the pure-call handler and the
    // unhandled-exception filter.
    static void installAll();

    [[noreturn]] static void assertionHandler(const char *expression, const char *file, int line);
    [[noreturn]] static void purecallHandler();
    static void abortHandler(int signalNumber);
    [[noreturn]] static void invalidParameterHandler(const wchar_t *expression,
                                                     const wchar_t *function,
                                                     const wchar_t *file,
                                                     unsigned       line,
                                                     unsigned long  reserved);

    // Takes the crash lock, gives the crash utility's reserve back, records
    // the first exception and has it written (by the crash thread, waited
    // for at most 40,000 ms, else here), logs "KVOCRASHMON PROCESS
    // CRASHED!" and ends the process with exit code 1.
    static LONG topLevelExceptionFilter(EXCEPTION_POINTERS *pointers);

    // The forced access violation the handlers end with.
    [[noreturn]] static void forceAccessViolation();
};

}  // namespace crashmon
}  // namespace kvocrashmon

#endif
