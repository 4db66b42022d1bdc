/*
 * Raises real faults in forked children, because the filter's answer ends the process, and checks
 * the mapping from signal to code separately. In a child, the filter sends what it saw through a
 * pipe; the parent compares that and the exit status with the expected code. Another child shows
 * that a filter which declines leaves the process to die by the signal. The last two tests stay in
 * the test process: one feeds the mapping made-up signals and addresses, the other reads a
 * captured register set.
 */
#include <windbghelp_exception.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Write end of the pipe. The child sets it before installing the filter; the parent's copy stays
// -1.
int g_reportFd = -1;

// Writes the exception code and whether the context's rip is the address.
LONG reportingFilter(EXCEPTION_POINTERS *pointers)
{
    DWORD words[2] = {pointers->ExceptionRecord->ExceptionCode,
                      pointers->ExceptionRecord->ExceptionAddress ==
                          reinterpret_cast<PVOID>(pointers->ContextRecord->Rip)};
    // `write` may be called from a signal handler. Eight bytes are below PIPE_BUF, so they arrive
    // whole and the parent needs a single read.
    ssize_t ignored = ::write(g_reportFd, words, sizeof words);
    (void)ignored;
    return EXCEPTION_EXECUTE_HANDLER;
}

// Volatile, so the compiler cannot treat the divisor as a known zero.
volatile int            g_zero       = 0;
// An unmapped address the compiler cannot see through (a literal null
// store would be caught by the undefined-behaviour sanitizer first).
volatile std::uintptr_t g_badAddress = 16;
volatile int g_depth = 0;

// Deep enough to pass any stack; the depth check keeps the compiler from
// calling it endless.
int recurse(int n)
{
    // Each frame takes at least 1 KiB, so an 8 MiB stack is used up within about 8000 calls, long
    // before the depth check ends the recursion.
    volatile char pad[1024];
    pad[0]  = static_cast<char>(n);
    g_depth = g_depth + 1;
    if (n > 100000000) {
        return pad[0];
    }
    // The addition after the call keeps this from being a tail call, which could be turned into a
    // loop that uses no stack.
    return recurse(n + 1) + pad[0];
}

struct Crash {
    const char *name;
    void (*crash)();
    DWORD       code;
};

void nullWrite()
{
    *reinterpret_cast<volatile int *>(g_badAddress) = 1;
}

void divideByZero()
{
    // The division is the processor's own: no sanitizer check before it.
    int divisor = g_zero;
    int result;
    // `cltd` extends the 7 in eax into edx, so the dividend is exactly 7 and the fault comes from
    // the zero divisor, not from a quotient too large for eax.
    asm volatile("movl $7, %%eax; cltd; idivl %%ecx"
                 : "=a"(result)
                 : "c"(divisor)
                 : "edx");
    (void)result;
}

void stackOverflow()
{
    recurse(0);
}

void illegalInstruction()
{
    asm volatile("ud2");
}

TEST(ExceptionTest, FaultsReachTheFilterWithTheirCodes)
{
    const Crash crashes[] = {
        {"null write", &nullWrite, EXCEPTION_ACCESS_VIOLATION},
        {"divide by zero", &divideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO},
        {"stack overflow", &stackOverflow, EXCEPTION_STACK_OVERFLOW},
        {"ud2", &illegalInstruction, EXCEPTION_ILLEGAL_INSTRUCTION},
    };
    for (const Crash &c : crashes) {
        int report[2];
        ASSERT_EQ(0, ::pipe(report));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(report[0]);
            g_reportFd = report[1];
            // Installed after the fork, so the test process itself never gets this filter.
            SetUnhandledExceptionFilter(&reportingFilter);
            c.crash();
            ::_exit(99);  // not reached
        }
        ::close(report[1]);
        DWORD   words[2] = {0, 0};
        // The parent has closed its own write end by now, so a child that dies without reporting
        // gives 0 here instead of blocking the read forever.
        ssize_t n        = ::read(report[0], words, sizeof words);
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        EXPECT_EQ(ssize_t(sizeof words), n) << c.name;
        EXPECT_EQ(c.code, words[0]) << c.name << std::hex << " " << words[0];
        EXPECT_EQ(1u, words[1]) << c.name;
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        // An exit status keeps 8 bits: 0xC0000005 gives 5 and 0xC00000FD gives 253. No code in the
        // table gives 99, the status of a crash function that returned.
        EXPECT_EQ(int(c.code & 0xff), WEXITSTATUS(status)) << c.name;
    }
}

