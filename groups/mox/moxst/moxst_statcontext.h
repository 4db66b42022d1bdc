#ifndef INCLUDED_MOXST_STATCONTEXT
#define INCLUDED_MOXST_STATCONTEXT

// A named node in a tree of statistics.  Each context has a fixed list of
// `moxst::StatValue`s described by value definitions, and any number of
// subcontexts made from configurations.  Producers update a context's
// DIRECT values from any thread; one owner thread calls `snapshot` on the
// root, which snapshots the tree bottom-up and keeps four kinds of values
// per context:
//   TOTAL_VALUE (0)                 direct + active children + expired
//                                   (reads fall back to DIRECT when absent)
//   ACTIVE_CHILDREN_TOTAL_VALUE (1) what live (and deleted, not yet cleaned
//                                   up) subcontexts contribute
//   DIRECT_VALUE (2)                what producers update
//   EXPIRED_VALUE (3)               what deleted subcontexts left behind
// Only tables aggregate: every subcontext of a table, at any depth, shares
// the table's definitions (and its pool of value vectors), so values line
// up index by index.  A context that is not a table has direct values only.
//
// Ownership: a subcontext has two owners, the handle `addSubcontext`
// returns and its parent; whichever lets go second destroys it.  Releasing
// the handle marks the subcontext deleted; the next snapshot moves it out of
// the id map (counting it once more), and `cleanup` destroys it and folds
// its direct values into the expired values of every ancestor that keeps
// them, so totals do not drop.  New subcontexts are pending (invisible to
// `getSubcontext` and `numSubcontexts`) until the next snapshot.
//
// Thread safety: value updates, `addSubcontext` and releasing a handle from
// any thread.  Everything else (snapshot, cleanup, clearing, the maps and
// all reads of the tree) belongs to one thread at a time.
//
//   moxst::StatContextConfiguration config("requests", allocator);
//   config.value("inFlight", moxst::StatValue::e_CONTINUOUS, 60).isTable(true);
//   moxst::StatContext root(config, allocator);
//   auto row = root.addSubcontext(moxst::StatContextConfiguration("a"));
//   row->adjustValue(0, 1);                             // any thread
//   root.snapshot(kyrs::HighResolutionTimer::nanoseconds());

#include <moxst_statvalue.h>

#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace moxst {

class StatContext;
class StatContext_ValuePool;
struct StatContextUpdateMessage;

// What a context has besides its statistics; told after every snapshot.
class StatContextUserData {
  public:
    virtual ~StatContextUserData();

    // Called after every snapshot of the owning context.
    virtual void snapshot() = 0;
};

// One value of a context: its name, history level sizes and type.
struct StatContext_ValueDefinition {
    typedef std::pmr::polymorphic_allocator<std::byte> allocator_type;

    explicit StatContext_ValueDefinition(const allocator_type &allocator = {})
    : name(allocator), historySizes(allocator)
    {}
    StatContext_ValueDefinition(const StatContext_ValueDefinition &original,
                                const allocator_type &allocator = {})
    : name(original.name, allocator)
    , historySizes(original.historySizes, allocator)
    , type(original.type)
    {}
    StatContext_ValueDefinition &
    operator=(const StatContext_ValueDefinition &) = default;

    std::pmr::string      name;
    std::pmr::vector<int> historySizes;
    int                   type = StatValue::e_CONTINUOUS;
};

// A context's identity: a name or a 64-bit integer.
typedef std::variant<std::pmr::string, std::int64_t> StatContext_Id;

// The value-semantic builder of a context (root or child).
class StatContextConfiguration {
  public:
    typedef StatContext_ValueDefinition                ValueDefinition;
    typedef std::function<void(StatContext *)>         PreSnapshotCallback;
    typedef std::shared_ptr<kyrma::ManagedPtr<StatContextUserData>> UserData;
    typedef std::shared_ptr<std::atomic<int>>          UniqueIdCounter;

    explicit StatContextConfiguration(std::string_view  name,
                                      kyrma::Allocator *allocator = nullptr);
    explicit StatContextConfiguration(std::int64_t      id,
                                      kyrma::Allocator *allocator = nullptr);
    // Copies everything; the user data and counter are shared.
    StatContextConfiguration(const StatContextConfiguration &original,
                             kyrma::Allocator               *allocator = nullptr);
    StatContextConfiguration &operator=(const StatContextConfiguration &) = default;

    // ---- Builder operations; each returns the configuration

    // Appends a definition with one history level of `historySize`
    // (0: none, the default history sizes apply).
    StatContextConfiguration &value(std::string_view name, int type, int historySize);

    // Appends one more history level to the last definition (none: ignored).
    StatContextConfiguration &level(int historySize);

    // Appends a level to the default history sizes, which definitions
    // without sizes of their own get.
    StatContextConfiguration &defaultLevel(int historySize);

