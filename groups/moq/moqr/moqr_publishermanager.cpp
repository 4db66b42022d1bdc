/*
 * Registers publishers under model name patterns and picks one for a requested model. A selector
 * does the ranking; each registration hands it a properties object as companion, which supplies
 * the score and the blocked state through callbacks and comes back with a selection. d_patterns
 * mirrors the selector's successful registrations, and d_registryLock is held across changes to
 * both so that they agree. Dispensing tries the requested name first and then its patterns, and
 * passes over publishers whose exclusion patterns match the name.
 */
#include <moqr_publishermanager.h>

#include <moqu_modelnameutil.h>

#include <moxu_machinestatemanager.h>
#include <moxu_resourceselector.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <limits>
#include <memory_resource>

namespace moqr {
namespace {

typedef PublisherManager::Selector Selector;

// Rank by score, smallest first.
constexpr int k_SELECTION_STRATEGY = Selector::Configuration::e_SMALLEST_SCORE;

Selector::Configuration selectorConfiguration(const PublisherManagerConfig &config)
{
    Selector::Configuration c;
    c.localHostname                = config.localHostname;
    c.inactiveMachineAction        = config.inactiveMachineAction;
    c.dataCenter                   = config.dataCenter;
    c.dcaMinNumber                 = config.dcaMinNumber;
    c.dcaMinRatio                  = config.dcaMinRatio;
    c.machineStateObserverPriority = 0;
    c.selectionStrategy            = k_SELECTION_STRATEGY;
    if (config.availabilityCallback) {
        c.resourceAvailabilityCallback =
            [callback = config.availabilityCallback](const moxu::Symbol               &key,
                                                     std::optional<bool>         transition,
                                                     std::optional<int>          topPriority,
                                                     std::optional<std::int64_t> minimum,
                                                     std::optional<std::int64_t> maximum) {
                // The test is whether an optional holds a value, not what the value is: a
                // transition of false is still passed on, while a notification with all four empty
                // is dropped.
                if (transition || topPriority || minimum || maximum) {
                    callback(key.str(), transition, topPriority, minimum, maximum);
                }
            };
    }
    return c;
}

// A manager code from the selector's `rc` and the operation's step.
std::int32_t fold(int rc, int step)
{
    return rc == 0 ? 0 : -step - 10 * rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// PublisherManager_PubProps
// ---------------------------------------------------------------------------

bool PublisherManager_PubProps::addOutstanding()
{
    // One atomic holds both the count, from bit 1 upwards, and a mark in bit 0 that the high
    // watermark was reached, so adding 2 counts one subscription. With a high watermark of 2 the
    // value goes 0, 2, 4; at 4 the count is 2 and the mark is clear, so it becomes 5 and the call
    // returns true. The next call makes it 7 and returns false.
    int value = d_outstanding.fetch_add(2) + 2;
    while ((value >> 1) >= d_highWatermark && !(value & 1)) {
        // A failed exchange reloads value, so the loop tests the watermark and the mark again on
        // the current state. Only the thread that sets the mark gets true, which makes the
        // crossing reported once.
        if (d_outstanding.compare_exchange_weak(value, value | 1)) {
            return true;
        }
    }
    return false;
}

bool PublisherManager_PubProps::removeOutstanding()
{
    // The reverse crossing: with a low watermark of 1, a marked 5 (count 2) drops to 3 (count 1),
    // the mark is cleared to leave 2, and the call returns true. Between the two watermarks the
    // mark stays as it is, so small swings in the count do not toggle it.
    int value = d_outstanding.fetch_sub(2) - 2;
    while (d_lowWatermark >= (value >> 1) && (value & 1)) {
        if (d_outstanding.compare_exchange_weak(value, value & ~1)) {
            return true;
        }
    }
    return false;
}

std::int64_t PublisherManager_PubProps::score() const
{
    // A negative distance scores as 0, the best rank, since the smallest score wins.
    return std::max<std::int64_t>(0, d_distance.load());
}

bool PublisherManager_PubProps::excludes(std::string_view name) const
{
    // Dispensing threads may check names side by side; only setExcludedPatterns takes the lock
    // exclusively.
    std::shared_lock<std::shared_mutex> guard(d_lock);
    return std::any_of(d_excludedPatterns.begin(), d_excludedPatterns.end(),
                       [name](const moxu::Symbol &pattern) {
                           return moqu::ModelNameUtil::matchesPattern(name, pattern.str());
                       });
}

void PublisherManager_PubProps::setExcludedPatterns(const std::vector<moxu::Symbol> &patterns)
{
    std::unique_lock<std::shared_mutex> guard(d_lock);
    d_excludedPatterns = patterns;
}

void PublisherManager_PubProps::setRegistration(const moxu::Symbol &pattern,
                                                const moxu::Symbol &machine,
                                                std::int32_t        lowWatermark,
                                                std::int32_t        highWatermark)
{
    // No lock is taken here. registerPublisher calls this before the selector receives the object,
    // and a later call would have to reckon with concurrent readers.
    d_pattern       = pattern;
    d_machine       = machine;
    d_lowWatermark  = lowWatermark;
    d_highWatermark = highWatermark;
}

// ---------------------------------------------------------------------------
// PublisherManager
// ---------------------------------------------------------------------------

PublisherManager::PublisherManager(const PublisherManagerConfig &config,
                                   kyrma::Allocator             *allocator)
: d_config(config)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_machines(std::make_unique<moxu::MachineStateManager>(
      config.localHostname, [](std::string_view) { return 0; }, d_allocator_p))
, d_selector(std::allocate_shared<Selector>(std::pmr::polymorphic_allocator<Selector>(d_allocator_p),
                                            selectorConfiguration(config), d_allocator_p))
{
}

PublisherManager::~PublisherManager()
{
    std::lock_guard<std::mutex> guard(d_registryLock);
    // A description without a resource key covers all of a publisher's registrations, so one call
    // per publisher is enough. The registered callbacks must not be left to a selector whose
    // manager has gone.
    for (const auto &entry : d_patterns) {
        Selector::ResourceDescription description;
        description.resource = entry.first;
        d_selector->unregisterResource(nullptr, description);
    }
}

std::int32_t PublisherManager::registerPublisher(moqip::Publisher2                *publisher,
                                                 const moxu::Symbol               &pattern,
                                                 const moqip::PublisherProperties &properties)
{
    // Shared ownership is required: the selector keeps this object as companion, and
    // dispensePublisher later calls shared_from_this on it.
    const std::shared_ptr<PublisherManager_PubProps> props =
        std::allocate_shared<PublisherManager_PubProps>(
            std::pmr::polymorphic_allocator<PublisherManager_PubProps>(d_allocator_p));
    if (properties.excludedPatterns) {
        props->setExcludedPatterns(*properties.excludedPatterns);
    }
    // Without watermarks the mark is never set: the count is an int shifted right by one, at most
    // 1073741823, which stays below INT_MAX.
    const auto watermarks =
        properties.outstandingSubscriptionWatermarks.value_or(std::make_pair(0, INT_MAX));
    props->setRegistration(pattern,
                           properties.machine ? moxu::Symbol(*properties.machine) : moxu::Symbol(),
                           watermarks.first, watermarks.second);
    props->setDistance(properties.publisherDistance.value_or(0));

    Selector::ResourceDescription description;
    description.resource    = publisher;
    description.resourceKey = pattern;
    if (properties.machine) {
        description.machine = d_machines->getMachineState(*properties.machine);
    }
    description.dataCenter                   = properties.dataCenter.value_or(0);
    description.priority                     = properties.priority.value_or(0);
    description.load                         = properties.load.value_or(0.0);
    PublisherManager_PubProps *raw           = props.get();   // kept alive by the companion
    // The selector calls these itself: the first keeps a blocked publisher out of the choice, the
    // second gives the score it is ranked by.
    description.resourcePreSelectionCallback = [raw] { return !raw->isBlocked(); };
    description.resourceScoringCallback      = [raw] { return raw->score(); };
    description.companion                    = props;

    std::lock_guard<std::mutex> guard(d_registryLock);
    const int rc = d_selector->registerResource(description);
    // A refused registration leaves no entry, so d_patterns lists only what the selector accepted.
    if (rc == 0) {
        d_patterns[publisher].push_back(pattern);
    }
    return fold(rc, 2);
}

// Runs with d_registryLock held by updatePublisher. Priority and load are passed on as optionals,
// so an absent one stays absent instead of turning into the default that registration uses.
std::int32_t PublisherManager::updateOne(moqip::Publisher2                 *publisher,
                                         const std::optional<moxu::Symbol> &key,
                                         const moqip::PublisherProperties  &properties)
{
    Selector::ResourceDescription description;
    description.resource    = publisher;
    description.resourceKey = key;
    description.priority    = properties.priority;
    description.load        = properties.load;
    std::shared_ptr<void> companion;
    // This call comes first because it also yields the companion, where the exclusion patterns and
    // the distance are kept. They are changed only if the selector accepted the update.
    int                   rc = d_selector->updateResource(description, &companion);
    if (rc == 0 && companion) {
        PublisherManager_PubProps *props = static_cast<PublisherManager_PubProps *>(companion.get());
        if (properties.excludedPatterns) {
            props->setExcludedPatterns(*properties.excludedPatterns);
        }
        if (properties.publisherDistance) {
            props->setDistance(*properties.publisherDistance);
            // Again, so that the selector takes up the new score.
            rc = d_selector->updateResource(description);
        }
    }
    return fold(rc, 1);
}

std::int32_t PublisherManager::updatePublisher(moqip::Publisher2                *publisher,
                                               const moxu::Symbol               &pattern,
                                               const moqip::PublisherProperties &properties)
{
    std::lock_guard<std::mutex> guard(d_registryLock);
    // A given pattern addresses one registration; an empty one stands for all registrations of the
    // publisher.
    if (!pattern.str().empty()) {
        return updateOne(publisher, pattern, properties);
    }
    const auto found = d_patterns.find(publisher);
    if (found == d_patterns.end()) {
        return updateOne(publisher, std::nullopt, properties);   // not registered
    }
    // Registration by registration: each one's properties get the changes.
    std::int32_t rc = 0;
    for (const moxu::Symbol &registered : found->second) {
        rc = updateOne(publisher, registered, properties);
    }
    return rc;
}

std::int32_t PublisherManager::unregisterPublisher(moqip::Publisher2  *publisher,
                                                   const moxu::Symbol &pattern)
{
    Selector::ResourceDescription description;
    description.resource    = publisher;
    description.resourceKey = pattern;
    std::lock_guard<std::mutex> guard(d_registryLock);
    const int rc = d_selector->unregisterResource(nullptr, description);
    if (rc == 0) {
        const auto found = d_patterns.find(publisher);
        if (found != d_patterns.end()) {
            // An emptied list is removed with its key, so a publisher without registrations is not
            // found in d_patterns by a later update.
            std::erase(found->second, pattern);
            if (found->second.empty()) {
                d_patterns.erase(found);
            }
        }
    }
    // An unknown registration gets a code of its own, apart from the folded codes of step 3.
    return rc == Selector::e_NOT_REGISTERED ? -2 : fold(rc, 3);
}

void PublisherManager::unregisterPublisherFromAll(moqip::Publisher2 *publisher)
{
    Selector::ResourceDescription description;
    description.resource = publisher;
    std::lock_guard<std::mutex> guard(d_registryLock);
    d_selector->unregisterResource(nullptr, description);
    d_patterns.erase(publisher);
}

// Strips the namespace only when the match came from a whole-namespace pattern: key "@ns.*" with
// "@ns.prices" gives "prices". A key such as "@ns.b.*" fails the test, because what follows its
// first dot is "b.*" and not "*", and the requested name is returned unchanged.
moxu::Symbol PublisherManager::modelNameFor(const moxu::Symbol &key, const moxu::Symbol &requested)
{
    const std::string_view k = key.str();
    if (k.empty() || k[0] != '@') {
        return requested;
    }
    const std::size_t keyDot = k.find('.');
    if (keyDot == std::string_view::npos || k.substr(keyDot + 1) != "*") {
        return requested;
    }
    const std::string_view name = requested.str();
    const std::size_t      dot  = name.find('.');
    // The last condition covers a name that ends at its dot, such as "@ns.", which would otherwise
    // be cut to an empty name.
    if (name.empty() || name[0] != '@' || dot == std::string_view::npos || dot + 1 >= name.size()) {
        return requested;
    }
    return moxu::Symbol(name.substr(dot + 1));
}

// Returns 0 with a publisher or 1 without. The outputs are cleared first, so after a failure the
// publisher is null, the properties are empty and the model name is the requested one.
std::int32_t PublisherManager::dispensePublisher(moqip::PublisherDispenserRequest &request)
{
    const moxu::Symbol requested = request.requestedModelName;
    request.publisher            = nullptr;
    request.properties.reset();
    request.modelName = requested;

    Selector::Selection selection;
    selection.excluded     = request.excludedPublishers;
    selection.minimumScore = std::numeric_limits<std::int64_t>::min();
    // A negative maximum distance means no upper limit; 3 sets the highest score at 3.
    selection.maximumScore = request.maximumDistance >= 0
                                 ? std::int64_t(request.maximumDistance)
                                 : std::numeric_limits<std::int64_t>::max();

    // The name first, then each of its patterns not tried yet.
    std::vector<moxu::Symbol> candidates(1, requested);
    bool                      expanded = false;
    std::size_t               at       = 0;
    while (at < candidates.size()) {
        selection.keys.assign(1, candidates[at]);
        if (d_selector->select(&selection) != 0) {
            // Patterns are generated only once the exact name has found nobody. The scan then
            // restarts at 0, and the loop below steps over entries equal to the requested name,
            // which has already been tried.
            if (!expanded) {
                moqu::ModelNameUtil::generatePatterns(&candidates, requested);
                expanded = true;
                at       = 0;
            }
            else {
                ++at;
            }
            while (at < candidates.size() && candidates[at] == requested) {
                ++at;
            }
            continue;
        }
        PublisherManager_PubProps *props =
            static_cast<PublisherManager_PubProps *>(selection.companion.get());
        // Exclusion is tested against the requested name, not the pattern that matched. The
        // publisher joins the excluded set and the same candidate is tried again, so each such
        // pass removes one publisher and the search ends. It stays excluded for the later
        // candidates too.
        if (props && props->excludes(requested.str())) {
            selection.excluded.insert(selection.resource);
            continue;
        }
        request.publisher = selection.resource;
        if (props) {
            // The request shares ownership, so the properties remain valid even if the publisher
            // is unregistered afterwards.
            request.properties = props->shared_from_this();
        }
        request.modelName = modelNameFor(candidates[at], requested);
        return 0;
    }
    // Reached only when the name and all its patterns are used up; the callback gets the name as
    // requested.
    if (d_config.publisherNotFoundCallback) {
        d_config.publisherNotFoundCallback(requested);
    }
    return 1;
}

}  // namespace moqr
