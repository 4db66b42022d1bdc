#ifndef INCLUDED_KUQSO_SOCKETOPTIONS
#define INCLUDED_KUQSO_SOCKETOPTIONS

// A set of optional socket options: each of the fourteen values is either
// unset (left as the platform has it) or set (applied to every socket the
// set is given to, by kuqso_SocketOptionsUtil::setSocketOptions).  Integer
// values are sizes in bytes or, for the two timeouts, milliseconds; the
// linger value says what closing does with unsent data.
//
// Thread safety: a value type.
//
//   kuqso_SocketOptions options;
//   options.setReuseAddress(true);
//   options.setTcpNoDelay(true);     // the rest stays unset

#include <kuqso_lingeroptions.h>

#include <optional>

class kuqso_SocketOptions {
  public:
    // Every value unset.
    kuqso_SocketOptions() = default;

    // Makes every value unset again.
    void reset() { *this = kuqso_SocketOptions(); }

    // Setters: the value becomes set.
    void setLinger(const kuqso_LingerOptions &value) { d_linger = value; }
    void setSendBufferSize(int value) { d_sendBufferSize = value; }
    void setReceiveBufferSize(int value) { d_receiveBufferSize = value; }
    void setSendLowWatermark(int value) { d_sendLowWatermark = value; }
    void setReceiveLowWatermark(int value) { d_receiveLowWatermark = value; }
    void setSendTimeout(int value) { d_sendTimeout = value; }
    void setReceiveTimeout(int value) { d_receiveTimeout = value; }
    void setDebug(bool value) { d_debug = value; }
    void setBroadcast(bool value) { d_broadcast = value; }
    void setReuseAddress(bool value) { d_reuseAddress = value; }
    void setKeepAlive(bool value) { d_keepAlive = value; }
    void setDontRoute(bool value) { d_dontRoute = value; }
    void setOutOfBandInline(bool value) { d_outOfBandInline = value; }
    void setTcpNoDelay(bool value) { d_tcpNoDelay = value; }

    // Accessors: the value, or nothing when unset.
    const std::optional<kuqso_LingerOptions> &linger() const
    {
        return d_linger;
    }
    const std::optional<int> &sendBufferSize() const
    {
        return d_sendBufferSize;
    }
    const std::optional<int> &receiveBufferSize() const
    {
        return d_receiveBufferSize;
    }
    const std::optional<int> &sendLowWatermark() const
    {
        return d_sendLowWatermark;
    }
    const std::optional<int> &receiveLowWatermark() const
    {
        return d_receiveLowWatermark;
    }
    const std::optional<int> &sendTimeout() const { return d_sendTimeout; }
    const std::optional<int> &receiveTimeout() const
    {
        return d_receiveTimeout;
    }
    const std::optional<bool> &debug() const { return d_debug; }
    const std::optional<bool> &broadcast() const { return d_broadcast; }
    const std::optional<bool> &reuseAddress() const { return d_reuseAddress; }
    const std::optional<bool> &keepAlive() const { return d_keepAlive; }
    const std::optional<bool> &dontRoute() const { return d_dontRoute; }
    const std::optional<bool> &outOfBandInline() const
    {
        return d_outOfBandInline;
    }
    const std::optional<bool> &tcpNoDelay() const { return d_tcpNoDelay; }

    friend bool operator==(const kuqso_SocketOptions &,
                           const kuqso_SocketOptions &) = default;

  private:
    std::optional<kuqso_LingerOptions> d_linger;
    std::optional<int>                 d_sendBufferSize;
    std::optional<int>                 d_receiveBufferSize;
    std::optional<int>                 d_sendLowWatermark;
    std::optional<int>                 d_receiveLowWatermark;
    std::optional<int>                 d_sendTimeout;
    std::optional<int>                 d_receiveTimeout;
    std::optional<bool>                d_debug;
    std::optional<bool>                d_broadcast;
    std::optional<bool>                d_reuseAddress;
    std::optional<bool>                d_keepAlive;
    std::optional<bool>                d_dontRoute;
    std::optional<bool>                d_outOfBandInline;
    std::optional<bool>                d_tcpNoDelay;
};

#endif
