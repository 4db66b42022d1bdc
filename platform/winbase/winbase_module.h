#ifndef INCLUDED_WINBASE_MODULE
#define INCLUDED_WINBASE_MODULE

// The module loader over dlopen, pseudo-modules for the system libraries
// that have no file here, and resources.
//
// Names: a final ".dll" (any case) is dropped and the file is "lib" + name +
// ".so", case kept ("dbghelp.dll" -> "libdbghelp.so").  A name with a
// directory ('/') is that file; a bare name is looked for in the
// executable's directory, then by dlopen's own search, never in the current
// directory.  Libraries are opened with RTLD_NOW | RTLD_LOCAL.  Not found:
// `ERROR_MOD_NOT_FOUND`; found but not loadable: `ERROR_BAD_EXE_FORMAT`.
//
// An HMODULE is the module's load address (what dladdr reports as
// `dli_fbase`).  Counting as on the other system: each `LoadLibrary` counts,
// the last `FreeLibrary` unloads, `GetModuleHandle` never counts.
// `GetProcAddress` finds only the module's own exports; a missing name gives
// `ERROR_PROC_NOT_FOUND`, which no other failure gives.
//
// Pseudo-modules are matched by bare name without case ("KERNEL32",
// "kernel32.dll") and are never files.  Built in: "kernel32.dll" (always
// loaded; the Toolhelp functions and `OpenThread`), "shell32.dll" (always
// loaded, no exports yet) and "dwmapi.dll" (loadable, no exports yet).
// Other stand-ins add pseudo-modules and exports with
// `winbase::ModuleRegistry::addPseudoModule`; to survive static linking,
// call it (or define a `winbase::ModuleExportRegistrar`) in a source file
// that the program links for another reason.
//
// Resources: a module carries resources in one table exported under the
// name `winbase::k_RESOURCE_TABLE_SYMBOL` ("winbase_resourceTable"), of
// type `winbase_ResourceTable`; `FindResourceA` looks there.
//
// Thread safety: every function may be called from any thread.
// `GetModuleFileNameA` takes no heap memory (crash reports call it).
//
//   HMODULE dbghelp = LoadLibraryA("dbghelp.dll");
//   auto init = reinterpret_cast<SymInitializeFn>(GetProcAddress(dbghelp, "SymInitialize"));
//   FreeLibrary(dbghelp);

#include <winbase_types.h>

#include <cstddef>
#include <initializer_list>

extern "C" {

// One resource: a name (compared without case; "#12" for the integer name
// 12), an integer type (`RT_RCDATA`'s 10), and the bytes.
struct winbase_ResourceEntry {
    const char *name;
    WORD        type;
    const void *data;
    DWORD       size;
};

// The table a module exports under `winbase::k_RESOURCE_TABLE_SYMBOL`.
struct winbase_ResourceTable {
    DWORD                        count;
    const winbase_ResourceEntry *entries;
};

}  // extern "C"

// An integer resource name or type in a string argument.
inline LPCSTR MAKEINTRESOURCEA(WORD id)
{
    return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(id));
}

inline bool IS_INTRESOURCE(LPCSTR name)
{
    return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0;
}

// Pointer constants are per translation unit (internal linkage), so that a
// library including this header stays unloadable.
const LPCSTR RT_RCDATA = reinterpret_cast<LPCSTR>(ULONG_PTR(10));

HMODULE LoadLibraryA(LPCSTR lpLibFileName);
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);

// The loaded module of that name without counting a load; NULL is the
// program.  NULL with `ERROR_MOD_NOT_FOUND` when it is not loaded.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

// The export `lpProcName` of the module; NULL with `ERROR_PROC_NOT_FOUND`
// when the module has no such export, `ERROR_INVALID_HANDLE` when
// `hModule` is not a loaded module, `ERROR_INVALID_PARAMETER` for a null
// name or an ordinal.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Counts one load down; the last unloads.  FALSE with
// `ERROR_INVALID_HANDLE` for a module that `LoadLibrary` did not load.
BOOL FreeLibrary(HMODULE hModule);

// The file of the module at `hModule` (any loaded object's base, not only
// those loaded here), or of the program for NULL.  Returns the length
// without the NUL.  A short buffer receives the truncated, terminated name
// and the result is `nSize` with `ERROR_INSUFFICIENT_BUFFER`.  0 with
// `ERROR_MOD_NOT_FOUND` when no object is loaded there (pseudo-modules
// included).
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// The resource `lpName` of integer type `lpType` in the module (NULL: the
// program).  NULL with `ERROR_RESOURCE_DATA_NOT_FOUND` (1812) when the
// module has no table, `ERROR_RESOURCE_TYPE_NOT_FOUND` (1813) when it has
// no resource of that type, `ERROR_RESOURCE_NAME_NOT_FOUND` (1814) when
// none of that name; `ERROR_INVALID_HANDLE` for a module not loaded.
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);

// The resource's bytes (they live as long as the module stays loaded).
// NULL with `ERROR_INVALID_HANDLE` for a null `hResInfo`.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);

// `hResData` itself.
LPVOID LockResource(HGLOBAL hResData);

// The resource's size in bytes; 0 with `ERROR_INVALID_HANDLE` for a null
// `hResInfo`.
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

namespace winbase {

inline constexpr char k_RESOURCE_TABLE_SYMBOL[] = "winbase_resourceTable";

struct ModuleExport {
    const char *name;
    FARPROC     function;
};

struct ModuleRegistry {
    // Adds the pseudo-module `name` (bare name; a final ".dll" and case do
    // not matter) with `exports`, or adds `exports` to it when it exists
    // (an export of an existing name is replaced).  An `alwaysLoaded`
    // module is found by `GetModuleHandle` without a load; otherwise it is
    // loaded by `LoadLibrary` and unloaded by the last `FreeLibrary`.
    static void addPseudoModule(const char                         *name,
                                bool                                alwaysLoaded,
                                std::initializer_list<ModuleExport> exports);

    // Removes the pseudo-module `name`; false when there is none.  Its
    // HMODULE stays invalid afterwards.  For tests.
    static bool removePseudoModule(const char *name);
};

// Registers a pseudo-module at static initialisation.
struct ModuleExportRegistrar {
    ModuleExportRegistrar(const char                         *name,
                          bool                                alwaysLoaded,
                          std::initializer_list<ModuleExport> exports)
    {
        ModuleRegistry::addPseudoModule(name, alwaysLoaded, exports);
    }
};

// `function` as an export entry point.
template <class FUNCTION>
FARPROC exportOf(FUNCTION *function)
{
    return reinterpret_cast<FARPROC>(function);
}

}  // namespace winbase

#endif
