#ifndef INCLUDED_LARTCP_TCPCLIENT
#define INCLUDED_LARTCP_TCPCLIENT

// Makes the host link's one connection through a session pool: plain, or
// wrapped in TLS (SSL 2 and 3 off, no session tickets, the cipher list
// "HIGH:!aNULL:!3DES:!MD5:!EXP:!LOW:!MEDIUM", the server's chain checked
// against the given CA certificates when `verifyServer` is set; the host
// name is not checked).  Up to 4 attempts, 10 seconds apart by default.
// The session callback is called once per connection: with the session
// when it is up, or with null when every attempt failed or the session
// could not be set up.
//
// Thread safety: `connect` from one thread; the session callback runs on
// the pool's thread.  The pool, the blob buffer factory and the callback's
// targets outlive the client.
//
//   lartcp::TcpClient client(&pool, &buffers);
//   client.connect([](lartcp::CommSession *s) { ... }, &options);

#include <kyrs_timeinterval.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class kuqmt_Session;
class kuqmt_SessionPool;
namespace kuwb { class BlobBufferFactory; }
namespace kyrma { class Allocator; }
namespace lazp { struct ConnectOptions; }
namespace nirssl { class SslSessionFactory; }

namespace lartcp {

class CommSession;
class CommSessionFactory;

class TcpClient {
  public:
    typedef std::function<void(CommSession *session)> SessionCallback;

    enum { k_NUM_ATTEMPTS = 4 };

    TcpClient(kuqmt_SessionPool       *pool,
              kuwb::BlobBufferFactory *factory,
              kyrma::Allocator        *basicAllocator = nullptr);
    TcpClient(const TcpClient &) = delete;
    TcpClient &operator=(const TcpClient &) = delete;

    // Closes an outstanding connection and drops the TLS factory.
    ~TcpClient();

    // The time between attempts (and each attempt's wait); 10 seconds
    // unless set.  Tests of the failure path set milliseconds.
    void setRetryInterval(const kyrs::TimeInterval &interval) { d_interval = interval; }

    // Begins one connection to `options->address`: 0 when the pool took
    // it; -1 when the CA text does not load; else the pool's refusal.
    int connect(const SessionCallback &callback, const lazp::ConnectOptions *options);

    // The plain factory (its flags decide the sessions' identity).
    CommSessionFactory &sessionFactory() { return *d_plainFactory; }

    // Whether a TLS factory exists (the last connection was secure).
    bool isSecure() const { return d_tlsFactory != nullptr; }

  private:
    void onSessionState(int                    state,
                        int                    handle,
                        kuqmt_Session         *session,
                        const SessionCallback &callback,
                        std::atomic<bool>     *failureReported);

    // Closes `handle`; the client is idle again when it was its connection.
    void closeHandle(int handle);

    // closeHandle for a connection that will bring no session: `callback`
    // hears of it (with null) once, however many failures follow.
    void closeFailed(int                    handle,
                     const SessionCallback &callback,
                     std::atomic<bool>     *failureReported);

    kuwb::BlobBufferFactory                    *d_factory_p;
    std::shared_ptr<CommSessionFactory>         d_plainFactory;
    int                                         d_handle = 0;
    std::atomic<bool>                           d_idle{true};
    kuqmt_SessionPool                          *d_pool_p;
    std::unique_ptr<nirssl::SslSessionFactory>  d_tlsFactory;
    kyrma::Allocator                           *d_allocator_p;
    kyrs::TimeInterval                          d_interval;
};

}  // namespace lartcp

#endif
