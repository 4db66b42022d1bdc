#ifndef INCLUDED_KUQMT_CONNECTOPTIONS
#define INCLUDED_KUQMT_CONNECTOPTIONS

// How a channel pool's connector connects: the server (a host name with a
// port, or an address), how many attempts and how far apart (the interval
// is also how long one attempt may wait for its connection), whether the
// channel starts reading and allows half-open connections, when a host
// name is resolved (0: once, in `connect`; 1: at every attempt), the
// options of the socket, a local address to bind, and optionally a socket
// to use instead of a new one.
//
// Thread safety: a value type; `socket` points to the caller's managed
// pointer, which `kuqmt_ChannelPool::connect` empties.
//
//   kuqmt_ConnectOptions options;
//   options.setServerEndpoint(kuqso_IPv4Address(htonl(INADDR_LOOPBACK), port));
//   options.setNumAttempts(3);
//   options.setInterval(kyrs::TimeInterval(1));

#include <kuqso_ipv4address.h>
#include <kuqso_socketoptions.h>
#include <kuqso_streamsocket.h>

#include <kyrma_managedptr.h>
#include <kyrs_timeinterval.h>

#include <optional>
#include <string>
#include <variant>

class kuqmt_ConnectOptions {
  public:
    // A host name with a port.
    struct HostPort {
        std::string d_hostName;
        int         d_port;
    };

    // Unset, a host name with a port, or an address.
    typedef std::variant<std::monostate, HostPort, kuqso_IPv4Address>
                                                                 ServerEndpoint;

    typedef kyrma::ManagedPtr<kuqso_StreamSocket> ManagedSocket;

    // Server unset, 1 attempt, interval 0, reading enabled, no half-open
    // connections, resolution mode 0, no socket options, no local address,
    // no socket.
    kuqmt_ConnectOptions();

    void setServerEndpoint(const kuqso_IPv4Address &value)
    {
        d_serverEndpoint = value;
    }
    void setServerEndpoint(const std::string &hostName, int port)
    {
        d_serverEndpoint = HostPort{hostName, port};
    }
    void setNumAttempts(int value) { d_numAttempts = value; }
    void setInterval(const kyrs::TimeInterval &value) { d_interval = value; }
    void setEnableRead(bool value) { d_enableRead = value; }
    void setAllowHalfOpen(bool value) { d_allowHalfOpen = value; }
    void setResolutionMode(int value) { d_resolutionMode = value; }
    void setSocketOptions(const kuqso_SocketOptions &value)
    {
        d_socketOptions = value;
    }
    void setLocalAddress(const kuqso_IPv4Address &value)
    {
        d_localAddress = value;
    }
    // `connect` takes the socket out of `*value` (which must outlive the
    // call); null means none.
    void setSocket(ManagedSocket *value) { d_socket_p = value; }

    const ServerEndpoint &serverEndpoint() const { return d_serverEndpoint; }
    int numAttempts() const { return d_numAttempts; }
    const kyrs::TimeInterval &interval() const { return d_interval; }
    bool enableRead() const { return d_enableRead; }
    bool allowHalfOpen() const { return d_allowHalfOpen; }
    int resolutionMode() const { return d_resolutionMode; }
    const std::optional<kuqso_SocketOptions> &socketOptions() const
    {
        return d_socketOptions;
    }
    const std::optional<kuqso_IPv4Address> &localAddress() const
    {
        return d_localAddress;
    }
    ManagedSocket *socket() const { return d_socket_p; }

  private:
    ServerEndpoint                     d_serverEndpoint;
    int                                d_numAttempts;
    kyrs::TimeInterval                 d_interval;
    bool                               d_enableRead;
    bool                               d_allowHalfOpen;
    int                                d_resolutionMode;
    std::optional<kuqso_SocketOptions> d_socketOptions;
    std::optional<kuqso_IPv4Address>   d_localAddress;
    ManagedSocket                     *d_socket_p;
};

#endif
