#include <ostrel_socketbio.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected pair of stream sockets, closed at the end.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd)); }
    ~Pair()
    {
        for (int f : fd) {
            if (f >= 0) {
                ::close(f);
            }
        }
    }
    void closePeer()
    {
        ::close(fd[1]);
        fd[1] = -1;
    }
};

// The tests rely on SIGPIPE's default action (ending the process): a write
// that raised it would end the test binary instead of failing.
void expectDefaultSigpipe()
{
    struct sigaction current {};
    ASSERT_EQ(0, ::sigaction(SIGPIPE, nullptr, &current));
    ASSERT_EQ(SIG_DFL, current.sa_handler);
}

TEST(OstrelSocketBio, CarriesBytesBothWaysAndReportsWaitsAndEnd)
{
    Pair pair;
    ASSERT_EQ(0, ::fcntl(pair.fd[0], F_SETFL, O_NONBLOCK));
    BIO *bio = ostrel::SocketBio::create(pair.fd[0]);
    ASSERT_NE(nullptr, bio);

    char buffer[16];
    EXPECT_EQ(-1, BIO_read(bio, buffer, sizeof buffer)) << "nothing there yet";
    EXPECT_TRUE(BIO_should_retry(bio));
    EXPECT_TRUE(BIO_should_read(bio));

    ASSERT_EQ(5, BIO_write(bio, "hello", 5));
    ASSERT_EQ(5, ::read(pair.fd[1], buffer, sizeof buffer));
    EXPECT_EQ("hello", std::string(buffer, 5));
    ASSERT_EQ(3, ::write(pair.fd[1], "abc", 3));
    ASSERT_EQ(3, BIO_read(bio, buffer, sizeof buffer));
    EXPECT_EQ("abc", std::string(buffer, 3));
    EXPECT_EQ(1, BIO_flush(bio));

    pair.closePeer();
    EXPECT_EQ(0, BIO_read(bio, buffer, sizeof buffer)) << "the peer's end";
    EXPECT_FALSE(BIO_should_retry(bio));
    EXPECT_EQ(1, BIO_eof(bio));
    BIO_free(bio);
    EXPECT_NE(-1, ::fcntl(pair.fd[0], F_GETFD)) << "the socket stays open, owned by the caller";
}

TEST(OstrelSocketBio, WritingToAGonePeerFailsWithoutASignal)
{
    expectDefaultSigpipe();
    Pair pair;
    BIO *bio = ostrel::SocketBio::create(pair.fd[0]);
    ASSERT_NE(nullptr, bio);
    pair.closePeer();
    errno = 0;
    EXPECT_EQ(-1, BIO_write(bio, "x", 1));
    EXPECT_EQ(EPIPE, errno);
    EXPECT_FALSE(BIO_should_retry(bio)) << "a gone peer is no reason to wait";
    BIO_free(bio);
}

TEST(OstrelSocketBio, ATlsConnectionWritesThroughIt)
{
    // The client's first flight goes out through the attached transport:
    // to a gone peer it is a failed handshake, not the end of the process.
    expectDefaultSigpipe();
    Pair     pair;
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(nullptr, context);
    SSL *ssl = SSL_new(context);
    ASSERT_NE(nullptr, ssl);
    ASSERT_EQ(0, ostrel::SocketBio::attach(ssl, pair.fd[0]));
    EXPECT_EQ(SSL_get_rbio(ssl), SSL_get_wbio(ssl));
    pair.closePeer();
    const int rc = SSL_connect(ssl);
    EXPECT_GT(1, rc);
    EXPECT_EQ(SSL_ERROR_SYSCALL, SSL_get_error(ssl, rc));
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(context);
    EXPECT_EQ(-1, ostrel::SocketBio::attach(nullptr, pair.fd[0]));
}

}  // namespace
