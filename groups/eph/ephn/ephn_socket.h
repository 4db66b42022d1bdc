#ifndef INCLUDED_EPHN_SOCKET
#define INCLUDED_EPHN_SOCKET

// The asynchronous byte-stream protocol of the host link: a socket reads
// and writes bytes and reports each completion through a callback with
// (status, numBytes): status 0 with the bytes transferred, -1 for a failure
// of the link or of the operation, -2 when the socket is closed (numBytes 0
// for both failures).
//
// Requires: a caller keeps at most one read and one write outstanding at a
// time, and keeps the buffers valid until their callbacks have run.
// Guarantees: every completion runs on the thread of `eventDispatcher()`.
//
//   socket->read(buffer, sizeof buffer, [](int status, int numBytes) {
//       if (status == 0) { consume(numBytes); }
//   });

#include <functional>

namespace mefp {
class EventDispatcher;
}

namespace ephn {

class Socket {
  public:
    // The completion callback: (status, numBytes).
    typedef std::function<void(int, int)> Callback;

    Socket() = default;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    virtual ~Socket();

    // Starts reading up to `size` bytes into `buffer` and returns; the
    // callback reports status 0 and the count delivered (at least 1), or a
    // failure.
    virtual void read(void *buffer, int size, const Callback &callback) = 0;

    // Starts writing `size` bytes of `buffer` and returns; the callback
    // reports status 0 and the count accepted (possibly less than `size`),
    // or a failure.
    virtual void write(const void     *buffer,
                       int             size,
                       const Callback &callback) = 0;

    // The dispatcher on whose thread this socket runs its completions; a
    // function dispatched there runs after the completions already queued
    // and never at the same time as one of them.
    virtual mefp::EventDispatcher *eventDispatcher() = 0;
};

}  // namespace ephn

#endif
