/*
 * Drives the process-handle layer against real processes: children, orphans, the parent and the
 * test program itself. Most are shells started with posix_spawn, opened by pid with OpenProcess
 * and then waited on, queried, killed or used as the source of DuplicateHandle. The spawn helpers
 * return a bare pid, so the tests open and close their own handles. A child opened through the
 * layer is left for the layer to reap; a blocking waitpid is used here for shells that never get a
 * handle. Several tests depend on the order of opening and ending, so a gate or a long sleep keeps
 * the process alive until its handles exist.
 */
#include <winbase_process.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_registeredwait.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Waiting, reading the exit code and killing, which most tests need together. The tests of refused
// rights open with fewer.
constexpr DWORD k_RIGHTS = SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE;

// Starts /bin/sh -c `script`; with `output`, its standard output is the
// write end of a pipe whose read end is returned there.
pid_t spawnShell(const char *script, int *output = nullptr)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (output) {
        // Both ends are close-on-exec, so the child keeps the copy made at descriptor 1 (dup2
        // clears the flag) and no other end of the pipe.
        EXPECT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    const char *argv[] = {"/bin/sh", "-c", script, nullptr};
    pid_t       pid    = 0;
    // posix_spawn takes non-const pointers but does not write to the strings, hence the cast.
    EXPECT_EQ(0, posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char **>(argv),
                             environ));
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        // The child has its own copy of the write end. If this one stayed open, a reader of the
        // pipe would never see end of file.
        close(pipeFds[1]);
        *output = pipeFds[0];
    }
    return pid;
}

// A process that is not our child: a shell starts it in the background,
// prints its id and ends (and is reaped here); the process is handed to
// the system's reaper.
pid_t spawnOrphan()
{
    int         output = -1;
    // The sleep must not keep the pipe as its output: the read loop below runs to end of file and
    // would otherwise last as long as the sleep.
    const pid_t shell  = spawnShell("sleep 1000 </dev/null >/dev/null 2>&1 & echo $!", &output);
    char        text[32] = {};
    std::size_t length   = 0;
    ssize_t     n;
    // The id may arrive in pieces, so this reads to end of file. One byte of the zero-filled text
    // is never written, which ends the string for atoi.
    while ((n = read(output, text + length, sizeof text - 1 - length)) > 0) {
        length += static_cast<std::size_t>(n);
    }
    close(output);
    int status = 0;
    waitpid(shell, &status, 0);
    return static_cast<pid_t>(std::atoi(text));
}

// Starts from a value that no test expects, so a query that fails without writing the code also
// shows up in the caller's comparison.
DWORD exitCodeOf(HANDLE process)
{
    DWORD code = 0xDEADBEEF;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
}

TEST(WinbaseProcess, CurrentProcessAndThread)
{
    // The pseudo handles are fixed values and not opened ones, so they are compared by value and
    // not closed.
    EXPECT_EQ(reinterpret_cast<HANDLE>(-1), GetCurrentProcess());
    EXPECT_EQ(reinterpret_cast<HANDLE>(-2), GetCurrentThread());
    EXPECT_EQ(static_cast<DWORD>(getpid()), GetCurrentProcessId());
    EXPECT_EQ(static_cast<DWORD>(gettid()), GetCurrentThreadId());
    EXPECT_EQ(STILL_ACTIVE, exitCodeOf(GetCurrentProcess()));
}

