#ifndef INCLUDED_NIRSSL_TESTCERTIFICATES
#define INCLUDED_NIRSSL_TESTCERTIFICATES

// Certificates and keys for the TLS tests of the system, made at run time so
// that no key is ever stored: an RSA 2048 certificate authority, a second
// authority that nobody trusts, and certificates signed by either with the
// common name, DNS alternative names, validity and key type a test asks
// for.  Everything is PEM text in memory.
//
// Thread safety: `shared` may be called from any thread; the objects are
// immutable once made and `issue` may run concurrently.
//
//   const nirssl::TestCertificates &certs = nirssl::TestCertificates::shared();
//   nirssl::TestCertificates::Options options;
//   options.commonName = "localhost";
//   nirssl::TestCertificates::KeyPair server = certs.issue(options);

#include <string>
#include <vector>

namespace nirssl {

class TestCertificates {
  public:
    struct KeyPair {
        std::string certificate;  // PEM
        std::string key;          // PEM, unencrypted
    };

    struct Options {
        std::string              commonName;  // none when empty
        std::vector<std::string> dnsNames;    // subject alternative names
        long notBeforeSeconds = -3600;        // relative to now
        long notAfterSeconds  = 30L * 86400;  // relative to now
        bool ecKey            = false;        // P-256 instead of RSA 2048
        bool byUntrustedCa    = false;        // signed by the other authority
    };

    // Makes both authorities (slow: two RSA keys).
    TestCertificates();

    // One set made once per program.
    static const TestCertificates &shared();

    // The trusted authority and the one nobody trusts.
    const KeyPair &ca() const { return d_ca; }
    const KeyPair &untrustedCa() const { return d_untrustedCa; }

    // A new leaf certificate and key as `options` says.
    KeyPair issue(const Options &options) const;

    // A server certificate for "localhost" (also 127.0.0.1's name) and a
    // client certificate "client", both by the trusted authority, made once.
    const KeyPair &server() const { return d_server; }
    const KeyPair &client() const { return d_client; }

  private:
    KeyPair d_ca;
    KeyPair d_untrustedCa;
    KeyPair d_server;
    KeyPair d_client;
};

}  // namespace nirssl

#endif
