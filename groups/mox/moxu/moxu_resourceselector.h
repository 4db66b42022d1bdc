#ifndef INCLUDED_MOXU_RESOURCESELECTOR
#define INCLUDED_MOXU_RESOURCESELECTOR

// A registry of the resources that can serve a key, and the choice of one
// of them for a request.  Each registration binds a resource to a key with a
// priority, a load, the machine that hosts it, that machine's data centre,
// an optional veto, an optional score and a companion object.  Per key the
// registrations form load groups, ordered by priority (highest first) and
// load (smallest first); each group orders its members active first, local
// data centre first, then by order hash, and keeps its counts, so that a
// selection only reads.
//
// The selector is a `moxu::MachineStateObserver`: when a registered
// resource's machine goes down, the resource may become inactive (as the
// configuration's InactiveMachineAction says) and active again when the
// machine comes back.  It reports to its owner, key by key, when a key
// becomes available or unavailable and when the top priority or the score
// range of its active resources changes.
//
// `Key` is copyable, hashable (std::hash), equality-comparable and
// printable (`<<`); `Resource` copyable, hashable and equality-comparable,
// its value-initialised form meaning "none".  Everything that does not
// depend on them lives in `ResourceSelector_Util` and the non-template
// bases, in the .cpp.
//
// Thread safety: one reader-writer lock.  Registration, update, removal and
// machine-state notifications take it exclusively; selections share it and
// run concurrently.  Callbacks run under the lock and must not call back
// into the selector.  Owners unregister their resources before destroying
// the selector (it does not detach itself from machine records).
//
//   moxu::ResourceSelector<moxu::Symbol, Publisher *> selector(config);
//   selector.registerResource(description);
//   moxu::ResourceSelector_Selection<moxu::Symbol, Publisher *> s;
//   s.keys.push_back(model);  if (selector.select(&s) == 0) { use(s.resource); }

#include <moxu_machinestatemanager.h>
#include <moxu_machinestateobserver.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_readerwriterlock.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace moxu {

// ---------------------------------------------------------------------------
// The parts that do not depend on Key and Resource
// ---------------------------------------------------------------------------

// The configuration fields that do not name Key.
struct ResourceSelector_ConfigurationBase {
    // Selection strategy bits.
    enum Strategy {
        e_MOST_RECENTLY_SELECTED  = 0x01,
        e_LEAST_RECENTLY_SELECTED = 0x02,
        e_SMALLEST_SCORE          = 0x04,
        e_LARGEST_SCORE           = 0x08,
        e_MACHINE_HASH_WINDOW     = 0x10,
        e_RANDOM_WINDOW           = 0x20
    };

    std::string localHostname;
    bool        scoreRangeTracking           = false;
    int         dataCenter                   = 0;
    int         dcaMinNumber                 = 0;
    double      dcaMinRatio                  = 0.5;
    int         machineStateObserverPriority = 0;
    int         selectionStrategy            = 0;
};

// What a registration keeps that does not name Key or Resource.
struct ResourceSelector_InfoBase {
    std::shared_ptr<MachineStateManager_MachineState> machine;
    int                                               dataCenter = 0;
    int                                               priority   = 0;
    double                                            load       = 0.0;
    std::function<bool()>                             preSelectionCallback;
    std::function<std::int64_t()>                     scoringCallback;
    bool                                              active = true;
    std::shared_ptr<void>                             companion;
    std::atomic<std::int64_t>                         lastSelection{0};
    std::uint32_t                                     orderHash = 0;
};

// The resources of one key that share priority and load, ordered and
// counted by `refresh`.
class ResourceSelector_LoadGroupBase {
  public:
    explicit ResourceSelector_LoadGroupBase(kyrma::Allocator *allocator);

    ResourceSelector_LoadGroupBase(const ResourceSelector_LoadGroupBase &) =
                                                                        delete;
    ResourceSelector_LoadGroupBase &operator=(
                                const ResourceSelector_LoadGroupBase &) = delete;

    // Sorts the members, rebuilds the plain vector and recounts everything
    // (round-robin counters back to 0); with score-range tracking, calls
    // the active members' scoring callbacks for the score range.
    void refresh();

    // Removes the member at `info`; false when it is not one.
    bool remove(const ResourceSelector_InfoBase *info);

