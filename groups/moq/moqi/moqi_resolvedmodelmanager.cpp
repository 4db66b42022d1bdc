/*
 * Relays requests from the endpoint to the engine and replies back, keeping just enough state to
 * send requests again once a model is resolved. One map holds the subscriptions by id; the other
 * leads from a request id to its subscription, since a subscribe response is matched by request
 * id. A subscription starts with its SUBSCRIBE, collects pending requests until clearPending
 * settles it, and ends in dropSubscription, which must remove its entries from both maps. Handlers
 * update these records under d_lock, copy out what they still need, and call the other side only
 * after unlocking.
 */
#include <moqi_resolvedmodelmanager.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_once.h>

#include <new>
#include <utility>

namespace moqi {

KIVL_LOG_SET_CATEGORY("MOQ.I");

namespace {

typedef moqit::PublisherRequest PublisherRequest;

// Refers to the request without copying it, so it is meant only as a temporary inside one log
// statement.
struct Tail {
    std::uint64_t           subscriptionId;
    const PublisherRequest &request;
};

std::ostream &operator<<(std::ostream &stream, const Tail &tail)
{
    return stream << "  SubscriptionId: " << tail.subscriptionId << ", Request: " << tail.request;
}

}  // namespace

ResolvedModelManager::Subscription::Subscription(kyrma::Allocator *allocator)
: requested(allocator)
, resolvedModel(allocator)
{}

// The four faces are held as plain pointers and are not deleted here, so they must outlive the
// manager. Traffic goes through the first two; the endpoint pair is only handed out by publisher()
// and subscriber().
ResolvedModelManager::ResolvedModelManager(moqip::Publisher2  *downstream,
                                           moqip::Subscriber2 *upstream,
                                           moqip::Publisher2  *endpointPublisher,
                                           moqip::Subscriber2 *endpointSubscriber,
                                           kyrma::Allocator   *allocator)
: d_downstream_p(downstream)
, d_upstream_p(upstream)
, d_endpointPublisher_p(endpointPublisher)
, d_endpointSubscriber_p(endpointSubscriber)
, d_requestPool(allocator)
, d_responsePool(allocator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
    d_subscriptions.max_load_factor(1.0f);
    d_requests.max_load_factor(1.0f);
}

ResolvedModelManager::~ResolvedModelManager() = default;

std::shared_ptr<ResolvedModelManager>
ResolvedModelManager::create(moqip::Publisher2  *engine,
                             moqip::Publisher2  *endpointPublisher,
                             moqip::Subscriber2 *endpointSubscriber,
                             kyrma::Allocator   *allocator)
{
    // The endpoint's subscriber is passed twice: as the target of the replies and as the answer to
    // subscriber().
    return std::make_shared<ResolvedModelManager>(engine, endpointSubscriber, endpointPublisher,
                                                  endpointSubscriber, allocator);
}

const moxu::Symbol &ResolvedModelManager::resolutionKey()
{
    alignas(moxu::Symbol) static unsigned char s_storage[sizeof(moxu::Symbol)];
    static kyrmt::Once                         s_once;
    kyrmt::OnceGuard                           guard;
    if (s_once.enter(&guard)) {
        // Never destroyed: records of other static objects may outlive us.
        ::new (static_cast<void *>(s_storage)) moxu::Symbol("@resolutionKey");
    }
    // The storage is declared as bytes, so std::launder is needed to get a valid pointer to the
    // Symbol constructed in it.
    return *std::launder(reinterpret_cast<const moxu::Symbol *>(s_storage));
}

// ---- Requests from the endpoint

void ResolvedModelManager::processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request)
{
    while (request) {
        // Detached before the copy is made, so each request of a chain is checked, recorded and
        // forwarded on its own, and a rejected one does not stop those behind it.
        kyrma::ManagedPtr<moqit::PublisherRequest> next = std::move(request->nextRequest);
        kyrma::ManagedPtr<moqit::PublisherRequest> copy;
        {
            std::lock_guard<std::mutex> guard(d_lock);
            KIVL_LOG_STREAM(kivl_Severity::e_DEBUG) << "Received request " << *request;

            const std::uint64_t id        = request->subscriptionId;
            const bool          subscribe = request->type == PublisherRequest::e_SUBSCRIBE;
            auto                it        = d_subscriptions.find(id);
            // Only a SUBSCRIBE may open a record, and only for an id not yet held. The two
            // rejected cases leave `copy` empty, so nothing is recorded or forwarded for them.
            if (!subscribe && it == d_subscriptions.end()) {
                KIVL_LOG_STREAM(kivl_Severity::e_WARN)
                    << "Received a request for unknown subscriptionId." << Tail{id, *request};
            }
            else if (subscribe && it != d_subscriptions.end()) {
                KIVL_LOG_STREAM(kivl_Severity::e_WARN)
                    << "Received a subscribe request for an already active subscription."
                    << Tail{id, *request};
            }
            else {
                copy             = d_requestPool.getObject();
                *copy            = *request;
                // Replaces the subscriber the request came with, so that the engine is given this
                // manager as the receiver.
                copy->subscriber = static_cast<moqip::Subscriber2 *>(this);
                const bool unsubscribe = copy->type == PublisherRequest::e_UNSUBSCRIBE;
                if (subscribe) {
                    it = d_subscriptions.emplace(id, Subscription(d_allocator_p)).first;
                    it->second.requested = request->model;
                }
                Subscription &s = it->second;
                // A SUBSCRIBE never gets here with `resolved` set, as its record was created just
                // above; it goes out with the descriptor it asked for.
                if (s.resolved && !unsubscribe) {
                    copy->model = s.resolvedModel;
                }
                // Dropping the record leaves `s` dangling, so this branch must not use it
                // afterwards. `copy` is separate and is still forwarded below.
                if (unsubscribe) {
                    // Its own id is not kept: nothing answers an UNSUBSCRIBE,
                    // and the entry would outlive the subscription.
                    dropSubscription(it);
                }
                else if (s.settled) {
                    addRequestId(copy->requestId, id);
                    // Remembered only so that dropSubscription can find and erase the entry in
                    // d_requests; requests without an id have no entry there.
                    if (copy->requestId != PublisherRequest::k_NO_ID) {
                        s.settledRequestIds.push_back(copy->requestId);
                    }
                }
                else {
                    addRequestId(copy->requestId, id);
                    // A second copy is needed because `copy` is moved to the engine below, while
                    // this one must stay available for sending again.
                    s.pending.push_back(std::allocate_shared<PublisherRequest>(
                        std::pmr::polymorphic_allocator<PublisherRequest>(d_allocator_p), *copy,
                        d_allocator_p));
                }
            }
        }
        if (copy) {
            d_downstream_p->processRequest(std::move(copy));
        }
        request = std::move(next);
    }
}

