/*
 * Turns each set value of an option set into one setsockopt call and does nothing for an unset
 * one. The three helpers share one contract, 0 for success or nothing to do and nonzero for
 * failure, which lets `setSocketOptions` chain them and stop at the first nonzero result. Integers
 * and booleans go through `kuqso_SocketUtil::setOption`, which also converts the two timeouts;
 * linger needs a structure of its own and calls the platform directly.
 */
#include <kuqso_socketoptionsutil.h>

#include <kuqso_socketoptions.h>
#include <kuqso_socketutil.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>

namespace {

typedef kuqso_SocketHandle::Handle Handle;

// Sets `value` when it is set; 0 when nothing was to be done.
int applyInt(Handle handle, int level, int option,
             const std::optional<int> &value)
{
    return value ? kuqso_SocketUtil::setOption(handle, level, option, *value)
                 : 0;
}

// Tests presence first and the value second: a value set to false still makes a call, with 0,
// which turns the option off.
int applyBool(Handle handle, int level, int option,
              const std::optional<bool> &value)
{
    return value ? kuqso_SocketUtil::setOption(handle, level, option,
                                               *value ? 1 : 0)
                 : 0;
}

int applyLinger(Handle handle, const std::optional<kuqso_LingerOptions> &value)
{
    if (!value) {
        return 0;
    }
    // The linger time has always been a 16-bit field.
    ::linger platform;
    platform.l_onoff  = value->enabled() ? 1 : 0;
    // Keeps the low 16 bits only: a timeout of 65541 (0x10005) is passed as 5.
    platform.l_linger = static_cast<std::uint16_t>(value->timeout());
    return ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &platform,
                        sizeof platform);
}

}  // namespace

int kuqso_SocketOptionsUtil::setSocketOptions(
                                        kuqso_SocketHandle::Handle handle,
                                        const kuqso_SocketOptions &options)
{
    int rc;
    // Each `||` goes on only while rc is 0, so the order of the operands is the order of the
    // calls. Options applied before a failure stay on the socket; nothing is rolled back.
    if ((rc = applyBool(handle, SOL_SOCKET, SO_DEBUG, options.debug())) ||
        (rc = applyBool(handle, SOL_SOCKET, SO_BROADCAST,
                        options.broadcast())) ||
        (rc = applyBool(handle, SOL_SOCKET, SO_REUSEADDR,
                        options.reuseAddress())) ||
        (rc = applyBool(handle, SOL_SOCKET, SO_KEEPALIVE,
                        options.keepAlive())) ||
        (rc = applyBool(handle, SOL_SOCKET, SO_DONTROUTE,
                        options.dontRoute())) ||
        (rc = applyLinger(handle, options.linger())) ||
        (rc = applyBool(handle, SOL_SOCKET, SO_OOBINLINE,
                        options.outOfBandInline())) ||
        (rc = applyInt(handle, SOL_SOCKET, SO_SNDBUF,
                       options.sendBufferSize())) ||
        (rc = applyInt(handle, SOL_SOCKET, SO_RCVBUF,
                       options.receiveBufferSize())) ||
        (rc = applyInt(handle, SOL_SOCKET, SO_SNDLOWAT,
                       options.sendLowWatermark())) ||
        (rc = applyInt(handle, SOL_SOCKET, SO_RCVLOWAT,
                       options.receiveLowWatermark())) ||
        (rc = applyInt(handle, SOL_SOCKET, SO_SNDTIMEO,
                       options.sendTimeout())) ||
        (rc = applyInt(handle, SOL_SOCKET, SO_RCVTIMEO,
                       options.receiveTimeout())) ||
        (rc = applyBool(handle, IPPROTO_TCP, TCP_NODELAY,
                        options.tcpNoDelay()))) {
        return rc;
    }
    return 0;
}
