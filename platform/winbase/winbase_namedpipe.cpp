/*
 * Serves single-instance named pipes over a Unix seqpacket socket, which keeps message bounds.
 * CreateNamedPipeA binds and listens, then hands the socket to a NamedPipe behind a handle; the
 * other calls look that object up and take its mutex. Connect and read first try without blocking
 * and otherwise leave the wait to one helper thread, while a write finishes within the call.
 * Outcomes travel through the caller's OVERLAPPED as byte count, then status, then event, so the
 * OVERLAPPED and a read's buffer must stay alive until the operation completes or a disconnect has
 * cancelled it.
 */
#include <winbase_namedpipe.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_object.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace winbase {
namespace {

// Maps errno to the nearest Windows code. Whatever is not listed becomes ERROR_GEN_FAILURE, for
// example the EAGAIN of a write into a full peer buffer.
DWORD errorOf(int error)
{
    switch (error) {
      case EACCES:
      case EPERM: return ERROR_ACCESS_DENIED;
      case ENOENT: return ERROR_PATH_NOT_FOUND;
      case ENOMEM:
      case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
      case EPIPE:
      case ECONNRESET: return ERROR_BROKEN_PIPE;
      default: return ERROR_GEN_FAILURE;
    }
}

// The count is stored before the status, both with release order. `outcome` reads them the other
// way round with acquire, so whoever sees a final status also sees the count that belongs to it.
void storeOutcome(OVERLAPPED *ov, ULONG_PTR status, ULONG_PTR bytes)
{
    __atomic_store_n(&ov->InternalHigh, bytes, __ATOMIC_RELEASE);
    __atomic_store_n(&ov->Internal, status, __ATOMIC_RELEASE);
}

// Owns the listening socket, the socket file, the client connection and the helper thread. The
// helper takes no lock: `disconnectLocked` joins it while holding `d_mutex`, so a helper that
// wanted the mutex would deadlock.
class NamedPipe : public Object {
  public:
    NamedPipe(int listener, std::string path)
    : Object(ObjectKind::e_PIPE), d_listener(listener), d_path(std::move(path))
    {
        // Wakes a helper out of its poll. A constructor cannot return an error, so a failed
        // eventfd leaves -1 here for `valid` to report.
        d_cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    ~NamedPipe() override
    {
        // Goes first because a helper may still be polling `d_listener`; that descriptor may be
        // closed only after the join.
        disconnectLocked();
        ::close(d_listener);
        if (0 <= d_cancel) {
            ::close(d_cancel);
        }
        ::unlink(d_path.c_str());
    }

    bool valid() const { return 0 <= d_cancel; }

    // Returns FALSE on every path, so the caller must look at the last error: ERROR_PIPE_CONNECTED
    // means a client is there, ERROR_IO_PENDING means wait for the event.
    BOOL connect(OVERLAPPED *ov)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        finishPending();
        if (0 <= d_connection) {
            SetLastError(ERROR_PIPE_CONNECTED);
            return FALSE;
        }
        d_last = ov;
        ResetEvent(ov->hEvent);
        // The listener is non-blocking, so this picks up a client that is already queued, or fails
        // with EAGAIN and leaves the wait to the helper.
        const int fd = ::accept4(d_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (0 <= fd) {
            d_connection = fd;
            storeOutcome(ov, 0, 0);
            SetEvent(ov->hEvent);
            SetLastError(ERROR_PIPE_CONNECTED);
            return FALSE;
        }
        if (EAGAIN != errno && EWOULDBLOCK != errno) {
            const DWORD error = errorOf(errno);
            storeOutcome(ov, error, 0);
            SetLastError(error);
            return FALSE;
        }
        // Stored before the thread starts; afterwards it could overwrite an outcome the helper had
        // already written.
        storeOutcome(ov, STATUS_PENDING, 0);
        // Assigning to a std::thread that is still joinable ends the process. `finishPending` has
        // joined a finished helper by now, and the caller must not get here with one still
        // pending.
        d_helper = std::thread([this, ov] {
            if (!waitReadable(d_listener)) {
                complete(ov, ERROR_OPERATION_ABORTED, 0);
                return;
            }
            const int accepted = ::accept4(d_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted < 0) {
                complete(ov, errorOf(errno), 0);
                return;
            }
            d_connection = accepted;  // read by the server only after the event
            complete(ov, 0, 0);
        });
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    BOOL read(void *buffer, DWORD size, DWORD *count, OVERLAPPED *ov)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        if (!beginTransfer(ov)) {
            return FALSE;
        }
        // The pending mark precedes both the direct attempt and the helper, so neither result can
        // be overwritten by it.
        storeOutcome(ov, STATUS_PENDING, 0);
        // A waiting message is taken without a thread. `count` is filled on this path only; a
        // pending read reports its bytes through `result`.
        if (tryRead(buffer, size, ov)) {
            return finishedAtOnce(ov, count);
        }
        d_helper = std::thread([this, buffer, size, ov] {
            if (!waitReadable(d_connection)) {
                complete(ov, ERROR_OPERATION_ABORTED, 0);
                return;
            }
            // Readable, yet nothing to receive: the read still has to end, or its waiter would
            // hang, so it completes as a broken pipe.
            if (!tryRead(buffer, size, ov)) {
                complete(ov, ERROR_BROKEN_PIPE, 0);
            }
        });
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    BOOL write(const void *buffer, DWORD size, DWORD *count, OVERLAPPED *ov)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        if (!beginTransfer(ov)) {
            return FALSE;
        }
        iovec  part{const_cast<void *>(buffer), size};
        msghdr message{};
        message.msg_iov    = &part;
        message.msg_iovlen = 1;
        std::vector<char> control;
        // Attached descriptors travel as ancillary data of this one message. CMSG_SPACE includes
        // the trailing padding and sizes the buffer, CMSG_LEN does not and goes into the header:
        // on 64-bit Linux three descriptors give 32 and 28 bytes.
        if (!d_attached.empty()) {
            control.resize(CMSG_SPACE(sizeof(int) * d_attached.size()));
            message.msg_control    = control.data();
            message.msg_controllen = control.size();
            cmsghdr *header        = CMSG_FIRSTHDR(&message);
            header->cmsg_level     = SOL_SOCKET;
            header->cmsg_type      = SCM_RIGHTS;
            header->cmsg_len       = CMSG_LEN(sizeof(int) * d_attached.size());
            std::memcpy(CMSG_DATA(header), d_attached.data(), sizeof(int) * d_attached.size());
        }
        // A 64-byte message on a fresh connection does not block; a full
        // peer buffer fails rather than leaving a send half done.
        const ssize_t sent = ::sendmsg(d_connection, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Sent or not, the copies are used up. The peer gets its own descriptors from the kernel,
        // and a failed write does not pass them on to the next one.
        dropAttached();
        if (sent < 0) {
            const DWORD error = errorOf(errno);
            storeOutcome(ov, error, 0);
            SetEvent(ov->hEvent);
            SetLastError(error);
            return FALSE;
        }
        storeOutcome(ov, 0, static_cast<ULONG_PTR>(sent));
        return finishedAtOnce(ov, count);
    }

    BOOL result(OVERLAPPED *ov, DWORD *count, BOOL wait)
    {
        // Waits before taking the mutex. Waiting under it would lock out `disconnect`, the call
        // that can end a pending operation.
        if (wait) {
            WaitForSingleObject(ov->hEvent, INFINITE);
        }
        std::lock_guard<std::mutex> guard(d_mutex);
        return outcome(ov, count);
    }

    BOOL disconnect()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return disconnectLocked();
    }

  private:
    BOOL outcome(OVERLAPPED *ov, DWORD *count)
    {
        const ULONG_PTR status = __atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE);
        if (STATUS_PENDING == status) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // The count is delivered for failures too: ERROR_MORE_DATA comes with the number of bytes
        // that did fit.
        if (count) {
            *count = static_cast<DWORD>(__atomic_load_n(&ov->InternalHigh, __ATOMIC_ACQUIRE));
        }
        if (0 != status) {
            SetLastError(static_cast<DWORD>(status));
            return FALSE;
        }
        return TRUE;
    }

