#ifndef INCLUDED_LARSM_SUBSCRIPTIONMANAGER
#define INCLUDED_LARSM_SUBSCRIPTIONMANAGER

// The engine-based subscription manager of the single-session environment:
// it keeps its subscriber's requests as pending until the shared
// `larsm::SubscriptionEngine` drains them in its next pass, which puts the
// manager id into the top 10 bits of every id and sends the requests of all
// managers together.
//
// - `subscribe` replaces a pending subscription with the same id and clears
//   a pending cancellation of it; `resubscribe` of a pending subscription
//   replaces it (it was not sent yet), else it is pending as a
//   resubscription; `cancel` of a pending subscription just forgets it (it
//   was never sent), of a pending resubscription drops it and cancels the
//   subscription, else it is pending as a cancellation; `cancelAll` cancels
//   the active set (never "CNCA").  The modifiers edit the stored copies.
// - Ids must fit in 54 bits ([0, 2^54)): any other id would overwrite the
//   manager bits and its events would reach another manager or none, so it
//   is refused with an ERROR record (that one request only).
// - An empty request logs ERROR "subscriptions empty" and queues nothing.
//
// Thread safety: the subscriber's calls from any thread; `drainPending` and
// `collectActive` on the engine's thread.  The manager never calls the
// engine while it holds its lock.
//
//   auto manager = std::make_shared<larsm::SubscriptionManager>(
//       5, modifiers, engine->weak_from_this());
//   manager->subscribe(identities);   // sent in the engine's next pass

#include <larsm_subscriptionmanagerghostproxy.h>
#include <larsm_subscriptionmodifier.h>

#include <kyrmt_mutex.h>

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>

namespace kyrma {
class Allocator;
}

namespace larsm {

class SubscriptionEngine;

class SubscriptionManager : public SubscriptionManagerGhostProxy {
  public:
    // The number of low bits that carry the subscriber's id on the link.
    static constexpr int          k_ID_BITS = 54;
    static constexpr std::int64_t k_ID_MASK = (std::int64_t(1) << k_ID_BITS) - 1;

    // Whether `id` fits the link's low bits.
    static bool isValidId(std::int64_t id) { return id >= 0 && id <= k_ID_MASK; }

    // `id` with `managerId` in its top bits.
    static std::int64_t linkId(std::int64_t managerId, std::int64_t id);

    SubscriptionManager(std::int64_t                      managerId,
                        const SubscriptionModifiers      &modifiers,
                        const std::weak_ptr<SubscriptionEngine> &engine,
                        kyrma::Allocator                 *basicAllocator = nullptr);
    SubscriptionManager(const SubscriptionManager &)            = delete;
    SubscriptionManager &operator=(const SubscriptionManager &) = delete;

    // Sends nothing.
    ~SubscriptionManager() override;

    void subscribe(const Identities &request) override;
    int  resubscribe(const Identities &request) override;
    int  cancel(const Ids &request) override;
    int  cancelAll() override;
    void setEventHandler(const EventHandler &handler) override;
    void ghostReleased() override;

    // Appends the pending requests, ids marked with the manager id, to the
    // three lists (ascending ids), moves them into the active set and
    // clears them.
    void drainPending(Identities *subscriptions, Identities *resubscriptions, Ids *cancellations);

    // Appends the active ids, marked, to `*cancellations`.
    void collectActive(Ids *cancellations);

    std::int64_t managerId() const { return d_managerId; }

  private:
    typedef std::pmr::map<std::int64_t, meft::SubscriptionIdentity> Pending;

    // Queues `subscription` (modified) under its id in `*pending`.
    void store(Pending *pending, const meft::SubscriptionIdentity &subscription);

    // Asks the engine for a pass, if it still exists.
    void requestProcessing();

    kyrma::Allocator                 *d_allocator_p;
    std::int64_t                      d_managerId;
    mutable kyrmt::Mutex              d_lock;
    SubscriptionModifiers             d_modifiers;
    std::pmr::set<std::int64_t>       d_active;
    Pending                           d_subscriptions;
    Pending                           d_resubscriptions;
    std::pmr::set<std::int64_t>       d_cancellations;
    std::weak_ptr<SubscriptionEngine> d_engine;
};

}  // namespace larsm

#endif
