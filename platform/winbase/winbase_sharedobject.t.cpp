#include <winbase_sharedobject.h>

#include <winbase_clock.h>
#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

HANDLE asHandle(int fd)
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

// A holder process that keeps descriptors 9 and 10 of ours open until its
// standard input ends (or it is killed).
struct Holder {
    pid_t  pid    = 0;
    int    input  = -1;
    HANDLE handle = nullptr;

    Holder(int fd9, int fd10)
    {
        int pipeFds[2];
        EXPECT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
        // Copies above the targets: a source numbered 9 or 10 would
        // otherwise be overwritten by the other's dup2 first.
        const int from9  = fcntl(fd9, F_DUPFD_CLOEXEC, 100);
        const int from10 = fcntl(fd10, F_DUPFD_CLOEXEC, 100);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from9, 9);
        posix_spawn_file_actions_adddup2(&actions, from10, 10);
        const char *argv[] = {"/bin/sh", "-c", "read line", nullptr};
        EXPECT_EQ(0, posix_spawn(&pid, "/bin/sh", &actions, nullptr,
                                 const_cast<char **>(argv), environ));
        posix_spawn_file_actions_destroy(&actions);
        close(from9);
        close(from10);
        close(pipeFds[0]);
        input  = pipeFds[1];
        handle = OpenProcess(PROCESS_DUP_HANDLE | SYNCHRONIZE, FALSE, DWORD(pid));
    }

    // Duplicates the holder's descriptor `fd`, waiting (bounded) for the
    // shell to have started.
    HANDLE take(int fd)
    {
        for (int i = 0; i < 2000; ++i) {
            HANDLE copy = nullptr;
            if (DuplicateHandle(handle, asHandle(fd), GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS)) {
                return copy;
            }
            usleep(1000);
        }
        return nullptr;
    }

    ~Holder()
    {
        close(input);
        WaitForSingleObject(handle, 20000);
        CloseHandle(handle);
    }
};

// Semaphores, and events, of one byte per count: a wait takes one count,
// across processes, and a wait that finds none times out.
TEST(WinbaseSharedObject, PipeSemaphoreCountsAcrossProcesses)
{
    const int sem = winbase::SharedObjectUtil::createSemaphore(1);
    ASSERT_GE(sem, 0);
    const int other = winbase::SharedObjectUtil::createSemaphore(0);
    Holder    holder(sem, other);
    HANDLE    mine = holder.take(9);
    ASSERT_NE(nullptr, mine);
    close(sem);

    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mine, 0)) << "the initial count";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mine, 0)) << "taken";
    EXPECT_TRUE(ReleaseSemaphore(mine, 2, nullptr));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mine, 0));
    EXPECT_TRUE(SetEvent(mine)) << "an event is the same pipe";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mine, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mine, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mine, 20));

    // A count written by the other side wakes a sleeping waiter (through the
    // watcher), also in a wait on several objects.
    HANDLE theirs = holder.take(10);
    ASSERT_NE(nullptr, theirs);
    HANDLE local  = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const char one = 1;
    std::thread writer([&] { usleep(20000); EXPECT_EQ(1, write(other, &one, 1)); });
    HANDLE both[] = {local, theirs};
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 20000));
    writer.join();

    EXPECT_FALSE(ReleaseMutex(mine));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError()) << "a semaphore is no mutex";
    CloseHandle(local);
    CloseHandle(theirs);
    CloseHandle(mine);
    close(other);
}