    const ResourceSelector_ConfigurationBase *config = nullptr;
    bool                                      awareness = false;
    std::atomic<std::int64_t>                 localCounter{0};
    std::atomic<std::int64_t>                 remoteCounter{0};
    int                                       activeMachines        = 0;
    int                                       activeResources       = 0;
    int                                       localActiveMachines   = 0;
    int                                       localActiveResources  = 0;
    int                                       remoteActiveMachines  = 0;
    int                                       remoteActiveResources = 0;
    int                                       inactiveMachines      = 0;
    std::pmr::vector<std::shared_ptr<ResourceSelector_InfoBase>> members;
    std::pmr::vector<ResourceSelector_InfoBase *>                plain;
    std::int64_t maxScore = std::numeric_limits<std::int64_t>::min();
    std::int64_t minScore = std::numeric_limits<std::int64_t>::max();
};

// A key's summary as last reported.
struct ResourceSelector_KeySummary {
    std::optional<int>          topPriority;
    std::optional<std::int64_t> maxScore;
    std::optional<std::int64_t> minScore;
};

// What the availability callback is to be told; `report` false: nothing.
struct ResourceSelector_SummaryReport {
    bool                        report = false;
    std::optional<bool>         transition;
    std::optional<int>          topPriority;
    std::optional<std::int64_t> minScore;
    std::optional<std::int64_t> maxScore;
};

// A request as the selection walk sees it, without Key or Resource.
struct ResourceSelector_Request {
    const void *selection = nullptr;
    bool (*isExcluded)(const void                      *selection,
                       const ResourceSelector_InfoBase *info) = nullptr;
    bool         vetoed         = false;
    std::int64_t stamp          = 0;
    std::uint32_t hash          = 0;
    double       windowFraction = 1.0;
    std::int64_t maximumScore   = std::numeric_limits<std::int64_t>::max();
    std::int64_t minimumScore   = std::numeric_limits<std::int64_t>::min();
    int          strategy       = 0;
    ResourceSelector_InfoBase *chosen = nullptr;
};

struct ResourceSelector_Util {
    // Prints the configuration (one line, level 0) from its parts.
    static void printConfiguration(std::ostream                          &stream,
                                   const ResourceSelector_ConfigurationBase &c,
                                   bool hasInactiveMachineAction,
                                   bool hasAvailabilityCallback);

    // Prints a resource description (one line, level 0) from its parts.
    static void printDescription(std::ostream                      &stream,
                                 const std::optional<std::string> &key,
                                 const MachineStateManager_MachineState *machine,
                                 int                                dataCenter,
                                 const std::optional<int>          &priority,
                                 const std::optional<double>       &load,
                                 bool hasPreSelection,
                                 bool hasScoring);

    // The order hash of a new registration (see the .cpp).
    static std::uint32_t orderHash(int strategy,
                                   const MachineStateManager_MachineState *m);

    // Starts a key-summary walk: the running values.
    struct SummaryWalk {
        std::optional<int> topPriority;
        std::int64_t       minScore = std::numeric_limits<std::int64_t>::max();
        std::int64_t       maxScore = std::numeric_limits<std::int64_t>::min();
        bool               tracking = false;
    };

    // Takes the group at `priority` into `walk`; false when the walk is
    // complete and the remaining groups need not be visited.
    static bool addToSummary(SummaryWalk                          *walk,
                             int                                   priority,
                             const ResourceSelector_LoadGroupBase &group);

    // Stores the walk's values into `*stored` and says what to report.
    static ResourceSelector_SummaryReport finishSummary(
                                        ResourceSelector_KeySummary *stored,
                                        const SummaryWalk           &walk);

    // The availability test of `info` for `request` (sets `vetoed` when a
    // pre-selection callback refuses).
    static bool isAvailable(ResourceSelector_Request        *request,
                            const ResourceSelector_InfoBase *info);

    // Tries `group` for `request`; on success `request->chosen` is set and
    // its last-selection stamp stored.
    static bool tryGroup(ResourceSelector_Request       *request,
                         ResourceSelector_LoadGroupBase &group);

    // Marks `info` chosen: stores the request's stamp into it.
    static void choose(ResourceSelector_Request  *request,
                       ResourceSelector_InfoBase *info);

    // The first window's size: min(n, ceil(n * fraction)), 0 for a fraction
    // that is not positive.
    static std::size_t windowSize(std::size_t n, double fraction);

