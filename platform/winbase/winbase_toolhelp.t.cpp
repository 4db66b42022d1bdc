/*
 * Exercises the snapshot calls against the live system and compares what they list with what
 * `/proc/self/exe`, `dladdr`, `getppid` and a second thread say about the same process. The cases
 * share `programPath` and `modulesOf`; otherwise each takes its own snapshot, fills in the size
 * field, walks and closes the handle. Failures are read back through the last error, often cleared
 * beforehand so that a stale code cannot pass. The replaced allocator functions feed two
 * thread-local variables that only the crash path case switches on and reads.
 */
#include <winbase_toolhelp.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_module.h>
#include <winbase_process.h>
#include <winbase_thread.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

// Counts the heap allocations of the calling thread while asked to, by
// standing in front of the C library's allocator (not under the sanitizers,
// which bring their own).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define WINBASE_COUNT_ALLOCATIONS 1
extern "C" {
// The C library's own entry points. The replacements below must forward to these: calling `malloc`
// from inside `malloc` would recurse without end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *memory, std::size_t size);
}

namespace {
// Thread-local, so that allocations made by other threads during the measured stretch do not
// disturb the count.
thread_local bool t_counting    = false;
thread_local int  t_allocations = 0;
}  // close unnamed namespace

extern "C" void *malloc(std::size_t size)
{
    // The flag converts to 0 or 1, so the count moves only while counting is on.
    t_allocations += t_counting;
    return __libc_malloc(size);
}

extern "C" void *calloc(std::size_t count, std::size_t size)
{
    t_allocations += t_counting;
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *memory, std::size_t size)
{
    t_allocations += t_counting;
    return __libc_realloc(memory, size);
}
#endif

