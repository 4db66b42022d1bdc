/*
 * Keeps one process-wide record of the library's module handle, process handle and entry points,
 * and passes calls through it. A wrapper takes the resolver lock, loads the library if no module
 * is held, then calls the stored pointer while still under the lock. Outside `load` the record is
 * either complete or empty, because a load that fails part way resets it. Public functions lock
 * again when they call each other, which works because the lock is recursive.
 */
#include <kofst_dbghelplibrary.h>

#include <kyrmt_lockguard.h>
#include <kyrmt_once.h>

#include <windbghelp_dbghelp.h>
#include <winbase_module.h>
#include <winbase_process.h>

#include <cstdlib>
#include <new>

namespace kofst {
namespace {

// The process-wide record, zero at program start.
struct Record {
    HMODULE                    module;
    SymSetOptionsFn            symSetOptions;
    SymInitializeFn            symInitialize;
    SymFromAddrFn              symFromAddr;
    SymGetLineFromAddr64Fn     symGetLineFromAddr64;
    StackWalk64Fn              stackWalk64;
    SymCleanupFn               symCleanup;
    SymFunctionTableAccess64Fn symFunctionTableAccess64;
    SymGetModuleBase64Fn       symGetModuleBase64;
    HANDLE                     process;
    UnDecorateSymbolNameFn     unDecorateSymbolName;  // optional
};

Record      g_record;
// Only the pointer is kept, so a name given to `setLibraryName` must stay valid while it is set.
const char *g_libraryName = DbghelpLibrary::k_LIBRARY_NAME;
bool   g_exitHandlerSet = false;

// Raw storage means no destructor runs for the mutex at exit, so `unloadAtExit` and late traces
// can still lock it.
alignas(kyrmt::Mutex) unsigned char g_lockStorage[sizeof(kyrmt::Mutex)];
kyrmt::Once g_lockOnce;

// A name the module lacks leaves a null pointer, which `isLoaded` then turns into a failed load,
// except for the optional undecorator.
template <class FUNCTION>
void lookUp(FUNCTION *function, const char *name)
{
    *function = reinterpret_cast<FUNCTION>(GetProcAddress(g_record.module, name));
}

void unloadAtExit()
{
    DbghelpLibrary::unload();
}

// Loads when no module is held; true when the library is usable.
bool ensureLoaded()
{
    return g_record.module ? DbghelpLibrary::isLoaded() : DbghelpLibrary::load() == 0;
}

}  // namespace

kyrmt::Mutex &DbghelpLibrary::resolverLock()
{
    kyrmt::OnceGuard guard;
    if (g_lockOnce.enter(&guard)) {
        new (g_lockStorage) kyrmt::Mutex();
    }
    return *std::launder(reinterpret_cast<kyrmt::Mutex *>(g_lockStorage));
}

int DbghelpLibrary::load()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&resolverLock());
    return load(g_libraryName);
}

const char *DbghelpLibrary::setLibraryName(const char *libraryName)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&resolverLock());
    const char *previous = g_libraryName;
    // A library already loaded stays in use; the new name counts from the next load after an
    // `unload` or `reset`.
    g_libraryName        = libraryName ? libraryName : k_LIBRARY_NAME;
    return previous;
}

int DbghelpLibrary::load(const char *libraryName)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&resolverLock());
    if (isLoaded()) {
        return 0;
    }
    g_record.module = LoadLibraryA(libraryName);
    if (!g_record.module) {
        return -1;
    }
    lookUp(&g_record.symSetOptions, "SymSetOptions");
    lookUp(&g_record.symInitialize, "SymInitialize");
    lookUp(&g_record.symFromAddr, "SymFromAddr");
    lookUp(&g_record.symGetLineFromAddr64, "SymGetLineFromAddr64");
    lookUp(&g_record.stackWalk64, "StackWalk64");
    lookUp(&g_record.symCleanup, "SymCleanup");
    lookUp(&g_record.symFunctionTableAccess64, "SymFunctionTableAccess64");
    lookUp(&g_record.symGetModuleBase64, "SymGetModuleBase64");
    lookUp(&g_record.unDecorateSymbolName, "UnDecorateSymbolName");
    g_record.process = GetCurrentProcess();
    // `isLoaded` comes first so that `symInitialize` is not called through a null pointer. On
    // failure `reset` is used, not `unload`, since there is no initialised engine to clean up.
    if (!isLoaded() || !g_record.symInitialize(g_record.process, nullptr, TRUE)) {
        reset();
        return -1;
    }
    if (!g_exitHandlerSet) {
        // Registered once however often the library is loaded and unloaded; if `atexit` refuses,
        // the flag stays false and the next successful load tries again.
        g_exitHandlerSet = std::atexit(&unloadAtExit) == 0;
    }
    return 0;
}

bool DbghelpLibrary::isLoaded()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&resolverLock());
    return g_record.module && g_record.symSetOptions && g_record.symInitialize &&
           g_record.symFromAddr && g_record.symGetLineFromAddr64 && g_record.stackWalk64 &&
           g_record.symCleanup && g_record.symFunctionTableAccess64 &&
           g_record.symGetModuleBase64 && g_record.process;
}

void DbghelpLibrary::unload()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&resolverLock());
    if (isLoaded()) {
        // The cleanup code lives in the library, so it must run before `reset` frees the module.
        g_record.symCleanup(g_record.process);
        reset();
    }
}

void DbghelpLibrary::reset()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&resolverLock());
    if (g_record.module) {
        FreeLibrary(g_record.module);
    }
    // Clears the pointers into the freed module, so the next wrapper sees no module and loads
    // again rather than calling unmapped code.
    g_record = Record();
}

void DbghelpLibrary::setOptions(DWORD options)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&resolverLock());
    if (ensureLoaded()) {
        g_record.symSetOptions(options);
    }
}

BOOL DbghelpLibrary::symFromAddr(DWORD64 address, DWORD64 *displacement, SYMBOL_INFO *symbol)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&resolverLock());
    if (!ensureLoaded()) {
        return FALSE;
    }
    return g_record.symFromAddr(g_record.process, address, displacement, symbol);
}

BOOL DbghelpLibrary::symGetLineFromAddr64(DWORD64          address,
                                          DWORD           *displacement,
                                          IMAGEHLP_LINE64 *line)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&resolverLock());
    if (!ensureLoaded()) {
        return FALSE;
    }
    return g_record.symGetLineFromAddr64(g_record.process, address, displacement, line);
}

BOOL DbghelpLibrary::stackWalk64(STACKFRAME64 *frame, void *context)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&resolverLock());
    if (!ensureLoaded()) {
        return FALSE;
    }
    // Walks the calling thread, so `context` must describe that thread. The function table and
    // module base lookups are the library's own; the null arguments leave memory reading and
    // address translation at their defaults.
    return g_record.stackWalk64(IMAGE_FILE_MACHINE_AMD64,
                                g_record.process,
                                GetCurrentThread(),
                                frame,
                                context,
                                nullptr,
                                g_record.symFunctionTableAccess64,
                                g_record.symGetModuleBase64,
                                nullptr);
}

DWORD DbghelpLibrary::undecorate(const char *name, char *buffer, DWORD size)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&resolverLock());
    if (!ensureLoaded() || !g_record.unDecorateSymbolName) {
        return 0;
    }
    return g_record.unDecorateSymbolName(name, buffer, size, UNDNAME_COMPLETE);
}

}  // namespace kofst
