/*
 * Turns fatal Linux x86-64 signals into Windows-style exception records and hands them to one
 * process-wide filter. SetUnhandledExceptionFilter stores the filter and installs onFault, which
 * builds a CONTEXT and an EXCEPTION_RECORD from the signal data, calls the filter and acts on its
 * verdict. The filter and the signal actions are shared by the whole process, but the alternate
 * signal stack belongs to one thread, so each further thread needs its own prepareThread call. Two
 * further routines fill a CONTEXT from running code, without a signal.
 */
#include <windbghelp_exception.h>

#include <atomic>
#include <cstddef>
#include <csignal>
#include <cstring>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// onFault is installed for these signals, and exceptionCode has a case for each. A signal added
// here without a case there would be reported as an access violation.
const int k_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Atomic because a fault on one thread may read it while another thread replaces it. Null means
// that no filter is set.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};

// Thread-local because sigaltstack affects only the calling thread.
thread_local bool t_prepared = false;

void restoreDefault(int signalNumber)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

void onFault(int signalNumber, siginfo_t *info, void *ucontext)
{
    LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
    if (!filter) {
        restoreDefault(signalNumber);
        return;  // the instruction faults again with the default action
    }
    // The context comes first, since the code and address of the record are derived from its Rsp
    // and Rip.
    CONTEXT context;
    windbghelp::ExceptionUtil::contextFromSignal(&context, ucontext);
    EXCEPTION_RECORD record;
    std::memset(&record, 0, sizeof record);
    record.ExceptionCode = windbghelp::ExceptionUtil::exceptionCode(
                          signalNumber, info->si_code,
                          reinterpret_cast<std::uintptr_t>(info->si_addr),
                          context.Rsp);
    record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        // Read or write (0 or 1: the page-fault error code's write bit),
        // then the address, as the other system reports them.
        const auto *uc = static_cast<const ucontext_t *>(ucontext);
        record.NumberParameters        = 2;
        // Bit 1 of the error code is the write flag: 6 (a user write to an unmapped page) gives 1,
        // and 4 (the same as a read) gives 0.
        record.ExceptionInformation[0] = (uc->uc_mcontext.gregs[REG_ERR] >> 1) & 1;
        record.ExceptionInformation[1] =
                             reinterpret_cast<ULONG_PTR>(info->si_addr);
    }
    EXCEPTION_POINTERS pointers = {&record, &context};
    const LONG         verdict  = filter(&pointers);
    // _exit skips atexit handlers and stdio flushing, which could hang or fault again inside a
    // signal handler. The parent's wait status keeps only the low 8 bits, so 0xC0000005 arrives as
    // 5.
    if (verdict == EXCEPTION_EXECUTE_HANDLER) {
        ::_exit(static_cast<int>(record.ExceptionCode));
    }
    // With continue-execution onFault stays installed and returning retries the instruction; if
    // the cause remains, the filter is called again. After any other verdict the retry meets the
    // default action, which ends the process with the original signal.
    if (verdict != EXCEPTION_CONTINUE_EXECUTION) {
        restoreDefault(signalNumber);
    }
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    windbghelp::ExceptionUtil::prepareThread();
    // The filter is stored before the handlers go in, so the first fault to reach onFault already
    // finds it. A null filter still installs onFault, which then falls back to the default action.
    LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &onFault;
    // SA_ONSTACK lets onFault run when the normal stack is exhausted; without it the kernel would
    // have no room for the signal frame.
    action.sa_flags     = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : k_SIGNALS) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    return previous;
}

