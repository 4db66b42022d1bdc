/*
 * Gives scripts a factory for subscription managers. The adapter keeps two borrowed pointers, the
 * event dispatcher and the host environment, and uses both when a script calls the method that
 * blueprint() registers. That call asks the host for a manager and wraps it in a new script
 * object, so both pointers must stay valid as long as scripts can make the call.
 */
#include <gawa_marketdata.h>

#include <gawa_subscriptionmanager.h>

#include <lazp_kvoenv.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_subscriptionmanager.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zuku_callutil.h>

#include <kyrma_sharedptrutil.h>

#include <memory>

namespace gawa {

const char MarketData::k_CLIENT_NAME[] = "gawa-mktdata";

MarketData::MarketData(zukp::Engine          *engine,
                       mefp::EventDispatcher *eventDispatcher,
                       lazp::KvoEnv          *hostEnvironment,
                       kyrma::Allocator      *allocator)
: AdaptedObject(engine, nullptr,
                mefma::TaggedAllocatorUtil::allocatorFor(allocator, "gawa::MarketData"))
, d_eventDispatcher_p(eventDispatcher)
, d_hostEnvironment_p(hostEnvironment)
{}

kyrma::ManagedPtr<zukp::ScriptObject> MarketData::create(zukp::Engine          *engine,
                                                         kyrma::Allocator      *allocator,
                                                         mefp::EventDispatcher *eventDispatcher,
                                                         lazp::KvoEnv          *hostEnvironment)
{
    // The allocator is passed twice: make() uses it for the adapter itself, and the constructor
    // derives the tagged one from it for the base class.
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<MarketData>(allocator, engine, eventDispatcher,
                                                        hostEnvironment, allocator));
}

kyrma::ManagedPtr<zukp::ScriptObject> MarketData::subscriptionManager(
                                                          kemd::ManagedDatum *result,
                                                          zukp::ScriptObject *receiver)
{
    // A null host environment and a host that returns no manager take the same path: the error
    // goes into result and the null return carries no object.
    const std::shared_ptr<mefp::SubscriptionManager> manager =
        d_hostEnvironment_p ? d_hostEnvironment_p->createSubscriptionManager(k_CLIENT_NAME)
                            : nullptr;
    if (!manager) {
        zuku::CallUtil::setUnspecifiedError(result, "No subscription environment is available");
        return nullptr;
    }
    // The script object and the conversion of the shared pointer are given the same tagged
    // allocator.
    kyrma::Allocator *managerMemory =
        mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "subscriptionManager");
    return SubscriptionManager::create(engine(), managerMemory,
                                       kyrma::SharedPtrUtil::toManaged(manager, managerMemory),
                                       d_eventDispatcher_p, receiver);
}

void MarketData::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("MarketData");
    blueprint->addMethod("SubscriptionManager", bindAdapterMethod(&MarketData::subscriptionManager));
}

}  // namespace gawa
