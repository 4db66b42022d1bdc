#ifndef INCLUDED_MEFU_SCOPEHOOK
#define INCLUDED_MEFU_SCOPEHOOK

// A process-wide hook that every script-called data-layer method calls
// when it starts and ends, and around each call it makes back into script,
// so that the application shell can follow those scopes without the data
// layer knowing who listens.  Without an installed function the calls do
// nothing.
//
// The call pattern of a data-layer method (kind 0):
//   mefu::ScopeHookGuard guard(0);            // enter: (0, true, false)
//   mefu::ScopeHook::invoke(0, false, true);  // before calling script
//   ... the script call ...
//   mefu::ScopeHook::invoke(0, true, true);   // after it returned
//   // leaving, normally or by an exception: (0, false, false)
//
// Requires: the hook function and the installed flag are set once, before
// any script runs (the terminal application's construction); `invoke` runs
// on the script thread.  Nothing clears the installed flag.
//
//   mefu::ScopeHook::defaultHook() = trackScopes;   // at start-up
//   mefu::ScopeHook::setInstalled();

#include <atomic>
#include <functional>

namespace mefu {

struct ScopeHook {
    // (kind, enter, nested)
    typedef std::function<void(int, bool, bool)> Function;

    // The process-wide hook function, made on first use holding a function
    // that does nothing.
    static Function &defaultHook();

    // Marks the hook function installed: `invoke` calls it from now on.
    static void setInstalled();

    // Whether the hook function was installed.
    static bool isInstalled() { return s_installed.load(std::memory_order_acquire); }

    // Returns at once when no function is installed; otherwise calls the
    // hook function with the arguments (an empty one throws
    // `std::bad_function_call`).  Inline, since every script call of a
    // data-layer method comes here twice, mostly with nothing installed.
    static void invoke(int kind, bool enter, bool nested)
    {
        if (isInstalled()) {
            invokeInstalled(kind, enter, nested);
        }
    }

  private:
    // Calls the installed hook function.
    static void invokeInstalled(int kind, bool enter, bool nested);

    static inline std::atomic<bool> s_installed{false};
};

// A scope of one data-layer method: the enter call (kind, true, false) at
// construction and the matching exit call (kind, false, false) at
// destruction, also when the scope is left by an exception.
class ScopeHookGuard {
  public:
    explicit ScopeHookGuard(int kind);

    ScopeHookGuard(const ScopeHookGuard &)            = delete;
    ScopeHookGuard &operator=(const ScopeHookGuard &) = delete;

    // The exit call; an exception of the hook function is not let out of
    // the destructor while another one unwinds.
    ~ScopeHookGuard() noexcept(false);

  private:
    int d_kind;
};

}  // namespace mefu

#endif