    // Whether data-centre awareness is on for these counts.
    static bool isAware(int    localActiveMachines,
                        int    remoteActiveMachines,
                        int    minNumber,
                        double minRatio);

    // A managed pointer holding one more reference to `companion` (empty
    // for a null one).
    static kyrma::ManagedPtr<void> managedCompanion(
                                      const std::shared_ptr<void> &companion,
                                      kyrma::Allocator            *allocator);

    // Log statements of the selector (category "MOX.U").
    static void logInfo(const std::string &text);
    static void logDebug(const std::string &text);
    static void logTrace(const std::string &text);
};

// ---------------------------------------------------------------------------
// The template
// ---------------------------------------------------------------------------

template <class KEY>
struct ResourceSelector_Configuration : ResourceSelector_ConfigurationBase {
    typedef std::function<bool(const KEY &)> InactiveMachineAction;
    typedef std::function<void(const KEY &,
                               std::optional<bool>,
                               std::optional<int>,
                               std::optional<std::int64_t>,
                               std::optional<std::int64_t>)>
        AvailabilityCallback;

    // Asked whether a resource of a key becomes inactive while its machine
    // is down; empty: never.
    InactiveMachineAction inactiveMachineAction;

    // (key, transition, top priority, minimum score, maximum score).
    AvailabilityCallback resourceAvailabilityCallback;

    // One line at level 0, whatever the arguments.
    std::ostream &print(std::ostream &stream, int = 0, int = -1) const
    {
        ResourceSelector_Util::printConfiguration(
            stream, *this, bool(inactiveMachineAction),
            bool(resourceAvailabilityCallback));
        return stream;
    }
};

template <class KEY, class RESOURCE>
struct ResourceSelector_ResourceDescription {
    RESOURCE                                          resource{};
    std::optional<KEY>                                resourceKey;
    std::shared_ptr<MachineStateManager_MachineState> machine;
    int                                               dataCenter = 0;
    std::optional<int>                                priority;
    std::optional<double>                             load;
    std::function<bool()>                             resourcePreSelectionCallback;
    std::function<std::int64_t()>                     resourceScoringCallback;
    std::shared_ptr<void>                             companion;

    // One line at level 0, whatever the arguments.
    std::ostream &print(std::ostream &stream, int = 0, int = -1) const
    {
        std::optional<std::string> key;
        if (resourceKey) {
            std::ostringstream text;
            text << *resourceKey;
            key = text.str();
        }
        ResourceSelector_Util::printDescription(
            stream, key, machine.get(), dataCenter, priority, load,
            bool(resourcePreSelectionCallback), bool(resourceScoringCallback));
        return stream;
    }
};

template <class KEY, class RESOURCE>
struct ResourceSelector_ResourceInfo : ResourceSelector_InfoBase {
    RESOURCE resource{};
    KEY      key{};
};

template <class KEY>
class ResourceSelector_LoadGroup : public ResourceSelector_LoadGroupBase {
  public:
    using ResourceSelector_LoadGroupBase::ResourceSelector_LoadGroupBase;

    std::optional<KEY> key;
};

template <class KEY>
struct ResourceSelector_KeyEntry {
    typedef std::pmr::map<double, ResourceSelector_LoadGroup<KEY>> Level;
    typedef std::pmr::map<int, Level, std::greater<int>>          Levels;

    explicit ResourceSelector_KeyEntry(kyrma::Allocator *allocator)
    : levels(allocator)
    {
    }

    Levels                      levels;
    ResourceSelector_KeySummary summary;
};

template <class KEY, class RESOURCE>
struct ResourceSelector_Selection {
    // Out.
    RESOURCE                resource{};
    int                     keyIndex = 0;
    kyrma::ManagedPtr<void> companion;
    // With `shareCompanion`: the companion, in place of `companion`.
    std::shared_ptr<void>   sharedCompanion;
    bool                    unique = false;
    bool                    vetoed = false;
    // In.
    // When set, the chosen companion comes back as a shared pointer in
    // `sharedCompanion` (`companion` stays as given): one more reference
    // and no allocation, for callers that keep a shared pointer anyway.
    bool                             shareCompanion = false;
    std::vector<KEY>                 keys;
    std::unordered_set<RESOURCE>     excluded;
    RESOURCE                         preferred{};
    std::int64_t                     stamp          = 0;
    std::uint32_t                    hash           = 0;
    double                           windowFraction = 1.0;
    bool                             strictPreferred = false;
    std::int64_t maximumScore = std::numeric_limits<std::int64_t>::max();
    std::int64_t minimumScore = std::numeric_limits<std::int64_t>::min();
};

