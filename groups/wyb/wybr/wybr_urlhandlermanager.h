#ifndef INCLUDED_WYBR_URLHANDLERMANAGER
#define INCLUDED_WYBR_URLHANDLERMANAGER

// Who handles what: the registry that tells the router to which message
// handler a new request goes.  Handlers register for an exact URL
// (scheme://host, an optional port and "/" allowed and dropped) or for a
// domain (the last label of a host); one fallback handler takes what no
// registered handler is available for.  Among the handlers of one key a
// resource selector chooses, by priority, strategy, machine state, data
// centre and each handler's own limit of outstanding requests, kept in its
// handler record.
//
// A requested URL is tried under its keys in the order domain (the host's
// last label, lower-cased, when the host has two labels or more), URL
// (scheme://host, case kept) and fallback (never for the fallback's own
// messages).  Labels naming the local machine (host name and aliases, any
// case) are cut off the end of the host first; a handler chosen by domain
// gets the URL without the domain label:
//   hv://svc.grid.myhost/x, domain "grid", alias "myhost" -> hv://svc/x
//
// Result codes (the manager logs nothing; callers report):
// - registerHandler: 0; 1 invalid registration; 2 already registered;
//   5 priority outside [-1000, 1000]; 6 restricted service from a machine
//   not approved for it.
// - updateHandler: 0, 1, 5; 3 no record or not registered for the key.
// - unregisterHandler: 0, 1, 5; 3 not registered.
// - unregisterAll: 0; 3 the handler held no key (its record is removed
//   all the same).
// - selectHandler: 0 selected; 1 bad URL; 4 no available handler.
// Any other selector code c is passed on as -c.
//
// Thread safety: every operation from any thread.  Lock order: the
// manager's reader/writer lock, then the selector's.  The handler-available
// callback runs without the manager's locks but may run under the
// selector's (availability checks): it must not call back synchronously.
//
//   wybr::UrlHandlerManager manager(config);
//   wybr::UrlHandlerManager_Registration r;
//   r.handler = &handler;  r.registration = "hv://svc";  r.isUrl = true;
//   manager.registerHandler(r);

#include <wybr_requesthandlerproperties.h>

#include <moxu_machinestateobserver.h>

#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>
#include <kyrmt_readerwriterlock.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kyrma { class Allocator; }
namespace moxst { class StatContext; }
namespace moxu {
class MachineStateManager_MachineState;
template <class KEY, class RESOURCE> class ResourceSelector;
}
namespace wybip { class WybHandler; }

namespace wybr {

class UrlHandlerManager;
struct UrlHandlerManager_SelectionRecord;

struct UrlHandlerManager_Configuration {
    std::string                       localHostName;
    std::vector<std::string>          localAliases;
    moxst::StatContext               *statisticsParent = nullptr;
    int                               dataCenter       = 0;
    int                               dcaMinNumber     = 0;
    double                            dcaMinRatio      = 0.5;
    std::function<void()>             handlerAvailableCallback;
    int                               selectionStrategy = 0;
    // A selection for the URL of the thread's previous one, with nothing
    // excluded or preferred, reuses that one's outcome when the registry has
    // not changed since and the handler it found was the only candidate (as
    // the selector would find it again).  Off: every selection asks the
    // selector (the plain path, for comparison).
    bool                              reuseSelections = true;
    // Registration string (exactly as registered) -> approved machines.
    std::map<std::string, std::set<std::string>> restrictedServices;
};

// A selector key: a URL key (scheme://host, host flag set) or a domain key
// (host flag clear).  It either refers to text it does not own or owns a
// copy; copies of an owning key own their own copy.
class UrlHandlerManager_Key {
  public:
    UrlHandlerManager_Key() = default;

    // A copy of `text` as given.
    UrlHandlerManager_Key(std::string_view text, bool host);

    // `text` lower-cased; refers to `text` without copying when it holds
    // only lower-case letters and digits.
    static UrlHandlerManager_Key lowerCased(std::string_view text, bool host);

    // `text` as given, referred to without copying: `text` must outlive the
    // key (a look-up key that lives as long as the call it serves).
    static UrlHandlerManager_Key referTo(std::string_view text, bool host);

    UrlHandlerManager_Key(const UrlHandlerManager_Key &original);
    UrlHandlerManager_Key(UrlHandlerManager_Key &&original);
    UrlHandlerManager_Key &operator=(const UrlHandlerManager_Key &rhs);
    UrlHandlerManager_Key &operator=(UrlHandlerManager_Key &&rhs);

    std::string_view text() const { return d_text; }
    bool             isHost() const { return d_host; }
    bool             ownsMemory() const { return d_owns; }

