/*
 * Keeps a tree of named or numbered statistics contexts, rolls their values up from snapshot to
 * snapshot, and can mirror the tree into an update message from which another tree can be built.
 * New subcontexts wait in a locked pending list until the parent's next snapshot registers them;
 * that snapshot recurses into the children, sums table rows and writes the message entries.
 * Released subcontexts move to a deleted list, and cleanup later folds their values into the
 * expired ones and destroys them. The lock covers the pending list alone, so snapshots, cleanup
 * and lookups on one tree must not overlap.
 */
#include <moxst_statcontext.h>

#include <moxst_statupdatemessages.h>

#include <kemcc_objectpool.h>
#include <kemma_localsequentialallocator.h>
#include <kyrh_defaultstringhash.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_highresolutiontimer.h>

#include <algorithm>
#include <new>

namespace moxst {

// The value vectors of a table and all its rows come from one pool, so that
// rows come and go without allocating in the steady state.
class StatContext_ValuePool : public kemcc::ObjectPool<StatContext::ValueVector> {
  public:
    explicit StatContext_ValuePool(kyrma::Allocator *allocator)
    : kemcc::ObjectPool<StatContext::ValueVector>(-1, allocator)
    {
    }

    // Has the deleter shape of a managed pointer, with the pool as the cookie. The cookie is a raw
    // pointer, so the pool has to outlive the vectors handed out with it.
    static void giveBack(void *vector, void *pool)
    {
        static_cast<StatContext_ValuePool *>(pool)->releaseObject(
                                   static_cast<StatContext::ValueVector *>(vector));
    }
};

namespace {

// Rebuilds the id instead of copying the variant, because a copied pmr string falls back to the
// default memory resource and would ignore the given allocator.
StatContext_Id copyId(const StatContext_Id &id, kyrma::Allocator *allocator)
{
    if (const std::pmr::string *name = std::get_if<std::pmr::string>(&id)) {
        return StatContext_Id(std::in_place_index<0>, *name, allocator);
    }
    return StatContext_Id(std::in_place_index<1>, std::get<1>(id));
}

}  // close unnamed namespace

// ---------------------------------------------------------------------------
// StatContextUserData

StatContextUserData::~StatContextUserData() = default;

// ---------------------------------------------------------------------------
// StatContextConfiguration

StatContextConfiguration::StatContextConfiguration(std::string_view  name,
                                                   kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_id(std::in_place_index<0>, name, d_allocator_p)
, d_uniqueId(0)
, d_defaultHistorySizes(d_allocator_p)
, d_valueDefinitions(d_allocator_p)
, d_isTable(false)
, d_storeExpired(false)
, d_valueAllocator_p(nullptr)
, d_buildFrom_p(nullptr)
, d_maintain_p(nullptr)
, d_publishedFields(0)
{
}

StatContextConfiguration::StatContextConfiguration(std::int64_t      id,
                                                   kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_id(std::in_place_index<1>, id)
, d_uniqueId(0)
, d_defaultHistorySizes(d_allocator_p)
, d_valueDefinitions(d_allocator_p)
, d_isTable(false)
, d_storeExpired(false)
, d_valueAllocator_p(nullptr)
, d_buildFrom_p(nullptr)
, d_maintain_p(nullptr)
, d_publishedFields(0)
{
}

// The id, history sizes and value definitions are copied into the new allocator, while the user
// data and the id counter stay shared with the original. The raw pointers are carried over as they
// are.
StatContextConfiguration::StatContextConfiguration(
                                     const StatContextConfiguration &original,
                                     kyrma::Allocator               *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_id(copyId(original.d_id, d_allocator_p))
, d_uniqueId(original.d_uniqueId)
, d_defaultHistorySizes(original.d_defaultHistorySizes, d_allocator_p)
, d_valueDefinitions(original.d_valueDefinitions, d_allocator_p)
, d_isTable(original.d_isTable)
, d_userData(original.d_userData)
, d_storeExpired(original.d_storeExpired)
, d_preSnapshot(original.d_preSnapshot)
, d_uniqueIdCounter(original.d_uniqueIdCounter)
, d_valueAllocator_p(original.d_valueAllocator_p)
, d_buildFrom_p(original.d_buildFrom_p)
, d_maintain_p(original.d_maintain_p)
, d_publishedFields(original.d_publishedFields)
{
}

// A history size of zero or less leaves the list empty, and the context constructor then puts the
// default sizes in its place. Calling level afterwards also fills the list, so a value added with
// 0 and followed by level(6) ends up with just {6}.
StatContextConfiguration &
StatContextConfiguration::value(std::string_view name, int type, int historySize)
{
    ValueDefinition &definition = d_valueDefinitions.emplace_back();
    definition.name.assign(name);
    definition.type = type;
    if (historySize > 0) {
        definition.historySizes.push_back(historySize);
    }
    return *this;
}

// Extends the value added last: value(name, type, 10) followed by level(6) gives the sizes {10,
// 6}. Without a preceding value the call has no effect.
StatContextConfiguration &StatContextConfiguration::level(int historySize)
{
    if (!d_valueDefinitions.empty()) {
        d_valueDefinitions.back().historySizes.push_back(historySize);
    }
    return *this;
}

// Defaults are resolved when the context is constructed, so they may be given before or after the
// values they apply to.
StatContextConfiguration &StatContextConfiguration::defaultLevel(int historySize)
{
    d_defaultHistorySizes.push_back(historySize);
    return *this;
}

// The move-only pointer is wrapped in a shared one so that the configuration stays copyable.
// Copies of the configuration and the contexts made from them share this one object, which lives
// until the last of them is gone.
StatContextConfiguration &
StatContextConfiguration::userData(kyrma::ManagedPtr<StatContextUserData> data)
{
    d_userData = std::allocate_shared<kyrma::ManagedPtr<StatContextUserData>>(
                        std::pmr::polymorphic_allocator<std::byte>(d_allocator_p),
                        std::move(data));
    return *this;
}

StatContextConfiguration &StatContextConfiguration::isTable(bool value)
{
    d_isTable = value;
    return *this;
}

StatContextConfiguration &
StatContextConfiguration::storeExpiredSubcontextValues(bool value)
{
    d_storeExpired = value;
    return *this;
}

// Zero means that no id was chosen; addSubcontext then draws one from the counter of the tree.
StatContextConfiguration &StatContextConfiguration::uniqueId(int value)
{
    d_uniqueId = value;
    return *this;
}

StatContextConfiguration &
StatContextConfiguration::preSnapshotCallback(const PreSnapshotCallback &callback)
{
    d_preSnapshot = callback;
    return *this;
}

// Matters for the top context of a tree, since addSubcontext replaces it with the parent's
// counter.
StatContextConfiguration &
StatContextConfiguration::uniqueIdCounter(const UniqueIdCounter &counter)
{
    d_uniqueIdCounter = counter;
    return *this;
}

// Null makes the value pool use the context's own allocator. Rows of a table do not look at it, as
// they take over the table's pool.
StatContextConfiguration &
StatContextConfiguration::valueAllocator(kyrma::Allocator *allocator)
{
    d_valueAllocator_p = allocator;
    return *this;
}

// The update is not copied, so it must stay alive until the constructor or addSubcontext that
// reads it has returned.
StatContextConfiguration &
StatContextConfiguration::updateToBuildFrom(const StatContextUpdateMessage *update)
{
    d_buildFrom_p = update;
    return *this;
}

// The context keeps this pointer and writes through it as late as in its destructor, so the
// message has to outlive the context. For subcontexts it is ignored, because their entries lie
// inside the parent's message.
StatContextConfiguration &
StatContextConfiguration::updateToMaintain(StatContextUpdateMessage *update)
{
    d_maintain_p = update;
    return *this;
}

StatContextConfiguration &StatContextConfiguration::publishedValueFields(std::uint32_t mask)
{
    d_publishedFields = mask;
    return *this;
}

// ---------------------------------------------------------------------------
// StatContext

std::size_t StatContext::IdHash::operator()(const Id &id) const
{
    if (const std::pmr::string *name = std::get_if<std::pmr::string>(&id)) {
        return kyrh::DefaultStringHash::hash(*name);
    }
    // Folds both halves together so that the high bits count even where size_t has 32 bits:
    // 0x100000002 gives 2 ^ 1 = 3. Going through the unsigned type keeps the shift well defined
    // for negative ids.
    const std::uint64_t value = std::uint64_t(std::get<1>(id));
    return std::size_t(std::uint32_t(value) ^ std::uint32_t(value >> 32));
}

// Yields null for a number outside the four kinds, so callers must check before they print it.
const char *StatContext::valueTypeName(int type)
{
    switch (type) {
      case e_TOTAL_VALUE:                 return "TOTAL_VALUE";
      case e_ACTIVE_CHILDREN_TOTAL_VALUE: return "ACTIVE_CHILDREN_TOTAL_VALUE";
      case e_DIRECT_VALUE:                return "DIRECT_VALUE";
      case e_EXPIRED_VALUE:               return "EXPIRED_VALUE";
    }
    return nullptr;
}

StatContext::StatContext(const StatContextConfiguration &configuration,
                         kyrma::Allocator               *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_id(copyId(configuration.d_id, d_allocator_p))
, d_uniqueId(configuration.d_uniqueId)
, d_released(0)
, d_deleted(false)
, d_isTable(configuration.d_isTable)
, d_storeExpired(configuration.d_storeExpired)
, d_defaultHistorySizes(configuration.d_defaultHistorySizes, d_allocator_p)
, d_byId(d_allocator_p)
, d_byUniqueId(d_allocator_p)
, d_deletedSubcontexts(d_allocator_p)
, d_pending(d_allocator_p)
, d_userData(configuration.d_userData)
, d_preSnapshot(configuration.d_preSnapshot)
, d_snapshotCount(0)
, d_valueAllocator_p(configuration.d_valueAllocator_p)
, d_update_p(configuration.d_maintain_p)
, d_publishedFields(configuration.d_publishedFields)
{
    // The token owns nothing: its deleter does nothing, and only the
    // destructor ends it.
    d_lifetime = std::shared_ptr<const void>(
        static_cast<const void *>(this), [](const void *) {},
        std::pmr::polymorphic_allocator<std::byte>(d_allocator_p));
    d_byId.max_load_factor(1.0f);
    d_byUniqueId.max_load_factor(1.0f);
    if (!configuration.d_valueDefinitions.empty()) {
        const std::pmr::polymorphic_allocator<std::byte> alloc(d_allocator_p);
        // The pool is shared rather than owned because table rows take their vectors from it too,
        // and a row whose handle is still held can outlive the table.
        d_pool = std::allocate_shared<StatContext_ValuePool>(
                alloc, d_valueAllocator_p ? d_valueAllocator_p : d_allocator_p);
        auto definitions = std::allocate_shared<std::pmr::vector<ValueDefinition>>(
                              alloc, configuration.d_valueDefinitions);
        // The defaults are filled in before the list is published in d_definitions, because
        // createVector and later the table rows read the sizes from there.
        for (ValueDefinition &definition : *definitions) {
            if (definition.historySizes.empty()) {
                definition.historySizes = configuration.d_defaultHistorySizes;
            }
        }
        d_definitions = std::move(definitions);
        createVector(e_DIRECT_VALUE, kyrs::HighResolutionTimer::nanoseconds());
    }
    d_uniqueIdCounter = configuration.d_uniqueIdCounter;
    // A tree without a given counter starts at 1, which keeps 0 free as the mark for "no id yet".
    if (!d_uniqueIdCounter) {
        d_uniqueIdCounter = std::allocate_shared<std::atomic<int>>(
                     std::pmr::polymorphic_allocator<std::byte>(d_allocator_p), 1);
    }
    if (d_update_p) {
        // Filled before any build-from snapshot registers subcontexts in it.
        *d_update_p = StatContextUpdateMessage();
        fillEntry(d_update_p);
    }
    // The stamp was written as sender time plus sender offset, so subtracting the local offset
    // gives local time: time 50 with offset 1000 is sent as 1050, and a receiver with offset 200
    // takes its snapshot at 850. The snapshot also registers the subcontexts that applyUpdate left
    // pending. It runs the pre-snapshot callback as well, so that callback can be invoked while
    // the constructor is still running.
    if (const StatContextUpdateMessage *update = configuration.d_buildFrom_p) {
        applyUpdate(*update);
        snapshot(update->timeStamp - StatUpdateClock::offset());
    }
}

StatContext::~StatContext()
{
    d_lifetime.reset();  // first: holders must not see a half-gone context
    clearSubcontexts();
    d_preSnapshot = nullptr;
    d_userData.reset();
    // The vectors go back to the pool through a raw pointer, so they have to be dropped before
    // d_pool is.
    for (kyrma::ManagedPtr<ValueVector> &vector : d_values) {
        vector.reset();
    }
    d_definitions.reset();
    d_pool.reset();
    d_uniqueIdCounter.reset();
}

void StatContext::destroy(StatContext *context)
{
    // Read before the destructor runs, since the member is gone afterwards.
    kyrma::Allocator *allocator = context->d_allocator_p;
    context->~StatContext();
    allocator->deallocate(context);
}

// Deleter of the handle from addSubcontext. Handle and parent both exchange d_released when they
// let go: the first gets 0 and leaves the context alive, the second gets 1 and destroys it.
void StatContext::releaseHandle(void *object, void *)
{
    StatContext *context = static_cast<StatContext *>(object);
    if (context->d_released.exchange(1) == 1) {
        destroy(context);  // the parent let go first
        return;
    }
    // The last touch: once the snapshot thread sees the flag, its cleanup
    // may destroy the context at any moment.
    context->d_deleted.store(true);
}

// Without definitions the context has no values and the kind stays empty. Callers that pass a time
// of 0 align the new vector with the direct values before its first snapshot, where there are
// direct values to follow.
void StatContext::createVector(int kind, std::int64_t time)
{
    if (!d_definitions) {
        return;
    }
    ValueVector *vector = d_pool->getObject();
    // The holder is set up before resize and init so that the vector returns to the pool if one of
    // them throws.
    kyrma::ManagedPtr<ValueVector> holder(vector, d_pool.get(),
                                          &StatContext_ValuePool::giveBack);
    vector->resize(d_definitions->size());
    // A pooled vector may still carry values from an earlier use, so every element is initialised
    // again.
    for (std::size_t i = 0; i < vector->size(); ++i) {
        const ValueDefinition &definition = (*d_definitions)[i];
        (*vector)[i].init(definition.historySizes, definition.type, time);
    }
    d_values[kind] = std::move(holder);
}

// Makes the values follow the snapshot schedule of this context's direct values. With either
// vector missing there is nothing to align and the call does nothing.
void StatContext::alignWithDirect(ValueVector *vector) const
{
    const ValueVector *direct = d_values[e_DIRECT_VALUE].get();
    if (!vector || !direct) {
        return;
    }
    const std::size_t n = std::min(vector->size(), direct->size());
    for (std::size_t i = 0; i < n; ++i) {
        (*vector)[i].syncSnapshotSchedule((*direct)[i]);
    }
}

// Leaves the maps alone and adds the new context to the pending list, so lookups, visits and
// counts do not see it before the next snapshot. The caller gets a handle whose release marks the
// context as deleted or, if the parent has already let go, destroys it.
kyrma::ManagedPtr<StatContext>
StatContext::addSubcontext(const StatContextConfiguration &configuration)
{
    // The adjusted configuration is needed just for this call, so it lives in a local buffer; the
    // context copies what it keeps into its own allocator.
    kemma::LocalSequentialAllocator<1024> scratch(d_allocator_p);
    StatContextConfiguration copy(configuration, &scratch);
    copy.d_uniqueIdCounter = d_uniqueIdCounter;
    copy.d_publishedFields = d_publishedFields;
    copy.d_maintain_p      = nullptr;  // entries come from the parent's snapshot
    const StatContextUpdateMessage *buildFrom = copy.d_buildFrom_p;
    // Held back from the constructor, which would also take a snapshot, and which runs before a
    // table row has its value vector. The update is applied further down instead.
    copy.d_buildFrom_p = nullptr;

    void *memory = d_allocator_p->allocate(sizeof(StatContext));
    if (!memory) {
        throw std::bad_alloc();
    }
    StatContext *context;
    try {
        // Rows must have the same values as their table, so definitions of their own are dropped
        // and the table's definitions and pool are shared. With the definitions cleared, the
        // constructor makes neither a pool nor a direct vector. Subcontexts of a row become tables
        // as well and share in the same way.
        if (d_isTable) {
            copy.d_isTable = true;
            copy.d_valueDefinitions.clear();
            context = ::new (memory) StatContext(copy, d_allocator_p);
            context->d_definitions = d_definitions;
            context->d_pool        = d_pool;
            context->createVector(e_DIRECT_VALUE, 0);
        }
        else {
            // Default sizes of the parent win over those in the given configuration, and through
            // the new context they reach its own subcontexts too.
            if (!d_defaultHistorySizes.empty()) {
                copy.d_defaultHistorySizes = d_defaultHistorySizes;
            }
            context = ::new (memory) StatContext(copy, d_allocator_p);
        }
    }
    catch (...) {
        d_allocator_p->deallocate(memory);
        throw;
    }
    // Done before the context enters the pending list, so that a snapshot cannot meet it half
    // filled.
    if (buildFrom) {
        context->applyUpdate(*buildFrom);
    }
    if (context->d_uniqueId == 0) {
        context->d_uniqueId = d_uniqueIdCounter->fetch_add(1);
    }
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_pending.push_back(context);
    }
    return kyrma::ManagedPtr<StatContext>(context, nullptr, &releaseHandle);
}

// The order matters throughout: pending subcontexts are registered, children take their snapshots,
// the sums over them are taken, and the total comes last because it reads the latest snapshots of
// the other kinds.
void StatContext::snapshot(std::int64_t time)
{
    // Runs before the pending list is taken, so subcontexts added and values set by the callback
    // belong to this very snapshot.
    if (d_preSnapshot) {
        d_preSnapshot(this);
    }

    if (d_update_p) {
        d_update_p->timeStamp = time + StatUpdateClock::offset();
        // The first snapshot, at count 0, publishes the configuration and the created flag. The
        // second finds count 1 and drops both, so that later updates carry values alone.
        if (d_snapshotCount == 1) {
            d_update_p->configuration.reset();
            d_update_p->flags &= ~std::uint32_t(StatContextUpdateMessage::e_CONTEXT_CREATED);
        }
    }

    std::pmr::vector<StatContext *> arrived(d_allocator_p);
    {
        // The lock is held for the swap alone. Registration and the children's callbacks run
        // without it, so a callback may add subcontexts here; they wait for the next snapshot.
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        arrived.swap(d_pending);
    }
    for (StatContext *context : arrived) {
        // The key is a copy of the id, so the map can still be cleared after the contexts it
        // points to were destroyed.
        d_byId.emplace(copyId(context->d_id, d_allocator_p), context);
        d_byUniqueId[context->d_uniqueId] = context;
        if (d_update_p) {
            context->fillEntry(&d_update_p->subcontexts.emplace_back());
        }
    }
    // Also gives the new subcontexts their entry pointer for the first time. This has to precede
    // the visits below, as a child without one publishes nothing.
    if (d_update_p && !arrived.empty()) {
        repointEntries();  // the list may have moved
    }

    ValueVector *direct = d_values[e_DIRECT_VALUE].get();
    // Made once the table has its first registered row. It then stays, and sums to nothing when no
    // rows are left.
    if (d_isTable && !d_byId.empty() && !d_values[e_ACTIVE_CHILDREN_TOTAL_VALUE]
        && direct) {
        createVector(e_ACTIVE_CHILDREN_TOTAL_VALUE, 0);
        alignWithDirect(d_values[e_ACTIVE_CHILDREN_TOTAL_VALUE].get());
    }
    ValueVector *active = d_values[e_ACTIVE_CHILDREN_TOTAL_VALUE].get();
    // The sum is built anew from the rows in each snapshot, so what the last one left must go
    // first.
    if (active) {
        for (StatValue &value : *active) {
            value.clearCurrentStats(value.isDiscrete());
        }
    }

    auto visit = [&](StatContext *child) {
        // Row vectors were created with time 0, so they take over the table's schedule just before
        // their first snapshot.
        if (child->d_snapshotCount == 0 && d_isTable && direct) {
            for (kyrma::ManagedPtr<ValueVector> &vector : child->d_values) {
                alignWithDirect(vector.get());
            }
        }
        child->snapshot(time);
        if (active) {
            // A row with direct value 2 and a subrow of 3 contributes 5. The row's expired values
            // are left out because cleanup has already added them to the expired values of the
            // tables above that keep such values; adding them here would count them twice.
            for (int kind : {e_DIRECT_VALUE, e_ACTIVE_CHILDREN_TOTAL_VALUE}) {
                const ValueVector *from = child->d_values[kind].get();
                if (!from) {
                    continue;
                }
                const std::size_t n = std::min(from->size(), active->size());
                for (std::size_t i = 0; i < n; ++i) {
                    (*active)[i].addFromLatestSnapshot((*from)[i]);
                }
            }
        }
    };
    // The deleted list goes first, because the loop below appends to it. In the other order a
    // child moved there would be visited twice in one snapshot.
    for (StatContext *child : d_deletedSubcontexts) {
        visit(child);
    }
    for (auto it = d_byId.begin(); it != d_byId.end();) {
        StatContext *child = it->second;
        visit(child);
        // Tested after the visit, so a released child still gets a snapshot before it leaves the
        // live map. It stays in d_byUniqueId until cleanup, because repointEntries must still find
        // it.
        if (child->d_deleted.load()) {
            if (child->d_update_p) {
                // The flag stays in the entry until cleanup removes the entry, so a child both
                // created and released between two snapshots is published with both flags.
                child->d_update_p->flags |= StatContextUpdateMessage::e_CONTEXT_DELETED;
            }
            d_deletedSubcontexts.push_back(child);
            it = d_byId.erase(it);
        }
        else {
            ++it;
        }
    }

    ValueVector *expired = d_values[e_EXPIRED_VALUE].get();
    // Both must have their snapshot before the total is built from it.
    for (ValueVector *vector : {active, expired}) {
        if (vector) {
            for (StatValue &value : *vector) {
                value.snapshot(time);
            }
        }
    }
    // Read before the count goes up; the first snapshot writes full values.
    const bool full = d_snapshotCount == 0;
    // Just expired and direct values are published. A receiver works out the active and total ones
    // from its own subcontexts when it takes a snapshot.
    if (d_update_p && expired) {
        writeValues(e_EXPIRED_VALUE, full);
    }

    // As long as there are neither active nor expired values, the total equals the direct values
    // and is not stored; value() falls back to those.
    if (!d_values[e_TOTAL_VALUE] && (active || expired)) {
        createVector(e_TOTAL_VALUE, 0);
        if (d_isTable) {
            alignWithDirect(d_values[e_TOTAL_VALUE].get());
        }
    }
    if (direct) {
        for (StatValue &value : *direct) {
            value.snapshot(time);
        }
        if (d_update_p) {
            writeValues(e_DIRECT_VALUE, full);
        }
    }
    // The total is summed afresh: direct 1, active 8 and expired 2 give 11.
    if (ValueVector *total = d_values[e_TOTAL_VALUE].get()) {
        for (std::size_t i = 0; i < total->size(); ++i) {
            StatValue &value = (*total)[i];
            value.clearCurrentStats(value.isDiscrete());
            for (ValueVector *part : {direct, active, expired}) {
                if (part && i < part->size()) {
                    value.addFromLatestSnapshot((*part)[i]);
                }
            }
            value.snapshot(time);
        }
    }

    ++d_snapshotCount;
    if (d_userData && *d_userData) {
        (*d_userData)->snapshot();
    }
}

// Works on what the last snapshot moved to the deleted lists, and follows the same threading rule
// as snapshot. A row released since then is left for a later call.
void StatContext::cleanup()
{
    kemma::LocalSequentialAllocator<256> scratch(d_allocator_p);
    std::pmr::vector<ValueVector *>      expiredStack(&scratch);
    cleanupImp(&expiredStack);
}

// The stack holds the expired values of this context and of those above it, so a removed row
// counts at every level that keeps them. The effect on totals shows at the next snapshot: rows of
// 5 and 3 give active 8, and once the first is cleaned up, active 3 and expired 5 still make 8.
void StatContext::cleanupImp(std::pmr::vector<ValueVector *> *expiredStack)
{
    if (d_isTable && d_storeExpired && !d_values[e_EXPIRED_VALUE]) {
        createVector(e_EXPIRED_VALUE, 0);
        alignWithDirect(d_values[e_EXPIRED_VALUE].get());
    }
    // Pushed even when null, so that the pop at the end matches; the loop below skips the nulls.
    expiredStack->push_back(d_values[e_EXPIRED_VALUE].get());

    for (StatContext *child : d_deletedSubcontexts) {
        if (const ValueVector *direct = child->d_values[e_DIRECT_VALUE].get()) {
            for (ValueVector *expired : *expiredStack) {
                if (!expired) {
                    continue;
                }
                const std::size_t n = std::min(expired->size(), direct->size());
                for (std::size_t i = 0; i < n; ++i) {
                    (*expired)[i].addFromLatestSnapshot((*direct)[i]);
                }
            }
        }
        // Must come before destroy, since it reads the child's entry pointer.
        removeEntry(child);
        auto entry = d_byUniqueId.find(child->d_uniqueId);
        // Registration overwrites an earlier context with the same unique id, so the slot may
        // belong to another child and must then stay.
        if (entry != d_byUniqueId.end() && entry->second == child) {
            d_byUniqueId.erase(entry);
        }
        destroy(child);
    }
    d_deletedSubcontexts.clear();

    for (auto &entry : d_byId) {
        entry.second->cleanupImp(expiredStack);
    }
    expiredStack->pop_back();
}

// Resets the values but keeps the vectors, the definitions and the tree itself.
void StatContext::clearValues()
{
    for (kyrma::ManagedPtr<ValueVector> &vector : d_values) {
        if (vector) {
            for (StatValue &value : *vector) {
                value.clear();
            }
        }
    }
    for (auto &entry : d_byId) {
        entry.second->clearValues();
    }
    for (StatContext *child : d_deletedSubcontexts) {
        child->clearValues();
    }
}

// Pending and live children may still have a handle outside, so they are let go and destroyed here
// just when the handle went first; otherwise the handle's release does it. Children on the deleted
// list have no handle left and are destroyed directly.
void StatContext::clearSubcontexts()
{
    std::pmr::vector<StatContext *> pending(d_allocator_p);
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        pending.swap(d_pending);
    }
    auto letGo = [](StatContext *child) {
        if (child->d_released.exchange(1) == 1) {
            destroy(child);  // its handle is gone already
        }
    };
    for (StatContext *child : pending) {
        letGo(child);
    }
    for (auto &entry : d_byId) {
        letGo(entry.second);
    }
    for (StatContext *child : d_deletedSubcontexts) {
        destroy(child);
    }
    d_byId.clear();
    d_byUniqueId.clear();
    d_deletedSubcontexts.clear();
    if (d_update_p) {
        d_update_p->subcontexts.clear();
    }
}

// Writes the configuration and blank value slots; writeValues fills the slots after the snapshot.
// History sizes are read from the direct values, so the message shows the levels really in use.
void StatContext::fillEntry(StatContextUpdateMessage *entry) const
{
    entry->id    = d_uniqueId;
    entry->flags = StatContextUpdateMessage::e_CONTEXT_CREATED;
    StatContextConfigurationMessage &config = entry->configuration.emplace();
    config.flags = 0;
    if (d_isTable) {
        config.flags |= StatContextConfigurationMessage::e_IS_TABLE;
    }
    if (d_storeExpired) {
        config.flags |= StatContextConfigurationMessage::e_STORE_EXPIRED_SUBCONTEXT_VALUES;
    }
    if (hasName()) {
        config.choice = std::string(name());
    }
    else {
        config.choice = integerId();
    }
    const int n = numValues();
    const ValueVector *direct = d_values[e_DIRECT_VALUE].get();
    for (int i = 0; i < n; ++i) {
        StatValueDefinitionMessage &definition = config.values.emplace_back();
        definition.name = std::string(valueName(i));
        definition.type = (*d_definitions)[std::size_t(i)].type;
        if (direct) {
            const StatValue &value = (*direct)[std::size_t(i)];
            for (int level = 0; level < value.numLevels(); ++level) {
                definition.historySizes.push_back(value.levelSize(level));
            }
        }
    }
    // The slots set the limit for writeValues, which writes no more values than the list has.
    // Without slots for expired values none would be published.
    entry->directValues.assign(std::size_t(n), StatValueUpdateMessage());
    if (d_storeExpired) {
        entry->expiredValues.assign(std::size_t(n), StatValueUpdateMessage());
    }
}

void StatContext::writeValues(int kind, bool full)
{
    std::vector<StatValueUpdateMessage> &list = kind == e_DIRECT_VALUE
                                                    ? d_update_p->directValues
                                                    : d_update_p->expiredValues;
    const ValueVector *values = d_values[kind].get();
    const std::size_t  n      = std::min(list.size(), values->size());
    for (std::size_t i = 0; i < n; ++i) {
        list[i].reset();
        (*values)[i].makeUpdate(&list[i], d_publishedFields, full);
    }
}

// Entries sit in a vector, so appending can reallocate it and leave the children's pointers
// dangling. Matching goes by unique id, which is also the id stored in the entry.
void StatContext::repointEntries()
{
    for (StatContextUpdateMessage &entry : d_update_p->subcontexts) {
        auto found = d_byUniqueId.find(entry.id);
        if (found != d_byUniqueId.end()) {
            found->second->d_update_p = &entry;
        }
    }
}

void StatContext::removeEntry(const StatContext *child)
{
    if (!d_update_p || !child->d_update_p) {
        return;
    }
    std::vector<StatContextUpdateMessage> &list = d_update_p->subcontexts;
    StatContextUpdateMessage *entry = child->d_update_p;
    // Guards against a child whose entry does not lie in this list.
    if (entry < list.data() || entry >= list.data() + list.size()) {
        return;
    }
    StatContextUpdateMessage *last = &list.back();
    // The last entry moves into the gap, so just one child needs a new pointer. Removing A from
    // {A, B, C} leaves {C, B}, with C's context now pointing at the first slot.
    if (entry != last) {
        *entry     = std::move(*last);
        auto found = d_byUniqueId.find(entry->id);
        if (found != d_byUniqueId.end()) {
            found->second->d_update_p = entry;
        }
    }
    list.pop_back();
}

// Applies direct and expired values, then the subcontexts. It registers nothing itself: created
// children stay pending, so a later update can address them just after a snapshot has run. Values
// beyond those defined here are ignored.
void StatContext::applyUpdate(const StatContextUpdateMessage &update)
{
    ValueVector      *direct = d_values[e_DIRECT_VALUE].get();
    const std::size_t n      = direct ? std::min(update.directValues.size(), direct->size()) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        (*direct)[i].applyUpdate(update.directValues[i]);
    }
    if (d_storeExpired && direct && !update.expiredValues.empty()) {
        if (!d_values[e_EXPIRED_VALUE]) {
            // Made on demand, as `cleanup` does.
            createVector(e_EXPIRED_VALUE, 0);
            alignWithDirect(d_values[e_EXPIRED_VALUE].get());
        }
        ValueVector      *expired = d_values[e_EXPIRED_VALUE].get();
        const std::size_t m = std::min({update.expiredValues.size(), expired->size(), n});
        for (std::size_t i = 0; i < m; ++i) {
            (*expired)[i].applyUpdate(update.expiredValues[i]);
        }
    }

    for (const StatContextUpdateMessage &entry : update.subcontexts) {
        StatContext *child = nullptr;
        // An entry without a configuration still creates a child, with an empty name and no values
        // of its own.
        if (entry.flags & StatContextUpdateMessage::e_CONTEXT_CREATED) {
            kemma::LocalSequentialAllocator<1024> scratch(d_allocator_p);
            StatContextConfiguration config(std::string_view(), &scratch);
            if (entry.configuration) {
                const StatContextConfigurationMessage &message = *entry.configuration;
                if (const std::int64_t *id = std::get_if<std::int64_t>(&message.choice)) {
                    config.d_id = StatContext_Id(std::in_place_index<1>, *id);
                }
                else if (const std::string *name = std::get_if<std::string>(&message.choice)) {
                    config.d_id = StatContext_Id(std::in_place_index<0>, std::string_view(*name), &scratch);
                }
                config.isTable(message.flags & StatContextConfigurationMessage::e_IS_TABLE);
                config.storeExpiredSubcontextValues(
                    message.flags &
                    StatContextConfigurationMessage::e_STORE_EXPIRED_SUBCONTEXT_VALUES);
                for (const StatValueDefinitionMessage &value : message.values) {
                    // The 0 keeps the size list empty, so the levels that follow reproduce exactly
                    // the sizes in the message.
                    config.value(value.name, value.type, 0);
                    for (int size : value.historySizes) {
                        config.level(size);
                    }
                }
            }
            // Keeping the sender's id lets later updates find this child. The entry itself is the
            // update to build from, so addSubcontext calls applyUpdate on it and the whole subtree
            // is created by recursion.
            config.uniqueId(entry.id).updateToBuildFrom(&entry);
            kyrma::ManagedPtr<StatContext> handle = addSubcontext(config);
            child = handle.release().first;
            // This context alone owns it now: its cleanup or clearing
            // destroys it.  The ordering sits on the store itself: it is
            // sequentially consistent and pairs with the `exchange` of
            // whoever lets go of the child later, so everything done to
            // the child here happens before its destruction.  No separate
            // fence: it would add nothing, and the thread checker cannot
            // see fences.
            child->d_released.store(1, std::memory_order_seq_cst);
        }
        else {
            auto found = d_byUniqueId.find(entry.id);
            if (found == d_byUniqueId.end()) {
                continue;  // unknown: skipped whole
            }
            child = found->second;
            child->applyUpdate(entry);
        }
        // Checked for new and known children alike, as one entry can carry both flags. The next
        // snapshot then moves the child to the deleted list.
        if (entry.flags & StatContextUpdateMessage::e_CONTEXT_DELETED) {
            child->d_deleted.store(true);
        }
    }
}

// A missing total is answered with the direct values. For the other kinds the vector must exist,
// which hasValues tells, and the index is not checked.
StatValue &StatContext::value(int kind, int index)
{
    ValueVector *vector = d_values[kind].get();
    if (!vector && kind == e_TOTAL_VALUE) {
        vector = d_values[e_DIRECT_VALUE].get();
    }
    return (*vector)[std::size_t(index)];
}

const StatValue &StatContext::value(int kind, int index) const
{
    return const_cast<StatContext *>(this)->value(kind, index);
}

// Tells whether the vector is really there, so it can be false for the total although value()
// would answer with the direct values.
bool StatContext::hasValues(int kind) const
{
    return kind >= 0 && kind < k_NUM_VALUE_TYPES && d_values[kind];
}

// Needs a context with value definitions and an index below numValues(), as neither is checked;
// the same holds for setValue and reportValue.
void StatContext::adjustValue(int index, std::int64_t delta)
{
    (*d_values[e_DIRECT_VALUE])[std::size_t(index)].adjustValue(delta);
}

void StatContext::setValue(int index, std::int64_t value)
{
    (*d_values[e_DIRECT_VALUE])[std::size_t(index)].setValue(value);
}

void StatContext::reportValue(int index, std::int64_t value)
{
    (*d_values[e_DIRECT_VALUE])[std::size_t(index)].reportValue(value);
}

StatContextUserData *StatContext::userData() const
{
    // Two things can be empty: the shared wrapper when no user data was configured, and the
    // managed pointer inside it when a null one was given.
    return d_userData && *d_userData ? d_userData->get() : nullptr;
}

int StatContext::numValues() const
{
    return d_definitions ? int(d_definitions->size()) : 0;
}

std::string_view StatContext::valueName(int index) const
{
    return (*d_definitions)[std::size_t(index)].name;
}

// Returns the first match if two values share a name, and -1 if there is none.
int StatContext::valueIndex(std::string_view name) const
{
    for (int i = 0; i < numValues(); ++i) {
        if ((*d_definitions)[std::size_t(i)].name == name) {
            return i;
        }
    }
    return -1;
}

// Counts released subcontexts until cleanup destroys them, but not those still pending.
int StatContext::numSubcontexts() const
{
    return int(d_byId.size() + d_deletedSubcontexts.size());
}

// Finds live, registered subcontexts; pending and deleted ones give null.
StatContext *StatContext::find(const Id &id) const
{
    auto it = d_byId.find(id);
    return it == d_byId.end() ? nullptr : it->second;
}

StatContext *StatContext::getSubcontext(std::string_view name) const
{
    // The key needs a string of its own, and the local buffer spares the allocator for short
    // names.
    kemma::LocalSequentialAllocator<256> scratch(d_allocator_p);
    return find(Id(std::in_place_index<0>, name, &scratch));
}

StatContext *StatContext::getSubcontext(std::int64_t id) const
{
    return find(Id(std::in_place_index<1>, id));
}

// Visits in hash order, which callers must not rely on. The visitor must not trigger a snapshot or
// clearing of this context, as that changes the map being walked.
void StatContext::forEachSubcontext(
                   const std::function<void(StatContext &)> &visitor) const
{
    for (const auto &entry : d_byId) {
        visitor(*entry.second);
    }
}

void StatContext::forEachDeletedSubcontext(
                   const std::function<void(StatContext &)> &visitor) const
{
    for (StatContext *context : d_deletedSubcontexts) {
        visitor(*context);
    }
}

// Empty for a context with an integer id; hasName tells that apart from an empty name. The view
// points into the context and ends with it.
std::string_view StatContext::name() const
{
    const std::pmr::string *name = std::get_if<std::pmr::string>(&d_id);
    return name ? std::string_view(*name) : std::string_view();
}

// Gives 0 for a named context as well, so 0 alone does not prove an integer id.
std::int64_t StatContext::integerId() const
{
    const std::int64_t *id = std::get_if<std::int64_t>(&d_id);
    return id ? *id : 0;
}

}  // namespace moxst
