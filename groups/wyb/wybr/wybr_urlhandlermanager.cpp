/*
 * Keeps the handlers registered for a domain or for a scheme and host, and chooses one for each
 * request URL. Registration turns its text into a key, finds or makes the handler's shared record
 * and passes both to the selector. Selection reduces the URL to a shape, builds keys from it and
 * asks the selector, or takes the outcome that the thread kept from its last selection. The
 * methods that change the registry raise a change count, which makes kept outcomes stale. The
 * handler records count requests with atomics and tell the selector whether a handler is
 * available.
 */
#include <wybr_urlhandlermanager.h>

#include <wybr_urlutil.h>

#include <moxst_statcontext.h>
#include <moxst_statvalue.h>
#include <moxu_machinestatemanager.h>
#include <moxu_resourceselector.h>

#include <kemb_stringutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <ostream>
#include <unordered_set>

namespace wybr {
namespace {

typedef moxu::ResourceSelector_ResourceDescription<UrlHandlerManager_Key,
                                                   wybip::WybHandler *>
    Description;

// Managers are told apart by a number never reused (see `selectHandler`).
std::atomic<std::uint64_t> s_urlHandlerManagers{0};

// Both bounds are allowed values; `checkRegistration` returns 5 for a priority outside them.
const int k_MIN_PRIORITY = -1000;
const int k_MAX_PRIORITY = 1000;

// Accepts an empty text. Other characters fail even if lowering would not change them, so "my-svc"
// merely costs `lowerCased` a copy.
bool isLowerOrDigit(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// The non-empty labels of `host` (split on "."), and the last of them.
int countLabels(std::string_view host, std::string_view *last)
{
    int         count = 0;
    std::size_t at    = 0;
    // Empty labels are stepped over: "a..b" and "a.b." both count 2 with "b" as the last. For an
    // empty host the count is 0 and `*last` is not written, so callers look at the count first.
    while (at <= host.size()) {
        std::size_t dot = host.find('.', at);
        if (dot == std::string_view::npos) {
            dot = host.size();
        }
        if (dot > at) {
            ++count;
            *last = host.substr(at, dot - at);
        }
        at = dot + 1;
    }
    return count;
}

}  // namespace

// ---------------------------------------------------------------------------
// UrlHandlerManager_Key
// ---------------------------------------------------------------------------

UrlHandlerManager_Key::UrlHandlerManager_Key(std::string_view text, bool host)
: d_owns(true)
, d_storage(text)
, d_text(d_storage)
, d_host(host)
, d_hash(hashOf(text, host))
{
}

// The seed differs for hosts and domains, so that the same text used as both gets different
// hashes. The hash depends on case and has to be taken from the final text of the key.
std::size_t UrlHandlerManager_Key::hashOf(std::string_view text, bool host)
{
    std::size_t hash = host ? 1469598103934665603ull : 1099511628211ull;
    for (char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash ^ text.size();
}

// The result owns its text only if something had to be lowered. Otherwise it refers to the
// caller's text, which must then outlive the key; `ownsMemory` tells the two apart.
UrlHandlerManager_Key UrlHandlerManager_Key::lowerCased(std::string_view text,
                                                        bool             host)
{
    UrlHandlerManager_Key key;
    key.d_host = host;
    if (isLowerOrDigit(text)) {
        key.d_text = text;
        key.d_hash = hashOf(key.d_text, host);
        return key;
    }
    key.d_owns    = true;
    key.d_storage = std::string(text);
    kemb::StringUtil::toLower(key.d_storage.data());
    // The view and the hash are taken only now: the assignment may have moved the buffer, and a
    // hash of the text before lowering would not match that of a key registered in lower case.
    key.d_text = key.d_storage;
    key.d_hash = hashOf(key.d_text, host);
    return key;
}

// Keeps the case and copies nothing, so the caller's text must outlive the key and its copies.
UrlHandlerManager_Key UrlHandlerManager_Key::referTo(std::string_view text, bool host)
{
    UrlHandlerManager_Key key;
    key.d_host = host;
    key.d_text = text;
    key.d_hash = hashOf(text, host);
    return key;
}

UrlHandlerManager_Key::UrlHandlerManager_Key(
                                       const UrlHandlerManager_Key &original)
{
    assign(original);
}

// A move copies: if the string were taken over, `d_text` could go on pointing into the inline
// buffer of the original. The original keeps its value.
UrlHandlerManager_Key::UrlHandlerManager_Key(UrlHandlerManager_Key &&original)
{
    assign(original);
}

UrlHandlerManager_Key &UrlHandlerManager_Key::operator=(
                                                const UrlHandlerManager_Key &rhs)
{
    if (this != &rhs) {
        assign(rhs);
    }
    return *this;
}

UrlHandlerManager_Key &UrlHandlerManager_Key::operator=(
                                                     UrlHandlerManager_Key &&rhs)
{
    if (this != &rhs) {
        assign(rhs);
    }
    return *this;
}

void UrlHandlerManager_Key::assign(const UrlHandlerManager_Key &other)
{
    // The view must follow the storage: a moved or copied string may live
    // elsewhere (inline buffers).
    d_owns = other.d_owns;
    d_host = other.d_host;
    d_hash = other.d_hash;
    if (d_owns) {
        d_storage = std::string(other.d_text);
        d_text    = d_storage;
    }
    else {
        // A copy of a referring key refers to the same text, with the same limit on its lifetime.
        d_storage.clear();
        d_text = other.d_text;
    }
}

// Ownership plays no part, so a key that refers to a message's URL finds a registered key that
// owns its text. The comparison is by exact bytes.
bool operator==(const UrlHandlerManager_Key &lhs,
                const UrlHandlerManager_Key &rhs)
{
    return lhs.isHost() == rhs.isHost() && lhs.text() == rhs.text();
}

// The fallback's key, a host key with no text, prints as "url:".
std::ostream &operator<<(std::ostream &stream, const UrlHandlerManager_Key &key)
{
    return stream << (key.isHost() ? "url:" : "domain:") << key.text();
}

// ---------------------------------------------------------------------------
// UrlHandlerManager_HandlerInfo
// ---------------------------------------------------------------------------

UrlHandlerManager_HandlerInfo::UrlHandlerManager_HandlerInfo(
    UrlHandlerManager                                             *manager,
    const std::shared_ptr<moxu::MachineStateManager_MachineState> &machine)
: d_manager_p(manager)
, d_machine(machine)
{
}

// The lowest bit of `d_counter` is the saturated flag and the bits above it count the requests, so
// one request adds 2. With a maximum of 2 and a counter of 4, the add gives 6, that is 3 requests,
// and the exchange writes (6 - 2) | 1 = 5: two requests, saturated. After false nothing is
// counted, so there is nothing to release. The flag alone does not refuse a request here; only the
// maximum does.
bool UrlHandlerManager_HandlerInfo::acquireRequest()
{
    // One locked add: a loop of exchanges costs a load and a locked step
    // more, and retries while other threads count.
    std::uint64_t counter = d_counter.fetch_add(2) + 2;
    // A failed exchange reloads `counter`, so the test is made again with the new value: if other
    // threads released requests meanwhile, this one stands and the result is true.
    while (std::int64_t(counter >> 1) > d_maximum.load()) {
        // Take the request back and mark the handler saturated in one step.
        if (d_counter.compare_exchange_weak(counter, (counter - 2) | 1)) {
            return false;
        }
    }
    return true;
}

// Undoes one successful `acquireRequest`. The flag stays until the count is down to the resume
// level, which keeps a handler from flickering at its maximum. With a resume level of 1 and a
// counter of 7 (three requests, saturated), the first release gives 5, and 2 requests are still
// too many; the next gives 3, which is exchanged for 2, and the manager is told.
void UrlHandlerManager_HandlerInfo::releaseRequest()
{
    std::uint64_t counter = d_counter.fetch_sub(2) - 2;
    while ((counter & 1) &&
           std::int64_t(counter >> 1) <= d_resumeLevel.load()) {
        // Only the thread that clears the flag reports the handler back.
        if (d_counter.compare_exchange_weak(counter, counter & ~1ull)) {
            // Null once `unregisterAll` has let go of this record, which lives on as long as
            // somebody holds a share.
            UrlHandlerManager *manager = d_manager_p.load();
            if (manager) {
                manager->notifyHandlerAvailable();
            }
            return;
        }
    }
}

// The selector's check before it picks a handler, and more than a query: at the maximum it sets
// the flag, so that a later release reports the handler back. With a maximum of 2, a counter of 4
// becomes 5 and the answer is false. Below the maximum a flagged handler stays unavailable until
// `releaseRequest` clears the flag.
bool UrlHandlerManager_HandlerInfo::isAvailable()
{
    std::uint64_t counter = d_counter.load();
    if (std::int64_t(counter >> 1) < d_maximum.load()) {
        return !(counter & 1);
    }
    // Ends as soon as the flag is set, by this thread or another; a failed exchange reloads
    // `counter`.
    while (!(counter & 1) &&
           !d_counter.compare_exchange_weak(counter, counter | 1)) {
    }
    return false;
}

std::int64_t UrlHandlerManager_HandlerInfo::outstandingRequests() const
{
    return std::int64_t(d_counter.load() >> 1);
}

bool UrlHandlerManager_HandlerInfo::isSaturated() const
{
    return d_counter.load() & 1;
}

// Stores the limits and no more: a saturated flag stays as it is until a release compares the
// count with the new resume level.
void UrlHandlerManager_HandlerInfo::setLimits(int resumeLevel,
                                              int maxOutstandingRequests)
{
    // The resume level first: a reader seeing the new maximum sees it too.
    d_resumeLevel.store(resumeLevel);
    d_maximum.store(maxOutstandingRequests);
}

// ---------------------------------------------------------------------------
// UrlHandlerManager
// ---------------------------------------------------------------------------

class UrlHandlerManager::ChangeGuard {
  public:
    // Marks a change of the registry as under way for as long as the guard lives. The low 32 bits
    // of the count hold the changes under way, the high 32 bits those finished.
    explicit ChangeGuard(UrlHandlerManager *manager)
    : d_changes_p(&manager->d_changes)
    {
        d_changes_p->fetch_add(1);
    }
    // Adds one to the high half and takes one off the low half in a single step: 0x1 becomes
    // 0x100000000. No reader sees the low half back at 0 with the high half not yet raised.
    ~ChangeGuard() { d_changes_p->fetch_add((std::uint64_t(1) << 32) - 1); }
    ChangeGuard(const ChangeGuard &)            = delete;
    ChangeGuard &operator=(const ChangeGuard &) = delete;

  private:
    std::atomic<std::uint64_t> *d_changes_p;
};

bool UrlHandlerManager::reusesSelections() const
{
    // Ranking strategies read what each selection leaves in the selector
    // (its stamp), which a reused outcome does not leave.
    const int ranking = moxu::ResourceSelector_ConfigurationBase::e_MOST_RECENTLY_SELECTED
                        | moxu::ResourceSelector_ConfigurationBase::e_LEAST_RECENTLY_SELECTED
                        | moxu::ResourceSelector_ConfigurationBase::e_SMALLEST_SCORE
                        | moxu::ResourceSelector_ConfigurationBase::e_LARGEST_SCORE;
    // One handler registered with a machine ends reuse for this manager, as `d_machines` is not
    // cleared again. A machine's state can change without raising the change count, so a kept
    // outcome would not notice it.
    return d_config.reuseSelections && !(selectorStrategy(d_config.selectionStrategy) & ranking)
           && !d_machines.load(std::memory_order_relaxed);
}

// The two flags of a pair exclude each other. Having both drops the whole strategy, not only that
// pair: 0x1 | 0x2 | 0x4 gives 0, while 0x1 | 0x4 passes unchanged.
int UrlHandlerManager::selectorStrategy(int flags)
{
    const int pairs[] = {0x1 | 0x2, 0x4 | 0x8, 0x10 | 0x20};
    for (int pair : pairs) {
        if ((flags & pair) == pair) {
            return 0;
        }
    }
    return flags;
}

// Shifts the selector's codes to make room for 1, which here means an unusable registration or
// URL. Other codes are negated, so a positive one cannot be taken for the 5 and 6 set in this
// class.
int UrlHandlerManager::mapSelectorCode(int code)
{
    switch (code) {
      case 0: return 0;
      case 1: return 2;
      case 2: return 3;
      case 3: return 4;
      default: return -code;
    }
}

// Instance numbers start at 1, because 0 is what a thread's unused selection record holds. An
// address would not do in their place: a later manager could be built at the same one and meet
// outcomes kept for this one.
UrlHandlerManager::UrlHandlerManager(
                                  const UrlHandlerManager_Configuration &config,
                                  kyrma::Allocator *allocator)
: d_config(config)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_instance(s_urlHandlerManagers.fetch_add(1, std::memory_order_relaxed) + 1)
{
    Selector::Configuration selectorConfig;
    selectorConfig.localHostname                = config.localHostName;
    selectorConfig.dataCenter                   = config.dataCenter;
    selectorConfig.dcaMinNumber                 = config.dcaMinNumber;
    selectorConfig.dcaMinRatio                  = config.dcaMinRatio;
    selectorConfig.machineStateObserverPriority = 1;
    selectorConfig.selectionStrategy = selectorStrategy(config.selectionStrategy);
    d_selector.reset(new Selector(selectorConfig, d_allocator_p));

    // Without a parent context `d_services` stays null, and the statistics code then does nothing.
    // The order of the columns matters, since `adjustHandlers` addresses one by its index.
    if (config.statisticsParent) {
        const int C = moxst::StatValue::e_CONTINUOUS;
        const int D = moxst::StatValue::e_DISCRETE;
        moxst::StatContextConfiguration services("Services", d_allocator_p);
        services.value("Handlers", C, 0)
            .value("Sessions", C, 0)
            .value("Session Requests", C, 0)
            .value("Sessionless Requests", C, 0)
            .value("Requests", C, 0)
            .value("Responses", C, 0)
            .value("ResponseTime", D, 0)
            .value("UnhandledRequests", C, 0)
            .value("FailedRequests", C, 0)
            .value("RetryRequests", C, 0)
            .value("Buffered Requests", C, 0)
            .value("Buffered Time", D, 0)
            .isTable(true);
        d_services = config.statisticsParent->addSubcontext(services);
    }
}

UrlHandlerManager::~UrlHandlerManager()
{
    // The selector does not detach its registrations from machine records:
    // take every resource out before it goes.
    std::vector<wybip::WybHandler *> handlers;
    // The handlers are copied out first, because `unregisterAll` erases from `d_handlers` and
    // would invalidate the iterator of this loop.
    for (const auto &entry : d_handlers) {
        handlers.push_back(entry.first);
    }
    for (wybip::WybHandler *handler : handlers) {
        unregisterAll(handler);
    }
    // The fallback is registered under its own key without a record in `d_handlers`, so the loop
    // above may not have met it.
    setFallbackHandler(nullptr);
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_statsMutex);
        d_serviceStats.clear();
    }
    d_services = nullptr;
}

// Compares without regard to case. Empty names in the configuration match nothing.
bool UrlHandlerManager::isLocalName(std::string_view label) const
{
    if (!d_config.localHostName.empty() &&
        kemb::StringUtil::areEqualCaseless(label, d_config.localHostName)) {
        return true;
    }
    for (const std::string &alias : d_config.localAliases) {
        if (!alias.empty() &&
            kemb::StringUtil::areEqualCaseless(label, alias)) {
            return true;
        }
    }
    return false;
}

// Returns 0 and sets `*key`, or returns 1 for a text that cannot be a key and 5 for a priority out
// of range. On failure `*key` is not touched.
int UrlHandlerManager::checkRegistration(
                                    Key                                  *key,
                                    const UrlHandlerManager_Registration &r)
{
    if (r.registration.empty()) {
        return 1;
    }
    if (r.priority &&
        (*r.priority < k_MIN_PRIORITY || *r.priority > k_MAX_PRIORITY)) {
        return 5;
    }
    if (!r.isUrl) {
        *key = Key(r.registration, false);
        return 0;
    }
    // A URL registration stands for a whole service, so it needs a scheme and a host, and may have
    // no query and no path beyond "/".
    ParsedUrl parts;
    if (0 != UrlUtil::parseUrl(&parts, r.registration) ||
        parts.scheme.empty() || parts.host.empty() || !parts.query.empty() ||
        !(parts.path.empty() || parts.path == "/")) {
        return 1;
    }
    const std::size_t end =
        std::size_t(parts.host.data() + parts.host.size() -
                    r.registration.data());
    *key = Key(std::string_view(r.registration).substr(0, end), true);
    return 0;
}

void UrlHandlerManager::adjustHandlers(std::string_view service, int delta)
{
    std::shared_ptr<moxst::StatContext> stats = serviceStatistics(service);
    if (stats) {
        stats->adjustValue(e_HANDLERS, delta);
    }
}

// Checks the registration first, before any state is touched. Then it finds or makes the handler's
// record and registers the key, and last it updates the statistics and reports the handler. With
// an empty registration text it only makes the record and sets the limits, which is how a handler
// gets a record before it has a key.
int UrlHandlerManager::registerHandler(const UrlHandlerManager_Registration &r)
{
    Key key;
    if (!r.registration.empty()) {
        if (int rc = checkRegistration(&key, r)) {
            return rc;
        }
    }
    // Code 6 needs three things: the service is in the restricted list, the machine has a name,
    // and that name is not listed for the service.
    if (r.isUrl && !key.text().empty()) {
        auto restricted = d_config.restrictedServices.find(r.registration);
        if (restricted != d_config.restrictedServices.end() && r.machine &&
            !r.machine->name().empty() &&
            !restricted->second.count(std::string(r.machine->name()))) {
            return 6;
        }
    }
    {
        // Declared before the lock, so that the change still counts as under way until the lock is
        // released. The block ends ahead of the callback below for the same reason: whoever is
        // called finds the change finished.
        const ChangeGuard change(this);
        if (r.machine) {
            // Set inside the guarded change: a selection that still read false finds the change
            // count moved and keeps nothing, or what it kept goes stale.
            d_machines.store(true);
        }
        kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
        // For a new handler this adds an empty share, filled just below. A handler that registers
        // a further key keeps its record, and with it the count of requests and the limits.
        std::shared_ptr<UrlHandlerManager_HandlerInfo> &info =
                                                         d_handlers[r.handler];
        if (!info) {
            info = std::make_shared<UrlHandlerManager_HandlerInfo>(this,
                                                                   r.machine);
            if (r.machine) {
                // The machine gets a bare pointer, which comes back in `machineStateChanged`.
                // `unregisterAll` takes it out while it still holds a share of the record.
                r.machine->addObserverCookie(this, info.get());
            }
        }
        // The limits are taken only as a pair; with one missing, both stay as they were.
        if (r.resumeLevel && r.maxOutstandingRequests) {
            info->setLimits(*r.resumeLevel, *r.maxOutstandingRequests);
        }
        if (r.registration.empty()) {
            return 0;
        }
        Description description;
        description.resource    = r.handler;
        description.resourceKey = key;
        description.machine     = r.machine;
        description.dataCenter  = r.dataCenter;
        description.priority    = r.priority;
        // A share of its own, since `info` is a reference to the slot in `d_handlers`. The
        // callbacks and the companion are used after the lock is gone and may outlast that slot.
        std::shared_ptr<UrlHandlerManager_HandlerInfo> record = info;
        description.resourcePreSelectionCallback = [record] {
            return record->isAvailable();
        };
        description.resourceScoringCallback = [record] {
            return record->outstandingRequests();
        };
        // Comes back from the selector as `sharedCompanion` and becomes the `properties` of the
        // selection.
        description.companion = record;
        if (int rc = d_selector->registerResource(description)) {
            return mapSelectorCode(rc);
        }
    }
    // Runs without the lock, because the callback may call into this manager again. Domain
    // registrations are neither counted nor reported.
    if (key.isHost()) {
        adjustHandlers(key.text(), 1);
        notifyHandlerAvailable();
    }
    return 0;
}

// Changes the limits and the priority; a machine or data center in `r` is not passed on. An
// unknown handler gives 3. The limits are set before the selector is asked, so they hold even if
// it does not know the key.
int UrlHandlerManager::updateHandler(const UrlHandlerManager_Registration &r)
{
    Key key;
    if (!r.registration.empty()) {
        if (int rc = checkRegistration(&key, r)) {
            return rc;
        }
    }
    const ChangeGuard change(this);
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    HandlerMap::iterator found = d_handlers.find(r.handler);
    if (found == d_handlers.end()) {
        return 3;
    }
    if (r.resumeLevel && r.maxOutstandingRequests) {
        found->second->setLimits(*r.resumeLevel, *r.maxOutstandingRequests);
    }
    if (r.registration.empty()) {
        return 0;
    }
    Description description;
    description.resource    = r.handler;
    description.resourceKey = key;
    description.priority    = r.priority;
    return mapSelectorCode(d_selector->updateResource(description));
}

// Takes out a single key. The handler's record stays, with its count and limits, until
// `unregisterAll`.
int UrlHandlerManager::unregisterHandler(
                                       const UrlHandlerManager_Registration &r)
{
    Key key;
    if (int rc = checkRegistration(&key, r)) {
        return rc;
    }
    const ChangeGuard change(this);
    Description       description;
    description.resource    = r.handler;
    description.resourceKey = key;
    if (int rc = d_selector->unregisterResource(nullptr, description)) {
        return mapSelectorCode(rc);
    }
    // Reached only if the selector had the registration, so that the row falls by one for each
    // host key that was counted on the way in.
    if (key.isHost()) {
        adjustHandlers(key.text(), -1);
    }
    return 0;
}

int UrlHandlerManager::unregisterAll(wybip::WybHandler *handler)
{
    const ChangeGuard change(this);
    std::vector<Key>  removed;
    Description       description;
    // No key is set, so the selector takes out what it has for this handler and lists the keys in
    // `removed`, which are needed for the statistics.
    description.resource = handler;
    const int rc = mapSelectorCode(
                          d_selector->unregisterResource(&removed, description));
    for (const Key &key : removed) {
        if (key.isHost()) {
            adjustHandlers(key.text(), -1);
        }
    }
    // The record goes even when the handler held no key (it logged on and
    // never registered): left behind, a later handler at the same address
    // would inherit its limits.
    std::shared_ptr<UrlHandlerManager_HandlerInfo> info;
    {
        kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
        HandlerMap::iterator found = d_handlers.find(handler);
        if (found != d_handlers.end()) {
            // The share is taken out of the map so that the machine is called without the lock and
            // with the record still alive.
            info = found->second;
            d_handlers.erase(found);
        }
    }
    if (info) {
        if (info->d_machine) {
            info->d_machine->removeObserverCookie(this, info.get());
        }
        // Callbacks, selections and kept outcomes may still hold the record. With the pointer
        // cleared, a late `releaseRequest` does not call a manager that may be gone.
        info->d_manager_p.store(nullptr);
    }
    return rc;
}

// The fallback is a resource like the others, under a host key with no text. `checkRegistration`
// never makes that key, as it refuses an empty host. A null handler only removes the current
// fallback.
void UrlHandlerManager::setFallbackHandler(wybip::WybHandler *handler)
{
    const ChangeGuard change(this);
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    const Key fallbackKey(std::string_view(), true);
    if (wybip::WybHandler *const current = d_fallback.load(std::memory_order_relaxed)) {
        Description previous;
        previous.resource    = current;
        previous.resourceKey = fallbackKey;
        d_selector->unregisterResource(nullptr, previous);
    }
    d_fallback.store(handler, std::memory_order_release);
    if (handler) {
        // No companion and no callback are given, so the fallback is chosen without an
        // availability check and a selection of it has no `properties`.
        Description description;
        description.resource    = handler;
        description.resourceKey = fallbackKey;
        d_selector->registerResource(description);
    }
}

// The thread's selection state, kept from one `selectHandler` to the next:
// the shape of the last URL selected for, per manager (a router meets the
// same few URLs over and over, and the shape depends only on the URL and the
// manager's local names), and the selector's request with the keys of that
// URL.  Those keys own their texts, so that the next message for the same URL
// (in another buffer) selects with them as they are.  A call made while the
// request is in use (from inside a selection) makes its own.
struct UrlHandlerManager_SelectionRecord {
    std::uint64_t                          manager = 0;   // of `url`
    std::string                            url;
    UrlHandlerManager::UrlShape            shape;
    UrlHandlerManager::Selector::Selection selection;
    bool keysBuilt    = false;   // `selection.keys` are those of `url`
    bool keysFallback = false;   // ... with the fallback key
    bool inUse        = false;
    // The outcome of the last selection for `url`, when it may be reused:
    // the manager's change count it was made at (0: none), whether the
    // fallback key was tried, and what the selector gave.
    std::uint64_t                                  keptChanges  = 0;
    bool                                           keptFallback = false;
    // A bare pointer, used only while the manager's change count equals `keptChanges`, hence not
    // after the handler was unregistered.
    wybip::WybHandler                             *keptHandler  = nullptr;
    int                                            keptKeyIndex = 0;
    std::shared_ptr<UrlHandlerManager_HandlerInfo> keptProperties;
};

namespace {

typedef UrlHandlerManager_SelectionRecord SelectionRecord;

// One record serves all managers on this thread; a selection for another manager or URL replaces
// what it holds.
thread_local SelectionRecord t_selection;

// Lends the thread's request, cleared but for its keys, for one call.
class SelectionLoan {
  public:
    SelectionLoan()
    : d_record_p(&t_selection)
    {
        if (!d_record_p->inUse) {
            // Left cleared by the previous loan (or never used).
            d_record_p->inUse = true;
            d_selection_p     = &d_record_p->selection;
        }
        else {
            // A nested selection gets a request of its own, since the outer call's request is
            // still in the selector's hands.
            d_own.emplace();
            d_selection_p = &*d_own;
        }
    }
    ~SelectionLoan()
    {
        // Only the loan that took the record gives it back; a nested one must not clear the flag
        // of the outer call.
        if (!d_own) {
            clear(d_selection_p);   // no companion kept between calls
            d_record_p->inUse = false;
        }
    }
    SelectionLoan(const SelectionLoan &)            = delete;
    SelectionLoan &operator=(const SelectionLoan &) = delete;