template <class KEY, class RESOURCE>
class ResourceSelector : public MachineStateObserver {
  public:
    typedef ResourceSelector_Configuration<KEY>                 Configuration;
    typedef ResourceSelector_ResourceDescription<KEY, RESOURCE> ResourceDescription;
    typedef ResourceSelector_ResourceInfo<KEY, RESOURCE>        ResourceInfo;
    typedef ResourceSelector_Selection<KEY, RESOURCE>           Selection;
    typedef ResourceSelector_LoadGroup<KEY>                     LoadGroup;
    typedef ResourceSelector_KeyEntry<KEY>                      KeyEntry;

    // Result codes.
    enum {
        e_SUCCESS        = 0,
        e_ALREADY        = 1,
        e_NOT_REGISTERED = 2,
        e_NONE_SELECTED  = 3,
        e_NO_KEY         = 4
    };

    // An empty selector with a copy of `configuration`; logs it at INFO.
    explicit ResourceSelector(const Configuration &configuration,
                              kyrma::Allocator    *allocator = nullptr);

    ResourceSelector(const ResourceSelector &) = delete;
    ResourceSelector &operator=(const ResourceSelector &) = delete;

    // 0 registered; 1 the resource is registered for the key already
    // (nothing changes); 4 the description has no key.
    int registerResource(const ResourceDescription &description);

    // 0 updated (priority and load only); 2 the resource is not registered
    // (for the key, when one is given).  Without a key: every registration
    // of the resource.  `*companion`, when given, receives each updated
    // registration's companion in turn (the last one stays); unchanged on 2.
    int updateResource(const ResourceDescription &description,
                       std::shared_ptr<void>     *companion = nullptr);

    // 0 removed, each removed registration's key appended to
    // `*removedKeys` when given; 2 not registered (for the key).
    int unregisterResource(std::vector<KEY>          *removedKeys,
                           const ResourceDescription &description);

    // 0 a resource was chosen (resource, key index, companion set); 3 none
    // (those left as given).  `unique` and `vetoed` are set either way.
    int select(Selection *selection);

    // `cookies` are this selector's infos on a machine whose state changed.
    void machineStateChanged(const std::pmr::vector<void *> &cookies) override;

    int priority() override
    {
        return d_configuration.machineStateObserverPriority;
    }

    const Configuration &configuration() const { return d_configuration; }

  private:
    typedef std::shared_ptr<ResourceInfo> InfoPtr;
    typedef std::pmr::unordered_map<KEY, InfoPtr, std::hash<KEY>> KeyMap;
    typedef std::pmr::unordered_map<RESOURCE, KeyMap, std::hash<RESOURCE>>
        Registrations;
    typedef std::pmr::unordered_map<KEY, KeyEntry, std::hash<KEY>> KeyEntries;

    static std::string describe(const ResourceDescription &description)
    {
        std::ostringstream text;
        description.print(text);
        return text.str();
    }

    static bool isExcluded(const void                      *selection,
                           const ResourceSelector_InfoBase *info)
    {
        const Selection *s = static_cast<const Selection *>(selection);
        return !s->excluded.empty()
               && s->excluded.count(
                      static_cast<const ResourceInfo *>(info)->resource);
    }

    void logNode(const char *what, const ResourceInfo &info);
    LoadGroup *findGroup(const KEY &key, int priority, double load);
    void insertNode(const InfoPtr &info);
    void removeNode(const ResourceInfo &info);
    void updateKeySummary(const KEY &key);
    void output(Selection *selection, ResourceSelector_InfoBase *chosen);

    Configuration            d_configuration;
    kyrma::Allocator        *d_allocator_p;
    Registrations            d_registrations;
    KeyEntries               d_keyEntries;
    kyrmt::ReaderWriterLock  d_lock;
};

// ---------------------------------------------------------------------------
// Implementation
// ---------------------------------------------------------------------------

template <class KEY, class RESOURCE>
ResourceSelector<KEY, RESOURCE>::ResourceSelector(
                                         const Configuration &configuration,
                                         kyrma::Allocator    *allocator)
