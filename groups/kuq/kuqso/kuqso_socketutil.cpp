/*
 * Wraps the platform's IPv4 stream socket calls so that callers get status codes in place of
 * errno. When a call fails, `lastError` fetches errno and `classify` maps it, often by way of
 * `statusOf` or `countOf`. The option calls and `setBlockingMode` stand apart: they return a bare
 * -1 and leave errno to the caller. Waiting goes through `pollOne`, which takes an absolute
 * deadline and works out the time left with `remainingTime`. No state is kept between calls, and
 * open handles belong to the caller.
 */
#include <kuqso_socketutil.h>

#include <kuqso_socketstatus.h>

#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

typedef kuqso_SocketUtil::Handle Handle;

// The platform error of the call that just failed, stored into `error`
// when asked for.
int lastError(int *error)
{
    // Read before anything else runs, since a later call may overwrite errno. A zero code is not
    // stored, so `*error` then keeps what the caller had there.
    const int code = errno;
    if (error && code) {
        *error = code;
    }
    return code;
}

// The status of a call that returned `rc`: 0 on success, else the
// classified platform error (0 when the platform reports none).
int statusOf(int rc, int *error)
{
    if (0 == rc) {
        return 0;
    }
    return kuqso_SocketUtil::classify(lastError(error));
}

// The result of a byte-count call: the count, or the classified error; when
// the platform reports no error code, the call's own result.
int countOf(ssize_t rc, int *error)
{
    if (rc >= 0) {
        return static_cast<int>(rc > INT_MAX ? INT_MAX : rc);
    }
    const int code = lastError(error);
    return code ? kuqso_SocketUtil::classify(code) : static_cast<int>(rc);
}

// Stores in `*result` the address that `query` (getsockname or
// getpeername) reports for `handle`; returns as `statusOf` does.
int queryAddress(int (*query)(int, sockaddr *, socklen_t *),
                 kuqso_IPv4Address *result,
                 Handle             handle,
                 int               *error)
{
    sockaddr_in platform = {};
    socklen_t   length   = sizeof platform;
    const int   rc = query(handle, reinterpret_cast<sockaddr *>(&platform),
                           &length);
    if (0 == rc) {
        *result = kuqso_IPv4Address::fromSockaddr(platform);
    }
    return statusOf(rc, error);
}

// These two options take a timeval on the platform, not an int, so `setOption` and `option` must
// convert them from and to milliseconds.
bool isTimeoutOption(int level, int option)
{
    return SOL_SOCKET == level && (SO_SNDTIMEO == option ||
                                   SO_RCVTIMEO == option);
}

// The gather write shared by both descriptor types.
int sendVector(Handle handle, const void *buffers, int count, int *error)
{
    msghdr message = {};
    // Relies on both buffer types having the memory layout of iovec. The const is cast away only
    // because msghdr has no const form; sendmsg reads the buffers without changing them.
    message.msg_iov    = static_cast<iovec *>(const_cast<void *>(buffers));
    message.msg_iovlen = count < 0 ? 0 : static_cast<std::size_t>(count);
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE, which becomes
    // CONNECTION_DEAD, where SIGPIPE would by default end the process.
    const ssize_t rc = ::sendmsg(handle, &message, MSG_NOSIGNAL);
    if (rc > 0) {
        return static_cast<int>(rc > INT_MAX ? INT_MAX : rc);
    }
    return kuqso_SocketUtil::classify(rc < 0 ? lastError(error) : 0);
}

// Waits with poll for the events of `fd` and returns its `revents`, 0 on
// timeout, or a negative value on failure (INTERRUPTED for a signal,
// UNCLASSIFIED otherwise).  A null `deadline` waits for ever.
int pollOne(Handle handle, short events, const kyrs::TimeInterval *deadline)
{
    if (handle < 0) {   // poll would skip it; no handle, no wait
        return kuqso_SocketStatus::UNCLASSIFIED;
    }
    pollfd fd = {handle, events, 0};
    timespec  timeout;
    timespec *timeoutPtr = nullptr;
    if (deadline) {
        long long seconds, microseconds;
        kuqso_SocketUtil::remainingTime(&seconds, &microseconds, *deadline);
        // Carries a full second: the rounding up in `remainingTime` can give 1000000 microseconds,
        // which become one more second and 0 ns, as tv_nsec must stay below 1000000000.
        timeout.tv_sec  = static_cast<time_t>(seconds + microseconds /
                                                        1000000);
        timeout.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
        timeoutPtr      = &timeout;
    }
    const int rc = ::ppoll(&fd, 1, timeoutPtr, nullptr);
    // A signal ends the wait early and is not retried here. Since the deadline is absolute, the
    // caller can wait again with the same one without extending it.
    if (rc < 0) {
        return EINTR == errno ? kuqso_SocketStatus::INTERRUPTED
                              : kuqso_SocketStatus::UNCLASSIFIED;
    }
    if (0 == rc) {
        return 0;
    }
    if (fd.revents & POLLNVAL) {   // what select reports as a bad handle
        return kuqso_SocketStatus::UNCLASSIFIED;
    }
    return fd.revents;
}

}  // namespace

