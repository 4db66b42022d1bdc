#ifndef INCLUDED_KIVL_LOGGERMANAGERSCOPEDGUARD
#define INCLUDED_KIVL_LOGGERMANAGERSCOPEDGUARD

// Ties the process's logger manager to a scope: construction calls
// `kivl_LoggerManager::initSingleton`, destruction `shutDownSingleton`.
// The manager is made once per process, so a guard made after another
// guard's manager was shut down makes none (see kivl_loggermanager.h).
//
// Thread safety: as `initSingleton` and `shutDownSingleton`.
//
//   kivl_MultiplexObserver root;
//   kivl_LoggerManagerScopedGuard guard(&root, kivl_LoggerManagerConfiguration());
//   KIVL_LOG_INFO << "started";       // published to `root`

namespace kyrma { class Allocator; }

class kivl_LoggerManagerConfiguration;
class kivl_Observer;

class kivl_LoggerManagerScopedGuard {
  public:
    // Makes the manager publishing to `observer` (not owned; it must outlive
    // the guard) from `basicAllocator` (null: the global allocator).
    kivl_LoggerManagerScopedGuard(
                         kivl_Observer                         *observer,
                         const kivl_LoggerManagerConfiguration &configuration,
                         kyrma::Allocator *basicAllocator = nullptr);
    kivl_LoggerManagerScopedGuard(const kivl_LoggerManagerScopedGuard &) = delete;
    kivl_LoggerManagerScopedGuard &operator=(
                                   const kivl_LoggerManagerScopedGuard &) = delete;

    // Shuts the manager down.
    ~kivl_LoggerManagerScopedGuard();
};

#endif
