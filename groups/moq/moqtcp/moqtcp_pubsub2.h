#ifndef INCLUDED_MOQTCP_PUBSUB2
#define INCLUDED_MOQTCP_PUBSUB2

// The endpoint that joins one data-model session to the engine (log
// category "MOQ.TCP.PUBSUB2").  It stands for the peer in both roles:
// - as a `moqip::Publisher2` for the models the peer publishes: the engine
//   hands it the requests of local subscribers, which it writes to the peer
//   as control messages; the peer's answers, events and data come back
//   through the session (`receive...`) and go to the engine's subscriber
//   interface;
// - as a `moqip::Subscriber2` for the peer's subscribers: the peer's
//   requests become publisher requests for the engine (or for the
//   resolved-model manager), and what the engine delivers is written to the
//   peer, without the options area for a peer that does not support them.
// Records toward the engine come from the configuration's pools.
//
// Bookkeeping for the configuration's monitor (none without one): the
// subscriptions of the peer with their monitor handles, the byte counters
// of their models, and the subscription id of each subscribe request that
// waits for its answer.  An entry goes as soon as its use is over: a
// subscription once its monitor handle has been released (unsubscribe,
// PUBLISHER_LOST, a resolve response, `stop`), a waiting request once its
// answer has been written or has failed; so a peer that subscribes and
// unsubscribes for ever does not grow the endpoint.
//
// Thread safety: the session calls the `receive...` operations, `start`
// and `stop`; the engine calls both views from its threads; all at once.
// The lock guards the three tables only; the monitor is called under it,
// the engine and the session outside it.

#include <moqtcp_features.h>
#include <moqtcp_sessionservices.h>

#include <moqip_publisher2.h>
#include <moqip_subscriber2.h>
#include <moqit_modeldescriptor.h>

#include <kyrma_managedptr.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kuwb { class Blob; }
namespace moqmsg {
class ControlMessage;
class ModelEvent;
class ModelNameRegistration;
class RecapRequest;
class ResolveResponse;
class SetLoad;
class SetModelNamePriorityGroup;
class SetPublisherDistance;
class Unsubscribe;
class UpdateSubscription;
template <int KIND> class SubscriptionAnswer;
template <int KIND> class SubscriptionRequest;
typedef SubscriptionRequest<0> Subscribe;
typedef SubscriptionRequest<1> Resubscribe;
}

namespace moqtcp {

class Session;
struct SessionConfig;

class PubSub2 : public moqip::Publisher2, public moqip::Subscriber2 {
  public:
    // Requires the configuration of `session` to have the engine and the
    // publisher-request, subscriber-data, -event and -response pools.
    explicit PubSub2(Session *session, kyrma::Allocator *allocator = nullptr);
    PubSub2(const PubSub2 &)            = delete;
    PubSub2 &operator=(const PubSub2 &) = delete;
    ~PubSub2() override;

    // ---- moqip::Publisher2: requests toward the peer
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request) override;
    const char *name() const override;
    bool isBroker() const override;
    std::int32_t sessionId() const override;
    const std::shared_ptr<void> &publisherHandle() const override;
    // The resolved-model manager's subscriber view, else this endpoint's.
    moqip::Subscriber2 *subscriber() const override;

    // ---- moqip::Subscriber2: deliveries toward the peer
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> event) override;
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> response) override;
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> response) override;
    void onResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse> response) override;
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override;
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data) override;
    const std::shared_ptr<void> &subscriberHandle() const override;
    moqip::Publisher2 *publisher() const override;

    // ---- Called by the session
    // Names the endpoint, logs it on to the engine and registers the
    // peer's host and process patterns.
    void start();

    // Logs the endpoint off and releases the monitor's handles.
    void stop(bool graceful);

    // Registers one name of a registerModelNames message as published by
    // the peer; the registry's result.
    int registerModelName(const moqmsg::ModelNameRegistration &registration);

    int receiveModelEvent(const moqmsg::ModelEvent &message);
    int receiveSubscribe(const moqmsg::Subscribe &message, const Identity *identity);
    int receiveSubscribeResponse(const moqmsg::SubscriptionAnswer<0> &message);
    int receiveResubscribe(const moqmsg::Resubscribe &message, const Identity *identity);
    int receiveResubscribeResponse(const moqmsg::SubscriptionAnswer<1> &message);
    int receiveUnsubscribe(const moqmsg::Unsubscribe &message);
    int receiveRecapRequest(const moqmsg::RecapRequest &message);
    int receiveSetModelNamePriorityGroup(const moqmsg::SetModelNamePriorityGroup &message);
    int receiveSetLoad(const moqmsg::SetLoad &message);
    int receiveSetPublisherDistance(const moqmsg::SetPublisherDistance &message);
    int receiveResolveResponse(const moqmsg::ResolveResponse &message);
    int receiveUpdateSubscription(const moqmsg::UpdateSubscription &message);
    int receiveUpdate(const kuwb::Blob &message);
    int receiveRecap(const kuwb::Blob &message);

    // ---- Bookkeeping, for tests and statistics
    std::size_t numSubscriptions() const;
    std::size_t numPendingSubscribes() const;
    std::size_t numModelCounters() const;

  private:
    struct SubscriptionEntry {
        moqit::ModelDescriptor model;
        std::uint32_t          handle = 0;
    };
    struct ModelCounter {
        int                                         references = 0;
        std::shared_ptr<std::atomic<std::uint64_t>> bytes;
    };

    // The session's record pools and engine, through its configuration.
    const SessionConfig &config() const;

    // Hands a request on to the resolved-model manager or the engine.
    void forward(kyrma::ManagedPtr<moqit::PublisherRequest> request);

    // Writes `message` to the peer (the session's send).
    int write(const moqmsg::ControlMessage &message);

    // Sends an update or recap to the peer, without options when the peer
    // does not support them.
    void sendData(const kuwb::Blob &message);

    // Logs an option-removal failure at most once per period.
    void reportOptionRemovalFailure(int rc, const kuwb::Blob &message);

    // Releases the monitor handle of `subscriptionId` and forgets it.
    // Requires the lock.
    void removeSubscriptionLocked(std::uint64_t subscriptionId);

    template <class MESSAGE>
    int rejectSubscription(const MESSAGE &message, const std::string &description);

    template <class MESSAGE>
    int fillRequest(moqit::PublisherRequest *request,
                    const MESSAGE           &message,
                    const Identity          *identity,
                    const char              *warning);

    template <class ANSWER>
    kyrma::ManagedPtr<moqit::SubscriberResponse> responseOf(const ANSWER &message, int type);

    template <class ANSWER>
    void writeAnswer(ANSWER *answer, const moqit::SubscriberResponse &response);

    Session                                  *d_session_p;
    kyrma::Allocator                         *d_allocator_p;
    std::shared_ptr<void>                     d_publisherHandle;
    std::shared_ptr<void>                     d_subscriberHandle;
    std::string                               d_name;
    mutable std::mutex                        d_lock;
    std::unordered_map<std::uint64_t, SubscriptionEntry> d_subscriptions;
    std::unordered_map<std::uint32_t, ModelCounter>      d_modelCounters;
    std::unordered_map<std::uint32_t, std::uint64_t>     d_pendingSubscribes;
    ResolvedModelManagerHandle                d_resolvedModelManager;
    std::atomic<std::int64_t>                 d_optionErrorCount{0};
    std::atomic<std::int64_t>                 d_optionErrorPeriodStart{0};
};

}  // namespace moqtcp

#endif
