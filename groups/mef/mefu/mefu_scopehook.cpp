/*
 * Keeps the process-wide hook function in one heap object that is created on first use, and passes
 * scope changes to it. The guard makes the enter call when it is built and the exit call when it
 * is destroyed, both through `ScopeHook::invoke`.
 */
#include <mefu_scopehook.h>

#include <atomic>
#include <exception>

namespace mefu {

ScopeHook::Function &ScopeHook::defaultHook()
{
    // Kept until the process ends: the hook may run during static
    // destruction.
    static Function *hook = new Function([](int, bool, bool) {});
    return *hook;
}

void ScopeHook::setInstalled()
{
    defaultHook();
    // The release store pairs with the acquire load in `isInstalled`: a thread that sees true also
    // sees the function assigned before this call.
    s_installed.store(true, std::memory_order_release);
}

void ScopeHook::invokeInstalled(int kind, bool enter, bool nested)
{
    defaultHook()(kind, enter, nested);
}

ScopeHookGuard::ScopeHookGuard(int kind)
: d_kind(kind)
{
    ScopeHook::invoke(kind, true, false);
}

ScopeHookGuard::~ScopeHookGuard() noexcept(false)
{
    // An exception leaving a destructor during unwinding would terminate the process, so here the
    // hook is still called but what it throws is dropped.
    if (std::uncaught_exceptions() > 0) {
        try {
            ScopeHook::invoke(d_kind, false, false);
        }
        catch (...) {
        }
        return;
    }
    ScopeHook::invoke(d_kind, false, false);
}

}  // namespace mefu
