/*
 * Hands out broker handles whose lifetime drives the cache. `brokerFor` and `setBroker` both build
 * an adapter with `makeAdapter`, enter it weakly in `d_cache` and finish in `handleOf`, which
 * moves the strong reference into the handle's deleter. Releasing the last handle runs
 * `releaseHandle`, then the adapter's destructor, then `adapterGone`, which drops the entry. The
 * adapter's back pointer to the manager must be nulled before the manager goes or the entry is
 * given to another adapter; `clear` and `setBroker` do this. Handles may outlive the manager but
 * not its allocator, which frees their blocks.
 */
#include <mejmoq_brokermanager.h>

#include <a_moqme_broker.h>

#include <kyrma_defaultallocator.h>

#include <functional>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace mejmoq {
namespace {

// What a handle's deleter releases: one strong reference to the adapter.
struct HandleReference {
    std::shared_ptr<MoqBrokerManager::BrokerAdapter> d_adapter;
    kyrma::Allocator                                *d_allocator_p;
};

void releaseHandle(void *, void *factory)
{
    // The allocator is copied out first because it is stored in the object destroyed next. That
    // destruction may drop the last strong reference and so run the adapter's destructor, which
    // can erase from the cache.
    auto             *reference = static_cast<HandleReference *>(factory);
    kyrma::Allocator *allocator = reference->d_allocator_p;
    reference->~HandleReference();
    allocator->deallocate(reference);
}

void keepBroker(void *, void *)
{
    // A registry broker: the registry keeps it.
}

// A broker given to `setBroker`: one shared reference.
void releaseSharedBroker(void *, void *factory)
{
    // The cast must name exactly the pair type that `setBroker` constructs in the block; change
    // both together.
    auto             *reference =
                       static_cast<std::pair<std::shared_ptr<a_moqme::Broker>,
                                             kyrma::Allocator *> *>(factory);
    kyrma::Allocator *allocator = reference->second;
    typedef std::pair<std::shared_ptr<a_moqme::Broker>, kyrma::Allocator *>
        Reference;
    reference->~Reference();
    allocator->deallocate(reference);
}

}  // close unnamed namespace

// ------------------------------------------------------------ OptionsHash

std::size_t MoqBrokerManager::OptionsHash::operator()(
                                 const a_moqme::BrokerOptions &options) const
{
    std::hash<std::string_view> text;
    // With H the text hash, override "ab" and zone "c" give ((H("ab") * 31 + 2) * 31 + H("c")) *
    // 31 + 1. Overflow only wraps, as the type is unsigned.
    std::size_t                 h = text(options.machineOverride());
    h = h * 31 + options.machineOverride().size();
    h = h * 31 + text(options.zoneId());
    return h * 31 + options.zoneId().size();
}

// ---------------------------------------------------------- BrokerAdapter

MoqBrokerManager::BrokerAdapter::BrokerAdapter(
                             MoqBrokerManager                  *manager,
                             const a_moqme::BrokerOptions      &options,
                             kyrma::ManagedPtr<a_moqme::Broker> broker,
                             kyrma::Allocator                  *basicAllocator)
: d_manager_p(manager)
, d_options(options, basicAllocator)
, d_broker(std::move(broker))
{
}

MoqBrokerManager::BrokerAdapter::~BrokerAdapter()
{
    // Releasing the broker can run its destructor while the cache entry is still present but
    // expired. `brokerFor` copes with such an entry by replacing it, and `adapterGone` then leaves
    // the replacement alone.
    d_broker.reset();
    if (d_manager_p) {
        d_manager_p->adapterGone(this);
    }
}

// ------------------------------------------------------- MoqBrokerManager

MoqBrokerManager::MoqBrokerManager(kyrma::Allocator *basicAllocator)
: MoqBrokerManager(&a_moqme::BrokerUtil::getOrCreateBroker, basicAllocator)
{
}

