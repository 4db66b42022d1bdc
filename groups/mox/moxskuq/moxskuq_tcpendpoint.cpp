#include <moxskuq_tcpendpoint.h>

namespace moxskuq {
namespace {

const std::string_view k_SCHEME = "tcp://";
const int              k_MAX_PORT = 65535;

}  // namespace

int TcpEndpoint::parse(std::string_view uri)
{
    if (uri.size() < k_SCHEME.size() || uri.substr(0, k_SCHEME.size()) !=
                                            k_SCHEME) {
        return -1;
    }
    const std::size_t colon = uri.rfind(':');
    if (colon == std::string_view::npos || colon < k_SCHEME.size()) {
        return -1;
    }
    int port = 0;
    for (std::size_t i = colon + 1; i < uri.size(); ++i) {
        const char c = uri[i];
        if (c < '0' || c > '9') {
            break;
        }
        port = port * 10 + (c - '0');
        if (port > k_MAX_PORT) {
            // Also stops the digit run before it could overflow.
            return -1;
        }
    }
    // Members are written only after the last check, which keeps the object unchanged on refusal.
    d_host.assign(uri.substr(k_SCHEME.size(), colon - k_SCHEME.size()));
    d_port = port;
    return 0;
}

std::string TcpEndpoint::format(std::string_view host, int port)
{
    std::string result(k_SCHEME);
    result.append(host);
    result += ':';
    result += std::to_string(port);
    return result;
}

}  // namespace moxskuq