namespace {

// `readlink` writes no terminating NUL, so the string is built from the returned length. A failure
// gives an empty string.
std::string programPath()
{
    char          path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Returns copies of the entries in walking order, so index 0 is what `Module32First` delivered. It
// uses `EXPECT_` checks because the fatal `ASSERT_` forms work only in functions returning void.
std::vector<MODULEENTRY32> modulesOf(DWORD pid)
{
    std::vector<MODULEENTRY32> modules;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    EXPECT_NE(INVALID_HANDLE_VALUE, snapshot) << GetLastError();
    MODULEENTRY32 entry = {};
    entry.dwSize        = sizeof entry;
    for (BOOL ok = Module32First(snapshot, &entry); ok; ok = Module32Next(snapshot, &entry)) {
        modules.push_back(entry);
    }
    // Read before `CloseHandle`, which could replace the last error.
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(CloseHandle(snapshot));
    return modules;
}

TEST(WinbaseToolhelp, ModulesOfThisProcess)
{
    // Process id 0 stands for the caller, so both rounds must list the same process; the entries
    // carry the real id even when 0 was asked for.
    for (DWORD pid : {0u, GetCurrentProcessId()}) {
        const std::vector<MODULEENTRY32> modules = modulesOf(pid);
        ASSERT_GE(modules.size(), 2u) << pid;
        EXPECT_EQ(programPath(), modules[0].szExePath) << "the program comes first";

        // The loader's own record of the object holding `printf` is the independent witness for
        // base address and file name.
        Dl_info info;
        ASSERT_TRUE(dladdr(reinterpret_cast<void *>(&std::printf), &info));
        const MODULEENTRY32 *libc = nullptr;
        for (const MODULEENTRY32& m : modules) {
            EXPECT_EQ(GetCurrentProcessId(), m.th32ProcessID);
            EXPECT_GT(m.modBaseSize, 0u) << m.szExePath;
            EXPECT_EQ(static_cast<void *>(m.modBaseAddr), static_cast<void *>(m.hModule));
            const std::string path = m.szExePath;
            // Without a slash `rfind` gives `npos`, and `npos + 1` wraps to 0, so the whole path
            // is then expected as the name. "/usr/lib/libc.so.6" gives "libc.so.6".
            EXPECT_EQ(path.substr(path.rfind('/') + 1), m.szModule);
            if (static_cast<void *>(m.modBaseAddr) == info.dli_fbase) {
                libc = &m;
            }
        }
        ASSERT_NE(nullptr, libc) << "base = lowest mapped address, as the loader reports it";
        // The loader may know the library through a symbolic link, so both names are resolved
        // before they are compared. `realpath` with a null buffer allocates its result, which is
        // freed below.
        char *listed = realpath(libc->szExePath, nullptr);
        char *loaded = realpath(info.dli_fname, nullptr);
        ASSERT_NE(nullptr, listed);
        ASSERT_NE(nullptr, loaded);
        EXPECT_STREQ(loaded, listed);
        std::free(listed);
        std::free(loaded);
        const auto address = reinterpret_cast<std::uintptr_t>(&std::printf);
        const auto base    = reinterpret_cast<std::uintptr_t>(libc->modBaseAddr);
        // The subtraction is unsigned: an address below the base wraps to a huge number and fails
        // too, so one comparison checks both ends of the span.
        EXPECT_LT(address - base, libc->modBaseSize) << "the span covers the code";
    }
}

TEST(WinbaseToolhelp, ThreadsAndProcesses)
{
    // `started` guarantees that `helper` is written before it is read here; `finish` keeps the
    // thread alive until the snapshot has been checked.
    std::latch started(1);
    std::latch finish(1);
    DWORD      helper = 0;
    std::thread thread([&] {
        helper = GetCurrentThreadId();
        started.count_down();
        finish.wait();
    });
    started.wait();

    // Both lists come from one snapshot, since the threads counted in `ours` are later compared
    // with the process entry's `cntThreads`.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD | TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, snapshot);
    THREADENTRY32 te = {};
    te.dwSize        = sizeof te;
    int  ours        = 0;
    bool sawMain = false, sawHelper = false, sawOther = false;
    for (BOOL ok = Thread32First(snapshot, &te); ok; ok = Thread32Next(snapshot, &te)) {
        if (te.th32OwnerProcessID == GetCurrentProcessId()) {
            ++ours;
            sawMain   |= te.th32ThreadID == GetCurrentThreadId();
            sawHelper |= te.th32ThreadID == helper;
        }
        else {
            sawOther = true;
        }
    }
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(sawMain);
    EXPECT_TRUE(sawHelper);
    EXPECT_TRUE(sawOther) << "threads of every process";

    PROCESSENTRY32 pe = {};
    pe.dwSize         = sizeof pe;
    bool sawUs        = false;
    for (BOOL ok = Process32First(snapshot, &pe); ok; ok = Process32Next(snapshot, &pe)) {
        if (pe.th32ProcessID == GetCurrentProcessId()) {
            sawUs = true;
            EXPECT_EQ(static_cast<DWORD>(getppid()), pe.th32ParentProcessID);
            EXPECT_EQ(static_cast<DWORD>(ours), pe.cntThreads);
            // Ties the test to its executable's name; renaming the binary makes this fail.
            EXPECT_EQ(std::string("winbase.t"), pe.szExeFile);
        }
    }
    EXPECT_TRUE(sawUs);
    MODULEENTRY32 me = {};
    me.dwSize        = sizeof me;
    // The thread walk ended with the very code expected below, so it is cleared first.
    SetLastError(0);
    EXPECT_FALSE(Module32First(snapshot, &me)) << "no modules were asked for";
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());

    EXPECT_TRUE(CloseHandle(snapshot));
    SetLastError(0);
    EXPECT_FALSE(Thread32First(snapshot, &te)) << "closed";
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    finish.count_down();
    thread.join();
}

TEST(WinbaseToolhelp, SizeFieldAndFailures)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te = {};
    // One byte short of the structure: 27 instead of 28.
    te.dwSize        = sizeof te - 1;
    SetLastError(0);
    EXPECT_FALSE(Thread32First(snapshot, &te));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    CloseHandle(snapshot);

