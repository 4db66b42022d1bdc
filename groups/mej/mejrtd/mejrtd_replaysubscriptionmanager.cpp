// mejrtd_replaysubscriptionmanager.cpp                               -*-C++-*-
#include <mejrtd_replaysubscriptionmanager.h>

#include <meft_subscriptionevent.h>

#include <kyrma_defaultallocator.h>

namespace mejrtd {
namespace {

// Options are compared as a whole, so the same options in another order make a different source.
bool sameSource(const meft::SubscriptionIdentity &live,
                const meft::SubscriptionIdentity &recorded)
{
    // Group id and fields are not part of what makes two subscriptions the
    // same source.
    return live.topic == recorded.topic && live.options == recorded.options;
}

}  // namespace

RtdReplaySubscriptionManager::RtdReplaySubscriptionManager(
                                               kyrma::Allocator *basicAllocator)
: d_live(Alloc(kyrma::DefaultAllocator::orDefault(basicAllocator)))
, d_idMap(Alloc(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

RtdReplaySubscriptionManager::~RtdReplaySubscriptionManager() = default;

// Scans the whole list instead of stopping at the first hit, because `subscribe` does not reject
// duplicate ids.
void RtdReplaySubscriptionManager::removeLive(std::int64_t subscriptionId)
{
    for (auto it = d_live.begin(); it != d_live.end();) {
        if (it->subscriptionId == subscriptionId) {
            it = d_live.erase(it);
            // The map key is a recorded id, while the list holds live ids. The key is erased only
            // when a live entry with that number was found; entries that map to this id as their
            // value stay.
            d_idMap.erase(subscriptionId);
        }
        else {
            ++it;
        }
    }
}

void RtdReplaySubscriptionManager::subscribe(const Identities &request)
{
    // Order matters here: `mapSubscriptions` picks the first match in the list, so earlier
    // subscriptions win.
    for (const meft::SubscriptionIdentity &identity : request) {
        d_live.push_back(identity);
    }
}

int RtdReplaySubscriptionManager::resubscribe(const Identities &request)
{
    for (const meft::SubscriptionIdentity &identity : request) {
        // Removing first keeps one entry per id. The identity then goes to the end of the list,
        // behind other subscriptions with the same topic and options.
        removeLive(identity.subscriptionId);
        d_live.push_back(identity);
    }
    return 0;
}

int RtdReplaySubscriptionManager::cancel(const Ids &request)
{
    for (std::int64_t id : request) {
        removeLive(id);
    }
    return 0;
}

int RtdReplaySubscriptionManager::cancelAll()
{
    // The callback is kept, so later deliveries still reach it.
    d_live.clear();
    d_idMap.clear();
    return 0;
}

void RtdReplaySubscriptionManager::setEventHandler(
                                                  const EventHandler &handler)
{
    d_callback = handler;
}

void RtdReplaySubscriptionManager::start()
{
    if (!d_callback) {
        return;
    }
    // The list lives in this stack buffer, so the callback must copy whatever it wants to keep.
    // Buffer, arena and list are declared in this order so that they are destroyed in reverse.
    char                                buffer[1024];
    std::pmr::monotonic_buffer_resource arena(buffer, sizeof buffer);
    Events                              events(&arena);
    events.emplace_back();
    events.back().setEventType(meft::SubscriptionEvent::e_STARTED);
    d_callback(events);
}

void RtdReplaySubscriptionManager::mapSubscriptions(const Identities &recorded)
{
    // Matches only against what is live at this moment, so the subscriptions must be made before
    // this call; a later `subscribe` does not fill in missing mappings.
    for (const meft::SubscriptionIdentity &identity : recorded) {
        for (const meft::SubscriptionIdentity &live : d_live) {
            if (sameSource(live, identity)) {
                // Overwrites an earlier mapping of the same recorded id. Several recorded ids may
                // end up at one live id.
                d_idMap[identity.subscriptionId] = live.subscriptionId;
                break;
            }
        }
    }
}

void RtdReplaySubscriptionManager::deliverEvents(const Events &recorded)
{
    if (!d_callback) {
        return;
    }
    char                                buffer[4096];
    std::pmr::monotonic_buffer_resource arena(buffer, sizeof buffer);
    Events                              events(&arena);
    for (const meft::SubscriptionEvent &event : recorded) {
        // Tested before the map lookup, since a start notice has to pass even when its id has no
        // mapping.
        if (event.eventType() == meft::SubscriptionEvent::e_STARTED) {
            events.push_back(event);
            continue;
        }
        auto mapped = d_idMap.find(event.subscriptionId());
        if (mapped != d_idMap.end()) {
            // The copy gets the live id and the recorded event stays as it was. With 1 mapped to
            // 10, a data event with id 1 arrives as 10.
            events.push_back(event);
            events.back().setSubscriptionId(mapped->second);
        }
    }
    d_callback(events);
}

bool RtdReplaySubscriptionManager::liveIdFor(std::int64_t *liveId,
                                             std::int64_t  recordedId) const
{
    // `*liveId` is written in both cases, so callers must use the returned flag to tell a mapping
    // from the fallback.
    auto mapped = d_idMap.find(recordedId);
    *liveId     = mapped == d_idMap.end() ? recordedId : mapped->second;
    return mapped != d_idMap.end();
}

}  // namespace mejrtd