: d_configuration(configuration)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_registrations(d_allocator_p)
, d_keyEntries(d_allocator_p)
{
    d_registrations.max_load_factor(1.0f);
    d_keyEntries.max_load_factor(1.0f);
    std::ostringstream text;
    text << "Created ResourceSelector with configuration: ";
    d_configuration.print(text);
    ResourceSelector_Util::logInfo(text.str());
}

template <class KEY, class RESOURCE>
int ResourceSelector<KEY, RESOURCE>::registerResource(
                                        const ResourceDescription &description)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    ResourceSelector_Util::logDebug("Register Resource: "
                                    + describe(description));
    if (!description.resourceKey) {
        return e_NO_KEY;
    }
    const KEY &key  = *description.resourceKey;
    KeyMap    &keys =
                  d_registrations.try_emplace(description.resource).first->second;
    if (keys.count(key)) {
        return e_ALREADY;
    }
    InfoPtr info = std::allocate_shared<ResourceInfo>(
        std::pmr::polymorphic_allocator<ResourceInfo>(
            d_registrations.get_allocator()));
    info->resource             = description.resource;
    info->key                  = key;
    info->machine              = description.machine;
    info->dataCenter           = description.dataCenter;
    info->preSelectionCallback = description.resourcePreSelectionCallback;
    info->scoringCallback      = description.resourceScoringCallback;
    info->companion            = description.companion;
    info->priority             = description.priority.value_or(0);
    info->load                 = description.load.value_or(0.0);
    info->orderHash = ResourceSelector_Util::orderHash(
        d_configuration.selectionStrategy, info->machine.get());
    info->active = !(d_configuration.inactiveMachineAction && info->machine
                     && !info->machine->isUp()
                     && d_configuration.inactiveMachineAction(key));
    keys.max_load_factor(1.0f);
    keys.emplace(key, info);
    if (info->machine) {
        info->machine->addObserverCookie(
            this, static_cast<ResourceSelector_InfoBase *>(info.get()));
    }
    insertNode(info);
    updateKeySummary(key);
    return e_SUCCESS;
}

template <class KEY, class RESOURCE>
int ResourceSelector<KEY, RESOURCE>::updateResource(
                                        const ResourceDescription &description,
                                        std::shared_ptr<void>     *companion)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    ResourceSelector_Util::logDebug("Update Resource: "
                                    + describe(description));
    typename Registrations::iterator found =
                                    d_registrations.find(description.resource);
    if (found == d_registrations.end()) {
        return e_NOT_REGISTERED;
    }
    std::vector<InfoPtr> infos;
    if (description.resourceKey) {
        typename KeyMap::iterator at =
                                  found->second.find(*description.resourceKey);
        if (at == found->second.end()) {
            return e_NOT_REGISTERED;
        }
        infos.push_back(at->second);
    }
    else {
        for (auto &entry : found->second) {
            infos.push_back(entry.second);
        }
    }
    for (const InfoPtr &info : infos) {
        if (companion) {
            *companion = info->companion;
        }
        const bool priorityChanges =
            description.priority && *description.priority != info->priority;
        const bool loadChanges =
            description.load && !(*description.load == info->load);
        if (!priorityChanges && !loadChanges) {
            if (LoadGroup *group =
                    findGroup(info->key, info->priority, info->load)) {
                group->refresh();
            }
        }
        else {
            removeNode(*info);
            if (priorityChanges) {
                info->priority = *description.priority;
            }
            if (loadChanges) {
                info->load = *description.load;
            }
            insertNode(info);
        }
        updateKeySummary(info->key);
    }
    return e_SUCCESS;
}

