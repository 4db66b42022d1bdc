#ifndef INCLUDED_KUQMT_LISTENOPTIONS
#define INCLUDED_KUQMT_LISTENOPTIONS

// How a channel pool's server listens: the endpoint to bind, the backlog,
// an optional accept timeout, whether accepted channels start reading and
// allow half-open connections, and the options of the listening socket.
//
// Thread safety: a value type.
//
//   kuqmt_ListenOptions options;
//   options.setEndpoint(kuqso_IPv4Address(htonl(INADDR_LOOPBACK), 0));
//   pool.listen(serverId, options);

#include <kuqso_ipv4address.h>
#include <kuqso_socketoptions.h>

#include <kyrs_timeinterval.h>

#include <optional>

class kuqmt_ListenOptions {
  public:
    // Endpoint 0.0.0.0:0, backlog 1, no timeout, reading enabled, no
    // half-open connections, every socket option unset.
    kuqmt_ListenOptions();

    void setEndpoint(const kuqso_IPv4Address &value) { d_endpoint = value; }
    void setBacklog(int value) { d_backlog = value; }
    void setTimeout(const kyrs::TimeInterval &value) { d_timeout = value; }
    void clearTimeout() { d_timeout.reset(); }
    void setEnableRead(bool value) { d_enableRead = value; }
    void setAllowHalfOpen(bool value) { d_allowHalfOpen = value; }
    void setSocketOptions(const kuqso_SocketOptions &value)
    {
        d_socketOptions = value;
    }

    const kuqso_IPv4Address &endpoint() const { return d_endpoint; }
    int backlog() const { return d_backlog; }
    const std::optional<kyrs::TimeInterval> &timeout() const
    {
        return d_timeout;
    }
    bool enableRead() const { return d_enableRead; }
    bool allowHalfOpen() const { return d_allowHalfOpen; }
    const kuqso_SocketOptions &socketOptions() const
    {
        return d_socketOptions;
    }

  private:
    kuqso_IPv4Address                 d_endpoint;
    int                               d_backlog;
    std::optional<kyrs::TimeInterval> d_timeout;
    bool                              d_enableRead;
    bool                              d_allowHalfOpen;
    kuqso_SocketOptions               d_socketOptions;
};

#endif
