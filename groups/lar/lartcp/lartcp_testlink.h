#ifndef INCLUDED_LARTCP_TESTLINK
#define INCLUDED_LARTCP_TESTLINK

// A host link made for the tests of host-service clients: a connector to
// a stand-in host already listening on 127.0.0.1, over TLS verified
// against the shared test authority (or plain TCP), brought up before the
// constructor returns, with a blob buffer factory for the clients'
// messages.  The reverse lookup of the peer's name is switched off while
// the link lives, so that no test depends on name service.
//
// Requires: the host outlives the link; the clients made on the link are
// destroyed before it (their requesters belong to its network interface,
// and the events they received hold its buffers).
//
// Thread safety: build and destroy on one thread; the accessors from any.
//
//   ostrel::Host host;
//   lartcp::TestLink link(host.port());
//   ASSERT_TRUE(link.isUp());
//   laripc::Clock clock(link.blobFactory());
//   clock.connect(link.networkInterface());

#include <memory>

namespace hudp {
class Interface;
}
namespace kuwb {
class BlobBufferFactory;
class PooledBlobBufferFactory;
}

namespace lartcp {

class TcpConnector2;

class TestLink {
  public:
    // Connects to `port`, waiting at most 20 seconds for the outcome.
    explicit TestLink(int port, bool secure = true);
    TestLink(const TestLink &) = delete;
    TestLink &operator=(const TestLink &) = delete;

    // Stops the connector, then releases the factory.
    ~TestLink();

    // Whether the link came up.
    bool isUp() const { return d_up; }

    // The link's network interface.
    hudp::Interface *networkInterface() const;

    // A factory of 1024-byte buffers for the clients' payloads.
    kuwb::BlobBufferFactory *blobFactory() const;

  private:
    std::unique_ptr<kuwb::PooledBlobBufferFactory> d_factory;
    std::unique_ptr<TcpConnector2>                 d_connector;
    bool                                           d_up = false;
};

}  // namespace lartcp

#endif
