#include <gawa_subscriptionmanager.h>

#include <mefm_subscriptioneventvectorguard.h>
#include <mefma_taggedallocatorutil.h>
#include <meft_subscriptionidentity.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace gawa {
namespace {

// One subscription object read whole; a wrong element throws.
void readIdentity(meft::SubscriptionIdentity *identity, const zuku::Reader &element)
{
    const zuku::Reader id    = element.property("subscriptionId");
    const std::int64_t value = id.toInt64();
    if (value < std::numeric_limits<std::int32_t>::min()
        || value > std::numeric_limits<std::int32_t>::max()) {
        id.throwExpected("int32");   // scripts see ids in 32 bits only
    }
    identity->subscriptionId = value;
    identity->topic          = element.property("topic").asString();
    const zuku::Reader fields = element.property("fields");
    const int          count  = fields.length();
    for (int i = 0; i < count; ++i) {
        identity->fields.emplace_back(fields.element(i).asString());
    }
}

kemd::Datum eventMap(const meft::SubscriptionEvent &event, kyrma::Allocator *allocator)
{
    kemd::DatumMapBuilder builder(3, allocator);
    builder.pushBack("eventType", kemd::Datum::createInteger(event.eventType()));
    builder.pushBack("subscriptionId",
                     kemd::Datum::createInteger(std::int32_t(std::uint32_t(
                         std::uint64_t(event.subscriptionId()) & 0xFFFFFFFFu))));
    builder.pushBack("value", kemd::Datum::clone(event.value(), allocator));
    return builder.commit();
}

}  // close unnamed namespace

SubscriptionManager::SubscriptionManager(zukp::Engine                                *engine,
                                         kyrma::ManagedPtr<mefp::SubscriptionManager> manager,
                                         mefp::EventDispatcher *eventDispatcher,
                                         zukp::ScriptObject    *receiver,
                                         kyrma::Allocator      *allocator)
: AdaptedObject(engine, nullptr, allocator)
, d_manager(std::move(manager))
, d_dispatcher(eventDispatcher,
               mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "d_dispatcher"))
, d_started(false)
, d_receiver_p(receiver)
{
    if (d_manager) {
        d_manager->setEventHandler(
            [this](const mefp::SubscriptionManager::Events &events) { onEvents(events); });
    }
}

SubscriptionManager::~SubscriptionManager()
{
    // Queued batches go first; the manager's destruction then ends its
    // deliveries before this object is gone.
    mefm::ManagedEventDispatcher::detach(d_dispatcher.data().get());
    d_manager.reset();
}

kyrma::ManagedPtr<zukp::ScriptObject> SubscriptionManager::create(
                                 zukp::Engine                                *engine,
                                 kyrma::Allocator                            *allocator,
                                 kyrma::ManagedPtr<mefp::SubscriptionManager> manager,
                                 mefp::EventDispatcher                       *eventDispatcher,
                                 zukp::ScriptObject                          *receiver)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<SubscriptionManager>(
                    allocator, engine, std::move(manager), eventDispatcher, receiver, allocator));
}

void SubscriptionManager::subscribe(kemd::ManagedDatum *result, const zuku::Reader &subscriptions)
{
    if (!d_started) {
        zuku::CallUtil::setUnspecifiedError(result, "not started");
        return;
    }
    mefp::SubscriptionManager::Identities identities(allocator());
    const int                             count = subscriptions.length();
    for (int i = 0; i < count; ++i) {
        identities.emplace_back();
        readIdentity(&identities.back(), subscriptions.element(i));
    }
    d_manager->subscribe(identities);   // all of them, or (on a throw above) none
}

void SubscriptionManager::onEvents(const mefp::SubscriptionManager::Events &events)
{
    // The manager's thread: copy the batch once and hand it over.
    const std::shared_ptr<mefm::SubscriptionEventVectorGuard> batch =
        std::allocate_shared<mefm::SubscriptionEventVectorGuard>(
            std::pmr::polymorphic_allocator<mefm::SubscriptionEventVectorGuard>(allocator()),
            events, allocator());
    d_dispatcher.dispatch([this, batch] { deliverEvents(*batch); });
}

void SubscriptionManager::deliverEvents(const mefm::SubscriptionEventVectorGuard &batch)
{
    const auto &events = batch.events();
    if (!events.empty() && events.front().eventType() == meft::SubscriptionEvent::e_STARTED) {
        d_started = true;
    }
    std::vector<kemd::Datum> maps;
    maps.reserve(events.size());
    for (const meft::SubscriptionEvent &event : events) {
        maps.push_back(eventMap(event, allocator()));
    }
    kemd::DatumArrayBuilder builder(int(maps.size()), allocator());
    builder.append(maps.data(), int(maps.size()));
    const kemd::Datum array = builder.commit();
    zuku::CallUtil::callWithArgument(d_receiver_p, array);
    kemd::Datum::destroy(array, allocator());
}

void SubscriptionManager::getReferences(std::pmr::vector<zukp::ScriptObject *> *refs)
{
    if (d_receiver_p) {
        refs->push_back(d_receiver_p);
    }
}

void SubscriptionManager::dispose()
{
    if (isDisposed()) {
        return;
    }
    // The manager runs on; what it delivers from now on is dropped.
    mefm::ManagedEventDispatcher::detach(d_dispatcher.data().get());
    AdaptedObject::dispose();
}

void SubscriptionManager::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("SubscriptionManager");
    blueprint->addMethod("subscribe", bindAdapterMethod(&SubscriptionManager::subscribe));
}

}  // namespace gawa