bool ResolvedModelManager::isBroker() const { return d_downstream_p->isBroker(); }

std::int32_t ResolvedModelManager::sessionId() const { return d_downstream_p->sessionId(); }

const std::shared_ptr<void> &ResolvedModelManager::publisherHandle() const
{
    return d_downstream_p->publisherHandle();
}

moqip::Subscriber2 *ResolvedModelManager::subscriber() const { return d_endpointSubscriber_p; }

const char *ResolvedModelManager::publisherName() const { return d_downstream_p->name(); }

// ---- Replies from the engine

void ResolvedModelManager::onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> event)
{
    // With the record gone, a new SUBSCRIBE with the same id is accepted again, while other
    // requests for it are refused as unknown. The event is passed on whether or not a record was
    // held.
    if (event->type == moqit::SubscriberEventType::e_PUBLISHER_LOST) {
        std::lock_guard<std::mutex> guard(d_lock);
        auto                        it = d_subscriptions.find(event->subscriptionId);
        if (it != d_subscriptions.end()) {
            dropSubscription(it);
        }
    }
    d_upstream_p->onSubscriberEvent(std::move(event));
}

void ResolvedModelManager::onSubscribeResponse(
                              kyrma::ManagedPtr<const moqit::SubscriberResponse> response)
{
    {
        std::lock_guard<std::mutex> guard(d_lock);
        auto                        r = d_requests.find(response->requestId);
        if (r != d_requests.end()) {
            auto it = d_subscriptions.find(r->second);
            if (it != d_subscriptions.end()) {
                // Success settles the whole subscription, not just the answered request: with
                // requests 10 and 11 pending, a success for 10 erases both ids and empties the
                // list. Both calls may erase the entry `r` points to, so it must not be used after
                // them.
                if (response->status != moqit::SubscriberResponse::e_SUCCESS) {
                    dropSubscription(it);
                }
                else {
                    clearPending(&it->second);
                }
            }
        }
    }
    d_upstream_p->onSubscribeResponse(std::move(response));
}

void ResolvedModelManager::onResubscribeResponse(
                              kyrma::ManagedPtr<const moqit::SubscriberResponse> response)
{
    d_upstream_p->onResubscribeResponse(std::move(response));
}

