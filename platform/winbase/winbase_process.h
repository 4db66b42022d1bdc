#ifndef INCLUDED_WINBASE_PROCESS
#define INCLUDED_WINBASE_PROCESS

// Process objects, the current process and thread, and `DuplicateHandle`.
//
// `OpenProcess` makes an object over a pidfd of the process; it is
// signalled for good once the process has ended (a watcher thread of the
// layer notices exits; a wait or exit-code query also looks for itself).
// Rights are checked where they matter: waits and registrations need
// `SYNCHRONIZE`, `GetExitCodeProcess` a query right, `TerminateProcess`
// `PROCESS_TERMINATE`; otherwise `ERROR_ACCESS_DENIED`.
//
// Children: a child of this process (started with posix_spawn or fork) is
// reaped by the layer once a handle to it was opened; its exit code is its
// exit status, the code given to `TerminateProcess` when the layer killed
// it, or 128 + the signal number when another signal ended it.  Nothing else
// in the program may reap a child the layer holds: no SIGCHLD set to
// SIG_IGN, no waitpid(-1) or wait(); code that keeps no handle to a child
// reaps that child itself, by its id.  The exit code of a process that is
// not our child cannot be known: `GetExitCodeProcess` gives FALSE with
// `ERROR_NOT_SUPPORTED` once it has ended (unless this layer killed it, when
// it is the code given).
//
// `TerminateProcess` of the current process (`GetCurrentProcess()`, or a
// handle to our own id) is `_exit(code)`: the parent sees only the low 8
// bits of the code (0xbb8a110c as 12, 0xbbbadd09 as 9).
//
// Thread safety: every function may be called from any thread.
//
//   HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
//   WaitForSingleObject(child, INFINITE);
//   DWORD code;  GetExitCodeProcess(child, &code);

#include <winbase_types.h>

inline constexpr DWORD PROCESS_TERMINATE                 = 0x0001;
inline constexpr DWORD PROCESS_VM_READ                   = 0x0010;
inline constexpr DWORD PROCESS_DUP_HANDLE                = 0x0040;
inline constexpr DWORD PROCESS_QUERY_INFORMATION         = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS                = 0x001FFFFF;
inline constexpr DWORD STILL_ACTIVE                      = 259;
inline constexpr DWORD DUPLICATE_CLOSE_SOURCE            = 0x00000001;
inline constexpr DWORD DUPLICATE_SAME_ACCESS             = 0x00000002;

// Start-up information and the result of a process start, for the code
// that starts children: the stand-in records them; only the standard
// handles matter on this platform (see the caller).
inline constexpr DWORD STARTF_USESHOWWINDOW       = 0x00000001;
inline constexpr DWORD STARTF_USESTDHANDLES       = 0x00000100;
inline constexpr DWORD STARTF_USEHOTKEY           = 0x00000200;
inline constexpr DWORD CREATE_NEW_CONSOLE         = 0x00000010;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;

struct STARTUPINFOW {
    DWORD  cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD  dwX;
    DWORD  dwY;
    DWORD  dwXSize;
    DWORD  dwYSize;
    DWORD  dwXCountChars;
    DWORD  dwYCountChars;
    DWORD  dwFillAttribute;
    DWORD  dwFlags;
    WORD   wShowWindow;
    WORD   cbReserved2;
    BYTE  *lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD  dwProcessId;
    DWORD  dwThreadId;
};

// The pseudo handle (HANDLE)-1 of the current process.
HANDLE GetCurrentProcess();

// The pseudo handle (HANDLE)-2 of the calling thread.
HANDLE GetCurrentThread();

// getpid().
DWORD GetCurrentProcessId();

// The calling thread's kernel id (gettid()).
DWORD GetCurrentThreadId();

// A handle with `dwDesiredAccess` to the process `dwProcessId`, or NULL
// with `ERROR_INVALID_PARAMETER` when no such process exists (also for id
// 0).  `bInheritHandle` is ignored.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);

// Stores `STILL_ACTIVE` while the process runs, else its exit code (see
// above).  The current process's pseudo handle reads `STILL_ACTIVE`.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

// Kills the process (SIGKILL through its pidfd) and waits briefly for its
// end, so that its exit code reads `uExitCode` at once.  FALSE with
// `ERROR_ACCESS_DENIED` when it has already ended or may not be signalled.
// On the current process: `_exit(uExitCode)`.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

// Makes a second handle to the object of `hSourceHandle`, with
// `dwDesiredAccess` or, with `DUPLICATE_SAME_ACCESS`, the source's rights;
// `DUPLICATE_CLOSE_SOURCE` closes the source.  The target process must be
// the current process (its pseudo handle, or a handle to our own id with
// `PROCESS_DUP_HANDLE`); another gives FALSE with `ERROR_NOT_SUPPORTED`.
// `bInheritHandle` is ignored.
//
// Another source process (a handle with `PROCESS_DUP_HANDLE`): in other
// processes handles are descriptors, so `hSourceHandle` is a descriptor
// number there, of a file or a shared-memory object, and the result is a
// new descriptor of this process (the number as a HANDLE, close-on-exec,
// closed with close(2), not `CloseHandle`) opened through
// /proc/<pid>/fd/<n> with the access mode the descriptor has there; the
// desired access is not used.  It works for processes of the same user.
// Failures: `ERROR_INVALID_HANDLE` for a descriptor that does not exist
// there or a process that has ended, `ERROR_ACCESS_DENIED` when the system
// refuses, `ERROR_NOT_SUPPORTED` for other kinds of descriptor and for
// `DUPLICATE_CLOSE_SOURCE`.  A pipe, or a memfd marking a shared mutex,
// gives a handle of that synchronisation object instead (see
// winbase_sharedobject.h).
BOOL DuplicateHandle(HANDLE   hSourceProcessHandle,
                     HANDLE   hSourceHandle,
                     HANDLE   hTargetProcessHandle,
                     LPHANDLE lpTargetHandle,
                     DWORD    dwDesiredAccess,
                     BOOL     bInheritHandle,
                     DWORD    dwOptions);

namespace winbase {

struct ProcessUtil {
    // The route of `DuplicateHandle` from another process, taken for any
    // process (our own included): `source` is a descriptor number in the
    // process of `process` (a handle with `PROCESS_DUP_HANDLE`), and the
    // result a handle of a synchronisation object's kind (see
    // winbase_sharedobject.h) or a descriptor of a file or shared memory.
    // `*isObject` tells which (a descriptor number may equal a handle's).
    // Errors as `DuplicateHandle`.
    static BOOL duplicateDescriptor(HANDLE  process,
                                    HANDLE  source,
                                    HANDLE *target,
                                    bool   *isObject);

    // The process id of `process` (an open process handle) or 0 with
    // `ERROR_INVALID_HANDLE`.
    static DWORD processId(HANDLE process);
};

}  // namespace winbase

#endif
