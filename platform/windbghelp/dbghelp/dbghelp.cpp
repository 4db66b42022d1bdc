// The debugging-help library "dbghelp.dll" (libdbghelp.so): the symbol
// engine of the calling process.  Symbols and source lines come from the
// ELF and DWARF data of the loaded objects through elfutils' libdwfl,
// reported once at `SymInitialize` and read lazily per module (the
// deferred loads); stack walks step with libunwind from a register record;
// module bases are the dynamic loader's load addresses, the same values as
// the loader stand-in's HMODULEs.  One lock serialises every entry point,
// as callers of the real library expect.
//
// The library does not link the loader stand-in: it sets the caller's last
// error through the program's `SetLastError` when the program exports it
// (winbase's targets do), and leaves it alone otherwise.

#include <windbghelp_dbghelp.h>
#include <windbghelp_exception.h>
#include <winbase_handles.h>
#include <winbase_lasterror.h>

#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <link.h>
#include <sys/stat.h>
#define UNW_LOCAL_ONLY
#include <libunwind.h>
#include <unwind.h>

#include <cxxabi.h>
#include <dirent.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <dlfcn.h>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Bound to the program's definition when it exports one.
void SetLastError(DWORD code) __attribute__((weak));

#define DBGHELP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

pthread_mutex_t g_lock    = PTHREAD_MUTEX_INITIALIZER;
DWORD           g_options = SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS;
Dwfl           *g_dwfl    = nullptr;

// Marks a frame record whose walk has returned its first frame.
constexpr DWORD64 k_WALK_STARTED = 0x57414c4b53544152ULL;

class LockGuard {
  public:
    LockGuard() { pthread_mutex_lock(&g_lock); }
    ~LockGuard() { pthread_mutex_unlock(&g_lock); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;
};

BOOL fail(DWORD code)
{
    if (SetLastError) {
        SetLastError(code);
    }
    return FALSE;
}

bool isCurrentProcess(HANDLE process)
{
    return process == winbase::k_CURRENT_PROCESS_HANDLE;
}

// Reports the objects loaded now; true when the report took.
bool reportModules(Dwfl *dwfl, bool add)
{
    if (add) {
        dwfl_report_begin_add(dwfl);
    }
    else {
        dwfl_report_begin(dwfl);
    }
    const int rc = dwfl_linux_proc_report(dwfl, getpid());
    return dwfl_report_end(dwfl, nullptr, nullptr) == 0 && rc == 0;
}

// The module at `address`; an object loaded after the last report is
// reported first.  Null when no object lies there.
Dwfl_Module *moduleAt(DWORD64 address)
{
    Dwfl_Module *module = dwfl_addrmodule(g_dwfl, address);
    if (module) {
        return module;
    }
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(address), &info)) {
        return nullptr;
    }
    reportModules(g_dwfl, true);
    return dwfl_addrmodule(g_dwfl, address);
}