int kuqso_SocketUtil::startup()
{
    return 0;
}

int kuqso_SocketUtil::cleanup()
{
    return 0;
}

// Maps an errno value to a status, and 0 to 0. END_OF_FILE and TIMED_OUT do not come from here:
// ETIMEDOUT means a connection the platform gave up on and counts as dead, while a wait that runs
// out is reported by the wait functions.
int kuqso_SocketUtil::classify(int errorCode)
{
    switch (errorCode) {
      case 0:
        return 0;
      case EINTR:
        return kuqso_SocketStatus::INTERRUPTED;
      case EACCES:
      case EMFILE:
      case ENFILE:
      case ENOTSOCK:
      case EMSGSIZE:
      case EADDRINUSE:
      case EADDRNOTAVAIL:
      case EISCONN:
      case ELOOP:
      case ESTALE:
        return kuqso_SocketStatus::NO_RESOURCES;
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case EAGAIN:
      case EINPROGRESS:
        return kuqso_SocketStatus::WOULD_BLOCK;
      case ENETDOWN:
      case ENETUNREACH:
      case ENETRESET:
      case ECONNABORTED:
      case ECONNRESET:
      case ENOTCONN:
      case ETIMEDOUT:
      case ECONNREFUSED:
      case EHOSTDOWN:
      case EHOSTUNREACH:
      case EPIPE:
        return kuqso_SocketStatus::CONNECTION_DEAD;
      default:
        return kuqso_SocketStatus::UNCLASSIFIED;
    }
}

int kuqso_SocketUtil::open(Handle *result, int *error)
{
    // SOCK_CLOEXEC is set in the same call that creates the socket, so a fork and exec in another
    // thread cannot pass the descriptor on in between.
    const Handle handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        return classify(lastError(error));
    }
    *result = handle;
    return 0;
}

int kuqso_SocketUtil::close(Handle handle)
{
    return statusOf(::close(handle), nullptr);
}

int kuqso_SocketUtil::bind(Handle                   handle,
                           const kuqso_IPv4Address &address,
                           int                     *error)
{
    sockaddr_in platform;
    address.toSockaddr(&platform);
    return statusOf(::bind(handle, reinterpret_cast<sockaddr *>(&platform),
                           sizeof platform),
                    error);
}

int kuqso_SocketUtil::connect(Handle                   handle,
                              const kuqso_IPv4Address &address,
                              int                     *error)
{
    sockaddr_in platform;
    address.toSockaddr(&platform);
    return statusOf(::connect(handle,
                              reinterpret_cast<sockaddr *>(&platform),
                              sizeof platform),
                    error);
}

int kuqso_SocketUtil::listen(Handle handle, int backlog, int *error)
{
    return statusOf(::listen(handle, backlog), error);
}

int kuqso_SocketUtil::accept(Handle *result, Handle listening, int *error)
{
    return accept(result, nullptr, listening, error);
}

int kuqso_SocketUtil::accept(Handle            *result,
                             kuqso_IPv4Address *peer,
                             Handle             listening,
                             int               *error)
{
    // Accepted sockets do not inherit the listener's non-blocking mode
    // here, so pass it on explicitly.
    int flags = SOCK_CLOEXEC;
    const int listenerFlags = ::fcntl(listening, F_GETFL);
    if (listenerFlags >= 0 && (listenerFlags & O_NONBLOCK)) {
        flags |= SOCK_NONBLOCK;
    }
    sockaddr_in platform  = {};
    socklen_t   length    = sizeof platform;
    const Handle accepted = ::accept4(listening,
                                      reinterpret_cast<sockaddr *>(&platform),
                                      &length, flags);
    if (accepted < 0) {
        return classify(lastError(error));
    }
    *result = accepted;
    if (peer) {
        *peer = kuqso_IPv4Address::fromSockaddr(platform);
    }
    return 0;
}

int kuqso_SocketUtil::localAddress(kuqso_IPv4Address *result,
                                   Handle             handle,
                                   int               *error)
{
    return queryAddress(&::getsockname, result, handle, error);
}