TEST(WinbaseProcess, ChildExitCode)
{
    // The child ends only once both handles are open, so that both are
    // opened on a running process (the late open of an ended one has its
    // own test below).  It waits for a line on a pipe whose read end alone
    // it inherits.
    int gate[2] = {-1, -1};
    ASSERT_EQ(0, pipe2(gate, O_CLOEXEC));
    // Clearing the flag lets the read end pass through exec under the same number, which is the
    // number written into the script.
    ASSERT_EQ(0, fcntl(gate[0], F_SETFD, 0));
    const std::string script = "read line <&" + std::to_string(gate[0]) + "; exit 7";
    const pid_t       pid    = spawnShell(script.c_str());
    close(gate[0]);
    HANDLE child = OpenProcess(k_RIGHTS, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(nullptr, child);
    HANDLE second = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE,
                                static_cast<DWORD>(pid));
    ASSERT_NE(nullptr, second);
    // The newline completes the shell's read, so the exit with 7 cannot come before this point.
    ASSERT_EQ(1, write(gate[1], "\n", 1));
    close(gate[1]);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, INFINITE));
    EXPECT_EQ(7u, exitCodeOf(child));
    // A zero timeout shows that the object is still signalled: the wait on the first handle did
    // not use the signal up.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second, 0)) << "signalled for good";
    EXPECT_EQ(7u, exitCodeOf(second)) << "both handles see the one reaping";
    int status = 0;
    // With WNOHANG a child still running would give 0 and one waiting to be reaped would give its
    // pid; -1 means that there is no such child any more.
    EXPECT_EQ(-1, waitpid(pid, &status, WNOHANG)) << "the layer reaped it";
    // Cleared so that the error checked below must come from the failing call. The other failure
    // checks do the same.
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(child, 1)) << "ended";
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    CloseHandle(child);
    CloseHandle(second);
}

TEST(WinbaseProcess, AnEndedChildCanBeOpenedWhileAHandleRefersToIt)
{
    const pid_t pid   = spawnShell("exit 5");
    // The shell may already have ended here, but a child that is not yet reaped keeps its pid, so
    // the open must succeed either way.
    HANDLE      child = OpenProcess(k_RIGHTS, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(nullptr, child);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, INFINITE));
    // The first handle must still be open at this point. Closing it earlier would take away the
    // very thing that keeps the ended process reachable by its pid.
    HANDLE late = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(nullptr, late) << "the process object lives on with the first handle";
    EXPECT_EQ(5u, exitCodeOf(late));
    CloseHandle(late);
    CloseHandle(child);
}

TEST(WinbaseProcess, TerminatedChildReportsTheCodeGiven)
{
    // exec replaces the shell with sleep, so the pid opened and killed is the sleeping process
    // itself and no grandchild is left running.
    const pid_t pid   = spawnShell("exec sleep 1000");
    HANDLE      child = OpenProcess(k_RIGHTS, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(child, 0));
    EXPECT_EQ(STILL_ACTIVE, exitCodeOf(child));
    ASSERT_TRUE(TerminateProcess(child, 9));
    // No wait comes between the kill and this query. The code is the 9 that was passed in, whereas
    // a SIGKILL sent from outside reads as 137.
    EXPECT_EQ(9u, exitCodeOf(child)) << "read at once, as the process handle does";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, 0));
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(child, 9)) << "twice";
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    CloseHandle(child);
}

TEST(WinbaseProcess, SignalFromOutsideGives128PlusSignal)
{
    const struct {
        // The signal numbers are 15, 9 and 2, so the codes are 128 + 15 = 143, 128 + 9 = 137 and
        // 128 + 2 = 130.
        int   signal;
        DWORD code;
    } cases[] = {{SIGTERM, 143}, {SIGKILL, 137}, {SIGINT, 130}};
    for (const auto& c : cases) {
        const pid_t pid   = spawnShell("exec sleep 1000");
        HANDLE      child = OpenProcess(k_RIGHTS, FALSE, static_cast<DWORD>(pid));
        ASSERT_NE(nullptr, child);
        kill(pid, c.signal);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, INFINITE));
        EXPECT_EQ(c.code, exitCodeOf(child)) << "signal " << c.signal;
        CloseHandle(child);
    }
}