// Copies `text` into `buffer` of `size` bytes, cut and terminated; returns
// the length written.
DWORD copyText(CHAR *buffer, DWORD size, const char *text)
{
    if (size == 0) {
        return 0;
    }
    std::size_t length = std::strlen(text);
    if (length >= size) {
        length = size - 1;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
}

// The registers that a step out of a frame gives back, in a frame's terms.
struct FrameRegisters {
    DWORD64 rip;
    DWORD64 rsp;
    DWORD64 rbp;
    DWORD64 rbx;
    DWORD64 r12;
    DWORD64 r13;
    DWORD64 r14;
    DWORD64 r15;

    bool operator==(const FrameRegisters &) const = default;
};

FrameRegisters registersOf(const CONTEXT &context)
{
    return {context.Rip, context.Rsp, context.Rbp, context.Rbx,
            context.R12, context.R13, context.R14, context.R15};
}

void storeFrame(CONTEXT *context, const FrameRegisters &frame)
{
    context->Rip = frame.rip;
    context->Rsp = frame.rsp;
    context->Rbp = frame.rbp;
    context->Rbx = frame.rbx;
    context->R12 = frame.r12;
    context->R13 = frame.r13;
    context->R14 = frame.r14;
    context->R15 = frame.r15;
}

// A stretch of the calling thread's own stack as the compiler's unwinder
// reports it: the frames that follow one frame of the walk, in order.
struct RecordedFrames {
    static constexpr int k_CAPACITY = 256;
    // The first stretch of a walk: what a capture of 64 addresses needs.
    static constexpr int k_FIRST_STRETCH = 64;

    FrameRegisters frames[k_CAPACITY];
    int            count;     // frames held
    int            next;      // the next frame to hand out
    bool           complete;  // the last one held is the last one it knows
};

// The walk's cursor, kept per thread between two steps of the same record
// so that a walk of n frames costs n steps, not n cursor set-ups.  The
// register record lives here too: the cursor points into it.  A walk over
// the calling thread's own live frames steps through `recorded` instead
// (`useRecorded`).
struct WalkState {
    const STACKFRAME64 *frame;
    DWORD64             pc;
    DWORD64             sp;
    bool                valid;
    bool                useRecorded;
    ucontext_t          registers;
    unw_cursor_t        cursor;
    RecordedFrames      recorded;
};

thread_local WalkState t_walk;

// The compiler runtime's unwinder, looked up in the library that the
// program already uses (this library's own dependencies bring a second
// implementation of the same names, whose every step blocks and restores
// the signal mask twice).  All null where that library is not loaded.
struct CompilerUnwinder {
    _Unwind_Reason_Code (*backtrace)(_Unwind_Trace_Fn, void *);
    _Unwind_Word (*getGR)(_Unwind_Context *, int);
    _Unwind_Word (*getCFA)(_Unwind_Context *);
    _Unwind_Ptr (*getIP)(_Unwind_Context *);
};

const CompilerUnwinder &compilerUnwinder()
{
    static const CompilerUnwinder s_unwinder = [] {
        CompilerUnwinder unwinder = {};
        void *library = dlopen("libgcc_s.so.1", RTLD_NOW | RTLD_NOLOAD);
        if (!library) {
            return unwinder;
        }
        CompilerUnwinder found;
        found.backtrace = reinterpret_cast<decltype(found.backtrace)>(
            dlsym(library, "_Unwind_Backtrace"));
        found.getGR = reinterpret_cast<decltype(found.getGR)>(
            dlsym(library, "_Unwind_GetGR"));
        found.getCFA = reinterpret_cast<decltype(found.getCFA)>(
            dlsym(library, "_Unwind_GetCFA"));
        found.getIP = reinterpret_cast<decltype(found.getIP)>(
            dlsym(library, "_Unwind_GetIP"));
        if (found.backtrace && found.getGR && found.getCFA && found.getIP) {
            unwinder = found;
        }
        return unwinder;
    }();
    return s_unwinder;
}

// One pass of the compiler's unwinder from here outwards: passes over the
// frames up to the one equal to `from`, then records up to `limit` frames
// after it.
struct RecordingPass {
    const CompilerUnwinder *unwinder;
    RecordedFrames         *recorded;
    FrameRegisters          from;
    int                     limit;
    bool                    found;
    bool                    full;
};

// DWARF numbers of the registers a step restores.
enum { k_DW_RBX = 3, k_DW_RBP = 6, k_DW_R12 = 12, k_DW_R13, k_DW_R14, k_DW_R15 };

_Unwind_Reason_Code recordFrame(_Unwind_Context *unwindContext, void *argument)
{
    RecordingPass          &pass = *static_cast<RecordingPass *>(argument);
    const CompilerUnwinder &u    = *pass.unwinder;
    // The unwinder's frame address of a frame it has stepped into is that
    // frame's stack pointer (its callee's canonical frame address).
    FrameRegisters frame;
    frame.rip = u.getIP(unwindContext);
    frame.rsp = u.getCFA(unwindContext);
    if (!pass.found && (frame.rip != pass.from.rip || frame.rsp != pass.from.rsp)) {
        return _URC_NO_REASON;
    }
    if (pass.found && pass.recorded->count == pass.limit) {
        pass.full = true;
        return _URC_NORMAL_STOP;
    }
    frame.rbp = u.getGR(unwindContext, k_DW_RBP);
    frame.rbx = u.getGR(unwindContext, k_DW_RBX);
    frame.r12 = u.getGR(unwindContext, k_DW_R12);
    frame.r13 = u.getGR(unwindContext, k_DW_R13);
    frame.r14 = u.getGR(unwindContext, k_DW_R14);
    frame.r15 = u.getGR(unwindContext, k_DW_R15);
    if (pass.found) {
        pass.recorded->frames[pass.recorded->count++] = frame;
    }
    else if (frame == pass.from) {
        pass.found = true;
    }
    return _URC_NO_REASON;
}

// Records into `t_walk.recorded` up to `limit` frames that follow the live
// frame `from` of the calling thread; false when `from` is none of them.
__attribute__((noinline)) bool recordFramesAfter(const FrameRegisters &from, int limit)
{
    const CompilerUnwinder &unwinder = compilerUnwinder();
    if (!unwinder.backtrace) {
        return false;
    }
    RecordedFrames &recorded = t_walk.recorded;
    recorded.count           = 0;
    recorded.next            = 0;
    RecordingPass pass       = {&unwinder, &recorded, from, limit, false, false};
    unwinder.backtrace(recordFrame, &pass);
    recorded.complete = !pass.full;
    return pass.found;
}

// True when `sp` may lie in a frame that calls this one: above the current
// stack pointer and within a thread stack's reach of it.
bool mayBeLiveCallerFrame(DWORD64 sp)
{
    const DWORD64 here = reinterpret_cast<DWORD64>(__builtin_frame_address(0));
    return sp > here && sp - here < (DWORD64(1) << 30);
}

bool startCursor(const CONTEXT &context, int flags = UNW_INIT_SIGNAL_FRAME)
{
    std::memset(&t_walk.registers, 0, sizeof t_walk.registers);
    greg_t *r = t_walk.registers.uc_mcontext.gregs;
    r[REG_RAX] = static_cast<greg_t>(context.Rax);
    r[REG_RBX] = static_cast<greg_t>(context.Rbx);
    r[REG_RCX] = static_cast<greg_t>(context.Rcx);
    r[REG_RDX] = static_cast<greg_t>(context.Rdx);
    r[REG_RSI] = static_cast<greg_t>(context.Rsi);
    r[REG_RDI] = static_cast<greg_t>(context.Rdi);
    r[REG_RBP] = static_cast<greg_t>(context.Rbp);
    r[REG_RSP] = static_cast<greg_t>(context.Rsp);
    r[REG_R8]  = static_cast<greg_t>(context.R8);
    r[REG_R9]  = static_cast<greg_t>(context.R9);
    r[REG_R10] = static_cast<greg_t>(context.R10);
    r[REG_R11] = static_cast<greg_t>(context.R11);
    r[REG_R12] = static_cast<greg_t>(context.R12);
    r[REG_R13] = static_cast<greg_t>(context.R13);
    r[REG_R14] = static_cast<greg_t>(context.R14);
    r[REG_R15] = static_cast<greg_t>(context.R15);
    r[REG_RIP] = static_cast<greg_t>(context.Rip);
    // A context's instruction pointer is exact (an interrupted or faulting
    // instruction), not a return address: its own unwind rule applies.
    // Taking the one before it would, at a function's first instructions (a
    // stack overflow's fault), read the wrong rule.  A frame reached by a
    // step holds a return address instead (`flags` 0).
    return unw_init_local2(&t_walk.cursor, &t_walk.registers, flags) == 0;
}

// Writes the cursor's registers back into `*context` (those it knows).
void storeRegisters(CONTEXT *context)
{
    struct Pair {
        int      reg;
        DWORD64 *slot;
    };
    const Pair pairs[] = {
        {UNW_X86_64_RIP, &context->Rip}, {UNW_X86_64_RSP, &context->Rsp},
        {UNW_X86_64_RBP, &context->Rbp}, {UNW_X86_64_RBX, &context->Rbx},
        {UNW_X86_64_R12, &context->R12}, {UNW_X86_64_R13, &context->R13},
        {UNW_X86_64_R14, &context->R14}, {UNW_X86_64_R15, &context->R15},
    };
    for (const Pair &pair : pairs) {
        unw_word_t value;
        if (unw_get_reg(&t_walk.cursor, pair.reg, &value) == 0) {
            *pair.slot = value;
        }
    }
}

void setFlat(ADDRESS64 *address, DWORD64 offset)
{
    address->Offset  = offset;
    address->Segment = 0;
    address->Mode    = AddrModeFlat;
}

// The symbol that holds `address`: 0 and its name, offset and size, or the
// error code.  Requires the lock and an initialised engine.
DWORD findSymbol(DWORD64      address,
                 const char **name,
                 GElf_Off    *offset,
                 GElf_Sym    *sym,
                 Dwarf_Addr  *moduleBase)
{
    Dwfl_Module *module = moduleAt(address);
    if (!module) {
        return ERROR_INVALID_ADDRESS;
    }
    *name = dwfl_module_addrinfo(module, address, offset, sym, nullptr, nullptr, nullptr);
    if (!*name) {
        return ERROR_INVALID_ADDRESS;
    }
    *moduleBase = 0;
    dwfl_module_info(module, nullptr, moduleBase, nullptr, nullptr, nullptr, nullptr, nullptr);
    return 0;
}

// The name to hand out: undecorated under `SYMOPT_UNDNAME` (into `*plain`,
// which the caller frees), else as found.
const char *shownName(const char *name, char **plain)
{
    *plain = nullptr;
    if (g_options & SYMOPT_UNDNAME) {
        int status = 0;
        *plain     = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    }
    return *plain ? *plain : name;
}

// `copyText` of the shown form of `name`; its length.
DWORD copyShownName(CHAR *buffer, DWORD size, const char *name)
{
    char       *plain  = nullptr;
    const DWORD length = copyText(buffer, size, shownName(name, &plain));
    std::free(plain);
    return length;
}

// What `findSymbol` gives.
struct FoundSymbol {
    const char *name       = nullptr;
    GElf_Off    offset     = 0;
    GElf_Sym    sym;
    Dwarf_Addr  moduleBase = 0;
};

// The steps both symbol queries start with, under the lock: the process
// and engine checked (ERROR_INVALID_HANDLE), then the caller's record
// (`recordFits`, else ERROR_INVALID_PARAMETER), then the look-up; 0, or
// the error to fail with.
DWORD lookUpSymbol(FoundSymbol *found, HANDLE process, DWORD64 address, bool recordFits)
{
    if (!isCurrentProcess(process) || !g_dwfl) {
        return ERROR_INVALID_HANDLE;
    }
    if (!recordFits) {
        return ERROR_INVALID_PARAMETER;
    }
    return findSymbol(address, &found->name, &found->offset, &found->sym, &found->moduleBase);
}

}  // namespace

