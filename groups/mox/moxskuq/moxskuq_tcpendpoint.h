#ifndef INCLUDED_MOXSKUQ_TCPENDPOINT
#define INCLUDED_MOXSKUQ_TCPENDPOINT

// TCP endpoint URIs of the classic channel factory: "tcp://" + host + ":"
// + port.  Parsing takes the host up to the last ':' (which must come
// after the scheme; the host may be empty) and the decimal digits after it
// (the first character that is not a digit ends the port; no digits give
// 0).  A port above 65535 is refused rather than wrapped to another port.
//
// Thread safety: a value type; the functions keep no state.
//
//   moxskuq::TcpEndpoint endpoint;
//   if (0 == endpoint.parse("tcp://broker:5000")) { endpoint.port(); }
//   moxskuq::TcpEndpoint::format("broker", 5000);  // "tcp://broker:5000"

#include <string>
#include <string_view>

namespace moxskuq {

class TcpEndpoint {
  public:
    TcpEndpoint() = default;
    TcpEndpoint(std::string host, int port)
    : d_host(std::move(host)), d_port(port)
    {
    }

    // Reads `uri`: 0, or -1 (this object unchanged) when it is not a TCP
    // endpoint URI as described above.
    int parse(std::string_view uri);

    // "tcp://" + host + ":" + port.
    static std::string format(std::string_view host, int port);
    std::string toUri() const { return format(d_host, d_port); }

    const std::string &host() const { return d_host; }
    int port() const { return d_port; }

    friend bool operator==(const TcpEndpoint &,
                           const TcpEndpoint &) = default;

  private:
    std::string d_host;
    int         d_port = 0;
};

}  // namespace moxskuq

#endif
