#ifndef INCLUDED_SQEI_BROKERSESSION
#define INCLUDED_SQEI_BROKERSESSION

// The client side of one logical connection to the message-bus broker.  It
// owns no connection: the negotiator calls `channelUp` once the broker
// accepted a channel, the application session hands every received packet
// to `processPacket` and calls `channelDown` when the channel is gone.  It
// keeps the requests in flight (each ends exactly once: by its response,
// its time-out, the loss of the channel or the stop of the session), turns
// what the broker sends into session events, and delivers those through
// its bounded event queue, on its own event-handler thread when given an
// event handler, else to callers of `nextEvent`.
//
// Services, subscriptions, voting groups, client commands and acknowledged
// publishing are reached through the seams marked below (they log and
// drop for now); the lifecycle already calls them in their places.
//
// Locks, in nesting order: channel (shared), services, subscriptions or
// groups, requests.  The channel lock is taken exclusively only by
// `channelUp` and `channelDown`, never under another lock of the session.
// Request callbacks run after the requests lock was released.
//
// Thread safety: every operation from any thread, except that `start`,
// `stop` and the destructor are not called at once with each other.
//
//   sqei::BrokerSessionConfig config;
//   sqei::BrokerSession session(handler, &factory, config);
//   session.start();
//   ... the negotiator calls session.channelUp(channel, response);
//   session.stop();

#include <sqei_eventqueue.h>

#include <sqec_subscriptionmanager.h>
#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgerrorinfo.h>
#include <sqep_brokermsgservice.h>
#include <sqep_packetheader.h>

#include <kemmt_timereventscheduler.h>
#include <kivl_severity.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace moxsc {
class Channel;
}

namespace sqei {

struct BrokerSessionConfig {
    // Time-out of subscribe, resubscribe, unsubscribe and leave-group
    // requests.
    kyrs::TimeInterval requestTimeout = kyrs::TimeInterval(30, 0);

    // Handed to the event queue when the low watermark is positive.
    int dataQueueLowWatermark  = 0;
    int dataQueueHighWatermark = 0;
    int dataQueueMaxSize       = 0;

    // Passed with every write to the channel.
    int writeHighWatermark = 0x7FFFFFFF;

    // Received persistent messages are recorded for acknowledgement.
    bool usePersistence     = false;
    int  maxUnackedMessages = 0;

    // Every opened service gets a publish limiter.
    bool isThrottled = false;

    // How long `stop` waits for the broker's disconnect answer (and for the
    // event-handler thread); shortened by tests.
    kyrs::TimeInterval stopTimeout = kyrs::TimeInterval(60, 0);
};

class BrokerSession {
  public:
    // How a request ended.  1 is never passed.
    enum ResponseCode {
        RESPONSE     = 0,
        TIMEOUT      = 2,
        CHANNEL_DOWN = 3,
        CANCELED     = 4
    };

    // (code, header, decoded body): the body is of the type the request
    // expects (null unless RESPONSE); the header all zero unless RESPONSE.
    typedef std::function<void(ResponseCode, const sqep::PacketHeader &,
                               const void *)>
        ResponseCallback;

    // One outstanding request.  It records the packet type (and, for
    // ELECT_RSP, the alternative) its answer must have, so that an answer
    // of another type under its id is never read as its type.
    struct RequestContext {
        ResponseCallback d_callback;
        int              d_timerHandle       = -1;
        int              d_expectedType      = 0;
        int              d_expectedSelection = -1;  // -1: any
        kyrs::TimeInterval d_timeoutInterval;
    };

    typedef std::function<void(const std::shared_ptr<Event> &)> EventHandler;

    BrokerSession(const EventHandler        &eventHandler,
                  kuwb::BlobBufferFactory   *blobBufferFactory,
                  const BrokerSessionConfig &config,
                  kyrma::Allocator          *basicAllocator = nullptr);
    BrokerSession(const BrokerSession &)            = delete;
    BrokerSession &operator=(const BrokerSession &) = delete;

    // `stop`, and the event-handler thread is always joined.
    ~BrokerSession();

    // 0, or the non-zero result of starting the scheduler or the
    // event-handler thread.
    int start();

    // Ends the run: cancels pending requests, asks the broker to
    // disconnect and waits (at most `stopTimeout` for each wait) for the
    // shutdown.  A second call does nothing.
    void stop();

    // The first half of `stop`, without waiting.
    void disconnect();

    // The negotiator's report that the broker accepted `channel`.
    void channelUp(moxsc::Channel                       *channel,
                   const sqep_brokermsg::ConnectResponse &response);

    // The application session's report that the channel is gone.
    void channelDown();

    // Posts CONNECTION_REFUSED carrying `error`'s message.
    void connectionRefused(const sqep_brokermsg::ErrorInfo &error);

    // The next event when no event handler was given: waits at most
    // `timeout` (a TIMEOUT event then), or without limit for a zero one.
    std::shared_ptr<Event> nextEvent(const kyrs::TimeInterval &timeout);