    StatContextConfiguration &userData(kyrma::ManagedPtr<StatContextUserData> data);
    StatContextConfiguration &isTable(bool value);
    StatContextConfiguration &storeExpiredSubcontextValues(bool value);
    StatContextConfiguration &uniqueId(int value);
    StatContextConfiguration &preSnapshotCallback(const PreSnapshotCallback &callback);
    StatContextConfiguration &uniqueIdCounter(const UniqueIdCounter &counter);
    StatContextConfiguration &valueAllocator(kyrma::Allocator *allocator);

    // The context applies `update` when it is made (and a root then
    // snapshots at the update's time); not owned, used only then.
    StatContextConfiguration &updateToBuildFrom(const StatContextUpdateMessage *update);

    // A root keeps `update` (owned by the caller, who must keep it alive
    // and not read it during a snapshot) current at every snapshot: its
    // subcontexts become entries of its subcontexts list, recursively.
    StatContextConfiguration &updateToMaintain(StatContextUpdateMessage *update);

    // The value fields (`StatValueUpdateMessage::Field` bits) put into
    // maintained updates; subcontexts inherit the parent's.
    StatContextConfiguration &publishedValueFields(std::uint32_t mask);

    // ---- Accessors

    const StatContext_Id &id() const { return d_id; }
    int                   uniqueId() const { return d_uniqueId; }
    const std::pmr::vector<int> &defaultHistorySizes() const
    {
        return d_defaultHistorySizes;
    }
    const std::pmr::vector<ValueDefinition> &valueDefinitions() const
    {
        return d_valueDefinitions;
    }
    bool isTable() const { return d_isTable; }
    bool storeExpiredSubcontextValues() const { return d_storeExpired; }
    const UserData &userData() const { return d_userData; }
    const PreSnapshotCallback &preSnapshotCallback() const { return d_preSnapshot; }
    const UniqueIdCounter &uniqueIdCounter() const { return d_uniqueIdCounter; }
    kyrma::Allocator *valueAllocator() const { return d_valueAllocator_p; }
    const StatContextUpdateMessage *updateToBuildFrom() const { return d_buildFrom_p; }
    StatContextUpdateMessage *updateToMaintain() const { return d_maintain_p; }
    std::uint32_t publishedValueFields() const { return d_publishedFields; }

  private:
    friend class StatContext;

    kyrma::Allocator                 *d_allocator_p;
    StatContext_Id                    d_id;
    int                               d_uniqueId;
    std::pmr::vector<int>             d_defaultHistorySizes;
    std::pmr::vector<ValueDefinition> d_valueDefinitions;
    bool                              d_isTable;
    UserData                          d_userData;
    bool                              d_storeExpired;
    PreSnapshotCallback               d_preSnapshot;
    UniqueIdCounter                   d_uniqueIdCounter;
    kyrma::Allocator                 *d_valueAllocator_p;
    const StatContextUpdateMessage   *d_buildFrom_p;
    StatContextUpdateMessage         *d_maintain_p;
    std::uint32_t                     d_publishedFields;
};

class StatContext {
  public:
    enum ValueType {
        e_TOTAL_VALUE                 = 0,
        e_ACTIVE_CHILDREN_TOTAL_VALUE = 1,
        e_DIRECT_VALUE                = 2,
        e_EXPIRED_VALUE               = 3
    };
    static const int k_NUM_VALUE_TYPES = 4;

    typedef StatContext_ValueDefinition ValueDefinition;
    typedef StatContext_Id              Id;
    typedef std::pmr::vector<StatValue> ValueVector;

    // "TOTAL_VALUE", "ACTIVE_CHILDREN_TOTAL_VALUE", "DIRECT_VALUE",
    // "EXPIRED_VALUE"; null for other numbers.
    static const char *valueTypeName(int type);

    // A root context; subcontexts are made with `addSubcontext`.
    explicit StatContext(const StatContextConfiguration &configuration,
                         kyrma::Allocator               *allocator = nullptr);
    StatContext(const StatContext &)            = delete;
    StatContext &operator=(const StatContext &) = delete;

    // Drops every subcontext as `clearSubcontexts` does, then the values.
    ~StatContext();

    // A new subcontext, pending until the next snapshot.  Any thread.  The
    // handle's release marks it deleted (see the class comment).
    kyrma::ManagedPtr<StatContext> addSubcontext(
                                 const StatContextConfiguration &configuration);

    // Snapshots the tree at `time` (high-resolution timer nanoseconds).
    void snapshot(std::int64_t time);

    // Applies a message of a producing tree (see `StatContextUpdateMessage`):
    // value fields into the direct (and, when kept, expired) values, added
    // entries as new subcontexts owned by this context alone, others to the
    // subcontext of their unique id (unknown ids are skipped whole),
    // deleted flags as deletions.  Snapshot thread only.
    void applyUpdate(const StatContextUpdateMessage &update);

