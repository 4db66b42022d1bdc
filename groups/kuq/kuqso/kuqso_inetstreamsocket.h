#ifndef INCLUDED_KUQSO_INETSTREAMSOCKET
#define INCLUDED_KUQSO_INETSTREAMSOCKET

// The IPv4 stream socket: wraps one platform socket handle and carries the
// allocator that made it, which also makes the sockets accepted from it.
// Destroying the object leaves the handle open (that is how a handle is
// handed to another owner); `kuqso_InetStreamSocketFactory::deallocate`
// closes it.  Reads and writes never raise SIGPIPE.
//
// Thread safety: one reading and one writing thread at a time.
//
//   kuqso_InetStreamSocketFactory factory;
//   kuqso_StreamSocket *socket = factory.allocate();
//   socket->bind(kuqso_IPv4Address(htonl(INADDR_LOOPBACK), 0));

#include <kuqso_streamsocket.h>

namespace kyrma { class Allocator; }

class kuqso_InetStreamSocket : public kuqso_StreamSocket {
  public:
    // Wraps `handle`; `allocator` (not null) is the one this object came
    // from.
    kuqso_InetStreamSocket(Handle handle, kyrma::Allocator *allocator);

    // A new socket object for `handle` made with `allocator` (not null),
    // which it keeps.  If making it throws (an allocator that gives no
    // block counts as `std::bad_alloc`), the handle is closed before the
    // exception leaves.
    static kuqso_InetStreamSocket *wrap(Handle            handle,
                                        kyrma::Allocator *allocator);

    kuqso_InetStreamSocket(const kuqso_InetStreamSocket &) = delete;
    kuqso_InetStreamSocket &operator=(const kuqso_InetStreamSocket &) =
                                                                      delete;

    ~kuqso_InetStreamSocket() override;

    int accept(kuqso_StreamSocket **result,
               kuqso_IPv4Address   *peer) override;
    int accept(kuqso_StreamSocket **result) override;
    int bind(const kuqso_IPv4Address &address) override;
    int connect(const kuqso_IPv4Address &address) override;
    int listen(int backlog) override;
    int read(char *buffer, int length) override;
    int readv(const kuqso_IoBuffer *buffers, int count) override;
    int write(const char *buffer, int length) override;
    int writev(const kuqso_IoBuffer *buffers, int count) override;
    int writev(const kuqso_ConstIoBuffer *buffers, int count) override;
    int setBlockingMode(int mode) override;
    int shutdown(int direction) override;
    int waitForConnect(const kyrs::TimeInterval &deadline) override;
    int waitForAccept(const kyrs::TimeInterval &deadline) override;
    int waitForIo(int kind) override;
    int waitForIo(int kind, const kyrs::TimeInterval &deadline) override;
    int setLinger(const ::linger &value) override;
    int setOption(int level, int option, int value) override;
    int blockingMode(int *result) const override;
    int connectionStatus() const override;
    Handle handle() const override;
    int localAddress(kuqso_IPv4Address *result) const override;
    int peerAddress(kuqso_IPv4Address *result) const override;
    int linger(::linger *result) const override;
    int option(int *result, int level, int option) const override;

    // The allocator this object came from.
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    Handle            d_handle;
    kyrma::Allocator *d_allocator_p;
};

#endif
