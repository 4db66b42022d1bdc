// TCP endpoint URIs of the classic channel factory: a URI that parses
// formats back to one that parses to the same host and port, the port is
// never above 65535, and an independent reading of the rules agrees on
// what is valid.
//
// Input: the URI text.

#include <fuzz_input.h>

#include <moxskuq_tcpendpoint.h>

#include <cstdint>
#include <string>

namespace fuzz_tcp_endpoint_uri {

namespace {

// The rules read directly: "tcp://", a last ':' after it, digits up to the
// first other character, at most 65535.
bool referenceValid(const std::string &uri, std::string *host, int *port)
{
    if (uri.compare(0, 6, "tcp://") != 0 || uri.size() < 6) {
        return false;
    }
    const std::size_t colon = uri.rfind(':');
    if (colon == std::string::npos || colon < 6) {
        return false;
    }
    long long value = 0;
    for (std::size_t i = colon + 1;
         i < uri.size() && uri[i] >= '0' && uri[i] <= '9'; ++i) {
        value = value * 10 + (uri[i] - '0');
        if (value > 65535) {
            return false;
        }
    }
    *host = uri.substr(6, colon - 6);
    *port = int(value);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput         in(data, size);
    const std::string uri = in.takeRest();

    moxskuq::TcpEndpoint endpoint;
    const int            rc = endpoint.parse(uri);
    std::string          host;
    int                  port = -1;
    FUZZ_CHECK((0 == rc) == referenceValid(uri, &host, &port));
    if (0 != rc) {
        FUZZ_CHECK(moxskuq::TcpEndpoint() == endpoint);
        return 0;
    }
    FUZZ_CHECK(endpoint.host() == host && endpoint.port() == port);
    FUZZ_CHECK(0 <= endpoint.port() && endpoint.port() <= 65535);
    moxskuq::TcpEndpoint again;
    FUZZ_CHECK(0 == again.parse(endpoint.toUri()));
    FUZZ_CHECK(again == endpoint);
    return 0;
}

}  // namespace fuzz_tcp_endpoint_uri