MoqBrokerManager::MoqBrokerManager(const BrokerSource &source,
                                   kyrma::Allocator   *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_source(source)
, d_cache(0, OptionsHash(), std::equal_to<a_moqme::BrokerOptions>(),
          d_allocator_p)
{
    d_cache.max_load_factor(1.0f);
}

MoqBrokerManager::~MoqBrokerManager()
{
    // Handles may still be out, so their adapters must lose the back pointer before the members
    // are destroyed.
    clear();
}

std::shared_ptr<MoqBrokerManager::BrokerAdapter>
MoqBrokerManager::makeAdapter(const a_moqme::BrokerOptions      &options,
                              kyrma::ManagedPtr<a_moqme::Broker> broker)
{
    // The adapter and its reference counts share one block, so a weak reference left in the cache
    // would hold that memory even after the adapter is destroyed.
    return std::allocate_shared<BrokerAdapter>(
        std::pmr::polymorphic_allocator<BrokerAdapter>(d_allocator_p), this,
        options, std::move(broker), d_allocator_p);
}

mejp::MoqBrokerHandle MoqBrokerManager::handleOf(
                                        std::shared_ptr<BrokerAdapter> adapter)
{
    a_moqme::Broker *broker = adapter->broker();
    if (!broker) {
        // Returning destroys the parameter. If it was the last strong reference, the adapter goes
        // here and takes its fresh cache entry with it.
        return mejp::MoqBrokerHandle();
    }
    kyrma::Allocator *allocator = d_allocator_p;
    void             *block     = allocator->allocate(sizeof(HandleReference));
    // From here the block owns the strong reference, and `releaseHandle` gives back both. The
    // handle points at the broker, but what it keeps alive is the adapter.
    auto *reference = ::new (block) HandleReference{std::move(adapter),
                                                    allocator};
    return mejp::MoqBrokerHandle(
        broker, kyrma::ManagedPtrDeleter(broker, reference, &releaseHandle));
}

mejp::MoqBrokerHandle MoqBrokerManager::brokerFor(
                                        const a_moqme::BrokerOptions &options)
{
    const auto found = d_cache.find(options);
    if (found != d_cache.end()) {
        if (std::shared_ptr<BrokerAdapter> adapter = found->second.lock()) {
            return handleOf(std::move(adapter));
        }
        // Only while its adapter is being destroyed: make a new one.
        d_cache.erase(found);
    }
    // Calling an empty `std::function` would throw, so a missing source counts as no broker.
    a_moqme::Broker *broker = d_source ? d_source(options) : nullptr;
    kyrma::ManagedPtr<a_moqme::Broker> held(
        broker, kyrma::ManagedPtrDeleter(broker, nullptr, &keepBroker));
    std::shared_ptr<BrokerAdapter> adapter = makeAdapter(options,
                                                         std::move(held));
    // The entry is weak, so the local `adapter` alone keeps the object alive until `handleOf`
    // takes it over.
    d_cache.emplace(options, adapter);
    return handleOf(std::move(adapter));
}

mejp::MoqBrokerHandle MoqBrokerManager::setBroker(
                               const a_moqme::BrokerOptions           &options,
                               const std::shared_ptr<a_moqme::Broker> &broker)
{
    typedef std::pair<std::shared_ptr<a_moqme::Broker>, kyrma::Allocator *>
        Reference;
    kyrma::ManagedPtr<a_moqme::Broker> held;
    // A null broker leaves `held` empty. The new adapter still displaces the old entry, then dies
    // in `handleOf` and removes its own, so the next `brokerFor` with equal options asks the
    // source again.
    if (broker) {
        void *block = d_allocator_p->allocate(sizeof(Reference));
        auto *reference = ::new (block) Reference(broker, d_allocator_p);
        held = kyrma::ManagedPtr<a_moqme::Broker>(
            broker.get(), kyrma::ManagedPtrDeleter(broker.get(), reference,
                                                   &releaseSharedBroker));
    }
    std::shared_ptr<BrokerAdapter> adapter = makeAdapter(options,
                                                         std::move(held));
    // Read by `clear` to decide whether the adapter may let go of its broker early.
    adapter->d_ownsBroker = true;
    const auto found = d_cache.find(options);
    if (found != d_cache.end()) {
        if (std::shared_ptr<BrokerAdapter> old = found->second.lock()) {
            // Once its entry is overwritten, `clear` can no longer reach the old adapter, so
            // without this its back pointer could outlive the manager.
            old->d_manager_p = nullptr;
        }
        found->second = adapter;
    }
    else {
        d_cache.emplace(options, adapter);
    }
    return handleOf(std::move(adapter));
}

void MoqBrokerManager::clear()
{
    // The entries are walked in a local map, which `adapterGone` can't reach, so no erase can
    // invalidate the loop. The explicit clear gives the moved-from cache a known empty state.
    Cache moved(std::move(d_cache));
    d_cache.clear();
    std::vector<std::shared_ptr<BrokerAdapter>> alive;
    for (auto &entry : moved) {
        if (std::shared_ptr<BrokerAdapter> adapter = entry.second.lock()) {
            adapter->d_manager_p = nullptr;
            // A registry broker stays with the registry; a broker given to
            // `setBroker` stays with its handles until the last one goes.
            if (!adapter->d_ownsBroker) {
                adapter->d_broker.reset();
            }
            // Holding the reference puts off any adapter's destruction until the loop has
            // finished.
            alive.push_back(std::move(adapter));
        }
    }
    // The references go last: an adapter destroyed here is detached
    // already and leaves `moved` alone.
    alive.clear();
}

void MoqBrokerManager::adapterGone(const BrokerAdapter *adapter)
{
    // `d_options` is still valid here, since members are destroyed only after the destructor's
    // body has run.
    const auto found = d_cache.find(adapter->d_options);
    if (found == d_cache.end()) {
        return;
    }
    // The weak reference of an adapter being destroyed is expired already;
    // an attached adapter is the one its entry names.
    if (found->second.expired()) {
        d_cache.erase(found);
    }
}

}  // namespace mejmoq
