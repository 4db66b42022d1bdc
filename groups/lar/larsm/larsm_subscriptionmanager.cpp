/*
 * Collects one subscriber's requests in maps and sets keyed by id, guarded by one lock, until the
 * engine fetches them. Request calls change the pending state under the lock, release it and then
 * ask the engine for a pass; drainPending then hands over the requests with link ids and updates
 * the active set. Handlers and close requests bypass the pending state and go straight to the
 * engine. The engine is held weakly, so once it is gone requests are still stored but no pass is
 * asked for.
 */
#include <larsm_subscriptionmanager.h>

#include <larsm_subscriptionengine.h>

#include <meft_subscriptionidentity.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

namespace larsm {
namespace {

KIVL_LOG_SET_CATEGORY("larsm.sma");

// Logs the refusal of `id`: false when it cannot be sent.
bool acceptId(std::int64_t id)
{
    if (SubscriptionManager::isValidId(id)) {
        return true;
    }
    KIVL_LOG_ERROR << "subscription id out of range, refused: " << id;
    return false;
}

}  // close unnamed namespace

std::int64_t SubscriptionManager::linkId(std::int64_t managerId, std::int64_t id)
{
    // Manager 5 and id 3 give 5 * 2^54 + 3 = 90071992547409923. The shift is done unsigned because
    // manager ids from 512 up reach the sign bit. The id must already be valid, or its high bits
    // would mix with the manager's.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(managerId) << k_ID_BITS
                                     | static_cast<std::uint64_t>(id));
}

SubscriptionManager::SubscriptionManager(std::int64_t                             managerId,
                                         const SubscriptionModifiers             &modifiers,
                                         const std::weak_ptr<SubscriptionEngine> &engine,
                                         kyrma::Allocator                        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_managerId(managerId)
, d_modifiers(modifiers)
, d_active(d_allocator_p)
, d_subscriptions(d_allocator_p)
, d_resubscriptions(d_allocator_p)
, d_cancellations(d_allocator_p)
, d_engine(engine)
{
}

SubscriptionManager::~SubscriptionManager() = default;

void SubscriptionManager::store(Pending *pending, const meft::SubscriptionIdentity &subscription)
{
    // Replaces an earlier entry with the same id, so the last request wins. The modifiers edit the
    // copy inside the map and start from the caller's content each time, not from an already
    // modified entry.
    auto result = pending->insert_or_assign(subscription.subscriptionId,
                                            meft::SubscriptionIdentity(subscription, d_allocator_p));
    SubscriptionModifierUtil::apply(d_modifiers, &result.first->second);
}

void SubscriptionManager::requestProcessing()
{
    if (const std::shared_ptr<SubscriptionEngine> engine = d_engine.lock()) {
        engine->requestProcessing();
    }
}

void SubscriptionManager::subscribe(const Identities &request)
{
    if (request.empty()) {
        KIVL_LOG_ERROR << "subscriptions empty";
        return;
    }
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        for (const meft::SubscriptionIdentity &subscription : request) {
            KIVL_LOG_DEBUG << "got subscribe: " << subscription;
            if (!acceptId(subscription.subscriptionId)) {
                continue;
            }
            store(&d_subscriptions, subscription);
            d_cancellations.erase(subscription.subscriptionId);
        }
    }
    // Outside the lock's scope, because a pass takes the same lock in drainPending.
    requestProcessing();
}

int SubscriptionManager::resubscribe(const Identities &request)
{
    if (request.empty()) {
        KIVL_LOG_ERROR << "subscriptions empty";
        return 0;
    }
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        for (const meft::SubscriptionIdentity &subscription : request) {
            KIVL_LOG_DEBUG << "got resubscribe: " << subscription;
            if (!acceptId(subscription.subscriptionId)) {
                continue;
            }
            // Not sent yet: the pending subscription goes out with the new
            // content.
            store(d_subscriptions.count(subscription.subscriptionId) ? &d_subscriptions
                                                                     : &d_resubscriptions,
                  subscription);
        }
    }
    requestProcessing();
    return 0;
}

int SubscriptionManager::cancel(const Ids &request)
{
    if (request.empty()) {
        KIVL_LOG_ERROR << "subscriptions empty";
        return 0;
    }
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        for (const std::int64_t id : request) {
            KIVL_LOG_DEBUG << "got cancel: " << id;
            if (!acceptId(id)) {
                continue;
            }
            if (d_subscriptions.erase(id)) {
                continue;  // never sent: nothing to cancel at the host
            }
            // A pending resubscription is dropped, and the subscription it
            // would have changed is cancelled all the same.
            d_resubscriptions.erase(id);
            // The active set is not consulted, so an id unknown to this manager goes out as a
            // cancellation as well; a repeated id is stored once.
            d_cancellations.insert(id);
        }
    }
    requestProcessing();
    return 0;
}

int SubscriptionManager::cancelAll()
{
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_subscriptions.clear();
        d_resubscriptions.clear();
        // With 1 and 2 active and 3 pending, the next pass cancels 1 and 2 and sends nothing for
        // 3. The ids stay active until drainPending takes them out.
        d_cancellations = d_active;
    }
    requestProcessing();
    return 0;
}

void SubscriptionManager::setEventHandler(const EventHandler &handler)
{
    // The handler is passed on under the manager id and not kept here; without an engine it is
    // dropped.
    if (const std::shared_ptr<SubscriptionEngine> engine = d_engine.lock()) {
        engine->setManagerCallback(static_cast<int>(d_managerId), handler);
    }
}

void SubscriptionManager::ghostReleased()
{
    if (const std::shared_ptr<SubscriptionEngine> engine = d_engine.lock()) {
        engine->closeRequest(static_cast<int>(d_managerId));
    }
}

void SubscriptionManager::drainPending(Identities *subscriptions,
                                       Identities *resubscriptions,
                                       Ids        *cancellations)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    for (const auto &entry : d_subscriptions) {
        subscriptions->push_back(entry.second);
        // The map key is the subscriber's own id; only the copy handed out gets the manager bits.
        subscriptions->back().subscriptionId = linkId(d_managerId, entry.first);
    }
    for (const auto &entry : d_resubscriptions) {
        resubscriptions->push_back(entry.second);
        resubscriptions->back().subscriptionId = linkId(d_managerId, entry.first);
    }
    for (const std::int64_t id : d_cancellations) {
        cancellations->push_back(linkId(d_managerId, id));
        // Cancelled ids leave the active set and new subscriptions join it under one hold of the
        // lock, so a cancelAll on another thread sees the set from before or after the drain, not
        // half of it. Resubscriptions do not change the set.
        d_active.erase(id);
    }
    for (const auto &entry : d_subscriptions) {
        d_active.insert(entry.first);
    }
    d_subscriptions.clear();
    d_resubscriptions.clear();
    d_cancellations.clear();
}

void SubscriptionManager::collectActive(Ids *cancellations)
{
    // Leaves the active set as it is, and pending requests are not included.
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    for (const std::int64_t id : d_active) {
        cancellations->push_back(linkId(d_managerId, id));
    }
}

}  // namespace larsm
