#ifndef INCLUDED_SQEA_SESSION
#define INCLUDED_SQEA_SESSION

// The public face of one message-bus session.  `sqea::Session` builds the
// session implementation (`sqei::Session`) from `sqea::SessionOptions`,
// writes the start record, and forwards services, subscriptions,
// publishing, voting groups and acknowledgements to the broker session
// the implementation owns; it adds the string forms of subscribe and
// resubscribe, the publish path through the event formatter (with a
// throttled record for headers without a topic) and the delivery of events
// to a `sqea::SessionEventHandler`.  When the options name no channel
// factory the session makes a classic-transport factory "brkr" that the
// implementation owns.
//
// `sqea::AbstractSession` is the protocol (the operations in their slot
// order); `sqea::Session` implements it and adds `acknowledge`.
//
// Thread safety: every operation from any thread; the broker session does
// the locking.  With a handler, events reach it on the implementation's
// event thread; the session must outlive every event its handler holds.
//
//   sqea::SessionOptions options;
//   options.setBrokerURIs({"tcp://127.0.0.1:30155"});
//   sqea::Session session(options);
//   session.start();
//   session.openService("//kvo/mbus/quotes", 1, kyrs::TimeInterval(5, 0));
//   session.publish(topic, "abc", 3);
//   session.stop();

#include <sqea_event.h>
#include <sqea_eventbuilder.h>
#include <sqea_service.h>
#include <sqea_sessionoptions.h>
#include <sqea_subscription.h>

#include <sqei_brokersession.h>
#include <sqei_subscriptioniterator.h>

#include <sqeat_correlationid.h>

#include <sqep_topicbuffer.h>

#include <kyrma_managedptr.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kuwb {
class Blob;
}
namespace kyrma {
class Allocator;
}
namespace sqei {
class Session;
struct SessionConfig;
}

namespace sqea {

// Receives every event of a session built with it.
class SessionEventHandler {
  public:
    virtual ~SessionEventHandler();

    // Called on the session's event thread.
    virtual void processEvent(const Event &event) = 0;
};

// The operations of a message-bus session, in slot order.
class AbstractSession {
  public:
    typedef sqei::BrokerSession::ElectorOptions ElectorOptions;

    virtual ~AbstractSession();

    virtual int  start()     = 0;
    virtual void stop()      = 0;
    virtual void stopAsync() = 0;

    virtual int openService(std::string_view url, int flags,
                            const kyrs::TimeInterval &timeout) = 0;
    virtual int openServiceAsync(const sqeat::CorrelationId &correlationId,
                                 std::string_view url, int flags) = 0;
    virtual Service getService(int serviceId, int major, int minor) = 0;
    virtual Service getService(std::string_view url)                = 0;
    virtual int     getServiceIfOpen(Service *result, int serviceId,
                                     int major, int minor)          = 0;
    virtual int     getServiceIfOpen(Service *result, std::string_view url) = 0;

    virtual int subscribe(const Subscription *subscriptions, int count) = 0;
    virtual int subscribe(const sqeat::CorrelationId &correlationId,
                          const sqep::TopicBuffer    &topic)           = 0;
    virtual int subscribe(const sqeat::CorrelationId &correlationId,
                          std::string_view            topicString)     = 0;
    virtual int resubscribe(const Subscription *subscriptions, int count) = 0;
    virtual int resubscribe(const sqeat::CorrelationId &correlationId,
                            const sqep::TopicBuffer    &topic)           = 0;
    virtual int resubscribe(const sqeat::CorrelationId &correlationId,
                            std::string_view            topicString)     = 0;
    virtual int unsubscribe(const Subscription *subscriptions, int count) = 0;
    virtual int unsubscribe(const sqeat::CorrelationId &correlationId)    = 0;
    virtual int unsubscribeAll()                                          = 0;
    virtual std::shared_ptr<sqei::SubscriptionIterator> subscriptions()   = 0;
    virtual int recorrelate(const sqeat::CorrelationId &oldCorrelationId,
                            const sqeat::CorrelationId &newCorrelationId) = 0;

    virtual Event nextEvent(const kyrs::TimeInterval &timeout) = 0;
    virtual Event nextEvent(unsigned milliseconds)             = 0;
    virtual int   pendingDataEvents()                          = 0;

    virtual int publish(const Event &event)                              = 0;
    virtual int publish(const sqep::TopicBuffer &topic, const char *data,
                        int length)                                      = 0;
    virtual int publish(const sqep::TopicBuffer &topic,
                        const kuwb::Blob        &data)                   = 0;
    virtual int ackedPublish(const Event              &event,
                             const kyrs::TimeInterval &timeout)          = 0;

    virtual int joinGroup(const std::string &groupName, const Service &service,
                          int priority)                                  = 0;
    virtual int leaveGroup(const std::string &groupName,
                           const Service     &service)                   = 0;
    virtual int setElectorOptions(const std::string    &groupName,
                                  const Service        &service,
                                  const ElectorOptions &options)         = 0;
    virtual int knownPeers(const std::string &groupName, const Service &service,
                           kyrs::TimeInterval timeout)                   = 0;
    virtual kyrma::ManagedPtr<EventBuilder> createEventBuilder()         = 0;
    virtual int groupPriority(const std::string &groupName,
                              const Service     &service)                = 0;
    virtual int groupStatus(const std::string &groupName,
                            const Service     &service)                  = 0;

