#ifndef INCLUDED_KUQSO_STREAMSOCKETFACTORY
#define INCLUDED_KUQSO_STREAMSOCKETFACTORY

// The protocol of a factory of stream sockets: it makes new sockets or
// wraps existing handles, and destroys them (closing the handle unless told
// not to).  A socket lives from `allocate` to `deallocate` of the factory
// that made it (or of the factory of the socket that accepted it).
//
// Thread safety: as the implementation's allocator allows.
//
//   kuqso_StreamSocket *socket = factory->allocate();
//   if (!socket) { /* no handle */ }
//   factory->deallocate(socket);

#include <kuqso_sockethandle.h>

class kuqso_StreamSocket;

class kuqso_StreamSocketFactory {
  public:
    virtual ~kuqso_StreamSocketFactory();

    // A new socket on a new handle, or null when no handle could be made.
    virtual kuqso_StreamSocket *allocate() = 0;

    // Closes the socket's handle and destroys the socket.
    virtual void deallocate(kuqso_StreamSocket *socket) = 0;

    // A new socket object wrapping `handle`, or null.
    virtual kuqso_StreamSocket *allocate(
                                    kuqso_SocketHandle::Handle handle) = 0;

    // Destroys the socket, closing its handle only when `closeHandle`.
    virtual void deallocate(kuqso_StreamSocket *socket, bool closeHandle) = 0;
};

#endif