void ResolvedModelManager::onResolveResponse(
                                    kyrma::ManagedPtr<const moqit::ResolveResponse> response)
{
    std::vector<std::shared_ptr<PublisherRequest>> resend;
    moqit::ModelDescriptor                         descriptor(d_allocator_p);
    {
        // A unique_lock, because the failure branch has to unlock early, before it calls upstream.
        std::unique_lock<std::mutex> lock(d_lock);
        auto                         it = d_subscriptions.find(response->subscriptionId);
        if (it == d_subscriptions.end()) {
            // Reached for instance when the answer comes after an UNSUBSCRIBE; there is nothing
            // left to send again.
            return;
        }
        Subscription &s = it->second;
        if (response->status == moqit::ResolveResponse::e_ERROR_NON_RETRYABLE) {
            // The endpoint learns of the failure as an ordinary subscribe response. It goes
            // straight upstream and not through onSubscribeResponse, since dropSubscription has
            // already done the bookkeeping.
            kyrma::ManagedPtr<moqit::SubscriberResponse> failed = d_responsePool.getObject();
            failed->type        = moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE;
            failed->status      = moqit::SubscriberResponse::e_ERROR_NONRETRYABLE;
            failed->requestId   = response->requestId;
            failed->errorString = "ResolveModel failed";
            failed->publisher   = response->publisher;
            dropSubscription(it);
            lock.unlock();
            d_upstream_p->onSubscribeResponse(std::move(failed));
            return;
        }
        // Taken before clearPending empties the list on success. The shared pointers keep the
        // requests alive once the lock is left, even if the subscription is dropped meanwhile.
        resend = s.pending;
        if (response->status == moqit::ResolveResponse::e_SUCCESS) {
            KIVL_LOG_STREAM(kivl_Severity::e_INFO)
                << "RESOLVE(" << s.requested << ") -> (" << response->model << ")";
            s.resolved      = true;
            s.resolvedModel = response->model;
            // A missing key only causes a warning; the resolved descriptor is used all the same.
            if (response->model.tags.find(resolutionKey()) == response->model.tags.end()) {
                KIVL_LOG_STREAM(kivl_Severity::e_WARN)
                    << "Received ResolveResponse without " << "@resolutionKey"
                    << ".  Response = " << *response;
            }
            clearPending(&s);
        }
        // Copied under the lock because the record may be gone by the time the requests are sent.
        // With requests 10 and 11 pending, success sends both with the resolved model; a retryable
        // failure sends both with the requested one and leaves them pending for the next answer.
        descriptor = s.resolved ? s.resolvedModel : s.requested;
    }
    for (const std::shared_ptr<PublisherRequest> &pending : resend) {
        // A fresh copy per send, as the engine takes ownership of it while the kept request may
        // have to be sent once more.
        kyrma::ManagedPtr<PublisherRequest> copy = d_requestPool.getObject();
        *copy            = *pending;
        copy->model      = descriptor;
        copy->subscriber = static_cast<moqip::Subscriber2 *>(this);
        d_downstream_p->processRequest(std::move(copy));
    }
}

void ResolvedModelManager::onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data)
{
    d_upstream_p->onUpdate(std::move(data));
}

void ResolvedModelManager::onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data)
{
    d_upstream_p->onRecap(std::move(data));
}

const std::shared_ptr<void> &ResolvedModelManager::subscriberHandle() const
{
    return d_upstream_p->subscriberHandle();
}

moqip::Publisher2 *ResolvedModelManager::publisher() const { return d_endpointPublisher_p; }

const char *ResolvedModelManager::subscriberName() const { return d_upstream_p->name(); }

// ---- Records

void ResolvedModelManager::dropSubscription(SubscriptionMap::iterator it)
{
    // Both lists of request ids must be worked off before the record holding them is erased. An id
    // left in d_requests would lead a late response to whatever subscription later reuses the same
    // subscription id.
    clearPending(&it->second);
    for (std::uint32_t requestId : it->second.settledRequestIds) {
        d_requests.erase(requestId);
    }
    d_subscriptions.erase(it);
}

void ResolvedModelManager::clearPending(Subscription *subscription)
{
    for (const auto &request : subscription->pending) {
        // A pending request without an id was never entered in the map, and erasing an absent key
        // does nothing.
        d_requests.erase(request->requestId);
    }
    subscription->pending.clear();
    // Never reset, so from here on processRequest keeps only the ids of later requests, in
    // settledRequestIds.
    subscription->settled = true;
}

void ResolvedModelManager::addRequestId(std::uint32_t requestId, std::uint64_t subscriptionId)
{
    // Many requests may carry k_NO_ID; as a key it would tie unrelated subscriptions to one entry.
    if (requestId != PublisherRequest::k_NO_ID) {
        d_requests[requestId] = subscriptionId;
    }
}

// Takes d_lock itself, as do the two counters below. The mutex is not recursive, so none of them
// may be called from code that already holds it.
int ResolvedModelManager::numSubscriptions() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return static_cast<int>(d_subscriptions.size());
}

// Counts the ids of pending requests and those kept after settling, so it can exceed the sum of
// numPending.
int ResolvedModelManager::numRequestIds() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return static_cast<int>(d_requests.size());
}

// A result of 0 means the subscription is held but has nothing waiting, which differs from the -1
// for an unknown id.
int ResolvedModelManager::numPending(std::uint64_t subscriptionId) const
{
    std::lock_guard<std::mutex> guard(d_lock);
    auto                        it = d_subscriptions.find(subscriptionId);
    return it == d_subscriptions.end() ? -1 : static_cast<int>(it->second.pending.size());
}

}  // namespace moqi
