#ifndef INCLUDED_NIRSSL_SSLSESSIONFACTORY
#define INCLUDED_NIRSSL_SSLSESSIONFACTORY

// Puts TLS between a session pool and another session factory, the wrapped
// factory.  Every network channel the pool hands over is wrapped in an
// `SslAsyncChannel`; the factory configures the peer check, the client
// certificate, the server name and session resumption, starts the
// handshake, and once it has succeeded asks the wrapped factory for the
// real session over the TLS channel.  Releasing a session releases it in
// the wrapped factory and destroys its TLS channel.
//
// Verification modes: 0 checks the peer, by the pinned key (the big-endian
// RSA modulus of the expected certificate) when one is given and no server
// name is, else by the trusted store and the server name; 2 asks for a
// certificate but accepts any; 1 and any other value ask for nothing.
// Modes other than 0 leave the peer unchecked: the creator's choice, noted
// by one WARN record when such a factory is made.
//
// A TLS channel whose start, handshake or wrapped session fails is closed
// at once and freed; each network channel gets exactly one result.
//
// Thread safety: `allocate` and `deallocate` from any thread, under the
// factory's lock; the observer and the callers' callbacks run without it.
//
//   nirssl::SslSessionFactory factory(cert, key, "", wrapped, onHandshake,
//                                     context, nirssl::PeerAddressKey(),
//                                     &buffers, 0, "", allocator);
//   pool.connect(&handle, onSession, "host", 443, 3, interval, &factory, 0);

#include <nirssl_sslasyncchannel.h>
#include <nirssl_sslcontext.h>

#include <kuqmt_sessionfactory.h>
#include <kyrmt_mutex.h>

#include <openssl/types.h>

#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kyrma { class Allocator; }
namespace kuwb { class BlobBufferFactory; }

namespace nirssl {

class SslSessionFactory : public kuqmt_SessionFactory {
  public:
    // Told the status of every handshake (0 success, 1 failure).
    typedef std::function<void(int)> HandshakeObserver;

    // `observer` is required (a contract check).  `bufferFactory` must
    // outlive the factory.
    SslSessionFactory(std::string_view                      clientCertificate,
                      std::string_view                      clientKey,
                      std::string_view                      pinnedKey,
                      std::shared_ptr<kuqmt_SessionFactory> wrappedFactory,
                      const HandshakeObserver              &observer,
                      std::shared_ptr<SslContext>           context,
                      const PeerAddressKey                 &peer,
                      kuwb::BlobBufferFactory              *bufferFactory,
                      int                                   verificationMode,
                      std::string_view                      serverName,
                      kyrma::Allocator                     *basicAllocator = nullptr);

    SslSessionFactory(const SslSessionFactory &) = delete;
    SslSessionFactory &operator=(const SslSessionFactory &) = delete;

    // Frees the TLS channels whose handshake has not ended, without a call
    // to their network channels (a stopped pool may have freed them);
    // channels of sessions still made are left to their sessions.
    ~SslSessionFactory() override;

    // createSession: wraps `channel` and starts the handshake; `callback`
    // is told the wrapped factory's result later, or (-1, null) at once.
    void allocate(kuqmt_AsyncChannel *channel, const Callback &callback) override;
    using kuqmt_SessionFactory::allocate;

    // releaseSession: for a session made here, releases it in the wrapped
    // factory and destroys its TLS channel; others are ignored.
    void deallocate(kuqmt_Session *session) override;

    // The number of sessions made and not yet released.
    int numSessions() const;

    // The number of TLS channels alive (handshaking or carrying a session).
    int numChannels() const;

    // The peer checks, for the verify callback of a channel.
    int verifyPeer(int preverifyOk, X509_STORE_CTX *store) const;
    static int verifyPinnedKey(const std::string &pinnedKey,
                               int                preverifyOk,
                               X509_STORE_CTX    *store);

  private:
    void handshakeCompleted(int status, SslAsyncChannel *channel, const Callback &callback);
    void sessionCreated(int status, kuqmt_Session *session, SslAsyncChannel *channel,
                        const Callback &callback);
    void discard(SslAsyncChannel *channel);

    kyrma::Allocator                                     *d_allocator_p;
    mutable kyrmt::Mutex                                  d_lock;
    int                                                   d_channelMode;
    std::shared_ptr<kuqmt_SessionFactory>                 d_wrappedFactory;
    kuwb::BlobBufferFactory                              *d_bufferFactory_p;
    std::shared_ptr<SslContext>                           d_context;
    HandshakeObserver                                     d_observer;
    std::unordered_map<kuqmt_Session *, SslAsyncChannel *> d_sessions;
    std::unordered_set<SslAsyncChannel *>                 d_pending;
    std::string                                           d_pinnedKey;
    std::string                                           d_clientCertificate;
    std::string                                           d_clientKey;
    PeerAddressKey                                        d_peer;
    int                                                   d_verificationMode;
    std::string                                           d_serverName;
};

}  // namespace nirssl

#endif
