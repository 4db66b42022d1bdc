#ifndef INCLUDED_KUQSO_STREAMSOCKET
#define INCLUDED_KUQSO_STREAMSOCKET

// The protocol of a stream socket over IPv4: connecting, listening and
// accepting, byte and scatter/gather I/O, waits with and without deadline,
// options and addresses.  Every operation returns a `kuqso_SocketStatus`
// code (or a byte count) and blocks or not according to the socket's
// blocking mode; nothing throws except through an allocator.
// `kuqso_InetStreamSocket` is the implementation; sockets are made and
// destroyed by a `kuqso_StreamSocketFactory`.
//
// Thread safety: one reading and one writing thread at a time.
//
//   kuqso_StreamSocket *socket = factory.allocate();
//   if (0 == socket->connect(address)) { socket->write("hi", 2); }
//   factory.deallocate(socket);

#include <kuqso_iobuffer.h>
#include <kuqso_ipv4address.h>
#include <kuqso_sockethandle.h>

struct linger;
namespace kyrs { class TimeInterval; }

class kuqso_StreamSocket {
  public:
    typedef kuqso_SocketHandle::Handle Handle;

    // Does not close the handle: the factory does.
    virtual ~kuqso_StreamSocket();

    // Accepts a connection: 0, a new socket in `*result` (made with this
    // socket's allocator) and the peer's address in `*peer`; on failure the
    // classified error and nothing stored.
    virtual int accept(kuqso_StreamSocket **result,
                       kuqso_IPv4Address   *peer) = 0;

    // Accepts a connection into `*result`; 0 or the classified error.
    virtual int accept(kuqso_StreamSocket **result) = 0;

    virtual int bind(const kuqso_IPv4Address &address) = 0;

    // 0, WOULD_BLOCK while a non-blocking connect is under way, or the
    // classified error.
    virtual int connect(const kuqso_IPv4Address &address) = 0;

    virtual int listen(int backlog) = 0;

    // Reads up to `length` bytes: the count (> 0); 0 when `length` <= 0;
    // END_OF_FILE when the peer closed; else the classified error.
    virtual int read(char *buffer, int length) = 0;

    // Reads into `count` buffers: the count; END_OF_FILE when nothing
    // arrived and some buffer has room; 0 when nothing arrived and every
    // buffer is empty; else the classified error.
    virtual int readv(const kuqso_IoBuffer *buffers, int count) = 0;

    // Writes up to `length` bytes: the count, or the classified error.
    virtual int write(const char *buffer, int length) = 0;

    // Writes `count` buffers: the count (> 0); when the call fails or
    // sends nothing, the classified error (0 if the platform reports none).
    virtual int writev(const kuqso_IoBuffer *buffers, int count) = 0;
    virtual int writev(const kuqso_ConstIoBuffer *buffers, int count) = 0;

    // 0 blocking, 1 non-blocking; returns 0, or -1 on failure.
    virtual int setBlockingMode(int mode) = 0;

    // 0 receive, 1 send, 2 both; 0 or the classified error.
    virtual int shutdown(int direction) = 0;

    // Waits for a connect to complete or fail by the absolute UTC
    // `deadline`: 0, TIMED_OUT, INTERRUPTED or UNCLASSIFIED.
    virtual int waitForConnect(const kyrs::TimeInterval &deadline) = 0;

    // Waits for a connection to accept: as `waitForIo(0, deadline)`.
    virtual int waitForAccept(const kyrs::TimeInterval &deadline) = 0;

    // Waits for readiness of `kind` (0 readable, 1 writable, 2 either):
    // 0 readable, 1 writable; for kind 2, 2 when both, 0 when only
    // readable, 1 when only writable.  INTERRUPTED on a signal,
    // UNCLASSIFIED on any other failure and for any other kind.
    virtual int waitForIo(int kind) = 0;

    // As above, and TIMED_OUT when the absolute UTC `deadline` passes.
    virtual int waitForIo(int kind, const kyrs::TimeInterval &deadline) = 0;

    // Sets the platform's linger value; 0 or UNCLASSIFIED.
    virtual int setLinger(const ::linger &value) = 0;

    // Sets an integer option (the two timeouts in milliseconds); 0 or
    // UNCLASSIFIED.
    virtual int setOption(int level, int option, int value) = 0;

    // Always -1: a socket's blocking mode is not reported.
    virtual int blockingMode(int *result) const = 0;

    // 0 when the socket has a peer, CONNECTION_DEAD otherwise.
    virtual int connectionStatus() const = 0;

    virtual Handle handle() const = 0;

    // 0 or the classified error.
    virtual int localAddress(kuqso_IPv4Address *result) const = 0;
    virtual int peerAddress(kuqso_IPv4Address *result) const = 0;

    // Reads the platform's linger value; 0 or UNCLASSIFIED.
    virtual int linger(::linger *result) const = 0;

    // Reads an integer option; 0 or UNCLASSIFIED.
    virtual int option(int *result, int level, int option) const = 0;
};

#endif
