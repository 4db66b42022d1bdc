/*
 * Runs live worker threads against suspending, resuming and reading registers. One kind of worker
 * counts without pause, so a still count shows a hold and a moving count a release; the other
 * keeps the suspend signal blocked, so suspending it has to time out. The hold is a single slot
 * shared by the whole process, so a test must resume what it suspended before the next suspension
 * and before its worker is joined.
 */
#include <windbghelp_thread.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace {

// A worker that counts until told to stop, publishing its id and the
// address of one of its locals.
struct Spinner {
    std::atomic<long>           count{0};
    std::atomic<bool>           stop{false};
    std::atomic<pid_t>          id{0};
    std::atomic<std::uintptr_t> local{0};
    // Started in the constructor's body, once the atomics that the worker uses exist.
    std::thread                 thread;

    Spinner()
    {
        thread = std::thread([this] {
            int here = 0;
            local.store(reinterpret_cast<std::uintptr_t>(&here));
            // Stored after `local`: the constructor waits for a nonzero id, so `local` is set too
            // by the time it returns.
            id.store(::gettid());
            while (!stop.load()) {
                count.fetch_add(1);
            }
        });
        while (id.load() == 0) {
            sched_yield();
        }
    }
    // The worker must not be suspended here: a held thread cannot see `stop`, and the join would
    // never end.
    ~Spinner()
    {
        stop.store(true);
        thread.join();
    }

    // Whether the count moves within a generous bound.
    bool moves()
    {
        const long before   = count.load();
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::seconds(5);
        // Returns at the first change, so the five seconds are spent only when the worker stands
        // still.
        while (std::chrono::steady_clock::now() < deadline) {
            if (count.load() != before) {
                return true;
            }
            sched_yield();
        }
        return false;
    }
};

TEST(ThreadTest, SuspendHoldsTheThreadAndGivesItsContext)
{
    Spinner spinner;
    // Both rights are needed, as suspending and reading the context check different ones.
    HANDLE  thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT,
                                FALSE, spinner.id.load());
    ASSERT_NE(nullptr, thread);
    ASSERT_EQ(0u, SuspendThread(thread));
    // SuspendThread returns success only after the worker's handler has answered, so the count can
    // no longer change.
    const long held = spinner.count.load();
    for (int i = 0; i < 1000; ++i) {
        sched_yield();
    }
    EXPECT_EQ(held, spinner.count.load());  // it does not run

    CONTEXT context{};
    ASSERT_TRUE(GetThreadContext(thread, &context));
    EXPECT_NE(0u, context.Rip);
    const std::uintptr_t local = spinner.local.load();
    // The registers are those of the interrupted loop, so the stack pointer must lie near the
    // worker's own local.
    EXPECT_LT(context.Rsp > local ? context.Rsp - local : local - context.Rsp,
              65536u);

    // The calls return the count before the change: this one takes it from 1 to 2, the first
    // resume returns 2 and leaves the thread held, and the second returns 1 and lets it go.
    EXPECT_EQ(1u, SuspendThread(thread));  // counts
    EXPECT_EQ(2u, ResumeThread(thread));
    EXPECT_EQ(held, spinner.count.load());
    EXPECT_EQ(1u, ResumeThread(thread));
    EXPECT_TRUE(spinner.moves());
    EXPECT_EQ(0u, ResumeThread(thread));  // not suspended
    EXPECT_FALSE(GetThreadContext(thread, &context));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
    CloseHandle(thread);
}

// A thread that blocks the suspend signal until told to take it.
struct Blocker {
    std::atomic<bool>  release{false};
    std::atomic<bool>  taken{false};
    std::atomic<pid_t> id{0};
    std::thread        thread;

    Blocker()
    {
        thread = std::thread([this] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, windbghelp::ThreadUtil::signalNumber());
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            // Published after the signal is blocked, so no suspension can reach the thread while
            // it could still answer.
            id.store(::gettid());
            while (!release.load()) {
                sched_yield();
            }
            // A pending signal is delivered before this call returns, so `taken` is set only if
            // the late handler came back.
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // late handlers run
            taken.store(true);
        });
        while (id.load() == 0) {
            sched_yield();
        }
    }
    ~Blocker()
    {
        release.store(true);
        // A test may already have joined the thread itself to wait for its end.
        if (thread.joinable()) {
            thread.join();
        }
    }
};

TEST(ThreadTest, ATargetBlockingTheSignalIsGivenUpBeforeTheAnswerTime)
{
    Blocker blocker;
    HANDLE  thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, blocker.id.load());
    const auto start = std::chrono::steady_clock::now();
    // The mask is checked about every 10 ms, and the wait ends once the signal has been seen
    // blocked for 100 ms.
    EXPECT_EQ(DWORD(-1), SuspendThread(thread));
    EXPECT_EQ(ERROR_TIMEOUT, GetLastError());
    // The kernel shows the signal blocked, so the wait ends after the grace
    // period, long before the answer time.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(
                  windbghelp::ThreadUtil::k_ANSWER_TIMEOUT_MS / 2));

    // The late handler, run once the thread unblocks, does not hold it.
    blocker.release.store(true);
    // This join would hang if the late handler waited for a resume, since none is coming.
    blocker.thread.join();
    EXPECT_TRUE(blocker.taken.load());
    CloseHandle(thread);

    // A thread that answers is still held.
    Spinner spinner;
    HANDLE  other = OpenThread(THREAD_SUSPEND_RESUME, FALSE, spinner.id.load());
    // Success also shows that the failed attempt cleared the slot; otherwise this would be refused
    // with ERROR_BUSY.
    EXPECT_EQ(0u, SuspendThread(other));
    EXPECT_EQ(1u, ResumeThread(other));
    CloseHandle(other);
}

TEST(ThreadTest, RefusalsCarryTheirErrors)
{
    Spinner spinner;
    Spinner other;
    HANDLE  noRights = OpenThread(THREAD_QUERY_INFORMATION, FALSE,
                                  spinner.id.load());
    EXPECT_EQ(DWORD(-1), SuspendThread(noRights));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    CONTEXT context;
    // Rights are checked before the hold, so the error is ERROR_ACCESS_DENIED although the thread
    // is not suspended either.
    EXPECT_FALSE(GetThreadContext(noRights, &context));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

    HANDLE self = OpenThread(THREAD_SUSPEND_RESUME, FALSE, ::gettid());
    // Refused before any signal is sent: the handler would stop the very thread that has to resume
    // it.
    EXPECT_EQ(DWORD(-1), SuspendThread(self));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());

    HANDLE first  = OpenThread(THREAD_SUSPEND_RESUME, FALSE,
                               spinner.id.load());
    HANDLE second = OpenThread(THREAD_SUSPEND_RESUME, FALSE, other.id.load());
    ASSERT_EQ(0u, SuspendThread(first));
    // The refusal leaves the first hold untouched, so the resume below still finds a count of 1.
    EXPECT_EQ(DWORD(-1), SuspendThread(second));
    EXPECT_EQ(ERROR_BUSY, GetLastError());
    EXPECT_EQ(1u, ResumeThread(first));
    EXPECT_TRUE(spinner.moves());
    EXPECT_EQ(DWORD(-1), SuspendThread(nullptr));
    for (HANDLE h : {noRights, self, first, second}) {
        CloseHandle(h);
    }
}

}  // namespace