    UrlHandlerManager::Selector::Selection &operator*() { return *d_selection_p; }

    // Whether the request is the thread's record (its keys outlive the call).
    bool isRecord() const { return !d_own; }

  private:
    // Everything but the keys, which own their texts and stay for the next
    // call with the same URL.
    static void clear(UrlHandlerManager::Selector::Selection *s)
    {
        // What `selectAnew` or the selector sets has to be put back here, or it would carry over
        // into the thread's next selection, possibly for another URL or manager.
        s->resource = nullptr;
        s->keyIndex = 0;
        s->companion.reset();
        s->sharedCompanion.reset();
        s->unique          = false;
        s->vetoed          = false;
        s->shareCompanion  = false;
        if (!s->excluded.empty()) {
            s->excluded.clear();
        }
        s->preferred       = nullptr;
        s->stamp           = 0;
        s->hash            = 0;
        s->windowFraction  = 1.0;
        s->strictPreferred = false;
        s->maximumScore    = std::numeric_limits<std::int64_t>::max();
        s->minimumScore    = std::numeric_limits<std::int64_t>::min();
    }

    SelectionRecord                                      *d_record_p;
    UrlHandlerManager::Selector::Selection               *d_selection_p = nullptr;
    std::optional<UrlHandlerManager::Selector::Selection> d_own;
};

// Appends the keys a URL of `shape` is tried under, in order: its domain
// (the host's last label, lower-cased) when the host has one, the URL key
// (scheme://host, case kept) and, with `withFallback`, the fallback's.  With
// `owned` the keys hold copies of their texts, otherwise they refer to `url`.
void appendKeys(std::vector<UrlHandlerManager_Key>  *keys,
                std::string_view                     url,
                const UrlHandlerManager::UrlShape   &shape,
                bool                                 withFallback,
                bool                                 owned)
{
    typedef UrlHandlerManager_Key Key;
    const char *const begin = url.data();
    if (shape.hasDomain) {
        const std::string_view last(begin + shape.lastBegin,
                                    std::size_t(shape.lastLength));
        Key domain = Key::lowerCased(last, false);
        // `lowerCased` only refers to a label that is already in lower case. The thread's record
        // outlives the URL's buffer, so the key is made again with a copy.
        if (owned && !domain.ownsMemory()) {
            domain = Key(domain.text(), false);
        }
        keys->push_back(std::move(domain));
    }
    const std::string_view urlKey(begin + shape.urlStart,
                                  std::size_t(shape.hostEnd - shape.urlStart));
    keys->push_back(owned ? Key(urlKey, true) : Key::referTo(urlKey, true));
    if (withFallback) {
        keys->push_back(Key(std::string_view(), true));
    }
}

}  // namespace

// Holds offsets instead of views, so that the shape also fits another buffer with the same URL. It
// stays invalid if the authority does not parse, the host has no label, or nothing but a local
// name is left; `selectHandler` then returns 1.
UrlHandlerManager::UrlShape UrlHandlerManager::shapeOf(std::string_view url) const
{
    UrlShape  shape;
    ParsedUrl parts;
    if (0 != UrlUtil::parseAuthority(&parts, url) || parts.host.empty()) {
        return shape;
    }
    std::string_view last;
    std::string_view host   = parts.host;
    int              labels = countLabels(host, &last);
    if (0 == labels) {
        return shape;
    }
    // Local names at the end of the host say nothing about the service.
    const char *cutBegin = nullptr;
    const char *cutEnd   = nullptr;
    while (labels >= 2 && isLocalName(last)) {
        if (!cutEnd) {
            cutEnd = host.data() + host.size();
        }
        cutBegin = last.data() - 1;
        host     = host.substr(0, std::size_t(cutBegin - host.data()));
        labels   = countLabels(host, &last);
    }
    if (1 == labels && isLocalName(last)) {
        return shape;
    }
    const char *const begin = url.data();
    shape.valid      = true;
    shape.hasDomain  = labels >= 2;
    shape.lastBegin  = int(last.data() - begin);
    shape.lastLength = int(last.size());
    // The value -1 stands for no cut, as 0 would be a valid offset.
    shape.cutBegin   = cutBegin ? int(cutBegin - begin) : -1;
    shape.cutEnd     = cutEnd ? int(cutEnd - begin) : -1;
    // Without a scheme the URL key begins at the host.
    shape.urlStart   = int((parts.scheme.data() ? begin : parts.host.data()) - begin);
    shape.hostEnd    = int(host.data() + host.size() - begin);
    return shape;
}

int UrlHandlerManager::selectHandler(UrlHandlerManager_Selection *selection)
{
    // The results are cleared first, so that a caller who uses the same object again finds nothing
    // of the previous call after a failure.
    selection->statistics.reset();
    selection->handler      = nullptr;
    selection->rewrittenUrl = std::string_view();
    selection->unique       = false;
    selection->properties.reset();
    selection->lentProperties = nullptr;
    selection->vetoed = false;

    const std::string_view url    = selection->url;
    SelectionRecord       &record = t_selection;
    if (record.manager != d_instance || std::string_view(record.url) != url) {
        // Also from inside a selection: the keys then in use stay as they
        // are, marked for a rebuild.
        record.shape   = shapeOf(url);
        record.url.assign(url.data(), url.size());
        record.manager     = d_instance;
        record.keysBuilt   = false;
        record.keptChanges = 0;
        record.keptProperties.reset();
    }
    // A copy, since a selection nested inside this one may put another URL's shape into the
    // record.
    const UrlShape shape = record.shape;
    if (!shape.valid) {
        return 1;
    }

    wybip::WybHandler *const fallback = d_fallback.load(std::memory_order_acquire);
    // A request that comes from the fallback itself is not offered to it again.
    const bool withFallback = fallback && fallback != selection->source;
    // A selection that excludes or prefers handlers asks the selector.
    const bool steered =
        (selection->excluded && !selection->excluded->empty()) || selection->preferred;
    int rc       = 0;
    int keyIndex = 0;
    // The order of the tests matters: `isAvailable` may set the saturated flag, so it comes last.
    // Outcomes are kept only at a count with no change under way, so an equal count also means
    // that none is under way now. A fallback that came, went or became the source shows in
    // `keptFallback`.
    if (!steered && record.keptChanges != 0 && record.keptFallback == withFallback
        && record.keptChanges == d_changes.load(std::memory_order_acquire)
        && (!record.keptProperties || record.keptProperties->isAvailable())) {
        // The registry is as it was, and the only candidate is available
        // (the check its registration's pre-selection makes): the selector
        // would find it again, the same way.
        selection->handler    = record.keptHandler;
        selection->unique     = true;
        if (!selection->lendProperties) {
            selection->properties = record.keptProperties;
        }
        else if (record.keptProperties) {
            // Points into the thread's record without taking a share, so it holds only until this
            // thread's next selection. It is set only on this path: `selectAnew` fills
            // `properties` even if lending was asked for, so a caller has to look at both.
            selection->lentProperties = &record.keptProperties;
        }
        keyIndex              = record.keptKeyIndex;
    }
    else {
        rc = selectAnew(selection, &record, &keyIndex, withFallback, steered);
    }

    // The handler gets the URL as it came unless local names or the domain
    // it was found by are cut off; only statistics name the service.
    const bool rewrites = shape.cutBegin >= 0 || (shape.hasDomain && 0 == keyIndex);
    std::string_view service;
    // `serviceOf` also writes the rewritten URL, so it is needed for that even without statistics.
    if (0 == rc && (rewrites || d_services)) {
        service = serviceOf(selection, shape, keyIndex);
    }
    if (d_services) {
        // Without statistics the selection keeps the empty share it was
        // reset to above: no call, no share moved, per request.
        selection->statistics = serviceStatistics(service);
    }
    return mapSelectorCode(rc);
}

int UrlHandlerManager::selectAnew(UrlHandlerManager_Selection *selection,
                                  SelectionRecord             *record,
                                  int                         *keyIndex,
                                  bool                         withFallback,
                                  bool                         steered)
{
    const std::string_view url     = selection->url;
    const UrlShape         shape   = record->shape;
    // Read before the selector is asked; compared with a second reading afterwards, it shows
    // whether the registry changed in between.
    const std::uint64_t    changes = d_changes.load(std::memory_order_acquire);
    SelectionLoan          loan;
    Selector::Selection   &s = *loan;
    s.shareCompanion         = true;
    if (!loan.isRecord()) {
        // The keys refer to the URL, which outlives this call.
        appendKeys(&s.keys, url, shape, withFallback, false);
    }
    else if (!record->keysBuilt || record->keysFallback != withFallback) {
        // Reached for a new URL, or when the fallback key comes or goes. Otherwise the keys of the
        // last call serve as they are, without an allocation.
        s.keys.clear();
        appendKeys(&s.keys, url, shape, withFallback, true);
        record->keysBuilt    = true;
        record->keysFallback = withFallback;
    }
    if (selection->excluded && !selection->excluded->empty()) {
        s.excluded.insert(selection->excluded->begin(),
                          selection->excluded->end());
    }
    s.preferred      = selection->preferred;
    s.stamp          = selection->time;
    s.hash           = std::uint32_t(selection->rateWindowCount);
    s.windowFraction = selection->loadFraction;

    const int rc = d_selector->select(&s);
    if (0 != rc) {
        // On failure only the veto is passed on; the other results stay as `selectHandler` cleared
        // them.
        selection->vetoed = s.vetoed;
        return rc;
    }
    selection->handler = s.resource;
    selection->unique  = s.unique;
    std::shared_ptr<UrlHandlerManager_HandlerInfo> properties;
    if (s.sharedCompanion) {
        // The cast relies on `registerHandler` being the one place here that sets a companion, and
        // on its being a handler record. For the fallback there is none, and `properties` stays
        // null.
        properties = std::static_pointer_cast<UrlHandlerManager_HandlerInfo>(
            std::move(s.sharedCompanion));
    }
    *keyIndex = s.keyIndex;

    // Kept for the next selection of this URL when the registry did not
    // change under this one and nothing else could have been chosen.
    const bool keep = !steered && s.unique && !s.vetoed && reusesSelections()
                      && (changes & 0xffffffffu) == 0
                      && d_changes.load(std::memory_order_acquire) == changes
                      && record->manager == d_instance && std::string_view(record->url) == url;
    // A low half of 0 in `changes` means that no change was under way at the start, and the equal
    // second reading that none has begun since: 0x300000000 twice is kept, 0x300000001 is not. The
    // comparison with the record catches a nested selection that has put another URL or manager
    // into it.
    if (keep) {
        record->keptChanges    = changes;
        record->keptFallback   = withFallback;
        record->keptHandler    = s.resource;
        record->keptKeyIndex   = s.keyIndex;
        record->keptProperties = properties;
    }
    selection->properties = std::move(properties);
    return rc;
}

std::string_view UrlHandlerManager::serviceOf(UrlHandlerManager_Selection *selection,
                                              const UrlShape              &shape,
                                              int                          keyIndex) const
{
    const std::string_view url      = selection->url;
    const char *const      begin    = url.data();
    const std::string_view last(begin + shape.lastBegin, std::size_t(shape.lastLength));
    const char *const      cutBegin = shape.cutBegin >= 0 ? begin + shape.cutBegin : nullptr;
    const char *const      cutEnd   = shape.cutEnd >= 0 ? begin + shape.cutEnd : nullptr;
    const char *const      urlStart = begin + shape.urlStart;
    const char *const      hostEnd  = begin + shape.hostEnd;

    const bool  byDomain   = shape.hasDomain && 0 == keyIndex;
    const char *serviceEnd = byDomain ? last.data() - 1 : hostEnd;
    // The caller's buffer must have room for the URL less the removed range. No terminator is
    // written, and `rewrittenUrl` is a view of that buffer. Without a buffer it stays empty.
    if ((cutBegin || byDomain) && selection->buffer) {
        const char *removeBegin = byDomain ? last.data() - 1 : cutBegin;
        const char *removeEnd   = cutEnd ? cutEnd : hostEnd;
        const std::size_t head = std::size_t(removeBegin - url.data());
        const std::size_t tail =
            std::size_t(url.data() + url.size() - removeEnd);
        std::copy(url.data(), removeBegin, selection->buffer);
        std::copy(removeEnd, url.data() + url.size(),
                  selection->buffer + head);
        selection->rewrittenUrl =
            std::string_view(selection->buffer, head + tail);
    }
    // A view of the request's URL, not of the buffer, so it holds only as long as that URL does.
    return std::string_view(urlStart, std::size_t(serviceEnd - urlStart));
}

std::shared_ptr<moxst::StatContext> UrlHandlerManager::serviceStatistics(
                                                     std::string_view service)
{
    if (!d_services) {
        return std::shared_ptr<moxst::StatContext>();
    }
    // Held over both the lookup and the insertion, so that two threads asking for a new service do
    // not add two rows. Rows stay until the manager is destroyed.
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_statsMutex);
    auto found = d_serviceStats.find(service);
    if (found != d_serviceStats.end()) {
        return found->second;
    }
    kyrma::ManagedPtr<moxst::StatContext> row = d_services->addSubcontext(
                     moxst::StatContextConfiguration(service, d_allocator_p));
    // The context comes with its own deleter, and the shared pointer has to take over both to free
    // it the right way.
    auto released = row.release();
    std::shared_ptr<moxst::StatContext> shared(released.first,
                                               released.second);
    d_serviceStats.emplace(std::string(service), shared);
    return shared;
}

// May run on the thread that releases a request, and within this class it is called without
// `d_lock`.
void UrlHandlerManager::notifyHandlerAvailable()
{
    if (d_config.handlerAvailableCallback) {
        d_config.handlerAvailableCallback();
    }
}

// Returns a share, so the record stays usable after the handler is unregistered; null for an
// unknown handler.
std::shared_ptr<UrlHandlerManager_HandlerInfo> UrlHandlerManager::handlerInfo(
                                             wybip::WybHandler *handler) const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    HandlerMap::const_iterator found = d_handlers.find(handler);
    return found == d_handlers.end() ? nullptr : found->second;
}

// The cookies are the record pointers handed to the machines in `registerHandler`. The callback
// names no handler, so one machine that is up is enough to report the whole batch once. Machines
// that are down cause no call.
void UrlHandlerManager::machineStateChanged(
                                     const std::pmr::vector<void *> &cookies)
{
    for (void *cookie : cookies) {
        const auto *info = static_cast<UrlHandlerManager_HandlerInfo *>(cookie);
        if (info->d_machine && info->d_machine->isUp()) {
            notifyHandlerAvailable();
            return;
        }
    }
}

}  // namespace wybr
