#include <vusapp_debugutil.h>

#include <vusapp_processwatchdog.h>

#include <zu3u_functionutil.h>
#include <zukt_stackframe.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrs_assert.h>

#include <winbase_process.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace vusapp {
namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.DEBUGUTIL");

std::atomic<unsigned long> g_mainThreadId{0};
std::atomic<bool>          g_installed{false};

// One per handler, process-wide: entered on a second thread meanwhile, a
// handler skips its logging too.
std::atomic<bool> g_inAssertion{false};
std::atomic<bool> g_inPureCall{false};
std::atomic<bool> g_inAbort{false};
std::atomic<bool> g_inInvalidParameter{false};

// Runs `log` unless `flag` is set already, then gives the flag its
// previous value back.
template <class LOG>
void guarded(std::atomic<bool> *flag, LOG log)
{
    const bool previous = flag->exchange(true);
    if (!previous) {
        log();
    }
    flag->store(previous);
}

}  // namespace

void DebugUtil::installHandlers()
{
    g_mainThreadId = GetCurrentThreadId();

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &DebugUtil::onAbortSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);

    // The C library has no abort-behaviour flags and no invalid-parameter
    // hook: nothing to clear, nothing to install.

    kyrs::Assert::setViolationHandler(&DebugUtil::onAssertionFailure);
    g_installed = true;  // `__cxa_pure_virtual` reports from now on
}

bool DebugUtil::isInstalled()
{
    return g_installed.load();
}

void DebugUtil::printScriptStack()
{
    if (GetCurrentThreadId() != g_mainThreadId.load()) {
        return;
    }
    std::pmr::vector<zukt::StackFrame> frames;
    zu3u::FunctionUtil::captureStackFrames(&frames);
    if (frames.empty()) {
        return;
    }
    std::ostringstream text;
    zu3u::FunctionUtil::printStackFrames(text, frames.data(), static_cast<int>(frames.size()));
    KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
        << "*** V8 JAVASCRIPT STACK ***\n" << text.str() << "***************************";
}

void DebugUtil::onAssertionFailure(const char *expression, const char *fileName, int line)
{
    guarded(&g_inAssertion, [&] {
        KIVL_LOG_STREAM(kivl_Severity::e_FATAL)
            << "ASSERTION FAILED: " << (expression ? expression : "") << " ("
            << (fileName ? fileName : "") << ":" << line << ")";
        printScriptStack();
    });
}

void DebugUtil::onPureCall()
{
    guarded(&g_inPureCall, [] {
        KIVL_LOG_STREAM(kivl_Severity::e_FATAL) << "PURECALL CRASH";
        printScriptStack();
    });
}

void DebugUtil::onAbortSignal(int)
{
    guarded(&g_inAbort, [] {
        KIVL_LOG_STREAM(kivl_Severity::e_FATAL) << "abort() called";
        printScriptStack();
    });
    crash();
}

void DebugUtil::onInvalidParameter()
{
    guarded(&g_inInvalidParameter, [] {
        KIVL_LOG_STREAM(kivl_Severity::e_FATAL)
            << "Invalid argument passed to C runtime function!";
    });
    crash();
}

}  // namespace vusapp

// A pure virtual call: the handler reports it, then the process aborts
// (which the abort handler reports in turn).
extern "C" void __cxa_pure_virtual()
{
    if (vusapp::DebugUtil::isInstalled()) {
        vusapp::DebugUtil::onPureCall();
    }
    else {
        static const char k_TEXT[] = "pure virtual method called\n";
        [[maybe_unused]] const ssize_t written = ::write(2, k_TEXT, sizeof k_TEXT - 1);
    }
    std::abort();
}
