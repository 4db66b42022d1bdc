#ifndef INCLUDED_EPHN_SOCKETUTIL
#define INCLUDED_EPHN_SOCKETUTIL

// The two loops that most users of an `ephn::Socket` need: read until at
// least a given number of bytes has arrived, and write until every byte has
// been accepted.  Both return at once; the callback runs exactly once, on
// the socket's completion thread, with the final status and the running
// total (on a failure, the total before it).
//
// Requires: a callback that is not empty (an empty one throws
// `std::bad_function_call` when the loop ends); buffers valid until the
// callback has run.  The loops keep their state in the bound continuation
// and take no lock.
//
//   ephn::SocketUtil::read(socket, buffer, 392, 392, 0,
//                          [](int status, int total) { ... });
//   ephn::SocketUtil::write(socket, frame, frameSize, onWritten);

#include <ephn_socket.h>

namespace ephn {

struct SocketUtil {
    typedef Socket::Callback Callback;

    // Reads into `buffer` (room for `size` bytes) until at least `minimum`
    // bytes have arrived in total, counting the `soFar` bytes already read.
    // Requires: 0 <= soFar, minimum - soFar <= size (so minimum <= size
    // for a first call); a violation is logged and reported at once as -1
    // with `soFar` through the callback.
    static void read(Socket         *socket,
                     void           *buffer,
                     int             size,
                     int             minimum,
                     int             soFar,
                     const Callback &callback);

    // `read` of the whole of `*object`: size and minimum both its size.
    template <class TYPE>
    static void readFixed(Socket *socket, TYPE *object, const Callback &callback)
    {
        read(socket, object, static_cast<int>(sizeof(TYPE)),
             static_cast<int>(sizeof(TYPE)), 0, callback);
    }

    // Writes `size` bytes of `buffer` until all have been accepted, the
    // callback receiving `soFar` plus the bytes written.
    static void write(Socket         *socket,
                      const void     *buffer,
                      int             size,
                      int             soFar,
                      const Callback &callback);

    // `write` with `soFar` 0.
    static void write(Socket         *socket,
                      const void     *buffer,
                      int             size,
                      const Callback &callback);
};

}  // namespace ephn

#endif
