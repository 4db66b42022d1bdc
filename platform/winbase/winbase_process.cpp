#include <winbase_process.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_object.h>
#include <winbase_sharedobject.h>
#include <winbase_sync.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace winbase {
namespace {

// The pidfd calls, through syscall(2): the C library's header lacks C
// linkage in C++ here.
int openPidfd(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int sendSignal(int pidfd, int signal)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// How long `TerminateProcess` waits for a killed process to end.
constexpr int k_KILL_WAIT_MS = 5000;

class ProcessObject : public Object {
  public:
    ProcessObject(pid_t pid, int pidfd, bool isChild)
    : Object(ObjectKind::e_PROCESS)
    , d_pid(pid)
    , d_pidfd(pidfd)
    , d_isChild(isChild)
    {
    }

    bool isWaitable() const override { return true; }

    bool isSignalled(DWORD) override
    {
        refresh();
        return d_exited.load();
    }

    pid_t pid() const { return d_pid; }
    int   pidfd() const { return d_pidfd; }
    bool  isChild() const { return d_isChild; }
    bool  hasExited() const { return d_exited.load(); }

    // Under the lock: notices an exit (reaping a child) and wakes waiters.
    void refresh()
    {
        if (d_exited.load()) {
            return;
        }
        pollfd entry = {d_pidfd, POLLIN, 0};
        if (poll(&entry, 1, 0) <= 0) {
            return;
        }
        if (d_isChild) {
            reap();
        }
        else if (d_killCode >= 0) {
            d_exitCode  = static_cast<DWORD>(d_killCode);
            d_codeKnown = true;
        }
        d_exited.store(true);
        wakeWaiters();
    }

    // Under the lock: the exit code, false when it cannot be known.
    bool exitCode(DWORD *code) const
    {
        if (!d_exited.load()) {
            *code = STILL_ACTIVE;
            return true;
        }
        *code = d_exitCode;
        return d_codeKnown;
    }

    // Under the lock: the code to report if the coming SIGKILL ends it.
    void setKillCode(std::int64_t code) { d_killCode = code; }

  protected:
    ~ProcessObject() override { close(d_pidfd); }

  private:
    void reap()
    {
        siginfo_t info = {};
        if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(d_pidfd),
                   &info, WEXITED | WNOHANG) != 0 ||
            info.si_pid == 0) {
            return;  // reaped elsewhere against the rules: code unknown
        }
        d_codeKnown = true;
        if (info.si_code == CLD_EXITED) {
            d_exitCode = static_cast<DWORD>(info.si_status);
        }
        else if (info.si_status == SIGKILL && d_killCode >= 0) {
            d_exitCode = static_cast<DWORD>(d_killCode);
        }
        else {
            d_exitCode = 128 + static_cast<DWORD>(info.si_status);
        }
    }

    const pid_t       d_pid;
    const int         d_pidfd;
    const bool        d_isChild;
    std::atomic<bool> d_exited{false};
    bool              d_codeKnown = false;
    DWORD             d_exitCode  = STILL_ACTIVE;
    std::int64_t      d_killCode  = -1;
};