// A lifetime mutex is a pipe: its holder owns it by holding the write end
// and lets go by closing it; the watcher of the read end sees that as an
// abandoned mutex, also when the holder's process ends.
TEST(WinbaseSharedObject, EventFdIsAManualResetEventSharedByDescriptor)
{
    const int fd = winbase::SharedObjectUtil::createEvent(false);
    ASSERT_LE(0, fd);
    EXPECT_TRUE(winbase::SharedObjectUtil::isSharedKind(fd));
    // Two holders of the same eventfd, as the creator and a peer that got it.
    HANDLE mine  = winbase::SharedObjectUtil::adopt(::dup(fd));
    HANDLE peers = winbase::SharedObjectUtil::adopt(fd);
    ASSERT_NE(nullptr, mine);
    ASSERT_NE(nullptr, peers);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(peers, 0));
    ASSERT_TRUE(SetEvent(mine));
    // Manual reset: every wait sees it until it is reset.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(peers, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(peers, INFINITE));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mine, 0));
    HANDLE notSet  = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE either[] = {notSet, peers};
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, either, FALSE, 0));
    CloseHandle(notSet);
    ASSERT_TRUE(ResetEvent(peers));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mine, 0));
    EXPECT_TRUE(ResetEvent(peers)) << "resetting a reset event is no error";

    // A waiter blocked on one holder is woken by a set through the other.
    auto waiter = std::async(std::launch::async, [peers] { return WaitForSingleObject(peers, INFINITE); });
    ASSERT_TRUE(SetEvent(mine));
    EXPECT_EQ(WAIT_OBJECT_0, waiter.get());

    int semaphore = winbase::SharedObjectUtil::createSemaphore(0);
    HANDLE notEvent = winbase::SharedObjectUtil::adopt(semaphore);
    EXPECT_FALSE(ResetEvent(notEvent));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    for (HANDLE h : {mine, peers, notEvent}) {
        CloseHandle(h);
    }
}

TEST(WinbaseSharedObject, LifetimePipeOwnedAndWatched)
{
    int readEnd = -1, writeEnd = -1;
    ASSERT_EQ(0, winbase::SharedObjectUtil::createLifetimePipe(&readEnd, &writeEnd));
    HANDLE watch = winbase::SharedObjectUtil::adopt(readEnd);
    HANDLE owned = winbase::SharedObjectUtil::adopt(writeEnd);
    ASSERT_NE(nullptr, watch);
    ASSERT_NE(nullptr, owned);

    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(owned, 0)) << "owned at once";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(watch, 10)) << "a writer is left";
    std::thread releaser([&] { usleep(20000); EXPECT_TRUE(ReleaseMutex(owned)); });
    EXPECT_EQ(WAIT_ABANDONED_0, WaitForSingleObject(watch, 20000));
    releaser.join();
    EXPECT_FALSE(ReleaseMutex(owned)) << "released already";
    CloseHandle(owned);
    CloseHandle(watch);

    // The writer held by another process: its end is the end of the mutex.
    ASSERT_EQ(0, winbase::SharedObjectUtil::createLifetimePipe(&readEnd, &writeEnd));
    {
        Holder holder(writeEnd, writeEnd);
        close(writeEnd);
        HANDLE theirs = holder.take(9);  // ensures the holder runs
        ASSERT_NE(nullptr, theirs);
        CloseHandle(theirs);
        watch = winbase::SharedObjectUtil::adopt(readEnd);
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(watch, 10));
        kill(holder.pid, SIGKILL);
        EXPECT_EQ(WAIT_ABANDONED_0, WaitForSingleObject(watch, 20000));
    }
    CloseHandle(watch);
}

// A handle still open when the program ends is no leak: the handle table
// holds its object to the end (the address sanitizer's leak check at exit
// reads the table).
TEST(WinbaseSharedObject, AHandleOpenAtTheEndIsHeldByTheTable)
{
    int readEnd = -1, writeEnd = -1;
    ASSERT_EQ(0, winbase::SharedObjectUtil::createLifetimePipe(&readEnd, &writeEnd));
    HANDLE kept = winbase::SharedObjectUtil::adopt(writeEnd);  // never closed
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(kept, 0));
    close(readEnd);
}

