/*
 * Builds loopback TCP sockets directly from system calls and hands out raw descriptors. The port
 * that `listen` reports is the one `connect` dials, and `connectedPair` runs both on the calling
 * thread, accepts, then drops the listener.
 */
#include <benchsupport_loopback.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace benchsupport {

int Loopback::listen(int *port, int backlog)
{
    const int   listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family      = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length        = sizeof address;
    // The checks stop at the first failure, so no later call sees a negative descriptor.
    // `sin_port` is still zero at `bind`, which lets the system pick a port; `getsockname` then
    // overwrites `address` with the one picked.
    if (listener < 0
        || 0 != ::bind(listener, reinterpret_cast<sockaddr *>(&address),
                       length)
        || 0 != ::listen(listener, backlog)
        || 0 != ::getsockname(listener,
                              reinterpret_cast<sockaddr *>(&address),
                              &length)) {
        if (listener >= 0) {
            ::close(listener);
        }
        return -1;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

int Loopback::connect(int port)
{
    const int   fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family      = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port        = htons(std::uint16_t(port));
    if (fd < 0) {
        return -1;
    }
    if (0 != ::connect(fd, reinterpret_cast<sockaddr *>(&address),
                       sizeof address)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Loopback::connectedPair(int fds[2])
{
    int       port     = 0;
    const int listener = listen(&port, 1);
    fds[0]             = connect(port);
    // One thread can do both ends: the kernel completes the handshake against the listen backlog,
    // so the blocking `connect` returns before `accept` is called.
    fds[1]             = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    setNoDelay(fds[0]);
    setNoDelay(fds[1]);
}

void Loopback::setNoDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace benchsupport
