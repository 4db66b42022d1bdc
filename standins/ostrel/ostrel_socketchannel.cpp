#include <ostrel_socketchannel.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {

SocketChannel::SocketChannel(int fd, SSL *ssl)
: d_fd(fd)
, d_ssl(ssl)
{
}

SocketChannel::~SocketChannel()
{
    if (d_ssl) {
        SSL_free(d_ssl);
    }
    if (d_fd >= 0) {
        ::close(d_fd);
    }
}

bool SocketChannel::waitFor(int fd, short events, int stopFd)
{
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    while (true) {
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0 || (fds[1].revents & POLLIN)) {
            return false;
        }
        return true;
    }
}

bool SocketChannel::open(int stopFd)
{
    if (!d_ssl) {
        return true;
    }
    while (true) {
        std::unique_lock<std::mutex> guard(d_lock);
        if (d_closed) {
            return false;
        }
        const int rc = SSL_accept(d_ssl);
        if (rc == 1) {
            return true;
        }
        const int error = SSL_get_error(d_ssl, rc);
        guard.unlock();
        if (error == SSL_ERROR_WANT_READ) {
            if (!waitFor(d_fd, POLLIN, stopFd)) {
                return false;
            }
        }
        else if (error == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(d_fd, POLLOUT, stopFd)) {
                return false;
            }
        }
        else {
            ERR_clear_error();
            return false;
        }
    }
}

bool SocketChannel::readAvailable(std::string *inbound)
{
    std::lock_guard<std::mutex> guard(d_lock);
    if (d_closed) {
        return false;
    }
    char buffer[16384];
    while (true) {
        if (d_ssl) {
            const int n = SSL_read(d_ssl, buffer, sizeof buffer);
            if (n > 0) {
                inbound->append(buffer, std::size_t(n));
                continue;
            }
            const int error = SSL_get_error(d_ssl, n);
            if (error == SSL_ERROR_WANT_READ) {
                return true;
            }
            ERR_clear_error();
            return false;
        }
        const ssize_t n = ::recv(d_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            inbound->append(buffer, std::size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return true;
        }
        return false;
    }
}

bool SocketChannel::read(std::string *inbound, int stopFd)
{
    const std::size_t before = inbound->size();
    while (readAvailable(inbound)) {
        if (inbound->size() != before) {
            return true;
        }
        if (!waitFor(d_fd, POLLIN, stopFd)) {
            return false;
        }
    }
    return false;
}

int SocketChannel::write(const std::string &bytes, int stopFd)
{
    std::lock_guard<std::mutex> guard(d_lock);
    if (d_closed || bytes.empty()) {
        return d_closed ? -1 : 0;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        short wait = POLLOUT;
        if (d_ssl) {
            const int n = SSL_write(d_ssl, bytes.data() + done, int(bytes.size() - done));
            if (n > 0) {
                done += std::size_t(n);
                continue;
            }
            const int error = SSL_get_error(d_ssl, n);
            if (error == SSL_ERROR_WANT_READ) {
                wait = POLLIN;
            }
            else if (error != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                return -1;
            }
        }
        else {
            const ssize_t n =
                ::send(d_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += std::size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return -1;
            }
        }
        if (!waitFor(d_fd, wait, stopFd)) {
            return -1;
        }
    }
    return 0;
}

void SocketChannel::close()
{
    std::lock_guard<std::mutex> guard(d_lock);
    if (!d_closed) {
        d_closed = true;
        ::shutdown(d_fd, SHUT_RDWR);
    }
}

}  // namespace ostrel