// The child's part of the next test: it takes the parent's mutex over,
// locks it and ends without releasing it.
TEST(WinbaseSharedObjectChild, LockAndDie)
{
    const char *fd = std::getenv("WINBASE_SHARED_MUTEX_FD");
    if (!fd) {
        GTEST_SKIP() << "run by the parent only";
    }
    HANDLE parent = OpenProcess(PROCESS_DUP_HANDLE, FALSE, DWORD(getppid()));
    HANDLE mutex  = nullptr;
    if (!parent || !DuplicateHandle(parent, asHandle(std::atoi(fd)), GetCurrentProcess(),
                                    &mutex, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        _exit(3);
    }
    _exit(WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 ? 0 : 4);
}

// The shared mutex: recursive, owned by a thread, released only by its
// owner, and abandoned when its owner's process ends.
TEST(WinbaseSharedObject, RobustMutexAcrossProcesses)
{
    const int fd = winbase::SharedObjectUtil::createMutex();
    ASSERT_GE(fd, 0);
    HANDLE mutex = winbase::SharedObjectUtil::adopt(dup(fd));
    ASSERT_NE(nullptr, mutex);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << "recursive";
    std::promise<void> checked;
    std::thread other([&] {
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mutex, 10));
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
        checked.set_value();
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 20000)) << "woken by the release";
        EXPECT_TRUE(ReleaseMutex(mutex));
    });
    checked.get_future().wait();
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    other.join();

    // A child process locks it and dies.
    const std::string setting = "WINBASE_SHARED_MUTEX_FD=" + std::to_string(fd);
    const char *env[]  = {setting.c_str(), nullptr};
    const char *argv[] = {"child", "--gtest_filter=WinbaseSharedObjectChild.LockAndDie",
                          nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr,
                             const_cast<char **>(argv), const_cast<char **>(env)));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(WAIT_ABANDONED_0, WaitForSingleObject(mutex, 0));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << "abandoned once";
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
    close(fd);
}

// The child's part of the alone-wait tests: it takes the parent's mutex
// over, locks it, tells the parent on descriptor 3 and waits to be killed.
TEST(WinbaseSharedObjectChild, LockAndHold)
{
    const char *fd = std::getenv("WINBASE_SHARED_MUTEX_HOLD_FD");
    if (!fd) {
        GTEST_SKIP() << "run by the parent only";
    }
    HANDLE parent = OpenProcess(PROCESS_DUP_HANDLE, FALSE, DWORD(getppid()));
    HANDLE mutex  = nullptr;
    if (!parent || !DuplicateHandle(parent, asHandle(std::atoi(fd)), GetCurrentProcess(),
                                    &mutex, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
        WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0 || write(3, "L", 1) != 1) {
        _exit(3);
    }
    while (true) {
        pause();
    }
}

// The number of threads of this process blocked in a wait.
std::size_t blockedWaits()
{
    return winbase::ObjectLock::clockWaiterCount();
}

// Gates on `count` blocked waits (bounded: false after 20 s).
bool awaitBlocked(std::size_t count)
{
    for (int i = 0; i < 20000; ++i) {
        if (blockedWaits() >= count) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// The waiters registered with `handle`'s object: waits through the watcher
// register, a thread's wait on the object alone does not.
std::size_t registeredWaiters(HANDLE handle)
{
    winbase::ObjectPtr<winbase::Object> object = winbase::HandleTable::lookup(handle, nullptr);
    std::lock_guard<std::mutex>         guard(winbase::ObjectLock::mutex());
    return object ? object->waiterCount() : 0;
}

// A child process holding the shared mutex `fd` of ours until killed.
struct LockingChild {
    pid_t pid = 0;

    explicit LockingChild(int fd)
    {
        int told[2];
        EXPECT_EQ(0, pipe2(told, O_CLOEXEC));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, told[1], 3);
        const std::string setting = "WINBASE_SHARED_MUTEX_HOLD_FD=" + std::to_string(fd);
        const char *env[]  = {setting.c_str(), nullptr};
        const char *argv[] = {"child", "--gtest_filter=WinbaseSharedObjectChild.LockAndHold",
                              nullptr};
        EXPECT_EQ(0, posix_spawn(&pid, "/proc/self/exe", &actions, nullptr,
                                 const_cast<char **>(argv), const_cast<char **>(env)));
        posix_spawn_file_actions_destroy(&actions);
        close(told[1]);
        char byte = 0;
        EXPECT_EQ(1, read(told[0], &byte, 1)) << "the child holds the mutex";
        close(told[0]);
    }

    void kill()
    {
        ::kill(pid, SIGKILL);
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
    }
};

// A wait on the shared mutex alone locks it itself: the holder's release
// wakes it (no watcher, no tick), ownership stays recursive, and an owner
// whose process dies while the wait sleeps gives WAIT_ABANDONED, once, for
// a bounded and an infinite wait alike.
TEST(WinbaseSharedObject, AloneMutexWaitLocksDirectly)
{
    const int fd = winbase::SharedObjectUtil::createMutex();
    ASSERT_GE(fd, 0);
    HANDLE mutex = winbase::SharedObjectUtil::adopt(dup(fd));
    ASSERT_NE(nullptr, mutex);

    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, INFINITE));
    const std::size_t before = blockedWaits();
    std::thread other([&] {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 20000));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, INFINITE)) << "recursive";
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_FALSE(ReleaseMutex(mutex)) << "released as often as taken";
    });
    ASSERT_TRUE(awaitBlocked(before + 1));
    EXPECT_EQ(0u, registeredWaiters(mutex)) << "not a wait through the watcher";
    EXPECT_TRUE(ReleaseMutex(mutex));
    other.join();

    for (const DWORD timeout : {DWORD(20000), INFINITE}) {
        SCOPED_TRACE(timeout);
        LockingChild child(fd);
        const std::size_t blocked = blockedWaits();
        std::thread waiter([&] {
            EXPECT_EQ(WAIT_ABANDONED_0, WaitForSingleObject(mutex, timeout));
            EXPECT_TRUE(ReleaseMutex(mutex)) << "owned after all";
        });
        ASSERT_TRUE(awaitBlocked(blocked + 1));
        child.kill();
        waiter.join();
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << "abandoned once";
        EXPECT_TRUE(ReleaseMutex(mutex));
    }
    CloseHandle(mutex);
    close(fd);
}

