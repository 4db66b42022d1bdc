#ifndef INCLUDED_MEJMOQ_BROKERMANAGER
#define INCLUDED_MEJMOQ_BROKERMANAGER

// The broker service of one data-model context: the single place where the
// context's data-layer objects obtain a data-model broker for broker
// options.  It keeps at most one adapter per distinct options (equal when
// machine override and zone id are equal) in a cache of weak references;
// every handle it gives holds one strong reference to its adapter, so an
// adapter, and its cache entry, live exactly as long as some handle does.
//
// - `brokerFor`: the cached adapter's broker, or a new adapter over the
//   broker that the broker source (the process-wide registry by default,
//   `a_moqme::BrokerUtil::getOrCreateBroker`) gives, which the registry
//   keeps owning; no broker gives an empty handle and no entry.
// - `setBroker`: a new adapter over the given broker, which later requests
//   for equal options receive; an adapter it replaces is detached: its
//   handles keep their broker, and releasing them never touches the cache.
// - `clear` (at the context's disposal): empties the cache and detaches
//   every adapter; a registry broker stays with the registry, but a broker
//   given to `setBroker` is kept by its adapter until the adapter's last
//   handle goes, so that no handle is left pointing at a freed broker.
//
// Thread safety: the script thread only, including the release of handles.
//
//   mejmoq::MoqBrokerManager manager(allocator);
//   mejp::MoqBrokerHandle broker = manager.brokerFor(options);
//   broker->tableSubscriptionManager()->subscribe(...);

#include <mejp_moqservice.h>

#include <a_moqme_brokeroptions.h>

#include <kyrma_managedptr.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <memory_resource>
#include <unordered_map>

namespace kyrma {
class Allocator;
}

namespace mejmoq {

class MoqBrokerManager : public mejp::MoqService {
  public:
    class BrokerAdapter;

    // Where a broker for options that have no entry comes from; the
    // source keeps owning what it returns (null: no broker).
    typedef std::function<a_moqme::Broker *(const a_moqme::BrokerOptions &)>
                                                                 BrokerSource;

    // Hash of options agreeing with their equality: both texts, the
    // machine override first, each with its length.
    struct OptionsHash {
        std::size_t operator()(const a_moqme::BrokerOptions &options) const;
    };

    // An empty cache over the process-wide broker registry; memory from
    // `basicAllocator` (null: the default allocator).
    explicit MoqBrokerManager(kyrma::Allocator *basicAllocator = nullptr);

    // The same over `source` (tests and hosts with their own registry).
    MoqBrokerManager(const BrokerSource &source,
                     kyrma::Allocator   *basicAllocator = nullptr);

    MoqBrokerManager(const MoqBrokerManager &)            = delete;
    MoqBrokerManager &operator=(const MoqBrokerManager &) = delete;

    // Detaches every adapter still alive (as `clear`).
    ~MoqBrokerManager() override;

    // ---- mejp::MoqService
    mejp::MoqBrokerHandle brokerFor(
                               const a_moqme::BrokerOptions &options) override;
    mejp::MoqBrokerHandle setBroker(
                    const a_moqme::BrokerOptions           &options,
                    const std::shared_ptr<a_moqme::Broker> &broker) override;

    // Empties the cache and detaches every adapter (see the class comment).
    void clear();

    // The number of cache entries (each names a live adapter).
    std::size_t numEntries() const { return d_cache.size(); }

  private:
    friend class BrokerAdapter;

    typedef std::pmr::unordered_map<a_moqme::BrokerOptions,
                                    std::weak_ptr<BrokerAdapter>,
                                    OptionsHash>
                                                                 Cache;

    std::shared_ptr<BrokerAdapter> makeAdapter(
                                const a_moqme::BrokerOptions        &options,
                                kyrma::ManagedPtr<a_moqme::Broker>   broker);

    // The handle over `adapter`'s broker carrying the reference; empty
    // (the reference dropped) when the adapter has none.
    mejp::MoqBrokerHandle handleOf(
                                       std::shared_ptr<BrokerAdapter> adapter);

    // Called by an attached adapter as it goes.
    void adapterGone(const BrokerAdapter *adapter);

    kyrma::Allocator *d_allocator_p;
    BrokerSource      d_source;
    Cache             d_cache;
};

// One broker for one options value, shared by the handles given for it.
class MoqBrokerManager::BrokerAdapter {
  public:
    BrokerAdapter(MoqBrokerManager                    *manager,
                  const a_moqme::BrokerOptions        &options,
                  kyrma::ManagedPtr<a_moqme::Broker>   broker,
                  kyrma::Allocator                    *basicAllocator);
    BrokerAdapter(const BrokerAdapter &)            = delete;
    BrokerAdapter &operator=(const BrokerAdapter &) = delete;

    // Releases the broker, then leaves the cache when still attached.
    ~BrokerAdapter();

    a_moqme::Broker *broker() const { return d_broker.get(); }
    bool isAttached() const { return d_manager_p != nullptr; }
    const a_moqme::BrokerOptions &options() const { return d_options; }

  private:
    friend class MoqBrokerManager;

    MoqBrokerManager                  *d_manager_p;  // null once detached
    a_moqme::BrokerOptions             d_options;
    kyrma::ManagedPtr<a_moqme::Broker> d_broker;
    bool                               d_ownsBroker = false;
};

}  // namespace mejmoq

#endif
