#ifndef INCLUDED_NIRSSL_TESTCERTIFICATES
#define INCLUDED_NIRSSL_TESTCERTIFICATES

// Certificates and keys for the TLS tests of the system, made at run time so
// that no key is ever stored: an RSA 2048 certificate authority, a second
// authority that nobody trusts, and certificates signed by either with the
// common name, DNS alternative names, validity and key type a test asks
// for.  Everything is PEM text in memory.  The second authority and the
// client certificate are made when first asked for: a program that serves
// TLS needs only the trusted authority and the server certificate, and every
// RSA key costs a few hundred milliseconds of processor time at start-up.
//
// Thread safety: `shared` may be called from any thread; every accessor and
// `issue` may run concurrently, and what they return is immutable once made.
//
//   const nirssl::TestCertificates &certs = nirssl::TestCertificates::shared();
//   nirssl::TestCertificates::Options options;
//   options.commonName = "localhost";
//   nirssl::TestCertificates::KeyPair server = certs.issue(options);

#include <mutex>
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

    // Makes the trusted authority and the server certificate (slow: two RSA
    // keys).
    TestCertificates();

    // One set made once per program.
    static const TestCertificates &shared();

    // The trusted authority and the one nobody trusts.
    const KeyPair &ca() const { return d_ca; }
    const KeyPair &untrustedCa() const;

    // A new leaf certificate and key as `options` says.
    KeyPair issue(const Options &options) const;

    // A server certificate for "localhost" (also 127.0.0.1's name) and a
    // client certificate "client", both by the trusted authority, made once.
    const KeyPair &server() const { return d_server; }
    const KeyPair &client() const;

  private:
    KeyPair                d_ca;
    KeyPair                d_server;
    mutable std::once_flag d_untrustedCaMade;
    mutable KeyPair        d_untrustedCa;
    mutable std::once_flag d_clientMade;
    mutable KeyPair        d_client;
};

}  // namespace nirssl

#endif
