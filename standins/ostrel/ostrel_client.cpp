#include <ostrel_client.h>

#include <ostrel_socketbio.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {
namespace {

bool loadCa(SSL_CTX *context, const std::string &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    int  n   = 0;
    while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        n += X509_STORE_add_cert(SSL_CTX_get_cert_store(context), certificate) == 1;
        X509_free(certificate);
    }
    ERR_clear_error();
    BIO_free(bio);
    return n > 0;
}

}  // close unnamed namespace

Client::Client(int port, bool secure, const std::string &caCertificates)
{
    d_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family      = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port        = htons(std::uint16_t(port));
    if (d_fd < 0 || ::connect(d_fd, reinterpret_cast<sockaddr *>(&address), sizeof address)) {
        return;
    }
    const int one = 1;
    ::setsockopt(d_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!secure) {
        d_connected = true;
        return;
    }
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    d_context        = context;
    if (!context || !loadCa(context, caCertificates)) {
        return;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL *ssl = SSL_new(context);
    d_ssl    = ssl;
    if (!ssl || SocketBio::attach(ssl, d_fd) != 0 || SSL_connect(ssl) != 1) {
        ERR_clear_error();
        return;
    }
    d_connected = true;
}

Client::~Client()
{
    if (d_ssl) {
        SSL_free(static_cast<SSL *>(d_ssl));
    }
    if (d_context) {
        SSL_CTX_free(static_cast<SSL_CTX *>(d_context));
    }
    if (d_fd >= 0) {
        ::close(d_fd);
    }
}

int Client::send(const Message &message)
{
    return sendBytes(WireCodec::encode(message));
}

int Client::sendBytes(const std::string &bytes)
{
    if (!d_connected) {
        return -1;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        int n = 0;
        if (d_ssl) {
            n = SSL_write(static_cast<SSL *>(d_ssl), bytes.data() + done,
                          int(bytes.size() - done));
        }
        else {
            n = int(::send(d_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
        }
        if (n <= 0) {
            if (n < 0 && !d_ssl && errno == EINTR) {
                continue;
            }
            return -1;
        }
        done += std::size_t(n);
    }
    return 0;
}

int Client::fill(std::chrono::steady_clock::time_point deadline)
{
    char buffer[65536];
    // A record the TLS layer holds already is read without waiting.
    if (!d_ssl || SSL_pending(static_cast<SSL *>(d_ssl)) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return -2;
        }
        pollfd fd{d_fd, POLLIN, 0};
        const int rc = ::poll(&fd, 1, int(left.count()));
        if (rc == 0) {
            return -2;
        }
        if (rc < 0) {
            return errno == EINTR ? 0 : -1;
        }
    }
    const int n = d_ssl ? SSL_read(static_cast<SSL *>(d_ssl), buffer, sizeof buffer)
                        : int(::recv(d_fd, buffer, sizeof buffer, 0));
    if (n <= 0) {
        if (d_ssl && SSL_get_error(static_cast<SSL *>(d_ssl), n) == SSL_ERROR_WANT_READ) {
            return 0;  // a record not yet whole
        }
        ERR_clear_error();
        return -1;
    }
    d_inbound.append(buffer, std::size_t(n));
    return 0;
}

int Client::readFrame(std::string *frame, std::chrono::milliseconds timeout)
{
    if (!d_connected) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (d_inbound.size() >= 4) {
            const unsigned char *p = reinterpret_cast<const unsigned char *>(d_inbound.data());
            const std::size_t    length =
                std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | p[3];
            if (d_inbound.size() >= length && length >= 4) {
                frame->assign(d_inbound, 0, length);
                d_inbound.erase(0, length);
                return 0;
            }
        }
        const int rc = fill(deadline);
        if (rc != 0) {
            return rc;
        }
    }
}

int Client::read(Message *message, std::chrono::milliseconds timeout)
{
    std::string frame;
    const int   rc = readFrame(&frame, timeout);
    return rc != 0 ? rc : WireCodec::decode(message, frame);
}

}  // namespace ostrel