    // Instantiated for ServiceOpenRequest, UrlSubscribeRequest,
    // UnsubscribeRequest and ElectRequest.  Encodes `request` in a packet of `packetType`, logs it at `severity`
    // as `name`, registers `callback` under `requestId` (expecting an
    // answer of `expectedType`, and of `expectedSelection` for ELECT_RSP),
    // schedules its time-out and writes it.  The callback runs once.
    template <class REQUEST>
    void sendRequest(int                      packetType,
                     const char              *name,
                     const REQUEST           &request,
                     int                      requestId,
                     const ResponseCallback  &callback,
                     const kyrs::TimeInterval &timeout,
                     kivl_Severity::Level     severity,
                     int                      expectedType,
                     int                      expectedSelection = -1);

    // Instantiated for Disconnect and MessageAck.  Encodes and writes a
    // control packet that expects no answer: 0, or -1
    // when the channel refused the write (the channel is then closed).
    template <class MESSAGE>
    int sendPacket(int packetType, const MESSAGE &message,
                   const char *name = nullptr);

    // The time-out of request `requestId` fired.
    void requestTimedOut(int requestId);

    // Ends request `requestId` with its answer `response` of `header`'s
    // type (and `selection` for ELECT_RSP).  An answer of another type
    // than the request expects is logged and dropped.
    void completeRequest(int                       requestId,
                         const sqep::PacketHeader &header,
                         const void               *response,
                         int                       selection = -1);

    // Dispatches one received packet.  Bad packets are logged and dropped.
    void processPacket(const kuwb::Blob &packet);

    // A fresh request id (the first of a run is 1).
    int nextRequestId() { return ++d_requestIdCounter; }

    EventQueue                 &eventQueue() { return d_eventQueue; }
    sqec::SubscriptionManager  &subscriptionManager()
    {
        return d_subscriptionManager;
    }
    bool isStarted() const { return d_isStarted.load(); }
    bool isPublishingBlocked() const { return d_publishingBlocked.load(); }
    bool hasChannel() const;
    std::size_t numPendingRequests() const;

    // The sequence numbers waiting for acknowledgement, oldest first.
    std::vector<std::int64_t> pendingAcks() const;

    const BrokerSessionConfig &config() const { return d_config; }

  private:
    typedef std::map<int, std::shared_ptr<RequestContext>> RequestMap;

    // Posts an event of `type` (with `status`).
    void post(EventType::Value type, int status = 0);

    // Posts the connection event after a (re)connection.
    void postConnectionEvent();

    // Completion of one ServiceOpen request after a (re)connection.
    void serviceOpenCompleted(bool channelLost);

    // Takes every pending request out; calls each with `code` unlocked.
    void endAllRequests(ResponseCode code);

    // Writes `packet` to the channel: 0, or -1 after logging and closing
    // it.  Called with the channel lock held by the caller.
    int write(const kuwb::Blob &packet);

    // An empty packet blob from the session's factory.
    kuwb::Blob makeBlob() const;

    void registerRequest(int requestId, const std::shared_ptr<RequestContext> &);

    void onSubscriptionData(const kuwb::Blob &packet, int type);
    void onErrorAdvisory(const kuwb::Blob &packet);
    void onDisconnectResponse();
    void onSlowConsumerShutdown(int reconnectSeconds);
    void eventHandlerLoop();
    void postShutdown();

    // Seams filled by the services, subscriptions, groups and commands
    // work: each logs what it was handed and drops it.
    int  reopenServices();
    void restorePersistentState(const sqep_brokermsg::PersistentState &);
    void rejoinGroups();
    void markGroupsInactive();
    void clearTables();
    std::size_t numSubscriptions() const;
    void processElectResponse(const kuwb::Blob &packet);
    void processClientCommand(const kuwb::Blob &packet);
    void processAckedPublishResponse(
        const sqep_brokermsg::AckedPublishResponse &response);
    void correlationIds(std::vector<sqeat::CorrelationId> *result,
                        const sqep::TopicBuffer          &topic);

    kyrma::Allocator                  *d_allocator_p;
    std::atomic<bool>                  d_isStarted;
    std::atomic<bool>                  d_wasOnceConnected;
    std::mutex                         d_disconnectLock;
    std::condition_variable            d_disconnectCondition;
    int                                d_disconnectCount;
    kuwb::BlobBufferFactory           *d_blobBufferFactory_p;
    BrokerSessionConfig                d_config;
    RequestMap                         d_pendingRequests;
    moxsc::Channel                    *d_channel_p;
    EventHandler                       d_eventHandler;
    std::thread                        d_eventHandlerThread;
    std::mutex                         d_threadLock;
    std::condition_variable            d_threadCondition;
    bool                               d_threadDone;
    sqep_brokermsg::ConnectResponse    d_connectResponse;
    kemmt::TimerEventScheduler         d_scheduler;
    std::atomic<int>                   d_requestIdCounter;
    std::atomic<int>                   d_subscriptionIdCounter;
    sqec::SubscriptionManager          d_subscriptionManager;
    std::atomic<bool>                  d_publishingBlocked;
    mutable std::shared_mutex          d_channelLock;
    std::mutex                         d_servicesLock;
    std::mutex                         d_groupsLock;
    mutable std::mutex                 d_requestsLock;
    mutable std::mutex                 d_subscriptionsLock;
    std::atomic<int>                   d_pendingOpens;
    std::atomic<std::int64_t>          d_lastAckSent;
    mutable std::mutex                 d_pendingAckLock;
    std::deque<std::int64_t>           d_pendingAck;
    std::size_t                        d_pendingAckCapacity;
    EventQueue                         d_eventQueue;
};

}  // namespace sqei

#endif
