/*
 * Opens one connection at a time through the session pool, choosing at each connect between the
 * plain session factory and a TLS factory wrapped around it. The pool's reports arrive in
 * onSessionState, which turns them into the caller's callback: a session when the link is up, null
 * when none will come. d_handle and d_idle record the connection that the pool holds for this
 * client; closeHandle and the destructor rely on them.
 */
#include <lartcp_tcpclient.h>

#include <lartcp_commsession.h>
#include <lartcp_commsessionfactory.h>

#include <lazp_connectoptions.h>

#include <nirssl_sslasyncchannel.h>
#include <nirssl_sslcontext.h>
#include <nirssl_sslcontextutil.h>
#include <nirssl_sslsessionfactory.h>
#include <nirssl_sslutil.h>

#include <kivl_logstream.h>
#include <kuqmt_asyncchannel.h>
#include <kuqmt_session.h>
#include <kuqmt_sessionpool.h>
#include <kyrma_defaultallocator.h>

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

KIVL_LOG_SET_CATEGORY("lartcp.tcl");

namespace lartcp {

TcpClient::TcpClient(kuqmt_SessionPool       *pool,
                     kuwb::BlobBufferFactory *factory,
                     kyrma::Allocator        *basicAllocator)
: d_factory_p(factory)
, d_plainFactory(std::make_shared<CommSessionFactory>(factory, basicAllocator))
, d_pool_p(pool)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_interval(10, 0)
{
}

TcpClient::~TcpClient()
{
    KIVL_LOG_TRACE << "Destroyed :(";
    // Idle is false from a connect until the pool refuses it or closeHandle meets the current
    // handle, so a connection that is up or still being tried is closed here.
    if (!d_idle) {
        const int rc = d_pool_p->closeHandle(d_handle);
        if (rc != 0) {
            KIVL_LOG_TRACE << "kuqmt_SessionPool::closeHandle returned " << rc;
        }
    }
    // The pool was given a raw pointer to this factory, so the handle is closed first.
    d_tlsFactory.reset();
}

int TcpClient::connect(const SessionCallback &callback, const lazp::ConnectOptions *options)
{
    if (options->secure) {
        nirssl::SslUtil::initialize();
        // A non-negative index counts as already registered, so a later secure connect skips the
        // registration.
        if (nirssl::SslAsyncChannel::asyncChannelIndex() < 0
            && nirssl::SslAsyncChannel::setAsyncChannelIndex() != 0) {
            return -1;
        }
        nirssl::SslCtxPtr context = nirssl::SslUtil::createClientContext();
        if (!context) {
            KIVL_LOG_ERROR << "Failed to create the TLS context";
            return -1;
        }
        // Empty CA text is no error: the loading step is skipped and the connect goes on.
        if (!options->caCertificates.empty()
            && 0 != nirssl::SslContextUtil::addCaCertificates(
                        context.get(), options->caCertificates.data(),
                        static_cast<int>(options->caCertificates.size()))) {
            KIVL_LOG_ERROR << "Failed to load CA certificates";
            return -1;
        }
        auto shared = std::make_shared<nirssl::SslContext>(std::move(context), d_allocator_p);
        // The TLS factory makes its sessions through the plain one, so the plain factory's flag
        // has to match the kind of link in both branches.
        d_plainFactory->setSecure(true);
        d_tlsFactory = std::make_unique<nirssl::SslSessionFactory>(
            options->clientCertificate, options->clientPrivateKey, "", d_plainFactory,
            [](int status) {
                if (status == 0) {
                    KIVL_LOG_TRACE << "SSL Session Factory status: OK";
                }
                else {
                    KIVL_LOG_ERROR << "SSL Session Factory status: FAILED";
                }
            },
            shared, nirssl::PeerAddressKey(), d_factory_p, options->verifyServer ? 0 : 1, "",
            d_allocator_p);
    }
    else {
        // Without this, a plain connect after a secure one would still pick the TLS factory below,
        // and isSecure would stay true.
        d_tlsFactory.reset();
        d_plainFactory->setSecure(false);
    }
    if (!d_idle) {
        d_pool_p->closeHandle(d_handle);
    }
    KIVL_LOG_INFO << "Attempting connection to wyb server on port "
                  << options->address.portNumber();
    // Both are set before the pool is called, because its thread may report a failure, and
    // closeHandle set d_idle, before connect returns. Clearing d_idle afterwards would mark a
    // closed connection as open.
    d_handle = 0;
    d_idle   = false;
    kuqmt_SessionFactory *factory = d_tlsFactory ? static_cast<kuqmt_SessionFactory *>(
                                                       d_tlsFactory.get())
                                                 : d_plainFactory.get();
    // The caller hears of a failed connection once, however the pool
    // reports it.
    auto failureReported = std::make_shared<std::atomic<bool>>(false);
    // Copies of this lambda share one flag through the shared pointer, and the flag lives as long
    // as any copy does. A later connect gets a flag of its own.
    const int rc = d_pool_p->connect(
        &d_handle,
        [this, callback, failureReported](int state, int handle, kuqmt_Session *session,
                                          void *) {
            onSessionState(state, handle, session, callback, failureReported.get());
        },
        options->address, k_NUM_ATTEMPTS, d_interval, factory, nullptr);
    // A refusal reaches the caller through the return value; the callback is not called here.
    if (rc != 0) {
        d_idle = true;
    }
    return rc;
}

void TcpClient::closeHandle(int handle)
{
    d_pool_p->closeHandle(handle);
    // A report about an older connection must not make the client idle: with d_handle at 7, an
    // event for handle 5 closes 5 and leaves 7 marked as open.
    if (handle == d_handle) {
        d_idle = true;
    }
}

void TcpClient::closeFailed(int                    handle,
                            const SessionCallback &callback,
                            std::atomic<bool>     *failureReported)
{
    closeHandle(handle);
    // exchange returns the old value, so the first failure sees false and calls back, and later
    // ones see true. If a startup failure is followed by CONNECT_FAILED, closeHandle runs twice
    // but the caller gets null once.
    if (callback && !failureReported->exchange(true)) {
        callback(nullptr);
    }
}

// Sorts the pool's reports for one connection. A failed attempt is only logged, as the pool tries
// again by itself. SESSION_DOWN closes the handle without using the callback; TcpConnector2 learns
// of a loss from the session's own close callback.
void TcpClient::onSessionState(int                    state,
                               int                    handle,
                               kuqmt_Session         *session,
                               const SessionCallback &callback,
                               std::atomic<bool>     *failureReported)
{
    KIVL_LOG_TRACE << "Session state " << state;
    switch (state) {
      case kuqmt_SessionPool::SESSION_UP: {
        KIVL_LOG_INFO << "kuqmt_Session started with handle = " << handle;
        // A missing session or channel skips just the socket options. TCP_NODELAY sends small
        // messages without holding them back to be merged, and SO_KEEPALIVE lets the system notice
        // a vanished peer on a quiet link.
        if (kuqmt_AsyncChannel *channel = session ? session->channel() : nullptr) {
            channel->setSocketOption(TCP_NODELAY, IPPROTO_TCP, 1);
            channel->setSocketOption(SO_KEEPALIVE, SOL_SOCKET, 1);
        }
        if (!callback) {
            KIVL_LOG_TRACE << "no session established callback registered";
            return;
        }
        callback(dynamic_cast<CommSession *>(session));
        return;
      }
      case kuqmt_SessionPool::CONNECT_ATTEMPT_FAILED:
        KIVL_LOG_INFO << "Connection Attempt Failed, will try once more";
        return;
      case kuqmt_SessionPool::SESSION_DOWN:
        KIVL_LOG_TRACE << "session down";
        closeHandle(handle);
        return;
      case kuqmt_SessionPool::SESSION_ALLOC_FAILED:
      case kuqmt_SessionPool::SESSION_STARTUP_FAILED:
        // No session will come of this connection (a failed TLS handshake
        // ends here): the caller hears of it, as of a failed connection.
        KIVL_LOG_WARN << "************ got a strange session state: " << state;
        closeFailed(handle, callback, failureReported);
        return;
      default:
        break;
    }
    // States from CONNECT_FAILED upwards that have no case above are final failures. Lower ones
    // are logged and leave the handle open.
    if (state >= kuqmt_SessionPool::CONNECT_FAILED) {
        KIVL_LOG_INFO << "Connection Failed [err=" << state << ", oserr=" << errno << "]";
        closeFailed(handle, callback, failureReported);
        return;
    }
    KIVL_LOG_WARN << "************ got a strange session state: " << state;
}

}  // namespace lartcp