    // The key's hash (what `std::hash` gives), taken when the key is made:
    // a key kept for many look-ups hashes its text once.
    std::size_t hash() const { return d_hash; }

  private:
    static std::size_t hashOf(std::string_view text, bool host);

    void assign(const UrlHandlerManager_Key &other);

    bool             d_owns = false;
    std::string      d_storage;
    std::string_view d_text;
    bool             d_host = false;
    std::size_t      d_hash = hashOf(std::string_view(), false);
};

bool operator==(const UrlHandlerManager_Key &lhs,
                const UrlHandlerManager_Key &rhs);
std::ostream &operator<<(std::ostream &stream, const UrlHandlerManager_Key &key);

struct UrlHandlerManager_Registration {
    wybip::WybHandler *handler = nullptr;
    std::string        registration;
    bool               isUrl = false;
    std::optional<int> priority;
    int                dataCenter = 0;
    std::shared_ptr<moxu::MachineStateManager_MachineState> machine;
    std::optional<int> resumeLevel;
    std::optional<int> maxOutstandingRequests;
};

// One handler's limit of outstanding requests.  The counter holds the
// outstanding requests in steps of 2 and, in bit 0, the saturated flag: a
// handler that hit its limit stays saturated until releases bring it down
// to the resume level, which then reports the handler available again.
class UrlHandlerManager_HandlerInfo
: public RequestHandlerProperties,
  public std::enable_shared_from_this<UrlHandlerManager_HandlerInfo> {
  public:
    UrlHandlerManager_HandlerInfo(
        UrlHandlerManager                                      *manager,
        const std::shared_ptr<moxu::MachineStateManager_MachineState> &machine);

    bool acquireRequest() override;
    void releaseRequest() override;

    // For the selector: whether one more request may come; marks the
    // handler saturated when it has reached its limit.
    bool isAvailable();

    std::int64_t outstandingRequests() const;
    bool         isSaturated() const;

    void setLimits(int resumeLevel, int maxOutstandingRequests);
    int  maxOutstandingRequests() const { return d_maximum.load(); }
    int  resumeLevel() const { return d_resumeLevel.load(); }

    const std::shared_ptr<moxu::MachineStateManager_MachineState> &
    machine() const
    {
        return d_machine;
    }

  private:
    friend class UrlHandlerManager;

    std::atomic<UrlHandlerManager *>                        d_manager_p;
    std::shared_ptr<moxu::MachineStateManager_MachineState> d_machine;
    std::atomic<int>           d_maximum{INT_MAX};
    std::atomic<int>           d_resumeLevel{0};
    std::atomic<std::uint64_t> d_counter{0};
};

struct UrlHandlerManager_Selection {
    // Out.
    std::shared_ptr<moxst::StatContext>       statistics;
    wybip::WybHandler                        *handler = nullptr;
    std::string_view                          rewrittenUrl;
    bool                                      unique = false;
    std::shared_ptr<RequestHandlerProperties> properties;
    // With `lendProperties`, a selection that reuses the thread's kept
    // outcome lends the kept share here instead of copying it into
    // `properties` (left empty): good until this thread's next selection.
    const std::shared_ptr<UrlHandlerManager_HandlerInfo> *lentProperties = nullptr;
    bool                                      vetoed = false;
    // In.
    bool               lendProperties = false;
    wybip::WybHandler *source = nullptr;
    std::string_view   url;
    char              *buffer = nullptr;  // at least url.size() bytes
    std::int64_t       time   = 0;
    const std::vector<wybip::WybHandler *> *excluded = nullptr;
    wybip::WybHandler *preferred       = nullptr;
    int                rateWindowCount = 0;
    double             loadFraction    = 1.0;
};

class UrlHandlerManager : public moxu::MachineStateObserver {
  public:
    typedef UrlHandlerManager_Key                                    Key;
    typedef moxu::ResourceSelector<Key, wybip::WybHandler *>         Selector;

    // The "Services" columns, in order.
    enum Column {
        e_HANDLERS,
        e_SESSIONS,
        e_SESSION_REQUESTS,
        e_SESSIONLESS_REQUESTS,
        e_REQUESTS,
        e_RESPONSES,
        e_RESPONSE_TIME,
        e_UNHANDLED_REQUESTS,
        e_FAILED_REQUESTS,
        e_RETRY_REQUESTS,
        e_BUFFERED_REQUESTS,
        e_BUFFERED_TIME
    };

    explicit UrlHandlerManager(const UrlHandlerManager_Configuration &config,
                               kyrma::Allocator *allocator = nullptr);
    UrlHandlerManager(const UrlHandlerManager &)            = delete;
    UrlHandlerManager &operator=(const UrlHandlerManager &) = delete;
    ~UrlHandlerManager() override;

