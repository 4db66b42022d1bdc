/*
 * Exposes the counters of a borrowed subscription environment to scripts. The constructor stores
 * the environment as the adapter's native object, and stats() reads it afresh on every call and
 * builds a new map, so nothing is cached between calls.
 */
#include <gawa_subscriptionenv.h>

#include <lazp_subscriptionenv.h>
#include <lazp_subscriptionstats.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

namespace gawa {

SubscriptionEnv::SubscriptionEnv(zukp::Engine          *engine,
                                 lazp::SubscriptionEnv *environment,
                                 kyrma::Allocator      *allocator)
: AdaptedObject(engine, nullptr, allocator)
{
    // The default deleter leaves the environment alone when the adapter goes, so the environment
    // must outlive the adapter's use of it.
    setNative(kyrma::ManagedPtr<lazp::SubscriptionEnv>(environment,
                                                       kyrma::ManagedPtrDeleter()));   // lent
}

kyrma::ManagedPtr<zukp::ScriptObject> SubscriptionEnv::create(zukp::Engine          *engine,
                                                              kyrma::Allocator      *allocator,
                                                              lazp::SubscriptionEnv *environment)
{
    return zuki::FactoryUtil::create(
        engine,
        kyrma::ManagedPtrUtil::make<SubscriptionEnv>(allocator, engine, environment, allocator));
}

const kemd::Datum &SubscriptionEnv::stats(kemd::ManagedDatum *result)
{
    lazp::SubscriptionStats stats;   // both zero: a field left unfilled reads 0
    // Without a native object the result is still a full map, with both numbers 0.
    if (native()) {
        native()->getStats(&stats);
    }
    // The map and its 64-bit entry come from result's own allocator because result adopts them
    // below. The order of the pushBack calls is the key order scripts see.
    kemd::DatumMapBuilder builder(2, result->allocator());
    builder.pushBack("totalTicks",
                     kemd::Datum::createInteger64(stats.totalTicks, result->allocator()));
    builder.pushBack("managerCount", kemd::Datum::createInteger(stats.managerCount));
    result->adopt(builder.commit());
    // The reference points into result and is good no longer than result holds this value.
    return result->datum();
}

void SubscriptionEnv::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("SubscriptionEnv");
    blueprint->addMethod("stats", bindAdapterMethod(&SubscriptionEnv::stats));
}

}  // namespace gawa
