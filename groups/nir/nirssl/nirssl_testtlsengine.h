#ifndef INCLUDED_NIRSSL_TESTTLSENGINE
#define INCLUDED_NIRSSL_TESTTLSENGINE

// The server end of a TLS connection for tests, run by hand over memory
// BIOs: the test gives it the client's bytes and decides what it sends and
// when (the last handshake flight with application data in one segment, a
// damaged record, a close).  A `TestTlsServerContext` holds the server
// certificate, optionally asks for client certificates of a trusted
// authority, and keeps sessions for resumption by id across engines.
//
// Thread safety: one thread per engine; a context may serve many engines.
//
//   nirssl::TestTlsServerContext context(certs.server());
//   nirssl::TestTlsEngine        server(&context);
//   server.receive(clientHello);
//   network.deliver(server.takeOutput());

#include <nirssl_sslutil.h>
#include <nirssl_testcertificates.h>

#include <string>

namespace nirssl {

class TestTlsServerContext {
  public:
    // Serves `identity`; asks for (and requires) a client certificate of
    // `clientCa` when it is not empty.  At most TLS 1.2, so that sessions
    // resume by id.
    explicit TestTlsServerContext(const TestCertificates::KeyPair &identity,
                                  const std::string               &clientCa = "");

    SSL_CTX *context() const { return d_context.get(); }

  private:
    SslCtxPtr d_context;
};

class TestTlsEngine {
  public:
    explicit TestTlsEngine(const TestTlsServerContext *context);
    TestTlsEngine(const TestTlsEngine &) = delete;
    TestTlsEngine &operator=(const TestTlsEngine &) = delete;

    // Takes bytes from the client: runs the handshake, then decrypts.
    void receive(const std::string &ciphertext);

    // The bytes to send to the client so far (taken).
    std::string takeOutput();

    // The plaintext received so far (taken).
    std::string takePlain();

    // Encrypts `plaintext` (one record per call) into the output.
    void send(const std::string &plaintext);

    // A record of `plaintext` with one byte of its ciphertext changed: the
    // client's check of it fails.  Appended to the output.
    void sendDamaged(const std::string &plaintext);

    // A close-notify alert into the output.
    void shutdown();

    bool handshakeDone() const { return d_done; }
    bool failed() const { return d_failed; }
    bool sessionReused() const;
    bool closedByPeer() const { return d_closedByPeer; }

    // The server name the client sent, empty without one.
    std::string serverName() const;

    // The common name of the client's certificate, empty without one.
    std::string clientCommonName() const;

  private:
    void progress();

    SslPtr      d_connection;
    BIO        *d_in;   // owned by the connection
    BIO        *d_out;  // owned by the connection
    std::string d_plain;
    bool        d_done         = false;
    bool        d_failed       = false;
    bool        d_closedByPeer = false;
};

}  // namespace nirssl

#endif