    // Needs `d_mutex` held, except in the destructor. It succeeds with no client as well, and
    // leaves the listener open so that `connect` can be called again.
    BOOL disconnectLocked()
    {
        if (d_helper.joinable()) {
            // The cancelled helper stores ERROR_OPERATION_ABORTED and sets the event before the
            // join returns, so afterwards nothing here touches that OVERLAPPED or buffer from
            // another thread.
            const std::uint64_t one = 1;
            (void)!::write(d_cancel, &one, sizeof one);
            // Joined before the connection is looked at: a connect helper may just have stored a
            // new one, and a read helper may still be using the old one. Draining the counter then
            // keeps this cancellation from aborting the next wait.
            d_helper.join();
            std::uint64_t drained = 0;
            (void)!::read(d_cancel, &drained, sizeof drained);
        }
        if (0 <= d_connection) {
            ::close(d_connection);
            d_connection = -1;
        }
        dropAttached();
        return TRUE;
    }

  public:
    BOOL clientPid(ULONG *pid)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // Joins a finished connect helper, which makes the connection it accepted visible here.
        finishPending();
        ucred     credentials{};
        socklen_t length = sizeof credentials;
        // The kernel recorded these credentials when the client connected, so they name the
        // connecting process even if another one uses the socket now. A failed query reads as not
        // connected.
        if (d_connection < 0 ||
            0 != ::getsockopt(d_connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length)) {
            SetLastError(ERROR_PIPE_NOT_CONNECTED);
            return FALSE;
        }
        *pid = static_cast<ULONG>(credentials.pid);
        return TRUE;
    }

