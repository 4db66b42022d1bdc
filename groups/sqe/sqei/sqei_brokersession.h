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
// Services (the table, its opens and the shared service objects),
// subscriptions, voting groups, client commands and publishing with its
// acknowledgements are the operations below; the lifecycle calls their
// restore, reopen, rejoin and clearing steps in their places.
//
// Locks, in nesting order: channel (shared), services, subscriptions or
// groups, requests.  The channel lock is taken exclusively only by
// `channelUp` and `channelDown`, never under another lock of the session.
// Request callbacks run after the requests lock was released.  The session
// holds the channel of the current connection while it is up, and closes
// it only with the channel lock released (a failed write closes it when
// the writing thread lets go of the lock): a channel may report its end
// to `channelDown` from inside `close`.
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
#include <sqei_service.h>
#include <sqei_serviceimpl.h>
#include <sqei_subscription.h>
#include <sqei_subscriptioniterator.h>

#include <sqeat_correlationid.h>
#include <sqeu_limiter.h>

#include <sqec_subscriptionmanager.h>
#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgerrorinfo.h>
#include <sqep_brokermsgservice.h>
#include <sqep_packetheader.h>

#include <kemmt_timereventscheduler.h>
#include <kyrmt_timedsemaphore.h>
#include <kivl_severity.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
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
namespace kyrmt {
class TimedSemaphore;
}

namespace sqei {

struct BrokerSessionConfig {
    // Time-out of subscribe, resubscribe, unsubscribe and leave-group
    // requests.
    kyrs::TimeInterval requestTimeout = kyrs::TimeInterval(30, 0);

    // Time-out of a ServiceOpen request; shortened by tests.
    kyrs::TimeInterval serviceOpenTimeout = kyrs::TimeInterval(60, 0);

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

    // The period of the failed-publish records (two a period); shortened
    // by tests.
    kyrs::TimeInterval failedPublishRecordPeriod = kyrs::TimeInterval(3, 0);
};

// ------------------------------------------------------ services: types

// The results of the service operations and the status of their outcomes.
struct ServiceResult {
    enum Value {
        e_SUCCESS          = 0,
        e_ALREADY_OPEN     = 100,
        e_INTERNAL_ERROR   = -1,
        e_TIMEOUT          = -2,
        e_INVALID_ARGUMENT = -3,
        e_DISCONNECTED     = -5,
        e_INVALID_URL      = -100,
        e_SERVICE_NOT_OPEN = -101
    };

    // "SUCCESS" ... "SERVICE_NOT_OPEN", "(* UNKNOWN *)" for other values.
    static const char *toAscii(int value);
};

// A synchronous caller of an open: the outcome is stored and the
// semaphore posted, unless the caller gave up waiting (`d_withdrawn`), so
// that a late outcome never reaches a caller that is gone.  Shared by the
// caller, the service's waiter list and the request in flight.
struct ServiceOpenWait {
    kyrmt::TimedSemaphore d_semaphore;
    int                   d_status    = 0;
    bool                  d_withdrawn = false;  // under the services lock
};

// A caller waiting for the outcome of an open: a synchronous caller, or
// an asynchronous one told by a SERVICEOPEN_RESULT event with its
// correlation id.
struct ServiceWaiter {
    std::variant<std::monostate, std::shared_ptr<ServiceOpenWait>,
                 sqeat::CorrelationId>
        d_target;
};

// One service of the session, by its key "name:major.minor".
class ServiceInfo {
  public:
    enum State { CLOSED = 0, OPEN = 1, OPENING = 2 };

    std::string                  d_key;
    std::string                  d_name;
    int                          d_major         = 1;
    int                          d_minor         = 0;
    int                          d_flags         = 0;  // 1 publish, 2 subscribe, 4 elect
    int                          d_state         = CLOSED;
    std::shared_ptr<ServiceImpl> d_service;
    std::vector<ServiceWaiter>   d_waiters;
    bool                         d_isElectorOnly = false;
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

