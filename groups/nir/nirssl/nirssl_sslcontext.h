#ifndef INCLUDED_NIRSSL_SSLCONTEXT
#define INCLUDED_NIRSSL_SSLCONTEXT

// One TLS context with the cache of resumable sessions of the connections
// made from it.  A session is cached under the pair (peer address key,
// client certificate text); the peer address key is absent, a host name
// with a port, or an IPv4 address with a port, and the three forms never
// match each other.  Entries are replaced by each successful handshake of
// their key and removed by each failed one; the library's session time-out
// decides whether a cached session is still accepted.
//
// Thread safety: the cache operations take the object's lock and may be
// called from any thread; the `SSL_CTX` locks itself.
//
//   auto context = std::make_shared<nirssl::SslContext>(
//                                  nirssl::SslUtil::createClientContext());
//   context->storeSession(key, certificateText, std::move(session));

#include <nirssl_sslutil.h>

#include <kuqso_ipv4address.h>
#include <kyrmt_mutex.h>

#include <openssl/types.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kyrma { class Allocator; }

namespace nirssl {

// A host name with a port.
struct HostAndPort {
    std::string host;
    int         port = 0;

    friend bool operator==(const HostAndPort &, const HostAndPort &) = default;
};

// Absent (std::monostate), a host name with a port, or an IPv4 address
// with a port.
typedef std::variant<std::monostate, HostAndPort, kuqso_IPv4Address> PeerAddressKey;

class SslContext {
  public:
    struct SessionData {
        std::shared_ptr<SSL_SESSION> session;
        PeerAddressKey               peer;
        std::pmr::string             clientCertificate;
    };

    // Takes over `context`.
    explicit SslContext(SslCtxPtr context, kyrma::Allocator *basicAllocator = nullptr);
    SslContext(const SslContext &) = delete;
    SslContext &operator=(const SslContext &) = delete;

    // Releases the cached sessions, then the context.
    ~SslContext();

    SSL_CTX *context() const { return d_context.get(); }

    // Caches `session` (taken over) under the key, replacing an entry of
    // the same key.  An empty session is ignored.
    void storeSession(const PeerAddressKey &peer,
                      std::string_view      clientCertificate,
                      SslSessionPtr         session);

    // A new share of the session cached under the key; empty when none.
    SslSessionPtr findSession(const PeerAddressKey &peer,
                              std::string_view      clientCertificate) const;

    // Forgets the entry of the key; nothing when there is none.
    void removeSession(const PeerAddressKey &peer, std::string_view clientCertificate);

    // The number of cached entries.
    int numSessions() const;

    // True when `a` and `b` name the same peer (both absent, equal host
    // names and ports, or equal addresses and ports).
    static bool samePeer(const PeerAddressKey &a, const PeerAddressKey &b);

  private:
    typedef std::pmr::vector<std::shared_ptr<SessionData>> Cache;

    Cache::iterator find(const PeerAddressKey &peer, std::string_view clientCertificate);

    mutable kyrmt::Mutex d_lock;
    kyrma::Allocator    *d_allocator_p;
    SslCtxPtr            d_context;
    Cache                d_sessions;
};

}  // namespace nirssl

#endif
