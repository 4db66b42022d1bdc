/*
 * Implements the stream socket by forwarding to `kuqso_SocketUtil` on the one stored handle,
 * mostly passing its status straight through. It adds three things of its own: accepted handles
 * are wrapped in new objects from this object's allocator, a read of zero bytes becomes
 * END_OF_FILE if there was room for data, and failures of the option and linger calls are reduced
 * to UNCLASSIFIED.
 */
#include <kuqso_inetstreamsocket.h>

#include <kuqso_socketstatus.h>
#include <kuqso_socketutil.h>

#include <kyrma_allocator.h>

#include <sys/socket.h>

#include <new>

kuqso_InetStreamSocket::kuqso_InetStreamSocket(Handle            handle,
                                               kyrma::Allocator *allocator)
: d_handle(handle)
, d_allocator_p(allocator)
{
}

kuqso_InetStreamSocket::~kuqso_InetStreamSocket()
{
}

kuqso_InetStreamSocket *kuqso_InetStreamSocket::wrap(
                                                Handle            handle,
                                                kyrma::Allocator *allocator)
{
    // The handle belongs to this call from the start, so `accept` needs no cleanup of its own when
    // allocation or construction throws.
    try {
        void *memory = allocator->allocate(sizeof(kuqso_InetStreamSocket));
        // Constructing in place at a null address would be undefined, so a null block is turned
        // into the exception that the handler below deals with.
        if (!memory) {
            throw std::bad_alloc();
        }
        return new (memory) kuqso_InetStreamSocket(handle, allocator);
    }
    catch (...) {
        kuqso_SocketUtil::close(handle);
        throw;
    }
}

// Both outputs are assigned only after wrapping has succeeded; on an error status or an exception
// the caller's variables keep their old values.
int kuqso_InetStreamSocket::accept(kuqso_StreamSocket **result,
                                   kuqso_IPv4Address   *peer)
{
    Handle            accepted;
    kuqso_IPv4Address address;
    const int rc = kuqso_SocketUtil::accept(&accepted, &address, d_handle);
    if (rc) {
        return rc;
    }
    *result = wrap(accepted, d_allocator_p);
    *peer   = address;
    return 0;
}

int kuqso_InetStreamSocket::accept(kuqso_StreamSocket **result)
{
    Handle    accepted;
    const int rc = kuqso_SocketUtil::accept(&accepted, d_handle);
    if (rc) {
        return rc;
    }
    *result = wrap(accepted, d_allocator_p);
    return 0;
}

int kuqso_InetStreamSocket::bind(const kuqso_IPv4Address &address)
{
    return kuqso_SocketUtil::bind(d_handle, address);
}

int kuqso_InetStreamSocket::connect(const kuqso_IPv4Address &address)
{
    return kuqso_SocketUtil::connect(d_handle, address);
}

int kuqso_InetStreamSocket::listen(int backlog)
{
    return kuqso_SocketUtil::listen(d_handle, backlog);
}

int kuqso_InetStreamSocket::read(char *buffer, int length)
{
    const int rc = kuqso_SocketUtil::read(d_handle, buffer, length);
    // No bytes although there was room: the peer closed.
    return 0 == rc && length > 0 ? kuqso_SocketStatus::END_OF_FILE : rc;
}

int kuqso_InetStreamSocket::readv(const kuqso_IoBuffer *buffers, int count)
{
    const int rc = kuqso_SocketUtil::readv(d_handle, buffers, count);
    if (0 != rc) {
        return rc;
    }
    // Zero bytes mean the end of the stream only if some buffer could have taken data. Lengths {0,
    // 4} give END_OF_FILE; {0, 0}, or a count of 0, give 0.
    for (int i = 0; i < count; ++i) {
        if (0 != buffers[i].d_length) {
            return kuqso_SocketStatus::END_OF_FILE;
        }
    }
    return 0;
}

int kuqso_InetStreamSocket::write(const char *buffer, int length)
{
    return kuqso_SocketUtil::write(d_handle, buffer, length);
}