    // Keeps copies for the next `write`, so the caller may close its own descriptors at once. A
    // new call replaces the earlier set, and a count of 0 just clears it. A count out of range
    // leaves the earlier set in place.
    BOOL attach(const int *fds, int count)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        finishPending();
        if (d_connection < 0) {
            SetLastError(ERROR_PIPE_NOT_CONNECTED);
            return FALSE;
        }
        if (count < 0 || 8 < count) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        dropAttached();
        for (int i = 0; i < count; ++i) {
            const int copy = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 0);
            if (copy < 0) {
                // All or nothing: one bad descriptor also drops the copies made before it.
                dropAttached();
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            d_attached.push_back(copy);
        }
        return TRUE;
    }

  private:
    // A finished helper is joined before the next operation; a pending one
    // is left alone (the server does not start a second operation while
    // one is pending, except through disconnect).
    // The first steps of a read or a write, under the lock: the previous
    // operation finished, then, when connected, `ov` the one in flight with
    // its event reset; false, with ERROR_PIPE_NOT_CONNECTED, without a
    // connection.
    bool beginTransfer(OVERLAPPED *ov)
    {
        finishPending();
        if (d_connection < 0) {
            SetLastError(ERROR_PIPE_NOT_CONNECTED);
            return false;
        }
        d_last = ov;
        // An event left set by the previous operation would end the next wait before anything had
        // happened.
        ResetEvent(ov->hEvent);
        return true;
    }

    // The join is short, since a helper with a final status has only its event left to set. The
    // status is read through `d_last`, so the OVERLAPPED of a helper not yet joined must still
    // exist at the next call on the pipe.
    void finishPending()
    {
        if (d_helper.joinable() && d_last &&
            STATUS_PENDING != __atomic_load_n(&d_last->Internal, __ATOMIC_ACQUIRE)) {
            d_helper.join();
        }
    }

    // False when cancelled.
    bool waitReadable(int fd)
    {
        // Without a timeout: either the socket or the cancel event ends the wait. If both are
        // ready, cancelling wins.
        pollfd fds[2] = {{fd, POLLIN, 0}, {d_cancel, POLLIN, 0}};
        while (true) {
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && EINTR == errno) {
                continue;
            }
            // The socket's own flags are not looked at, so a hangup counts as readable too and the
            // following recv finds out what happened. A poll error other than EINTR reads as
            // cancelled.
            return 0 < ready && 0 == (fds[1].revents & POLLIN);
        }
    }

    // One message, when one is there: true with the outcome stored and
    // the event set.
    bool tryRead(void *buffer, DWORD size, OVERLAPPED *ov)
    {
        // MSG_TRUNC makes recv return the full message length even when the buffer is smaller. A
        // 100-byte message read into 64 bytes gives 100, stored as ERROR_MORE_DATA with 64; the
        // socket discards the other 36, and the next read starts at the next message.
        const ssize_t got = ::recv(d_connection, buffer, size, MSG_TRUNC | MSG_DONTWAIT);
        if (got < 0 && (EAGAIN == errno || EWOULDBLOCK == errno)) {
            return false;
        }
        if (got < 0) {
            complete(ov, errorOf(errno), 0);
        }
        else if (0 == got && 0 < size) {
            complete(ov, ERROR_BROKEN_PIPE, 0);
        }
        else if (static_cast<std::size_t>(got) > size) {
            complete(ov, ERROR_MORE_DATA, size);
        }
        else {
            complete(ov, 0, static_cast<ULONG_PTR>(got));
        }
        return true;
    }

    // Outcome first, event second: a thread woken by the event must find the final status.
    void complete(OVERLAPPED *ov, ULONG_PTR status, ULONG_PTR bytes)
    {
        storeOutcome(ov, status, bytes);
        SetEvent(ov->hEvent);
    }

    // Ends an operation within its own call, reporting it as `result` would: TRUE, or FALSE with
    // the stored error, and not ERROR_IO_PENDING.
    BOOL finishedAtOnce(OVERLAPPED *ov, DWORD *count)
    {
        SetEvent(ov->hEvent);
        return outcome(ov, count);
    }

    void dropAttached()
    {
        for (int fd : d_attached) {
            ::close(fd);
        }
        d_attached.clear();
    }

    std::mutex       d_mutex;  // one operation at a time, whatever the callers do
    int              d_listener;
    // -1 without a client, which is also the state while a connect is pending.
    int              d_connection = -1;
    int              d_cancel     = -1;
    std::string      d_path;
    // At most one at a time; joinable from the start of a pending operation until `finishPending`
    // or `disconnectLocked` joins it.
    std::thread      d_helper;
    // The operation started last, owned by the caller. It is read only while `d_helper` is
    // joinable, so it may dangle after that.
    OVERLAPPED      *d_last = nullptr;
    // Duplicates owned by the pipe, at most 8, waiting for the next write.
    std::vector<int> d_attached;
};

