/*
 * Shares one link and one engine among all managers, with a scheduler thread doing the engine's
 * work. The scheduler, adapter and link last as long as the environment, while the engine is
 * replaced between logins. Callers on other threads therefore fetch the engine through a locked
 * accessor and work on their own reference. Replacement happens only while the scheduler is
 * stopped.
 */
#include <laripc_apiproxysubscriptionenv.h>

#include <larsm_dispatcheradapter.h>
#include <larsm_hudsubscriptionlink.h>
#include <larsm_subscriptionengine.h>
#include <larsm_vwapmodifier.h>

#include <lazp_subscriptionstats.h>

#include <kemmt_eventscheduler.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <memory_resource>

namespace laripc {
namespace {

KIVL_LOG_SET_CATEGORY("laripc.ase");

// Makes a shared object whose memory, reference counts included, comes from `allocator`.
template <class TYPE, class... ARGS>
std::shared_ptr<TYPE> make(kyrma::Allocator *allocator, ARGS &&...arguments)
{
    return std::allocate_shared<TYPE>(std::pmr::polymorphic_allocator<TYPE>(allocator),
                                      std::forward<ARGS>(arguments)...);
}

}  // close unnamed namespace

ApiproxySubscriptionEnv::ApiproxySubscriptionEnv(hudp::Interface         *interface,
                                                 kuwb::BlobBufferFactory *factory,
                                                 kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    // Each part gets a raw pointer to the one before it: the adapter to the scheduler, the link to
    // the adapter. The destructor therefore releases the adapter and the scheduler last.
    d_scheduler = make<kemmt::EventScheduler>(d_allocator_p, d_allocator_p);
    d_adapter   = make<larsm::DispatcherAdapter>(d_allocator_p, d_scheduler.get(), d_allocator_p);
    d_link      = make<larsm::HudSubscriptionLink>(d_allocator_p, "oldstyle", interface, factory,
                                              d_adapter.get(), d_allocator_p);
    // No engine exists yet, so this first call skips stopping an old one; it creates the first
    // engine and starts the scheduler.
    relogin();
}

ApiproxySubscriptionEnv::~ApiproxySubscriptionEnv()
{
    // No task may run while the parts go.
    if (const std::shared_ptr<larsm::SubscriptionEngine> current = engine()) {
        current->stop();
    }
    d_scheduler->stop();
    d_link.reset();
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_engine.reset();
    }
    d_adapter.reset();
    d_scheduler.reset();
}

// Returns a copy taken under the lock, so the caller can use the engine unlocked and it stays
// alive even if `relogin` swaps in another meanwhile.
std::shared_ptr<larsm::SubscriptionEngine> ApiproxySubscriptionEnv::engine() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_engine;
}

void ApiproxySubscriptionEnv::kvoapiready(bool ready)
{
    if (ready) {
        KIVL_LOG_INFO << "kvoapiready: starting subscription session";
        d_freshEngine = false;
        d_link->start();
        return;
    }
    if (d_freshEngine) {
        return;
    }
    KIVL_LOG_INFO << "Recreating subscription engine for next login";
    relogin();
}

// From step 1 to step 6 the scheduler's thread is stopped, so no task sees a half-made exchange.
// Stopping that thread is also why this must not be called from it.
void ApiproxySubscriptionEnv::relogin()
{
    // 1. The old engine's tasks stop with it (stopping it stops the thread).
    if (const std::shared_ptr<larsm::SubscriptionEngine> old = engine()) {
        old->stop();
    }
    // 2. Messages of the old session are ignored from now on.
    d_link->stop();
    // 3-4. A new engine over the same link, with the VWAP modifier.
    std::shared_ptr<larsm::SubscriptionEngine> fresh = larsm::SubscriptionEngine::create(
        d_scheduler.get(), d_adapter.get(), d_link, d_allocator_p);
    fresh->addModifier(larsm::VwapModifier::bind(make<larsm::VwapModifier>(d_allocator_p)));
    // 5. The old engine is released with its stopped flag set.
    {
        // The lock covers only the swap, which is all that other threads calling `engine` can
        // collide with; afterwards `fresh` holds the old engine.
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_engine.swap(fresh);
    }
    // Drops the old engine outside the lock and before the thread restarts. A caller still holding
    // a reference from `engine` delays its destruction.
    fresh.reset();
    // 6.
    d_scheduler->start();
}

int ApiproxySubscriptionEnv::getStats(lazp::SubscriptionStats *stats)
{
    // Both numbers come from one reference, so they describe the same engine even if a relogin
    // happens in between.
    const std::shared_ptr<larsm::SubscriptionEngine> current = engine();
    stats->managerCount = current->managerCount();
    stats->totalTicks   = static_cast<std::int64_t>(current->totalTicks());
    return 0;
}

std::shared_ptr<mefp::SubscriptionManager>
ApiproxySubscriptionEnv::createSubscriptionManager(std::string_view name)
{
    // The temporary reference keeps the engine alive for the whole call. If a relogin swaps
    // engines meanwhile, the new manager belongs to the old one.
    return engine()->createManager(name);
}

}  // namespace laripc
