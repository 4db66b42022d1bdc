#include <nirssl_sslsessionfactory.h>

#include <kivl_logstream.h>
#include <kivl_log.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_assert.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <vector>

namespace nirssl {
namespace {

KIVL_LOG_SET_CATEGORY("nirssl.SslSessionFactory");

void logVerifyError(int error, int depth, const char *subject)
{
    KIVL_LOGF_ERROR("verify error:num=%d:%s:depth=%d:%s\n", error,
                    X509_verify_cert_error_string(error), depth, subject);
}

}  // close unnamed namespace

SslSessionFactory::SslSessionFactory(std::string_view                      clientCertificate,
                                     std::string_view                      clientKey,
                                     std::string_view                      pinnedKey,
                                     std::shared_ptr<kuqmt_SessionFactory> wrappedFactory,
                                     const HandshakeObserver              &observer,
                                     std::shared_ptr<SslContext>           context,
                                     const PeerAddressKey                 &peer,
                                     kuwb::BlobBufferFactory              *bufferFactory,
                                     int                                   verificationMode,
                                     std::string_view                      serverName,
                                     kyrma::Allocator                     *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_channelMode(SslAsyncChannel::e_CONNECT)
, d_wrappedFactory(std::move(wrappedFactory))
, d_bufferFactory_p(bufferFactory)
, d_context(std::move(context))
, d_observer(observer)
, d_pinnedKey(pinnedKey)
, d_clientCertificate(clientCertificate)
, d_clientKey(clientKey)
, d_peer(peer)
, d_verificationMode(verificationMode)
, d_serverName(serverName)
{
    KYRS_ASSERT_OPT(d_observer);
    if (0 != d_verificationMode) {
        KIVL_LOG_WARN << "TLS peer verification mode " << d_verificationMode
                      << ": the peer's certificate is not checked";
    }
}

SslSessionFactory::~SslSessionFactory()
{
    std::unordered_set<SslAsyncChannel *> pending;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        pending.swap(d_pending);
    }
    // Their network channels may be gone with a stopped pool: abandoned,
    // not closed.
    for (SslAsyncChannel *channel : pending) {
        channel->abandon();
        std::pmr::polymorphic_allocator<SslAsyncChannel>(d_allocator_p).delete_object(channel);
    }
}

void SslSessionFactory::allocate(kuqmt_AsyncChannel *network, const Callback &callback)
{
    KIVL_LOG_DEBUG << "Starting SSL negotiation";
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);

    SslAsyncChannel::HandshakeCallback onHandshake =
        [this, callback](int status, SslAsyncChannel *channel) {
            handshakeCompleted(status, channel, callback);
        };
    SslAsyncChannel::VerifyCheck check;
    int                          bits           = SSL_VERIFY_NONE;
    bool                         sendServerName = false;
    if (0 == d_verificationMode) {
        bits = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
        if (!d_pinnedKey.empty() && d_serverName.empty()) {
            const std::string pinned = d_pinnedKey;
            check = [pinned](int ok, X509_STORE_CTX *store) {
                return verifyPinnedKey(pinned, ok, store);
            };
            bits = SSL_VERIFY_PEER;
        }
        else {
            check = [this](int ok, X509_STORE_CTX *store) { return verifyPeer(ok, store); };
            if (!d_serverName.empty()) {
                KIVL_LOG_INFO << "ClientSentSniMessage(" << d_serverName << ").";
                sendServerName = true;
            }
        }
    }
    else if (2 == d_verificationMode) {
        check = [](int, X509_STORE_CTX *) { return 1; };
        bits  = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    }

    SslAsyncChannel *channel =
        std::pmr::polymorphic_allocator<SslAsyncChannel>(d_allocator_p)
            .new_object<SslAsyncChannel>(network, d_context, d_channelMode, onHandshake, check,
                                         bits, d_peer, d_bufferFactory_p, d_serverName,
                                         sendServerName, d_allocator_p);
    d_pending.insert(channel);

    bool failed = false;
    if (!d_clientCertificate.empty() && !d_clientKey.empty() &&
        0 != channel->useCertificateAndKey(d_clientCertificate, d_clientKey)) {
        KIVL_LOG_ERROR << "Failed to initialize SSL channel";
        failed = true;
    }
    if (!failed) {
        const int rc = channel->tryResumeSession();
        if (0 != rc) {
            KIVL_LOG_ERROR << "Error when trying SSL session resuse: rc " << rc;
        }
        SslAsyncChannel::logDiagnostic("SSL_START");
        if (0 != channel->handshake()) {
            KIVL_LOG_ERROR << "Failed to start SSL handshake";
            failed = true;
        }
    }
    if (!failed) {
        return;
    }
    // The channel cannot be used.  The caller learns it first (a session
    // pool then closes the network channel itself and reports the failure);
    // the TLS channel is then closed, which ends its network reads, and
    // freed: its handshake callback can no longer run.  The network channel
    // outlives this call, which its owner makes.
    d_pending.erase(channel);
    guard.release()->unlock();
    callback(-1, nullptr);
    discard(channel);
}