namespace windbghelp {

// Gives the calling thread its alternate signal stack once; later calls return true at once. After
// a failure t_prepared stays false, so another call tries again.
bool ExceptionUtil::prepareThread()
{
    if (t_prepared) {
        return true;
    }
    void *stack = ::mmap(nullptr, k_ALTERNATE_STACK_SIZE,
                         PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        return false;
    }
    stack_t alternate;
    alternate.ss_sp    = stack;
    alternate.ss_size  = k_ALTERNATE_STACK_SIZE;
    alternate.ss_flags = 0;
    if (::sigaltstack(&alternate, nullptr) != 0) {
        ::munmap(stack, k_ALTERNATE_STACK_SIZE);
        return false;
    }
    // The stack stays for the thread's life (and the process's: a thread
    // that ends leaves it mapped, which costs address space only).
    t_prepared = true;
    return true;
}

DWORD ExceptionUtil::exceptionCode(int            signalNumber,
                                   int            signalCode,
                                   std::uintptr_t faultAddress,
                                   std::uintptr_t stackPointer)
{
    switch (signalNumber) {
      case SIGSEGV:
        // Judged by distance alone: an address from 65536 bytes below the stack pointer to less
        // than 4096 above it counts as overflow. With Rsp at 0x7f0000010000, a push faulting at
        // 0x7f000000fff8 qualifies, while an address of 0x10 does not.
        if (faultAddress < stackPointer + 4096 &&
            faultAddress + 65536 >= stackPointer && faultAddress != 0) {
            return EXCEPTION_STACK_OVERFLOW;
        }
        return EXCEPTION_ACCESS_VIOLATION;
      case SIGBUS:
        return signalCode == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT
                                        : EXCEPTION_IN_PAGE_ERROR;
      case SIGILL:
        return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG
                   ? EXCEPTION_PRIV_INSTRUCTION
                   : EXCEPTION_ILLEGAL_INSTRUCTION;
      case SIGFPE:
        switch (signalCode) {
          case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
          case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
          case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
          case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
          case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
          case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
          // POSIX defines FPE_FLTSUB as a subscript out of range, hence the array-bounds code.
          case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
          default:         return EXCEPTION_FLT_INVALID_OPERATION;
        }
      default:
        return EXCEPTION_ACCESS_VIOLATION;
    }
}

void ExceptionUtil::contextFromSignal(CONTEXT *context, const void *ucontext)
{
    const auto     *uc = static_cast<const ucontext_t *>(ucontext);
    const greg_t   *r  = uc->uc_mcontext.gregs;
    // Clearing first makes every field not assigned below read 0.
    std::memset(context, 0, sizeof *context);
    context->Rax    = r[REG_RAX];
    context->Rbx    = r[REG_RBX];
    context->Rcx    = r[REG_RCX];
    context->Rdx    = r[REG_RDX];
    context->Rsi    = r[REG_RSI];
    context->Rdi    = r[REG_RDI];
    context->Rbp    = r[REG_RBP];
    context->Rsp    = r[REG_RSP];
    context->R8     = r[REG_R8];
    context->R9     = r[REG_R9];
    context->R10    = r[REG_R10];
    context->R11    = r[REG_R11];
    context->R12    = r[REG_R12];
    context->R13    = r[REG_R13];
    context->R14    = r[REG_R14];
    context->R15    = r[REG_R15];
    context->Rip    = r[REG_RIP];
    context->EFlags = static_cast<DWORD>(r[REG_EFL]);
    // cs, gs, fs and (since Linux 4.8) ss, 16 bits each; ds and es are not
    // saved by the kernel and read 0.
    const auto segments = static_cast<std::uint64_t>(r[REG_CSGSFS]);
    // For example, 0x002b000000000033 gives cs 0x33, gs 0, fs 0 and ss 0x2b.
    context->SegCs = static_cast<WORD>(segments);
    context->SegGs = static_cast<WORD>(segments >> 16);
    context->SegFs = static_cast<WORD>(segments >> 32);
    context->SegSs = static_cast<WORD>(segments >> 48);
}

// Rip and Rsp describe a point inside this function, just after the getcontext call, not its
// caller.
void ExceptionUtil::captureContext(CONTEXT *context)
{
    ucontext_t uc;
    ::getcontext(&uc);
    contextFromSignal(context, &uc);
    // getcontext leaves the flags and segments out: read the flags here.
    std::uint64_t flags;
    // The flags register cannot be moved directly to a general register, so it goes through the
    // stack.
    asm volatile("pushfq; popq %0" : "=r"(flags));
    context->EFlags = static_cast<DWORD>(flags);
    std::uint16_t cs, ss;
    asm volatile("movw %%cs, %0" : "=r"(cs));
    asm volatile("movw %%ss, %0" : "=r"(ss));
    context->SegCs = cs;
    context->SegSs = ss;
}

}  // namespace windbghelp

// The caller's registers, written without touching any of them but rax
// (restored before the return).  A leaf in assembly: a compiled function
// would have a frame of its own between the caller and the record.
static_assert(offsetof(CONTEXT, Rax) == 0 && offsetof(CONTEXT, Rbx) == 8 &&
                  offsetof(CONTEXT, Rcx) == 16 && offsetof(CONTEXT, Rdx) == 24 &&
                  offsetof(CONTEXT, Rsi) == 32 && offsetof(CONTEXT, Rdi) == 40 &&
                  offsetof(CONTEXT, Rbp) == 48 && offsetof(CONTEXT, Rsp) == 56 &&
                  offsetof(CONTEXT, R8) == 64 && offsetof(CONTEXT, R15) == 120 &&
                  offsetof(CONTEXT, Rip) == 128 && offsetof(CONTEXT, EFlags) == 136 &&
                  offsetof(CONTEXT, SegCs) == 140 && offsetof(CONTEXT, SegDs) == 142 &&
                  offsetof(CONTEXT, SegEs) == 144 && offsetof(CONTEXT, SegFs) == 146 &&
                  offsetof(CONTEXT, SegGs) == 148 && offsetof(CONTEXT, SegSs) == 150,
              "RtlCaptureContext writes these offsets");

// On entry (%rsp) holds the return address, which becomes Rip, and 8(%rsp) is the caller's stack
// pointer once the call returns: entry at 0x1000 records 0x1008. Rax is saved first, as it then
// serves as scratch, and is reloaded from the record at the end. Only mov and lea run before
// pushfq, and neither changes the flags, so the caller's flags are recorded. The cfa adjustments
// keep unwinding correct between the push and the pop.
asm(R"(
    .text
    .globl RtlCaptureContext
    .type RtlCaptureContext, @function
RtlCaptureContext:
    .cfi_startproc
    movq %rax, 0(%rdi)
    movq %rbx, 8(%rdi)
    movq %rcx, 16(%rdi)
    movq %rdx, 24(%rdi)
    movq %rsi, 32(%rdi)
    movq %rdi, 40(%rdi)
    movq %rbp, 48(%rdi)
    leaq 8(%rsp), %rax
    movq %rax, 56(%rdi)
    movq %r8, 64(%rdi)
    movq %r9, 72(%rdi)
    movq %r10, 80(%rdi)
    movq %r11, 88(%rdi)
    movq %r12, 96(%rdi)
    movq %r13, 104(%rdi)
    movq %r14, 112(%rdi)
    movq %r15, 120(%rdi)
    movq (%rsp), %rax
    movq %rax, 128(%rdi)
    pushfq
    .cfi_adjust_cfa_offset 8
    popq %rax
    .cfi_adjust_cfa_offset -8
    movl %eax, 136(%rdi)
    movw %cs, 140(%rdi)
    movw %ds, 142(%rdi)
    movw %es, 144(%rdi)
    movw %fs, 146(%rdi)
    movw %gs, 148(%rdi)
    movw %ss, 150(%rdi)
    movq 0(%rdi), %rax
    ret
    .cfi_endproc
    .size RtlCaptureContext, .-RtlCaptureContext
)");