    // Destroys subcontexts deleted at earlier snapshots, folding their
    // direct values into the expired values of their ancestors.
    void cleanup();

    // Zeroes every value of all four kinds, here and in all subcontexts.
    void clearValues();

    // Drops all subcontexts: live ones are destroyed now when their handle
    // is already released, else left to their handle; deleted ones are
    // destroyed.
    void clearSubcontexts();

    // The `index`-th value of `kind` (TOTAL_VALUE falls back to DIRECT when
    // there is no total).  No range test: check `numValues` first.
    StatValue       &value(int kind, int index);
    const StatValue &value(int kind, int index) const;

    // Whether the vector of `kind` exists.
    bool hasValues(int kind) const;

    // The StatValue operations on the `index`-th direct value.
    void adjustValue(int index, std::int64_t delta);
    void setValue(int index, std::int64_t value);
    void reportValue(int index, std::int64_t value);

    int numValues() const;

    // The user data of the configuration this context was made from, or
    // null.
    StatContextUserData *userData() const;
    std::string_view valueName(int index) const;
    // The first definition named `name` exactly, or -1.
    int valueIndex(std::string_view name) const;

    // Subcontexts in the id map plus deleted ones not yet destroyed.
    int numSubcontexts() const;

    // The subcontext in the id map, or null.
    StatContext *getSubcontext(std::string_view name) const;
    StatContext *getSubcontext(std::int64_t id) const;

    // Calls `visitor` with every subcontext of the id map (no order).
    void forEachSubcontext(const std::function<void(StatContext &)> &visitor) const;

    // Calls `visitor` with every deleted subcontext not yet destroyed by
    // `cleanup`, oldest deletion first.
    void forEachDeletedSubcontext(const std::function<void(StatContext &)> &visitor) const;

    bool isTable() const { return d_isTable; }
    bool isDeleted() const { return d_deleted.load(); }
    bool hasExpiredValues() const { return hasValues(e_EXPIRED_VALUE); }
    bool hasName() const { return d_id.index() == 0; }
    std::string_view name() const;   // empty for an integer id
    std::int64_t integerId() const;  // 0 for a name
    const Id &id() const { return d_id; }
    int uniqueId() const { return d_uniqueId; }
    std::uint64_t snapshotCount() const { return d_snapshotCount; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // A reference that expires when this context is destroyed and never
    // keeps it alive: holders that may outlive the context (script views,
    // table providers) test it before every use, on the thread that
    // destroys contexts.
    std::weak_ptr<const void> lifetime() const { return d_lifetime; }

  private:
    struct IdHash {
        std::size_t operator()(const Id &id) const;
    };
    typedef std::pmr::unordered_multimap<Id, StatContext *, IdHash> IdMap;
    typedef std::pmr::unordered_map<int, StatContext *>             UniqueIdMap;

    static void releaseHandle(void *object, void *);
    static void destroy(StatContext *context);

    void createVector(int kind, std::int64_t time);
    void alignWithDirect(ValueVector *vector) const;
    void cleanupImp(std::pmr::vector<ValueVector *> *expiredStack);
    StatContext *find(const Id &id) const;
    void fillEntry(StatContextUpdateMessage *entry) const;
    void writeValues(int kind, bool full);
    void repointEntries();
    void removeEntry(const StatContext *child);

    kyrma::Allocator                                      *d_allocator_p;
    Id                                                     d_id;
    int                                                    d_uniqueId;
    StatContextConfiguration::UniqueIdCounter              d_uniqueIdCounter;
    std::atomic<int>                                       d_released;
    std::atomic<bool>                                      d_deleted;
    bool                                                   d_isTable;
    bool                                                   d_storeExpired;
    std::pmr::vector<int>                                  d_defaultHistorySizes;
    std::shared_ptr<const std::pmr::vector<ValueDefinition>> d_definitions;
    std::shared_ptr<StatContext_ValuePool>                 d_pool;
    kyrma::ManagedPtr<ValueVector>                         d_values[k_NUM_VALUE_TYPES];
    IdMap                                                  d_byId;
    UniqueIdMap                                            d_byUniqueId;
    std::pmr::vector<StatContext *>                        d_deletedSubcontexts;
    std::pmr::vector<StatContext *>                        d_pending;
    kyrmt::Mutex                                           d_lock;  // d_pending
    StatContextConfiguration::UserData                     d_userData;
    StatContextConfiguration::PreSnapshotCallback          d_preSnapshot;
    std::uint64_t                                          d_snapshotCount;
    kyrma::Allocator                                      *d_valueAllocator_p;
    StatContextUpdateMessage                              *d_update_p;  // maintained entry
    std::uint32_t                                          d_publishedFields;
    std::shared_ptr<const void>                            d_lifetime;
};

}  // namespace moxst

#endif