TEST(WinbaseProcess, MissingProcessAndRights)
{
    const pid_t pid = spawnShell("exit 0");
    int         status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));  // reaped here: the id is free
    // A reaped pid and pid 0 must fail alike, as a bad parameter and not as a refused access.
    for (DWORD id : {static_cast<DWORD>(pid), 0u}) {
        SetLastError(0);
        EXPECT_EQ(nullptr, OpenProcess(PROCESS_ALL_ACCESS, FALSE, id)) << id;
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << id;
    }

    const pid_t running = spawnShell("exec sleep 1000");
    // Each handle carries a single right, so every call refused below fails for the want of the
    // right it needs and not because of the process, which is running.
    HANDLE      syncOnly  = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(running));
    HANDLE      queryOnly = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE,
                                        static_cast<DWORD>(running));
    DWORD code = 0;
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeProcess(syncOnly, &code));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError()) << "exit code without a query right";
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(queryOnly, 1));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError()) << "kill without PROCESS_TERMINATE";
    SetLastError(0);
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(queryOnly, 0));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError()) << "wait without SYNCHRONIZE";
    // Ends the child so that it does not outlive the test, and shows that the same process accepts
    // the calls when the handle has the rights.
    HANDLE all = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(running));
    EXPECT_TRUE(TerminateProcess(all, 3));
    EXPECT_EQ(3u, exitCodeOf(all));
    for (HANDLE h : {syncOnly, queryOnly, all}) {
        CloseHandle(h);
    }
}

TEST(WinbaseProcess, ParentAndOtherProcesses)
{
    // The parent is not our child, so waitpid could tell nothing about it; the layer has to see
    // its state in another way.
    HANDLE parent = OpenProcess(k_RIGHTS, FALSE, static_cast<DWORD>(getppid()));
    ASSERT_NE(nullptr, parent);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(parent, 0));
    EXPECT_EQ(STILL_ACTIVE, exitCodeOf(parent));
    CloseHandle(parent);

    // Not our child: once it ended its code cannot be known...
    const pid_t orphan = spawnOrphan();
    HANDLE      other  = OpenProcess(k_RIGHTS, FALSE, static_cast<DWORD>(orphan));
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(STILL_ACTIVE, exitCodeOf(other));
    kill(orphan, SIGKILL);
    // The end can be waited for, but the exit status goes to whichever process reaps the orphan.
    // The query below must therefore fail instead of making up a code such as 137.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(other, INFINITE));
    DWORD code = 0;
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeProcess(other, &code));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
    CloseHandle(other);

    // ...unless the layer killed it.
    const pid_t second = spawnOrphan();
    HANDLE      killed = OpenProcess(k_RIGHTS, FALSE, static_cast<DWORD>(second));
    // The 9 can only come from this call, since the orphan's exit status is not delivered to this
    // process.
    ASSERT_TRUE(TerminateProcess(killed, 9));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(killed, INFINITE));
    EXPECT_EQ(9u, exitCodeOf(killed));
    CloseHandle(killed);
}

// Shared by a test and its wait callback. The process handle must be set before the wait is
// registered. The code is stored before the latch opens, so whoever has passed the latch reads the
// final value.
struct ExitWatch {
    HANDLE            process = nullptr;
    std::atomic<DWORD> code{0};
    std::latch        called{1};
};

// Queries the exit code inside the callback, so the process must already report its final code
// when the wait fires. A failed query leaves 0, which the test sees as a mismatch with 143.
void onExit(PVOID context, BOOLEAN)
{
    auto *watch = static_cast<ExitWatch *>(context);
    DWORD code  = 0;
    GetExitCodeProcess(watch->process, &code);
    watch->code.store(code);
    watch->called.count_down();
}

// Holds every free descriptor from 3 to 7 while it lives, so that what a
// test opens next lands on 8, 9, 10 ...: the numbers a child is given.
struct LowDescriptorsHeld {
    std::vector<int> held;
    LowDescriptorsHeld()
    {
        for (;;) {
            // open returns the lowest free number, so the loop fills the gaps up to 7 and ends at
            // the first number above. A failed open also ends it, with whatever is held by then.
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0 || fd > 7) {
                if (fd >= 0) {
                    close(fd);
                }
                return;
            }
            held.push_back(fd);
        }
    }
    ~LowDescriptorsHeld()
    {
        for (int fd : held) {
            close(fd);
        }
    }
};