    virtual void correlationIds(std::vector<sqeat::CorrelationId> *result,
                                const sqep::TopicBuffer           &topic) = 0;
    virtual bool topic(sqep::TopicBuffer          *result,
                       const sqeat::CorrelationId &correlationId)         = 0;
};

class Session : public AbstractSession {
  public:
    // The library versions of this subsystem and of the messaging
    // infrastructure, and the version the client reports to the broker.
    static const char *const k_SQE_VERSION;  // "KVO_LIB_SQE_2.7.10"
    static const char *const k_MOX_VERSION;  // "KVO_LIB_MOX_1.5.92"
    static const char *const k_SDK_VERSION;  // "SQE_VERSION_2.7.10"

    // Builds the implementation from `options` (contracts: a high
    // watermark of at least 8 MiB; a positive number of unacknowledged
    // messages with a persistence policy).  `handler` may be empty (events
    // are then pulled with `nextEvent`).
    explicit Session(const SessionOptions                  &options,
                     kyrma::ManagedPtr<SessionEventHandler> handler =
                         kyrma::ManagedPtr<SessionEventHandler>(),
                     kyrma::Allocator *basicAllocator = nullptr);
    Session(const Session &)            = delete;
    Session &operator=(const Session &) = delete;
    ~Session() override;

    int  start() override;
    void stop() override;
    void stopAsync() override;

    int openService(std::string_view url, int flags,
                    const kyrs::TimeInterval &timeout) override;
    int openServiceAsync(const sqeat::CorrelationId &correlationId,
                         std::string_view url, int flags) override;
    Service getService(int serviceId, int major, int minor) override;
    Service getService(std::string_view url) override;
    int     getServiceIfOpen(Service *result, int serviceId, int major,
                             int minor) override;
    int     getServiceIfOpen(Service *result, std::string_view url) override;

    int subscribe(const Subscription *subscriptions, int count) override;
    int subscribe(const sqeat::CorrelationId &correlationId,
                  const sqep::TopicBuffer    &topic) override;
    int subscribe(const sqeat::CorrelationId &correlationId,
                  std::string_view            topicString) override;
    int resubscribe(const Subscription *subscriptions, int count) override;
    int resubscribe(const sqeat::CorrelationId &correlationId,
                    const sqep::TopicBuffer    &topic) override;
    int resubscribe(const sqeat::CorrelationId &correlationId,
                    std::string_view            topicString) override;
    int unsubscribe(const Subscription *subscriptions, int count) override;
    int unsubscribe(const sqeat::CorrelationId &correlationId) override;
    int unsubscribeAll() override;
    std::shared_ptr<sqei::SubscriptionIterator> subscriptions() override;
    int recorrelate(const sqeat::CorrelationId &oldCorrelationId,
                    const sqeat::CorrelationId &newCorrelationId) override;

    Event nextEvent(const kyrs::TimeInterval &timeout) override;
    Event nextEvent(unsigned milliseconds) override;
    int   pendingDataEvents() override;

    // -3 unless the event is PUBLISHED_DATA; else the broker session's
    // publish of its packet.
    int publish(const Event &event) override;
    int publish(const sqep::TopicBuffer &topic, const char *data,
                int length) override;

    // -3 (throttled record) for a header without a topic; -100 for data
    // over 65,535 bytes; else the broker session's publish.
    int publish(const sqep::TopicBuffer &topic,
                const kuwb::Blob        &data) override;
    int ackedPublish(const Event              &event,
                     const kyrs::TimeInterval &timeout) override;

    // -3 for an empty service; else the broker session's group operation.
    int joinGroup(const std::string &groupName, const Service &service,
                  int priority) override;
    int leaveGroup(const std::string &groupName,
                   const Service     &service) override;
    int setElectorOptions(const std::string    &groupName,
                          const Service        &service,
                          const ElectorOptions &options) override;

    // The number of peers; -1 when the query failed; -3 empty service.
    int knownPeers(const std::string &groupName, const Service &service,
                   kyrs::TimeInterval timeout) override;
    kyrma::ManagedPtr<EventBuilder> createEventBuilder() override;
    int groupPriority(const std::string &groupName,
                      const Service     &service) override;
    int groupStatus(const std::string &groupName,
                    const Service     &service) override;

    void correlationIds(std::vector<sqeat::CorrelationId> *result,
                        const sqep::TopicBuffer           &topic) override;
    bool topic(sqep::TopicBuffer          *result,
               const sqeat::CorrelationId &correlationId) override;

    // -3 when the message has no sequence number; else the broker
    // session's acknowledgement.
    int acknowledge(const Message &message, bool exclusive);

    // The configuration the implementation was built with.
    const sqei::SessionConfig &configuration() const;

    // Whether `version` does not scan as "KVO_LIB_SQE_%d.%d.%d" or is the
    // development build 99.99.99 (the start then warns).
    static bool isTestBuild(const char *version);

  private:
    // Whether a failure record may be written now (two per 3000 ms).
    struct Throttle {
        std::int64_t              d_interval = 3000000000LL;
        int                       d_maximum  = 2;
        std::atomic<int>          d_count{0};
        std::atomic<std::int64_t> d_lastReset{0};
    };
    bool allowFailedPublishRecord();

    void onEvent(const std::shared_ptr<sqei::Event> &event);

    sqei::BrokerSession &broker() const;

    kyrma::Allocator                      *d_allocator_p;
    kyrma::ManagedPtr<SessionEventHandler> d_eventHandler;
    std::unique_ptr<sqei::SessionConfig>   d_config;
    std::unique_ptr<sqei::Session>         d_impl;
    SessionOptions                         d_options;
    std::unique_ptr<Throttle>              d_throttledFailedPublishPackets_p;
};

}  // namespace sqea

#endif
