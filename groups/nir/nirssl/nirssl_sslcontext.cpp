#include <nirssl_sslcontext.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>

#include <openssl/ssl.h>

#include <algorithm>

namespace nirssl {
namespace {

void freeSession(SSL_SESSION *session) { SSL_SESSION_free(session); }

}  // close unnamed namespace

SslContext::SslContext(SslCtxPtr context, kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_context(std::move(context))
, d_sessions(d_allocator_p)
{
}

SslContext::~SslContext()
{
    d_sessions.clear();
    d_context.reset();
}

bool SslContext::samePeer(const PeerAddressKey &a, const PeerAddressKey &b)
{
    if (a.index() != b.index()) {
        return false;
    }
    if (const kuqso_IPv4Address *left = std::get_if<kuqso_IPv4Address>(&a)) {
        const kuqso_IPv4Address &right = std::get<kuqso_IPv4Address>(b);
        return left->ipAddress() == right.ipAddress() &&
               left->portNumber() == right.portNumber();
    }
    if (const HostAndPort *left = std::get_if<HostAndPort>(&a)) {
        return *left == std::get<HostAndPort>(b);
    }
    return true;
}

SslContext::Cache::iterator SslContext::find(const PeerAddressKey &peer,
                                             std::string_view      clientCertificate)
{
    return std::find_if(d_sessions.begin(), d_sessions.end(),
                        [&](const std::shared_ptr<SessionData> &entry) {
                            return std::string_view(entry->clientCertificate) ==
                                       clientCertificate &&
                                   samePeer(entry->peer, peer);
                        });
}

void SslContext::storeSession(const PeerAddressKey &peer,
                              std::string_view      clientCertificate,
                              SslSessionPtr         session)
{
    if (!session) {
        return;
    }
    std::shared_ptr<SSL_SESSION> shared(session.release().first, &freeSession);
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    Cache::iterator entry = find(peer, clientCertificate);
    if (entry != d_sessions.end()) {
        (*entry)->session = std::move(shared);
        return;
    }
    auto data = std::allocate_shared<SessionData>(
        std::pmr::polymorphic_allocator<SessionData>(d_allocator_p));
    data->session = std::move(shared);
    data->peer    = peer;
    data->clientCertificate.assign(clientCertificate.data(), clientCertificate.size());
    d_sessions.push_back(std::move(data));
}

SslSessionPtr SslContext::findSession(const PeerAddressKey &peer,
                                      std::string_view      clientCertificate) const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    SslContext *self = const_cast<SslContext *>(this);
    Cache::iterator entry = self->find(peer, clientCertificate);
    if (entry == self->d_sessions.end()) {
        return SslSessionPtr();
    }
    SSL_SESSION *session = (*entry)->session.get();
    SSL_SESSION_up_ref(session);
    return SslUtil::adopt(session);
}

void SslContext::removeSession(const PeerAddressKey &peer, std::string_view clientCertificate)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    Cache::iterator entry = find(peer, clientCertificate);
    if (entry != d_sessions.end()) {
        d_sessions.erase(entry);
    }
}

int SslContext::numSessions() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return int(d_sessions.size());
}

}  // namespace nirssl