int kuqso_InetStreamSocket::writev(const kuqso_IoBuffer *buffers, int count)
{
    return kuqso_SocketUtil::writev(d_handle, buffers, count);
}

int kuqso_InetStreamSocket::writev(const kuqso_ConstIoBuffer *buffers,
                                   int                        count)
{
    return kuqso_SocketUtil::writev(d_handle, buffers, count);
}

int kuqso_InetStreamSocket::setBlockingMode(int mode)
{
    return kuqso_SocketUtil::setBlockingMode(d_handle, mode);
}

int kuqso_InetStreamSocket::shutdown(int direction)
{
    return kuqso_SocketUtil::shutdown(d_handle, direction);
}

int kuqso_InetStreamSocket::waitForConnect(const kyrs::TimeInterval &deadline)
{
    return kuqso_SocketUtil::waitForConnect(d_handle, deadline);
}

int kuqso_InetStreamSocket::waitForAccept(const kyrs::TimeInterval &deadline)
{
    // A listening socket becomes readable when a connection is waiting to be accepted.
    return waitForIo(kuqso_SocketUtil::READABLE, deadline);
}

int kuqso_InetStreamSocket::waitForIo(int kind)
{
    return kuqso_SocketUtil::waitForIo(d_handle, kind);
}

int kuqso_InetStreamSocket::waitForIo(int                       kind,
                                      const kyrs::TimeInterval &deadline)
{
    return kuqso_SocketUtil::waitForIo(d_handle, kind, &deadline);
}

int kuqso_InetStreamSocket::setLinger(const ::linger &value)
{
    // Calls the platform directly because the value is a structure, while the utility's
    // `setOption` is given an int.
    return 0 == ::setsockopt(d_handle, SOL_SOCKET, SO_LINGER, &value,
                             sizeof value)
               ? 0
               : kuqso_SocketStatus::UNCLASSIFIED;
}

int kuqso_InetStreamSocket::setOption(int level, int option, int value)
{
    return 0 == kuqso_SocketUtil::setOption(d_handle, level, option, value)
               ? 0
               : kuqso_SocketStatus::UNCLASSIFIED;
}

// Fails on every call and leaves the result untouched, whatever mode was set before. A caller that
// needs the mode has to remember what it passed to `setBlockingMode`.
int kuqso_InetStreamSocket::blockingMode(int *) const
{
    return -1;
}

// Judges the connection only by whether the handle has a peer address. A listener or a socket that
// was never connected has none and counts as CONNECTION_DEAD; nothing is sent to find out whether
// the peer still answers.
int kuqso_InetStreamSocket::connectionStatus() const
{
    kuqso_IPv4Address peer;
    return 0 == kuqso_SocketUtil::peerAddress(&peer, d_handle)
               ? 0
               : kuqso_SocketStatus::CONNECTION_DEAD;
}

kuqso_StreamSocket::Handle kuqso_InetStreamSocket::handle() const
{
    return d_handle;
}

int kuqso_InetStreamSocket::localAddress(kuqso_IPv4Address *result) const
{
    return kuqso_SocketUtil::localAddress(result, d_handle);
}

int kuqso_InetStreamSocket::peerAddress(kuqso_IPv4Address *result) const
{
    return kuqso_SocketUtil::peerAddress(result, d_handle);
}

int kuqso_InetStreamSocket::linger(::linger *result) const
{
    // `getsockopt` reads this as the room available and overwrites it with the size it stored, so
    // it must be set before the call.
    socklen_t length = sizeof *result;
    return 0 == ::getsockopt(d_handle, SOL_SOCKET, SO_LINGER, result, &length)
               ? 0
               : kuqso_SocketStatus::UNCLASSIFIED;
}

int kuqso_InetStreamSocket::option(int *result, int level, int option) const
{
    return 0 == kuqso_SocketUtil::option(result, d_handle, level, option)
               ? 0
               : kuqso_SocketStatus::UNCLASSIFIED;
}
