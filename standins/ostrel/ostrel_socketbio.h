#ifndef INCLUDED_OSTREL_SOCKETBIO
#define INCLUDED_OSTREL_SOCKETBIO

// The transport under the stand-in host's TLS connections (and its test
// client's): OpenSSL's own socket transport writes with write(2), so a
// peer that has gone away raises SIGPIPE and ends the whole process.  This
// one reads with recv(2) and writes with send(2) and MSG_NOSIGNAL: a gone
// peer is an ordinary failed write (EPIPE), which the TLS layer reports.
//
// The socket stays owned by the caller (never closed here).  Non-blocking
// sockets report "try again" through the usual retry flags.
//
// Thread safety: as the TLS connection object it is attached to.
//
//   SSL *ssl = SSL_new(context);
//   ostrel::SocketBio::attach(ssl, fd);
//   SSL_accept(ssl);

typedef struct bio_st BIO;
typedef struct ssl_st SSL;

namespace ostrel {

struct SocketBio {
    // A new transport over `fd`, or null when OpenSSL cannot make one.
    // Free with BIO_free.
    static BIO *create(int fd);

    // Makes a new transport over `fd` the reading and writing side of
    // `ssl`.  Returns 0, or -1 (nothing attached) on failure.
    static int attach(SSL *ssl, int fd);
};

}  // namespace ostrel

#endif
