#ifndef INCLUDED_KUQSO_SOCKETUTIL
#define INCLUDED_KUQSO_SOCKETUTIL

// Handle-level operations on IPv4 stream sockets, shared by the socket
// classes, the event manager and everyone who needs a raw handle: start-up,
// the one classification of platform errors into `kuqso_SocketStatus`
// codes, open/close/bind/connect/listen/accept, addresses, scatter/gather
// I/O, integer options, and a connected pair of loopback sockets.
//
// Every failing call finds the platform error (errno) and classifies it;
// when the platform reports a failure without an error code the call counts
// as successful.  Functions with an `error` out store the raw errno there
// when they fail and `error` is not null.  Handles are made close-on-exec.
// Writes never raise SIGPIPE: a reset peer is reported as CONNECTION_DEAD.
//
// Thread safety: all functions are reentrant; one handle may be read by one
// thread and written by another at a time.
//
//   kuqso_SocketHandle::Handle pair[2];
//   if (0 == kuqso_SocketUtil::socketPair(pair)) {
//       ::send(pair[0], "x", 1, MSG_NOSIGNAL);   // arrives on pair[1]
//   }

#include <kuqso_iobuffer.h>
#include <kuqso_ipv4address.h>
#include <kuqso_sockethandle.h>

namespace kyrs { class TimeInterval; }

struct kuqso_SocketUtil {
    typedef kuqso_SocketHandle::Handle Handle;

    // Kinds of readiness for `waitForIo`.
    enum IoKind { READABLE = 0, WRITABLE = 1, READABLE_OR_WRITABLE = 2 };

    // Blocking modes.
    enum BlockingMode { BLOCKING = 0, NON_BLOCKING = 1 };

    // Starts the platform's socket library; nothing to start here: 0.
    static int startup();

    // Releases the platform's socket library; nothing to release: 0.
    static int cleanup();

    // Maps a platform error code (errno) to a `kuqso_SocketStatus` code: 0
    // for 0; INTERRUPTED for EINTR; WOULD_BLOCK for EWOULDBLOCK and
    // EINPROGRESS; CONNECTION_DEAD for a network or connection that is
    // down, reset, aborted, refused, unreachable, not connected, timed out
    // or closed for writing (EPIPE); NO_RESOURCES for EACCES, EMFILE,
    // ENFILE, ENOTSOCK, EMSGSIZE, EADDRINUSE, EADDRNOTAVAIL, EISCONN, ELOOP
    // and ESTALE; UNCLASSIFIED for every other code.
    static int classify(int errorCode);

    // Opens a blocking IPv4 stream socket into `*result`; 0 or classified.
    static int open(Handle *result, int *error = nullptr);

    // Closes `handle`; 0 or classified.
    static int close(Handle handle);

    static int bind(Handle handle, const kuqso_IPv4Address &address,
                    int *error = nullptr);

    // Connects `handle`; WOULD_BLOCK when a non-blocking connect is under
    // way.
    static int connect(Handle handle, const kuqso_IPv4Address &address,
                       int *error = nullptr);

    static int listen(Handle handle, int backlog, int *error = nullptr);

    // Accepts a connection on `listening` into `*result`.  The new handle
    // takes the blocking mode of the listening handle, as it does on every
    // platform that the system runs on.
    static int accept(Handle *result, Handle listening, int *error = nullptr);

    // As `accept`, also storing the peer's address.
    static int accept(Handle            *result,
                      kuqso_IPv4Address *peer,
                      Handle             listening,
                      int               *error = nullptr);

    static int localAddress(kuqso_IPv4Address *result, Handle handle,
                            int *error = nullptr);
    static int peerAddress(kuqso_IPv4Address *result, Handle handle,
                           int *error = nullptr);

    // Receives into `length` bytes at `buffer` (flags 0): the bytes read
    // (0 when the peer closed), or classified.
    static int read(Handle handle, char *buffer, int length,
                    int *error = nullptr);

    // Sends `length` bytes: the bytes written, or classified.
    static int write(Handle handle, const char *buffer, int length,
                     int *error = nullptr);

    // Scatter read into `count` buffers: the bytes read (0 when nothing
    // arrived), or classified.
    static int readv(Handle handle, const kuqso_IoBuffer *buffers, int count,
                     int *error = nullptr);

    // Gather writes: the bytes written (> 0); when the call fails or sends
    // nothing, the classified error (0 when the platform reports none).
    static int writev(Handle handle, const kuqso_IoBuffer *buffers,
                      int count, int *error = nullptr);
    static int writev(Handle handle, const kuqso_ConstIoBuffer *buffers,
                      int count, int *error = nullptr);

    // Sets BLOCKING or NON_BLOCKING; 0, or -1 on failure (not classified).
    static int setBlockingMode(Handle handle, int mode);

    // Shuts down receiving (0), sending (1) or both (2); 0 or classified.
    static int shutdown(Handle handle, int direction, int *error = nullptr);

    // Sets an integer option (4 bytes).  SO_SNDTIMEO and SO_RCVTIMEO take
    // milliseconds (0 or less: no timeout) and are converted to the
    // platform's time value.  Returns 0, or -1 as the platform call does.
    static int setOption(Handle handle, int level, int option, int value);

    // Reads an integer option into `*result` (the two timeouts in
    // milliseconds); 0 or -1.
    static int option(int *result, Handle handle, int level, int option);

    // Waits until `handle` is ready for `kind`, for ever or until the
    // absolute UTC `deadline` when one is given.  Returns 0 readable, 1
    // writable; for READABLE_OR_WRITABLE, 2 when both, 0 when only
    // readable, 1 when only writable.  TIMED_OUT when the deadline passes
    // (a passed deadline polls once), INTERRUPTED when a signal interrupts
    // the wait, UNCLASSIFIED for any other failure and for an unknown kind
    // (without waiting).
    static int waitForIo(Handle handle, int kind,
                         const kyrs::TimeInterval *deadline = nullptr);

    // Waits until a connect on `handle` completes or fails: 0, TIMED_OUT,
    // INTERRUPTED or UNCLASSIFIED.
    static int waitForConnect(Handle handle,
                              const kyrs::TimeInterval &deadline);

    // Makes a connected pair of loopback sockets: result[0] is the
    // connecting (client) handle, result[1] the accepted (server) one.
    // Returns 0; -1 when the accepted connection's peer is not our client
    // (both handles closed); or the status of the step that failed.  The
    // listening handle is closed on every path.
    static int socketPair(Handle result[2], int *error = nullptr);

    // The select-set membership that poll's `revents` stand for: the read
    // set (data, end of file, error), the write set, and the exception set
    // (a failed connect, urgent data).
    static bool isInReadSet(int revents);
    static bool isInWriteSet(int revents);
    static bool isInExceptionSet(int revents);

    // Converts the time left until the absolute UTC `deadline` into whole
    // seconds and microseconds for a wait: the microseconds are the
    // nanoseconds divided by 1000 rounded up; when either part is negative
    // the result is (0, 0), a poll.
    static void remainingTime(long long                *seconds,
                              long long                *microseconds,
                              const kyrs::TimeInterval &deadline);
};

#endif
