// A debugging-help library that lacks `SymGetModuleBase64`, for the tests
// of loaders that must refuse an incomplete library.  Its functions only
// fail: a loader that checks its entry points never calls them.

#include <windbghelp_dbghelp.h>

#define DBGHELP_EXPORT extern "C" __attribute__((visibility("default")))

DBGHELP_EXPORT DWORD SymSetOptions(DWORD options) { return options; }
DBGHELP_EXPORT BOOL SymInitialize(HANDLE, const CHAR *, BOOL) { return FALSE; }
DBGHELP_EXPORT BOOL SymCleanup(HANDLE) { return FALSE; }
DBGHELP_EXPORT BOOL SymFromAddr(HANDLE, DWORD64, DWORD64 *, PSYMBOL_INFO) { return FALSE; }
DBGHELP_EXPORT BOOL SymGetLineFromAddr64(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64)
{
    return FALSE;
}
DBGHELP_EXPORT BOOL StackWalk64(DWORD,
                                HANDLE,
                                HANDLE,
                                LPSTACKFRAME64,
                                PVOID,
                                PREAD_PROCESS_MEMORY_ROUTINE64,
                                PFUNCTION_TABLE_ACCESS_ROUTINE64,
                                PGET_MODULE_BASE_ROUTINE64,
                                PTRANSLATE_ADDRESS_ROUTINE64)
{
    return FALSE;
}
DBGHELP_EXPORT PVOID SymFunctionTableAccess64(HANDLE, DWORD64) { return nullptr; }