DBGHELP_EXPORT DWORD SymSetOptions(DWORD SymOptions)
{
    LockGuard guard;
    g_options = SymOptions;
    return g_options;
}

DBGHELP_EXPORT DWORD SymGetOptions()
{
    LockGuard guard;
    return g_options;
}

// Only the calling process; the search path is not used (the objects name
// their own debug files); `fInvadeProcess` does not matter: the loaded
// objects are always reported.  A second call reports them again.
DBGHELP_EXPORT BOOL SymInitialize(HANDLE hProcess, const CHAR *, BOOL)
{
    LockGuard guard;
    if (!isCurrentProcess(hProcess)) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (!g_dwfl) {
        static char                *debuginfoPath = nullptr;
        static const Dwfl_Callbacks callbacks     = {dwfl_linux_proc_find_elf,
                                                     dwfl_standard_find_debuginfo,
                                                     nullptr,
                                                     &debuginfoPath};
        g_dwfl = dwfl_begin(&callbacks);
        if (!g_dwfl) {
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        }
    }
    if (!reportModules(g_dwfl, false)) {
        dwfl_end(g_dwfl);
        g_dwfl = nullptr;
        return fail(ERROR_GEN_FAILURE);
    }
    return TRUE;
}

DBGHELP_EXPORT BOOL SymCleanup(HANDLE hProcess)
{
    LockGuard guard;
    if (!isCurrentProcess(hProcess) || !g_dwfl) {
        return fail(ERROR_INVALID_HANDLE);
    }
    dwfl_end(g_dwfl);
    g_dwfl = nullptr;
    return TRUE;
}

// The symbol that contains `Address`: its name (undecorated under
// `SYMOPT_UNDNAME`, cut to `MaxNameLen - 1` characters; `NameLen` is the
// length stored), its start, size and module base; `*Displacement` is the
// distance from its start, all 64 bits.
DBGHELP_EXPORT BOOL SymFromAddr(HANDLE       hProcess,
                                DWORD64      Address,
                                DWORD64     *Displacement,
                                PSYMBOL_INFO Symbol)
{
    LockGuard   guard;
    const bool  fits =
        Symbol && Symbol->SizeOfStruct >= sizeof(SYMBOL_INFO) && Symbol->MaxNameLen != 0;
    FoundSymbol found;
    if (const DWORD error = lookUpSymbol(&found, hProcess, Address, fits)) {
        return fail(error);
    }
    Symbol->Size    = static_cast<ULONG>(found.sym.st_size);
    Symbol->ModBase = found.moduleBase;
    Symbol->Flags   = 0;
    Symbol->Address = Address - found.offset;
    Symbol->Value   = Symbol->Address;
    Symbol->Tag     = 0;
    Symbol->NameLen = copyShownName(Symbol->Name, Symbol->MaxNameLen, found.name);
    if (Displacement) {
        *Displacement = found.offset;
    }
    return TRUE;
}

