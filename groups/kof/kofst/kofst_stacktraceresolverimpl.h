#ifndef INCLUDED_KOFST_STACKTRACERESOLVERIMPL
#define INCLUDED_KOFST_STACKTRACERESOLVERIMPL

// Fills the frames of a captured stack from their addresses: source file
// and line, symbol name and offset (through the debugging-help library),
// and module file name (through the address-space query and the module
// loader, once per module per trace).  Resolution failures leave the
// fields at their "unknown" defaults; they are logged (ERROR, "%s: %d"
// with the message and the last error) only when the environment variable
// "KOFST_STACKTRACERESOLVERIMPL_WINDOWS_REPORT_TIMES" gives a budget,
// read once per process, which each record uses up.
//
// All scratch memory comes from a local heap-bypass allocator; the frames'
// strings from the stack's allocator.  The resolver lock is held for the
// whole trace.
//
// Thread safety: any thread.
//
//   kofst::StackTraceResolverImpl::resolve(&stack, true);

#include <winbase_types.h>

namespace kofst {

class CapturedStack;

struct StackTraceResolverImpl {
    // The module-name look-up, `GetModuleFileNameA` by default.
    typedef DWORD (*ModuleNameFunction)(HMODULE, LPSTR, DWORD);

    // Resolves every frame of `*stack`; with `demangle` the symbol name is
    // the readable form of the raw name (when the library can give it).
    // Returns 0.
    static int resolve(CapturedStack *stack, bool demangle);

    // Replaces the module-name look-up (null: the default); returns the
    // previous one.  For tests.
    static ModuleNameFunction setModuleNameFunction(ModuleNameFunction function);
};

}  // namespace kofst

#endif
