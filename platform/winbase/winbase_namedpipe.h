#ifndef INCLUDED_WINBASE_NAMEDPIPE
#define INCLUDED_WINBASE_NAMEDPIPE

// The server end of a message-mode named pipe with overlapped I/O, over a
// SOCK_SEQPACKET Unix socket.
//
// A name that is an absolute path is the socket's path; any other lives in
// $XDG_RUNTIME_DIR, else in a 0700 folder /tmp/winbase-pipes-<uid> (each
// "/" of such a name becomes "_").  The socket file is made 0600: security
// descriptors have no form here and are not read.  Only one instance per
// name: a live listener makes creation fail with `ERROR_ACCESS_DENIED` (as
// `FILE_FLAG_FIRST_PIPE_INSTANCE` does); a stale socket file (nobody
// listening) is removed first.  Closing the handle removes the file.
//
// Overlapped operations follow the system's rules: starting one resets the
// event of the OVERLAPPED, which is set when the operation completes, at
// once or later (`ERROR_IO_PENDING`; a helper thread of the pipe finishes
// it); `GetOverlappedResult` reads the outcome.  A message longer than the
// read buffer gives `ERROR_MORE_DATA` (the rest is dropped); a peer that
// closed gives `ERROR_BROKEN_PIPE`.  `DisconnectNamedPipe` cancels what is
// pending (its outcome becomes `ERROR_OPERATION_ABORTED`) and closes the
// connection; the pipe then accepts the next client.  The client's pid is
// the socket's SO_PEERCRED pid.
//
// Descriptors attached with `NamedPipeUtil::attachDescriptors` travel as
// SCM_RIGHTS with the next `WriteFile`, in their order; that is how handles
// reach a client here.
//
// Thread safety: one operation at a time per pipe (the server's own order);
// completions arrive from the pipe's helper thread.
//
//   OVERLAPPED ov = {}; ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
//   HANDLE pipe = CreateNamedPipeA("monitor", PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
//                                  FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_MESSAGE |
//                                  PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 64, 64, 0, nullptr);
//   if (!ConnectNamedPipe(pipe, &ov) && GetLastError() == ERROR_IO_PENDING) { ... }

#include <winbase_fullpath.h>  // ERROR_INVALID_NAME
#include <winbase_types.h>

#include <string>

inline constexpr DWORD PIPE_ACCESS_DUPLEX            = 0x00000003;
inline constexpr DWORD FILE_FLAG_OVERLAPPED          = 0x40000000;
inline constexpr DWORD FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;
inline constexpr DWORD PIPE_TYPE_MESSAGE             = 0x00000004;
inline constexpr DWORD PIPE_READMODE_MESSAGE         = 0x00000002;
inline constexpr DWORD PIPE_WAIT                     = 0x00000000;

inline constexpr DWORD ERROR_BROKEN_PIPE         = 109;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED  = 233;
inline constexpr DWORD ERROR_MORE_DATA           = 234;
inline constexpr DWORD ERROR_PIPE_CONNECTED      = 535;
inline constexpr DWORD ERROR_OPERATION_ABORTED   = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE       = 996;

// `Internal` while an operation is pending.
inline constexpr ULONG_PTR STATUS_PENDING = 0x00000103;

struct OVERLAPPED {
    ULONG_PTR Internal;      // the outcome: 0, a system error, or STATUS_PENDING
    ULONG_PTR InternalHigh;  // bytes transferred
    DWORD     Offset;
    DWORD     OffsetHigh;
    HANDLE    hEvent;
};
typedef OVERLAPPED *LPOVERLAPPED;

// INVALID_HANDLE_VALUE on failure: `ERROR_INVALID_PARAMETER` for flags
// other than the ones above (overlapped required) or more than one
// instance, `ERROR_INVALID_NAME` for an empty name,
// `ERROR_FILENAME_EXCED_RANGE` for a socket path over 107 bytes,
// `ERROR_ACCESS_DENIED` for a name in use, else the system's error.
HANDLE CreateNamedPipeA(LPCSTR                lpName,
                        DWORD                 dwOpenMode,
                        DWORD                 dwPipeMode,
                        DWORD                 nMaxInstances,
                        DWORD                 nOutBufferSize,
                        DWORD                 nInBufferSize,
                        DWORD                 nDefaultTimeOut,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes);

// FALSE with `ERROR_IO_PENDING` (completes later), `ERROR_PIPE_CONNECTED`
// (a client was already waiting: connected now, the event set), or an
// error.  Never TRUE: an overlapped connect does not complete at once.
BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped);

// Cancels a pending operation and closes the connection; TRUE also when
// no client is connected.
BOOL DisconnectNamedPipe(HANDLE hNamedPipe);

// One message into `lpBuffer`; TRUE when it completed at once (the count
// in `*lpNumberOfBytesRead` when given), else FALSE with
// `ERROR_IO_PENDING`, `ERROR_MORE_DATA`, `ERROR_BROKEN_PIPE`,
// `ERROR_PIPE_NOT_CONNECTED` or the system's error.
BOOL ReadFile(HANDLE       hFile,
              LPVOID       lpBuffer,
              DWORD        nNumberOfBytesToRead,
              LPDWORD      lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);

// One message, with the attached descriptors; as `ReadFile`.
BOOL WriteFile(HANDLE       hFile,
               LPCVOID      lpBuffer,
               DWORD        nNumberOfBytesToWrite,
               LPDWORD      lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);

// The outcome of the pipe's last operation: FALSE with
// `ERROR_IO_INCOMPLETE` while pending (`bWait` TRUE waits on the event).
BOOL GetOverlappedResult(HANDLE       hFile,
                         LPOVERLAPPED lpOverlapped,
                         LPDWORD      lpNumberOfBytesTransferred,
                         BOOL         bWait);

// The connected client's pid; FALSE with `ERROR_PIPE_NOT_CONNECTED`.
BOOL GetNamedPipeClientProcessId(HANDLE Pipe, ULONG *ClientProcessId);

namespace winbase {

struct NamedPipeUtil {
    // The socket path of pipe `name`, creating the private folder when
    // needed; 0 on success, else the error as above.
    static DWORD socketPath(std::string *path, const char *name);

    // Descriptors of this process that the next `WriteFile` on `pipe`
    // sends (duplicated now; the caller keeps its own).  FALSE with
    // `ERROR_INVALID_HANDLE`, `ERROR_PIPE_NOT_CONNECTED`, or
    // `ERROR_INVALID_PARAMETER` for more than 8 or a bad descriptor.
    static BOOL attachDescriptors(HANDLE pipe, const int *fds, int count);
};

}  // namespace winbase

#endif
