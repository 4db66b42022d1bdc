/*
 * Fills in the frames of a captured stack from their addresses: source file and line, then symbol,
 * then module file. `resolve` holds the resolver lock while it sets the symbol options and passes
 * each frame to three helpers, which share its scratch buffers and a map of module names. A helper
 * whose lookup fails leaves its fields as they were, so one failure neither stops the others nor
 * changes the result, which is 0 either way.
 */
#include <kofst_stacktraceresolverimpl.h>

#include <kofst_capturedstack.h>
#include <kofst_dbghelplibrary.h>

#include <kemma_heapbypassallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <windbghelp_dbghelp.h>
#include <winbase_lasterror.h>
#include <winbase_memory.h>
#include <winbase_module.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory_resource>

namespace kofst {
namespace {

// Room for a module path (the length of a path on this system).
constexpr DWORD k_MODULE_NAME_SIZE = 4096;
constexpr DWORD k_MAX_SYMBOL_NAME  = 2000;

// The line the resolver's error records carry; log readers match on it.
constexpr int k_ERROR_RECORD_LINE = 77;

StackTraceResolverImpl::ModuleNameFunction g_moduleName = &GetModuleFileNameA;

// Both guarded by the resolver lock.
bool g_firstReport  = true;
int  g_reportsLeft  = 0;

// Logs at most as many failures as the environment variable allows, reading it at the first
// failure. Unset or non-numeric gives 0 and nothing is logged; with 2, the third failure returns
// early. A report that the severity threshold hides still uses up one.
void reportError(const char *message)
{
    // Read first, because the calls below may overwrite the thread's last error.
    const DWORD code = GetLastError();
    if (g_firstReport) {
        g_firstReport = false;
        if (const char *budget =
                std::getenv("KOFST_STACKTRACERESOLVERIMPL_WINDOWS_REPORT_TIMES")) {
            g_reportsLeft = std::atoi(budget);
        }
    }
    if (g_reportsLeft < 1) {
        return;
    }
    --g_reportsLeft;
    if (kyrs::Log::severityThreshold() >= kyrs::LogSeverity::e_ERROR) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__, k_ERROR_RECORD_LINE,
                                "%s: %d", message, static_cast<int>(code));
    }
}

// Maps a module's base address to its name, or to an empty string when no name was found. The text
// belongs to the first frame resolved in that module, so frames must not be resized or renamed
// while the map is in use.
typedef std::pmr::map<std::uintptr_t, const char *> ModuleNames;

void resolveLine(StackFrame *frame, DWORD64 address)
{
    IMAGEHLP_LINE64 line;
    std::memset(&line, 0, sizeof line);
    line.SizeOfStruct  = sizeof line;
    DWORD displacement = 0;
    if (DbghelpLibrary::symGetLineFromAddr64(address, &displacement, &line)) {
        frame->setSourceFileName(line.FileName ? line.FileName : "");
        frame->setLineNumber(static_cast<int>(line.LineNumber));
    }
    else {
        reportError("stack trace resolver error: symGetLineFromAddr64 error code: ");
    }
}

void resolveSymbol(StackFrame  *frame,
                   DWORD64      address,
                   char        *symbolBuffer,
                   std::size_t  symbolBufferSize,
                   char        *plainBuffer,
                   bool         demangle)
{
    std::memset(symbolBuffer, 0, symbolBufferSize);
    SYMBOL_INFO *symbol  = reinterpret_cast<SYMBOL_INFO *>(symbolBuffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen   = k_MAX_SYMBOL_NAME;
    DWORD64 displacement = 0;
    if (!DbghelpLibrary::symFromAddr(address, &displacement, symbol)) {
        reportError("stack trace resolver error: SymFromAddr error code: ");
        return;
    }
    // With the buffer zeroed above and its last byte forced to zero here, `Name` is terminated
    // even when the engine cuts it at the limit.
    symbolBuffer[symbolBufferSize - 1] = '\0';
    frame->setRawSymbolName(symbol->Name);
    // A name that cannot be undecorated is shown as found, so the symbol name is set whenever the
    // raw one is.
    if (demangle &&
        DbghelpLibrary::undecorate(symbol->Name, plainBuffer, k_MAX_SYMBOL_NAME + 1) != 0) {
        frame->setSymbolName(plainBuffer);
    }
    else {
        frame->setSymbolName(symbol->Name);
    }
    frame->setSymbolOffset(static_cast<std::uintptr_t>(displacement));
}

void resolveModule(StackFrame *frame, const void *address, char *nameBuffer, ModuleNames *names)
{
    MEMORY_BASIC_INFORMATION info;
    std::uintptr_t           module = 0;
    if (VirtualQuery(address, &info, sizeof info)) {
        module = reinterpret_cast<std::uintptr_t>(info.AllocationBase);
    }
    // Addresses in one module share an allocation base, so three frames in the same module call
    // `g_moduleName` once. A cached empty name keeps a failed lookup from being repeated.
    const auto known = names->find(module);
    if (known != names->end()) {
        if (*known->second) {
            frame->setModuleFileName(known->second);
        }
        return;
    }
    const DWORD length =
        g_moduleName(reinterpret_cast<HMODULE>(module), nameBuffer, k_MODULE_NAME_SIZE);
    nameBuffer[k_MODULE_NAME_SIZE - 1] = '\0';
    if (length != 0) {
        frame->setModuleFileName(nameBuffer);
        names->emplace(module, frame->moduleFileNameText());
    }
    else {
        names->emplace(module, "");
    }
}

}  // namespace

int StackTraceResolverImpl::resolve(CapturedStack *stack, bool demangle)
{
    kemma::HeapBypassAllocator scratch;
    char *nameBuffer = static_cast<char *>(scratch.allocate(k_MODULE_NAME_SIZE));
    const std::size_t symbolBufferSize = sizeof(SYMBOL_INFO) + k_MAX_SYMBOL_NAME;
    char *symbolBuffer = static_cast<char *>(scratch.allocate(symbolBufferSize));
    char *plainBuffer  = static_cast<char *>(scratch.allocate(k_MAX_SYMBOL_NAME + 1));

    kyrmt::LockGuard<kyrmt::Mutex> guard(&DbghelpLibrary::resolverLock());
    DbghelpLibrary::setOptions(DbghelpLibrary::k_SYMBOL_OPTIONS);
    {
        ModuleNames names(&scratch);
        for (int i = 0; i < stack->length(); ++i) {
            StackFrame   &frame   = (*stack)[i];
            const DWORD64 address = reinterpret_cast<std::uintptr_t>(frame.address());
            resolveLine(&frame, address);
            // Without its buffers this step is skipped and the symbol fields keep their values;
            // the module step below does the same.
            if (symbolBuffer && plainBuffer) {
                resolveSymbol(&frame, address, symbolBuffer, symbolBufferSize, plainBuffer,
                              demangle);
            }
            if (nameBuffer) {
                resolveModule(&frame, frame.address(), nameBuffer, &names);
            }
        }
    }
    return 0;
}

StackTraceResolverImpl::ModuleNameFunction
StackTraceResolverImpl::setModuleNameFunction(ModuleNameFunction function)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&DbghelpLibrary::resolverLock());
    ModuleNameFunction previous = g_moduleName;
    // Null restores the system function. Holding the lock keeps the change from landing in the
    // middle of another thread's `resolve`.
    g_moduleName = function ? function : &GetModuleFileNameA;
    return previous;
}

}  // namespace kofst