// The cast rests on the kind: NamedPipe passes `ObjectKind::e_PIPE` to its base, and another class
// using that kind would break it. An empty result comes with the last error already set.
ObjectPtr<NamedPipe> lookupPipe(HANDLE handle)
{
    ObjectPtr<Object> object = HandleTable::lookup(handle, ObjectKind::e_PIPE, nullptr);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    return ObjectPtr<NamedPipe>::share(static_cast<NamedPipe *>(object.get()));
}

bool fillAddress(sockaddr_un *address, const std::string &path)
{
    // The terminating NUL must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 do not.
    if (path.size() >= sizeof address->sun_path) {
        return false;
    }
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The frame of a pipe read or write: ERROR_INVALID_PARAMETER without an
// OVERLAPPED or without a buffer for a non-empty transfer, FALSE for a
// handle that is no pipe, else what `transfer(pipe)` answers.
template <class BUFFER, class TRANSFER>
BOOL pipeTransfer(HANDLE file, BUFFER buffer, DWORD bytes, LPOVERLAPPED overlapped,
                  const TRANSFER &transfer)
{
    if (!overlapped || (!buffer && 0 < bytes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ObjectPtr<NamedPipe> pipe = lookupPipe(file);
    return pipe ? transfer(&*pipe) : FALSE;
}

}  // namespace

// Returns 0 or an error code and leaves the last error alone. A name starting with '/' is used as
// it stands; with XDG_RUNTIME_DIR set to /run/user/1000, "a/b" becomes /run/user/1000/a_b.
DWORD NamedPipeUtil::socketPath(std::string *path, const char *name)
{
    if (!name || !*name) {
        return ERROR_INVALID_NAME;
    }
    if ('/' == name[0]) {
        *path = name;
    }
    else {
        std::string folder;
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime && *runtime) {
            folder = runtime;
        }
        else {
            folder = "/tmp/winbase-pipes-" + std::to_string(::getuid());
            struct stat info{};
            // An existing folder is accepted here and judged by the lstat below. lstat does not
            // follow links, so a symbolic link under this name fails the directory test.
            if (0 != ::mkdir(folder.c_str(), 0700) && EEXIST != errno) {
                return errorOf(errno);
            }
            // Only a folder of our own, closed to others, may hold the socket.
            if (0 != ::lstat(folder.c_str(), &info) || !S_ISDIR(info.st_mode) ||
                info.st_uid != ::getuid() || 0 != (info.st_mode & 077)) {
                return ERROR_ACCESS_DENIED;
            }
        }
        std::string leaf = name;
        // Slashes are replaced so that the name stays one file directly inside the folder.
        for (char &c : leaf) {
            if ('/' == c) {
                c = '_';
            }
        }
        *path = folder + "/" + leaf;
    }
    sockaddr_un address;
    return fillAddress(&address, *path) ? 0 : ERROR_FILENAME_EXCED_RANGE;
}

BOOL NamedPipeUtil::attachDescriptors(HANDLE pipe, const int *fds, int count)
{
    ObjectPtr<NamedPipe> object = lookupPipe(pipe);
    return object ? object->attach(fds, count) : FALSE;
}

}  // namespace winbase

