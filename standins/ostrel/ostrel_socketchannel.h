#ifndef INCLUDED_OSTREL_SOCKETCHANNEL
#define INCLUDED_OSTREL_SOCKETCHANNEL

// A connection's stream over an accepted TCP socket, plain or wrapped in
// TLS (the server side of `ssl`, attached to the socket).  The socket is
// non-blocking; reads take what is there, writes wait for room.  One lock
// serialises the TLS calls (a TLS connection object takes one caller at a
// time); a write holds it while it waits for room.
//
// Thread safety: as `ostrel::Channel`.
//
//   ostrel::SocketChannel channel(fd, ssl);   // owns both
//   if (channel.open(stopFd)) { ... }

#include <ostrel_channel.h>

#include <mutex>

typedef struct ssl_st SSL;

namespace ostrel {

class SocketChannel : public Channel {
  public:
    // Takes `fd` and `ssl` (null: plain TCP).
    SocketChannel(int fd, SSL *ssl);
    ~SocketChannel() override;

    bool open(int stopFd) override;
    bool read(std::string *inbound, int stopFd) override;
    int  write(const std::string &bytes, int stopFd) override;
    void close() override;

    // Waits for `events` on `fd` or for `stopFd` to be readable: true when
    // `fd` is ready (or has failed, which the next call reports).
    static bool waitFor(int fd, short events, int stopFd);

  private:
    // Reads what is there: false when the stream ended.
    bool readAvailable(std::string *inbound);

    int        d_fd;
    SSL       *d_ssl;
    std::mutex d_lock;
    bool       d_closed = false;
};

}  // namespace ostrel

#endif
