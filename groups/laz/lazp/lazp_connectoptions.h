#ifndef INCLUDED_LAZP_CONNECTOPTIONS
#define INCLUDED_LAZP_CONNECTOPTIONS

// What a connector is started with: where to connect, whether and how to
// use TLS, and whether the routing proxy forwards logon commands.  A
// default record has every field zero or empty.
//
// Requires: the texts referred to (not owned) outlive `Connector::start`.
// The private key is a secret: never log it.
//
//   lazp::ConnectOptions options;
//   options.address = kuqso_IPv4Address(port);
//   options.secure  = true;  options.verifyServer = true;

#include <kuqso_ipv4address.h>

#include <string_view>

namespace lazp {

struct ConnectOptions {
    kuqso_IPv4Address address;            // the TCP link uses the port only
    bool              secure = false;     // wrap the connection in TLS
    std::string_view  clientCertificate;  // PEM; used with a private key
    std::string_view  clientPrivateKey;   // PEM
    std::string_view  caCertificates;     // PEM of the trusted CAs
    bool              verifyServer = false;
    bool              forwardLogon = false;
};

}  // namespace lazp

#endif
