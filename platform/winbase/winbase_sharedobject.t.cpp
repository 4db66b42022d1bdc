#include <winbase_sharedobject.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fd9, 9);
        posix_spawn_file_actions_adddup2(&actions, fd10, 10);
        const char *argv[] = {"/bin/sh", "-c", "read line", nullptr};
        EXPECT_EQ(0, posix_spawn(&pid, "/bin/sh", &actions, nullptr,
                                 const_cast<char **>(argv), environ));
        posix_spawn_file_actions_destroy(&actions);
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
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 20000)) << "woken by the watcher";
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
