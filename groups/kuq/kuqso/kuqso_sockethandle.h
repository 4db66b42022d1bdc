#ifndef INCLUDED_KUQSO_SOCKETHANDLE
#define INCLUDED_KUQSO_SOCKETHANDLE

// The platform's socket handle: a file descriptor here, -1 when there is
// none.
//
//   kuqso_SocketHandle::Handle handle;
//   if (0 == kuqso_SocketUtil::open(&handle)) { /* use it */ }

struct kuqso_SocketHandle {
    typedef int Handle;

    enum { INVALID_SOCKET_HANDLE = -1 };
};

#endif