    // The child must be reaped by `waitpid`: until then it stays in /proc as a zombie and its id
    // still exists. `_exit` keeps the child from running the exit handlers it inherited from the
    // test program.
    const pid_t missing = [] {  // an id that has just become free
        pid_t pid = fork();
        if (pid == 0) {
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return pid;
    }();
    const struct {
        const char *what;
        DWORD       flags;
        DWORD       pid;
        DWORD       error;
    } cases[] = {
        {"no such process", TH32CS_SNAPMODULE, static_cast<DWORD>(missing), ERROR_INVALID_PARAMETER},
        {"heap lists", TH32CS_SNAPHEAPLIST, 0, ERROR_NOT_SUPPORTED},
        {"unknown flag", 0x100, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // Two rows expect the same code, so each starts from a cleared last error.
        SetLastError(0);
        EXPECT_EQ(INVALID_HANDLE_VALUE, CreateToolhelp32Snapshot(c.flags, c.pid)) << c.what;
        EXPECT_EQ(c.error, GetLastError()) << c.what;
    }
}

TEST(WinbaseToolhelp, UnreadableProcessIsAccessDenied)
{
    // Another user's process: its maps cannot be read.  A child gives up
    // root (when it has it) and looks at this process.
    const pid_t target = geteuid() == 0 ? getpid() : 1;
    // The check runs in a child because giving up root cannot be undone there, and the test
    // program must keep its rights. Test assertions made in the child would be lost to the parent,
    // so the outcome travels in the exit code.
    const pid_t child  = fork();
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) {
            _exit(2);
        }
        SetLastError(0);
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE,
                                                         static_cast<DWORD>(target));
        _exit(snapshot == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // An exit code means something only after a normal exit; a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: not refused with ERROR_ACCESS_DENIED; 2: setuid";
}

TEST(WinbaseToolhelp, CrashPathTakesNoHeapMemory)
{
#ifdef WINBASE_COUNT_ALLOCATIONS
    CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));  // the handle table exists
    Dl_info info;
    ASSERT_TRUE(dladdr(reinterpret_cast<void *>(&std::printf), &info));

    // From here until counting stops, results go into plain integers and stack buffers. The test
    // macros stay outside this stretch because they may allocate themselves.
    t_allocations = 0;
    t_counting    = true;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPTHREAD, 0);
    MODULEENTRY32 me = {};
    me.dwSize        = sizeof me;
    int modules      = 0;
    for (BOOL ok = Module32First(snapshot, &me); ok; ok = Module32Next(snapshot, &me)) {
        char name[MAX_PATH];
        modules += GetModuleFileNameA(me.hModule, name, sizeof name) > 0;
    }
    THREADENTRY32 te = {};
    te.dwSize        = sizeof te;
    int threads      = 0;
    for (BOOL ok = Thread32First(snapshot, &te); ok; ok = Thread32Next(snapshot, &te)) {
        // The snapshot lists threads of every process, but only those of this one are opened.
        if (te.th32OwnerProcessID == GetCurrentProcessId()) {
            HANDLE thread = OpenThread(THREAD_GET_CONTEXT, FALSE, te.th32ThreadID);
            threads += thread != nullptr;
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, sizeof program);
    t_counting = false;

    EXPECT_EQ(0, t_allocations) << "heap allocations on the crash path";
    // Guards against an empty success: a walk that found nothing would also allocate nothing.
    EXPECT_GT(modules, 1) << "the walk found modules with files";
    EXPECT_GE(threads, 1);
#else
    GTEST_SKIP() << "the sanitizers replace the allocator";
#endif
}

TEST(WinbaseToolhelp, ReachedThroughKernel32)
{
    HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
    // The lookup returns a generic function pointer, so the compiler cannot check this type. It
    // must be kept equal to the declaration in the header by hand.
    auto create = reinterpret_cast<HANDLE (*)(DWORD, DWORD)>(
        GetProcAddress(kernel32, "CreateToolhelp32Snapshot"));
    auto first = reinterpret_cast<BOOL (*)(HANDLE, LPMODULEENTRY32)>(
        GetProcAddress(kernel32, "Module32First"));
    // Stops the test before a null pointer would be called.
    ASSERT_NE(nullptr, create);
    ASSERT_NE(nullptr, first);
    HANDLE        snapshot = create(TH32CS_SNAPMODULE, GetCurrentProcessId());
    MODULEENTRY32 me       = {};
    me.dwSize              = sizeof me;
    ASSERT_TRUE(first(snapshot, &me));
    EXPECT_EQ(programPath(), me.szExePath);
    CloseHandle(snapshot);
}

}  // close unnamed namespace
