#include <kvocrashmon/crashmon/crashmon_crashhandlers.h>

#include <kvocrashmon/crashmon/crashmon_crashlock.h>
#include <kvocrashmon/kofl/kofl_log.h>
#include <kvocrashmon/kyrs/kyrs_assert.h>
#include <kvocrashmon/vibc/vibc_crashutil.h>

#include <winbase_process.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

#include <unistd.h>

namespace kvocrashmon {
namespace crashmon {

namespace {

KOFL_LOG_SET_CATEGORY("CRASHMON");

typedef vibc::CrashUtil CrashUtil;

std::string narrow(const wchar_t *text)
{
    std::string result;
    for (; text && *text; ++text) {
        result += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return result;
}

}  // namespace

void CrashHandlers::installAll()
{
    std::signal(SIGABRT, &CrashHandlers::abortHandler);
    // The abort behaviour and the invalid-parameter hook: nothing to set
    // on this platform.
    kyrs::Assert::installFailureHandler(
        [](const char *expression, const char *file, int line) { assertionHandler(expression, file, line); });
    // The pure-call handler is the program's `__cxa_pure_virtual`.
    SetUnhandledExceptionFilter(&CrashHandlers::topLevelExceptionFilter);
}

// A real fault: kept from the undefined-behaviour checker, which would stop
// the process before it; a fault is taken at once even inside a signal
// handler (where a raised signal may wait until the handler returns).
__attribute__((no_sanitize("undefined"))) void CrashHandlers::forceAccessViolation()
{
    volatile int *volatile address = nullptr;
    *address = 0;
    address  = reinterpret_cast<int *>(UINTPTR_MAX & ~std::uintptr_t(3));
    *address = 0;
    ::raise(SIGSEGV);
    std::_Exit(1);  // not reached: the faults end in the filter
}

void CrashHandlers::assertionHandler(const char *expression, const char *file, int line)
{
    KOFL_LOG_FATAL << "ASSERTION FAILED: " << (expression ? expression : "") << " (" << (file ? file : "") << ":"
                   << line << ")";
    forceAccessViolation();
}

void CrashHandlers::purecallHandler()
{
    KOFL_LOG_FATAL << "PURECALL CRASH";
    forceAccessViolation();
}

void CrashHandlers::abortHandler(int)
{
    KOFL_LOG_FATAL << "abortHandler() called";
    forceAccessViolation();
}

void CrashHandlers::invalidParameterHandler(const wchar_t *expression,
                                            const wchar_t *,
                                            const wchar_t *,
                                            unsigned,
                                            unsigned long)
{
    KOFL_LOG_FATAL << "Invalid argument passed to C runtime function! expression: '" << narrow(expression) << "'";
    forceAccessViolation();
}

LONG CrashHandlers::topLevelExceptionFilter(EXCEPTION_POINTERS *pointers)
{
    CrashLock::lock();  // kept until the process ends
    CrashUtil::releaseReserve();
    if (!CrashUtil::hasRecordedException()) {
        const DWORD thread = GetCurrentThreadId();
        CrashUtil::recordException(pointers, thread);
        if (CrashUtil::hasCrashThread() && !CrashUtil::isCrashThread()) {
            CrashUtil::runCrashThread(k_CRASH_THREAD_TIMEOUT_MS);
        }
        else {
            CrashUtil::writeRecordedCrash();
        }
    }
    KOFL_LOG_FATAL << "KVOCRASHMON PROCESS CRASHED!";
    ::_exit(1);
}

}  // namespace crashmon
}  // namespace kvocrashmon
