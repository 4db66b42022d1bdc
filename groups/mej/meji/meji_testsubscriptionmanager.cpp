// meji_testsubscriptionmanager.cpp                                   -*-C++-*-
#include <meji_testsubscriptionmanager.h>

#include <meft_subscriptionevent.h>

#include <mejp_timerservice.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>

#include <kyrma_defaultallocator.h>

namespace meji {

// Both `timers` and `lastValues` may be null. Without timers, initial values wait for a direct
// call of `deliverInitialData`; without a store there are none to send.
TestSubscriptionManager::TestSubscriptionManager(
                       mejp::TimerService                          *timers,
                       const std::shared_ptr<const TestLastValues> &lastValues,
                       kyrma::Allocator                            *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_timers_p(timers)
, d_live(Alloc(d_allocator_p))
, d_lastValues(lastValues)
, d_pending(Alloc(d_allocator_p))
{
}

TestSubscriptionManager::~TestSubscriptionManager() = default;

// Returns the first match in subscription order, or null. The pointer refers into the list and is
// valid until that entry is erased.
const meft::SubscriptionIdentity *
TestSubscriptionManager::findLive(std::int64_t id) const
{
    for (const meft::SubscriptionIdentity &live : d_live) {
        if (live.subscriptionId == id) {
            return &live;
        }
    }
    return nullptr;
}

void TestSubscriptionManager::subscribe(const Identities &request)
{
    // Ids are not checked for duplicates: an id subscribed twice has two entries, and one cancel
    // removes only the first.
    for (const meft::SubscriptionIdentity &identity : request) {
        d_live.push_back(identity);
    }
    scheduleInitialData(request);
}

void TestSubscriptionManager::scheduleInitialData(const Identities &request)
{
    // Only the ids are queued. The identity is looked up at delivery, so a cancel or resubscribe
    // made before the timer fires takes effect.
    for (const meft::SubscriptionIdentity &identity : request) {
        d_pending.push_back(identity.subscriptionId);
    }
    if (!d_timers_p) {
        return;
    }
    // A strong pointer would let the timer keep the manager alive. `lock()` gives an empty pointer
    // once the manager is gone, and otherwise holds it for the length of the delivery.
    std::weak_ptr<TestSubscriptionManager> self = weak_from_this();
    d_timers_p->setTimeout(
        0,
        [self] {
            if (std::shared_ptr<TestSubscriptionManager> manager = self.lock()) {
                manager->deliverInitialData();
            }
        },
        1);
}

int TestSubscriptionManager::resubscribe(const Identities &request)
{
    for (const meft::SubscriptionIdentity &identity : request) {
        for (meft::SubscriptionIdentity &live : d_live) {
            if (live.subscriptionId == identity.subscriptionId) {
                // Replaced in place, so the subscription keeps its position in the event order. No
                // initial values are scheduled for the new topic or fields.
                live = identity;
                break;
            }
        }
    }
    return 0;
}

int TestSubscriptionManager::cancel(const Ids &request)
{
    for (std::int64_t id : request) {
        for (auto it = d_live.begin(); it != d_live.end(); ++it) {
            if (it->subscriptionId == id) {
                d_live.erase(it);
                // Leaving the loop here is required, as the erase has invalidated `it`.
                break;
            }
        }
    }
    return 0;
}

int TestSubscriptionManager::cancelAll()
{
    // Pending ids remain queued; delivery skips them because they are no longer live.
    d_live.clear();
    return 0;
}

void TestSubscriptionManager::setEventHandler(const EventHandler &handler)
{
    // Stored before the STARTED event goes out, which happens inside this call, so the handler
    // must be ready to run before `setEventHandler` returns.
    d_callback = handler;
    if (!d_callback) {
        return;
    }
    char                                buffer[1024];
    std::pmr::monotonic_buffer_resource arena(buffer, sizeof buffer);
    Events                              events(&arena);
    events.emplace_back();
    events.back().setEventType(meft::SubscriptionEvent::e_STARTED);
    d_callback(events);
}

void TestSubscriptionManager::initialValues(
                            kemd::ManagedDatum               *result,
                            const meft::SubscriptionIdentity &identity) const
{
    // Set first, so that each early return leaves null in the result.
    result->assign(kemd::Datum::createNull());
    if (!d_lastValues) {
        return;
    }
    auto topic = d_lastValues->find(std::pmr::string(identity.topic));
    if (topic == d_lastValues->end()) {
        return;
    }
    kemd::DatumMapOwningKeysBuilder builder(0, 0, result->allocator());
    for (const std::pmr::string &field : identity.fields) {
        auto value = topic->second.find(field);
        if (value != topic->second.end()) {
            // Cloned with the result's allocator, since the finished map is adopted by `result`
            // and freed through it. With fields LAST and BID requested and only LAST stored, the
            // map has one entry.
            builder.pushBack(field, kemd::Datum::clone(value->second.datum(),
                                                       result->allocator()));
        }
    }
    // With no stored field the result stays null instead of an empty map; `deliverInitialData`
    // takes that as nothing to send.
    if (builder.size() > 0) {
        result->adopt(builder.commit());
    }
}

void TestSubscriptionManager::deliverInitialData()
{
    if (!d_callback) {
        return;  // the ids wait for a later timer
    }
    // The event list starts in this stack buffer and turns to the manager's allocator when it is
    // full. It dies with this call, so the handler must not keep a reference to it.
    char                                buffer[4096];
    std::pmr::monotonic_buffer_resource arena(buffer, sizeof buffer,
                                              d_allocator_p);
    Events                              events(&arena);
    for (std::int64_t id : d_pending) {
        const meft::SubscriptionIdentity *live = findLive(id);
        if (!live) {
            continue;
        }
        kemd::ManagedDatum values(d_allocator_p);
        initialValues(&values, *live);
        // Null means that nothing is stored for the topic and fields; the subscription gets no
        // event and waits for a publication.
        if (values.datum().type() != kemd::Datum::e_MAP) {
            continue;
        }
        events.emplace_back();
        events.back().setSubscriptionId(id);
        events.back().setEventType(meft::SubscriptionEvent::e_DATA);
        events.back().setValue(values.datum());
    }
    // Emptied before the callback, so that ids queued by a handler that subscribes from within it
    // are kept for the next delivery.
    d_pending.clear();
    if (!events.empty()) {
        d_callback(events);
    }
}

void TestSubscriptionManager::publish(std::string_view   topic,
                                      const kemd::Datum &values)
{
    if (!d_callback) {
        return;
    }
    char                                buffer[4096];
    std::pmr::monotonic_buffer_resource arena(buffer, sizeof buffer);
    Events                              events(&arena);
    // Matches are collected in subscription order and sent in one call after the loop, so a
    // handler that subscribes or cancels does not change the list while it is walked. The values
    // are not reduced to the requested fields.
    for (const meft::SubscriptionIdentity &live : d_live) {
        if (live.topic == topic) {
            events.emplace_back();
            events.back().setSubscriptionId(live.subscriptionId);
            events.back().setEventType(meft::SubscriptionEvent::e_DATA);
            events.back().setValue(values);
        }
    }
    if (!events.empty()) {
        d_callback(events);
    }
}

}  // namespace meji
