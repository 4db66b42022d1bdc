#ifndef INCLUDED_VUSAPP_DEBUGUTIL
#define INCLUDED_VUSAPP_DEBUGUTIL

// The process-wide handlers of conditions that end the process abnormally:
// a failed assertion of the base library, a pure virtual call, abort()
// and an invalid argument given to a C library function.  Each writes one
// FATAL record to "VUSAPP.DEBUGUTIL" and (all but the invalid-argument
// handler) the script thread's JavaScript stack, so that the log of a
// dying process names the script that ran:
//
//   handler               FATAL record                                     afterwards
//   onAssertionFailure    "ASSERTION FAILED: <expr> (<file>:<line>)"       returns
//   onPureCall            "PURECALL CRASH"                                 returns (abort follows)
//   onAbortSignal         "abort() called"                                 crashes
//   onInvalidParameter    "Invalid argument passed to C runtime function!" crashes
//
// "Crashes" is a write to address zero, which the unhandled-exception
// filter reports.  Each handler has one process-wide re-entrancy flag (not
// per thread): a handler entered while it runs, on any thread, skips its
// record and stack, so a failure inside logging cannot recurse.  Only the
// recorded main thread prints a script stack, and only when there are
// frames.
//
// On this platform: abort() is caught as SIGABRT; a pure virtual call
// reaches `__cxa_pure_virtual`, defined here to call `onPureCall` (once the
// handlers are installed) and then abort(); the C library has no
// invalid-parameter hook, so `onInvalidParameter` is not installed.
//
// Thread safety: `installHandlers` once, on the main thread, early; the
// handlers from any thread.
//
//   int main() { vusapp::DebugUtil::installHandlers(); ... }

namespace vusapp {

struct DebugUtil {
    // Records the calling thread as the main thread and installs the
    // abort-signal, assertion-failure and pure-call handlers.
    static void installHandlers();

    // On the main thread, with a script running: ERROR "*** V8 JAVASCRIPT
    // STACK ***\n", one line per frame and a closing line of asterisks.
    static void printScriptStack();

    static void onAssertionFailure(const char *expression, const char *fileName, int line);
    static void onPureCall();
    static void onAbortSignal(int signal);
    static void onInvalidParameter();

    // Whether `installHandlers` ran (the pure-call hook then reports).
    static bool isInstalled();
};

}  // namespace vusapp

#endif