// The watcher: one thread polling the pidfds of running processes, which
// marks each one ended as soon as it ends (so registered waits fire).  It
// holds a reference to each child until the child is reaped.
class Watcher {
  public:
    Watcher()
    : d_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        std::thread(&Watcher::run, this).detach();
    }

    // Guards `d_children`, `d_watched`; taken before the object lock never.
    std::mutex& mutex() { return d_mutex; }

    // Under `mutex()`: the child object of `pid` if it runs, or if it ended
    // and a handle still refers to it (a process object outlives its
    // process while handles to it are open, and its id is not handed out
    // again meanwhile: here the id is free once reaped, so an ended child
    // whose id a new process has taken is forgotten).
    ObjectPtr<ProcessObject> findChild(pid_t pid)
    {
        auto it = d_children.find(pid);
        if (it == d_children.end()) {
            return {};
        }
        if (it->second->hasExited() &&
            (!hasHandles(*it->second) || kill(pid, 0) == 0 || errno != ESRCH)) {
            d_children.erase(it);
            return {};
        }
        return it->second;
    }

    // Under `mutex()`: starts watching `process`.
    void watch(const ObjectPtr<ProcessObject>& process)
    {
        if (process->isChild()) {
            d_children[process->pid()] = process;
        }
        d_watched.push_back(process);
        std::uint64_t one = 1;
        (void)!write(d_wakeFd, &one, sizeof one);
    }

  private:
    // Under `mutex()`: whether anything beside the watcher's own lists
    // refers to `process` (a handle, or a caller between lookups).
    bool hasHandles(const ProcessObject& process) const
    {
        int own = d_children.count(process.pid()) ? 1 : 0;
        for (const ObjectPtr<ProcessObject>& watched : d_watched) {
            own += watched.get() == &process ? 1 : 0;
        }
        return process.refCount() > own;
    }

    void run()
    {
        std::vector<ObjectPtr<ProcessObject>> watched;
        std::vector<pollfd>                   fds;
        while (true) {
            {
                std::lock_guard<std::mutex> guard(d_mutex);
                prune();
                watched = d_watched;
            }
            fds.assign(1, pollfd{d_wakeFd, POLLIN, 0});
            for (const ObjectPtr<ProcessObject>& process : watched) {
                fds.push_back(pollfd{process->pidfd(), POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0) {
                continue;  // EINTR
            }
            std::uint64_t count;
            (void)!read(d_wakeFd, &count, sizeof count);
            {
                std::lock_guard<std::mutex> guard(ObjectLock::mutex());
                for (std::size_t i = 1; i < fds.size(); ++i) {
                    if (fds[i].revents) {
                        watched[i - 1]->refresh();
                    }
                }
            }
            watched.clear();  // drop references outside the object lock
        }
    }

    // Under `d_mutex`: forgets ended processes, and processes that are not
    // children and have no other reference left.
    void prune()
    {
        std::vector<ObjectPtr<ProcessObject>> kept;
        for (ObjectPtr<ProcessObject>& process : d_watched) {
            const bool unused = !process->isChild() && process->refCount() == 1;
            if (!process->hasExited() && !unused) {
                kept.push_back(std::move(process));
            }
        }
        d_watched.swap(kept);
        // An ended child stays findable while a handle refers to it.
        for (auto it = d_children.begin(); it != d_children.end();) {
            const bool forget = it->second->hasExited() && !hasHandles(*it->second);
            it = forget ? d_children.erase(it) : std::next(it);
        }
    }

    std::mutex                                          d_mutex;
    const int                                           d_wakeFd;
    std::unordered_map<pid_t, ObjectPtr<ProcessObject>> d_children;
    std::vector<ObjectPtr<ProcessObject>>               d_watched;
};

Watcher& watcher()
{
    static Watcher *w = new Watcher;  // never destroyed: its thread runs on
    return *w;
}

// True when `handle` names the current process: its pseudo handle, or a
// handle to our own id with `PROCESS_DUP_HANDLE`.  Sets the last error when
// not.
bool isCurrentProcess(HANDLE handle)
{
    if (handle == k_CURRENT_PROCESS_HANDLE) {
        return true;
    }
    DWORD             access = 0;
    ObjectPtr<Object> object = HandleTable::lookup(handle, ObjectKind::e_PROCESS, &access);
    if (!object) {
        return false;
    }
    if (static_cast<ProcessObject *>(object.get())->pid() != getpid()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    if (!(access & PROCESS_DUP_HANDLE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

ObjectPtr<ProcessObject> lookupProcess(HANDLE handle, DWORD right)
{
    DWORD             access = 0;
    ObjectPtr<Object> object = HandleTable::lookup(handle, ObjectKind::e_PROCESS, &access);
    if (!object) {
        return {};
    }
    if (!(access & right)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return objectCast<ProcessObject>(std::move(object));
}


// The process object of `handle` when it names another process and carries
// `PROCESS_DUP_HANDLE`; else empty, with the last error set.
ObjectPtr<ProcessObject> otherProcess(HANDLE handle)
{
    if (handle == k_CURRENT_PROCESS_HANDLE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return {};
    }
    DWORD             access = 0;
    ObjectPtr<Object> object = HandleTable::lookup(handle, ObjectKind::e_PROCESS, &access);
    if (!object) {
        return {};
    }
    if (!(access & PROCESS_DUP_HANDLE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return objectCast<ProcessObject>(std::move(object));
}

// The access mode (O_RDONLY, O_WRONLY or O_RDWR) of descriptor `fd` of
// process `pid`, from its "flags:" line; -1 with errno set when it cannot
// be read.
int descriptorAccessMode(pid_t pid, long fd)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fdinfo/%ld", int(pid), fd);
    FILE *info = std::fopen(path, "re");
    if (!info) {
        return -1;
    }
    char line[128];
    int  mode = -1;
    while (std::fgets(line, sizeof line, info)) {
        unsigned long flags = 0;
        if (std::sscanf(line, "flags: %lo", &flags) == 1) {
            mode = static_cast<int>(flags & O_ACCMODE);
            break;
        }
    }
    std::fclose(info);
    if (mode < 0) {
        errno = EIO;
    }
    return mode;
}

// Copies descriptor `source` of the other process `process` into this
// process by reopening it through /proc with the access mode it has there.
// This works for a process of the same user, where taking the descriptor
// over directly is refused towards a parent under the default ptrace scope.
// Only files and shared memory qualify; the result is a descriptor.
BOOL duplicateForeignDescriptor(ProcessObject &process,
                                HANDLE         source,
                                LPHANDLE       target,
                                bool          *isObject = nullptr)
{
    const auto fd = static_cast<long>(reinterpret_cast<std::intptr_t>(source));
    if (fd < 0 || fd > INT_MAX) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const int mode = descriptorAccessMode(process.pid(), fd);
    if (mode < 0) {
        SetLastError(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                                                        : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%ld", int(process.pid()), fd);
    // Not blocking: reopening a pipe's read end would wait for a writer.
    const int copy = ::open(path, mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (copy < 0) {
        SetLastError(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                                                        : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    struct stat status;
    if (::fstat(copy, &status) != 0 ||
        !(S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode))) {
        ::close(copy);
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (S_ISREG(status.st_mode)) {
        fcntl(copy, F_SETFL, fcntl(copy, F_GETFL) & ~O_NONBLOCK);
    }
    // The id may have been given to a new process after the one we opened
    // ended: its pidfd says so, and then the copy is not the one meant.
    pollfd entry = {process.pidfd(), POLLIN, 0};
    if (poll(&entry, 1, 0) != 0) {
        ::close(copy);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (SharedObjectUtil::isSharedKind(copy)) {
        // A synchronisation object: a handle of its kind (it owns `copy`).
        HANDLE handle = SharedObjectUtil::adopt(copy);
        if (!handle) {
            ::close(copy);
            return FALSE;
        }
        *target = handle;
        if (isObject) {
            *isObject = true;
        }
        return TRUE;
    }
    *target = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(copy));
    if (isObject) {
        *isObject = false;
    }
    return TRUE;
}

}  // close unnamed namespace

BOOL ProcessUtil::duplicateDescriptor(HANDLE  process,
                                      HANDLE  source,
                                      HANDLE *target,
                                      bool   *isObject)
{
    ObjectPtr<ProcessObject> owner = lookupProcess(process, PROCESS_DUP_HANDLE);
    if (!owner || !target) {
        if (owner) {
            SetLastError(ERROR_INVALID_PARAMETER);
        }
        return FALSE;
    }
    return duplicateForeignDescriptor(*owner, source, target, isObject);
}

DWORD ProcessUtil::processId(HANDLE process)
{
    ObjectPtr<Object> object = HandleTable::lookup(process, ObjectKind::e_PROCESS, nullptr);
    return object ? static_cast<DWORD>(static_cast<ProcessObject *>(object.get())->pid()) : 0;
}

}  // namespace winbase

HANDLE GetCurrentProcess()
{
    using namespace winbase;
    return k_CURRENT_PROCESS_HANDLE;
}

HANDLE GetCurrentThread()
{
    using namespace winbase;
    return k_CURRENT_THREAD_HANDLE;
}

DWORD GetCurrentProcessId()
{
    using namespace winbase;
    return static_cast<DWORD>(getpid());
}

DWORD GetCurrentThreadId()
{
    using namespace winbase;
    return currentThreadId();
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId)
{
    using namespace winbase;
    const auto pid = static_cast<pid_t>(dwProcessId);
    if (pid <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Watcher&                 w = watcher();
    ObjectPtr<ProcessObject> process;
    {
        std::lock_guard<std::mutex> guard(w.mutex());
        process = w.findChild(pid);
        if (!process) {
            const int pidfd = openPidfd(pid);
            if (pidfd < 0) {
                if (errno == ESRCH) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                }
                else {
                    setLastErrorFromErrno(errno);
                }
                return nullptr;
            }
            // A child can be waited for; WNOWAIT leaves it to the layer's
            // own reaping.
            siginfo_t  info    = {};
            const bool isChild = waitid(static_cast<idtype_t>(P_PIDFD),
                                        static_cast<id_t>(pidfd), &info,
                                        WEXITED | WNOHANG | WNOWAIT) == 0;
            process = ObjectPtr<ProcessObject>::adopt(
                                          new ProcessObject(pid, pidfd, isChild));
            w.watch(process);
        }
    }
    return HandleTable::insert(ObjectPtr<Object>::share(process.get()), dwDesiredAccess);
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    using namespace winbase;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hProcess == k_CURRENT_PROCESS_HANDLE) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    ObjectPtr<ProcessObject> process = lookupProcess(
            hProcess, PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION);
    if (!process) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(ObjectLock::mutex());
    process->refresh();
    DWORD code;
    if (!process->exitCode(&code)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *lpExitCode = code;
    return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode)
{
    using namespace winbase;
    if (hProcess == k_CURRENT_PROCESS_HANDLE) {
        _exit(static_cast<int>(uExitCode));
    }
    ObjectPtr<ProcessObject> process = lookupProcess(hProcess, PROCESS_TERMINATE);
    if (!process) {
        return FALSE;
    }
    if (process->pid() == getpid()) {
        _exit(static_cast<int>(uExitCode));
    }
    {
        std::lock_guard<std::mutex> guard(ObjectLock::mutex());
        process->refresh();
        if (process->hasExited()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        process->setKillCode(uExitCode);
    }
    if (sendSignal(process->pidfd(), SIGKILL) != 0) {
        std::lock_guard<std::mutex> guard(ObjectLock::mutex());
        process->setKillCode(-1);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    pollfd entry = {process->pidfd(), POLLIN, 0};
    poll(&entry, 1, k_KILL_WAIT_MS);
    std::lock_guard<std::mutex> guard(ObjectLock::mutex());
    process->refresh();
    return TRUE;
}

BOOL DuplicateHandle(HANDLE   hSourceProcessHandle,
                     HANDLE   hSourceHandle,
                     HANDLE   hTargetProcessHandle,
                     LPHANDLE lpTargetHandle,
                     DWORD    dwDesiredAccess,
                     BOOL,
                     DWORD    dwOptions)
{
    using namespace winbase;
    if (!isCurrentProcess(hTargetProcessHandle)) {
        return FALSE;
    }
    if (!lpTargetHandle || (dwOptions & ~(DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!isCurrentProcess(hSourceProcessHandle)) {
        ObjectPtr<ProcessObject> source = otherProcess(hSourceProcessHandle);
        if (!source) {
            return FALSE;
        }
        if (dwOptions & DUPLICATE_CLOSE_SOURCE) {
            // Another process's descriptor cannot be closed from here.
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        return duplicateForeignDescriptor(*source, hSourceHandle, lpTargetHandle);
    }
    if (hSourceHandle == k_CURRENT_PROCESS_HANDLE) {
        const DWORD access = dwOptions & DUPLICATE_SAME_ACCESS ? PROCESS_ALL_ACCESS
                                                               : dwDesiredAccess;
        HANDLE self = OpenProcess(access, FALSE, GetCurrentProcessId());
        if (!self) {
            return FALSE;
        }
        *lpTargetHandle = self;
        return TRUE;
    }
    DWORD             access = 0;
    ObjectPtr<Object> object = HandleTable::lookup(hSourceHandle, &access);
    if (!object || object->kind() == ObjectKind::e_WAIT_REGISTRATION) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    HANDLE copy = HandleTable::insert(
        std::move(object), dwOptions & DUPLICATE_SAME_ACCESS ? access : dwDesiredAccess);
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) {
        CloseHandle(hSourceHandle);
    }
    if (!copy) {
        return FALSE;
    }
    *lpTargetHandle = copy;
    return TRUE;
}
