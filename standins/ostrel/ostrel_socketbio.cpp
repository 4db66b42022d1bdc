#include <ostrel_socketbio.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/socket.h>

namespace ostrel {
namespace {

int descriptor(BIO *bio)
{
    return int(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

// Marks the call for retry when the socket only had to wait.
void noteRetry(BIO *bio, ssize_t rc, bool reading)
{
    BIO_clear_retry_flags(bio);
    if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (reading) {
            BIO_set_retry_read(bio);
        }
        else {
            BIO_set_retry_write(bio);
        }
    }
}

int quietWrite(BIO *bio, const char *data, int length)
{
    if (length <= 0) {
        return 0;
    }
    const ssize_t rc = ::send(descriptor(bio), data, std::size_t(length), MSG_NOSIGNAL);
    noteRetry(bio, rc, false);
    return int(rc);
}

int quietRead(BIO *bio, char *data, int length)
{
    if (length <= 0) {
        return 0;
    }
    const ssize_t rc = ::recv(descriptor(bio), data, std::size_t(length), 0);
    noteRetry(bio, rc, true);
    if (rc == 0) {
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    }
    return int(rc);
}

int quietPuts(BIO *bio, const char *text)
{
    return quietWrite(bio, text, int(std::strlen(text)));
}

long control(BIO *bio, int command, long, void *)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;  // nothing is buffered here
    case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    default:
        return 0;
    }
}

int created(BIO *bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD *method()
{
    static BIO_METHOD *const s_method = [] {
        BIO_METHOD *m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket, no SIGPIPE");
        if (m) {
            BIO_meth_set_write(m, &quietWrite);
            BIO_meth_set_read(m, &quietRead);
            BIO_meth_set_puts(m, &quietPuts);
            BIO_meth_set_ctrl(m, &control);
            BIO_meth_set_create(m, &created);
        }
        return m;
    }();
    return s_method;
}

}  // close unnamed namespace

BIO *SocketBio::create(int fd)
{
    BIO_METHOD *m   = method();
    BIO        *bio = m ? BIO_new(m) : nullptr;
    if (bio) {
        BIO_set_data(bio, reinterpret_cast<void *>(std::intptr_t(fd)));
    }
    return bio;
}

int SocketBio::attach(SSL *ssl, int fd)
{
    BIO *bio = ssl ? create(fd) : nullptr;
    if (!bio) {
        return -1;
    }
    // One transport for both directions: given as both, the one BIO
    // hands the connection one reference, which it frees with itself.
    SSL_set_bio(ssl, bio, bio);
    return 0;
}

}  // namespace ostrel
