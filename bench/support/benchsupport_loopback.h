#ifndef INCLUDED_BENCHSUPPORT_LOOPBACK
#define INCLUDED_BENCHSUPPORT_LOOPBACK

// The plain-socket plumbing of the benchmarks that move bytes over
// loopback: a listening socket on 127.0.0.1 at a port the system picks, a
// blocking connection to a loopback port, and a connected pair of sockets.
// Every socket is a blocking IPv4 TCP socket; the caller closes it.
//
// Thread safety: functions of their arguments alone.
//
//   int port = 0;
//   const int listener = benchsupport::Loopback::listen(&port, 4);
//   const int client   = benchsupport::Loopback::connect(port);

namespace benchsupport {

struct Loopback {
    // A socket listening on 127.0.0.1 with `backlog`, its port in `*port`;
    // -1 when the system refuses.
    static int listen(int *port, int backlog);

    // A socket connected to 127.0.0.1:`port`, or -1 (nothing left open).
    static int connect(int port);

    // Two connected sockets: `fds[0]` the connecting end, `fds[1]` the
    // accepted one, both with TCP_NODELAY.
    static void connectedPair(int fds[2]);

    // Sets TCP_NODELAY on `fd`.
    static void setNoDelay(int fd);
};

}  // namespace benchsupport

#endif