void SslSessionFactory::discard(SslAsyncChannel *channel)
{
    channel->close();
    std::pmr::polymorphic_allocator<SslAsyncChannel>(d_allocator_p).delete_object(channel);
}

void SslSessionFactory::handshakeCompleted(int                status,
                                           SslAsyncChannel   *channel,
                                           const Callback    &callback)
{
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        if (0 == d_pending.count(channel)) {
            return;  // already given up
        }
    }
    d_observer(status);
    if (0 == status) {
        SslAsyncChannel::logDiagnostic("SSL_SUCCESS");
        std::shared_ptr<kuqmt_SessionFactory> wrapped = d_wrappedFactory;
        wrapped->allocate(channel, [this, channel, callback](int rc, kuqmt_Session *session) {
            sessionCreated(rc, session, channel, callback);
        });
        return;
    }
    SslAsyncChannel::logDiagnostic("SSL_HANDSHAKE_FAILED");
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_pending.erase(channel);
    }
    callback(-1, nullptr);
    discard(channel);  // the network channel is alive: it is calling us
}

void SslSessionFactory::sessionCreated(int               status,
                                       kuqmt_Session    *session,
                                       SslAsyncChannel  *channel,
                                       const Callback   &callback)
{
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        if (0 == d_pending.erase(channel)) {
            return;  // a second result for the channel
        }
        if (0 == status && session) {
            d_sessions[session] = channel;
        }
    }
    callback(status, session);
    if (0 != status || !session) {
        discard(channel);
    }
}

void SslSessionFactory::deallocate(kuqmt_Session *session)
{
    SslAsyncChannel *channel = nullptr;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        auto entry = d_sessions.find(session);
        if (entry == d_sessions.end()) {
            return;
        }
        channel = entry->second;
        d_sessions.erase(entry);
    }
    d_wrappedFactory->deallocate(session);
    std::pmr::polymorphic_allocator<SslAsyncChannel>(d_allocator_p).delete_object(channel);
}

int SslSessionFactory::numSessions() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return int(d_sessions.size());
}

int SslSessionFactory::numChannels() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return int(d_sessions.size() + d_pending.size());
}

int SslSessionFactory::verifyPeer(int preverifyOk, X509_STORE_CTX *store) const
{
    X509     *certificate = X509_STORE_CTX_get_current_cert(store);
    const int depth       = X509_STORE_CTX_get_error_depth(store);
    char      subject[256] = {};
    if (certificate) {
        X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
    }
    if (!preverifyOk) {
        const int error = X509_STORE_CTX_get_error(store);
        logVerifyError(error, depth, subject);
        if (X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT == error ||
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY == error) {
            char issuer[256] = {};
            if (certificate) {
                X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, sizeof issuer);
            }
            KIVL_LOGF_ERROR("issuer= %s\n", issuer);
        }
    }
    if (!d_serverName.empty() && 0 == depth && certificate &&
        1 != X509_check_host(certificate, d_serverName.data(), d_serverName.size(), 0,
                             nullptr)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        logVerifyError(X509_V_ERR_HOSTNAME_MISMATCH, depth, subject);
        return 0;
    }
    return preverifyOk;
}

int SslSessionFactory::verifyPinnedKey(const std::string &pinnedKey,
                                       int,
                                       X509_STORE_CTX    *store)
{
    X509     *certificate = X509_STORE_CTX_get0_cert(store);
    EVP_PKEY *key         = certificate ? X509_get0_pubkey(certificate) : nullptr;
    if (!key || EVP_PKEY_RSA != EVP_PKEY_get_base_id(key)) {
        return 0;
    }
    BIGNUM *modulus = nullptr;
    if (1 != EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus)) {
        return 0;
    }
    const int bits = BN_num_bits(modulus);
    int       answer = 0;
    if (0 == bits) {
        KIVL_LOG_ERROR << "0 bits in public key of gateway certificate";
    }
    else {
        const std::size_t size = (bits + 7) / 8;
        if (size > pinnedKey.size()) {
            KIVL_LOG_ERROR << "gateway certificate public key longer than expected: " << size
                           << " bytes";
        }
        else {
            std::vector<unsigned char> bytes(size);
            BN_bn2bin(modulus, bytes.data());
            answer = pinnedKey.size() == size &&
                     0 == std::memcmp(bytes.data(), pinnedKey.data(), size);
        }
    }
    BN_free(modulus);
    return answer;
}

}  // namespace nirssl
