// mejrtd_replaysubscriptionmanager.h                                 -*-C++-*-
#ifndef INCLUDED_MEJRTD_REPLAYSUBSCRIPTIONMANAGER
#define INCLUDED_MEJRTD_REPLAYSUBSCRIPTIONMANAGER

// The subscription source of an environment during a replay: it only
// remembers what the environment subscribes, and the replay service pushes
// the recorded start notices and events of the node into it.  Recorded
// subscription ids are mapped to the live ones by topic and options, since
// the live run need not hand out the ids of the recorded one.

#include <mefp_subscriptionmanager.h>

#include <meft_subscriptionidentity.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory_resource>

namespace kyrma {
class Allocator;
}

namespace mejrtd {

class RtdReplaySubscriptionManager : public mefp::SubscriptionManager {
  public:
    // No live subscriptions, an empty id map, no callback; nodes from
    // `basicAllocator` (null: the default allocator).
    explicit RtdReplaySubscriptionManager(
                                    kyrma::Allocator *basicAllocator = nullptr);
    RtdReplaySubscriptionManager(const RtdReplaySubscriptionManager &) =
                                                                       delete;
    RtdReplaySubscriptionManager &operator=(
                                 const RtdReplaySubscriptionManager &) = delete;
    ~RtdReplaySubscriptionManager() override;

    // Appends a copy of each identity to the live subscriptions.
    void subscribe(const Identities &request) override;

    // Per identity: drops the live subscriptions (and id-map keys) of its id,
    // then appends it; 0.
    int resubscribe(const Identities &request) override;

    // Drops the live subscriptions of each id and the id-map entries keyed
    // by it; 0.
    int cancel(const Ids &request) override;

    // Empties the live subscriptions and the id map; 0.
    int cancelAll() override;

    // Replaces the callback; no event is delivered.
    void setEventHandler(const EventHandler &handler) override;

    // Delivers one STARTED event when a callback is set.
    void start();

    // Maps the id of each recorded identity to the first live subscription
    // with the same topic and options; no match keeps an earlier mapping.
    void mapSubscriptions(const Identities &recorded);

    // Delivers the recorded events with their ids translated, STARTED ones
    // as they are, unmapped ones dropped; the callback is called once, also
    // with an empty list.  Without a callback nothing happens.
    void deliverEvents(const Events &recorded);

    // The live id mapped to `recordedId`, or `recordedId` itself and false.
    bool liveIdFor(std::int64_t *liveId, std::int64_t recordedId) const;

    // The number of live subscriptions.
    std::size_t numLiveSubscriptions() const { return d_live.size(); }

  private:
    void removeLive(std::int64_t subscriptionId);

    typedef std::pmr::polymorphic_allocator<char> Alloc;

    std::pmr::list<meft::SubscriptionIdentity> d_live;
    std::pmr::map<std::int64_t, std::int64_t>  d_idMap;
    EventHandler                               d_callback;
};

}  // namespace mejrtd

#endif
