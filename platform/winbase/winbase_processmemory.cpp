/*
 * Copies a range out of another process with process_vm_readv, calling it again after a short
 * count until the whole range has arrived or a call fails. The handle is first turned into a
 * process id, and a failing errno into a last-error code by `readErrorOf`.
 */
#include <winbase_processmemory.h>

#include <winbase_lasterror.h>
#include <winbase_process.h>

#include <cerrno>

#include <sys/uio.h>
#include <unistd.h>

namespace {

DWORD readErrorOf(int errnoValue)
{
    switch (errnoValue) {
      case EPERM:
      case EACCES: return ERROR_ACCESS_DENIED;
      case ESRCH: return ERROR_INVALID_HANDLE;
      default: return ERROR_PARTIAL_COPY;  // EFAULT and the rest: not readable
    }
}

}  // namespace

BOOL ReadProcessMemory(HANDLE  hProcess,
                       LPCVOID lpBaseAddress,
                       LPVOID  lpBuffer,
                       SIZE_T  nSize,
                       SIZE_T *lpNumberOfBytesRead)
{
    if (lpNumberOfBytesRead) {
        *lpNumberOfBytesRead = 0;
    }
    const DWORD pid = hProcess == GetCurrentProcess() ? static_cast<DWORD>(::getpid())
                                                      : winbase::ProcessUtil::processId(hProcess);
    if (0 == pid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SIZE_T done = 0;
    while (done < nSize) {
        // Both vectors start `done` bytes in, so a further call continues where the last copy
        // stopped: after 4096 of 8192 bytes it asks for the remaining 4096.
        struct iovec  local  = {static_cast<char *>(lpBuffer) + done, nSize - done};
        struct iovec  remote = {const_cast<char *>(static_cast<const char *>(lpBaseAddress)) + done,
                                nSize - done};
        const ssize_t n      = ::process_vm_readv(static_cast<pid_t>(pid), &local, 1, &remote, 1, 0);
        if (n < 0 && EINTR == errno) {
            continue;
        }
        // A result of 0 fails too, since looping on it would never advance `done`.
        if (n <= 0) {
            if (lpNumberOfBytesRead) {
                *lpNumberOfBytesRead = done;
            }
            SetLastError(n < 0 ? readErrorOf(errno) : ERROR_PARTIAL_COPY);
            return FALSE;
        }
        done += static_cast<SIZE_T>(n);
    }
    if (lpNumberOfBytesRead) {
        *lpNumberOfBytesRead = done;
    }
    return TRUE;
}