// Waits on one object alone time out after their time, measured on the
// layer's clock, for each kind that can keep a waiter waiting; on a manual
// clock they wait until the clock is moved, as every other timed wait.
TEST(WinbaseSharedObject, AloneWaitsTimeOut)
{
    const int mutexFd = winbase::SharedObjectUtil::createMutex();
    ASSERT_GE(mutexFd, 0);
    HANDLE mutex = winbase::SharedObjectUtil::adopt(mutexFd);
    HANDLE empty = winbase::SharedObjectUtil::adopt(winbase::SharedObjectUtil::createSemaphore(0));
    int    readEnd = -1, writeEnd = -1;
    ASSERT_EQ(0, winbase::SharedObjectUtil::createLifetimePipe(&readEnd, &writeEnd));
    HANDLE watch = winbase::SharedObjectUtil::adopt(readEnd);
    ASSERT_NE(nullptr, mutex);
    ASSERT_NE(nullptr, empty);
    ASSERT_NE(nullptr, watch);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << "held by this thread";

    const struct {
        const char *what;
        HANDLE      handle;
    } k_CASES[] = {{"mutex held by another thread", mutex},
                   {"semaphore without a count", empty},
                   {"lifetime mutex with a writer", watch}};
    for (const auto& c : k_CASES) {
        for (const DWORD timeout : {DWORD(0), DWORD(30)}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(timeout) + " ms");
            std::thread waiter([&] {
                const ULONGLONG start  = GetTickCount64();
                EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(c.handle, timeout));
                const ULONGLONG waited = GetTickCount64() - start;
                EXPECT_GE(waited, timeout);
                EXPECT_LT(waited, 10000u);
            });
            waiter.join();
        }
    }

    winbase::TickClock::setManual(1000);
    const std::size_t before = blockedWaits();
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(empty, 50));
        returned = true;
    });
    ASSERT_TRUE(awaitBlocked(before + 1));
    winbase::TickClock::advance(49);
    EXPECT_FALSE(returned) << "the manual clock has not reached the time-out";
    winbase::TickClock::advance(1);
    waiter.join();
    winbase::TickClock::useSystem();

    EXPECT_TRUE(ReleaseMutex(mutex));
    close(writeEnd);
    CloseHandle(watch);
    CloseHandle(empty);
    CloseHandle(mutex);
}