template <class KEY, class RESOURCE>
int ResourceSelector<KEY, RESOURCE>::unregisterResource(
                                       std::vector<KEY>          *removedKeys,
                                       const ResourceDescription &description)
{
    std::vector<InfoPtr> infos;
    {
        kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
        ResourceSelector_Util::logDebug("Unregister Resource: "
                                        + describe(description));
        typename Registrations::iterator found =
                                    d_registrations.find(description.resource);
        if (found == d_registrations.end()) {
            return e_NOT_REGISTERED;
        }
        if (!description.resourceKey) {
            for (auto &entry : found->second) {
                infos.push_back(entry.second);
            }
            d_registrations.erase(found);
        }
        else {
            typename KeyMap::iterator at =
                                  found->second.find(*description.resourceKey);
            if (at == found->second.end()) {
                return e_NOT_REGISTERED;
            }
            infos.push_back(at->second);
            found->second.erase(at);
            if (found->second.empty()) {
                d_registrations.erase(found);
            }
        }
        for (const InfoPtr &info : infos) {
            if (removedKeys) {
                removedKeys->push_back(info->key);
            }
            removeNode(*info);
            updateKeySummary(info->key);
        }
    }
    // Outside the lock: detaching waits for notifications running on the
    // pair's behalf, which take this selector's lock.
    for (const InfoPtr &info : infos) {
        if (info->machine) {
            info->machine->removeObserverCookie(
                this, static_cast<ResourceSelector_InfoBase *>(info.get()));
        }
    }
    return e_SUCCESS;
}

template <class KEY, class RESOURCE>
void ResourceSelector<KEY, RESOURCE>::output(Selection                 *selection,
                                             ResourceSelector_InfoBase *chosen)
{
    selection->resource = static_cast<ResourceInfo *>(chosen)->resource;
    if (selection->shareCompanion) {
        selection->sharedCompanion = chosen->companion;
        return;
    }
    selection->companion = ResourceSelector_Util::managedCompanion(
        chosen->companion, d_allocator_p);
}

template <class KEY, class RESOURCE>
int ResourceSelector<KEY, RESOURCE>::select(Selection *selection)
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    selection->unique = false;
    selection->vetoed = false;

    ResourceSelector_Request request;
    request.selection      = selection;
    request.isExcluded     = &isExcluded;
    request.stamp          = selection->stamp;
    request.hash           = selection->hash;
    request.windowFraction = selection->windowFraction;
    request.maximumScore   = selection->maximumScore;
    request.minimumScore   = selection->minimumScore;
    request.strategy       = d_configuration.selectionStrategy;

    // The preferred resource first, key by key.
    const typename Registrations::const_iterator preferred =
        selection->preferred == RESOURCE()
            ? d_registrations.end()
            : d_registrations.find(selection->preferred);
    if (preferred != d_registrations.end()) {
        for (std::size_t i = 0; i < selection->keys.size(); ++i) {
            typename KeyMap::const_iterator at =
                                    preferred->second.find(selection->keys[i]);
            if (at == preferred->second.end()) {
                continue;
            }
            const bool available =
                ResourceSelector_Util::isAvailable(&request, at->second.get());
            selection->vetoed = request.vetoed;
            if (available) {
                // Callers read the key index after every success, and the
                // stamp is what the recency strategies compare.
                ResourceSelector_Util::choose(&request, at->second.get());
                selection->keyIndex = int(i);
                output(selection, at->second.get());
                return e_SUCCESS;
            }
            if (selection->strictPreferred && selection->vetoed) {
                return e_NONE_SELECTED;
            }
        }
    }

    // The general walk.
    selection->unique = true;
    bool        found = false;
    std::size_t seen  = 0;
    for (std::size_t i = 0; i < selection->keys.size(); ++i) {
        typename KeyEntries::iterator entry =
                                      d_keyEntries.find(selection->keys[i]);
        if (entry == d_keyEntries.end()) {
            continue;
        }
        for (auto &level : entry->second.levels) {
            for (auto &group : level.second) {
                seen += group.second.members.size();
                if (!found
                    && ResourceSelector_Util::tryGroup(&request,
                                                       group.second)) {
                    found               = true;
                    selection->keyIndex = int(i);
                    output(selection, request.chosen);
                    break;
                }
            }
            if (found && seen > 1) {
                break;
            }
        }
        if (found && seen > 1) {
            break;
        }
    }
    selection->vetoed = request.vetoed;
    if (seen > 1) {
        selection->unique = false;
    }
    return found ? e_SUCCESS : e_NONE_SELECTED;
}