HANDLE CreateNamedPipeA(LPCSTR                lpName,
                        DWORD                 dwOpenMode,
                        DWORD                 dwPipeMode,
                        DWORD                 nMaxInstances,
                        DWORD,
                        DWORD,
                        DWORD,
                        LPSECURITY_ATTRIBUTES)
{
    using namespace winbase;
    // Only these bits are accepted, and overlapped mode is required. The buffer sizes, the timeout
    // and the security attributes are ignored, and messages keep their bounds whatever
    // `dwPipeMode` says.
    const DWORD openAllowed = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    const DWORD pipeAllowed = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE;
    if ((dwOpenMode & ~openAllowed) || !(dwOpenMode & FILE_FLAG_OVERLAPPED) || (dwPipeMode & ~pipeAllowed) ||
        1 != nMaxInstances) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    if (const DWORD error = NamedPipeUtil::socketPath(&path, lpName)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    sockaddr_un address;
    // The result needs no check, as `socketPath` has already refused a path that does not fit.
    fillAddress(&address, path);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        SetLastError(errorOf(errno));
        return INVALID_HANDLE_VALUE;
    }
    int bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    if (0 != bound && EADDRINUSE == errno) {
        // A listener answers: the name is taken.  A stale file refuses and goes.
        const int  probe      = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const bool live       = 0 <= probe &&
                                0 == ::connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // Saved before the close, which may change errno.
        const int  probeError = errno;
        if (0 <= probe) {
            ::close(probe);
        }
        // Only ECONNREFUSED shows a file without a listener. Any other failure, even of the probe
        // socket itself, counts as taken, so the file is not deleted on a doubt.
        if (live || ECONNREFUSED != probeError) {
            ::close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        ::unlink(path.c_str());
        bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    // The mode is set before listen: until then connections are refused, so no client gets in
    // under wider permissions.
    if (0 != bound || 0 != ::chmod(path.c_str(), 0600) || 0 != ::listen(fd, 8)) {
        const DWORD error = errorOf(errno);
        ::close(fd);
        // The file is removed only if this call bound it; otherwise it belongs to someone else.
        if (0 == bound) {
            ::unlink(path.c_str());
        }
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // From here on the NamedPipe's destructor closes `fd` and removes the file, so the returns
    // below do neither.
    ObjectPtr<NamedPipe> pipe = ObjectPtr<NamedPipe>::adopt(new NamedPipe(fd, path));
    if (!pipe->valid()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = HandleTable::insert(ObjectPtr<Object>::share(pipe.get()), 0);
    // Callers of this function test for INVALID_HANDLE_VALUE, so a null handle is translated.
    return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped)
{
    if (!lpOverlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    winbase::ObjectPtr<winbase::NamedPipe> pipe = winbase::lookupPipe(hNamedPipe);
    return pipe ? pipe->connect(lpOverlapped) : FALSE;
}

// Also the way to cancel a pending connect or read. The pipe keeps its name and can take the next
// client.
BOOL DisconnectNamedPipe(HANDLE hNamedPipe)
{
    winbase::ObjectPtr<winbase::NamedPipe> pipe = winbase::lookupPipe(hNamedPipe);
    return pipe ? pipe->disconnect() : FALSE;
}

// Serves pipe handles only. While the read is pending the helper writes straight into `lpBuffer`,
// so the buffer must outlive this call.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped)
{
    return winbase::pipeTransfer(hFile, lpBuffer, nNumberOfBytesToRead, lpOverlapped,
                                 [&](winbase::NamedPipe *pipe) {
                                     return pipe->read(lpBuffer, nNumberOfBytesToRead,
                                                       lpNumberOfBytesRead, lpOverlapped);
                                 });
}

// Does not leave the operation pending: the outcome is stored and the event set before it returns,
// so `lpBuffer` is free again at once.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped)
{
    return winbase::pipeTransfer(hFile, lpBuffer, nNumberOfBytesToWrite, lpOverlapped,
                                 [&](winbase::NamedPipe *pipe) {
                                     return pipe->write(lpBuffer, nNumberOfBytesToWrite,
                                                        lpNumberOfBytesWritten, lpOverlapped);
                                 });
}

// Without `bWait` an unfinished operation gives ERROR_IO_INCOMPLETE. The wait is on the
// OVERLAPPED's event, not on the pipe handle.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                         BOOL bWait)
{
    if (!lpOverlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    winbase::ObjectPtr<winbase::NamedPipe> pipe = winbase::lookupPipe(hFile);
    return pipe ? pipe->result(lpOverlapped, lpNumberOfBytesTransferred, bWait) : FALSE;
}

BOOL GetNamedPipeClientProcessId(HANDLE Pipe, ULONG *ClientProcessId)
{
    if (!ClientProcessId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    winbase::ObjectPtr<winbase::NamedPipe> pipe = winbase::lookupPipe(Pipe);
    return pipe ? pipe->clientPid(ClientProcessId) : FALSE;
}