// A wait on a semaphore alone polls the pipe itself: a count written by
// another process or released by another thread wakes it, each count goes
// to one waiter, and a lifetime mutex's last writer going ends its wait.
TEST(WinbaseSharedObject, AloneSemaphoreWaitWokenDirectly)
{
    const int sem = winbase::SharedObjectUtil::createSemaphore(0);
    ASSERT_GE(sem, 0);
    HANDLE handle = winbase::SharedObjectUtil::adopt(dup(sem));
    ASSERT_NE(nullptr, handle);

    {
        const std::size_t before = blockedWaits();
        std::thread waiter([&] { EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(handle, 20000)); });
        ASSERT_TRUE(awaitBlocked(before + 1));
        EXPECT_EQ(0u, registeredWaiters(handle)) << "not a wait through the watcher";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sem, 9);
        const char *argv[] = {"/bin/sh", "-c", "printf x >&9", nullptr};
        pid_t       pid    = 0;
        ASSERT_EQ(0, posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char **>(argv),
                                 environ));
        posix_spawn_file_actions_destroy(&actions);
        waiter.join();
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(handle, 0)) << "the one count was taken";
    }
    {
        const std::size_t before = blockedWaits();
        std::atomic<int>  woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                if (WaitForSingleObject(handle, 20000) == WAIT_OBJECT_0) {
                    ++woken;
                }
            });
        }
        ASSERT_TRUE(awaitBlocked(before + 3));
        EXPECT_TRUE(ReleaseSemaphore(handle, 3, nullptr));
        for (std::thread& waiter : waiters) {
            waiter.join();
        }
        EXPECT_EQ(3, woken.load()) << "one count each";
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(handle, 0));
    }
    {
        int readEnd = -1, writeEnd = -1;
        ASSERT_EQ(0, winbase::SharedObjectUtil::createLifetimePipe(&readEnd, &writeEnd));
        HANDLE watch = winbase::SharedObjectUtil::adopt(readEnd);
        HANDLE owned = winbase::SharedObjectUtil::adopt(writeEnd);
        const std::size_t before = blockedWaits();
        std::thread waiter([&] { EXPECT_EQ(WAIT_ABANDONED_0, WaitForSingleObject(watch, INFINITE)); });
        ASSERT_TRUE(awaitBlocked(before + 1));
        EXPECT_TRUE(ReleaseMutex(owned));
        waiter.join();
        CloseHandle(owned);
        CloseHandle(watch);
    }
    CloseHandle(handle);
    close(sem);
}

// A wait on several objects goes through the watcher as before: it
// registers with each object, and a count from another process, a released
// mutex and a dead owner each end it with the object's index.
TEST(WinbaseSharedObject, SeveralObjectsWaitThroughTheWatcher)
{
    HANDLE    local = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const int sem   = winbase::SharedObjectUtil::createSemaphore(0);
    const int fd    = winbase::SharedObjectUtil::createMutex();
    ASSERT_GE(sem, 0);
    ASSERT_GE(fd, 0);
    HANDLE semaphore = winbase::SharedObjectUtil::adopt(dup(sem));
    HANDLE mutex     = winbase::SharedObjectUtil::adopt(dup(fd));
    ASSERT_NE(nullptr, semaphore);
    ASSERT_NE(nullptr, mutex);

    {
        HANDLE      both[] = {local, semaphore};
        std::thread waiter([&] {
            EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 20000));
        });
        for (int i = 0; i < 20000 && registeredWaiters(semaphore) == 0; ++i) {
            usleep(1000);
        }
        EXPECT_EQ(1u, registeredWaiters(semaphore)) << "registered: watched";
        Holder holder(sem, sem);
        HANDLE theirs = holder.take(9);
        ASSERT_NE(nullptr, theirs);
        EXPECT_TRUE(ReleaseSemaphore(theirs, 1, nullptr)) << "through the other process's pipe";
        waiter.join();
        CloseHandle(theirs);
    }
    {
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
        HANDLE      both[] = {local, mutex};
        std::thread waiter([&] {
            EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 20000));
            EXPECT_TRUE(ReleaseMutex(mutex));
        });
        for (int i = 0; i < 20000 && registeredWaiters(mutex) == 0; ++i) {
            usleep(1000);
        }
        EXPECT_EQ(1u, registeredWaiters(mutex));
        EXPECT_TRUE(ReleaseMutex(mutex));
        waiter.join();
    }
    {
        LockingChild child(fd);
        HANDLE       both[] = {local, mutex};
        std::thread  waiter([&] {
            EXPECT_EQ(WAIT_ABANDONED_0 + 1, WaitForMultipleObjects(2, both, FALSE, 20000));
            EXPECT_TRUE(ReleaseMutex(mutex));
        });
        for (int i = 0; i < 20000 && registeredWaiters(mutex) == 0; ++i) {
            usleep(1000);
        }
        child.kill();
        waiter.join();
    }
    CloseHandle(mutex);
    CloseHandle(semaphore);
    CloseHandle(local);
    close(fd);
    close(sem);
}

