#ifndef INCLUDED_WINDBGHELP_THREAD
#define INCLUDED_WINDBGHELP_THREAD

// Suspending another thread of this process and reading its registers,
// through a signal (`windbghelp::ThreadUtil::k_SIGNAL`) whose handler, on
// the target thread, stores the thread's context and waits until the
// thread is resumed.
//
// One thread is suspended at a time: suspending a second thread while one
// is held gives (DWORD)-1 with `ERROR_BUSY`; suspending the held thread
// again counts.  A thread cannot suspend itself (`ERROR_NOT_SUPPORTED`),
// and `GetThreadContext` reads only the held thread (other threads give
// `ERROR_NOT_SUPPORTED`).  A target that does not answer within
// `k_ANSWER_TIMEOUT_MS` gives `ERROR_TIMEOUT`, and so does one that keeps
// the signal blocked for `k_BLOCKED_GRACE_MS` (it cannot answer before it
// unblocks); its handler then returns at once when it runs.  Rights:
// suspend and resume need `THREAD_SUSPEND_RESUME`, the context
// `THREAD_GET_CONTEXT` (`ERROR_ACCESS_DENIED`).
//
// Thread safety: any thread; the target must not hold locks the caller
// needs while it is suspended (as on the other system).
//
//   HANDLE t = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, tid);
//   if (SuspendThread(t) != (DWORD)-1) { GetThreadContext(t, &context); ResumeThread(t); }

#include <windbghelp_exception.h>

inline constexpr DWORD CONTEXT_FULL  = 0x0010000B;
inline constexpr DWORD ERROR_BUSY    = 170;
inline constexpr DWORD ERROR_TIMEOUT = 1460;

// Suspends the thread: its previous suspend count, or (DWORD)-1.
DWORD SuspendThread(HANDLE hThread);

// Resumes it: its previous suspend count (0: it was not suspended), or
// (DWORD)-1.
DWORD ResumeThread(HANDLE hThread);

// The registers of the suspended thread (any context flags give the whole
// set).
BOOL GetThreadContext(HANDLE hThread, CONTEXT *lpContext);

namespace windbghelp {

struct ThreadUtil {
    // The real-time signal that suspends a thread.
    static int signalNumber();

    static constexpr int k_ANSWER_TIMEOUT_MS = 5000;
    // A target the kernel shows with the signal blocked for this long gives
    // up before the answer time; the mask is looked at this often.
    static constexpr int k_BLOCKED_GRACE_MS = 100;
    static constexpr int k_BLOCKED_CHECK_MS = 10;
};

}  // namespace windbghelp

#endif