LONG searchingFilter(EXCEPTION_POINTERS *)
{
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST(ExceptionTest, ContinueSearchLeavesTheDefaultAction)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // No core file from the test.
        struct rlimit none = {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        // Null is expected even after the previous test, whose filters were installed in its
        // children and not in this process.
        EXPECT_EQ(nullptr, SetUnhandledExceptionFilter(&searchingFilter));
        nullWrite();
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    // Had the write not faulted, the child would have exited with 99 and failed here.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGSEGV, WTERMSIG(status));
}

TEST(ExceptionTest, CodesFollowTheSignalAndItsCode)
{
    const struct {
        int   signalNumber;
        int   signalCode;
        DWORD code;
    } cases[] = {
        {SIGBUS, BUS_ADRALN, EXCEPTION_DATATYPE_MISALIGNMENT},
        {SIGBUS, BUS_ADRERR, EXCEPTION_IN_PAGE_ERROR},
        {SIGILL, ILL_PRVOPC, EXCEPTION_PRIV_INSTRUCTION},
        {SIGILL, ILL_ILLOPN, EXCEPTION_ILLEGAL_INSTRUCTION},
        {SIGFPE, FPE_INTOVF, EXCEPTION_INT_OVERFLOW},
        {SIGFPE, FPE_FLTDIV, EXCEPTION_FLT_DIVIDE_BY_ZERO},
        {SIGFPE, FPE_FLTOVF, EXCEPTION_FLT_OVERFLOW},
        {SIGFPE, FPE_FLTUND, EXCEPTION_FLT_UNDERFLOW},
        {SIGFPE, FPE_FLTRES, EXCEPTION_FLT_INEXACT_RESULT},
        {SIGFPE, FPE_FLTINV, EXCEPTION_FLT_INVALID_OPERATION},
        {SIGFPE, FPE_FLTSUB, EXCEPTION_ARRAY_BOUNDS_EXCEEDED},
    };
    for (const auto &c : cases) {
        // 0x1000 lies 24576 bytes below 0x7000, near enough to count as the guard area for
        // SIGSEGV; the other signals must not be swayed by that.
        EXPECT_EQ(c.code, windbghelp::ExceptionUtil::exceptionCode(
                              c.signalNumber, c.signalCode, 0x1000, 0x7000))
            << c.signalNumber << "/" << c.signalCode;
    }
    // SIGSEGV: the stack's guard area or anywhere else.
    using windbghelp::ExceptionUtil;
    // 0x10000 - 0x7ff8 is 32776 bytes, inside the 64 KiB below the stack pointer.
    EXPECT_EQ(EXCEPTION_STACK_OVERFLOW,
              ExceptionUtil::exceptionCode(SIGSEGV, SEGV_ACCERR, 0x7ff8,
                                           0x10000));
    // Address 0 is exactly 65536 bytes below the stack pointer, the first distance that must no
    // longer count as a stack overflow.
    EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION,
              ExceptionUtil::exceptionCode(SIGSEGV, SEGV_MAPERR, 0, 0x10000));
    // A fault above the stack pointer is never an overflow, however the difference wraps.
    EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION,
              ExceptionUtil::exceptionCode(SIGSEGV, SEGV_MAPERR, 0x100000,
                                           0x10000));
}

TEST(ExceptionTest, CaptureContextReadsTheCallersRegisters)
{
    CONTEXT context;
    windbghelp::ExceptionUtil::captureContext(&context);
    int local = 0;
    EXPECT_NE(0u, context.Rip);
    // The stack pointer lies near a local of this frame.
    const auto here = reinterpret_cast<std::uintptr_t>(&local);
    // The values are unsigned, so the smaller is taken from the larger; the stack pointer may lie
    // on either side of the local.
    EXPECT_LT(context.Rsp > here ? context.Rsp - here : here - context.Rsp,
              65536u);
    EXPECT_EQ(0x2u, context.EFlags & 0x2u);  // bit 1 always reads 1
    EXPECT_EQ(0x200u, context.EFlags & 0x200u);  // interrupts enabled
    EXPECT_NE(0, context.SegCs);
}

}  // namespace
