#ifndef INCLUDED_LARTCP_COMMSESSIONFACTORY
#define INCLUDED_LARTCP_COMMSESSIONFACTORY

// Makes the host link's `lartcp::CommSession` over each channel that the
// session pool (or the TLS factory wrapped around this one) brings up.
// Sessions take the identity from the peer's side and count as secure
// unless the client says otherwise before a plain connection.
//
// Thread safety: `allocate` and `deallocate` from any thread; the flags are
// set before a connection is begun.
//
//   auto factory = std::make_shared<lartcp::CommSessionFactory>(&buffers);
//   factory->setSecure(false);
//   pool.connect(&handle, onState, address, 4, interval, factory.get(), 0);

#include <kuqmt_sessionfactory.h>

#include <atomic>

namespace kuwb { class BlobBufferFactory; }
namespace kyrma { class Allocator; }

namespace lartcp {

class CommSession;

class CommSessionFactory : public kuqmt_SessionFactory {
  public:
    explicit CommSessionFactory(kuwb::BlobBufferFactory *factory,
                                kyrma::Allocator        *basicAllocator = nullptr);
    CommSessionFactory(const CommSessionFactory &) = delete;
    CommSessionFactory &operator=(const CommSessionFactory &) = delete;
    ~CommSessionFactory() override;

    // Makes a session over `channel` and calls `callback` with 0 and it.
    void allocate(kuqmt_AsyncChannel *channel, const Callback &callback) override;
    using kuqmt_SessionFactory::allocate;

    // Destroys a session this factory made.
    void deallocate(kuqmt_Session *session) override;

    void setIdentityFromPeerSide(bool value) { d_identityFromPeerSide = value; }
    void setSecure(bool value) { d_secure = value; }
    bool identityFromPeerSide() const { return d_identityFromPeerSide; }
    bool secure() const { return d_secure; }

    // The sessions made and not yet destroyed.
    int numSessions() const { return d_numSessions; }

  private:
    std::atomic<bool>        d_identityFromPeerSide{true};
    std::atomic<bool>        d_secure{true};
    kuwb::BlobBufferFactory *d_factory_p;
    kyrma::Allocator        *d_allocator_p;
    std::atomic<int>         d_numSessions{0};
};

}  // namespace lartcp

#endif