// A wait on several objects none of which is a shared mutex is polled by
// the waiting thread itself: an in-process change wakes it through its own
// descriptor, the lowest signalled index wins, a time-out still ends it,
// and a lifetime watch among them reports its owner's end as abandoned.
TEST(WinbaseSharedObject, SeveralObjectsWithoutAMutexArePolledByTheWaiter)
{
    HANDLE    local = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const int sem   = winbase::SharedObjectUtil::createSemaphore(0);
    ASSERT_GE(sem, 0);
    HANDLE semaphore = winbase::SharedObjectUtil::adopt(dup(sem));
    ASSERT_NE(nullptr, semaphore);
    HANDLE both[] = {local, semaphore};
    {
        const std::size_t before = blockedWaits();
        std::thread       waiter([&] {
            EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, FALSE, INFINITE));
        });
        ASSERT_TRUE(awaitBlocked(before + 1));
        EXPECT_TRUE(SetEvent(local)) << "an in-process change while it polls";
        waiter.join();
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(local, 0)) << "the wait took the event";
    }
    {
        const char one = 1;
        ASSERT_EQ(1, write(sem, &one, 1));
        EXPECT_TRUE(SetEvent(local));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, FALSE, 20000)) << "lowest first";
        EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 20000));
        EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 5)) << "both taken";
    }
    {
        int readEnd = -1, writeEnd = -1;
        ASSERT_EQ(0, winbase::SharedObjectUtil::createLifetimePipe(&readEnd, &writeEnd));
        HANDLE            watch    = winbase::SharedObjectUtil::adopt(readEnd);
        HANDLE            owned    = winbase::SharedObjectUtil::adopt(writeEnd);
        HANDLE            three[]  = {local, semaphore, watch};
        const std::size_t before   = blockedWaits();
        std::thread       waiter([&] {
            EXPECT_EQ(WAIT_ABANDONED_0 + 2, WaitForMultipleObjects(3, three, FALSE, 20000));
        });
        ASSERT_TRUE(awaitBlocked(before + 1));
        EXPECT_TRUE(ReleaseMutex(owned)) << "the owner lets go";
        waiter.join();
        CloseHandle(owned);
        CloseHandle(watch);
    }
    CloseHandle(semaphore);
    CloseHandle(local);
    close(sem);
}

// A pipe stays watched for a while after its last wait: a count written
// meanwhile is kept for the next waiter, and a closed handle's descriptor
// is closed within a bounded time all the same.
TEST(WinbaseSharedObject, IdlePipeIsLetGo)
{
    HANDLE    local = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const int sem   = winbase::SharedObjectUtil::createSemaphore(0);
    ASSERT_GE(sem, 0);
    const int copy      = dup(sem);
    HANDLE    semaphore = winbase::SharedObjectUtil::adopt(copy);
    ASSERT_NE(nullptr, semaphore);
    HANDLE both[] = {local, semaphore};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 5));
    }
    const char one = 1;
    ASSERT_EQ(1, write(sem, &one, 1)) << "a count while no one waits";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(local, 5)) << "time for the watcher to look";
    }
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 20000)) << "kept";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 5));

    // What the descriptor names, read from outside: the watcher may close
    // it meanwhile.
    const auto target = [copy] {
        char link[64];
        char name[128] = {};
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", copy);
        const ssize_t n = readlink(link, name, sizeof name - 1);
        return n > 0 ? std::string(name, std::size_t(n)) : std::string();
    };
    const std::string named = target();
    ASSERT_EQ(0u, named.rfind("pipe:", 0)) << named;
    CloseHandle(semaphore);
    bool closed = false;
    for (int i = 0; i < 20000 && !closed; ++i) {
        closed = target() != named;
        if (!closed) {
            usleep(1000);
        }
    }
    EXPECT_TRUE(closed) << "the watcher let the descriptor go";
    CloseHandle(local);
    close(sem);
}

TEST(WinbaseSharedObject, OtherDescriptorsAreRefused)
{
    const int file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(winbase::SharedObjectUtil::isSharedKind(file));
    EXPECT_EQ(nullptr, winbase::SharedObjectUtil::adopt(file));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
    close(file);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(ReleaseSemaphore(event, 1, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    CloseHandle(event);
}

}  // close unnamed namespace
