#ifndef INCLUDED_KUQSO_SOCKETSTATUS
#define INCLUDED_KUQSO_SOCKETSTATUS

// The status codes that socket operations return.  A non-negative result is
// success (or a byte count); the negative values name the kind of failure,
// so callers can tell a closed peer from a dead connection, a call that
// would block, an exhausted resource, an interruption and a timeout.
//
//   int rc = socket->read(buffer, sizeof buffer);
//   if (kuqso_SocketStatus::WOULD_BLOCK == rc) { /* try later */ }

struct kuqso_SocketStatus {
    enum Enum {
        SUCCESS         = 0,   // done
        END_OF_FILE     = -1,  // the peer closed the connection
        UNCLASSIFIED    = -2,  // any other failure
        CONNECTION_DEAD = -3,  // the connection is gone or cannot be made
        WOULD_BLOCK     = -4,  // a non-blocking call could not complete now
        NO_RESOURCES    = -5,  // out of a resource, or the request refused
        INTERRUPTED     = -6,  // the call was interrupted
        TIMED_OUT       = -7   // a wait reached its deadline
    };
};

#endif
