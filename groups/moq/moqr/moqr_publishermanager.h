#ifndef INCLUDED_MOQR_PUBLISHERMANAGER
#define INCLUDED_MOQR_PUBLISHERMANAGER

// The publishers one data-model broker knows, and the choice of the one
// that serves a requested model.  As `moqip::PublisherRegistry` it keeps
// each (publisher, pattern) registration with its properties; as
// `moqip::PublisherDispenser` it finds, for a model name, the best
// registration under the name itself and then under each pattern of the
// name (`moqu::ModelNameUtil::generatePatterns`), most specific first.
//
// The ranking is a `moxu::ResourceSelector` keyed by pattern: highest
// priority first, then smallest load, then (selection strategy 4) the
// smallest distance, ties served in turn.  Each registration has a
// `moqr::PublisherManager_PubProps`, shared by the selector and every
// holder of a dispensed publisher: its outstanding-subscription count
// blocks the registration at the high watermark and unblocks it at the low
// one, and its excluded patterns name models it does not serve.
//
// Result codes fold the selector's code rc: registration -2 - 10 * rc (-12:
// already registered), update -1 - 10 * rc (-21: not registered),
// unregistration -2 when not registered, else -3 - 10 * rc.
//
// Thread safety: every operation from any thread.  Registrations, updates
// and removals are serialised; dispensing runs under the selector's shared
// lock and the properties' own reader lock.  The configuration's callbacks
// must not call back into the manager.
//
//   moqr::PublisherManager manager{moqr::PublisherManagerConfig()};
//   manager.registerPublisher(&sdk, moxu::Symbol("prices.*"), properties);
//   moqip::PublisherDispenserRequest request;
//   request.requestedModelName = moxu::Symbol("prices.eq");
//   if (manager.dispensePublisher(request) == 0) { use(request.publisher); }

#include <moqip_publisher2.h>
#include <moqip_publisherdispenser.h>
#include <moqip_publisherdispenserpublisherproperties.h>
#include <moqip_publisherregistry.h>

#include <moxu_symbol.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kyrma { class Allocator; }
namespace moxu {
class MachineStateManager;
template <class KEY, class RESOURCE>
class ResourceSelector;
}  // namespace moxu

namespace moqr {

struct PublisherManagerConfig {
    // (key, transition, top priority, minimum score, maximum score), as the
    // selector reports them; called only when one of them is present.
    typedef std::function<void(std::string_view,
                               std::optional<bool>,
                               std::optional<int>,
                               std::optional<std::int64_t>,
                               std::optional<std::int64_t>)>
        AvailabilityCallback;

    std::string                               localHostname;
    int                                       dataCenter   = 0;
    int                                       dcaMinNumber = 0;
    double                                    dcaMinRatio  = 0.5;
    std::function<bool(const moxu::Symbol &)> inactiveMachineAction;
    AvailabilityCallback                      availabilityCallback;
    std::function<void(const moxu::Symbol &)> publisherNotFoundCallback;
};

// One registration's properties as the manager keeps them.
class PublisherManager_PubProps
: public moqip::PublisherDispenserPublisherProperties
, public std::enable_shared_from_this<PublisherManager_PubProps> {
  public:
    PublisherManager_PubProps() = default;

    // Counting (the word holds twice the count, bit 0 the blocked state).
    bool addOutstanding() override;
    bool removeOutstanding() override;

    const moxu::Symbol &pattern() const override { return d_pattern; }
    std::int32_t        distance() const override { return d_distance.load(); }

    // Whether the high watermark blocks the registration.
    bool isBlocked() const { return d_outstanding.load() & 1; }

    // The selector's score: the distance, negative as 0.
    std::int64_t score() const;

    // Whether one of the excluded patterns matches `name`.
    bool excludes(std::string_view name) const;

    void setExcludedPatterns(const std::vector<moxu::Symbol> &patterns);
    void setDistance(std::int32_t distance) { d_distance.store(distance); }

    // Set once, at registration, before the object is shared.
    void setRegistration(const moxu::Symbol &pattern,
                         const moxu::Symbol &machine,
                         std::int32_t        lowWatermark,
                         std::int32_t        highWatermark);

    const moxu::Symbol &machine() const { return d_machine; }
    int                 outstanding() const { return d_outstanding.load() >> 1; }

  private:
    std::int32_t              d_highWatermark = INT_MAX;
    std::int32_t              d_lowWatermark  = 0;
    std::atomic<std::int32_t> d_distance{-1};
    moxu::Symbol              d_pattern;
    moxu::Symbol              d_machine;
    std::atomic<int>          d_outstanding{0};
    std::vector<moxu::Symbol> d_excludedPatterns;
    mutable std::shared_mutex d_lock;   // guards the excluded patterns
};

class PublisherManager : public moqip::PublisherRegistry, public moqip::PublisherDispenser {
  public:
    typedef moxu::ResourceSelector<moxu::Symbol, moqip::Publisher2 *> Selector;

    // Builds the selector from `config` (which it logs at INFO).
    explicit PublisherManager(const PublisherManagerConfig &config,
                              kyrma::Allocator             *allocator = nullptr);
    PublisherManager(const PublisherManager &) = delete;
    PublisherManager &operator=(const PublisherManager &) = delete;

    // Removes every registration.
    ~PublisherManager() override;

    std::int32_t registerPublisher(moqip::Publisher2                *publisher,
                                   const moxu::Symbol               &pattern,
                                   const moqip::PublisherProperties &properties) override;

    // Priority and load when present; the excluded patterns and the
    // distance when present.  An empty pattern: every registration of the
    // publisher, each given the same changes.
    std::int32_t updatePublisher(moqip::Publisher2                *publisher,
                                 const moxu::Symbol               &pattern,
                                 const moqip::PublisherProperties &properties) override;

    std::int32_t unregisterPublisher(moqip::Publisher2  *publisher,
                                     const moxu::Symbol &pattern) override;

    void unregisterPublisherFromAll(moqip::Publisher2 *publisher) override;

    // 0 with the publisher, its registration's properties and the model
    // name to ask it for; 1 when none qualifies (the publisher null, the
    // model name the requested one; the not-found callback called).
    std::int32_t dispensePublisher(moqip::PublisherDispenserRequest &request) override;

    // The model name to ask a publisher for when registration `key` served
    // `requested`: for a key "@<part>.*" and a requested "@<part>.<rest>",
    // <rest>; otherwise the requested name.
    static moxu::Symbol modelNameFor(const moxu::Symbol &key, const moxu::Symbol &requested);

    const PublisherManagerConfig &config() const { return d_config; }

  private:
    // One selector update of `publisher` under `key` (none: all), then the
    // properties' own changes; the manager's code.
    std::int32_t updateOne(moqip::Publisher2                 *publisher,
                           const std::optional<moxu::Symbol> &key,
                           const moqip::PublisherProperties  &properties);

    PublisherManagerConfig                     d_config;
    kyrma::Allocator                          *d_allocator_p;
    std::unique_ptr<moxu::MachineStateManager> d_machines;   // the registrations' machines
    std::shared_ptr<Selector>                  d_selector;

    // The patterns each publisher is registered for, so that an update of
    // all of them reaches every registration's properties.
    std::mutex d_registryLock;
    std::unordered_map<moqip::Publisher2 *, std::vector<moxu::Symbol>> d_patterns;
};

}  // namespace moqr

#endif
