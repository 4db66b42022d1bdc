#ifndef INCLUDED_KVOCRASHMON_CRASHMON_CRASHLOCK
#define INCLUDED_KVOCRASHMON_CRASHMON_CRASHLOCK

// The crash monitor's process-wide crash lock and its own crash identity.
// The lock serialises the dump callback (a client's files) and the
// unhandled-exception filter (the monitor's own), so that the two never
// write at the same time.  It is recursive, like the critical section it
// stands for: a crash inside the dump callback reaches the filter on the
// same thread, which then goes on instead of waiting for itself.
//
// The identity (the crash GUID and the base names "crash-kvocrashmon-<guid>"
// of the monitor's own error log and dump) lives in fixed buffers written
// once at start-up, so that the crash path reads it without allocating.
//
// Thread safety: the lock from any thread; `setCrashGuid` on the main
// thread before the server starts, the readers afterwards.
//
//   CrashLock::Guard guard;   // held to the end of the scope
//   CrashLock::setCrashGuid(guidText);

namespace kvocrashmon {
namespace crashmon {

struct CrashLock {
    static constexpr int k_GUID_SIZE      = 64;
    static constexpr int k_BASE_NAME_SIZE = 260;

    // Creates the lock on first use; later calls do nothing.
    static void create();

    static void lock();
    static void unlock();

    // Holds the lock for its lifetime.
    class Guard {
      public:
        Guard() { lock(); }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { unlock(); }
    };

    // Stores the crash GUID text (at most 63 characters kept) and formats
    // both base names from it.
    static void setCrashGuid(const char *guid);

    static const char *crashGuid();
    static const char *errorLogBaseName();
    static const char *dumpBaseName();
};

}  // namespace crashmon
}  // namespace kvocrashmon

#endif
