#ifndef INCLUDED_KUQSO_SOCKETOPTIONSUTIL
#define INCLUDED_KUQSO_SOCKETOPTIONSUTIL

// Applies a `kuqso_SocketOptions` set to a socket handle: every value that
// is set, in a fixed order, stopping at the first failure.  The channel
// pool calls it on every socket it creates or accepts.
//
// Thread safety: reentrant.
//
//   kuqso_SocketOptions options;
//   options.setKeepAlive(true);
//   if (0 != kuqso_SocketOptionsUtil::setSocketOptions(handle, options)) {}

#include <kuqso_sockethandle.h>

class kuqso_SocketOptions;

struct kuqso_SocketOptionsUtil {
    // Sets, at level SOL_SOCKET unless stated, in this order: debug
    // (SO_DEBUG), broadcast (SO_BROADCAST), reuseAddress (SO_REUSEADDR),
    // keepAlive (SO_KEEPALIVE), dontRoute (SO_DONTROUTE), linger
    // (SO_LINGER: on/off from `enabled`, the low 16 bits of `timeout` as
    // seconds), outOfBandInline (SO_OOBINLINE), sendBufferSize (SO_SNDBUF),
    // receiveBufferSize (SO_RCVBUF), sendLowWatermark (SO_SNDLOWAT),
    // receiveLowWatermark (SO_RCVLOWAT), sendTimeout (SO_SNDTIMEO, ms),
    // receiveTimeout (SO_RCVTIMEO, ms), tcpNoDelay (TCP_NODELAY at level
    // IPPROTO_TCP).  Booleans go as 0 or 1.  Unset values are skipped.
    // Returns 0, or the result of the first call that fails (-1), after
    // which nothing further is applied; the caller reads errno.
    static int setSocketOptions(kuqso_SocketHandle::Handle  handle,
                                const kuqso_SocketOptions &options);
};

#endif
