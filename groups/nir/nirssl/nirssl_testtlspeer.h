#ifndef INCLUDED_NIRSSL_TESTTLSPEER
#define INCLUDED_NIRSSL_TESTTLSPEER

// A TLS server for tests on 127.0.0.1 (an ephemeral port) with its own
// thread, running each connection through a `TestTlsEngine` over memory
// BIOs, so that the test chooses what is sent: a greeting in the same
// segment as the last handshake flight, an echo of what arrives, a damaged
// record, an abrupt close.  Client certificates and resumption by session
// id are those of its `TestTlsServerContext`.
//
// Thread safety: the accessors may be called from any thread.
//
//   nirssl::TestTlsPeer::Options options;
//   options.identity = certs.server();
//   options.greeting = "hello";
//   nirssl::TestTlsPeer peer(options);
//   pool.connect(&handle, onSession, loopback(peer.port()), ...);

#include <nirssl_testcertificates.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nirssl {

class TestTlsServerContext;

class TestTlsPeer {
  public:
    struct Options {
        TestCertificates::KeyPair identity;
        std::string clientCa;            // ask for client certificates of it
        std::string greeting;            // sent with the last handshake flight
        bool        echo          = true;  // every plaintext back
        bool        damageReplies = false; // replies as damaged records
        bool        closeAfterHandshake = false;  // abrupt close, no alert
    };

    explicit TestTlsPeer(const Options &options);
    TestTlsPeer(const TestTlsPeer &) = delete;
    TestTlsPeer &operator=(const TestTlsPeer &) = delete;

    // Stops the thread and closes every connection.
    ~TestTlsPeer();

    int port() const { return d_port; }

    int numConnections() const { return d_connections; }
    int numHandshakes() const { return d_handshakes; }
    int numResumed() const { return d_resumed; }
    int numFailed() const { return d_failed; }

    // All plaintext received so far, over every connection.
    std::string received() const;

    // The common name of the last client certificate seen.
    std::string clientCommonName() const;

  private:
    void run();

    Options                               d_options;
    std::unique_ptr<TestTlsServerContext> d_context;
    int                                   d_listener = -1;
    int                                   d_wakeup[2] = {-1, -1};
    int                                   d_port     = 0;
    std::atomic<int>                      d_connections{0};
    std::atomic<int>                      d_handshakes{0};
    std::atomic<int>                      d_resumed{0};
    std::atomic<int>                      d_failed{0};
    mutable std::mutex                    d_mutex;
    std::string                           d_received;
    std::string                           d_clientCommonName;
    std::thread                           d_thread;
};

}  // namespace nirssl

#endif