int kuqso_SocketUtil::peerAddress(kuqso_IPv4Address *result,
                                  Handle             handle,
                                  int               *error)
{
    return queryAddress(&::getpeername, result, handle, error);
}

// Returns 0 when the peer has closed the stream, but also when `length` is zero or negative, so
// only with a positive length does 0 mean the end.
int kuqso_SocketUtil::read(Handle handle, char *buffer, int length,
                           int *error)
{
    const std::size_t size = length < 0 ? 0 : static_cast<std::size_t>(length);
    return countOf(::recv(handle, buffer, size, 0), error);
}

int kuqso_SocketUtil::write(Handle handle, const char *buffer, int length,
                            int *error)
{
    const std::size_t size = length < 0 ? 0 : static_cast<std::size_t>(length);
    return countOf(::send(handle, buffer, size, MSG_NOSIGNAL), error);
}

int kuqso_SocketUtil::readv(Handle                handle,
                            const kuqso_IoBuffer *buffers,
                            int                   count,
                            int                  *error)
{
    msghdr message = {};
    message.msg_iov    = reinterpret_cast<iovec *>(
                                      const_cast<kuqso_IoBuffer *>(buffers));
    message.msg_iovlen = count < 0 ? 0 : static_cast<std::size_t>(count);
    return countOf(::recvmsg(handle, &message, 0), error);
}

int kuqso_SocketUtil::writev(Handle                handle,
                             const kuqso_IoBuffer *buffers,
                             int                   count,
                             int                  *error)
{
    return sendVector(handle, buffers, count, error);
}

int kuqso_SocketUtil::writev(Handle                     handle,
                             const kuqso_ConstIoBuffer *buffers,
                             int                        count,
                             int                       *error)
{
    return sendVector(handle, buffers, count, error);
}

// Changes O_NONBLOCK alone: the flags are read first and written back with one bit altered,
// because F_SETFL replaces them as a set. Any mode other than NON_BLOCKING selects blocking.
int kuqso_SocketUtil::setBlockingMode(Handle handle, int mode)
{
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    const int wanted = NON_BLOCKING == mode ? flags | O_NONBLOCK
                                            : flags & ~O_NONBLOCK;
    return 0 == ::fcntl(handle, F_SETFL, wanted) ? 0 : -1;
}

int kuqso_SocketUtil::shutdown(Handle handle, int direction, int *error)
{
    // 0, 1 and 2 are SHUT_RD, SHUT_WR and SHUT_RDWR.
    return statusOf(::shutdown(handle, direction), error);
}

int kuqso_SocketUtil::setOption(Handle handle, int level, int option,
                                int value)
{
    if (isTimeoutOption(level, option)) {
        timeval time = {};
        // 1500 ms becomes 1 s and 500000 us. Zero and negative values leave the timeval at zero,
        // which the platform takes as no timeout at all.
        if (value > 0) {
            time.tv_sec  = value / 1000;
            time.tv_usec = (value % 1000) * 1000;
        }
        return ::setsockopt(handle, level, option, &time, sizeof time);
    }
    return ::setsockopt(handle, level, option, &value, sizeof value);
}

int kuqso_SocketUtil::option(int *result, Handle handle, int level,
                             int option)
{
    if (isTimeoutOption(level, option)) {
        timeval   time   = {};
        socklen_t length = sizeof time;
        if (0 != ::getsockopt(handle, level, option, &time, &length)) {
            return -1;
        }
        // Computed in long long, as the seconds times 1000 can exceed int; a result beyond INT_MAX
        // is capped. Fractions of a millisecond are dropped: 1 s and 2999 us give 1002.
        const long long ms = static_cast<long long>(time.tv_sec) * 1000 +
                             time.tv_usec / 1000;
        *result = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
        return 0;
    }
    int       value  = 0;
    socklen_t length = sizeof value;
    if (0 != ::getsockopt(handle, level, option, &value, &length)) {
        return -1;
    }
    *result = value;
    return 0;
}

// Hang-up and error count as readable because a read then returns at once, with the end of the
// stream or the error, instead of blocking.
bool kuqso_SocketUtil::isInReadSet(int revents)
{
    return revents & (POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR);
}

bool kuqso_SocketUtil::isInWriteSet(int revents)
{
    return revents & (POLLOUT | POLLWRNORM | POLLWRBAND);
}

bool kuqso_SocketUtil::isInExceptionSet(int revents)
{
    return revents & (POLLPRI | POLLERR);
}

