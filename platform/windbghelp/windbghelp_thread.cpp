#include <windbghelp_thread.h>

#include <winbase_lasterror.h>
#include <winbase_thread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// The one held thread.  `target` is what the handler checks: the thread
// that finds its own id there stores its context and waits.
struct Held {
    std::atomic<pid_t> target{0};
    std::atomic<bool>  answered{false};
    // Set (release) by the handler after it wrote `context`, read (acquire)
    // before the context is used: the order that the semaphore gives too,
    // made visible to the thread sanitizer, which does not follow
    // sem_clockwait.
    std::atomic<bool>  contextReady{false};
    DWORD              count = 0;
    CONTEXT            context;
    sem_t              captured;
    sem_t              resume;
};

Held            g_held;
std::mutex      g_mutex;  // guards `count` and the start of a suspension
std::once_flag  g_once;

const DWORD k_FAILED = static_cast<DWORD>(-1);

void onSuspend(int, siginfo_t *, void *ucontext)
{
    const int saved = errno;
    if (g_held.target.load() == static_cast<pid_t>(::gettid()) &&
        !g_held.answered.exchange(true)) {
        windbghelp::ExceptionUtil::contextFromSignal(&g_held.context,
                                                     ucontext);
        g_held.contextReady.store(true, std::memory_order_release);
        ::sem_post(&g_held.captured);
        while (::sem_wait(&g_held.resume) != 0 && errno == EINTR) {
        }
    }
    errno = saved;
}

// Whether the kernel shows `signal` blocked on thread `id` (false when
// that cannot be read).  No heap, a stack buffer only: a crash report
// calls this.
bool blocksSignal(pid_t id, int signal)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status",
                  static_cast<int>(id));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char    text[4096];
    ssize_t size = 0;
    ssize_t n;
    while (size < static_cast<ssize_t>(sizeof text) - 1 &&
           ((n = ::read(fd, text + size, sizeof text - 1 - size)) > 0 ||
            (n < 0 && errno == EINTR))) {
        size += n > 0 ? n : 0;
    }
    ::close(fd);
    text[size] = '\0';
    const char *field = std::strstr(text, "\nSigBlk:");
    if (!field) {
        return false;
    }
    unsigned long long mask = 0;
    if (std::sscanf(field + 8, "%llx", &mask) != 1 || signal < 1 ||
        signal > 64) {
        return false;
    }
    return (mask >> (signal - 1)) & 1u;
}

long long monotonicMs()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

timespec monotonicAt(long long milliseconds)
{
    return {static_cast<time_t>(milliseconds / 1000),
            static_cast<long>(milliseconds % 1000) * 1000000L};
}

// Waits for the target's handler to take the hold: true once it has.  A
// target that keeps the signal blocked through a whole grace period cannot
// answer before it unblocks, so the wait ends there instead of spending
// the full answer time (a crash report asks every thread in turn within a
// bounded time, and threads that block every signal are common: runtimes'
// own service threads, a thread inside a deferred signal handler).
bool awaitAnswer(pid_t id)
{
    using windbghelp::ThreadUtil;
    const long long deadline  = monotonicMs() + ThreadUtil::k_ANSWER_TIMEOUT_MS;
    long long       unblocked = monotonicMs();  // last seen able to answer
    for (;;) {
        const timespec until = monotonicAt(
            std::min(monotonicMs() + ThreadUtil::k_BLOCKED_CHECK_MS, deadline));
        if (::sem_clockwait(&g_held.captured, CLOCK_MONOTONIC, &until) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        const long long now = monotonicMs();
        if (now >= deadline) {
            return false;
        }
        if (!blocksSignal(id, ThreadUtil::signalNumber())) {
            unblocked = now;
        }
        else if (now - unblocked >= ThreadUtil::k_BLOCKED_GRACE_MS) {
            return false;
        }
    }
}

void install()
{
    ::sem_init(&g_held.captured, 0, 0);
    ::sem_init(&g_held.resume, 0, 0);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &onSuspend;
    action.sa_flags     = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(windbghelp::ThreadUtil::signalNumber(), &action, nullptr);
}

// The thread id of `thread` when the handle has `right`; 0 with the last
// error otherwise.
DWORD threadWithRight(HANDLE thread, DWORD right)
{
    DWORD id;
    DWORD access;
    if (!winbase::ThreadObjectUtil::lookup(thread, &id, &access)) {
        return 0;
    }
    if ((access & right) != right) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return id;
}

}  // namespace

DWORD SuspendThread(HANDLE hThread)
{
    const DWORD id = threadWithRight(hThread, THREAD_SUSPEND_RESUME);
    if (!id) {
        return k_FAILED;
    }
    if (id == static_cast<DWORD>(::gettid())) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return k_FAILED;
    }
    std::call_once(g_once, &install);
    std::lock_guard<std::mutex> guard(g_mutex);
    const pid_t held = g_held.target.load();
    if (held != 0) {
        if (held != static_cast<pid_t>(id)) {
            SetLastError(ERROR_BUSY);
            return k_FAILED;
        }
        return g_held.count++;
    }
    g_held.answered.store(false);
    g_held.contextReady.store(false, std::memory_order_relaxed);
    g_held.target.store(static_cast<pid_t>(id));
    if (::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(id),
                  windbghelp::ThreadUtil::signalNumber()) != 0) {
        g_held.target.store(0);
        winbase::setLastErrorFromErrno(errno);
        return k_FAILED;
    }
    if (!awaitAnswer(static_cast<pid_t>(id))) {
        // No answer: a late handler must not wait for a resume.
        if (!g_held.answered.exchange(true)) {
            g_held.target.store(0);
            SetLastError(ERROR_TIMEOUT);
            return k_FAILED;
        }
        // It answered just now.
        while (::sem_wait(&g_held.captured) != 0 && errno == EINTR) {
        }
    }
    (void)g_held.contextReady.load(std::memory_order_acquire);
    g_held.count = 1;
    return 0;
}

DWORD ResumeThread(HANDLE hThread)
{
    const DWORD id = threadWithRight(hThread, THREAD_SUSPEND_RESUME);
    if (!id) {
        return k_FAILED;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_held.target.load() != static_cast<pid_t>(id) || g_held.count == 0) {
        return 0;
    }
    const DWORD previous = g_held.count--;
    if (g_held.count == 0) {
        g_held.target.store(0);
        ::sem_post(&g_held.resume);
    }
    return previous;
}

BOOL GetThreadContext(HANDLE hThread, CONTEXT *lpContext)
{
    const DWORD id = threadWithRight(hThread, THREAD_GET_CONTEXT);
    if (!id) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_held.target.load() != static_cast<pid_t>(id) || g_held.count == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!g_held.contextReady.load(std::memory_order_acquire)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *lpContext = g_held.context;
    return TRUE;
}

namespace windbghelp {

int ThreadUtil::signalNumber()
{
    return SIGRTMIN + 4;
}

}  // namespace windbghelp
