#ifndef INCLUDED_WINDBGHELP_EXCEPTION
#define INCLUDED_WINDBGHELP_EXCEPTION

// Structured-exception records and the process's unhandled-exception
// filter, over POSIX signals.
//
// `SetUnhandledExceptionFilter` installs handlers for SIGSEGV, SIGBUS,
// SIGILL and SIGFPE that run on an alternate stack of
// `k_ALTERNATE_STACK_SIZE` bytes (so that a report can be written on the
// crashing thread, even after a stack overflow).  The stack is given to the
// thread that installs the filter and, through
// `windbghelp::ExceptionUtil::prepareThread`, to any other thread; a
// thread without one cannot report its own stack overflow.  A fault
// becomes an exception record whose code follows the signal (and its
// si_code where it tells):
// - SIGSEGV: `EXCEPTION_ACCESS_VIOLATION`, or `EXCEPTION_STACK_OVERFLOW`
//   when the fault lies in the stack's guard area (within 64 KiB below the
//   stack pointer);
// - SIGBUS: `EXCEPTION_DATATYPE_MISALIGNMENT` for BUS_ADRALN, else
//   `EXCEPTION_IN_PAGE_ERROR`;
// - SIGILL: `EXCEPTION_PRIV_INSTRUCTION` for ILL_PRVOPC and ILL_PRVREG,
//   else `EXCEPTION_ILLEGAL_INSTRUCTION`;
// - SIGFPE: integer divide by zero or overflow, float divide by zero,
//   overflow, underflow, inexact, invalid or subscript, by si_code.
// The context is the x86-64 register set of the faulting instruction.
// The filter's answer: `EXCEPTION_CONTINUE_SEARCH` lets the signal's
// default action end the process (as the system's error reporting would);
// `EXCEPTION_EXECUTE_HANDLER` ends it with `_exit` of the exception code
// (the parent sees its low 8 bits); `EXCEPTION_CONTINUE_EXECUTION` retries
// the instruction.
//
// Thread safety: set the filter at start-up; the handler runs on the
// faulting thread and takes no lock.
//
//   SetUnhandledExceptionFilter(&onCrash);   // LONG onCrash(EXCEPTION_POINTERS *)

#include <winbase_types.h>

#include <cstdint>

inline constexpr DWORD EXCEPTION_GUARD_PAGE            = 0x80000001;
inline constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
inline constexpr DWORD EXCEPTION_BREAKPOINT            = 0x80000003;
inline constexpr DWORD EXCEPTION_SINGLE_STEP           = 0x80000004;
inline constexpr DWORD EXCEPTION_ACCESS_VIOLATION      = 0xC0000005;
inline constexpr DWORD EXCEPTION_IN_PAGE_ERROR         = 0xC0000006;
inline constexpr DWORD EXCEPTION_INVALID_HANDLE        = 0xC0000008;
inline constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION   = 0xC000001D;
inline constexpr DWORD EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025;
inline constexpr DWORD EXCEPTION_INVALID_DISPOSITION   = 0xC0000026;
inline constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
inline constexpr DWORD EXCEPTION_FLT_DENORMAL_OPERAND  = 0xC000008D;
inline constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO    = 0xC000008E;
inline constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT    = 0xC000008F;
inline constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
inline constexpr DWORD EXCEPTION_FLT_OVERFLOW          = 0xC0000091;
inline constexpr DWORD EXCEPTION_FLT_STACK_CHECK       = 0xC0000092;
inline constexpr DWORD EXCEPTION_FLT_UNDERFLOW         = 0xC0000093;
inline constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO    = 0xC0000094;
inline constexpr DWORD EXCEPTION_INT_OVERFLOW          = 0xC0000095;
inline constexpr DWORD EXCEPTION_PRIV_INSTRUCTION      = 0xC0000096;
inline constexpr DWORD EXCEPTION_STACK_OVERFLOW        = 0xC00000FD;

inline constexpr LONG EXCEPTION_EXECUTE_HANDLER    = 1;
inline constexpr LONG EXCEPTION_CONTINUE_SEARCH    = 0;
inline constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

inline constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

// The x86-64 register set of a thread.
struct CONTEXT {
    DWORD64 Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp;
    DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
    DWORD64 Rip;
    DWORD   EFlags;
    WORD    SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
};
typedef CONTEXT *PCONTEXT;

struct EXCEPTION_RECORD {
    DWORD             ExceptionCode;
    DWORD             ExceptionFlags;
    EXCEPTION_RECORD *ExceptionRecord;
    PVOID             ExceptionAddress;
    DWORD             NumberParameters;
    ULONG_PTR         ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
typedef EXCEPTION_RECORD *PEXCEPTION_RECORD;

struct EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PCONTEXT          ContextRecord;
};
typedef EXCEPTION_POINTERS *PEXCEPTION_POINTERS;

typedef LONG (*LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS *);

// Installs `filter` (null: none, faults take their default action) and
// returns the previous one.
LPTOP_LEVEL_EXCEPTION_FILTER
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// Fills `*ContextRecord` with the caller's registers at the call: `Rip`
// is the return address into the caller, `Rsp` the caller's stack pointer
// after the return, the other registers as the caller holds them (so a
// stack walk from it starts in the caller).  Takes no lock and no memory.
extern "C" void RtlCaptureContext(PCONTEXT ContextRecord);

namespace windbghelp {

struct ExceptionUtil {
    // The alternate stack's size: room for a report written on the
    // crashing thread.
    static constexpr std::size_t k_ALTERNATE_STACK_SIZE = 1024 * 1024;

    // Gives the calling thread an alternate signal stack (once per
    // thread); returns false when it cannot be mapped.
    static bool prepareThread();

    // The exception code for `signalNumber` with `signalCode` (si_code),
    // `faultAddress` and the faulting stack pointer, as listed above.
    static DWORD exceptionCode(int          signalNumber,
                               int          signalCode,
                               std::uintptr_t faultAddress,
                               std::uintptr_t stackPointer);

    // Fills `*context` from a signal handler's machine context (a
    // `ucontext_t`).
    static void contextFromSignal(CONTEXT *context, const void *ucontext);

    // Fills `*context` with the calling thread's registers (at its call).
    static void captureContext(CONTEXT *context);
};

}  // namespace windbghelp

#endif
