#ifndef INCLUDED_KUQSO_INETSTREAMSOCKETFACTORY
#define INCLUDED_KUQSO_INETSTREAMSOCKETFACTORY

// Makes and destroys `kuqso_InetStreamSocket` objects: new IPv4 stream
// handles (close-on-exec) or existing ones, wrapped in objects from the
// factory's allocator.  Sockets it made, and sockets accepted from them,
// must be given back to it before it is destroyed.
//
// Thread safety: as far as the allocator is thread-safe.
//
//   kuqso_InetStreamSocketFactory factory(allocator);
//   kuqso_StreamSocket *socket = factory.allocate();
//   factory.deallocate(socket);   // closes the handle

#include <kuqso_streamsocketfactory.h>

namespace kyrma { class Allocator; }

class kuqso_InetStreamSocketFactory : public kuqso_StreamSocketFactory {
  public:
    // Starts the platform's socket library (its result is ignored).
    explicit kuqso_InetStreamSocketFactory(
                                   kyrma::Allocator *basicAllocator = nullptr);

    kuqso_InetStreamSocketFactory(const kuqso_InetStreamSocketFactory &) =
                                                                      delete;
    kuqso_InetStreamSocketFactory &operator=(
                             const kuqso_InetStreamSocketFactory &) = delete;

    // Releases the platform's socket library once.
    ~kuqso_InetStreamSocketFactory() override;

    // A socket on a new handle, or null when the handle could not be
    // opened.  If making the object throws, the handle is closed first.
    kuqso_StreamSocket *allocate() override;

    // Closes the handle (a failure is ignored) and destroys the socket.
    void deallocate(kuqso_StreamSocket *socket) override;

    // A socket object wrapping `handle`, or null if the allocator gave
    // nothing.
    kuqso_StreamSocket *allocate(kuqso_SocketHandle::Handle handle) override;

    // Destroys the socket, closing its handle only when `closeHandle`.
    void deallocate(kuqso_StreamSocket *socket, bool closeHandle) override;

  private:
    kyrma::Allocator *d_allocator_p;
};

#endif