    int registerHandler(const UrlHandlerManager_Registration &registration);
    int updateHandler(const UrlHandlerManager_Registration &registration);
    int unregisterHandler(const UrlHandlerManager_Registration &registration);
    int unregisterAll(wybip::WybHandler *handler);

    int selectHandler(UrlHandlerManager_Selection *selection);

    // Installs `handler` (null: none) as the fallback.
    void setFallbackHandler(wybip::WybHandler *handler);

    // The statistics of `service`, made on first use; empty without a
    // statistics parent.
    std::shared_ptr<moxst::StatContext> serviceStatistics(
                                                    std::string_view service);

    void notifyHandlerAvailable();

    // The record of `handler`, or empty.
    std::shared_ptr<UrlHandlerManager_HandlerInfo> handlerInfo(
                                           wybip::WybHandler *handler) const;

    // The strategy flags the selector gets for `flags`: 0 when a flag pair
    // that excludes itself is set whole.
    static int selectorStrategy(int flags);

    // Selector code c as a manager code.
    static int mapSelectorCode(int code);

    // Cookies are handler records whose machine changed state.
    void machineStateChanged(const std::pmr::vector<void *> &cookies) override;

    // What a requested URL's text says about its selection, as offsets into
    // the URL: whether it names a service at all, its last host label (the
    // domain), the local names cut off the host, where the URL key starts
    // and where the host ends.
    struct UrlShape {
        bool valid      = false;
        bool hasDomain  = false;
        int  lastBegin  = 0;
        int  lastLength = 0;
        int  cutBegin   = -1;   // -1: nothing cut
        int  cutEnd     = -1;
        int  urlStart   = 0;
        int  hostEnd    = 0;
    };

    // The shape of `url` for this manager's local names.
    UrlShape shapeOf(std::string_view url) const;

  private:
    typedef std::unordered_map<wybip::WybHandler *,
                               std::shared_ptr<UrlHandlerManager_HandlerInfo>>
        HandlerMap;

    // Marks the registry changing for its scope: selections neither reuse
    // nor keep an outcome while it lasts, and none made before it is reused
    // after.
    class ChangeGuard;

    // Whether an outcome a selection kept may serve the next selection of
    // the same URL; see `selectHandler`.
    bool reusesSelections() const;

    // `selectHandler` through the selector, keeping the outcome in the
    // thread's `record` when it may be reused (never when `steered`: the
    // selection excludes or prefers handlers); the selector's code.
    int selectAnew(UrlHandlerManager_Selection       *selection,
                   UrlHandlerManager_SelectionRecord *record,
                   int                               *keyIndex,
                   bool                               withFallback,
                   bool                               steered);

    // The service a selection of a URL of `shape` found under its key
    // `keyIndex` names, with the URL rewritten into the selection's buffer
    // where the handler gets it without the domain or local names.
    std::string_view serviceOf(UrlHandlerManager_Selection *selection,
                               const UrlShape              &shape,
                               int                          keyIndex) const;

    int  checkRegistration(Key *key, const UrlHandlerManager_Registration &r);
    bool isLocalName(std::string_view label) const;
    void adjustHandlers(std::string_view service, int delta);

    UrlHandlerManager_Configuration     d_config;
    kyrma::Allocator                   *d_allocator_p;
    std::unique_ptr<Selector>           d_selector;
    // Written under the write lock; read by every selection without it.
    std::atomic<wybip::WybHandler *>    d_fallback{nullptr};
    HandlerMap                          d_handlers;
    mutable kyrmt::ReaderWriterLock     d_lock;
    kyrma::ManagedPtr<moxst::StatContext> d_services;
    std::map<std::string, std::shared_ptr<moxst::StatContext>, std::less<>>
                                        d_serviceStats;
    kyrmt::Mutex                        d_statsMutex;
    std::uint64_t                       d_instance;   // never reused
    // The registry's changes: the count of finished ones in the high 32
    // bits, of those under way in the low 32.  A kept outcome is reused
    // while this reads as it did when the outcome was made with none under
    // way.
    std::atomic<std::uint64_t>          d_changes{std::uint64_t(1) << 32};
    // Set once a handler registers with a machine: the selector then turns
    // registrations off and on by the machine's state, which no change of
    // the registry shows.
    std::atomic<bool>                   d_machines{false};
};

}  // namespace wybr

template <>
struct std::hash<wybr::UrlHandlerManager_Key> {
    std::size_t operator()(const wybr::UrlHandlerManager_Key &key) const
    {
        return key.hash();
    }
};

#endif