// Another process's descriptors of files and shared memory are reopened
// here with the access mode they have there; anything else fails with a
// Windows error.
TEST(WinbaseProcess, DuplicatingDescriptorsOfAnotherProcess)
{
    const LowDescriptorsHeld low;   // the sources would land on 8, 9, 10, 11
    // Every source moves above the numbers the child is given before the
    // child's moves are planned, so that no move overwrites a source that
    // is still to be moved, whichever numbers were free.
    auto aboveTargets = [](int fd) {
        // Takes the lowest free number from 12 up, above the child's 9, 10 and 11. A failed open
        // passes through as -1, for the assertion after the call to report.
        const int moved = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 12);
        close(fd);
        return moved;
    };
    const int memory = aboveTargets(memfd_create("winbase-dup", MFD_CLOEXEC));
    ASSERT_GE(memory, 0);
    ASSERT_EQ(7, write(memory, "payload", 7));
    const int readOnly = aboveTargets(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(readOnly, 0);
    int input[2];
    ASSERT_EQ(0, pipe2(input, O_CLOEXEC));
    // Only the read end is a source for the child. The write end stays here alone, so closing it
    // later is what gives the child end of file.
    input[0] = aboveTargets(input[0]);
    ASSERT_GE(input[0], 0);

    // The holder keeps fd 9 (read-write shared memory) and fd 10 (a file
    // opened for reading) until its standard input ends.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies at 0, 9 and 10, so they survive the exec while the
    // sources from 12 up are closed by it.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, memory, 9);
    posix_spawn_file_actions_adddup2(&actions, readOnly, 10);
    // A character device, neither a regular file nor shared memory, for the unsupported case in
    // the table below.
    posix_spawn_file_actions_addopen(&actions, 11, "/dev/null", O_RDONLY, 0);
    const char *argv[] = {"/bin/sh", "-c", "read line", nullptr};
    pid_t       pid    = 0;
    ASSERT_EQ(0, posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char **>(argv),
                             environ));
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(readOnly);

    HANDLE holder = OpenProcess(PROCESS_DUP_HANDLE | SYNCHRONIZE, FALSE, DWORD(pid));
    ASSERT_NE(nullptr, holder);
    auto descriptor = [](int fd) { return reinterpret_cast<HANDLE>(std::intptr_t(fd)); };
    // The holder's shell may still be starting: its descriptors appear once
    // it runs (bounded).
    HANDLE copy = nullptr;
    // At most 2000 tries with a pause of 1 ms after each failure, so about two seconds or a little
    // more. Success sets the copy and ends the loop.
    for (int i = 0; i < 2000 && !copy; ++i) {
        if (!DuplicateHandle(holder, descriptor(9), GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            copy = nullptr;
            usleep(1000);
        }
    }
    ASSERT_NE(nullptr, copy);
    // The value of the new handle is the descriptor number itself, so the ordinary file calls work
    // on it.
    const int fd = int(reinterpret_cast<std::intptr_t>(copy));
    char      text[8] = {};
    // pread names its offset, so the position left after writing the payload does not matter.
    // Seven of the eight zeroed bytes are filled, which leaves the string terminated.
    EXPECT_EQ(7, pread(fd, text, 7, 0));
    EXPECT_STREQ("payload", text);
    EXPECT_EQ(O_RDWR, fcntl(fd, F_GETFL) & O_ACCMODE);
    // The FALSE passed for inheritance comes out as close-on-exec on the copy.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);

    HANDLE second = nullptr;
    ASSERT_TRUE(DuplicateHandle(holder, descriptor(10), GetCurrentProcess(), &second, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(O_RDONLY, fcntl(int(reinterpret_cast<std::intptr_t>(second)), F_GETFL) & O_ACCMODE);
    close(int(reinterpret_cast<std::intptr_t>(second)));

    struct Case {
        HANDLE      process;
        HANDLE      source;
        DWORD       options;
        DWORD       error;
        const char *what;
    };
    HANDLE noDup = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    // Each row departs from a call that works in one respect: the source number, the kind of file,
    // the option or the right on the process handle.
    const Case cases[] = {
        {holder, descriptor(57), DUPLICATE_SAME_ACCESS, ERROR_INVALID_HANDLE, "not open there"},
        {holder, descriptor(-5), DUPLICATE_SAME_ACCESS, ERROR_INVALID_HANDLE, "negative"},
        {holder, descriptor(11), DUPLICATE_SAME_ACCESS, ERROR_NOT_SUPPORTED, "a device"},
        {holder, descriptor(9), DUPLICATE_CLOSE_SOURCE, ERROR_NOT_SUPPORTED, "close source"},
        {noDup, descriptor(9), DUPLICATE_SAME_ACCESS, ERROR_ACCESS_DENIED, "no dup right"},
    };
    for (const Case &c : cases) {
        HANDLE out = nullptr;
        SetLastError(0);
        EXPECT_FALSE(DuplicateHandle(c.process, c.source, GetCurrentProcess(), &out, 0, FALSE,
                                     c.options))
            << c.what;
        EXPECT_EQ(c.error, GetLastError()) << c.what;
    }

    // Once the holder has ended its descriptors are gone.
    close(input[1]);
    // End of file on its input ends the shell's read and with it the script. The bound of 20
    // seconds keeps a stuck holder from hanging the test.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(holder, 20000));
    HANDLE out = nullptr;
    SetLastError(0);
    // The process handle is still open and has the right to duplicate, so the error concerns the
    // descriptor and matches the one for a number that is not open.
    EXPECT_FALSE(DuplicateHandle(holder, descriptor(9), GetCurrentProcess(), &out, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    CloseHandle(noDup);
    CloseHandle(holder);
    close(memory);
}

TEST(WinbaseProcess, RegisteredWaitOnAChild)
{
    const pid_t pid = spawnShell("exec sleep 1000");
    ExitWatch watch;
    watch.process = OpenProcess(k_RIGHTS, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(nullptr, watch.process);
    HANDLE wait = nullptr;
    // The callback must run once only: the latch starts at 1 and must not be counted down below
    // zero.
    ASSERT_TRUE(RegisterWaitForSingleObject(&wait, watch.process, &onExit, &watch, INFINITE,
                                            WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD));
    kill(pid, SIGTERM);
    watch.called.wait();
    // INVALID_HANDLE_VALUE makes the call wait until a running callback has returned, so the local
    // watch and its process handle are not released while onExit still uses them.
    EXPECT_TRUE(UnregisterWaitEx(wait, INVALID_HANDLE_VALUE));
    EXPECT_EQ(143u, watch.code.load());
    CloseHandle(watch.process);
}

TEST(WinbaseProcessDeathTest, TerminatingTheCurrentProcessKeepsTheLowByte)
{
    // This style runs each statement in a freshly started copy of the test program, since a plain
    // fork of a process with several threads may leave locks held in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exit status keeps 8 bits: 0xbb8a110c ends in 0x0c, which is 12, and the next value ends
    // in 0x09.
    EXPECT_EXIT(TerminateProcess(GetCurrentProcess(), 0xbb8a110c),
                ::testing::ExitedWithCode(12), "");
    EXPECT_EXIT(TerminateProcess(GetCurrentProcess(), 0xbbbadd09),
                ::testing::ExitedWithCode(9), "");
    // Goes through a handle opened on the process's own pid, which must end it just as the pseudo
    // handle does. 0x105 is 261, and 261 - 256 leaves 5.
    EXPECT_EXIT(
        {
            HANDLE self = OpenProcess(PROCESS_TERMINATE, FALSE, GetCurrentProcessId());
            TerminateProcess(self, 0x105);
        },
        ::testing::ExitedWithCode(5), "");
}

}  // close unnamed namespace
