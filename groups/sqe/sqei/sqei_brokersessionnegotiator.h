#ifndef INCLUDED_SQEI_BROKERSESSIONNEGOTIATOR
#define INCLUDED_SQEI_BROKERSESSIONNEGOTIATOR

// The connect handshake of the message bus, run by the persistent session
// of every new channel to the broker: one CONNECT_REQ carrying the same
// `ConnectRequest` each time, then at most 20 seconds for the CONNECT_RSP,
// whose result must be SUCCESS.  A refusal (CONNECTION_REFUSED) queues a
// refusal event on the broker session and then calls the refusal callback.
// On success the persistent session asks for the application session,
// `BrokerChannelSessionWrapper`, which hands every packet to the broker
// session and reports the channel's end as `channelDown`.
//
// Thread safety: `negotiate` on the pool's thread, the handlers on the
// channel's thread; one negotiation at a time per channel.
//
//   sqei::BrokerSessionNegotiator negotiator(&factory, request, onRefused);
//   negotiator.setBrokerSession(&brokerSession);
//   // handed to a moxs::PersistentSessionPool

#include <sqep_brokermsgconnect.h>

#include <moxs_persistentappsession.h>
#include <moxs_persistentsessionnegotiator.h>

#include <kyrs_timeinterval.h>

#include <functional>

namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace moxsc {
struct Status;
}

namespace sqei {

class BrokerSession;

class BrokerChannelSessionWrapper : public moxs::PersistentAppSession {
  public:
    BrokerChannelSessionWrapper(BrokerSession           *brokerSession,
                                moxs::PersistentSession *session);

    // The channel is gone: the broker session's `channelDown`.
    ~BrokerChannelSessionWrapper() override;

    void onMessage(const kuwb::Blob &packet) override;

    moxs::PersistentSession *session() const override { return d_session_p; }

  private:
    BrokerSession           *d_brokerSession_p;
    moxs::PersistentSession *d_session_p;
};

class BrokerSessionNegotiator : public moxs::PersistentSessionNegotiator {
  public:
    typedef std::function<void()> RefusedCallback;

    BrokerSessionNegotiator(
        kuwb::BlobBufferFactory                  *blobBufferFactory,
        const sqep_brokermsg::ConnectRequest     &request,
        const RefusedCallback                    &connectionRefused,
        kyrma::Allocator                         *basicAllocator = nullptr);

    // The broker session that channels join; set before the first one.
    void setBrokerSession(BrokerSession *brokerSession)
    {
        d_brokerSession_p = brokerSession;
    }

    // How long the answer may take (20 seconds unless changed).
    void setResponseTimeout(const kyrs::TimeInterval &timeout)
    {
        d_responseTimeout = timeout;
    }

    // 0 when the request was written and the read armed (`done` reports
    // the outcome later, once), -1 when the handshake could not start.
    int negotiate(moxs::PersistentSession *session,
                  const Completion        &done) override;

    void createAppSession(kyrma::ManagedPtr<moxs::PersistentAppSession> *result,
                          moxs::PersistentSession *session,
                          kyrma::Allocator        *allocator) override;

    // The response handler: judges one CONNECT_RSP; always false (the
    // negotiation read ends after it).
    bool onResponse(const kuwb::Blob &packet, const Completion &done);

    // The read-error handler (time-out and bad length included).
    void onReadError(const moxsc::Status &status, const Completion &done);

    const sqep_brokermsg::ConnectResponse &connectResponse() const
    {
        return d_connectResponse;
    }

  private:
    kyrma::Allocator                *d_allocator_p;
    BrokerSession                   *d_brokerSession_p;
    RefusedCallback                  d_connectionRefused;
    kuwb::BlobBufferFactory         *d_blobBufferFactory_p;
    sqep_brokermsg::ConnectRequest   d_connectRequest;
    sqep_brokermsg::ConnectResponse  d_connectResponse;
    kyrs::TimeInterval               d_responseTimeout;
};

}  // namespace sqei

#endif
