// mejrtd_rtdtestservice.cpp                                          -*-C++-*-
#include <mejrtd_rtdtestservice.h>

#include <mejrtd_rtdservicemanager.h>
#include <mejrtd_scripttreeutil.h>

#include <mejgc_context.h>

#include <zukt_blueprint.h>
#include <zuku_callutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

KIVL_LOG_SET_CATEGORY("MEJRTD.RTDTESTSERVICE");

namespace mejrtd {

// The installation is the last member, so it receives `this` only once the store and the registry
// exist, and implicit destruction removes it before them. Keep that order when adding members. The
// store is allocated from `d_allocator_p` and shared, so the allocator has to outlive each manager
// still holding the store, not just this object.
RtdTestService::RtdTestService(zukp::Engine          *engine,
                               mejgc::Context        *context,
                               RtdServiceManager     *manager,
                               mefp::EventDispatcher *dispatcher,
                               mejp::TimerService    *timers,
                               kyrma::Allocator      *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_context_p(context)
, d_timers_p(timers)
, d_lastValues(std::allocate_shared<meji::TestLastValues>(
      std::pmr::polymorphic_allocator<meji::TestLastValues>(d_allocator_p)))
, d_managers(Alloc(d_allocator_p))
, d_installation(
      std::make_unique<RtdOverrideInstallation>(manager, this, dispatcher))
{
}

RtdTestService::RtdTestService(RtdServiceManager     *manager,
                               mefp::EventDispatcher *dispatcher,
                               mejp::TimerService    *timers,
                               kyrma::Allocator      *basicAllocator)
: RtdTestService(nullptr, nullptr, manager, dispatcher, timers, basicAllocator)
{
}

RtdTestService::~RtdTestService() = default;

kyrma::ManagedPtr<mefp::SubscriptionManager>
RtdTestService::createSubscriptionManager(int nodeId)
{
    std::shared_ptr<meji::TestSubscriptionManager> manager =
        std::allocate_shared<meji::TestSubscriptionManager>(
            std::pmr::polymorphic_allocator<meji::TestSubscriptionManager>(
                d_allocator_p),
            d_timers_p, d_lastValues, d_allocator_p);
    // Registration has to come before the move below, which empties `manager`. The registry keeps
    // only a weak reference, so the returned pointer decides the lifetime. If a node id is used
    // twice, the earlier manager may live on but gets no further publications.
    d_managers[nodeId] = manager;
    return kyrma::ManagedPtrUtil::share(
        std::shared_ptr<mefp::SubscriptionManager>(std::move(manager)),
        d_allocator_p);
}

void RtdTestService::dispose()
{
    // The installation object is kept after this call, so a repeated dispose calls `uninstall` on
    // it again rather than meeting a null pointer.
    d_installation->uninstall();
    AdaptedObject::dispose();
}

void RtdTestService::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    // The context is null when the shorter constructor was used, and its handle may be null too;
    // neither case adds an entry to the list.
    if (d_context_p && d_context_p->scriptHandle()) {
        references->push_back(d_context_p->scriptHandle());
    }
}

void RtdTestService::registerScriptMethods(zukt::Blueprint *blueprint)
{
    blueprint->setName(k_CLASS_NAME);
    blueprint->addMethod("publish",
                         bindAdapterMethod(&RtdTestService::scriptPublish));
}

void RtdTestService::scriptPublish(kemd::ManagedDatum *result,
                                   std::string_view    topic,
                                   zukp::ScriptObject *data)
{
    // The publication lives until the managers' callbacks have returned;
    // the store keeps copies.
    kemma::LocalSequentialAllocator<4096> arena(d_allocator_p);
    kemd::Datum                           map = kemd::Datum::createNull();
    if (ScriptTreeUtil::toMap(&map, data, &arena)) {
        KIVL_LOG_WARN << "publication of topic " << topic
                      << " refused: its data could not be read";
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Argument data could not be read!");
        return;
    }
    // The status can be ignored here, because a successful `toMap` has produced a map and a
    // non-map is the one thing `publish` refuses.
    publish(topic, map);
}

int RtdTestService::publish(std::string_view topic, const kemd::Datum &data)
{
    if (data.type() != kemd::Datum::e_MAP) {
        KIVL_LOG_WARN << "publication of topic " << topic
                      << " refused: the data is not a map";
        return -1;
    }
    // The store is updated before any manager is called, so a callback that reads it already sees
    // this publication. An empty map still creates the topic, with no fields.
    meji::TestFieldValues &fields =
        d_lastValues
            ->try_emplace(std::pmr::string(topic, d_allocator_p),
                          meji::TestFieldValues(Alloc(d_allocator_p)))
            .first->second;
    for (const kemd::DatumMapEntry &entry : data.theMap()) {
        // An existing field is found rather than replaced, then overwritten below. After {"a":1}
        // and {"b":2} the topic holds both fields, while the managers were sent each map as
        // published, not the merged one. If a key occurs twice in one map, the later entry wins.
        auto field = fields.try_emplace(
            std::pmr::string(entry.key(), d_allocator_p),
            kemd::ManagedDatum(d_allocator_p));
        field.first->second.assign(entry.value());
    }
    for (auto it = d_managers.begin(); it != d_managers.end();) {
        // The locked pointer keeps the manager alive while its callbacks run, even if one of them
        // drops the last outside owner. Erasing yields the next iterator, so only the live branch
        // advances by itself.
        if (std::shared_ptr<meji::TestSubscriptionManager> manager =
                it->second.lock()) {
            manager->publish(topic, data);
            ++it;
        }
        else {
            it = d_managers.erase(it);
        }
    }
    return 0;
}

}  // namespace mejrtd