// Gives the time left until `deadline` on the realtime clock, or 0 and 0 once it has passed, so
// callers do not see a negative span.
void kuqso_SocketUtil::remainingTime(long long                *seconds,
                                     long long                *microseconds,
                                     const kyrs::TimeInterval &deadline)
{
    const kyrs::TimeInterval left = deadline -
                                    kyrs::SystemTime::nowRealtimeClock();
    // Rounds up, so that a wait does not end just short of the deadline: 1 ns left gives 1 us, and
    // 1500 ns give 2. From 999999001 ns on, the result is 1000000, a full second.
    const long long usec = (static_cast<long long>(left.nanoseconds()) +
                            999) / 1000;
    if (left.seconds() < 0 || usec < 0) {
        *seconds      = 0;
        *microseconds = 0;
        return;
    }
    *seconds      = left.seconds();
    *microseconds = usec;
}

// An unknown `kind` fails before any wait. Failures from `pollOne` are passed on unchanged, and
// its 0, meaning no event, becomes TIMED_OUT.
int kuqso_SocketUtil::waitForIo(Handle                    handle,
                                int                       kind,
                                const kyrs::TimeInterval *deadline)
{
    short events;
    switch (kind) {
      case READABLE:             events = POLLIN; break;
      case WRITABLE:             events = POLLOUT; break;
      case READABLE_OR_WRITABLE: events = POLLIN | POLLOUT; break;
      default:                   return kuqso_SocketStatus::UNCLASSIFIED;
    }
    const int revents = pollOne(handle, events, deadline);
    if (revents < 0) {
        return revents;
    }
    if (0 == revents) {
        return kuqso_SocketStatus::TIMED_OUT;
    }
    const bool readable = isInReadSet(revents);
    const bool writable = isInWriteSet(revents);
    switch (kind) {
      // A single kind needs no look at the events: poll also wakes for errors and hang-ups that
      // were not asked for, and these count as ready, so that the caller's next call on the socket
      // meets the condition.
      case READABLE:
        return READABLE;
      case WRITABLE:
        return WRITABLE;
      default:
        // With both asked for, POLLIN and POLLOUT together give 2, POLLIN alone 0 and POLLOUT
        // alone 1. POLLERR alone gives 0, as `isInReadSet` includes it and `isInWriteSet` does
        // not.
        return readable && writable ? 2 : readable ? 0 : 1;
    }
}

// A result of 0 says that the connection attempt has ended, not that it succeeded: a refused
// connection also wakes poll, through POLLERR.
int kuqso_SocketUtil::waitForConnect(Handle                    handle,
                                     const kyrs::TimeInterval &deadline)
{
    const int revents = pollOne(handle, POLLOUT | POLLPRI, &deadline);
    if (revents < 0) {
        return revents;
    }
    return 0 == revents ? kuqso_SocketStatus::TIMED_OUT : 0;
}

// Builds a connected pair from a TCP connection over loopback: listen, connect, accept, then drop
// the listener. `result` is written only on full success, when the caller owns both handles; each
// failure path closes what was opened so far.
int kuqso_SocketUtil::socketPair(Handle result[2], int *error)
{
    Handle listener;
    int    rc = open(&listener, error);
    if (rc) {
        return rc;
    }
    // Port 0 lets the system pick a free port, which `localAddress` reads back after the bind; the
    // client needs it to connect.
    kuqso_IPv4Address loopback(htonl(INADDR_LOOPBACK), 0);
    kuqso_IPv4Address listening;
    if ((rc = bind(listener, loopback, error)) ||
        (rc = localAddress(&listening, listener, error)) ||
        (rc = listen(listener, 1, error))) {
        close(listener);
        return rc;
    }

    Handle client;
    if ((rc = open(&client, error))) {
        close(listener);
        return rc;
    }
    // Returns before `accept` has run, since the platform completes the connection into the
    // listener's backlog; that lets a single thread play both sides.
    if ((rc = connect(client, listening, error))) {
        close(client);
        close(listener);
        return rc;
    }

    Handle server;
    rc = accept(&server, listener, error);
    close(listener);
    if (rc) {
        close(client);
        return rc;
    }

    // Anyone on this host may connect to the listener in the meantime:
    // keep the connection only if it came from our own client.
    kuqso_IPv4Address clientAddress, serverPeer;
    if (0 == localAddress(&clientAddress, client, error) &&
        0 == peerAddress(&serverPeer, server, error) &&
        clientAddress == serverPeer) {
        result[0] = client;
        result[1] = server;
        return 0;
    }
    // Reached when either address query fails or the accepted peer is not our client. The result
    // is a plain -1, not a classified code.
    close(client);
    close(server);
    return -1;
}
