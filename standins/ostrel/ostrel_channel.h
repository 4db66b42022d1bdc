#ifndef INCLUDED_OSTREL_CHANNEL
#define INCLUDED_OSTREL_CHANNEL

// The byte stream under one of the stand-in host's connections: a TCP
// socket with or without TLS (`ostrel::SocketChannel`), or the rings of a
// shared-memory link (`ostrel::ShmChannel`).  The host cuts frames and
// serves requests the same way over every kind.
//
// Every wait also watches `stopFd`, the host's stop signal: once it is
// readable (it stays so), waits give up.
//
// Thread safety: `open` and `read` from the connection's thread only;
// `write` and `close` from any thread.
//
//   std::string inbound;
//   while (channel.read(&inbound, stopFd)) { cutFrames(&inbound); }

#include <string>

namespace ostrel {

class Channel {
  public:
    virtual ~Channel();

    // Sets the stream up (a TLS handshake, a slave announcing itself):
    // true when it is, false when it failed or the host stops.
    virtual bool open(int stopFd) = 0;

    // Waits for bytes and appends them to `*inbound`: false once the
    // stream ended (closed here, failed, peer gone) or the host stops.
    virtual bool read(std::string *inbound, int stopFd) = 0;

    // Writes all of `bytes`: 0, or -1 (ended, failed, the host stops).
    virtual int write(const std::string &bytes, int stopFd) = 0;

    // Ends the stream abruptly: the peer sees its end; pending and later
    // operations fail.
    virtual void close() = 0;
};

}  // namespace ostrel

#endif
