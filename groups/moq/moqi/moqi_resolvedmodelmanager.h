#ifndef INCLUDED_MOQI_RESOLVEDMODELMANAGER
#define INCLUDED_MOQI_RESOLVEDMODELMANAGER

// Stands between a session endpoint whose peer cannot resolve model names
// and the engine.  To the endpoint it is a publisher, to the engine a
// subscriber: every request and reply passes through, and the manager
// remembers each subscription (requested descriptor, resolved descriptor,
// the requests not yet settled).  When the engine answers a subscription
// with a resolution, the waiting requests are sent again with the resolved
// descriptor (a retryable failure sends them again unchanged, a
// non-retryable one ends the subscription with a failed subscribe response,
// "ResolveModel failed").  Later requests carry the resolved descriptor,
// except UNSUBSCRIBE, which keeps its own.
//
// Once a subscription is settled (a successful subscribe response), its
// later requests are forwarded without being kept pending: nothing could
// ever send them again, and keeping them would grow the list for the life
// of the subscription.
//
// Log category "MOQ.I".
//
// Thread safety: requests arrive on the session's threads, replies on the
// engine's; one lock guards the records, and forwarding in both directions
// happens after it is left, so either side may call back in.
//
//   auto manager = moqi::ResolvedModelManager::create(engine, endpoint, endpoint);
//   engine->logonSubscriber(manager.get());
//   manager->processRequest(std::move(subscribe));

#include <moqip_publisher2.h>
#include <moqip_subscriber2.h>
#include <moqit_modeldescriptor.h>
#include <moqit_publisherrequest.h>
#include <moqit_recordpool.h>
#include <moqit_resolveresponse.h>
#include <moqit_subscriberresponse.h>
#include <moxu_symbol.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kyrma { class Allocator; }

namespace moqi {

// The publisher face's own name slot (both faces declare `name`).
class ResolvedModelManager_PublisherFace : public moqip::Publisher2 {
  public:
    const char *name() const final { return publisherName(); }

  protected:
    virtual const char *publisherName() const = 0;
};

// The subscriber face's own name slot.
class ResolvedModelManager_SubscriberFace : public moqip::Subscriber2 {
  public:
    const char *name() const final { return subscriberName(); }

  protected:
    virtual const char *subscriberName() const = 0;
};

class ResolvedModelManager : public ResolvedModelManager_PublisherFace,
                             public ResolvedModelManager_SubscriberFace {
  public:
    // One subscription: what it asked for, what it resolved to, and the
    // forwarded requests not yet settled.
    struct Subscription {
        explicit Subscription(kyrma::Allocator *allocator);

        bool                                                 resolved = false;
        moqit::ModelDescriptor                               requested;
        moqit::ModelDescriptor                               resolvedModel;
        std::vector<std::shared_ptr<moqit::PublisherRequest>> pending;
        bool                                                 settled = false;
        std::vector<std::uint32_t>                           settledRequestIds;
    };

    // Forwards requests to `downstream` (the engine's publisher face) and
    // replies to `upstream` (the endpoint's subscriber face); answers for
    // the endpoint with `endpointPublisher` and `endpointSubscriber`.
    ResolvedModelManager(moqip::Publisher2  *downstream,
                         moqip::Subscriber2 *upstream,
                         moqip::Publisher2  *endpointPublisher,
                         moqip::Subscriber2 *endpointSubscriber,
                         kyrma::Allocator   *allocator = nullptr);
    ResolvedModelManager(const ResolvedModelManager &)            = delete;
    ResolvedModelManager &operator=(const ResolvedModelManager &) = delete;
    ~ResolvedModelManager() override;

    // A manager over the engine and one endpoint (upstream: the endpoint's
    // subscriber face).
    static std::shared_ptr<ResolvedModelManager> create(moqip::Publisher2  *engine,
                                                        moqip::Publisher2  *endpointPublisher,
                                                        moqip::Subscriber2 *endpointSubscriber,
                                                        kyrma::Allocator   *allocator = nullptr);

    // The parameter a resolved descriptor should carry, made once per
    // process.
    static const moxu::Symbol &resolutionKey();

    // ---- moqip::Publisher2 (the endpoint calls)
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request) override;
    bool isBroker() const override;
    std::int32_t sessionId() const override;
    const std::shared_ptr<void> &publisherHandle() const override;
    moqip::Subscriber2 *subscriber() const override;

    // ---- moqip::Subscriber2 (the engine calls)
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> event) override;
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> response) override;
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> response) override;
    void onResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse> response) override;
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override;
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data) override;
    const std::shared_ptr<void> &subscriberHandle() const override;
    moqip::Publisher2 *publisher() const override;

    // ---- For tests
    int numSubscriptions() const;
    int numRequestIds() const;
    // The pending requests of `subscriptionId`; -1 when it is not held.
    int numPending(std::uint64_t subscriptionId) const;

  protected:
    const char *publisherName() const override;
    const char *subscriberName() const override;

  private:
    typedef std::unordered_map<std::uint64_t, Subscription> SubscriptionMap;
    typedef std::unordered_map<std::uint32_t, std::uint64_t> RequestMap;

    // Both under the lock.
    void dropSubscription(SubscriptionMap::iterator it);
    void clearPending(Subscription *subscription);
    void addRequestId(std::uint32_t requestId, std::uint64_t subscriptionId);

    moqip::Publisher2                           *d_downstream_p;
    moqip::Subscriber2                          *d_upstream_p;
    moqip::Publisher2                           *d_endpointPublisher_p;
    moqip::Subscriber2                          *d_endpointSubscriber_p;
    moqit::RecordPool<moqit::PublisherRequest>   d_requestPool;
    moqit::RecordPool<moqit::SubscriberResponse> d_responsePool;
    SubscriptionMap                              d_subscriptions;
    RequestMap                                   d_requests;
    mutable std::mutex                           d_lock;
    kyrma::Allocator                            *d_allocator_p;
};

}  // namespace moqi

#endif