template <class KEY, class RESOURCE>
void ResourceSelector<KEY, RESOURCE>::machineStateChanged(
                                      const std::pmr::vector<void *> &cookies)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    std::vector<std::pair<LoadGroup *, const ResourceInfo *>> touched;
    for (void *cookie : cookies) {
        ResourceInfo *info = static_cast<ResourceInfo *>(
                                 static_cast<ResourceSelector_InfoBase *>(cookie));
        if (!info->machine) {
            continue;
        }
        bool changed = false;
        if (info->machine->isUp()) {
            if (!info->active) {
                info->active = true;
                changed      = true;
            }
        }
        else if (info->active && d_configuration.inactiveMachineAction
                 && d_configuration.inactiveMachineAction(info->key)) {
            info->active = false;
            changed      = true;
        }
        if (!changed) {
            continue;
        }
        LoadGroup *group = findGroup(info->key, info->priority, info->load);
        bool       noted = false;
        for (const auto &entry : touched) {
            noted = noted || entry.first == group;
        }
        if (group && !noted) {
            touched.emplace_back(group, info);
        }
    }
    for (const auto &entry : touched) {
        entry.first->refresh();
        updateKeySummary(entry.second->key);
    }
}

template <class KEY, class RESOURCE>
void ResourceSelector<KEY, RESOURCE>::logNode(const char         *what,
                                              const ResourceInfo &info)
{
    std::ostringstream text;
    text << what << static_cast<const void *>(&info) << " with Key = '"
         << info.key << "', Priority = " << info.priority
         << ", Load = " << info.load;
    ResourceSelector_Util::logTrace(text.str());
}

template <class KEY, class RESOURCE>
typename ResourceSelector<KEY, RESOURCE>::LoadGroup *
ResourceSelector<KEY, RESOURCE>::findGroup(const KEY &key,
                                           int        priority,
                                           double     load)
{
    typename KeyEntries::iterator entry = d_keyEntries.find(key);
    if (entry == d_keyEntries.end()) {
        return nullptr;
    }
    auto level = entry->second.levels.find(priority);
    if (level == entry->second.levels.end()) {
        return nullptr;
    }
    auto group = level->second.find(load);
    return group == level->second.end() ? nullptr : &group->second;
}

template <class KEY, class RESOURCE>
void ResourceSelector<KEY, RESOURCE>::insertNode(const InfoPtr &info)
{
    logNode("Inserting node ", *info);
    kyrma::Allocator *allocator = d_allocator_p;
    KeyEntry &entry = d_keyEntries.try_emplace(info->key, allocator).first->second;
    typename KeyEntry::Level &level =
                         entry.levels.try_emplace(info->priority).first->second;
    LoadGroup &group =
        level.try_emplace(info->load, allocator).first->second;
    if (!group.key) {
        group.key    = info->key;
        group.config = &d_configuration;
    }
    group.members.push_back(info);
    group.refresh();
}

template <class KEY, class RESOURCE>
void ResourceSelector<KEY, RESOURCE>::removeNode(const ResourceInfo &info)
{
    logNode("Removing node ", info);
    typename KeyEntries::iterator entry = d_keyEntries.find(info.key);
    if (entry == d_keyEntries.end()) {
        return;
    }
    auto level = entry->second.levels.find(info.priority);
    if (level == entry->second.levels.end()) {
        return;
    }
    auto group = level->second.find(info.load);
    if (group == level->second.end() || !group->second.remove(&info)) {
        return;
    }
    if (!group->second.members.empty()) {
        group->second.refresh();
        return;
    }
    level->second.erase(group);
    if (level->second.empty()) {
        entry->second.levels.erase(level);
    }
}

template <class KEY, class RESOURCE>
void ResourceSelector<KEY, RESOURCE>::updateKeySummary(const KEY &key)
{
    typename KeyEntries::iterator entry = d_keyEntries.find(key);
    if (entry == d_keyEntries.end()) {
        return;
    }
    ResourceSelector_Util::SummaryWalk walk;
    walk.tracking = d_configuration.scoreRangeTracking;
    bool going    = true;
    for (auto &level : entry->second.levels) {
        for (auto &group : level.second) {
            going = ResourceSelector_Util::addToSummary(&walk, level.first,
                                                        group.second);
            if (!going) {
                break;
            }
        }
        if (!going) {
            break;
        }
    }
    const ResourceSelector_SummaryReport report =
        ResourceSelector_Util::finishSummary(&entry->second.summary, walk);
    if (report.report && d_configuration.resourceAvailabilityCallback) {
        d_configuration.resourceAvailabilityCallback(
            key, report.transition, report.topPriority, report.minScore,
            report.maxScore);
    }
    if (entry->second.levels.empty()) {
        d_keyEntries.erase(entry);
    }
}

}  // namespace moxu

#endif