// The source line that holds `dwAddr`: file (a path kept by the library
// until `SymCleanup`), line and the line's first address;
// `*pdwDisplacement` is the distance from it.
DBGHELP_EXPORT BOOL SymGetLineFromAddr64(HANDLE           hProcess,
                                         DWORD64          dwAddr,
                                         PDWORD           pdwDisplacement,
                                         PIMAGEHLP_LINE64 Line)
{
    LockGuard guard;
    if (!isCurrentProcess(hProcess) || !g_dwfl) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (!Line || Line->SizeOfStruct < sizeof(IMAGEHLP_LINE64)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (!moduleAt(dwAddr)) {
        return fail(ERROR_INVALID_ADDRESS);
    }
    Dwfl_Line *line = dwfl_getsrc(g_dwfl, dwAddr);
    if (!line) {
        return fail(ERROR_INVALID_ADDRESS);
    }
    Dwarf_Addr  lineAddress = 0;
    int         lineNumber  = 0;
    const char *file        = dwfl_lineinfo(line, &lineAddress, &lineNumber,
                                     nullptr, nullptr, nullptr);
    if (!file) {
        return fail(ERROR_INVALID_ADDRESS);
    }
    Line->Key        = nullptr;
    Line->LineNumber = static_cast<DWORD>(lineNumber);
    Line->FileName   = const_cast<CHAR *>(file);
    Line->Address    = lineAddress;
    if (pdwDisplacement) {
        *pdwDisplacement = static_cast<DWORD>(dwAddr - lineAddress);
    }
    return TRUE;
}

// The next frame of the walk from the recorded frames: the next one held,
// else a further stretch recorded after the current one, else (past what
// the compiler's unwinder knows, such as code without unwind tables)
// libunwind from the current frame on.
bool stepRecorded(CONTEXT *context)
{
    RecordedFrames &recorded = t_walk.recorded;
    if (recorded.next == recorded.count && !recorded.complete) {
        recordFramesAfter(registersOf(*context), RecordedFrames::k_CAPACITY);
    }
    if (recorded.next < recorded.count) {
        storeFrame(context, recorded.frames[recorded.next++]);
        return true;
    }
    t_walk.useRecorded = false;
    if (!startCursor(*context, 0) || unw_step(&t_walk.cursor) <= 0) {
        return false;
    }
    storeRegisters(context);
    return true;
}

// Steps `*context` one frame out; false at the outermost frame.  A walk
// starts with libunwind, from any context; when its first step lands on a
// live frame of the calling thread, the rest follows the compiler's
// unwinder, which reads the same unwind tables without a system call.
bool stepOut(const STACKFRAME64 *frameRecord, CONTEXT *context)
{
    const bool continuing = t_walk.valid && t_walk.frame == frameRecord &&
                            t_walk.pc == context->Rip && t_walk.sp == context->Rsp;
    if (continuing && t_walk.useRecorded) {
        return stepRecorded(context) && context->Rip != 0;
    }
    if (!continuing) {
        t_walk.useRecorded = false;
        if (!startCursor(*context)) {
            return false;
        }
    }
    if (unw_step(&t_walk.cursor) <= 0) {
        return false;
    }
    storeRegisters(context);
    if (!continuing && context->Rip != 0 && mayBeLiveCallerFrame(context->Rsp)) {
        t_walk.useRecorded = recordFramesAfter(registersOf(*context),
                                               RecordedFrames::k_FIRST_STRETCH);
    }
    return context->Rip != 0;
}

// One frame of a walk over the stack that `ContextRecord` (a `CONTEXT`)
// describes, in this process (the calling thread's, or a suspended
// thread's).  The first call on a cleared record reports the frame of the
// context itself; each later call steps one frame out and updates the
// context's registers.  FALSE at the outermost frame.  The memory reader,
// function-table and module-base routines are not needed here and are not
// called; the thread handle is not used.
DBGHELP_EXPORT BOOL StackWalk64(DWORD                            MachineType,
                                HANDLE                           hProcess,
                                HANDLE,
                                LPSTACKFRAME64                   StackFrame,
                                PVOID                            ContextRecord,
                                PREAD_PROCESS_MEMORY_ROUTINE64,
                                PFUNCTION_TABLE_ACCESS_ROUTINE64,
                                PGET_MODULE_BASE_ROUTINE64,
                                PTRANSLATE_ADDRESS_ROUTINE64)
{
    LockGuard guard;
    if (!isCurrentProcess(hProcess)) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (MachineType != IMAGE_FILE_MACHINE_AMD64 || !StackFrame || !ContextRecord) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    CONTEXT *context = static_cast<CONTEXT *>(ContextRecord);
    if (StackFrame->Reserved[0] != k_WALK_STARTED) {
        t_walk.valid = false;
        if (context->Rip == 0) {
            return fail(ERROR_INVALID_ADDRESS);
        }
        StackFrame->Reserved[0] = k_WALK_STARTED;
    }
    else if (!stepOut(StackFrame, context)) {
        t_walk.valid = false;
        return fail(ERROR_INVALID_ADDRESS);
    }
    else {
        t_walk.frame = StackFrame;
        t_walk.pc    = context->Rip;
        t_walk.sp    = context->Rsp;
        t_walk.valid = true;
    }
    setFlat(&StackFrame->AddrPC, context->Rip);
    setFlat(&StackFrame->AddrFrame, context->Rbp);
    setFlat(&StackFrame->AddrStack, context->Rsp);
    setFlat(&StackFrame->AddrReturn, 0);
    return TRUE;
}

// The start of the function that holds `AddrBase` (standing for its unwind
// entry); null when no symbol holds it or the engine is not initialised.
DBGHELP_EXPORT PVOID SymFunctionTableAccess64(HANDLE hProcess, DWORD64 AddrBase)
{
    LockGuard guard;
    if (!isCurrentProcess(hProcess) || !g_dwfl) {
        fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Dwfl_Module *module = moduleAt(AddrBase);
    GElf_Off     offset = 0;
    GElf_Sym     sym;
    if (!module || !dwfl_module_addrinfo(module, AddrBase, &offset, &sym, nullptr,
                                         nullptr, nullptr)) {
        fail(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    return reinterpret_cast<PVOID>(AddrBase - offset);
}

// The load address of the object that holds `qwAddr`; 0 when none does.
DBGHELP_EXPORT DWORD64 SymGetModuleBase64(HANDLE hProcess, DWORD64 qwAddr)
{
    LockGuard guard;
    Dl_info   info;
    if (!isCurrentProcess(hProcess) ||
        !dladdr(reinterpret_cast<void *>(qwAddr), &info)) {
        fail(ERROR_INVALID_ADDRESS);
        return 0;
    }
    return reinterpret_cast<DWORD64>(info.dli_fbase);
}

// The readable form of a mangled name, cut to `UndecoratedLength - 1`
// characters; a name that is not mangled comes back as it is.  Returns the
// length stored; 0 for bad arguments.
DBGHELP_EXPORT DWORD UnDecorateSymbolName(const CHAR *name,
                                          CHAR       *outputString,
                                          DWORD       maxStringLength,
                                          DWORD)
{
    if (!name || !outputString || maxStringLength == 0) {
        fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LockGuard guard;
    int       status = 0;
    char     *plain  = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    DWORD     length = copyText(outputString, maxStringLength, plain ? plain : name);
    std::free(plain);
    return length;
}

// The older symbol look-up: `SymFromAddr` into the older record.
DBGHELP_EXPORT BOOL SymGetSymFromAddr(HANDLE             hProcess,
                                      DWORD64            Address,
                                      DWORD64           *Displacement,
                                      PIMAGEHLP_SYMBOL64 Symbol)
{
    LockGuard   guard;
    const bool  fits =
        Symbol && Symbol->SizeOfStruct >= sizeof(IMAGEHLP_SYMBOL64) && Symbol->MaxNameLength != 0;
    FoundSymbol found;
    if (const DWORD error = lookUpSymbol(&found, hProcess, Address, fits)) {
        return fail(error);
    }
    Symbol->Address = Address - found.offset;
    Symbol->Size    = static_cast<DWORD>(found.sym.st_size);
    Symbol->Flags   = 0;
    copyShownName(Symbol->Name, Symbol->MaxNameLength, found.name);
    if (Displacement) {
        *Displacement = found.offset;
    }
    return TRUE;
}

DBGHELP_EXPORT BOOL StackWalk(DWORD                            MachineType,
                              HANDLE                           hProcess,
                              HANDLE                           hThread,
                              LPSTACKFRAME64                   StackFrame,
                              PVOID                            ContextRecord,
                              PREAD_PROCESS_MEMORY_ROUTINE64   ReadMemoryRoutine,
                              PFUNCTION_TABLE_ACCESS_ROUTINE64 FunctionTableAccessRoutine,
                              PGET_MODULE_BASE_ROUTINE64       GetModuleBaseRoutine,
                              PTRANSLATE_ADDRESS_ROUTINE64     TranslateAddress)
{
    return StackWalk64(MachineType, hProcess, hThread, StackFrame, ContextRecord,
                       ReadMemoryRoutine, FunctionTableAccessRoutine, GetModuleBaseRoutine,
                       TranslateAddress);
}

DBGHELP_EXPORT PVOID SymFunctionTableAccess(HANDLE hProcess, DWORD64 AddrBase)
{
    return SymFunctionTableAccess64(hProcess, AddrBase);
}

DBGHELP_EXPORT DWORD64 SymGetModuleBase(HANDLE hProcess, DWORD64 qwAddr)
{
    return SymGetModuleBase64(hProcess, qwAddr);
}

namespace {

struct FindObject {
    const char *path;
    DWORD64     base;
};

int findObjectByPath(dl_phdr_info *info, std::size_t, void *data)
{
    FindObject *find = static_cast<FindObject *>(data);
    if (info->dlpi_name && std::strcmp(info->dlpi_name, find->path) == 0) {
        // The lowest loaded address, as the loader's HMODULE.
        DWORD64 lowest = ~DWORD64(0);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
            if (info->dlpi_phdr[i].p_type == PT_LOAD) {
                const DWORD64 start = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
                lowest              = start < lowest ? start : lowest;
            }
        }
        find->base = lowest & ~DWORD64(4095);
        return 1;
    }
    return 0;
}

}  // namespace

// The symbols of every loaded object are known from `SymInitialize` on:
// loading a module only finds the object loaded from `ImageName` and
// returns its base (its HMODULE).  0 with `ERROR_MOD_NOT_FOUND` when no
// object was loaded from that file.  The file handle, module name, base
// and size are not needed.
DBGHELP_EXPORT DWORD64 SymLoadModule(HANDLE      hProcess,
                                     HANDLE,
                                     const CHAR *ImageName,
                                     const CHAR *,
                                     DWORD64,
                                     DWORD)
{
    LockGuard guard;
    if (!isCurrentProcess(hProcess) || !g_dwfl) {
        fail(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!ImageName) {
        fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    FindObject find = {ImageName, 0};
    dl_iterate_phdr(&findObjectByPath, &find);
    if (!find.base) {
        // The program itself has an empty name in the loader's list.
        char          self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0) {
            self[length] = '\0';
            if (std::strcmp(self, ImageName) == 0) {
                FindObject program = {"", 0};
                dl_iterate_phdr(&findObjectByPath, &program);
                find.base = program.base;
            }
        }
    }
    if (!find.base) {
        fail(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    moduleAt(find.base);  // reported when it came after the last report
    return find.base;
}

// The debug index of the image file `File`: its ELF build id as the GUID.
// FALSE with `ERROR_FILE_NOT_FOUND` when the file cannot be opened,
// `ERROR_NOT_FOUND` when it is not ELF or has no build id,
// `ERROR_INVALID_PARAMETER` for a short record.
DBGHELP_EXPORT BOOL SymSrvGetFileIndexInfo(const CHAR *File, PSYMSRV_INDEX_INFO Info, DWORD)
{
    if (!File || !Info || Info->sizeofstruct < sizeof(SYMSRV_INDEX_INFO)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    const int fd = ::open(File, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(ERROR_FILE_NOT_FOUND);
    }
    LockGuard guard;
    elf_version(EV_CURRENT);
    Elf        *elf     = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    const void *buildId = nullptr;
    ssize_t     length  = elf ? dwelf_elf_gnu_build_id(elf, &buildId) : -1;
    bool        hasDwarf = false;
    if (elf && length > 0) {
        std::size_t sectionNames = 0;
        elf_getshdrstrndx(elf, &sectionNames);
        for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
            GElf_Shdr header;
            const char *name = gelf_getshdr(scn, &header)
                                   ? elf_strptr(elf, sectionNames, header.sh_name)
                                   : nullptr;
            if (name && std::strcmp(name, ".debug_info") == 0) {
                hasDwarf = true;
                break;
            }
        }
    }
    BOOL result = FALSE;
    if (length > 0) {
        const DWORD size   = Info->sizeofstruct;
        std::memset(Info, 0, sizeof *Info);
        Info->sizeofstruct = size;
        const char *slash  = std::strrchr(File, '/');
        copyText(Info->file, sizeof Info->file, slash ? slash + 1 : File);
        copyText(Info->pdbfile, sizeof Info->pdbfile, slash ? slash + 1 : File);
        struct stat status;
        Info->size     = ::fstat(fd, &status) == 0 ? static_cast<DWORD>(status.st_size) : 0;
        Info->stripped = hasDwarf ? FALSE : TRUE;
        unsigned char guid[sizeof(GUID)] = {};
        std::memcpy(guid, buildId,
                    static_cast<std::size_t>(length) < sizeof guid ? length : sizeof guid);
        std::memcpy(&Info->guid, guid, sizeof guid);
        result = TRUE;
    }
    if (elf) {
        elf_end(elf);
    }
    ::close(fd);
    return result ? TRUE : fail(ERROR_NOT_FOUND);
}

// ---- the minidump writer

namespace {

// The file is built in memory, then written at once: the little-endian
// fields of the dump format, appended in order; locations are offsets
// from the file's start.
class DumpBuffer {
  public:
    std::size_t size() const { return d_bytes.size(); }
    const unsigned char *data() const { return d_bytes.data(); }

    void put(const void *bytes, std::size_t length)
    {
        const unsigned char *p = static_cast<const unsigned char *>(bytes);
        d_bytes.insert(d_bytes.end(), p, p + length);
    }
    void put16(std::uint16_t value) { put(&value, sizeof value); }
    void put32(std::uint32_t value) { put(&value, sizeof value); }
    void put64(std::uint64_t value) { put(&value, sizeof value); }
    void zeros(std::size_t length) { d_bytes.resize(d_bytes.size() + length, 0); }
    void align(std::size_t to) { zeros((to - d_bytes.size() % to) % to); }
    void set32(std::size_t at, std::uint32_t value) { std::memcpy(&d_bytes[at], &value, 4); }
    void set64(std::size_t at, std::uint64_t value) { std::memcpy(&d_bytes[at], &value, 8); }

    // A length-prefixed UTF-16 text (the dump's string form); its location.
    std::uint32_t putString(const char *utf8)
    {
        align(4);
        const std::size_t at = size();
        put32(0);
        std::uint32_t units = 0;
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8); *p;) {
            std::uint32_t code  = *p++;
            int           extra = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
            code &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
            for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) {
                code = (code << 6) | (*p++ & 0x3F);
            }
            if (extra > 0) {
                code = '?';  // a cut sequence
            }
            if (code >= 0x10000) {
                code -= 0x10000;
                put16(static_cast<std::uint16_t>(0xD800 + (code >> 10)));
                put16(static_cast<std::uint16_t>(0xDC00 + (code & 0x3FF)));
                units += 2;
            }
            else {
                put16(static_cast<std::uint16_t>(code));
                ++units;
            }
        }
        put16(0);
        set32(at, units * 2);
        return static_cast<std::uint32_t>(at);
    }

  private:
    std::vector<unsigned char> d_bytes;
};

struct Region {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t offset;
    bool          readable;
    bool          dontDump = false;  // the program asked to keep it out of dumps
    std::string   path;
};

// The mappings of process `pid`; empty when they cannot be read.  With
// `flags`, each region's "do not dump" mark too (from the kernel's longer
// per-mapping report, which costs more to read).
std::vector<Region> readMaps(DWORD pid, bool flags)
{
    std::vector<Region> regions;
    char                name[64];
    std::snprintf(name, sizeof name, "/proc/%u/%s", static_cast<unsigned>(pid),
                  flags ? "smaps" : "maps");
    FILE *maps = std::fopen(name, "re");
    if (!maps) {
        return regions;
    }
    char line[4096 + 128];
    while (std::fgets(line, sizeof line, maps)) {
        if (flags && std::strncmp(line, "VmFlags:", 8) == 0) {
            if (!regions.empty()) {
                regions.back().dontDump = std::strstr(line + 8, " dd") != nullptr;
            }
            continue;
        }
        Region             region;
        char               perms[8] = "";
        unsigned long long start = 0, end = 0, offset = 0;
        int                pathAt = 0;
        if (std::sscanf(line, "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset,
                        &pathAt) < 4) {
            continue;
        }
        region.start    = start;
        region.end      = end;
        region.offset   = offset;
        region.readable = perms[0] == 'r';
        region.path     = pathAt > 0 ? line + pathAt : "";
        while (!region.path.empty() && (region.path.back() == '\n' || region.path.back() == ' ')) {
            region.path.pop_back();
        }
        regions.push_back(std::move(region));
    }
    std::fclose(maps);
    return regions;
}

// Writes `size` bytes at `offset` of `fd`: 0, or the error to report.
int writeAt(int fd, const unsigned char *data, std::size_t size, std::size_t offset)
{
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::pwrite(fd, data + written, size - written,
                                   static_cast<off_t>(offset + written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 && errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_WRITE_FAULT;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// Reads `length` bytes of process `pid` at `address`; the bytes read.
std::size_t readMemory(DWORD pid, std::uint64_t address, void *target, std::size_t length)
{
    struct iovec local  = {target, length};
    struct iovec remote = {reinterpret_cast<void *>(address), length};
    const ssize_t n = ::process_vm_readv(static_cast<pid_t>(pid), &local, 1, &remote, 1, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The x86-64 register record of the dump format (1,232 bytes) from a
// CONTEXT; `flags` says which parts are valid.
void putContext(DumpBuffer *out, const CONTEXT &c, std::uint32_t flags)
{
    const std::size_t at = out->size();
    out->zeros(MINIDUMP_CONTEXT_AMD64_SIZE);
    out->set32(at + 48, flags);
    unsigned char *base = const_cast<unsigned char *>(out->data()) + at;
    const WORD segments[6] = {c.SegCs, c.SegDs, c.SegEs, c.SegFs, c.SegGs, c.SegSs};
    std::memcpy(base + 56, segments, sizeof segments);
    std::memcpy(base + 68, &c.EFlags, 4);
    const DWORD64 integers[17] = {c.Rax, c.Rcx, c.Rdx, c.Rbx, c.Rsp, c.Rbp, c.Rsi, c.Rdi, c.R8,
                                  c.R9,  c.R10, c.R11, c.R12, c.R13, c.R14, c.R15, c.Rip};
    std::memcpy(base + 120, integers, sizeof integers);
}

// A thread's stack pointer and instruction pointer while it waits in a
// system call (the kernel's record of it); false when it runs.
bool blockedRegisters(DWORD pid, DWORD tid, CONTEXT *context)
{
    char name[96];
    std::snprintf(name, sizeof name, "/proc/%u/task/%u/syscall", static_cast<unsigned>(pid),
                  static_cast<unsigned>(tid));
    char       text[256];
    const int  fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
        return false;
    }
    text[n] = '\0';
    long long          number;
    unsigned long long arguments[6], sp, pc;
    if (std::sscanf(text, "%lld %llx %llx %llx %llx %llx %llx %llx %llx", &number,
                    &arguments[0], &arguments[1], &arguments[2], &arguments[3], &arguments[4],
                    &arguments[5], &sp, &pc) != 9) {
        return false;
    }
    std::memset(context, 0, sizeof *context);
    context->Rsp = sp;
    context->Rip = pc;
    return true;
}

struct DumpThread {
    DWORD         id;
    bool          hasContext;
    std::uint32_t contextFlags;
    CONTEXT       context;
    std::uint64_t stackStart;
    std::uint32_t stackSize;
    std::uint32_t stackRva;
    std::uint32_t contextRva;
};

const std::uint32_t k_MAX_STACK_BYTES = 1u << 20;

// The largest region a full-memory dump copies (see `MiniDumpWriteDump`).
const std::uint64_t k_MAX_FULL_MEMORY_REGION = 256ull << 20;

std::uint32_t word32(const unsigned char *at)
{
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The exception at `address` in process `pid` in the 32-bit layouts (two
// addresses; a record of 80 bytes; a context of 716 bytes), widened to
// this build's records; false when a part cannot be read.
bool readTargetException(DWORD pid, std::uint64_t address, EXCEPTION_RECORD *record, CONTEXT *context)
{
    unsigned char pointers[8], rawRecord[80], rawContext[716];
    if (readMemory(pid, address, pointers, sizeof pointers) != sizeof pointers ||
        readMemory(pid, word32(pointers), rawRecord, sizeof rawRecord) != sizeof rawRecord ||
        readMemory(pid, word32(pointers + 4), rawContext, sizeof rawContext) != sizeof rawContext) {
        return false;
    }
    std::memset(record, 0, sizeof *record);
    record->ExceptionCode    = word32(rawRecord);
    record->ExceptionFlags   = word32(rawRecord + 4);
    record->ExceptionRecord  = reinterpret_cast<EXCEPTION_RECORD *>(static_cast<std::uintptr_t>(word32(rawRecord + 8)));
    record->ExceptionAddress = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(word32(rawRecord + 12)));
    record->NumberParameters = word32(rawRecord + 16);
    for (DWORD i = 0; i < EXCEPTION_MAXIMUM_PARAMETERS; ++i) {
        record->ExceptionInformation[i] = word32(rawRecord + 20 + 4 * i);
    }
    std::memset(context, 0, sizeof *context);
    context->Rdi    = word32(rawContext + 156);
    context->Rsi    = word32(rawContext + 160);
    context->Rbx    = word32(rawContext + 164);
    context->Rdx    = word32(rawContext + 168);
    context->Rcx    = word32(rawContext + 172);
    context->Rax    = word32(rawContext + 176);
    context->Rbp    = word32(rawContext + 180);
    context->Rip    = word32(rawContext + 184);
    context->SegCs  = static_cast<WORD>(word32(rawContext + 188));
    context->EFlags = word32(rawContext + 192);
    context->Rsp    = word32(rawContext + 196);
    context->SegSs  = static_cast<WORD>(word32(rawContext + 200));
    context->SegGs  = static_cast<WORD>(word32(rawContext + 140));
    context->SegFs  = static_cast<WORD>(word32(rawContext + 144));
    context->SegEs  = static_cast<WORD>(word32(rawContext + 148));
    context->SegDs  = static_cast<WORD>(word32(rawContext + 152));
    return true;
}

}  // namespace

// A minidump of process `ProcessId` (this process or one whose memory the
// caller may read, such as a child) into `hFile`, a file descriptor given
// as a handle; the dump starts at the file's offset 0.  The streams: the
// system, the threads (each with its registers and used stack where they
// are known: the exception's thread from the exception's context, threads
// waiting in a system call from the kernel's record of their stack and
// instruction pointers), the stacks as the memory list, the modules (each
// mapped file with its build id as a debug record) and, given exception
// information of this process (`ClientPointers` FALSE) or of the target
// (`ClientPointers` TRUE: the pointers, record and context in the target's
// 32-bit layouts, widened), the exception.  `DumpType` is recorded in the
// header; `MiniDumpWithFullMemory` adds every readable region of at most
// 256 MiB (a larger one is a reservation, such as a sanitizer's shadow) as
// the 64-bit memory list, but for regions the program marked to be left out
// of dumps, which the kernel's core dumps leave out too (secrets kept that
// way, a sanitizer's tables); otherwise no more memory than the stacks is
// written.  User streams and the callback are not used.
DBGHELP_EXPORT BOOL MiniDumpWriteDump(HANDLE                               hProcess,
                                      DWORD                                ProcessId,
                                      HANDLE                               hFile,
                                      MINIDUMP_TYPE                        DumpType,
                                      const MINIDUMP_EXCEPTION_INFORMATION *ExceptionParam,
                                      PVOID,
                                      PVOID)
{
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(hFile));
    if (!hProcess || fd < 0 || ProcessId == 0) {
        return fail(ERROR_INVALID_HANDLE);
    }
    const bool                fullMemory = 0 != (DumpType & MiniDumpWithFullMemory);
    const std::vector<Region> regions    = readMaps(ProcessId, fullMemory);
    if (regions.empty()) {
        return fail(ERROR_INVALID_PARAMETER);  // no such process, or not ours to read
    }
    const bool                self      = ProcessId == static_cast<DWORD>(::getpid());
    const EXCEPTION_POINTERS *exception = self && ExceptionParam && !ExceptionParam->ClientPointers
                                              ? ExceptionParam->ExceptionPointers
                                              : nullptr;
    // Pointers in the target: its 32-bit records, widened.
    EXCEPTION_RECORD   targetRecord;
    CONTEXT            targetContext;
    EXCEPTION_POINTERS targetPointers = {&targetRecord, &targetContext};
    if (ExceptionParam && ExceptionParam->ClientPointers && ExceptionParam->ExceptionPointers &&
        readTargetException(ProcessId,
                            reinterpret_cast<std::uint64_t>(ExceptionParam->ExceptionPointers),
                            &targetRecord, &targetContext)) {
        exception = &targetPointers;
    }

    // The threads, read before anything is written.
    std::vector<DumpThread> threads;
    char                    taskName[64];
    std::snprintf(taskName, sizeof taskName, "/proc/%u/task", static_cast<unsigned>(ProcessId));
    if (DIR *tasks = ::opendir(taskName)) {
        while (const dirent *entry = ::readdir(tasks)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
                continue;
            }
            DumpThread thread = {};
            thread.id         = static_cast<DWORD>(std::strtoul(entry->d_name, nullptr, 10));
            if (exception && exception->ContextRecord && thread.id == ExceptionParam->ThreadId) {
                thread.context      = *exception->ContextRecord;
                thread.hasContext   = true;
                thread.contextFlags = MINIDUMP_CONTEXT_AMD64_FULL;
            }
            else if (blockedRegisters(ProcessId, thread.id, &thread.context)) {
                thread.hasContext   = true;
                thread.contextFlags = MINIDUMP_CONTEXT_AMD64_CONTROL;
            }
            threads.push_back(thread);
        }
        ::closedir(tasks);
    }

    DumpBuffer out;
    const std::uint32_t streamCount = 4 + (exception ? 1 : 0) + (fullMemory ? 1 : 0);
    out.put32(MINIDUMP_SIGNATURE);
    out.put32(MINIDUMP_VERSION);
    out.put32(streamCount);
    out.put32(32);  // the directory follows the header
    out.put32(0);   // no checksum
    out.put32(static_cast<std::uint32_t>(::time(nullptr)));
    out.put64(static_cast<std::uint64_t>(DumpType));
    const std::size_t directory = out.size();
    out.zeros(12 * streamCount);
    std::uint32_t stream = 0;
    auto addStream = [&](std::uint32_t type, std::size_t at) {
        const std::size_t entry = directory + 12 * stream++;
        out.set32(entry, type);
        out.set32(entry + 4, static_cast<std::uint32_t>(out.size() - at));
        out.set32(entry + 8, static_cast<std::uint32_t>(at));
    };

    // Stacks and registers first, so that the lists can point at them.
    for (DumpThread &thread : threads) {
        if (!thread.hasContext) {
            continue;
        }
        out.align(16);
        thread.contextRva = static_cast<std::uint32_t>(out.size());
        putContext(&out, thread.context, thread.contextFlags);
        const std::uint64_t sp = thread.context.Rsp;
        for (const Region &region : regions) {
            if (region.readable && region.start <= sp && sp < region.end) {
                std::uint64_t length = region.end - sp;
                length               = length < k_MAX_STACK_BYTES ? length : k_MAX_STACK_BYTES;
                std::vector<unsigned char> bytes(length);
                const std::size_t read = readMemory(ProcessId, sp, bytes.data(), length);
                if (read > 0) {
                    out.align(16);
                    thread.stackStart = sp;
                    thread.stackSize  = static_cast<std::uint32_t>(read);
                    thread.stackRva   = static_cast<std::uint32_t>(out.size());
                    out.put(bytes.data(), read);
                }
                break;
            }
        }
    }

    // The system: x86-64, the processor count and the kernel's release.
    struct utsname system;
    ::uname(&system);
    unsigned major = 0, minor = 0, build = 0;
    std::sscanf(system.release, "%u.%u.%u", &major, &minor, &build);
    char version[4 * sizeof system.release];
    std::snprintf(version, sizeof version, "%s %s %s", system.sysname, system.release,
                  system.version);
    const std::uint32_t versionRva = out.putString(version);
    out.align(8);
    std::size_t at = out.size();
    out.put16(MINIDUMP_PROCESSOR_AMD64);
    out.put16(0);  // level
    out.put16(0);  // revision
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    unsigned char small[2] = {static_cast<unsigned char>(processors > 0 && processors < 256 ? processors : 0),
                              1};  // a workstation
    out.put(small, 2);
    out.put32(major);
    out.put32(minor);
    out.put32(build);
    out.put32(0);  // platform: none of the other system's
    out.put32(versionRva);
    out.put16(0);
    out.put16(0);
    out.zeros(24);  // processor details
    addStream(MINIDUMP_STREAM_SYSTEM_INFO, at);

    // The threads.
    out.align(8);
    at = out.size();
    out.put32(static_cast<std::uint32_t>(threads.size()));
    for (const DumpThread &thread : threads) {
        out.put32(thread.id);
        out.put32(0);  // suspend count
        out.put32(0);  // priority class
        out.put32(0);  // priority
        out.put64(0);  // environment block
        out.put64(thread.stackStart);
        out.put32(thread.stackSize);
        out.put32(thread.stackRva);
        out.put32(thread.hasContext ? MINIDUMP_CONTEXT_AMD64_SIZE : 0);
        out.put32(thread.contextRva);
    }
    addStream(MINIDUMP_STREAM_THREAD_LIST, at);

    // The memory: the stacks.
    std::uint32_t ranges = 0;
    for (const DumpThread &thread : threads) {
        ranges += thread.stackSize > 0 ? 1 : 0;
    }
    out.align(8);
    at = out.size();
    out.put32(ranges);
    for (const DumpThread &thread : threads) {
        if (thread.stackSize > 0) {
            out.put64(thread.stackStart);
            out.put32(thread.stackSize);
            out.put32(thread.stackRva);
        }
    }
    addStream(MINIDUMP_STREAM_MEMORY_LIST, at);

    // The modules: each mapped file from its first mapping at offset 0 to
    // its last mapping's end.
    struct Module {
        std::uint64_t base;
        std::uint64_t end;
        std::string   path;
        std::uint32_t nameRva;
        std::uint32_t cvRva;
        std::uint32_t cvSize;
    };
    std::vector<Module> modules;
    for (const Region &region : regions) {
        if (region.path.empty() || region.path[0] != '/') {
            continue;
        }
        Module *known = nullptr;
        for (Module &module : modules) {
            if (module.path == region.path) {
                known = &module;
            }
        }
        if (known) {
            known->end = region.end > known->end ? region.end : known->end;
        }
        else if (region.offset == 0) {
            modules.push_back({region.start, region.end, region.path, 0, 0, 0});
        }
    }
    for (Module &module : modules) {
        module.nameRva = out.putString(module.path.c_str());
        SYMSRV_INDEX_INFO index;
        std::memset(&index, 0, sizeof index);
        index.sizeofstruct = sizeof index;
        if (SymSrvGetFileIndexInfo(module.path.c_str(), &index, 0)) {
            // A debug record: signature, GUID, age, the debug file's name.
            out.align(4);
            module.cvRva = static_cast<std::uint32_t>(out.size());
            out.put32(MINIDUMP_CV_SIGNATURE);
            out.put(&index.guid, sizeof index.guid);
            out.put32(index.age);
            out.put(index.pdbfile, std::strlen(index.pdbfile) + 1);
            module.cvSize = static_cast<std::uint32_t>(out.size() - module.cvRva);
        }
    }
    out.align(8);
    at = out.size();
    out.put32(static_cast<std::uint32_t>(modules.size()));
    for (const Module &module : modules) {
        out.put64(module.base);
        out.put32(static_cast<std::uint32_t>(module.end - module.base));
        out.put32(0);   // checksum
        out.put32(0);   // time stamp
        out.put32(module.nameRva);
        out.zeros(52);  // no version record
        out.put32(module.cvSize);
        out.put32(module.cvRva);
        out.zeros(8);   // no other debug record
        out.zeros(16);
    }
    addStream(MINIDUMP_STREAM_MODULE_LIST, at);

    if (exception) {
        const EXCEPTION_RECORD *record  = exception->ExceptionRecord;
        std::uint32_t           context = 0;
        for (const DumpThread &thread : threads) {
            if (thread.id == ExceptionParam->ThreadId && thread.hasContext) {
                context = thread.contextRva;
            }
        }
        out.align(8);
        at = out.size();
        out.put32(ExceptionParam->ThreadId);
        out.put32(0);
        out.put32(record ? record->ExceptionCode : 0);
        out.put32(record ? record->ExceptionFlags : 0);
        out.put64(record ? reinterpret_cast<std::uint64_t>(record->ExceptionRecord) : 0);
        out.put64(record ? reinterpret_cast<std::uint64_t>(record->ExceptionAddress) : 0);
        const DWORD parameters = record ? (record->NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS
                                               ? record->NumberParameters
                                               : EXCEPTION_MAXIMUM_PARAMETERS)
                                        : 0;
        out.put32(parameters);
        out.put32(0);
        for (DWORD i = 0; i < EXCEPTION_MAXIMUM_PARAMETERS; ++i) {
            out.put64(i < parameters ? record->ExceptionInformation[i] : 0);
        }
        out.put32(context ? MINIDUMP_CONTEXT_AMD64_SIZE : 0);
        out.put32(context);
        addStream(MINIDUMP_STREAM_EXCEPTION, at);
    }

    // The full memory's bytes, written after the rest without a copy into it.
    std::vector<unsigned char> bytes;
    if (fullMemory) {
        // Every readable region, its bytes after the list.
        struct Range {
            std::uint64_t start;
            std::uint64_t size;
        };
        std::vector<Range> ranges64;
        for (const Region &region : regions) {
            // A region beyond the limit is an address-space reservation
            // (a sanitizer's shadow, a heap arena's reserve), not data.
            if (!region.readable || region.dontDump || region.end <= region.start ||
                region.end - region.start > k_MAX_FULL_MEMORY_REGION) {
                continue;
            }
            const std::size_t length = static_cast<std::size_t>(region.end - region.start);
            const std::size_t before = bytes.size();
            bytes.resize(before + length);
            const std::size_t read = readMemory(ProcessId, region.start, bytes.data() + before, length);
            bytes.resize(before + read);
            if (read > 0) {
                ranges64.push_back({region.start, read});
            }
        }
        out.align(8);
        at = out.size();
        out.put64(ranges64.size());
        const std::size_t baseRvaAt = out.size();
        out.put64(0);
        for (const Range &range : ranges64) {
            out.put64(range.start);
            out.put64(range.size);
        }
        addStream(MINIDUMP_STREAM_MEMORY64_LIST, at);
        out.set64(baseRvaAt, out.size());
    }

    int error = writeAt(fd, out.data(), out.size(), 0);
    if (0 == error) {
        error = writeAt(fd, bytes.data(), bytes.size(), out.size());
    }
    return 0 == error ? TRUE : fail(static_cast<DWORD>(error));
}