    // The negotiator's report that the broker accepted `channel`, which
    // the session holds until `channelDown`.
    void channelUp(const std::shared_ptr<moxsc::Channel> &channel,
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

    // -------------------------------------------------------- services
    // Intent flags of an open: 1 publish, 2 subscribe, 4 elect.

    // Opens the service of `url` and waits at most `timeout` (86400 s when
    // zero): 0 when it is open (also when it already was), else the failed
    // outcome (-1, -2, -5) or -100 for an invalid URL.
    int openService(std::string_view url, int flags,
                    const kyrs::TimeInterval &timeout);

    // Starts opening the service of `url`: 0 (a SERVICEOPEN_RESULT event
    // with `correlationId` follows), 100 when it is already open with
    // these intents (no event), -100 for an invalid URL.
    int openServiceAsync(const sqeat::CorrelationId &correlationId,
                         std::string_view url, int flags);

    // The service object: 0, -101 when unknown or not yet open (logged),
    // -3 for an unknown service id, -100 for an invalid URL.
    int getService(Service *result, int serviceId, int major,
                   int minor);
    int getService(Service *result, std::string_view url);

    // As `getService`, without logging when the service is not open.
    int getServiceIfOpen(Service *result, int serviceId, int major,
                         int minor);
    int getServiceIfOpen(Service *result, std::string_view url);

    // The publish limiter of service key (major << 26) | service id, or
    // null.  Takes only the limiters' own lock.
    std::shared_ptr<sqeu::Limiter> limiter(std::uint32_t serviceKey) const;

    // The accumulated intents of the service of `key`, -1 when unknown.
    int serviceFlags(std::string_view key) const;

    // ---------------------------------------------------- subscriptions

    // Subscribes topic i under correlation id i: 0, or the code of the last
    // failed topic: -100 invalid topic, -101 service not open in this
    // session, -102 service not opened with subscribe intent.
    int subscribe(const sqeat::CorrelationId *const *correlationIds,
                  const sqep::TopicBuffer *const    *topics,
                  int                                count);

    // Gives the subscription of correlation id i the topic i: 0, or the
    // code of the last failure: -100 invalid topic, -101 unknown id.
    int resubscribe(const sqeat::CorrelationId *const *correlationIds,
                    const sqep::TopicBuffer *const    *topics,
                    int                                count);

    // 0, or -101 when some correlation id has no subscription.
    int unsubscribe(const sqeat::CorrelationId *const *correlationIds,
                    int                                count);

    // A snapshot of every subscription in subscription-id order.
    std::shared_ptr<SubscriptionIterator> subscriptions() const;

    // Appends the correlation ids of the subscriptions that `topic` (a
    // received header) matches, in the subscription manager's order.
    void correlationIds(std::vector<sqeat::CorrelationId> *result,
                        const sqep::TopicBuffer          &topic) const;

    // The topic of the subscription of `correlationId`: false when none.
    bool topic(sqep::TopicBuffer          *result,
               const sqeat::CorrelationId &correlationId) const;

    std::size_t numSubscriptions() const;

    // Waits at most `timeout` until no call of the channel (a received
    // packet, the report of its end) is still running in the session and a
    // channel this session closed (after DISCONNECT_RSP, on the channel's
    // thread) is gone: whether that is so.  Lets an owner destroy the
    // session only once the channel is done with it.
    bool waitForChannelGone(const kyrs::TimeInterval &timeout);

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

    // ------------------------------------- publishing and acknowledgements

    // Writes one data packet (PUBLISH_REQ) to the channel: 0; -4 no
    // channel; -100 longer than the broker's maximum packet size; -101 the
    // broker's hard publish limit is in force; -3 (throttled sessions only)
    // not a data packet or its service has no limiter; -102 the channel
    // refused the write.  A throttled session first waits (holding the
    // channel lock, so every publisher waits) until the service's limiter
    // lets the packet through.
    int publish(const kuwb::Blob &packet);

    // Publishes `packet` as ACKED_PUBLISH_REQ under a fresh 16-bit
    // acknowledgement id and waits for the broker's ACKED_PUBLISH_RSP: 0;
    // -2 none came within `timeout` (zero: 86,400 s); -5 the channel went
    // down meanwhile; -3 the packet is shorter than 12 bytes; else
    // `publish`'s failure.
    int ackedPublish(const kuwb::Blob &packet, const kyrs::TimeInterval &timeout);

    // Acknowledges the persistent message `sequenceNumber`: with
    // `exclusive` false every earlier pending message too; with it true
    // this one only, told to the broker once every earlier one is
    // acknowledged.  0 done (or already covered); -4 no channel; -3 not
    // positive or not pending.
    int acknowledge(std::int64_t sequenceNumber, bool exclusive);

    // The last sequence number the broker was told of, -1 when none.
    std::int64_t lastAckSent() const { return d_lastAckSent.load(); }

    // ------------------------------------------------------- voting groups

    // Default elector options of a group (milliseconds).
    struct ElectorOptions {
        int maxFailoverTimems = 10000;
        int publishPeriodms   = 3000;
        int initialDelayms    = 10000;
    };

    // One joined voting group.
    struct ElectorInfo {
        std::string groupName;
        bool        active   = false;
        int         priority = 0;
        std::string serviceName;
        int         serviceMajor = 0;
    };

    // The group key "group:service.major".
    static std::string groupKey(const std::string                     &groupName,
                                const sqep_brokermsg::ServiceIdentity &service);

    // Joins `groupName` of `service` (name, major, minor) with `priority`
    // (0 to 100): 0; -3 bad name, priority or unknown service; -101 the
    // service was not opened with the elect intent.  Without a channel the
    // group is joined after the next connection.
    int joinGroup(const std::string                     &groupName,
                  const sqep_brokermsg::ServiceIdentity &service,
                  int                                    priority);

    // Leaves a joined group: always 0.
    int leaveGroup(const std::string                     &groupName,
                   const sqep_brokermsg::ServiceIdentity &service);

    // Sets the options of a group not yet joined: 0, or -3 when joined.
    int setElectorOptions(const std::string                     &groupName,
                          const sqep_brokermsg::ServiceIdentity &service,
                          const ElectorOptions                  &options);

    // Asks the broker for the number of peers of a joined group and waits
    // (at most `timeout`, the request time-out when zero): an
    // `sqeat::ElectorResult`; `*count` is set on 0.
    int knownPeers(int                                   *count,
                   const std::string                     &groupName,
                   const sqep_brokermsg::ServiceIdentity &service,
                   const kyrs::TimeInterval              &timeout);

    // The priority of a joined group, -1 when not joined.
    int groupPriority(const std::string                     &groupName,
                      const sqep_brokermsg::ServiceIdentity &service) const;

    // 101 joined and active, 100 joined and inactive, -101 not joined.
    int groupStatus(const std::string                     &groupName,
                    const sqep_brokermsg::ServiceIdentity &service) const;

    // ------------------------------------------ client commands and dumps

    // Where a dump state stands: a `DumpActionType` mode, the count of
    // MESSAGE_COUNT and the end (high-resolution nanoseconds) of
    // TIME_IN_SECONDS.
    struct DumpState {
        std::atomic<int>          d_mode{1};
        std::atomic<int>          d_count{0};
        std::atomic<std::int64_t> d_endTime{0};
    };

    // Applies a broker's debug message to the published or received dump.
    void applyDebugMessage(const sqep_brokermsg::DebugMessage &message);

    // Logs the data messages of `packet` when `state` says a dump is due.
    void dumpIfEnabled(DumpState &state, const kuwb::Blob &packet, bool published);

    int publishedDumpMode() const { return d_publishedDump.d_mode.load(); }
    int receivedDumpMode() const { return d_receivedDump.d_mode.load(); }

    // ---------------------------------------------- for the session facade

    // Gives the subscription of `oldId` the correlation id `newId` (nothing
    // is sent: the broker knows subscriptions by id): 0; -100 `oldId` has
    // no subscription; -101 `newId` is in use; -1 the table refused it.
    int recorrelate(const sqeat::CorrelationId &oldId,
                    const sqeat::CorrelationId &newId);

    // Appends the correlation ids of every subscription that is not being
    // unsubscribed already.
    void activeCorrelationIds(std::vector<sqeat::CorrelationId> *result) const;

  private:
    typedef std::map<int, std::shared_ptr<RequestContext>> RequestMap;

    // Counts a running `channelDown` or `processPacket`, the channel's
    // calls into the session (for `waitForChannelGone`).
    struct ChannelScope {
        ChannelScope(BrokerSession *session, bool endsChannel);
        ~ChannelScope();
        BrokerSession *d_session_p;
        bool           d_endsChannel;
    };

    // ------------------------------------ services and subscriptions
    typedef std::map<std::string, std::unique_ptr<ServiceInfo>> ServiceMap;
    typedef std::pair<std::string, int>                         TopicEntry;

    // The topics of one (re)subscription pass, sent in requests of at most
    // `budget` bytes of topic text (`addToBatch`, then `flushBatch`).
    struct SubscriptionBatch {
        std::vector<TopicEntry> entries;
        std::size_t             bytes = 0;
        std::size_t             budget;
        bool                    isResubscribe;
    };

    int open(std::string_view url, int flags, const ServiceWaiter &waiter);
    void sendServiceOpen(ServiceInfo &info, int flags,
                         const ServiceWaiter &waiter);
    void onServiceOpenResponse(ResponseCode code, const void *response,
                               const std::string &key, int flags,
                               const ServiceWaiter &waiter);
    void makeServiceObject(ServiceInfo                              &info,
                           sqep_brokermsg::ServiceOpenResponse       response);
    void announceOpen(ServiceInfo &info, bool channelUp);
    void failOpen(ServiceInfo &info, const ServiceWaiter *bound, int status,
                  const std::string &text);
    int  reopenClosedServices();
    void closeServices();
    void notifyWaiters(ServiceInfo &info, const ServiceWaiter *bound,
                       int status, const std::string &text);
    void notify(const ServiceWaiter &waiter, int status,
                const std::string &text);
    int  service(Service *result, const std::string &key, bool quiet);
    int  serviceById(Service *result, int serviceId, int major,
                     int minor, bool quiet);
    int  serviceByUrl(Service *result, std::string_view url,
                      const char *what, bool quiet);
    ServiceInfo *serviceOfTopic(const sqep::TopicBuffer &topic);
    void restoreServices(const sqep_brokermsg::PersistentService *services,
                         std::size_t                              count);
    void restoreSubscriptions(
        const sqep_brokermsg::TopicSubscription *subscriptions,
        std::size_t                              count);
    void notifyRestoredServices();
    void clearServicesAndSubscriptions();

    int  addSubscription(const Subscription &record);
    void removeSubscriptionRecord(int subscriptionId);
    // Removes the record holding `id` if it is unsubscribed and only waits
    // for its result event to be let go.
    void releaseUnsubscribed(const sqeat::CorrelationId &id);
    Subscription *findByCorrelationId(const sqeat::CorrelationId &id);
    const Subscription *findByCorrelationId(
        const sqeat::CorrelationId &id) const;
    void registerSubscription(int subscriptionId, bool add,
                              const sqep::TopicBuffer *topic);
    void resubscribeService(const ServiceInfo &service);
    std::size_t batchBudget() const;
    void sendSubscription(const std::vector<TopicEntry> &batch,
                          bool                           isResubscribe);
    void addToBatch(SubscriptionBatch       *batch,
                    const sqep::TopicBuffer &topic,
                    int                      subscriptionId);
    void flushBatch(SubscriptionBatch *batch);
    void onSubscribeResponse(ResponseCode code, const void *response,
                             bool isResubscribe,
                             const std::shared_ptr<std::vector<int>> &ids);
    void sendUnsubscription(const std::vector<int> &ids);
    void onUnsubscribeResponse(const std::vector<int> &ids, ResponseCode code,
                               const void *response);
    void removeSubscription(int requestId, int subscriptionId);
    void postSubscriptionEvent(EventType::Value              type,
                               int                           status,
                               const sqeat::CorrelationId   &id,
                               std::vector<std::shared_ptr<Event>> *keep =
                                   nullptr);

    // Posts an event of `type` (with `status`).
    void post(EventType::Value type, int status = 0);

    // Posts the connection event after a (re)connection.
    void postConnectionEvent();

    // Completion of one ServiceOpen request after a (re)connection.
    void serviceOpenCompleted(bool channelLost);

    // Takes every pending request out; calls each with `code` unlocked.
    void endAllRequests(ResponseCode code);

    // Writes `packet` to the channel: 0, or -1 after logging a refused
    // write and closing the channel: at once when this thread holds no
    // `ChannelLock` of the session, else when it releases it.  Called with
    // the channel lock held by the caller.
    int write(const kuwb::Blob &packet);

    // The channel lock, held shared by one thread for one scope.  A write
    // the channel refuses while the thread holds it leaves the close to
    // the release (`closeOnRelease`): closing may report the channel's end
    // to `channelDown` at once, on this thread, which takes the lock
    // exclusively.  The locks a thread holds form a chain of its own.
    class ChannelLock {
      public:
        explicit ChannelLock(BrokerSession *session);
        ChannelLock(const ChannelLock &)            = delete;
        ChannelLock &operator=(const ChannelLock &) = delete;
        ~ChannelLock();

        // The outermost lock of `session` this thread holds, or null.
        static ChannelLock *held(const BrokerSession *session);

        void closeOnRelease(const std::shared_ptr<moxsc::Channel> &channel)
        {
            d_toClose = channel;
        }

      private:
        BrokerSession                      *d_session_p;
        std::shared_lock<std::shared_mutex> d_lock;
        ChannelLock                        *d_outer_p;
        std::shared_ptr<moxsc::Channel>     d_toClose;

        static thread_local ChannelLock *s_innermost;
    };

    // Closes `channel` (when not null) and records that its end is due.
    // Never with the channel lock held.
    void closeChannel(const std::shared_ptr<moxsc::Channel> &channel);

    // An empty packet blob from the session's factory.
    kuwb::Blob makeBlob() const;

    void registerRequest(int requestId, const std::shared_ptr<RequestContext> &);

    void onSubscriptionData(const kuwb::Blob &packet, int type);
    void onErrorAdvisory(const kuwb::Blob &packet);
    void onDisconnectResponse();
    void onSlowConsumerShutdown(int reconnectSeconds);
    void closeChannelUnlocked();
    void eventHandlerLoop();
    void postShutdown();

    // The lifecycle's steps of services, subscriptions, groups and
    // commands.
    int  reopenServices();
    void restorePersistentState(const sqep_brokermsg::PersistentState &);
    void rejoinGroups();
    void markGroupsInactive();
    void clearTables();
    void processElectResponse(const kuwb::Blob &packet);
    void processClientCommand(const kuwb::Blob &packet);
    void processAckedPublishResponse(
        const sqep_brokermsg::AckedPublishResponse &response);

    kyrma::Allocator                  *d_allocator_p;
    std::atomic<bool>                  d_isStarted;
    std::atomic<bool>                  d_wasOnceConnected;
    std::mutex                         d_disconnectLock;
    std::condition_variable            d_disconnectCondition;
    int                                d_disconnectCount;
    kuwb::BlobBufferFactory           *d_blobBufferFactory_p;
    BrokerSessionConfig                d_config;
    // services and subscriptions (before the event queue: a queued
    // event's completion may still reach the subscription table)
    ServiceMap                         d_services;
    std::map<int, std::string>         d_serviceNames;
    std::map<int, Subscription>        d_subscriptions;  // id order
    std::unordered_map<sqeat::CorrelationId, int> d_subscriptionsByCorrelationId;
    std::mutex                         d_downLock;
    std::condition_variable            d_downCondition;
    std::atomic<int>                   d_channelCallsInProgress{0};
    std::atomic<bool>                  d_closeRequested{false};
    mutable std::mutex                 d_limitersLock;
    std::vector<std::pair<std::uint32_t, std::shared_ptr<sqeu::Limiter>>>
                                       d_limiters;
    RequestMap                         d_pendingRequests;
    std::shared_ptr<moxsc::Channel>    d_channel;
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
    mutable std::mutex                 d_groupsLock;
    mutable std::mutex                 d_requestsLock;
    mutable std::mutex                 d_subscriptionsLock;
    std::atomic<int>                   d_pendingOpens;
    std::atomic<std::int64_t>          d_lastAckSent;
    mutable std::mutex                 d_pendingAckLock;
    std::deque<std::int64_t>           d_pendingAck;
    std::size_t                        d_pendingAckCapacity;
    EventQueue                         d_eventQueue;

    // ------------------------------------- publishing and acknowledgements

    // One acknowledged publish waiting for its answer.
    struct AckWaiter {
        kyrmt::TimedSemaphore *d_semaphore_p;
        int                   *d_result_p;
    };

    // Whether a failed-publish record may be written now (at most 2 per 3 s).
    bool allowFailedPublishRecord();

    // Empties the acknowledged-publish and dump state of a previous run.
    void resetPublishingState();

    // Ends every waiting acknowledged publish with -5.
    void endAckWaiters();

    std::atomic<int>                   d_failedPublishCount{0};
    std::atomic<std::int64_t>          d_failedPublishReset{0};
    std::mutex                         d_ackedPublishLock;
    std::uint16_t                      d_ackIdCounter = 0;
    std::unordered_map<int, AckWaiter> d_ackWaiters;

    // ------------------------------------------------------- voting groups

    void sendElectAvailable(const ElectorInfo &info, const ElectorOptions &options);
    void onElectAvailableResponse(ResponseCode, const void *, const ElectorInfo &);
    void onElectUnavailableResponse(ResponseCode, const void *, const ElectorInfo &);
    void clearGroups();

    std::map<std::string, ElectorInfo>    d_groups;
    std::map<std::string, ElectorOptions> d_electorOptions;

    // ------------------------------------------ client commands and dumps

    void dump(const kuwb::Blob &packet, bool published);

    DumpState d_publishedDump;
    DumpState d_receivedDump;
};

}  // namespace sqei

#endif
